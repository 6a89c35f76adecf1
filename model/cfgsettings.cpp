#include "model/cfgsettings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/constraints.h"
#include "model/ppdparser/ppdsource.h"
#include "model/ppdparser/reader.h"
#include "platform/kernel/fd.h"
#include "platform/kernel/file.h"
#include "platform/kernel/sysio.h"

namespace model {

namespace {

constexpr SectionDescriptor kSections[kCfgSectionCount] = {
    {SectionKind::kKeys, 1, -1},        {SectionKind::kKeys, 2, -1},
    {SectionKind::kKeys, 3, -1},        {SectionKind::kKeys, 5, -1},
    {SectionKind::kKeys, 4, -1},        {SectionKind::kKeys, 6, -1},
    {SectionKind::kKeys, 7, -1},        {SectionKind::kBinaries, -1, 3},
    {SectionKind::kBinaries, -1, 4},    {SectionKind::kBinaries, -1, 5},
    {SectionKind::kSoup, -1, -1},       {SectionKind::kConstraints, -1, -1},
    {SectionKind::kConstraints, -1, -1}};

// Key sections in the order they are built and loaded: a key in several of
// them ends with the setting of the last one.
constexpr int kKeySectionOrder[] = {0, 1, 2, 5, 3, 4, 6};
// Binary sections and the key sections they come from, in build order.
constexpr std::pair<int, int> kBinarySections[] = {{9, 5}, {7, 3}, {8, 4}};
constexpr int kSoupSection = 10;
constexpr std::size_t kSoupUnitsPerStatement = 14;

bool IsSectionId(int id) {
    return id >= 0 && id < kCfgSectionCount;
}

const KeySettingFactory g_plainFactory;
std::atomic<const KeySettingFactory*> g_factory{nullptr};

// A name beside the cache that no other writer uses at the same time, and
// that nobody can guess to plant a link there first: the writer's process id
// (which the sweep below reads) and 64 random bits. Empty when no random
// bits can be had.
std::u16string TempCachePath(const char16_t* cachePath) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
    // Made in room of its own: the name is the build's one allocation here.
    char suffix[64] = {'.'};
    const auto pid = std::to_chars(suffix + 1, suffix + 32, GetCurrentProcessId());
    if (pid.ec != std::errc{}) return {};
    char* at = pid.ptr;
    *at++ = '-';
    const auto bits = std::to_chars(at, suffix + 59, random);
    if (bits.ec != std::errc{}) return {};
    at = std::copy_n(".tmp", 4, bits.ptr);
    const std::u16string_view cache(cachePath);
    std::u16string path;
    path.reserve(cache.size() + static_cast<std::size_t>(at - suffix));
    path.append(cache);
    path.append(suffix, at);
    return path;
}

// The writer's process id when name is a temporary name of the cache file
// (TempCachePath), else 0.
pid_t TempCacheWriter(std::string_view name, std::string_view cacheName) {
    constexpr std::string_view kEnd = ".tmp";
    if (name.size() <= cacheName.size() + 1 + kEnd.size() || !name.starts_with(cacheName) ||
        name[cacheName.size()] != '.' || !name.ends_with(kEnd)) {
        return 0;
    }
    const std::string_view middle =
        name.substr(cacheName.size() + 1, name.size() - cacheName.size() - 1 - kEnd.size());
    const std::size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == middle.size()) {
        return 0;
    }
    const auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1))) return 0;
    pid_t pid = 0;
    for (char c : middle.substr(0, dash)) pid = pid * 10 + (c - '0');
    return pid;
}

// Whether this process has not yet swept the folder for dead writers' files.
// Listing a folder of many files (a driver folder holds every model's PPDs and
// caches) costs more than building a small PPD, so a process sweeps each folder
// once, known by its path as the caches name it: the files of writers that die
// later are left to later processes, whether or not the folder was made again
// meanwhile. A sweep given up (Unswept) leaves the folder to the next writer.
struct SweptFolders {
    std::mutex lock;
    std::set<std::u16string, std::less<>> folders;
};

SweptFolders& Swept() {
    static SweptFolders swept;
    return swept;
}

bool FirstSweepOf(std::u16string_view folder) {
    SweptFolders& swept = Swept();
    const std::lock_guard<std::mutex> guard(swept.lock);
    if (swept.folders.contains(folder)) return false;
    swept.folders.emplace(folder);
    return true;
}

void Unswept(std::u16string_view folder) {
    SweptFolders& swept = Swept();
    const std::lock_guard<std::mutex> guard(swept.lock);
    if (const auto found = swept.folders.find(folder); found != swept.folders.end())
        swept.folders.erase(found);
}

// The cache's folder as FirstSweepOf knows it.
std::u16string_view SweptFolderOf(const char16_t* cachePath) {
    const std::u16string_view path(cachePath);
    const std::size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string_view::npos ? u"" : path.substr(0, slash + 1);
}

// A POSIX path cut into its folder (as a name to open, "." for none) and its
// last name.
struct FolderAndName {
    platform::PosixPathBuffer folder;
    std::string_view name;
    platform::PosixPathBuffer whole;
};

bool SplitPosixPath(const char16_t* path, FolderAndName& out) {
    if (!platform::PosixPath(path, out.whole)) return false;
    const std::string_view whole(out.whole.text, out.whole.length);
    const std::size_t cut = whole.rfind('/');
    out.name = cut == std::string_view::npos ? whole : whole.substr(cut + 1);
    const std::string_view folder =
        cut == std::string_view::npos ? std::string_view(".") : whole.substr(0, cut + 1);
    std::memcpy(out.folder.text, folder.data(), folder.size());
    out.folder.text[folder.size()] = '\0';
    out.folder.length = folder.size();
    return true;
}

// Calls visit(name) for every entry of the open folder.
template <class Visit>
void ForEachEntry(int dir, Visit visit) {
    // Entries come in a buffer on the stack: the directory stream's own
    // buffer would be 32 KB of heap at the top of a build's peak.
    alignas(dirent64) char entries[16 * 1024];
    ssize_t got;
    while ((got = platform::sysio::ReadDirEntries(dir, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            visit(static_cast<const char*>(entry->d_name));
        }
    }
}

// Whether name is a temporary cache file (of cacheName) whose writer is dead.
bool DeadWritersTemp(const char* name, std::string_view cacheName) {
    const pid_t writer = TempCacheWriter(name, cacheName);
    if (writer <= 0 || static_cast<DWORD>(writer) == GetCurrentProcessId()) return false;
    return ::kill(writer, 0) != 0 && errno == ESRCH;
}

// A writer killed before its rename leaves its temporary file beside the
// cache for good: a later writer removes those of processes that no longer
// exist (a living writer, this process's included, may still rename its own).
void RemoveDeadWritersTemps(const char16_t* cachePath) {
    if (!FirstSweepOf(SweptFolderOf(cachePath))) return;
    FolderAndName cache;
    if (!SplitPosixPath(cachePath, cache)) return;
    const platform::Fd folderFd(
        platform::sysio::Open(cache.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int dir = folderFd.get();
    if (dir < 0) return;
    ForEachEntry(dir, [&](const char* name) {
        if (DeadWritersTemp(name, cache.name)) platform::sysio::UnlinkAt(dir, name, 0);
    });
}

// Whether other (of a name another PPD could have) is a file apart from the
// PPD, whose own status is own (null when it is missing).
bool IsOtherFile(const struct stat& other, const struct stat* own) {
    return own == nullptr || other.st_dev != own->st_dev || other.st_ino != own->st_ino;
}

// What the first writer of a folder learns from its sweep of the folder.
enum class FolderLook {
    kNotLooked,  // not the folder's first sweep, or the PPD lies elsewhere
    kShared,     // another PPD has the cache's name: nothing swept
    kSwept,      // no other PPD has it, and dead writers' files are gone
};

// The first writer of a folder sweeps it, and the same pass over its names
// tells whether another PPD there has the cache's name (as
// AnotherPpdSharesCache does by looking at each spelling): a name of the
// PPD's stem and an extension that is ".PPD" in any case, looked at only when
// there is one. A folder with such a PPD is left unswept, as it is when no
// cache is written.
FolderLook SweepAndLookForTwin(const char16_t* ppdPath, const char16_t* cachePath) {
    FolderAndName cache;
    FolderAndName ppd;
    if (ppdPath == nullptr || !SplitPosixPath(cachePath, cache) || !SplitPosixPath(ppdPath, ppd) ||
        std::string_view(cache.folder.text, cache.folder.length) !=
            std::string_view(ppd.folder.text, ppd.folder.length)) {
        return FolderLook::kNotLooked;
    }
    const std::u16string_view swept = SweptFolderOf(cachePath);
    if (!FirstSweepOf(swept)) return FolderLook::kNotLooked;
    const std::size_t dot = ppd.name.rfind('.');
    const platform::Fd folderFd(
        platform::sysio::Open(cache.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int dir = folderFd.get();
    if (dir < 0) {
        // Unlisted: the spellings are looked at one by one.
        Unswept(swept);
        return FolderLook::kNotLooked;
    }
    const auto twin = [&](std::string_view name) {
        if (dot == std::string_view::npos || name.size() != dot + 4 ||
            name.substr(0, dot + 1) != ppd.name.substr(0, dot + 1) || name == ppd.name) {
            return false;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            if ((name[dot + 1 + i] | 0x20) != "ppd"[i]) return false;
        }
        // The PPD itself is looked at only beside such a name.
        struct stat own {};
        struct stat other {};
        return ::fstatat(dir, name.data(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
               IsOtherFile(other, ::lstat(ppd.whole.c_str(), &own) == 0 ? &own : nullptr);
    };
    bool shared = false;
    // Dead writers' files are removed once the folder is known to get the
    // cache: there are hardly ever any, so they are kept by name meanwhile.
    std::vector<std::string> dead;
    ForEachEntry(dir, [&](const char* name) {
        shared = shared || twin(name);
        if (DeadWritersTemp(name, cache.name)) dead.emplace_back(name);
    });
    if (shared) {
        Unswept(swept);
        return FolderLook::kShared;
    }
    for (const std::string& name : dead) platform::sysio::UnlinkAt(dir, name.c_str(), 0);
    return FolderLook::kSwept;
}

}  // namespace

bool AnotherPpdSharesCache(const char16_t* ppdPath) {
    platform::PosixPathBuffer posix;
    if (ppdPath == nullptr || !platform::PosixPath(ppdPath, posix)) return false;
    const std::string_view own(posix.text, posix.length);
    const std::size_t slash = own.rfind('/');
    const std::size_t dot = own.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    struct stat ownStat {};
    const bool exists = ::lstat(posix.c_str(), &ownStat) == 0;
    // The eight spellings of the extension: a folder lists only a few names
    // of one stem, and these few looks cost less than reading it all. The
    // PPD's own spelling is the file just looked at: it is not looked at again.
    char path[sizeof posix.text + 4];
    std::memcpy(path, posix.text, dot);
    path[dot + 4] = '\0';
    for (unsigned spelling = 0; spelling < 8; ++spelling) {
        path[dot] = '.';
        path[dot + 1] = (spelling & 1) ? 'p' : 'P';
        path[dot + 2] = (spelling & 2) ? 'p' : 'P';
        path[dot + 3] = (spelling & 4) ? 'd' : 'D';
        if (own.size() == dot + 4 && own.substr(dot) == std::string_view(path + dot, 4)) continue;
        struct stat other {};
        if (::lstat(path, &other) == 0 && IsOtherFile(other, exists ? &ownStat : nullptr))
            return true;
    }
    return false;
}

const SectionDescriptor& DescribeSection(int id) {
    return kSections[id];
}

void CfgCacheHeader::Write(std::uint8_t* out) const {
    for (std::size_t i = 0; i < CfgCacheLayout::kHeaderSize; ++i) out[i] = 0;
    WriteU16(out, BlockHeader::kTag, 0);
    WriteU32(out, BlockHeader::kTableOffset, CfgCacheLayout::kDirectory);
    WriteU32(out, BlockHeader::kTotal, total);
    WriteU32(out, BlockHeader::kEntries, kCfgSectionCount);
    for (int i = 0; i < kCfgSectionCount; ++i) {
        const std::size_t at = CfgCacheLayout::kDirectory + CfgCacheLayout::kEntrySize * i;
        if (sections[i].size == 0) continue;
        WriteU32(out, at, static_cast<std::uint32_t>(i));
        WriteU32(out, at + 4, sections[i].offset);
        WriteU32(out, at + 8, sections[i].size);
    }
    WriteU32(out, CfgCacheLayout::kPpdSize, static_cast<std::uint32_t>(ppd.size));
    WriteU32(out, CfgCacheLayout::kPpdSize + 4, static_cast<std::uint32_t>(ppd.size >> 32));
    WriteU32(out, CfgCacheLayout::kPpdNanoseconds, ppd.nanoseconds);
    WriteU32(out, CfgCacheLayout::kPpdTime, static_cast<std::uint32_t>(ppd.seconds));
    WriteU32(out, CfgCacheLayout::kPpdTime + 4, static_cast<std::uint32_t>(ppd.seconds >> 32));
    WriteU32(out, CfgCacheLayout::kCodePage, codePage);
    WriteU32(out, CfgCacheLayout::kLangId, langId);
    WriteI32(out, CfgCacheLayout::kLanguageSlot, languageSlot);
}

bool CfgCacheHeader::Read(const std::uint8_t* in) {
    if (ReadU16(in, BlockHeader::kTag) != 0 ||
        ReadU32(in, BlockHeader::kTableOffset) != CfgCacheLayout::kDirectory ||
        ReadU32(in, BlockHeader::kEntries) != kCfgSectionCount) {
        return false;
    }
    for (std::size_t i = CfgCacheLayout::kZeroFrom; i < CfgCacheLayout::kDirectory; ++i) {
        if (in[i] != 0) return false;
    }
    CfgCacheHeader header;
    // The writer puts the sections back to back after the header: anything
    // else was not written by us and is not trusted.
    std::uint64_t next = CfgCacheLayout::kHeaderSize;
    for (int i = 0; i < kCfgSectionCount; ++i) {
        const std::size_t at = CfgCacheLayout::kDirectory + CfgCacheLayout::kEntrySize * i;
        const std::uint32_t id = ReadU32(in, at);
        const std::uint32_t offset = ReadU32(in, at + 4);
        const std::uint32_t size = ReadU32(in, at + 8);
        if (size == 0) {
            if (id != 0 || offset != 0) return false;
            continue;
        }
        if (id != static_cast<std::uint32_t>(i) || offset != next) return false;
        header.sections[i] = {offset, size};
        next += size;
    }
    if (next != ReadU32(in, BlockHeader::kTotal) || next == CfgCacheLayout::kHeaderSize) {
        return false;
    }
    header.total = static_cast<std::uint32_t>(next);
    header.ppd.seconds = ReadU32(in, CfgCacheLayout::kPpdTime) |
                         (std::uint64_t{ReadU32(in, CfgCacheLayout::kPpdTime + 4)} << 32);
    header.ppd.size = ReadU32(in, CfgCacheLayout::kPpdSize) |
                      (std::uint64_t{ReadU32(in, CfgCacheLayout::kPpdSize + 4)} << 32);
    header.ppd.nanoseconds = ReadU32(in, CfgCacheLayout::kPpdNanoseconds);
    header.codePage = ReadU32(in, CfgCacheLayout::kCodePage);
    header.langId = ReadU32(in, CfgCacheLayout::kLangId);
    header.languageSlot = ReadI32(in, CfgCacheLayout::kLanguageSlot);
    if (header.ppd.seconds == 0 || header.ppd.nanoseconds > 999999999 || header.langId > 0xFFFF)
        return false;
    header.loaded = true;
    *this = header;
    return true;
}

namespace {

bool SameHeader(const CfgCacheHeader& a, const CfgCacheHeader& b) {
    for (int i = 0; i < kCfgSectionCount; ++i) {
        if (a.sections[i].offset != b.sections[i].offset ||
            a.sections[i].size != b.sections[i].size) {
            return false;
        }
    }
    return a.total == b.total && a.ppd == b.ppd && a.codePage == b.codePage &&
           a.langId == b.langId && a.languageSlot == b.languageSlot;
}

// Records of a list block in block order; only records that lie wholly
// within the block.
template <class Visit>
void ForEachRecord(const std::uint8_t* block, std::size_t size, Visit visit) {
    if (block == nullptr || size < BlockHeader::kSize) return;
    const std::uint64_t entries = ReadU32(block, BlockHeader::kEntries);
    if (BlockHeader::kSize + 4 * entries > size) return;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::size_t offset = ReadU32(block, BlockHeader::kSize + 4 * i);
        const KeyRecord record = KeyRecord::InBlock(block, size, offset);
        if (record.Bytes() == nullptr || record.Length() < RecordLayout::kHeadSize) continue;
        visit(record);
    }
}

// A section's keys, sorted and without repeats, each given a node with
// nothing in it. Out of line: a whole load makes each key as its first
// record comes, and its walk over the records stays short.
[[gnu::noinline]] std::vector<SoupSlotID> MakeBareKeys(const std::uint8_t* block, std::size_t size,
                                                       OptionForest& options) {
    std::vector<SoupSlotID> keys;
    ForEachRecord(block, size, [&](const KeyRecord& record) { keys.push_back(record.Key()); });
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    options.AddBareKeys(keys);
    return keys;
}

// A record's key and the slots it names, for a caller that collects them
// (few do): out of line for the same reason.
[[gnu::noinline]] void AddSlots(SlotForest& slots, SoupSlotID key, const CKeyData& data,
                                const std::set<SoupSlotID>& found) {
    slots.SetData(key, data);
    for (SoupSlotID slot : found) slots.AddElement(key, slot);
}

}  // namespace

bool IsValidListBlock(const std::uint8_t* block, std::size_t size, int list) {
    if (block == nullptr || size < BlockHeader::kSize) return false;
    if (ReadU16(block, BlockHeader::kTag) != list ||
        ReadU32(block, BlockHeader::kTableOffset) != BlockHeader::kSize ||
        ReadU32(block, BlockHeader::kTotal) != size) {
        return false;
    }
    const std::uint64_t entries = ReadU32(block, BlockHeader::kEntries);
    const std::uint64_t tableEnd = BlockHeader::kSize + 4 * entries;
    if (tableEnd > size) return false;
    std::uint64_t kinds = 0;
    for (std::size_t k = 0; k < BlockHeader::kKindCount; ++k) {
        kinds += ReadU32(block, BlockHeader::kKindCounts + 4 * k);
    }
    if (kinds != entries) return false;
    // The records lie one after another in table order, as the writer puts
    // them: a table naming one record many times, or records that overlap,
    // would make the few bytes of a record into as many keys and options as
    // the table has entries.
    std::uint64_t unused = tableEnd;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t offset = ReadU32(block, BlockHeader::kSize + 4 * i);
        if (offset < unused || offset + RecordLayout::kHeadSize > size) return false;
        const std::int16_t kind = ReadI16(block, offset + RecordLayout::kKind);
        if (kind < kRecordOption || kind > kRecordMixedMedia) return false;
        const std::uint64_t length = ReadU16(block, offset + RecordLayout::kSize);
        if (length < RecordLayout::kHeadSize || offset + length > size) return false;
        unused = offset + length;
    }
    return true;
}

std::unique_ptr<CKeySetting> KeySettingFactory::Create(CBaseSoup*, const KeyRecord& record) const {
    const std::int16_t kind = record.Kind();
    if (record.Key().IsInvalid() || kind < kRecordOption || kind > kRecordMixedMedia) {
        return nullptr;
    }
    const SoupSlotID option =
        kind == kRecordOption ? SoupSlotID(record.I16(RecordLayout::kOptDefault)) : SoupSlotID(-1);
    return std::make_unique<CKeyOldSetting>(record.Key(), option);
}

void KeySettingFactory::CollectOptions(const CKeySetting&, const KeyRecord& record,
                                       OptionList& list) const {
    if (record.Kind() != kRecordOption) return;
    const std::size_t rows = record.OptionRows();
    list.reserve(list.size() + rows);
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t at = RecordLayout::kOptRows + RecordLayout::kOptRowSize * row;
        const SoupSlotID option = record.I16(at);
        if (option.IsInvalid()) continue;
        SoupSlotID translation = record.I16(at + 2);
        if (translation.IsInvalid()) translation = option;
        list.emplace_back(option, translation, SoupSlotID(record.I16(at + 4)),
                          SoupSlotID(record.I16(at + 6)));
    }
}

void KeySettingFactory::CollectSlots(const CKeySetting&, const KeyRecord&,
                                     std::set<SoupSlotID>&) const {}

bool KeySettingFactory::Load(CBaseSoup* soup, const KeyRecord& record, SoupSlotID& key,
                             std::unique_ptr<CKeySetting>* setting, OptionList* options,
                             std::set<SoupSlotID>* slots, FactoryMemo&) const {
    std::unique_ptr<CKeySetting> made = Create(soup, record);
    if (!made) return false;
    key = made->GetKey();
    if (options != nullptr) CollectOptions(*made, record, *options);
    if (slots != nullptr) CollectSlots(*made, record, *slots);
    if (setting != nullptr) *setting = std::move(made);
    return true;
}

void SetKeySettingFactory(const KeySettingFactory* factory) {
    g_factory.store(factory);
}

const KeySettingFactory& GetKeySettingFactory() {
    const KeySettingFactory* factory = g_factory.load();
    return factory != nullptr ? *factory : g_plainFactory;
}

namespace {

// A cache written before the PPD's size and nanoseconds were kept holds zeros
// there: it is stale once, whatever its time says.
bool SameStamp(const PPDParser::FileStamp& stored, const PPDParser::FileStamp& now) {
    return stored == now && (stored.size != 0 || stored.nanoseconds != 0);
}

}  // namespace

PPDParser::FileStamp GetPpdStamp(const char16_t* path) {
    platform::PosixPathBuffer posix;
    struct stat st {};
    if (path == nullptr || !platform::PosixPath(path, posix) || ::stat(posix.c_str(), &st) != 0 ||
        st.st_mtime <= 0) {
        return {};
    }
    // In the steps the platform's file times have, as an open file tells them.
    return {static_cast<std::uint64_t>(st.st_mtime),
            static_cast<std::uint32_t>(st.st_mtim.tv_nsec / 100 * 100),
            static_cast<std::uint64_t>(st.st_size)};
}

std::uint64_t GetPpdTime(const char16_t* path) {
    return GetPpdStamp(path).seconds;
}

CfgSettings::CfgSettings(const char16_t* ppdPath, PPDParser::CBaseFileIOPlugIn* ppdSource,
                         PPDParser::CFileIOPlugIn* cacheSource, const char16_t* extensionName,
                         PPDParser::CBaseFileIOPlugIn* extensionSource, const CStrSoup* seedSoup)
    : valid_(ppdPath != nullptr && cacheSource != nullptr),
      ppdPath_(ppdPath != nullptr ? ppdPath : u""),
      ppdSource_(ppdSource),
      extensionName_(extensionName),
      extensionSource_(extensionSource),
      cacheSource_(cacheSource) {
    if (seedSoup != nullptr && seedSoup->Count() > 0) {
        seedSoup_ = std::make_unique<CStrSoup>();
        seedSoup_->AppendSoup(*seedSoup);
    }
}

CfgSettings::~CfgSettings() = default;

CBaseSoup* CfgSettings::GetSoup() const {
    // Loading fills the soup on first use; the configuration is only ever
    // reached through its holder, never as a const object.
    return const_cast<CfgSettings*>(this)->LoadSoup();
}

CBaseSoup* CfgSettings::LoadSoup() {
    if (!valid_) return nullptr;
    if (soup_.Count() > 0) return &soup_;
    const std::uint8_t* bytes = EnsureSection(kSoupSection);
    if (soup_.Count() > 0) return &soup_;  // a build filled it
    // The soup keeps the section's bytes for its texts rather than a copy.
    if (bytes != nullptr &&
        soup_.Deserialize(sections_[kSoupSection].loaded, bytes, sections_[kSoupSection].size) ==
            1 &&
        soup_.Count() > 0) {
        return &soup_;
    }
    soup_.Clear();
    RebuildAndWrite();
    return soup_.Count() > 0 ? &soup_ : nullptr;
}

KVCache* CfgSettings::GetKVCache() {
    if (!valid_) return nullptr;
    if (defaultsLoaded_) return &defaults_;
    // The key sections, the soup and the constraint tables' sections (which
    // the settings' users ask for next) in one opening of the cache.
    constexpr int kDefaultSections[] = {0, 1, 2, 5, 3, 4, 6, kSoupSection, 11, 12};
    // A cache that fails any check is rebuilt and replaced at once; loading
    // its sections one by one around the damage would keep the damaged file.
    if (!LoadSections(kDefaultSections)) RebuildAndWrite();
    if (LoadSoup() == nullptr || !header_.loaded) return nullptr;
    // A build on the way made the defaults and the option forest from the
    // sections it made: made again, they would be the same.
    if (defaultsLoaded_) return &defaults_;
    // A rebuild on the way (a later section missing from the file) leaves
    // every section in memory; absent ones have no keys.
    for (int id : kKeySectionOrder) {
        if (!sections_[id].Present()) EnsureSection(id);
    }
    // Making the settings asks the soup for the special keys' slots, record
    // by record: one hold of its lock instead of one per question.
    const CBaseSoup::Hold hold(soup_);
    if (!LoadKeySections()) return nullptr;
    return &defaults_;
}

OptionForest* CfgSettings::GetOptionForest() {
    if (GetKVCache() == nullptr) return nullptr;
    // Filled on first use: many callers want the settings alone, and the
    // forest (a clone of a setting per option) costs more than they do.
    if (!optionsLoaded_) {
        options_.Clear();
        const CBaseSoup::Hold hold(soup_);
        if (!LoadKeySectionsInto(nullptr, &options_)) {
            options_.Clear();
            return nullptr;
        }
        optionsLoaded_ = true;
    }
    return &options_;
}

ConstraintTable* CfgSettings::GetConstraints(int flag) {
    if (!valid_) return nullptr;
    const int index = flag != 0 ? 0 : 1;
    const int id = flag != 0 ? 11 : 12;
    ConstraintTable& table = flag != 0 ? constraints11_ : constraints12_;
    if (constraintsLoaded_[index]) return &table;
    // Both tables' sections in one opening of the cache: a caller that wants
    // one wants the other soon after.
    constexpr int kConstraintSections[] = {11, 12};
    if (!LoadSections(kConstraintSections)) RebuildAndWrite();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::uint8_t* bytes = EnsureSection(id);
        if (bytes == nullptr) return nullptr;
        if (LoadConstraintSection(table, bytes, sections_[id].size)) {
            constraintsLoaded_[index] = true;
            return &table;
        }
        // A section that does not read is a miss like any other.
        table.Clear();
        if (attempt == 0) RebuildAndWrite();
    }
    return nullptr;
}

UINT CfgSettings::GetCodePage() {
    EnsureSection(0);
    return codePage_;
}

LANGID CfgSettings::GetLangId() {
    EnsureSection(0);
    return langId_;
}

const char16_t* CfgSettings::GetLanguageCode() {
    CBaseSoup* soup = LoadSoup();
    return soup != nullptr ? soup->GetString(languageSlot_) : nullptr;
}

const std::uint8_t* CfgSettings::GetSection(int id, std::uint32_t* size) {
    const std::uint8_t* bytes = IsSectionId(id) ? EnsureSection(id) : nullptr;
    // Binary forms read from the cache are handed out as defaults (the
    // private block's among them): a damaged one is a miss like any other.
    if (bytes != nullptr && kSections[id].kind == SectionKind::kBinaries &&
        !BinaryMatchesDefaults(id)) {
        RebuildAndWrite();
        bytes = sections_[id].Bytes();
    }
    if (size != nullptr) *size = bytes != nullptr ? sections_[id].size : 0;
    return bytes;
}

bool CfgSettings::BinaryMatchesDefaults(int id) {
    if (!sections_[id].loaded || sections_[id].checked) return true;
    // The section is the defaults' binary form of its key section, which
    // loading them (perhaps through a rebuild) gives again.
    const KVCache* defaults = GetKVCache();
    Section& section = sections_[id];
    if (!section.loaded || section.checked) return true;
    if (defaults == nullptr) return false;
    const int keySection = kSections[id].keySection;
    std::vector<std::uint8_t> expected(WriteSettingsBinary(defaults, keySection, nullptr, 0));
    section.checked = expected.size() == section.size &&
                      WriteSettingsBinary(defaults, keySection, expected.data(), expected.size()) ==
                          expected.size() &&
                      std::equal(expected.begin(), expected.end(), section.Bytes());
    return section.checked;
}

std::uint32_t CfgSettings::GetSectionSize(int id) {
    if (!valid_ || !IsSectionId(id)) return 0;
    if (!header_.loaded) {
        CfgCacheHeader header;
        if (cacheSource_->Open(PPDParser::CBaseIOPlugIn::kRead)) {
            if (ReadFreshHeader(header)) {
                header_ = header;
                codePage_ = header.codePage;
                langId_ = static_cast<LANGID>(header.langId);
                languageSlot_ = header.languageSlot;
            }
            cacheSource_->Close();
        }
    }
    if (!header_.loaded) RebuildAndWrite();
    return header_.loaded ? header_.sections[id].size : 0;
}

const std::uint8_t* CfgSettings::EnsureSection(int id) {
    if (!valid_ || !IsSectionId(id)) return nullptr;
    if (sections_[id].Present()) return sections_[id].Bytes();
    // A section the known directory lists as absent is present and empty:
    // asking for it again must not rebuild.
    if (header_.loaded && header_.sections[id].size == 0) return nullptr;
    if (LoadSection(id)) return sections_[id].Bytes();
    RebuildAndWrite();
    return sections_[id].Bytes();
}

bool CfgSettings::ReadFreshHeader(CfgCacheHeader& header) {
    std::uint8_t bytes[CfgCacheLayout::kHeaderSize];
    return cacheSource_->Read(bytes, sizeof bytes) == sizeof bytes &&
           TakeFreshHeader(bytes, cacheSource_->Size(), std::nullopt, header);
}

bool CfgSettings::TakeFreshHeader(const std::uint8_t* bytes, std::uint64_t fileSize,
                                  const std::optional<PPDParser::FileStamp>& ppdStamp,
                                  CfgCacheHeader& header) {
    // The sections lie back to back up to the header's total (Read checks),
    // so a total that is the file's size keeps every one within the file.
    if (!header.Read(bytes) || header.total != fileSize) return false;
    // Sections of one configuration come from one file: a cache replaced
    // since the first section was read is a miss. The PPD's stamp was weighed
    // with that first section; a later one from the same file belongs to the
    // configuration already in use, so the PPD is not asked again.
    if (header_.loaded) return SameHeader(header, header_);
    return SameStamp(header.ppd, ppdStamp ? *ppdStamp : GetPpdStamp(ppdPath_.c_str()));
}

bool CfgSettings::LoadSection(int id) {
    const int ids[] = {id};
    return LoadSections(ids);
}

namespace {

// The cache's start is read in one go with its header: a small cache comes
// whole in one read, a large one with its first sections.
constexpr std::uint32_t kFirstRead = 16 * 1024;
// A load of most sections (the settings, the soup and the constraints) wants
// nearly every byte of the file: it is taken whole instead of a start, a seek
// and the rest, up to this size.
constexpr std::uint64_t kWholeRead = 1024 * 1024;
// Sections this close together come in one read, the bytes between them
// too: reading a few unwanted bytes costs less than another call.
constexpr std::uint64_t kJoinGap = 16 * 1024;

}  // namespace

int ReadWholeCacheFile(const char16_t* cachePath, const char16_t* ppdPath,
                       std::shared_ptr<const std::uint8_t[]>& bytes, std::uint64_t& size,
                       std::optional<PPDParser::FileStamp>& ppdStamp) {
    // The file's own size, from the open file: a buffer guessed from the
    // PPD's size would be too large for most caches and too small for some,
    // and one large enough for the allocator to map apart is mapped, faulted
    // in and given back again by every load.
    std::size_t got = 0;
    if (!platform::LoadWholeFile(cachePath, FILE_SHARE_READ, kWholeRead, bytes, got)) {
        return got > kWholeRead ? -1 : 0;
    }
    // Asked once the cache is open: a PPD changed after this finds the cache
    // stale at the next load.
    ppdStamp = GetPpdStamp(ppdPath);
    size = got;
    return 1;
}

// Out of line: a warm load takes the whole file, and its path stays short.
[[gnu::noinline]] bool CfgSettings::OpenAndReadStart(std::shared_ptr<const std::uint8_t[]>& start,
                                                     std::uint64_t& fileSize,
                                                     std::uint32_t& startSize) {
    if (!cacheSource_->Open(PPDParser::CBaseIOPlugIn::kRead)) return false;
    fileSize = cacheSource_->Size();  // known from the open
    std::shared_ptr<std::uint8_t[]> read(new (std::nothrow) std::uint8_t[kFirstRead]);
    startSize = read ? cacheSource_->Read(read.get(), kFirstRead) : 0;
    start = std::move(read);
    return true;
}

bool CfgSettings::LoadSections(std::span<const int> ids) {
    std::array<int, kCfgSectionCount> wanted{};
    std::size_t count = 0;
    for (int id : ids) {
        if (!sections_[id].Present() && !(header_.loaded && header_.sections[id].size == 0))
            wanted[count++] = id;
    }
    if (count == 0) return true;
    // A load of most sections wants nearly every byte of the file: it is taken
    // whole, at its own size (mapped where it lies, or read in one call).
    // Otherwise (or when the file is larger than a whole read takes) its
    // start comes first.
    std::shared_ptr<const std::uint8_t[]> first;
    std::uint64_t fileSize = 0;
    std::optional<PPDParser::FileStamp> ppdStamp;
    const int whole =
        count > static_cast<std::size_t>(kCfgSectionCount) / 2
            ? ReadWholeCacheFile(cacheSource_->Name(), ppdPath_.c_str(), first, fileSize, ppdStamp)
            : -1;
    if (whole == 0) return false;
    const bool opened = whole < 0;
    std::uint32_t firstSize = static_cast<std::uint32_t>(fileSize);
    if (opened && !OpenAndReadStart(first, fileSize, firstSize)) return false;
    CfgCacheHeader header;
    bool ok = firstSize >= CfgCacheLayout::kHeaderSize &&
              TakeFreshHeader(first.get(), fileSize, ppdStamp, header);
    // What to read, in file order: sections near each other in the file
    // come in one read into one buffer. A few ids: sorted by insertion,
    // without the code std::sort carries for long ranges on the load's pages.
    for (std::size_t i = 1; i < count; ++i) {
        const int id = wanted[i];
        std::size_t at = i;
        for (; at > 0 && header.sections[id].offset < header.sections[wanted[at - 1]].offset; --at)
            wanted[at] = wanted[at - 1];
        wanted[at] = id;
    }
    // All or nothing: a section that does not read leaves the others unread
    // too, so a miss is handled the same whichever section it is in.
    std::array<Section, kCfgSectionCount> loaded;
    std::uint64_t position = firstSize;
    for (std::size_t from = 0; ok && from < count;) {
        if (header.sections[wanted[from]].size == 0) {
            ++from;
            continue;
        }
        std::size_t last = from;
        std::uint64_t end = std::uint64_t{header.sections[wanted[from]].offset} +
                            header.sections[wanted[from]].size;
        while (last + 1 < count && header.sections[wanted[last + 1]].size != 0 &&
               header.sections[wanted[last + 1]].offset <= end + kJoinGap) {
            ++last;
            end = std::uint64_t{header.sections[wanted[last]].offset} +
                  header.sections[wanted[last]].size;
        }
        const std::uint32_t offset = header.sections[wanted[from]].offset;
        std::shared_ptr<const std::uint8_t[]> run = first;
        std::uint32_t runStart = 0;
        if (end > firstSize) {
            const auto length = static_cast<std::uint32_t>(end - offset);
            std::shared_ptr<std::uint8_t[]> read(new (std::nothrow) std::uint8_t[length]);
            runStart = offset;
            ok = read != nullptr && (position == offset || cacheSource_->Seek(offset)) &&
                 cacheSource_->Read(read.get(), length) == length;
            run = std::move(read);
            position = end;
        }
        for (std::size_t i = from; ok && i <= last; ++i) {
            const int id = wanted[i];
            Section& section = loaded[id];
            section.loaded = run;
            section.at = run.get() + (header.sections[id].offset - runStart);
            section.size = header.sections[id].size;
            const SectionDescriptor& descriptor = kSections[id];
            if (descriptor.kind == SectionKind::kKeys) {
                ok = IsValidListBlock(section.Bytes(), section.size, descriptor.list);
            }
        }
        from = last + 1;
    }
    if (opened) cacheSource_->Close();
    if (!ok) return false;
    header_ = header;
    codePage_ = header.codePage;
    langId_ = static_cast<LANGID>(header.langId);
    languageSlot_ = header.languageSlot;
    for (int id : ids) {
        if (loaded[id].Present()) sections_[id] = std::move(loaded[id]);
    }
    return true;
}

void CfgSettings::RebuildAndWrite() {
    if (Build()) WriteCache();
}

bool CfgSettings::Build() {
    if (!valid_) return false;
    ++builds_;
    // A process that builds a second configuration is likely to build more:
    // from now on the memory of one is kept for the next.
    static std::atomic<int> processBuilds{0};
    if (processBuilds.fetch_add(1, std::memory_order_relaxed) == 1) KeepChunks();
    if (Compile()) return true;
    // A failed build leaves nothing half made: the next accessor tries again.
    for (Section& section : sections_) section = Section{};
    header_ = CfgCacheHeader{};
    soup_.Clear();
    defaultsLoaded_ = false;
    optionsLoaded_ = false;
    return false;
}

bool CfgSettings::Compile() {
    for (Section& section : sections_) section = Section{};
    header_ = CfgCacheHeader{};
    // Every build starts from the soup a fresh one starts from, also when the
    // texts of an older cache were loaded before: otherwise the new texts are
    // numbered after the old ones, and this process's slots differ from those
    // of a process that built the PPD afresh (and its blocks are refused there).
    // One thread empties and fills the soup from here on: one hold of its lock
    // for the whole build instead of one per call.
    const CBaseSoup::Hold hold(soup_);
    soup_.Clear();
    if (seedSoup_ != nullptr) soup_.AppendSoup(*seedSoup_);
    // Tables read before hold the old numbering.
    for (ConstraintTable* table : {&constraints11_, &constraints12_}) table->Clear();
    constraintsLoaded_[0] = constraintsLoaded_[1] = false;
    std::optional<PPDParser::CPPDSettings> ppd(std::in_place, ppdSource_);
    // A statement that breaks ends the reading, and what came before it is
    // the configuration (real PPDs carry such lines); a PPD that gives no
    // statement at all (missing, unreadable) is no configuration.
    ppd->Parse(ppdPath_.c_str());
    if (ppd->Statements().empty()) return false;
    // The PPD's stamp as the reader's open found it, before a byte was read: a
    // PPD changed meanwhile leaves an older stamp in the cache, which the next
    // reader finds stale. It costs no call of its own; a source that cannot
    // tell is looked up by name.
    PPDParser::FileStamp ppdStamp = ppd->InputStamp();
    if (ppdStamp.seconds == 0) ppdStamp = GetPpdStamp(ppdPath_.c_str());
    // The language module is optional: without it the PPD alone is the
    // configuration.
    if (extensionName_ != nullptr && extensionSource_ != nullptr) {
        ppd->Parse(extensionName_, extensionSource_);
    }
    if (ppd->BuildLists() != 1) return false;
    // A statement takes about 56 bytes of a PPD and a PPD's distinct texts
    // about a quarter of its bytes (a tenth to three quarters): the soup's
    // room is sized by that rather than by the largest PPDs.
    soup_.ExpectUnits(kSoupUnitsPerStatement * ppd->Statements().size());
    const SoupSlotID language = soup_.Intern(ppd->LanguageCode());
    if (language.IsInvalid()) return false;
    if (!BuildSectionsFromParser(&*ppd)) return false;
    // The constraint statements are the reader's last use: it goes before the
    // settings, the option forest, the constraint tables and the cache are
    // made, which then reuse its memory instead of adding to it (the reader
    // is most of a build's memory). Their block is made against a soup of
    // its own meanwhile, and takes this soup's slots once the settings are
    // made: making them interns the special keys' texts, which come before
    // the constraints' in the soup.
    std::optional<CStrSoup> constraintTexts;
    std::vector<std::uint8_t> constraints = BuildConstraintStatements(&*ppd, constraintTexts);
    const UINT codePage = ppd->CodePage();
    const LANGID langId = ppd->LangId();
    ppd.reset();
    // Each record's setting gives its options to the forest as it is made:
    // the forest adds no text to the soup (the settings' makers add the
    // special keys'), so the constraints' texts still follow those.
    if (!LoadKeySections(/*withOptions=*/true)) return false;
    if (constraints.empty() ||
        (constraintTexts && !MoveConstraintsBlockSlots(constraints, *constraintTexts, &soup_)))
        return false;
    constraintTexts.reset();
    if (!BuildConstraintSections(constraints)) return false;
    for (const auto& [id, keySection] : kBinarySections) {
        const std::size_t size = WriteSettingsBinary(&defaults_, keySection, nullptr, 0);
        if (size == 0) continue;
        std::vector<std::uint8_t> bytes(size);
        if (WriteSettingsBinary(&defaults_, keySection, bytes.data(), size) != size ||
            !StoreSection(id, std::move(bytes))) {
            return false;
        }
    }
    // The soup last: every text above is interned by now. Its section then
    // holds every text too, and the soup reads them from there as a soup
    // loaded from the cache does: its own copies and its index go (a soup
    // that cannot do so keeps them).
    {
        std::size_t size = 0;
        std::shared_ptr<std::uint8_t[]> blob = soup_.Serialize(&size);
        if (!blob || size > 0xFFFFFFFFu) return false;
        Section& section = sections_[kSoupSection];
        section = Section{};
        section.size = static_cast<std::uint32_t>(size);
        section.loaded = std::move(blob);
        section.at = section.loaded.get();
        soup_.KeepTextsIn(section.loaded, section.at, section.size);
    }
    codePage_ = codePage;
    langId_ = langId;
    languageSlot_ = language;
    CfgCacheHeader header;
    BuildCacheHeader(header);
    header.ppd = ppdStamp;
    header_ = header;
    return true;
}

bool CfgSettings::StoreSection(int id, std::vector<std::uint8_t>&& bytes) {
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) return false;
    Section section;
    section.size = static_cast<std::uint32_t>(bytes.size());
    section.built = std::move(bytes);
    sections_[id] = std::move(section);
    return true;
}

bool CfgSettings::BuildSectionsFromParser(const void* parser) {
    const auto& ppd = *static_cast<const PPDParser::CPPDSettings*>(parser);
    for (int id : kKeySectionOrder) {
        // Every list gives at least its header: nothing is a soup past 16-bit
        // slots, a PPD these records cannot hold.
        std::vector<std::uint8_t> bytes =
            BuildListBlock(ppd, kSections[id].list, InternRecordText, &soup_);
        if (bytes.empty() || !StoreSection(id, std::move(bytes))) return false;
    }
    return true;
}

bool CfgSettings::LoadKeySections(bool withOptions) {
    defaults_.Clear();
    options_.Clear();
    defaultsLoaded_ = false;
    optionsLoaded_ = false;
    // Room for every record at once (a key in several sections is counted
    // twice): the settings are not moved again while the cache fills.
    std::size_t records = 0;
    for (int id : kKeySectionOrder) {
        const Section& section = sections_[id];
        if (section.Present() && section.size >= BlockHeader::kSize)
            records += ReadU32(section.Bytes(), BlockHeader::kEntries);
    }
    defaults_.Reserve(records);
    if (!LoadKeySectionsInto(&defaults_, withOptions ? &options_ : nullptr)) return false;
    defaultsLoaded_ = true;
    optionsLoaded_ = withOptions;
    return true;
}

bool CfgSettings::LoadKeySectionsInto(KVCache* settings, OptionForest* options) {
    if (options != nullptr) {
        // A node per key and the option rows of every option record (those
        // that lie within it, so the section's bytes bound them): the
        // forest's memory in one piece each instead of growing key by key.
        // (A key of several sections is one node; its lists are joined.)
        // A bit per slot the soup holds (a key is one of its texts), not per
        // slot there could be: a small configuration's load touches no more
        // memory for it than its soup's size asks.
        const auto slots =
            static_cast<std::size_t>(std::clamp(soup_.Count(), 0, kMaxRecordSlot + 1));
        std::vector<std::uint64_t> seen(slots / 64 + 1);
        std::size_t keys = 0;
        std::size_t rows = 0;
        for (int id : kKeySectionOrder) {
            const Section& section = sections_[id];
            if (!section.Present()) continue;
            ForEachRecord(section.Bytes(), section.size, [&](const KeyRecord& record) {
                const std::int32_t key = record.Key().Value();
                if (key < 0 || static_cast<std::size_t>(key) >= slots) return;
                const std::uint64_t bit = std::uint64_t{1} << (key % 64);
                keys += (seen[static_cast<std::size_t>(key) / 64] & bit) == 0 ? 1 : 0;
                seen[static_cast<std::size_t>(key) / 64] |= bit;
                if (record.Kind() == kRecordOption) rows += record.OptionRows();
            });
        }
        // Each key's node is made as its first record comes: a section's
        // keys come in order, each then joining the index's end or found
        // there, where nodes made first would each cost a search. So no key
        // is left without a setting to be dropped after.
        options->Expect(keys, rows);
        options->Reserve(keys);
    }
    // One memo for every section: the special keys' slots are resolved once
    // a pass instead of once a section.
    FactoryMemo memo;
    bool loaded = true;
    for (int id : kKeySectionOrder) {
        if (sections_[id].Present() &&
            !LoadKeySection(id, settings, options, nullptr, memo, /*keysMade=*/true)) {
            loaded = false;
            break;
        }
    }
    return loaded;
}

std::vector<std::uint8_t> CfgSettings::BuildConstraintStatements(const void* parser,
                                                                 std::optional<CStrSoup>& texts) {
    const auto& ppd = *static_cast<const PPDParser::CPPDSettings*>(parser);
    std::size_t statements = 0;
    for (const PPDParser::CPPDEntry* entry :
         {ppd.UIConstraintsEntry(), ppd.NonUIConstraintsEntry()})
        if (entry != nullptr) statements += entry->Related().size();
    // Without statements the block interns nothing: any soup makes it alike.
    if (statements == 0) return BuildConstraintsBlock(ppd, InternRecordText, &soup_);
    texts.emplace();
    // The statements repeat a few hundred short keywords and options: their
    // soup takes the smallest chunks, not a configuration's.
    const CBaseSoup::Hold hold(*texts);
    texts->ExpectUnits(0);
    StatementTexts memo(&*texts, statements);
    return BuildConstraintsBlock(ppd, StatementTexts::Intern, &*texts);
}

bool CfgSettings::BuildConstraintSections(const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> toPageSize;
    std::vector<std::uint8_t> toPrintSize;
    return ConstraintBuilder::BuildSectionsOfBlock(&soup_, &defaults_, &options_, block.data(),
                                                   block.size(), toPageSize, toPrintSize) &&
           StoreSection(11, std::move(toPageSize)) && StoreSection(12, std::move(toPrintSize));
}

bool CfgSettings::BuildCacheHeader(CfgCacheHeader& header) const {
    header = CfgCacheHeader{};
    std::uint64_t next = CfgCacheLayout::kHeaderSize;
    for (int i = 0; i < kCfgSectionCount; ++i) {
        if (!sections_[i].Present()) continue;
        header.sections[i] = {static_cast<std::uint32_t>(next), sections_[i].size};
        next += sections_[i].size;
    }
    if (next == CfgCacheLayout::kHeaderSize || next > 0xFFFFFFFFu) return false;
    header.total = static_cast<std::uint32_t>(next);
    header.codePage = codePage_;
    header.langId = langId_;
    header.languageSlot = languageSlot_.Value();
    header.loaded = true;
    return true;
}

bool CfgSettings::WriteCache() {
    CfgCacheHeader header;
    if (!BuildCacheHeader(header)) return false;
    header.ppd = header_.ppd;
    if (header.ppd.seconds == 0) return false;
    const char16_t* cachePath = cacheSource_->Name();
    if (cachePath == nullptr) return false;
    // The sweep first, so that the dead writers' room is free for this file.
    // A process's first cache of a folder learns from the sweep's pass over
    // the folder whether another PPD shares its name; a later one looks.
    switch (SweepAndLookForTwin(ppdPath_.c_str(), cachePath)) {
        case FolderLook::kShared:
            return false;
        case FolderLook::kNotLooked:
            if (AnotherPpdSharesCache(ppdPath_.c_str())) return false;
            RemoveDeadWritersTemps(cachePath);
            break;
        case FolderLook::kSwept:
            break;
    }
    // Written under a name of its own and renamed into place: a reader sees
    // the old file or the whole new one, and two writers leave one of their
    // complete files. The file is new (made by this open, never through a
    // link): whatever another user planted in the folder is neither written
    // nor renamed into place.
    const std::u16string temp = TempCachePath(cachePath);
    if (temp.empty()) return false;
    // The header and the sections as they lie in memory, in one call.
    std::uint8_t head[CfgCacheLayout::kHeaderSize];
    header.Write(head);
    std::array<platform::WritePiece, kCfgSectionCount + 1> pieces;
    std::size_t count = 0;
    pieces[count++] = {head, sizeof head};
    for (const Section& section : sections_) {
        if (section.Present()) pieces[count++] = {section.Bytes(), section.size};
    }
    PPDParser::CFileIOPlugIn file(temp.c_str());
    if (!file.Open(PPDParser::CBaseIOPlugIn::kCreateNew)) return false;
    bool ok = file.WritePieces({pieces.data(), count}) == header.total;
    ok = file.Close() == 1 && ok;
    if (ok) ok = MoveFileExW(temp.c_str(), cachePath, MOVEFILE_REPLACE_EXISTING) != FALSE;
    if (!ok) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

const CfgSettings::Section* CfgSettings::BinaryKeySection(
    bool haveSettings, int keySection, std::unique_ptr<CStrSoup>& scratch) const {
    if (!haveSettings || !IsSectionId(keySection) ||
        kSections[keySection].kind != SectionKind::kKeys || !sections_[keySection].Present()) {
        return nullptr;
    }
    const Section& section = sections_[keySection];
    // Soup records keep their texts in a soup of their own while in binary form.
    if (section.size >= BlockHeader::kSize &&
        ReadU32(section.Bytes(), BlockHeader::kKindCounts + 4 * kRecordSoup) != 0) {
        scratch = std::make_unique<CStrSoup>();
    }
    return &section;
}

int CfgSettings::LoadKeySection(int id, KVCache* settings, OptionForest* options,
                                SlotForest* slots) {
    FactoryMemo memo;
    return LoadKeySection(id, settings, options, slots, memo);
}

int CfgSettings::LoadKeySection(int id, KVCache* settings, OptionForest* options, SlotForest* slots,
                                FactoryMemo& memo, bool keysMade) {
    if (!valid_ || !IsSectionId(id) || kSections[id].kind != SectionKind::kKeys) return 0;
    const Section& section = sections_[id];
    if (!section.Present()) return 0;
    CBaseSoup* soup = &soup_;
    const KeySettingFactory& factory = GetKeySettingFactory();
    // The section's keys get their nodes in one go (records need not come
    // in key order), each found by its records after; unless the caller sees
    // to the keys itself (keysMade).
    std::vector<SoupSlotID> keys;
    if (options != nullptr && !keysMade)
        keys = MakeBareKeys(section.Bytes(), section.size, *options);
    ForEachRecord(section.Bytes(), section.size, [&](const KeyRecord& record) {
        SoupSlotID key;
        std::unique_ptr<CKeySetting> setting;
        // Filled in the forest's own memory, then handed over whole.
        OptionList list = options != nullptr ? options->NewList() : OptionList();
        // Made only when asked for: most loads collect no slots.
        std::optional<std::set<SoupSlotID>> found;
        if (slots != nullptr) found.emplace();
        if (!factory.Load(soup, record, key, settings != nullptr ? &setting : nullptr,
                          options != nullptr ? &list : nullptr, found ? &*found : nullptr, memo)) {
            return;
        }
        const SoupSlotID translation = record.Translation().IsValid() ? record.Translation() : key;
        const CKeyData data(key, translation, record.ValueList());
        if (options != nullptr) options->SetDataAndAppend(key, data, std::move(list));
        if (slots != nullptr) AddSlots(*slots, key, data, *found);
        // Stored last: the cache takes the setting itself.
        if (settings != nullptr) settings->Adopt(std::move(setting));
    });
    // Keys whose every record made no setting.
    if (options != nullptr && !keysMade) options->DropBareKeys(keys);
    return 1;
}

std::size_t CfgSettings::WriteSettingsBinary(const KVCache* settings, int keySection,
                                             std::uint8_t* buffer, std::size_t size) {
    std::unique_ptr<CStrSoup> scratch;
    const Section* section = BinaryKeySection(settings != nullptr, keySection, scratch);
    if (section == nullptr) return 0;
    if (buffer != nullptr) InternSettingTexts(&soup_, scratch.get(), settings);
    std::size_t total = 0;
    bool fits = true;
    ForEachRecord(section->Bytes(), section->size, [&](const KeyRecord& record) {
        const CKeySetting* setting = settings->Find(record.Key());
        if (setting == nullptr || !fits) return;
        const unsigned need = setting->GetBinary(scratch.get(), nullptr, 0);
        if (buffer != nullptr) {
            if (total + need > size) {
                fits = false;
                return;
            }
            setting->GetBinary(scratch.get(), buffer + total, need);
        }
        total += need;
    });
    return fits ? total : 0;
}

std::size_t CfgSettings::ReadSettingsBinary(KVCache* settings, int keySection,
                                            const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<CStrSoup> scratch;
    const Section* section = BinaryKeySection(settings != nullptr, keySection, scratch);
    if (section == nullptr) return 0;
    std::size_t used = 0;
    std::size_t total = 0;
    bool reading = true;
    ForEachRecord(section->Bytes(), section->size, [&](const KeyRecord& record) {
        const CKeySetting* setting = settings->Find(record.Key());
        if (setting == nullptr || !reading) return;
        std::unique_ptr<CKeySetting> clone = setting->Clone();
        if (data != nullptr) {
            const unsigned taken =
                clone->SetBinary(scratch.get(), data + used, static_cast<unsigned>(size - used));
            // Data that ends early stops the reading: nothing past it is guessed.
            // A setting whose form is empty (a note of no length) takes nothing
            // and is no end: the settings after it are still in the data.
            const bool empty = taken == 0 && clone->GetBinary(scratch.get(), nullptr, 0) == 0;
            if ((taken == 0 && !empty) || taken > size - used) {
                reading = false;
                return;
            }
            used += taken;
            settings->Set(clone.get());
        }
        total += clone->GetBinary(scratch.get(), nullptr, 0);
    });
    ResolveSettingTexts(&soup_, scratch.get(), settings);
    return total;
}

void CfgSettings::InternSettingTexts(CBaseSoup*, CBaseSoup* scratch, const KVCache* settings) {
    if (settings == nullptr) return;
    for (auto it = settings->MapBegin(); it != settings->MapEnd(); ++it) {
        const CKeySetting* setting = settings->GetAt(it);
        if (setting != nullptr) setting->GetBinary(scratch, nullptr, 0);
    }
}

void CfgSettings::ResolveSettingTexts(CBaseSoup*, CBaseSoup* scratch, KVCache* settings) {
    if (settings == nullptr) return;
    std::vector<std::unique_ptr<CKeySetting>> clones;
    for (auto it = settings->MapBegin(); it != settings->MapEnd(); ++it) {
        const CKeySetting* setting = settings->GetAt(it);
        if (setting == nullptr) continue;
        clones.push_back(setting->Clone());
        clones.back()->SetBinary(scratch, nullptr, 0);
    }
    for (const auto& clone : clones) settings->Set(clone.get());
}

}  // namespace model
