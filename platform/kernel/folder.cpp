/*
 * Emulates the Win32 folder calls on POSIX: searching a folder, creating and removing folders, and
 * removing files. FindFirstFileW converts the pattern to a POSIX path and splits it into a folder
 * and a last part. It then reads the whole folder, keeps the names that Matches accepts, sorts
 * them and describes each with lstat. The result is a FolderSearch snapshot registered as a
 * handle. FindNextFileW walks that snapshot through its `next` index, and FindClose releases it.
 * CreateDirectoryW and RemoveDirectoryW map mkdir and rmdir errno values to Win32 error codes.
 */
#include "platform/kernel/folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/text.h"

namespace {

// Holds the entries found when FindFirstFileW runs, so later changes to the folder never show;
// `next` is the index FindNextFileW returns next, starting at 1 because FindFirstFileW hands out
// entry 0 itself.
class FolderSearch : public platform::KernelObject {
  public:
    std::vector<WIN32_FIND_DATAW> entries;
    std::size_t next = 0;
};

FILETIME ToFileTime(const struct timespec& ts) {
    // 100-ns intervals between 1601-01-01 and 1970-01-01.
    constexpr std::uint64_t kEpochDelta = 116444736000000000ull;
    // For ts = {1, 500}, ticks is 116444736000000000 + 10000000 + 5 = 116444736010000005.
    const std::uint64_t ticks = kEpochDelta + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
                                static_cast<std::uint64_t>(ts.tv_nsec) / 100;
    // The low 32 bits go into the first FILETIME member and the high 32 bits into the second.
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// '*' any run, '?' one character; "*.*" matches every name, as on the platform.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
    // This is special-cased because the general loop would demand a literal dot; a plain "*"
    // already matches everything through the loop. Characters are compared exactly, so matching is
    // case-sensitive.
    if (pattern == u"*.*") return true;
    // `star` is the pattern index of the last '*' seen and `mark` is how far into the name that
    // star reaches so far.
    std::size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star != std::u16string_view::npos) {
            // On a mismatch after a star, the star takes one more name character and matching
            // resumes after it; for "a*c" against "abcc", the first 'c' is taken and the final 'c'
            // then matches.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // Any stars left at the end of the pattern match the empty rest of the name.
    return p == pattern.size();
}

bool Describe(const std::string& folder, const std::string& name, WIN32_FIND_DATAW& out) {
    std::u16string wide = platform::Utf8ToUtf16(name);
    // cFileName holds MAX_PATH characters including the terminator, so a longer name is dropped
    // rather than cut.
    if (wide.size() >= MAX_PATH) return false;
    struct stat st {};
    // lstat describes a link itself, not its target.
    if (::lstat((folder + "/" + name).c_str(), &st) != 0) return false;
    out = WIN32_FIND_DATAW{};
    if (S_ISLNK(st.st_mode)) {
        out.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target {};
        // stat follows the link only to add the folder attribute; a dangling link keeps just the
        // reparse attribute.
        if (::stat((folder + "/" + name).c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            out.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISDIR(st.st_mode)) {
        out.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
        out.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        // Folders and links are left with size 0 by the zeroing above.
        out.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(st.st_size) >> 32);
        out.nFileSizeLow = static_cast<DWORD>(st.st_size);
    }
    out.ftCreationTime = ToFileTime(st.st_ctim);
    out.ftLastAccessTime = ToFileTime(st.st_atim);
    out.ftLastWriteTime = ToFileTime(st.st_mtim);
    // The check above guarantees the name and its terminator fit.
    std::copy(wide.begin(), wide.end(), out.cFileName);
    out.cFileName[wide.size()] = 0;
    return true;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
    std::string path;
    if (!pattern || !found) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!platform::PosixPath(pattern, path)) return INVALID_HANDLE_VALUE;
    const std::size_t slash = path.rfind('/');
    // With no slash the folder is "."; for "/x" the folder is empty and "/" is opened instead
    // (here and in Describe).
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::u16string last =
        platform::Utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "/" : folder.c_str()),
                                            ::closedir);
    if (!dir) {
        // A missing folder or a non-folder in the path reports ERROR_PATH_NOT_FOUND; other errno
        // values go through FileErrorFromErrno.
        SetLastError(errno == ENOTDIR || errno == ENOENT
                         ? ERROR_PATH_NOT_FOUND
                         : platform::FileErrorFromErrno(errno, folder));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        // Names stay in UTF-8 for lstat and are only converted to UTF-16 for matching.
        if (Matches(last, platform::Utf8ToUtf16(entry->d_name))) names.emplace_back(entry->d_name);
    }
    // The sort compares bytes, so upper-case names come before lower-case ones.
    std::sort(names.begin(), names.end());  // "." and ".." sort first
    auto search = std::make_shared<FolderSearch>();
    for (const std::string& name : names) {
        WIN32_FIND_DATAW data;
        // An entry that vanished since readdir, or whose name is too long, is dropped silently, so
        // matches can still end empty.
        if (Describe(folder.empty() ? "/" : folder, name, data)) search->entries.push_back(data);
    }
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *found = search->entries[0];
    search->next = 1;
    // The registry takes the search; a null handle is reported as lack of memory.
    HANDLE handle = platform::RegisterHandle(std::move(search));
    if (!handle) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found) {
    auto use = platform::UseHandleAs<FolderSearch>(search);
    if (!use || !found) {
        // An invalid handle is reported before a null `found`.
        SetLastError(use ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (use->next >= use->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *found = use->entries[use->next++];
    return TRUE;
}

BOOL FindClose(HANDLE search) {
    // The type check keeps FindClose from closing a handle of another kind.
    if (!platform::UseHandleAs<FolderSearch>(search)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(search);
}

BOOL CreateDirectoryW(LPCWSTR path, void* securityAttributes) {
    std::string posix;
    // Security attributes are refused before the path is even examined.
    if (securityAttributes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!path || !platform::PosixPath(path, posix)) {
        // When PosixPath fails, the error it set is left as it stands.
        if (!path) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    while (posix.size() > 1 && posix.back() == '/') posix.pop_back();
    // The umask reduces 0777.
    if (::mkdir(posix.c_str(), 0777) == 0) return TRUE;
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS
                                 : platform::FileErrorFromErrno(errno, posix));
    return FALSE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    std::string posix;
    if (!path || !platform::PosixPath(path, posix)) {
        if (!path) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    while (posix.size() > 1 && posix.back() == '/') posix.pop_back();
    // rmdir of a link to a folder fails (ENOTDIR), so no link is followed.
    if (::rmdir(posix.c_str()) == 0) return TRUE;
    // POSIX lets rmdir report a non-empty folder as either ENOTEMPTY or EEXIST.
    switch (errno) {
        case ENOTEMPTY:
        case EEXIST:
            SetLastError(ERROR_DIR_NOT_EMPTY);
            break;
        case ENOTDIR: {
            struct stat st {};
            // ENOTDIR means either the path is no folder (it exists, giving ERROR_DIRECTORY) or a
            // folder above it is not one (lstat fails, giving ERROR_PATH_NOT_FOUND).
            SetLastError(::lstat(posix.c_str(), &st) == 0 ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
            break;
        }
        default:
            SetLastError(platform::FileErrorFromErrno(errno, posix));
    }
    return FALSE;
}

int _wremove(const char16_t* path) {
    std::string posix;
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (!platform::PosixPath(path, posix)) {
        // The errno value is derived from the last error that PosixPath set.
        errno = GetLastError() == ERROR_FILENAME_EXCED_RANGE ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    // unlink, not remove(): a folder is no file to remove here.
    return ::unlink(posix.c_str());
}
