#include "integration/driverevents.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "integration/printerevents.h"
#include "model/cfgmanager.h"
#include "model/cfgsettings.h"
#include "model/regutil.h"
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

// The PPD path cut into its folder (with its separator) and its file name.
std::size_t FileNameStart(std::u16string_view path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? 0 : slash + 1;
}

std::u16string ArchivePathOf(const char16_t* ppdPath) {
    const std::u16string_view path = ppdPath;
    const std::size_t dot = path.find_last_of(u'.');
    const bool hasExtension = dot != std::u16string_view::npos && dot >= FileNameStart(path);
    return std::u16string(hasExtension ? path.substr(0, dot) : path) + u".KWX";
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
    const std::u16string_view path = ppdPath ? ppdPath : u"";
    const std::size_t start = FileNameStart(path);
    std::u16string_view base = path.substr(start);
    const std::size_t dot = base.find_last_of(u'.');
    if (dot != std::u16string_view::npos) base = base.substr(0, dot);
    // A base name of nothing but dots would name the PPD's own folder or the
    // one above it, with every other driver's files.
    if (base.find_first_not_of(u'.') == std::u16string_view::npos) return {};
    return std::u16string(path.substr(0, start)) + std::u16string(base) + u"\\";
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

int ExtractPpdArchive(const char16_t* ppdPath, const UnzipLimits& limits) {
    if (!ppdPath || !*ppdPath) return 0;
    const std::u16string folder = ArchiveFolderOf(ppdPath);
    if (folder.empty()) return 0;
    const std::u16string archivePath = ArchivePathOf(ppdPath);
    DeleteFolderFiles(folder.c_str());
    // What an older installation left and could not be removed would stand
    // among the new files as if unpacked with them.
    const std::u16string bare = folder.substr(0, folder.size() - 1);
    if (GetFileAttributesW(bare.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
    CreateDirectoryW(bare.c_str(), nullptr);

    UnzipArchive archive;
    if (!archive.Open(archivePath.c_str())) return 0;
    const std::uint64_t count = archive.GetEntryCount();
    if (count > limits.maxEntries) return 0;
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
    return index == count && !refused ? 1 : 0;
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
    if (!ppd || !*ppd) return S_FALSE;
    const model::CfgHold hold(ppd);
    model::CfgSettings* cfg = hold.Get();
    if (!cfg) return S_FALSE;
    if (std::unique_ptr<char16_t[]> cache = model::GetCfgCachePath(nullptr, ppd))
        DeleteFileW(cache.get());
    if (event == DRIVER_EVENT_INITIALIZE) {
        ExtractPpdArchive(ppd);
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
    return S_OK;
}

}  // namespace integration
