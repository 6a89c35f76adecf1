// The configuration of one PPD: its soup, its compiled key sections, the
// default setting of every key with the option forest, the two constraint
// tables and the binary forms of three sections' defaults; built from the PPD
// and its language module, and kept in a cache file beside the PPD so later
// processes load sections instead of parsing again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "model/forest.h"
#include "model/keysetting.h"
#include "model/kvcache.h"
#include "model/ppdparser/ppdsource.h"
#include "model/records.h"
#include "model/soup.h"

namespace model {

inline constexpr int kCfgSectionCount = 13;

// The head of the cache file (little-endian, packed).
struct CfgCacheLayout {
    static constexpr std::size_t kHeaderSize = 218;
    static constexpr std::size_t kDirectory = 42;  // u32 at 2 says so
    // In what the first layout left zero: a reader that finds zeros there
    // takes the cache as stale, and older readers refuse anything else there.
    static constexpr std::size_t kPpdSize = 14;         // u64 bytes
    static constexpr std::size_t kPpdNanoseconds = 22;  // u32, of the PPD's time
    static constexpr std::size_t kZeroFrom = 26;        // zero up to the directory
    static constexpr std::size_t kEntrySize = 12;       // u32 id, u32 offset, u32 size
    static constexpr std::size_t kPpdTime = 198;        // u64 seconds since 1970
    static constexpr std::size_t kCodePage = 206;
    static constexpr std::size_t kLangId = 210;
    static constexpr std::size_t kLanguageSlot = 214;
};
static_assert(CfgCacheLayout::kDirectory + kCfgSectionCount * CfgCacheLayout::kEntrySize ==
              CfgCacheLayout::kPpdTime);
static_assert(CfgCacheLayout::kLanguageSlot + 4 == CfgCacheLayout::kHeaderSize);
static_assert(CfgCacheLayout::kPpdNanoseconds + 4 == CfgCacheLayout::kZeroFrom &&
              CfgCacheLayout::kZeroFrom < CfgCacheLayout::kDirectory);

enum class SectionKind { kKeys, kSoup, kBinaries, kConstraints };

struct SectionDescriptor {
    SectionKind kind;
    int list;        // key sections: the reader list
    int keySection;  // binary sections: the key section whose defaults they hold
};
const SectionDescriptor& DescribeSection(int id);

// The cache header in memory. Loaded when its directory is known.
struct CfgCacheHeader {
    struct Entry {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    std::uint32_t total = 0;
    std::array<Entry, kCfgSectionCount> sections{};
    // The PPD's time and size when the cache was built.
    PPDParser::FileStamp ppd;
    std::uint32_t codePage = 0;
    std::uint32_t langId = 0;
    std::int32_t languageSlot = -1;
    bool loaded = false;

    void Write(std::uint8_t* out) const;  // kHeaderSize bytes
    // Takes a header only when every field agrees with a file the writer could
    // have made: sections back to back from the header in order, ids matching
    // their index, the total their sum. False (nothing taken) otherwise.
    bool Read(const std::uint8_t* in);
};

// A list block whose header, table and records all lie within size bytes,
// the records one after another in table order.
bool IsValidListBlock(const std::uint8_t* block, std::size_t size, int list);

// What a factory keeps from one record to the next of a load, where the soup
// stays the same: slots it has resolved once, so that it need not ask the soup
// for them per record, and a bit per slot % 256 of them, which tells most
// other slots apart from all of them at once. Empty at the start of a load.
struct FactoryMemo {
    void Remember(std::size_t at, SoupSlotID slot) {
        slots[at] = slot.Value();
        const auto bit = static_cast<std::uint32_t>(slot.Value()) % 256;
        seen[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    bool MaybeRemembered(SoupSlotID slot) const {
        const auto bit = static_cast<std::uint32_t>(slot.Value()) % 256;
        return (seen[bit / 64] >> (bit % 64) & 1) != 0;
    }

    std::array<std::int32_t, 16> slots{};
    std::array<std::uint64_t, 4> seen{};
    std::size_t count = 0;
};

// Makes the setting objects of compiled records. The plain default gives a
// (key, option) pair per record with the options of option records; the
// setting classes register their own factory.
class KeySettingFactory {
  public:
    virtual ~KeySettingFactory() = default;
    virtual std::unique_ptr<CKeySetting> Create(CBaseSoup* soup, const KeyRecord& record) const;
    virtual void CollectOptions(const CKeySetting& setting, const KeyRecord& record,
                                OptionList& list) const;
    virtual void CollectSlots(const CKeySetting& setting, const KeyRecord& record,
                              std::set<SoupSlotID>& slots) const;
    // What one record gives a load: the key of its setting, the setting itself
    // (when setting is given), its options and its slots (into the lists
    // given), as Create, CollectOptions and CollectSlots give them. False when
    // the record makes no setting. A factory may skip making a setting that
    // nobody asked for. memo is the load's, handed to every record of it.
    virtual bool Load(CBaseSoup* soup, const KeyRecord& record, SoupSlotID& key,
                      std::unique_ptr<CKeySetting>* setting, OptionList* options,
                      std::set<SoupSlotID>* slots, FactoryMemo& memo) const;
};
// Process-wide; null restores the plain default. The factory must outlive
// every configuration.
void SetKeySettingFactory(const KeySettingFactory* factory);
const KeySettingFactory& GetKeySettingFactory();

// The PPD file's modification time in seconds since 1970; 0 when it cannot be
// examined.
std::uint64_t GetPpdTime(const char16_t* path);
// Its time (with the nanoseconds as the platform's file times hold them) and
// size; seconds 0 when it cannot be examined. A cache is fresh only while all
// three are what the cache keeps.
PPDParser::FileStamp GetPpdStamp(const char16_t* path);

// A cache file whole, as a load of most of its sections wants it: opened for
// reading beside other readers, its size taken from the open file, and its
// bytes where the file lies when no other user can change it (else read);
// the PPD's stamp is taken once the cache is open (into ppdStamp). 1 read, 0
// missing or unreadable (a miss), -1 too large to read whole.
int ReadWholeCacheFile(const char16_t* cachePath, const char16_t* ppdPath,
                       std::shared_ptr<const std::uint8_t[]>& bytes, std::uint64_t& size,
                       std::optional<PPDParser::FileStamp>& ppdStamp);

// Whether another PPD of the PPD's folder, one whose name differs only in the
// case of its ".PPD" extension (another file, not the same one seen under a
// second name), has the same cache name. Such a cache would be taken by the
// one PPD for the other's: the server serves neither and no cache is written.
bool AnotherPpdSharesCache(const char16_t* ppdPath);

class CfgSettings : public CfgContext {
  public:
    CfgSettings(const char16_t* ppdPath, PPDParser::CBaseFileIOPlugIn* ppdSource,
                PPDParser::CFileIOPlugIn* cacheSource, const char16_t* extensionName,
                PPDParser::CBaseFileIOPlugIn* extensionSource, const CStrSoup* seedSoup);
    ~CfgSettings() override;
    CfgSettings(const CfgSettings&) = delete;
    CfgSettings& operator=(const CfgSettings&) = delete;

    bool IsValid() const { return valid_; }

    // The soup, loaded from its section when still empty; null when that fails.
    CBaseSoup* GetSoup() const override;
    const char16_t* GetPPDPath() const override { return ppdPath_.c_str(); }

    KVCache* GetKVCache();
    OptionForest* GetOptionForest();
    // The table of section 11 for a nonzero flag, of section 12 for 0.
    ConstraintTable* GetConstraints(int flag);
    UINT GetCodePage();
    LANGID GetLangId();
    const char16_t* GetLanguageCode();
    // The section's bytes (owned here) and size; null for an absent section.
    const std::uint8_t* GetSection(int id, std::uint32_t* size);
    std::uint32_t GetSectionSize(int id);

    int LoadKeySection(int id, KVCache* settings, OptionForest* options, SlotForest* slots);
    std::size_t WriteSettingsBinary(const KVCache* settings, int keySection, std::uint8_t* buffer,
                                    std::size_t size);
    std::size_t ReadSettingsBinary(KVCache* settings, int keySection, const std::uint8_t* data,
                                   std::size_t size);
    static void InternSettingTexts(CBaseSoup* soup, CBaseSoup* scratch, const KVCache* settings);
    static void ResolveSettingTexts(CBaseSoup* soup, CBaseSoup* scratch, KVCache* settings);

    // How often this configuration parsed its PPD (for tests of the cache).
    int BuildCount() const { return builds_; }

  private:
    // A section made here keeps the buffer it was made in. Sections read
    // from the cache share the buffer of the one read that brought them
    // (allocated without throwing, since its size comes from the file).
    struct Section {
        std::vector<std::uint8_t> built;
        std::shared_ptr<const std::uint8_t[]> loaded;
        const std::uint8_t* at = nullptr;  // within loaded
        std::uint32_t size = 0;
        bool checked = false;  // a loaded binary section found to match the defaults
        const std::uint8_t* Bytes() const {
            return loaded ? at : built.empty() ? nullptr : built.data();
        }
        bool Present() const { return Bytes() != nullptr; }
    };

    const std::uint8_t* EnsureSection(int id);
    bool LoadSection(int id);
    // True for a built binary section, or a loaded one equal to the binary
    // form of its key section's defaults.
    bool BinaryMatchesDefaults(int id);
    // The sections of ids not yet in memory, from one opening of the cache.
    bool LoadSections(std::span<const int> ids);
    // Opens the cache and reads its start (kFirstRead bytes at most) for a
    // load of a few sections; false when it does not open.
    bool OpenAndReadStart(std::shared_ptr<const std::uint8_t[]>& start, std::uint64_t& fileSize,
                          std::uint32_t& startSize);
    // The header of the open cache when it is fresh.
    bool ReadFreshHeader(CfgCacheHeader& header);
    // The header in bytes (kHeaderSize of them) when it is fresh and its
    // sections fill the open cache file exactly: a size or offset past the
    // file's end is refused before anything is allocated for it.
    bool TakeFreshHeader(const std::uint8_t* bytes, std::uint64_t fileSize,
                         const std::optional<PPDParser::FileStamp>& ppdStamp,
                         CfgCacheHeader& header);
    bool Build();
    bool Compile();
    bool BuildSectionsFromParser(const void* ppd);
    // The default settings, and the option forest with them when asked (a
    // build makes both in one pass over the records once its reader is gone;
    // a load leaves the forest to GetOptionForest).
    bool LoadKeySections(bool withOptions = false);
    // Every present key section, in loading order, into the given containers.
    bool LoadKeySectionsInto(KVCache* settings, OptionForest* options);
    // LoadKeySection with the factory's memo of a load that spans sections
    // (over this configuration's soup, which none of them clears). keysMade:
    // the section's keys are neither made bare first nor dropped after; the
    // caller sees to its keys (a whole load makes each as its first record
    // comes).
    int LoadKeySection(int id, KVCache* settings, OptionForest* options, SlotForest* slots,
                       FactoryMemo& memo, bool keysMade = false);
    // The constraint block of the reader's statements, its slots those of
    // texts (a soup of its own, made only for a PPD that has statements: a
    // block of none names no text); then sections 11 and 12 from it.
    std::vector<std::uint8_t> BuildConstraintStatements(const void* ppd,
                                                        std::optional<CStrSoup>& texts);
    bool BuildConstraintSections(const std::vector<std::uint8_t>& block);
    bool StoreSection(int id, std::vector<std::uint8_t>&& bytes);
    bool BuildCacheHeader(CfgCacheHeader& header) const;
    bool WriteCache();
    void RebuildAndWrite();
    CBaseSoup* LoadSoup();
    // The key section of a binary form, with the scratch soup it needs.
    const Section* BinaryKeySection(bool haveSettings, int keySection,
                                    std::unique_ptr<CStrSoup>& scratch) const;

    CfgCacheHeader header_;
    CStrSoup soup_;
    // Only a configuration given a seed has one: a soup is costly to make and
    // to free, and most configurations are loaded from the cache.
    std::unique_ptr<CStrSoup> seedSoup_;
    KVCache defaults_;
    OptionForest options_;
    bool defaultsLoaded_ = false;
    bool optionsLoaded_ = false;
    ConstraintTable constraints11_;
    ConstraintTable constraints12_;
    bool constraintsLoaded_[2] = {false, false};
    bool valid_;
    std::array<Section, kCfgSectionCount> sections_;
    std::u16string ppdPath_;
    PPDParser::CBaseFileIOPlugIn* ppdSource_;
    const char16_t* extensionName_;
    PPDParser::CBaseFileIOPlugIn* extensionSource_;
    PPDParser::CFileIOPlugIn* cacheSource_;
    UINT codePage_ = 3;
    LANGID langId_ = 0;
    SoupSlotID languageSlot_ = -1;
    int builds_ = 0;
};

}  // namespace model
