#include "model/constraints.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/keytable.h"
#include "model/records.h"

namespace model {

// A slot pair in one integer that sorts as the pair does (signed slots).
using PackedPair = std::uint64_t;

// A table in the flat form the build works on: the sources in ascending
// order, each with its targets (in list order) as a range of one array. It
// holds what a ConstraintTable holds, without a node per source; the build
// reuses a few of them, so their memory is touched once.
struct FlatConstraints {
    std::vector<PackedPair> sources;
    std::vector<std::size_t> ends;  // end of each source's targets
    std::vector<PackedPair> targets;

    std::size_t Begin(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
    bool HasTargets(std::size_t i) const { return Begin(i) != ends[i]; }
    void AddSource(PackedPair source) {
        sources.push_back(source);
        ends.push_back(targets.size());
    }
    void AddTarget(PackedPair target) {
        targets.push_back(target);
        ++ends.back();
    }
    void Clear() {
        sources.clear();
        ends.clear();
        targets.clear();
    }
    // Room for a table the size of like, so filling does not regrow.
    void Reserve(const FlatConstraints& like) {
        sources.reserve(like.sources.size());
        ends.reserve(like.sources.size());
        targets.reserve(like.targets.size());
    }
};

// A source and one of its targets.
struct ConstraintEdge {
    PackedPair source;
    PackedPair target;
};

namespace {

// Constraint block (the compiled statements): the record of one statement
// kind is an i16 kind, a u32 count and count entries of four i16 slots.
constexpr std::size_t kStatementCount = 2;
constexpr std::size_t kStatementRows = 6;
constexpr std::size_t kStatementRowSize = 8;

PackedPair Pack(SoupSlotID key, SoupSlotID option) {
    return static_cast<PackedPair>(static_cast<std::uint32_t>(key.Value()) ^ 0x80000000u) << 32 |
           (static_cast<std::uint32_t>(option.Value()) ^ 0x80000000u);
}
PackedPair Pack(const SlotPair& pair) {
    return Pack(pair.first, pair.second);
}
SoupSlotID KeyOf(PackedPair pair) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pair >> 32) ^ 0x80000000u);
}
SoupSlotID OptionOf(PackedPair pair) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pair) ^ 0x80000000u);
}

// A set of pairs, each with a place: open addressing, grown at half full.
class PairPlaces {
  public:
    // False when the pair is in the set already.
    bool Insert(PackedPair pair) {
        if (2 * (count_ + 1) > slots_.size()) Grow();
        Slot& slot = Find(pair);
        if (slot.used) return false;
        slot = {pair, 0, true};
        ++count_;
        return true;
    }
    // The place of a pair of the set.
    std::uint32_t& Place(PackedPair pair) { return Find(pair).place; }

  private:
    struct Slot {
        PackedPair pair = 0;
        std::uint32_t place = 0;
        bool used = false;
    };
    Slot& Find(PackedPair pair) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = static_cast<std::size_t>((pair * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (slots_[at].used && slots_[at].pair != pair) at = (at + 1) & mask;
        return slots_[at];
    }
    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 256 : 2 * old.size(), Slot{});
        for (const Slot& slot : old) {
            if (slot.used) Find(slot.pair) = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// The table of the pairs that visit(emit) emits as emit(source, target,
// hasTarget), as SetData and AddElement in that order make a ConstraintTable:
// sources ascending, the targets of each in the order emitted. visit runs
// twice and must emit the same both times, about expected pairs.
template <class Visit>
void GroupPairs(FlatConstraints& to, std::size_t expected, Visit visit) {
    to.Clear();
    // Each emission's source, then its place among the sources (the high bit
    // marks an emission with a target).
    constexpr std::uint32_t kHasTarget = 0x80000000u;
    std::vector<PackedPair> emitted;
    std::vector<std::uint32_t> places;
    // Sized up front: growing buffers of this size costs fresh pages each time.
    emitted.reserve(expected);
    places.reserve(expected);
    visit([&](PackedPair source, PackedPair, bool hasTarget) {
        emitted.push_back(source);
        places.push_back(hasTarget ? kHasTarget : 0);
    });
    // The distinct sources (a few hundred among thousands of emissions) are
    // found by hashing and only they are sorted.
    PairPlaces index;
    for (PackedPair source : emitted) {
        if (index.Insert(source)) to.sources.push_back(source);
    }
    std::sort(to.sources.begin(), to.sources.end());
    for (std::size_t i = 0; i < to.sources.size(); ++i)
        index.Place(to.sources[i]) = static_cast<std::uint32_t>(i);
    to.ends.assign(to.sources.size(), 0);
    for (std::size_t k = 0; k < emitted.size(); ++k) {
        const std::uint32_t place = index.Place(emitted[k]);
        places[k] |= place;
        if (places[k] & kHasTarget) ++to.ends[place];
    }
    // Counts become the start of each range; filling moves each to its end.
    std::size_t total = 0;
    for (std::size_t& end : to.ends) total += std::exchange(end, total);
    to.targets.resize(total);
    std::size_t k = 0;
    visit([&](PackedPair, PackedPair target, bool) {
        const std::uint32_t place = places[k++];
        if (place & kHasTarget) to.targets[to.ends[place & ~kHasTarget]++] = target;
    });
}

void GroupEdges(const std::vector<ConstraintEdge>& edges, FlatConstraints& to) {
    GroupPairs(to, edges.size(), [&edges](auto emit) {
        for (const ConstraintEdge& edge : edges) emit(edge.source, edge.target, true);
    });
}

FlatConstraints ToFlat(const ConstraintTable& table) {
    FlatConstraints flat;
    for (auto it = table.Begin(); it != table.End(); ++it) {
        flat.AddSource(Pack(it->first));
        if (it->second.list == nullptr) continue;
        for (const COptConstraints& target : *it->second.list) flat.AddTarget(Pack(target));
    }
    return flat;
}

void ToTable(const FlatConstraints& flat, ConstraintTable& table) {
    table.Clear();
    for (std::size_t i = 0; i < flat.sources.size(); ++i) {
        const SlotPair source{KeyOf(flat.sources[i]), OptionOf(flat.sources[i])};
        table.SetData(source, source.first);
        ConstraintTable::List targets;
        targets.reserve(flat.ends[i] - flat.Begin(i));
        for (std::size_t t = flat.Begin(i); t < flat.ends[i]; ++t)
            targets.emplace_back(KeyOf(flat.targets[t]), OptionOf(flat.targets[t]));
        table.AppendElements(source, std::move(targets));
    }
}

void Invert(const FlatConstraints& from, FlatConstraints& to) {
    GroupPairs(to, from.targets.size(), [&from](auto emit) {
        for (std::size_t i = 0; i < from.sources.size(); ++i) {
            for (std::size_t t = from.Begin(i); t < from.ends[i]; ++t)
                emit(from.targets[t], from.sources[i], true);
        }
    });
}

// Null buffer: the section size; else the section, records that do not fit
// left out. 0 for a source with more targets than a record counts.
std::size_t SerializeFlat(const FlatConstraints& table, std::uint8_t* buffer, std::size_t size) {
    using S = ConstraintSection;
    std::size_t needed = S::kEmptySize;
    for (std::size_t i = 0; i < table.sources.size(); ++i) {
        const std::size_t count = table.ends[i] - table.Begin(i);
        if (count > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) return 0;
        if (count != 0) needed += S::kRecordHead + S::kTargetSize * count;
    }
    if (buffer == nullptr) return needed;
    if (size < S::kEmptySize) return 0;

    std::size_t at = S::kEmptySize;
    std::uint32_t records = 0;
    for (std::size_t i = 0; i < table.sources.size(); ++i) {
        const std::size_t count = table.ends[i] - table.Begin(i);
        if (count == 0) continue;
        const std::size_t length = S::kRecordHead + S::kTargetSize * count;
        if (size - at < length) break;
        WriteI16(buffer, at, static_cast<std::int16_t>(count));
        WriteI32(buffer, at + 2, KeyOf(table.sources[i]).Value());
        WriteI32(buffer, at + 6, OptionOf(table.sources[i]).Value());
        std::size_t target = at + S::kRecordHead;
        for (std::size_t t = table.Begin(i); t < table.ends[i]; ++t) {
            WriteI32(buffer, target, KeyOf(table.targets[t]).Value());
            WriteI32(buffer, target + 4, OptionOf(table.targets[t]).Value());
            target += S::kTargetSize;
        }
        at += length;
        ++records;
    }
    for (std::size_t i = 0; i < S::kHeaderSize; ++i) buffer[i] = 0;
    WriteU16(buffer, S::kTag, 0);
    WriteU32(buffer, S::kTableOffset, static_cast<std::uint32_t>(S::kTable));
    WriteU32(buffer, S::kTotal, static_cast<std::uint32_t>(at));
    WriteU32(buffer, S::kEntries, 1);
    WriteU32(buffer, S::kTable, static_cast<std::uint32_t>(S::kBlock));
    WriteI16(buffer, S::kBlock + S::kBlockTag, S::kBlockTagValue);
    WriteU32(buffer, S::kBlock + S::kBlockCount, records);
    return at;
}

}  // namespace

// What the builder asks of the option forest and the defaults for every
// pair, read once.
struct ConstraintBuilder::KeyIndex {
    struct Key {
        bool named = false;                // the defaults hold a setting for it
        SoupSlotID defaultOption = -1;     // that setting's option
        bool hasList = false;              // the option forest has a list for it
        std::vector<SoupSlotID> options;   // the list, in list order
        std::vector<std::int32_t> sorted;  // its distinct options, ascending
    };
    std::vector<Key> keys;
    // Slot to index in keys (-1 none): a table for the small slots a soup
    // gives, a map for any others (a forest may hold any).
    static constexpr std::int32_t kDenseSlots = 1 << 16;
    std::vector<std::int32_t> dense;
    std::unordered_map<std::int32_t, std::int32_t> sparse;

    Key& Add(SoupSlotID slot) {
        std::int32_t* at = nullptr;
        if (slot.IsValid() && slot.Value() < kDenseSlots) {
            const auto s = static_cast<std::size_t>(slot.Value());
            if (dense.size() <= s) dense.resize(s + 1, -1);
            at = &dense[s];
        } else {
            at = &sparse.try_emplace(slot.Value(), -1).first->second;
        }
        if (*at < 0) {
            *at = static_cast<std::int32_t>(keys.size());
            keys.emplace_back();
        }
        return keys[static_cast<std::size_t>(*at)];
    }
    const Key* Find(SoupSlotID slot) const {
        std::int32_t at = -1;
        if (slot.IsValid() && slot.Value() < kDenseSlots) {
            const auto s = static_cast<std::size_t>(slot.Value());
            if (s < dense.size()) at = dense[s];
        } else {
            auto it = sparse.find(slot.Value());
            if (it != sparse.end()) at = it->second;
        }
        return at >= 0 ? &keys[static_cast<std::size_t>(at)] : nullptr;
    }
    const Key* FindList(SoupSlotID key) const {
        const Key* found = Find(key);
        return found != nullptr && found->hasList ? found : nullptr;
    }
    bool Lists(SoupSlotID key, SoupSlotID option) const {
        const Key* found = option.IsValid() ? FindList(key) : nullptr;
        return found != nullptr &&
               std::binary_search(found->sorted.begin(), found->sorted.end(), option.Value());
    }
};

ConstraintBuilder::ConstraintBuilder(CBaseSoup* soup, const KVCache* defaults,
                                     const OptionForest* options)
    : soup_(soup), defaults_(defaults), options_(options), index_(std::make_unique<KeyIndex>()) {
    false_ = soup_ != nullptr ? soup_->GetPredefinedSlot(QZ_PROP_FALSE, true) : SoupSlotID(-1);
    none_ = soup_ != nullptr ? soup_->GetPredefinedSlot(QZ_PROP_NONE, true) : SoupSlotID(-1);
    off_ = soup_ != nullptr ? soup_->GetPredefinedSlot(QZ_PROP_OFF, true) : SoupSlotID(-1);
    if (defaults_ != nullptr) {
        for (auto it = defaults_->MapBegin(); it != defaults_->MapEnd(); ++it) {
            const CKeySetting* setting = defaults_->GetAt(it);
            if (setting == nullptr || it->first.IsInvalid()) continue;
            KeyIndex::Key& key = index_->Add(it->first);
            key.named = true;
            key.defaultOption = setting->GetOption();
        }
    }
    if (options_ != nullptr) {
        for (auto it = options_->Begin(); it != options_->End(); ++it) {
            if (it->second.list == nullptr) continue;
            KeyIndex::Key& key = index_->Add(it->first);
            key.hasList = true;
            for (const COptData& option : *it->second.list) {
                key.options.push_back(option.GetOption());
                key.sorted.push_back(option.GetOption().Value());
            }
            std::sort(key.sorted.begin(), key.sorted.end());
            key.sorted.erase(std::unique(key.sorted.begin(), key.sorted.end()), key.sorted.end());
        }
    }
}

ConstraintBuilder::~ConstraintBuilder() = default;

bool ConstraintBuilder::NamesKey(SoupSlotID slot) const {
    const KeyIndex::Key* key = index_->Find(slot);
    return key != nullptr && key->named;
}

bool ConstraintBuilder::Lists(const SlotPair& pair) const {
    return index_->Lists(pair.first, pair.second);
}

bool ConstraintBuilder::IsOffOption(SoupSlotID key, SoupSlotID option) const {
    if (option.IsInvalid()) return false;
    if (option == false_ || option == none_ || option == off_) return true;
    const KeyIndex::Key* found = index_->Find(key);
    return found != nullptr && found->named && found->defaultOption == option;
}

// Appends every option of targetKey but the first off one as a target of the
// source last added to to.
void ConstraintBuilder::ExpandAll(FlatConstraints& to, SoupSlotID targetKey) const {
    const KeyIndex::Key* key = index_->FindList(targetKey);
    if (key == nullptr) return;
    bool skipped = false;
    for (SoupSlotID option : key->options) {
        if (!skipped && IsOffOption(targetKey, option)) {
            skipped = true;
            continue;
        }
        to.AddTarget(Pack(targetKey, option));
    }
}

void ConstraintBuilder::ExpandAllOptions(ConstraintTable& to, const SlotPair& source,
                                         SoupSlotID targetKey) const {
    FlatConstraints flat;
    flat.AddSource(Pack(source));
    ExpandAll(flat, targetKey);
    for (PackedPair target : flat.targets)
        to.AddElement(source, COptConstraints(KeyOf(target), OptionOf(target)));
}

// The options a side of a statement stands for: the named option when the
// key lists it, else every option of the key in list order.
void ConstraintBuilder::ExpandOptions(const SlotPair& pair, std::vector<SoupSlotID>& out) const {
    out.clear();
    const KeyIndex::Key* key = index_->FindList(pair.first);
    if (key == nullptr) return;
    if (Lists(pair)) {
        out.push_back(pair.second);
        return;
    }
    out = key->options;
}

bool ConstraintBuilder::ReadEdges(const std::uint8_t* block, std::size_t size,
                                  std::vector<ConstraintEdge>& edges) const {
    if (block == nullptr || size < BlockHeader::kSize) return false;
    const std::size_t tableOffset = ReadU32(block, BlockHeader::kTableOffset);
    const std::size_t entries = ReadU32(block, BlockHeader::kEntries);
    if (tableOffset > size || entries > (size - tableOffset) / 4) return false;
    std::vector<SoupSlotID> sources;
    std::vector<SoupSlotID> targets;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t offset = ReadU32(block, tableOffset + 4 * i);
        if (offset == 0) continue;
        if (offset > size || size - offset < kStatementRows) return false;
        const std::uint8_t* record = block + offset;
        const std::size_t count = ReadU32(record, kStatementCount);
        if (count > (size - offset - kStatementRows) / kStatementRowSize) return false;
        // Most statements name one pair on each side; room for some more.
        edges.reserve(edges.size() + count + count / 2);
        for (std::size_t row = 0; row < count; ++row) {
            const std::size_t at = kStatementRows + row * kStatementRowSize;
            SoupSlotID key1 = ReadI16(record, at);
            SoupSlotID option1 = ReadI16(record, at + 2);
            SoupSlotID key2 = ReadI16(record, at + 4);
            SoupSlotID option2 = ReadI16(record, at + 6);
            if (key1.IsInvalid() || option1.IsInvalid() || !NamesKey(key1)) continue;
            if (NamesKey(option1)) {
                // No first option: *Key1 *Key2 [Option2].
                option2 = key2;
                key2 = option1;
                option1 = -1;
            }
            if (!NamesKey(key2)) continue;
            ExpandOptions({key1, option1}, sources);
            ExpandOptions({key2, option2}, targets);
            for (SoupSlotID a : sources) {
                for (SoupSlotID b : targets) edges.push_back({Pack(key1, a), Pack(key2, b)});
            }
        }
    }
    return true;
}

bool ConstraintBuilder::ReadPpdConstraints(ConstraintTable& table, const std::uint8_t* block,
                                           std::size_t size) const {
    std::vector<ConstraintEdge> edges;
    const bool ok = ReadEdges(block, size, edges);
    for (const ConstraintEdge& edge : edges) {
        const SlotPair source{KeyOf(edge.source), OptionOf(edge.source)};
        table.SetData(source, source.first);
        table.AddElement(source, COptConstraints(KeyOf(edge.target), OptionOf(edge.target)));
    }
    return ok;
}

void ConstraintBuilder::Compress(const FlatConstraints& from, FlatConstraints& to) const {
    to.Clear();
    to.Reserve(from);
    std::vector<PackedPair> sorted;
    for (std::size_t i = 0; i < from.sources.size(); ++i) {
        if (!from.HasTargets(i)) continue;
        // The targets grouped by key, each key's options as a set.
        sorted.assign(from.targets.begin() + static_cast<std::ptrdiff_t>(from.Begin(i)),
                      from.targets.begin() + static_cast<std::ptrdiff_t>(from.ends[i]));
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        bool added = false;
        for (std::size_t run = 0; run < sorted.size();) {
            const SoupSlotID key = KeyOf(sorted[run]);
            std::size_t end = run;
            while (end < sorted.size() && KeyOf(sorted[end]) == key) ++end;
            const KeyIndex::Key* list = index_->FindList(key);
            if (list != nullptr) {
                if (!added) to.AddSource(from.sources[i]);
                added = true;
                if (end - run < list->options.size()) {
                    for (std::size_t k = run; k < end; ++k) to.AddTarget(sorted[k]);
                } else {
                    to.AddTarget(Pack(key, -1));
                }
            }
            run = end;
        }
    }
}

void ConstraintBuilder::Expand(const FlatConstraints& from, FlatConstraints& to) const {
    to.Clear();
    to.Reserve(from);
    for (std::size_t i = 0; i < from.sources.size(); ++i) {
        if (!from.HasTargets(i) ||
            !index_->Lists(KeyOf(from.sources[i]), OptionOf(from.sources[i]))) {
            continue;
        }
        to.AddSource(from.sources[i]);
        for (std::size_t t = from.Begin(i); t < from.ends[i]; ++t) {
            const SoupSlotID key = KeyOf(from.targets[t]);
            const SoupSlotID option = OptionOf(from.targets[t]);
            if (option.IsInvalid()) {
                ExpandAll(to, key);
            } else if (index_->Lists(key, option)) {
                to.AddTarget(from.targets[t]);
            }
        }
    }
}

void ConstraintBuilder::Finish(FlatConstraints& table) const {
    // Two tables in turn: the steps reuse their memory.
    FlatConstraints other;
    Compress(table, other);
    Invert(other, table);
    Compress(table, other);
    Expand(other, table);
    Invert(table, other);
    Expand(other, table);
}

void ConstraintBuilder::Derive(const FlatConstraints& from, const ConstraintKeyMap& map,
                               FlatConstraints& to) const {
    const auto moved = [&map](SoupSlotID key) {
        auto it = map.find(key);
        return it != map.end() ? it->second : key;
    };
    // The listed pairs, moved, in source order.
    FlatConstraints kept;
    kept.Reserve(from);
    for (std::size_t i = 0; i < from.sources.size(); ++i) {
        const SoupSlotID key = KeyOf(from.sources[i]);
        const SoupSlotID option = OptionOf(from.sources[i]);
        if (!from.HasTargets(i) || !index_->Lists(key, option)) continue;
        kept.AddSource(Pack(moved(key), option));
        for (std::size_t t = from.Begin(i); t < from.ends[i]; ++t) {
            const SoupSlotID targetKey = KeyOf(from.targets[t]);
            const SoupSlotID targetOption = OptionOf(from.targets[t]);
            if (index_->Lists(targetKey, targetOption))
                kept.AddTarget(Pack(moved(targetKey), targetOption));
        }
    }
    // Sources in order, each merged group in source order: only the few
    // hundred sources are sorted, never the targets.
    std::vector<std::uint32_t> order(kept.sources.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&kept](std::uint32_t a, std::uint32_t b) {
        return kept.sources[a] < kept.sources[b];
    });
    to.Clear();
    to.Reserve(kept);
    for (std::uint32_t i : order) {
        if (to.sources.empty() || to.sources.back() != kept.sources[i])
            to.AddSource(kept.sources[i]);
        for (std::size_t t = kept.Begin(i); t < kept.ends[i]; ++t) to.AddTarget(kept.targets[t]);
    }
}

void ConstraintBuilder::FinishConstraintTable(ConstraintTable& table) const {
    FlatConstraints flat = ToFlat(table);
    Finish(flat);
    ToTable(flat, table);
}

void ConstraintBuilder::DeriveConstraintTable(const ConstraintTable& from, ConstraintTable& to,
                                              const ConstraintKeyMap& map) const {
    FlatConstraints derived;
    Derive(ToFlat(from), map, derived);
    ToTable(derived, to);
}

bool ConstraintBuilder::BuildConstraintSections(const std::uint8_t* block, std::size_t size,
                                                std::vector<std::uint8_t>& toPageSize,
                                                std::vector<std::uint8_t>& toPrintSize) const {
    std::vector<ConstraintEdge> edges;
    if (!ReadEdges(block, size, edges)) return false;
    FlatConstraints table;
    GroupEdges(edges, table);
    edges = {};
    Finish(table);
    FlatConstraints derived;
    for (const bool onto : {true, false}) {
        Derive(table, PrintSizeMap(onto), derived);
        std::vector<std::uint8_t>& out = onto ? toPageSize : toPrintSize;
        out.assign(SerializeFlat(derived, nullptr, 0), 0);
        if (out.empty() || SerializeFlat(derived, out.data(), out.size()) != out.size())
            return false;
    }
    return true;
}

namespace {

thread_local StatementTexts* t_statementTexts = nullptr;

// Room for a few times the distinct texts of the largest PPDs, so that two
// texts rarely share a place.
constexpr std::size_t kStatementTextPlaces = 1024;

// The place of a text: its length and first and last four units, mixed.
std::size_t StatementTextPlace(std::u16string_view text) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (text.size() >= 4) {
        std::memcpy(&head, text.data(), sizeof head);
        std::memcpy(&tail, text.data() + text.size() - 4, sizeof tail);
    } else {
        for (char16_t c : text) head = head << 16 | c;
    }
    const std::uint64_t h =
        (head * 0x9E3779B97F4A7C15ull ^ tail * 0xC2B2AE3D27D4EB4Full ^ text.size()) *
        0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(h >> 54) & (kStatementTextPlaces - 1);
}

}  // namespace

StatementTexts::StatementTexts(CBaseSoup* soup)
    : soup_(soup), outer_(t_statementTexts), entries_(kStatementTextPlaces) {
    texts_.reserve(8 * kStatementTextPlaces);
    t_statementTexts = this;
}

StatementTexts::~StatementTexts() {
    t_statementTexts = outer_;
}

SoupSlotID StatementTexts::Find(std::u16string_view text) {
    Entry& entry = entries_[StatementTextPlace(text)];
    // memcmp: the traits' compare goes a unit at a time.
    if (entry.slot.IsValid() && entry.length == text.size() &&
        std::memcmp(texts_.data() + entry.at, text.data(), text.size() * sizeof(char16_t)) == 0) {
        return entry.slot;
    }
    const SoupSlotID slot = InternRecordText(soup_, text);
    // A text the soup refuses is asked again each time, as without this.
    if (slot.IsValid() && texts_.size() + text.size() <= 0xFFFFFFFFu) {
        entry = {static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size()),
                 slot};
        texts_.append(text);
    }
    return slot;
}

SoupSlotID StatementTexts::Intern(CBaseSoup* soup, std::u16string_view text) {
    StatementTexts* texts = t_statementTexts;
    if (texts == nullptr || texts->soup_ != soup || soup == nullptr || text.empty())
        return InternRecordText(soup, text);
    return texts->Find(text);
}

ConstraintKeyMap ConstraintBuilder::PrintSizeMap(bool toPageSize) const {
    if (soup_ == nullptr) return {};
    const SoupSlotID pageSize = soup_->GetPredefinedSlot(QZ_PROP_PAGESIZE, true);
    const SoupSlotID printSize = soup_->GetPredefinedSlot(QZ_PROP_PRINTSIZE, true);
    if (toPageSize) return {{printSize, pageSize}};
    return {{pageSize, printSize}};
}

std::size_t SerializeConstraints(const ConstraintTable& table, std::uint8_t* buffer,
                                 std::size_t size) {
    return SerializeFlat(ToFlat(table), buffer, size);
}

bool LoadConstraintSection(ConstraintTable& table, const std::uint8_t* section, std::size_t size) {
    using S = ConstraintSection;
    if (section == nullptr || size < S::kHeaderSize) return false;
    // Sections come from the cache file: every count and offset is checked
    // against the bytes actually there.
    if (ReadU32(section, S::kTotal) > size) return false;
    const std::size_t tableOffset = ReadU32(section, S::kTableOffset);
    const std::size_t entries = ReadU32(section, S::kEntries);
    if (tableOffset > size || entries > (size - tableOffset) / 4) return false;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t block = ReadU32(section, tableOffset + 4 * i);
        if (block > size || size - block < S::kBlockHead) return false;
        const std::size_t records = ReadU32(section, block + S::kBlockCount);
        std::size_t at = block + S::kBlockHead;
        for (std::size_t r = 0; r < records; ++r) {
            if (size - at < S::kRecordHead) return false;
            const std::int16_t count = ReadI16(section, at);
            if (count < 1) return false;
            const std::size_t length =
                S::kRecordHead + S::kTargetSize * static_cast<std::size_t>(count);
            if (size - at < length) return false;
            const SlotPair source{ReadI32(section, at + 2), ReadI32(section, at + 6)};
            table.SetData(source, source.first);
            // One lookup of the source for all its targets.
            ConstraintTable::List targets;
            targets.reserve(static_cast<std::size_t>(count));
            for (std::size_t t = at + S::kRecordHead; t < at + length; t += S::kTargetSize) {
                targets.emplace_back(ReadI32(section, t), ReadI32(section, t + 4));
            }
            table.AppendElements(source, std::move(targets));
            at += length;
        }
    }
    return true;
}

}  // namespace model
