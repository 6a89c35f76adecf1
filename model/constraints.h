// Constraint tables: the *UIConstraints and *NonUIConstraints statements of a
// PPD turned into a map from each (key, option) pair to the pairs it forbids,
// normalised so that every pair is one the option forest lists, and the cache
// sections that carry the two derived variants of the table (the one where
// *QZPrintSize pairs live on *PageSize, and the reverse).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/forest.h"
#include "model/kvcache.h"
#include "model/soup.h"

namespace model {

using SlotPair = std::pair<SoupSlotID, SoupSlotID>;
// Key slots moved by a derivation: from -> to.
using ConstraintKeyMap = std::map<SoupSlotID, SoupSlotID>;

// Layout of a constraint section (little-endian, offsets from its start).
struct ConstraintSection {
    static constexpr std::size_t kTag = 0;          // u16, 0
    static constexpr std::size_t kTableOffset = 2;  // u32, 42
    static constexpr std::size_t kTotal = 6;        // u32
    static constexpr std::size_t kEntries = 10;     // u32, 1
    static constexpr std::size_t kHeaderSize = 42;  // bytes 14-41 are zero
    static constexpr std::size_t kTable = 42;       // u32, offset of the record block
    static constexpr std::size_t kBlock = 46;
    static constexpr std::size_t kBlockTag = 0;    // i16, 11 (within the block)
    static constexpr std::size_t kBlockCount = 2;  // u32
    static constexpr std::size_t kBlockHead = 6;
    static constexpr std::int16_t kBlockTagValue = 11;
    static constexpr std::size_t kEmptySize = kBlock + kBlockHead;
    // Record: i16 n, i32 key, i32 option, then n x (i32 key, i32 option).
    static constexpr std::size_t kRecordHead = 10;
    static constexpr std::size_t kTargetSize = 8;
};
static_assert(ConstraintSection::kEmptySize == 52);
static_assert(ConstraintSection::kTable + 4 == ConstraintSection::kBlock);

struct FlatConstraints;
struct ConstraintPairSpace;

// The context of building a table: what names a key, which options a key has
// and which of them is its off option.
class ConstraintBuilder {
  public:
    // The soup gives the slots of "False", "None" and "Off" (added when
    // missing); defaults name the keys and their default options. Both are
    // read once, here: later changes to them are not seen by this builder.
    ConstraintBuilder(CBaseSoup* soup, const KVCache* defaults, const OptionForest* options);
    ~ConstraintBuilder();
    ConstraintBuilder(const ConstraintBuilder&) = delete;
    ConstraintBuilder& operator=(const ConstraintBuilder&) = delete;

    // The option is "False", "None" or "Off", or the key's default.
    bool IsOffOption(SoupSlotID key, SoupSlotID option) const;
    // Appends every option of targetKey but the first off one as a target of
    // source.
    void ExpandAllOptions(ConstraintTable& to, const SlotPair& source, SoupSlotID targetKey) const;

    // Adds every statement of a compiled constraint block. False when the block
    // is shorter than its header or a record says (what was added stays).
    bool ReadPpdConstraints(ConstraintTable& table, const std::uint8_t* block,
                            std::size_t size) const;
    // Normalises the table in place.
    void FinishConstraintTable(ConstraintTable& table) const;
    // Copies from into the emptied to, moving the key slots the map names.
    void DeriveConstraintTable(const ConstraintTable& from, ConstraintTable& to,
                               const ConstraintKeyMap& map) const;

    // The map of the section that takes *QZPrintSize pairs onto *PageSize
    // (toPageSize) or the reverse.
    ConstraintKeyMap PrintSizeMap(bool toPageSize) const;

    // A configuration's two sections from its compiled constraint block in
    // one go: what ReadPpdConstraints, FinishConstraintTable, then
    // DeriveConstraintTable and SerializeConstraints with each map give, without
    // the tables in between. False as ReadPpdConstraints, or when a section
    // cannot be written.
    bool BuildConstraintSections(const std::uint8_t* block, std::size_t size,
                                 std::vector<std::uint8_t>& toPageSize,
                                 std::vector<std::uint8_t>& toPrintSize) const;
    // The same sections from a builder that looks only at the keys the
    // block's statements name (a build's case: most keys of a PPD have no
    // constraint, and reading every key's options cost more than the tables).
    static bool BuildSectionsOfBlock(CBaseSoup* soup, const KVCache* defaults,
                                     const OptionForest* options, const std::uint8_t* block,
                                     std::size_t size, std::vector<std::uint8_t>& toPageSize,
                                     std::vector<std::uint8_t>& toPrintSize);

  private:
    struct KeyIndex;

    // With only, the keys among those slots (ascending) alone: such a builder
    // answers for them and nothing else.
    ConstraintBuilder(CBaseSoup* soup, const KVCache* defaults, const OptionForest* options,
                      const std::vector<SoupSlotID>* only);

    // The pairs of the option forest and the given ones, numbered.
    std::unique_ptr<ConstraintPairSpace> MakeSpace(std::vector<std::uint64_t> extra) const;
    // The statements' edges between the pairs of space_, in statement order.
    bool ReadEdges(const std::uint8_t* block, std::size_t size,
                   std::vector<std::uint64_t>& edges) const;
    // The edges of a table over the forest's pairs and its own.
    std::unique_ptr<ConstraintPairSpace> TableEdges(const ConstraintTable& table,
                                                    std::vector<std::uint64_t>& edges) const;

    CBaseSoup* soup_;
    const KVCache* defaults_;
    const OptionForest* options_;
    // What the defaults and the option forest say of each key, for lookups
    // by the hundred thousand.
    std::unique_ptr<KeyIndex> index_;
    // The keys with an option list, ascending.
    std::vector<SoupSlotID> listKeys_;
    std::unique_ptr<ConstraintPairSpace> space_;
    SoupSlotID false_;
    SoupSlotID none_;
    SoupSlotID off_;
};

// Interns the texts of constraint statements: its Intern is the intern
// callback of BuildConstraintsBlock. The statements come in runs that repeat
// the same few hundred keywords and options thousands of times, so a text met
// before is answered from here instead of the soup. Answers what the soup
// answers (the soup only grows while one thread builds), for the soup given
// here and on the thread that made it, while it lives; any other call goes to
// the soup. It keeps no texts of its own beyond the bytes of short narrow
// ones (it compares others with the soup's) and holds its places in itself:
// made on the stack, it costs a build no memory beyond what the stack already
// has.
class StatementTexts {
  public:
    // Sized for that many constraint statements (up to four texts each); by
    // default for the largest PPDs.
    explicit StatementTexts(CBaseSoup* soup, std::size_t statements = SIZE_MAX);
    ~StatementTexts();
    StatementTexts(const StatementTexts&) = delete;
    StatementTexts& operator=(const StatementTexts&) = delete;

    static SoupSlotID Intern(CBaseSoup* soup, std::u16string_view text);

    // The memory that answers Intern for soup on this thread, null when
    // there is none: a caller with texts at hand in both forms asks it
    // directly through InternNarrow.
    static StatementTexts* For(const CBaseSoup* soup);

    // What Intern(wide) answers, wide being narrow's bytes as units. The
    // keywords and options of constraints are short and plain: those are
    // kept by their bytes, so that a text met before costs a few loads and
    // one compare, with no call and no widening.
    SoupSlotID InternNarrow(std::string_view narrow, std::u16string_view wide) {
        if (narrow.empty() || narrow.size() > kShortBytes) return Intern(soup_, wide);
        const ShortKey key = ShortKeyOf(narrow);
        ShortEntry& entry = shortEntries_[ShortPlace(key, narrow.size())];
        if (entry.low == key.low && entry.high == key.high && entry.length == narrow.size())
            return entry.slot;
        return RememberShort(entry, key, narrow);
    }

    static constexpr std::size_t kMostPlaces = 512;

  private:
    // Trivial, so that only the places in use are filled.
    struct Entry {
        const char16_t* text;  // the soup's, null for an unused place
        std::uint32_t length;
        std::int32_t slot;
    };
    // A short text's bytes, whole: with its length they tell it from any
    // other text as short.
    struct ShortKey {
        std::uint64_t low;
        std::uint64_t high;
    };
    struct ShortEntry {
        std::uint64_t low;
        std::uint64_t high;
        std::uint32_t length;  // 0 for an unused place
        std::int32_t slot;
    };
    static constexpr std::size_t kShortBytes = 16;

    // Loads that never reach past the text: the first and last eight bytes
    // (four, or the first, middle and last byte, of a shorter text) overlap
    // and together cover every byte.
    static ShortKey ShortKeyOf(std::string_view text) {
        const std::size_t n = text.size();
        const char* const p = text.data();
        if (n >= 8) {
            std::uint64_t low;
            std::uint64_t high;
            std::memcpy(&low, p, sizeof low);
            std::memcpy(&high, p + n - 8, sizeof high);
            return {low, high};
        }
        if (n >= 4) {
            std::uint32_t first;
            std::uint32_t last;
            std::memcpy(&first, p, sizeof first);
            std::memcpy(&last, p + n - 4, sizeof last);
            return {std::uint64_t{last} << 32 | first, 0};
        }
        const auto byte = [p](std::size_t k) {
            return std::uint64_t{static_cast<unsigned char>(p[k])};
        };
        return {byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16, 0};
    }
    std::size_t ShortPlace(const ShortKey& key, std::size_t length) const {
        const std::uint64_t h =
            (key.low * 0x9E3779B97F4A7C15ull ^ key.high * 0xC2B2AE3D27D4EB4Full ^ length) *
            0xFF51AFD7ED558CCDull;
        return static_cast<std::size_t>(h >> 54) & (places_ - 1);
    }

    // The soup's slot of a text not met before (or no longer here), kept in
    // entry.
    SoupSlotID Remember(Entry& entry, std::u16string_view text);
    SoupSlotID RememberShort(ShortEntry& entry, const ShortKey& key, std::string_view text);

    CBaseSoup* soup_;
    StatementTexts* outer_;
    std::size_t places_;  // a power of two, the first places of entries_ and shortEntries_
    std::array<Entry, kMostPlaces> entries_;
    std::array<ShortEntry, kMostPlaces> shortEntries_;
};

// Null buffer: the section size. Otherwise writes the section into buffer
// (size bytes) and answers its size; records that do not fit are left out and
// the counts say so. 0 when not even an empty section fits, or when a source
// has more targets than a record can count.
std::size_t SerializeConstraints(const ConstraintTable& table, std::uint8_t* buffer,
                                 std::size_t size);
// Adds the records of a section to table. False for a section shorter than
// its header, counts or offsets that point outside it, or a record that runs
// past its end; reading stops there and what was added before stays.
bool LoadConstraintSection(ConstraintTable& table, const std::uint8_t* section, std::size_t size);

}  // namespace model
