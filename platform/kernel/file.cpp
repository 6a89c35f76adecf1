#include "platform/kernel/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/fileshare.h"
#include "platform/kernel/sysio.h"

namespace platform {
namespace {

// What the open learned about the file, so that later questions need no call.
struct OpenedAs {
    bool identityKnown = false;  // device and inode: the same while the file is open
    bool sizeFixed = false;      // no handle can write while this one is open: size and
                                 // write time stay as they were
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    struct timespec writeTime {};
};

class FileObject : public KernelObject {
  public:
    FileObject(int fd, DWORD access, bool regular, const OpenedAs& opened)
        : fd_(fd), access_(access), regular_(regular), opened_(opened) {}
    ~FileObject() override { ::close(fd_); }
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    int Fd() const { return fd_; }
    bool CanRead() const { return (access_ & GENERIC_READ) != 0; }
    bool CanWrite() const { return (access_ & GENERIC_WRITE) != 0; }
    // Known to be a regular file, where a short read means the end of it.
    bool Regular() const { return regular_; }
    const OpenedAs& Opened() const { return opened_; }

  private:
    int fd_;
    DWORD access_;
    bool regular_;
    OpenedAs opened_;
};

// Owns a descriptor until it is handed to a FileObject.
struct FdOwner {
    int fd = -1;
    ~FdOwner() {
        if (fd >= 0) ::close(fd);
    }
    int Release() {
        int result = fd;
        fd = -1;
        return result;
    }
};

HandleUse<FileObject> FileOf(HANDLE handle) {
    auto file = UseHandleAs<FileObject>(handle);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

constexpr LONGLONG kUnixEpochAsFileTime = 116444736000000000LL;

FILETIME ToFileTime(const struct timespec& ts) {
    LONGLONG value =
        static_cast<LONGLONG>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + kUnixEpochAsFileTime;
    auto bits = static_cast<ULONGLONG>(value);
    return FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

}  // namespace

struct timespec FromFileTime(const FILETIME& ft) {
    auto value = static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) |
                                       ft.dwLowDateTime) -
                 kUnixEpochAsFileTime;
    LONGLONG seconds = value / 10000000LL;
    LONGLONG rest = value % 10000000LL;
    if (rest < 0) {  // floor, so times before 1970 keep a positive fraction
        rest += 10000000LL;
        --seconds;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

bool Utf16ToUtf8(const char16_t* text, std::string& out) {
    int bytes =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    out.assign(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), bytes, nullptr,
                            nullptr) != bytes)
        return false;
    out.pop_back();  // the terminator
    return true;
}

namespace {

// A file or folder that no user but root and the caller can have changed.
bool OnlyOwnersWrite(const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != ::getuid()) return false;
    if ((st.st_mode & S_IWOTH) != 0) return false;
    return (st.st_mode & S_IWGRP) == 0 || st.st_gid == 0;
}

// A folder above the file's own: one that root owns and has made sticky (as
// /tmp) may be written by all, since no one else can move or replace what
// another put in it.
bool SafeAncestor(const struct stat& st) {
    return OnlyOwnersWrite(st) || (st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0);
}

// The path's entries, without empty and "." ones.
void PushParts(std::string_view path, std::deque<std::string>& parts, bool front) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") found.emplace_back(part);
        at = end + 1;
    }
    if (front) {
        parts.insert(parts.begin(), found.begin(), found.end());
    } else {
        parts.insert(parts.end(), found.begin(), found.end());
    }
}

// The root, open for walking, when it passes as an ancestor.
Fd OpenRootFolder() {
    Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (root.get() < 0 || ::fstat(root.get(), &st) != 0 || !SafeAncestor(st)) return Fd();
    return root;
}

}  // namespace

Fd OpenTrustedFile(LPCWSTR path) {
    std::string posix;
    if (!PosixPath(path, posix) || posix.empty()) return Fd();
    // The path is walked from the root down one entry at a time, as the
    // system would resolve it, and every folder on the way is checked: a
    // user who could change any of them could turn the path elsewhere. A
    // link is followed only from a folder that passed, where no other user
    // can have set it (or, in a sticky folder, its owner is root or the
    // caller). The file is then opened in the last folder, never
    // through a link, and checked as it is open.
    std::deque<std::string> parts;
    if (posix.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return Fd();
        PushParts(cwd, parts, false);
    }
    PushParts(posix, parts, false);
    if (parts.empty() || posix.back() == '/') return Fd();
    constexpr int kMaxLinks = 40;
    int links = 0;
    Fd folder = OpenRootFolder();
    if (folder.get() < 0) return Fd();
    struct stat st {};
    while (parts.size() > 1) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        Fd next(::openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0 || ::fstat(next.get(), &st) != 0) return Fd();
        if (S_ISLNK(st.st_mode)) {
            // In a sticky folder others may make links too: only one of
            // root's or the caller's is followed.
            if (st.st_uid != 0 && st.st_uid != ::getuid()) return Fd();
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(folder.get(), part.c_str(), target, sizeof target);
            if (++links > kMaxLinks || length <= 0 || length == sizeof target) return Fd();
            const std::string_view text(target, static_cast<std::size_t>(length));
            PushParts(text, parts, true);
            if (text.front() == '/' && (folder = OpenRootFolder()).get() < 0) return Fd();
            continue;
        }
        if (!S_ISDIR(st.st_mode) || !SafeAncestor(st)) return Fd();
        folder = std::move(next);
    }
    // The file's own folder may not be written by others, sticky or not.
    const std::string& name = parts.front();
    if (name == ".." || ::fstat(folder.get(), &st) != 0 || !OnlyOwnersWrite(st)) return Fd();
    Fd file(::openat(folder.get(), name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !OnlyOwnersWrite(st)) {
        return Fd();
    }
    return file;
}

bool IsTrustedFile(LPCWSTR path) {
    return OpenTrustedFile(path).get() >= 0;
}

bool PosixPath(LPCWSTR path, std::string& out) {
    PosixPathBuffer posix;
    if (!PosixPath(path, posix)) return false;
    out.assign(posix.text, posix.length);
    return true;
}

bool PosixPath(LPCWSTR path, PosixPathBuffer& out) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Nearly every path is ASCII: it is measured, then checked and copied in
    // a loop without exits (which the compiler turns into vector code);
    // anything else is converted. Measured four characters a step, none read
    // past the terminator.
    std::size_t length = 0;
    while (length + 4 <= MAX_PATH && path[length] && path[length + 1] && path[length + 2] &&
           path[length + 3])
        length += 4;
    while (length < MAX_PATH && path[length]) ++length;
    if (length >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (length == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    char16_t seen = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t c = path[i];
        seen |= c;
        out.text[i] = static_cast<char>(c == u'\\' ? u'/' : c);
    }
    if (seen >= 0x80) {
        // Strict, so that two different names never meet in one file.
        const int bytes =
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, static_cast<int>(length),
                                out.text, static_cast<int>(sizeof out.text - 1), nullptr, nullptr);
        if (bytes <= 0) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        length = static_cast<std::size_t>(bytes);
        for (std::size_t i = 0; i < length; ++i)
            if (out.text[i] == '\\') out.text[i] = '/';
    }
    out.text[length] = '\0';
    out.length = length;
    return true;
}

DWORD FileErrorFromErrno(int error, const std::string& path) {
    switch (error) {
        case ENOENT: {
            auto slash = path.rfind('/');
            if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
            struct stat st {};
            std::string folder = path.substr(0, slash);
            if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                return ERROR_FILE_NOT_FOUND;
            return ERROR_PATH_NOT_FOUND;
        }
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
        case ENXIO:  // a FIFO without reader, a device without its unit
            return ERROR_ACCESS_DENIED;
        case EEXIST:
        case ENOTEMPTY:
            return ERROR_FILE_EXISTS;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC:
        case EDQUOT:
            return ERROR_HANDLE_DISK_FULL;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

namespace {

DWORD MissingFileError(const char* path) {
    return FileErrorFromErrno(ENOENT, path);
}

// The last error of a failed open of name. Whether the file or its folder is
// missing takes another call to tell; a caller that treats every failure
// alike never asks.
void SetOpenError(int error, const PosixPathBuffer& name) {
    if (error == ENOENT)
        SetLastErrorWhenAsked(MissingFileError, name.c_str(), name.length);
    else
        SetLastError(FileErrorFromErrno(error, name.c_str()));
}

}  // namespace

}  // namespace platform

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* securityAttributes,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile) {
    using namespace platform;
    PosixPathBuffer name;
    if (!PosixPath(path, name)) return INVALID_HANDLE_VALUE;
    if (securityAttributes || templateFile || creation < CREATE_NEW ||
        creation > TRUNCATE_EXISTING ||
        (creation == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool writes = access & GENERIC_WRITE;
    bool reads = access & GENERIC_READ;
    const ShareMode share{reads, writes, (reads || writes) && !(shareMode & FILE_SHARE_READ),
                          (reads || writes) && !(shareMode & FILE_SHARE_WRITE)};
    // Writers are opened for reading too, and readers that deny reading for
    // writing, where the file allows it, so that their share-mode locks can be
    // taken (a shared lock needs read access, an exclusive one write access).
    // Not a reader that would empty the file: that takes write access.
    int wanted = writes || (share.deniesRead && creation != CREATE_ALWAYS) ? O_RDWR : O_RDONLY;
    // Without blocking: opening a FIFO would otherwise wait for its other end
    // for good. Regular files, the only ones let through below, ignore it.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

    FdOwner fd;
    bool existed = false;
    auto openAs = [&](int mode) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (creation == CREATE_NEW || creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) {
                fd.fd = sysio::Open(name.c_str(), mode | flags | O_CREAT | O_EXCL, 0666);
                if (fd.fd >= 0) return;
                if (errno != EEXIST || creation == CREATE_NEW) return;
            }
            fd.fd = sysio::Open(name.c_str(), mode | flags);
            if (fd.fd >= 0) {
                existed = true;
                return;
            }
            // Gone between the two calls: try creating again.
            if (errno != ENOENT || creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING)
                return;
        }
    };
    openAs(wanted);
    bool readable = true;
    bool writable = wanted == O_RDWR;
    if (fd.fd < 0 && errno == EACCES && writes && !reads) {
        openAs(O_WRONLY);
        readable = false;
    } else if (fd.fd < 0 && !writes && wanted == O_RDWR &&
               (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        openAs(O_RDONLY);
        writable = false;
    }
    if (fd.fd < 0) {
        SetOpenError(errno, name);
        return INVALID_HANDLE_VALUE;
    }
    // Files are regular files: a folder, a FIFO or a device (one that never
    // ends, like /dev/zero) is no file the system reads or writes. A file
    // this call made (O_EXCL) is a new regular file and needs no look.
    OpenedAs opened;
    if (existed) {
        struct stat st {};
        if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        opened.identityKnown = true;
        opened.device = static_cast<std::uint64_t>(st.st_dev);
        opened.inode = static_cast<std::uint64_t>(st.st_ino);
        // A reader that shares no writing keeps every writer out while it is
        // open, so the size it found stays the file's size.
        opened.sizeFixed = !writes && !(shareMode & FILE_SHARE_WRITE) && creation != CREATE_ALWAYS;
        opened.size = static_cast<std::uint64_t>(st.st_size);
        opened.writeTime = st.st_mtim;
    }
    // A file this call made and then cannot hand out goes again: a failed
    // open leaves nothing behind.
    const auto refuse = [&](DWORD error) {
        if (!existed) sysio::Unlink(name.c_str());
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };
    // A handle without data access (an existence check) takes no part in
    // sharing, as on Windows.
    if ((reads || writes) && !ClaimShare(fd.fd, share, readable, writable, NextShareSlot()))
        return refuse(ERROR_SHARING_VIOLATION);
    // Truncate only once the share check has let us in.
    if (existed && (creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) &&
        sysio::Truncate(fd.fd, 0) != 0) {
        SetLastError(FileErrorFromErrno(errno, name.c_str()));
        return INVALID_HANDLE_VALUE;
    }
    if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN)
        ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    HANDLE handle =
        RegisterHandle(std::make_shared<FileObject>(fd.Release(), access, !writes, opened));
    if (!handle) return refuse(ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return handle;
}

namespace platform {
namespace {

// One synchronous read: the whole count, or up to the end.
BOOL ReadAll(HANDLE handle, char* data, DWORD count, DWORD* done, void* overlapped) {
    if (done) *done = 0;
    auto file = FileOf(handle);
    if (!file) return FALSE;
    if (overlapped || (!data && count)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file->CanRead()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD moved = 0;
    while (moved < count) {
        const ssize_t n = sysio::Read(file->Fd(), data + moved, count - moved);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;  // end of file: success with what was read
        if (n < 0) {
            if (done) *done = moved;
            SetLastError(FileErrorFromErrno(errno, {}));
            return FALSE;
        }
        moved += static_cast<DWORD>(n);
        // A regular file ends where a read falls short: asking again would
        // only be told so by one more call.
        if (moved < count && file->Regular()) break;
    }
    if (done) *done = moved;
    return TRUE;
}

// One synchronous write of every piece, back to back.
BOOL WriteAll(HANDLE handle, std::span<const WritePiece> pieces, DWORD* done, void* overlapped) {
    if (done) *done = 0;
    auto file = FileOf(handle);
    if (!file) return FALSE;
    std::uint64_t total = 0;
    bool missing = overlapped != nullptr;
    for (const WritePiece& piece : pieces) {
        total += piece.size;
        missing |= !piece.data && piece.size;
    }
    if (missing || total > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The pieces still to write from `next` on, the first of them from `into`.
    constexpr std::size_t kBatch = 64;  // well within every system's IOV_MAX
    std::size_t next = 0;
    std::size_t into = 0;
    DWORD moved = 0;
    while (moved < total) {
        struct iovec batch[kBatch];
        int count = 0;
        for (std::size_t i = next; i < pieces.size() && count < static_cast<int>(kBatch); ++i) {
            const std::size_t skip = i == next ? into : 0;
            batch[count].iov_base =
                const_cast<char*>(static_cast<const char*>(pieces[i].data)) + skip;
            batch[count].iov_len = pieces[i].size - skip;
            ++count;
        }
        const ssize_t n = sysio::WriteV(file->Fd(), batch, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (done) *done = moved;
            SetLastError(n == 0 ? ERROR_HANDLE_DISK_FULL : FileErrorFromErrno(errno, {}));
            return FALSE;
        }
        moved += static_cast<DWORD>(n);
        // Past the pieces written whole, into the one written in part.
        std::size_t left = static_cast<std::size_t>(n);
        while (next < pieces.size() && left >= pieces[next].size - into) {
            left -= pieces[next].size - into;
            ++next;
            into = 0;
        }
        into += left;
    }
    if (done) *done = moved;
    return TRUE;
}

}  // namespace
}  // namespace platform

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped) {
    return platform::ReadAll(handle, static_cast<char*>(buffer), bytesToRead, bytesRead,
                             overlapped);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               void* overlapped) {
    const platform::WritePiece piece{buffer, bytesToWrite};
    return platform::WriteAll(handle, {&piece, 1}, bytesWritten, overlapped);
}

BOOL platform::WriteFilePieces(HANDLE handle, std::span<const WritePiece> pieces,
                               DWORD* bytesWritten) {
    return WriteAll(handle, pieces, bytesWritten, nullptr);
}

namespace platform {

void FreeBytes::operator()(std::uint8_t* bytes) const {
    std::free(bytes);
}

namespace {

// A buffer from malloc moved to `size` bytes, or empty when that fails.
FileBytes Resized(FileBytes buffer, std::size_t size) {
    auto* moved = static_cast<std::uint8_t*>(std::realloc(buffer.get(), size));
    if (moved) buffer.release();
    return FileBytes(moved);
}

// A file opened to be read whole, as a reader that shares reading (and
// writing, when shareMode says so) opens it; the last error set when not.
bool OpenToReadWhole(const PosixPathBuffer& name, DWORD shareMode, FdOwner& fd) {
    fd.fd = sysio::Open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd.fd < 0) {
        SetOpenError(errno, name);
        return false;
    }
    const ShareMode share{true, false, false, !(shareMode & FILE_SHARE_WRITE)};
    if (!ClaimShare(fd.fd, share, true, false, NextShareSlot())) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    return true;
}

bool OpenToReadWhole(LPCWSTR path, DWORD shareMode, FdOwner& fd) {
    PosixPathBuffer name;
    return PosixPath(path, name) && OpenToReadWhole(name, shareMode, fd);
}

}  // namespace

bool ReadWholeFile(LPCWSTR path, DWORD shareMode, const std::function<std::size_t()>& expect,
                   std::size_t limit, FileBytes& bytes, std::size_t& size) {
    bytes.reset();
    size = 0;
    if (!(shareMode & FILE_SHARE_READ) || !expect || limit > SIZE_MAX / 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    FdOwner fd;
    if (!OpenToReadWhole(path, shareMode, fd)) return false;
    // One byte more than expected, so that a file of the expected size shows
    // its end by a short read.
    std::size_t capacity = std::min(expect(), limit) + 1;
    FileBytes buffer(static_cast<std::uint8_t*>(std::malloc(capacity)));
    std::size_t got = 0;
    bool sizeAsked = false;
    while (buffer) {
        const ssize_t n = sysio::Read(fd.fd, buffer.get() + got, capacity - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastError(FileErrorFromErrno(errno, {}));
            return false;
        }
        got += static_cast<std::size_t>(n);
        if (got < capacity) {
            // The end. Room the guess asked for and the file did not fill
            // goes back where it lies.
            if (capacity - got >= 4096) {
                if (void* cut = std::realloc(buffer.get(), std::max<std::size_t>(got, 1))) {
                    buffer.release();
                    buffer.reset(static_cast<std::uint8_t*>(cut));
                }
            }
            bytes = std::move(buffer);
            size = got;
            return true;
        }
        if (capacity > limit) {
            size = capacity;
            SetLastError(ERROR_FILE_TOO_LARGE);
            return false;
        }
        // Longer than expected: its size says how much more to read.
        std::size_t next = capacity * 2;
        struct stat st {};
        if (!sizeAsked && ::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) >= got) {
            if (static_cast<std::uint64_t>(st.st_size) > limit) {
                size = limit + 1;
                SetLastError(ERROR_FILE_TOO_LARGE);
                return false;
            }
            next = static_cast<std::size_t>(st.st_size) + 1;
        }
        sizeAsked = true;
        capacity = std::max(std::min(next, limit + 1), capacity + 1);
        buffer = Resized(std::move(buffer), capacity);
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
}

namespace {

// A file's bytes mapped where it lies, unmapped with the last owner.
struct Unmap {
    std::size_t length;
    void operator()(const std::uint8_t* bytes) const {
        ::munmap(const_cast<std::uint8_t*>(bytes), length);
    }
};

// A file mapped whole, kept while that file stays what it was (the same
// file, size, time and change time, which no one can set back).
struct KeptMapping {
    std::string name;  // as it was taken
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    std::shared_ptr<const std::uint8_t[]> bytes;
    std::uint64_t used = 0;  // when it was last handed out

    // Out of line, as Keep and PlaceFor: Holding asks it of every place,
    // and inlined it would be repeated there once a place.
    [[gnu::noinline]] bool Holds(const struct stat& st) const {
        return bytes && device == st.st_dev && inode == st.st_ino && size == st.st_size &&
               modified.tv_sec == st.st_mtim.tv_sec && modified.tv_nsec == st.st_mtim.tv_nsec &&
               changed.tv_sec == st.st_ctim.tv_sec && changed.tv_nsec == st.st_ctim.tv_nsec;
    }
    [[gnu::noinline]] void Keep(std::string_view taken, const struct stat& st,
                                std::shared_ptr<const std::uint8_t[]> mapped) {
        name.assign(taken);
        device = st.st_dev;
        inode = st.st_ino;
        size = st.st_size;
        modified = st.st_mtim;
        changed = st.st_ctim;
        bytes = std::move(mapped);
    }
};

// The files mapped most lately: a process that takes one of them again (a
// configuration made again and again, or a few printers' in turn) maps and
// faults in nothing more and gives back no mapping, which both cost more
// than reading a small file. A file replaced under its name gives up its
// old mapping when the name is next taken; one never asked for again goes
// when others push it out, so at most a few replaced files are held.
struct KeptMappings {
    static constexpr std::size_t kKept = 8;
    std::mutex lock;
    std::array<KeptMapping, kKept> kept;
    std::uint64_t clock = 0;

    // Out of line: its walk over every place is asked for twice in a load.
    [[gnu::noinline]] KeptMapping* Named(std::string_view name) {
        for (KeptMapping& k : kept)
            if (k.bytes && k.name == name) return &k;
        return nullptr;
    }
    KeptMapping* Holding(const struct stat& st) {
        for (KeptMapping& k : kept)
            if (k.Holds(st)) return &k;
        return nullptr;
    }
    // Where a new mapping of that name is kept: in place of the name's old
    // one, else in an empty place, else in place of the one used least lately.
    [[gnu::noinline]] KeptMapping& PlaceFor(std::string_view name) {
        if (KeptMapping* own = Named(name)) return *own;
        return *std::min_element(kept.begin(), kept.end(),
                                 [](const KeptMapping& a, const KeptMapping& b) {
                                     return (a.bytes ? a.used + 1 : 0) < (b.bytes ? b.used + 1 : 0);
                                 });
    }
    const std::shared_ptr<const std::uint8_t[]>& HandOut(KeptMapping& k) {
        k.used = ++clock;
        return k.bytes;
    }
};

KeptMappings& Kept() {
    static KeptMappings kept;
    return kept;
}

// A failed load's last error: out of line, with what calls it, off the
// pages a load that succeeds runs.
[[gnu::cold]] [[gnu::noinline]] bool LoadFailed(DWORD error) {
    SetLastError(error);
    return false;
}

// The file's length bytes read into memory of its own, for a file that is
// not mapped: out of line, as the files a load takes are.
[[gnu::noinline]] bool ReadWhole(int fd, std::size_t length,
                                 std::shared_ptr<const std::uint8_t[]>& bytes, std::size_t& size) {
    FileBytes buffer(static_cast<std::uint8_t*>(std::malloc(length)));
    if (!buffer) return LoadFailed(ERROR_NOT_ENOUGH_MEMORY);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = sysio::Read(fd, buffer.get() + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        // Shorter than its size said: cut short while it was read.
        if (n <= 0) return LoadFailed(n < 0 ? FileErrorFromErrno(errno, {}) : ERROR_HANDLE_EOF);
        got += static_cast<std::size_t>(n);
    }
    bytes = std::shared_ptr<const std::uint8_t[]>(buffer.release(), FreeBytes{});
    size = length;
    return true;
}

}  // namespace

bool LoadWholeFile(LPCWSTR path, DWORD shareMode, std::size_t limit,
                   std::shared_ptr<const std::uint8_t[]>& bytes, std::size_t& size) {
    bytes.reset();
    size = 0;
    if (!(shareMode & FILE_SHARE_READ)) return LoadFailed(ERROR_INVALID_PARAMETER);
    PosixPathBuffer name;
    if (!PosixPath(path, name)) return false;
    {
        // Taken again under the same name while it is still the file kept
        // mapped, it needs no open: its bytes are in the mapping already.
        // What the open's share check would keep out cannot reach them
        // either: such a file is only ever replaced whole, which this finds.
        KeptMappings& kept = Kept();
        const std::lock_guard<std::mutex> guard(kept.lock);
        struct stat st {};
        KeptMapping* named = kept.Named({name.c_str(), name.length});
        if (named != nullptr && ::stat(name.c_str(), &st) == 0 && OnlyOwnersWrite(st) &&
            named->Holds(st) && static_cast<std::uint64_t>(st.st_size) <= limit) {
            bytes = kept.HandOut(*named);
            size = static_cast<std::size_t>(st.st_size);
            return true;
        }
    }
    FdOwner fd;
    if (!OpenToReadWhole(name, shareMode, fd)) return false;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return LoadFailed(FileErrorFromErrno(errno, {}));
    if (!S_ISREG(st.st_mode)) return LoadFailed(ERROR_ACCESS_DENIED);
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0) return LoadFailed(ERROR_HANDLE_EOF);
    if (length > limit) {
        size = limit + 1;
        return LoadFailed(ERROR_FILE_TOO_LARGE);
    }
    if (OnlyOwnersWrite(st)) {
        KeptMappings& kept = Kept();
        const std::lock_guard<std::mutex> guard(kept.lock);
        if (KeptMapping* same = kept.Holding(st)) {  // the same file under another name
            bytes = kept.HandOut(*same);
            size = length;
            return true;
        }
        void* mapped = sysio::Map(nullptr, length, PROT_READ, MAP_PRIVATE, fd.fd, 0);
        if (mapped != MAP_FAILED) {
            bytes = std::shared_ptr<const std::uint8_t[]>(static_cast<const std::uint8_t*>(mapped),
                                                          Unmap{length});
            KeptMapping& place = kept.PlaceFor({name.c_str(), name.length});
            place.Keep({name.c_str(), name.length}, st, bytes);
            kept.HandOut(place);
            size = length;
            return true;
        }
    }
    return ReadWhole(fd.fd, static_cast<std::size_t>(length), bytes, size);
}

}  // namespace platform

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    auto file = platform::FileOf(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    LONGLONG move = distanceHigh
                        ? static_cast<LONGLONG>(
                              (static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                              static_cast<DWORD>(distance))
                        : distance;
    LONGLONG base = 0;
    if (moveMethod == FILE_CURRENT) {
        base = ::lseek(file->Fd(), 0, SEEK_CUR);
    } else if (moveMethod == FILE_END) {
        struct stat st {};
        base = ::fstat(file->Fd(), &st) == 0 ? st.st_size : -1;
    } else if (moveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        SetLastError(platform::FileErrorFromErrno(errno, {}));
        return INVALID_SET_FILE_POINTER;
    }
    // Both are at most 2^63 - 1 in size, so the sum is checked, not wrapped.
    LONGLONG target;
    if (__builtin_add_overflow(base, move, &target) || target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (!distanceHigh && target > 0xFFFFFFFFLL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(file->Fd(), target, SEEK_SET) < 0) {
        SetLastError(platform::FileErrorFromErrno(errno, {}));
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<ULONGLONG>(target) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
}

namespace platform {

bool GetFileIdentity(HANDLE handle, std::uint64_t& device, std::uint64_t& inode) {
    auto file = FileOf(handle);
    if (!file) return false;
    if (file->Opened().identityKnown) {
        device = file->Opened().device;
        inode = file->Opened().inode;
        return true;
    }
    struct stat st {};
    if (::fstat(file->Fd(), &st) != 0) {
        SetLastError(FileErrorFromErrno(errno, {}));
        return false;
    }
    device = static_cast<std::uint64_t>(st.st_dev);
    inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

}  // namespace platform

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
    auto file = platform::FileOf(handle);
    if (!file) return INVALID_FILE_SIZE;
    ULONGLONG size = file->Opened().size;
    if (!file->Opened().sizeFixed) {
        struct stat st {};
        if (::fstat(file->Fd(), &st) != 0) {
            SetLastError(platform::FileErrorFromErrno(errno, {}));
            return INVALID_FILE_SIZE;
        }
        size = static_cast<ULONGLONG>(st.st_size);
    }
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    auto file = platform::FileOf(handle);
    if (!file) return FALSE;
    // The time of the last write is the one the open saw while no writer can
    // be in; the others move without one (a read sets the access time).
    if (!creation && !lastAccess && file->Opened().sizeFixed) {
        if (lastWrite) *lastWrite = platform::ToFileTime(file->Opened().writeTime);
        return TRUE;
    }
    struct statx sx {};
    if (::statx(file->Fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        SetLastError(platform::FileErrorFromErrno(errno, {}));
        return FALSE;
    }
    auto convert = [](const struct statx_timestamp& t) {
        struct timespec ts {};
        ts.tv_sec = static_cast<time_t>(t.tv_sec);
        ts.tv_nsec = static_cast<long>(t.tv_nsec);
        return platform::ToFileTime(ts);
    };
    if (creation) *creation = convert((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime);
    if (lastAccess) *lastAccess = convert(sx.stx_atime);
    if (lastWrite) *lastWrite = convert(sx.stx_mtime);
    return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME*, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
    auto file = platform::FileOf(handle);
    if (!file) return FALSE;
    if (!file->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (lastAccess) times[0] = platform::FromFileTime(*lastAccess);
    if (lastWrite) times[1] = platform::FromFileTime(*lastWrite);
    if (::futimens(file->Fd(), times) != 0) {
        SetLastError(platform::FileErrorFromErrno(errno, {}));
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPathW(DWORD bufferChars, LPWSTR buffer) {
    const std::string folder = platform::PlatformDir("Temp");
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    const std::u16string path = platform::Utf8ToUtf16(folder) + u"/";
    if (buffer == nullptr || bufferChars < path.size() + 1)
        return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

DWORD GetFileAttributesW(LPCWSTR path) {
    std::string name;
    if (!platform::PosixPath(path, name)) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        SetLastError(platform::FileErrorFromErrno(errno, name));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style) {
    const auto fail = [&](DWORD error) {
        if (info != nullptr) info->nErrCode = static_cast<WORD>(error);
        SetLastError(error);
        return HFILE_ERROR;
    };
    if (path == nullptr || info == nullptr || style != OF_EXIST)
        return fail(ERROR_INVALID_PARAMETER);
    std::memset(info, 0, sizeof(*info));
    info->cBytes = sizeof(*info);
    const std::size_t length = std::strlen(path);
    if (length >= OFS_MAXPATHNAME) return fail(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(info->szPathName, path, length + 1);
    const int chars = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (chars <= 0) return fail(ERROR_INVALID_NAME);
    std::u16string wide(static_cast<std::size_t>(chars), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), chars) != chars)
        return fail(ERROR_INVALID_NAME);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(ERROR_FILE_NOT_FOUND);
    return 1;
}

BOOL DeleteFileW(LPCWSTR path) {
    std::string name;
    if (!platform::PosixPath(path, name)) return FALSE;
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (platform::sysio::Unlink(name.c_str()) != 0) {
        SetLastError(platform::FileErrorFromErrno(errno, name));
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
    // In room on the stack: a cache writer moves its file into place once a
    // build.
    platform::PosixPathBuffer from;
    platform::PosixPathBuffer to;
    if (!platform::PosixPath(existing, from) || !platform::PosixPath(target, to)) return FALSE;
    if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A folder is never replaced. The target is looked at only when it is
    // there: a rename that may not replace tells that, and most targets (a
    // cache written for the first time) are not there yet.
    const auto targetIsFolder = [&to] {
        struct stat st {};
        return ::stat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    int result =
        platform::sysio::RenameAt2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    bool targetThere = result != 0 && errno == EEXIST;
    if (result != 0 && errno == EINVAL) {
        // A file system without no-replace renames.
        if (replace) {
            if (targetIsFolder()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            result = platform::sysio::Rename(from.c_str(), to.c_str());
        } else {
            // A hard link refuses an existing target just as well.
            result = platform::sysio::Link(from.c_str(), to.c_str());
            if (result == 0) platform::sysio::Unlink(from.c_str());
            targetThere = result != 0 && errno == EEXIST;
        }
    }
    if (targetThere) {
        if (targetIsFolder()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (replace) {
            result = platform::sysio::Rename(from.c_str(), to.c_str());
        } else {
            errno = EEXIST;
        }
    }
    if (result != 0) {
        // A missing source gives its own error; with the source there, the
        // missing part is the target's folder.
        int error = errno;
        bool sourceThere = error == ENOENT && ::access(from.c_str(), F_OK) == 0;
        DWORD code = platform::FileErrorFromErrno(error, sourceThere ? to.c_str() : from.c_str());
        SetLastError(code == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : code);
        return FALSE;
    }
    if (flags & MOVEFILE_WRITE_THROUGH) {
        const std::string_view moved(to.text, to.length);
        auto slash = moved.rfind('/');
        std::string folder = slash == std::string_view::npos ? "."
                             : slash == 0                    ? "/"
                                                             : std::string(moved.substr(0, slash));
        int dir = platform::sysio::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            platform::sysio::Sync(dir);
            ::close(dir);
        }
    }
    return TRUE;
}
