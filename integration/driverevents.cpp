#include "integration/driverevents.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "integration/printerevents.h"
#include "model/cfgmanager.h"
#include "model/cfgsettings.h"
#include "model/regutil.h"
#include "model/strutil.h"
#include "platform/kernel/fd.h"
#include "platform/kernel/file.h"
#include "platform/kernel/folder.h"
#include "platform/kernel/sysio.h"
#include "platform/print/com.h"
#include "platform/print/events.h"

namespace integration {
namespace {

// The section whose size is asked to have the configuration rebuilt.
constexpr int kRebuildSection = 9;

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

std::u16string ArchivePathOf(const char16_t* ppdPath) {
    const std::unique_ptr<char16_t[]> path = model::NewPathWithExtension(ppdPath, u".KWX");
    return path ? std::u16string(path.get()) : std::u16string();
}

// Whether the platform, reading "\" as a separator, opens a file at the
// PPD's path. Only beside a PPD that is there is the folder named after it
// the PPD's own: the folder a path names for a PPD that is not there (a file
// whose one name is the whole path, backslashes and all, is never opened)
// may be anyone's.
bool IsPpdFile(const char16_t* ppdPath) {
    std::string posix;
    if (!platform::PosixPath(ppdPath, posix)) return false;
    const platform::Fd file(
        platform::sysio::Open(posix.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    return file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// Everything inside the open folder, by the bytes the folder lists: a name
// that is no UTF-8 has no wide form that leads back to it. Links are removed
// themselves and never entered.
void DeleteFolderContents(int dir) {
    std::vector<std::string> names;
    std::vector<char> entries(16 * 1024);
    ssize_t got;
    while ((got = platform::sysio::ReadDirEntries(dir, entries.data(), entries.size())) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }
    for (const std::string& name : names) {
        if (platform::sysio::UnlinkAt(dir, name.c_str(), 0) == 0 || errno != EISDIR) continue;
        const platform::Fd sub(platform::sysio::OpenAt(
            dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0) continue;
        DeleteFolderContents(sub.get());
        platform::sysio::UnlinkAt(dir, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

std::u16string ArchiveFolderOf(const char16_t* ppdPath) {
    // Split as the paths of the cache and the language module beside the
    // PPD are, and as the platform's file calls read them.
    const std::unique_ptr<char16_t[]> folder = model::GetDirectoryPart(ppdPath);
    const std::unique_ptr<char16_t[]> base = model::GetBaseNamePart(ppdPath);
    const std::unique_ptr<char16_t[]> name = model::GetFileNamePart(ppdPath);
    if (!folder || !base || !name) return {};
    const std::u16string_view baseName = base.get();
    // A base name of nothing but dots would name the PPD's own folder or the
    // one above it, with every other driver's files; without an extension it
    // would name the PPD itself.
    if (baseName.find_first_not_of(u'.') == std::u16string_view::npos ||
        baseName.size() == platform::Wcslen(name.get()))
        return {};
    return std::u16string(folder.get()) + std::u16string(baseName) + u"\\";
}

int DeleteFolderFiles(const char16_t* folder) {
    if (!folder || !*folder) return 0;
    std::u16string path = folder;
    while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    // A link in the folder's place goes itself: what it points at is no
    // folder of ours.
    WIN32_FIND_DATAW found;
    HANDLE self = FindFirstFileW(path.c_str(), &found);
    if (self == INVALID_HANDLE_VALUE) return 0;
    FindClose(self);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        _wremove(path.c_str());
        return 0;
    }
    // A folder whose search pattern ("\\*.*") is too long to search stays
    // whole, as it does where paths are held to MAX_PATH.
    std::string posix;
    if (path.size() + 4 >= MAX_PATH || !platform::PosixPath(path.c_str(), posix)) return 0;
    const platform::Fd dir(
        platform::sysio::Open(posix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() >= 0) DeleteFolderContents(dir.get());
    return RemoveDirectoryW(path.c_str());
}

namespace {

// How an extraction ended.
enum class Extraction {
    kWhole,       // every entry was written
    kIncomplete,  // no archive, or one that stopped or refused an entry
    kOldKept,     // an older installation's folder could not be emptied
};

Extraction Extract(const char16_t* ppdPath, const UnzipLimits& limits) {
    if (!ppdPath || !*ppdPath) return Extraction::kIncomplete;
    const std::u16string folder = ArchiveFolderOf(ppdPath);
    if (folder.empty()) return Extraction::kIncomplete;
    const std::u16string archivePath = ArchivePathOf(ppdPath);
    DeleteFolderFiles(folder.c_str());
    // What an older installation left and could not be removed would stand
    // among the new files as if unpacked with them.
    const std::u16string bare = folder.substr(0, folder.size() - 1);
    if (GetFileAttributesW(bare.c_str()) != INVALID_FILE_ATTRIBUTES) return Extraction::kOldKept;
    CreateDirectoryW(bare.c_str(), nullptr);

    UnzipArchive archive;
    if (!archive.Open(archivePath.c_str())) return Extraction::kIncomplete;
    const std::uint64_t count = archive.GetEntryCount();
    if (count > limits.maxEntries) return Extraction::kIncomplete;
    std::uint64_t budget = limits.maxTotalBytes;
    bool refused = false;
    std::uint64_t index = 0;
    for (; index < count; ++index) {
        UnzipEntry entry;
        if (!archive.GetEntry(index, entry)) break;
        const UnzipResult result = archive.ExtractEntry(folder, &budget);
        if (result == UnzipResult::kRefused) {
            refused = true;
            continue;
        }
        if (result != UnzipResult::kOk) break;
    }
    return index == count && !refused ? Extraction::kWhole : Extraction::kIncomplete;
}

}  // namespace

int ExtractPpdArchive(const char16_t* ppdPath, const UnzipLimits& limits) {
    return Extract(ppdPath, limits) == Extraction::kWhole ? 1 : 0;
}

HRESULT OnDriverEvent(DWORD event, DWORD level, BYTE* driverInfo, std::intptr_t /*lParam*/) {
    const char16_t* driver = nullptr;
    const char16_t* ppd = nullptr;
    if (driverInfo) {
        if (level == 1) {
            driver = reinterpret_cast<DRIVER_INFO_1W*>(driverInfo)->pName;
        } else if (level == 2) {
            const auto* info = reinterpret_cast<DRIVER_INFO_2W*>(driverInfo);
            driver = info->pName;
            ppd = info->pDataFile;
        } else if (level == 3) {
            const auto* info = reinterpret_cast<DRIVER_INFO_3W*>(driverInfo);
            driver = info->pName;
            ppd = info->pDataFile;
        }
    }
    if (!ppd || !*ppd || !IsPpdFile(ppd)) return S_FALSE;
    const model::CfgHold hold(ppd);
    model::CfgSettings* cfg = hold.Get();
    if (!cfg) return S_FALSE;
    if (std::unique_ptr<char16_t[]> cache = model::GetCfgCachePath(nullptr, ppd))
        DeleteFileW(cache.get());
    HRESULT result = S_OK;
    if (event == DRIVER_EVENT_INITIALIZE) {
        // An older installation's files that could not all be removed, and
        // no archive unpacked among what is left: the installation is not
        // done, whatever the cache does.
        if (Extract(ppd, UnzipLimits()) == Extraction::kOldKept) result = E_FAIL;
        cfg->GetSectionSize(kRebuildSection);
    } else if (event == DRIVER_EVENT_DELETE) {
        DeleteFolderFiles(ArchiveFolderOf(ppd).c_str());
        // A driver name that is no plain key name would reach outside the
        // printer storage of drivers.
        if (driver && IsPlainKeyName(driver)) {
            const std::u16string tree = DriverStorageRoot(driver);
            model::GPRegUtil::DeleteKeyTree(HKEY_LOCAL_MACHINE, tree.c_str());
        }
    }
    return result;
}

}  // namespace integration
