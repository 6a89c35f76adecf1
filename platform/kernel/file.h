// Win32-shaped file access on POSIX.
//
// A file handle is a kernel object in the handle table (platform/base/handle.h):
// CloseHandle closes it, a stale handle is refused with ERROR_INVALID_HANDLE.
//
// Paths are UTF-16, converted to UTF-8. Backslashes are taken as separators
// and become slashes, because the system joins paths the Windows way
// ("<dir>\\<name>.PPD"); drive letters are not interpreted, paths are POSIX
// paths. A path of MAX_PATH (260) characters or more is refused with
// ERROR_FILENAME_EXCED_RANGE, never shortened.
//
// Only regular files open: a folder, a FIFO or a device is refused with
// ERROR_ACCESS_DENIED, at once (the open never waits for a FIFO's other end).
//
// Share modes: Linux has none, so CreateFileW keeps the read and write parts of
// them with open-file-description locks, which hold between handles and between
// processes: a handle that reads refuses writers unless it shares writing, a
// handle that writes refuses readers unless it shares reading, and a new
// handle is refused (ERROR_SHARING_VIOLATION, at once, never waiting) when its
// access or its sharing conflicts with a handle already open. FILE_SHARE_DELETE
// is accepted and has no effect (a file can always be unlinked here). How the
// locks lie is in platform/kernel/fileshare.h; a handle that denies reading on a file
// this user may not write, or denies writing on one it may not read, cannot
// hold that part: it is refused where it conflicts with handles already open,
// but keeps no later one out.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/base/handle.h"  // CloseHandle closes files
#include "platform/base/win32.h"
#include "platform/kernel/fd.h"

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// securityAttributes, overlapped and template are accepted only as null.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* securityAttributes,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
// A handle that neither writes nor shares writing keeps every writer out, so
// its file's size and time of last write are the ones its open saw: asked
// alone, they take no call (a process writing without share modes is not seen).
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
// The creation time is the birth time where the file system keeps one, else the
// change time; SetFileTime cannot set it and ignores it.
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);
DWORD GetFileAttributesW(LPCWSTR path);

// OpenFile, for the one use it keeps: whether a file exists (OF_EXIST). The
// path is narrow text in the thread's ANSI code page, at most
// OFS_MAXPATHNAME - 1 bytes; the structure receives it. 1 for an existing
// file that is not a folder, else HFILE_ERROR with nErrCode and the last
// error set (ERROR_FILENAME_EXCED_RANGE for a longer path, ERROR_INVALID_PARAMETER
// for any other style).
using HFILE = int;
inline constexpr HFILE HFILE_ERROR = -1;
inline constexpr UINT OF_EXIST = 0x4000;
inline constexpr std::size_t OFS_MAXPATHNAME = 128;
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    WORD Reserved1;
    WORD Reserved2;
    CHAR szPathName[OFS_MAXPATHNAME];
};
static_assert(sizeof(OFSTRUCT) == 136);
HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style);
// The user's folder for temporary files, with a separator at its end: the
// folder "Temp" under the platform root (platform/base/root.h), made when
// missing, so that each root keeps its own. Returns the characters written
// (without the terminator), or the characters needed with the terminator
// when bufferChars is too small; 0 with the last error when there is none.
DWORD GetTempPathW(DWORD bufferChars, LPWSTR buffer);
BOOL DeleteFileW(LPCWSTR path);
// With MOVEFILE_REPLACE_EXISTING the target is replaced atomically (rename);
// without it an existing target fails with ERROR_ALREADY_EXISTS.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);

namespace platform {

// The POSIX form of a system path: length checked, UTF-8, backslashes as
// slashes. False with the last error set when the path is refused.
bool PosixPath(LPCWSTR path, std::string& out);

// The same in room on the caller's stack, for the calls a load or a build
// makes again and again: a path takes no allocation. The longest path taken,
// MAX_PATH - 1 UTF-16 units, is at most three bytes a unit in UTF-8.
struct PosixPathBuffer {
    char text[3 * (MAX_PATH - 1) + 1];
    std::size_t length = 0;
    const char* c_str() const { return text; }
};
bool PosixPath(LPCWSTR path, PosixPathBuffer& out);

// NUL-terminated UTF-16 to UTF-8. Strict: an unpaired surrogate is refused
// rather than replaced, so two different names never meet in one file.
bool Utf16ToUtf8(const char16_t* text, std::string& out);

// Whether a file that is about to be run or loaded can be trusted: a regular
// file, not a link, in a folder that no other user can change, owned by root
// or the calling user and writable by no other user. "No other user" for the
// file and its folder alike: owned by root or the caller, not writable by
// others, and writable by the group only when that is root's group (gid 0).
bool IsTrustedFile(LPCWSTR path);
// The same file open for reading (close-on-exec) once it passed those checks,
// so that it is run or loaded through what was checked, whatever is put at
// its name afterwards; none (-1) when it did not.
Fd OpenTrustedFile(LPCWSTR path);

// The identity of an open file: its device and inode, the same for every
// path that names the file (links, "./", "..", doubled separators). False
// with the last error set for a handle that is no file.
bool GetFileIdentity(HANDLE file, std::uint64_t& device, std::uint64_t& inode);

// Bytes to write, one of several written back to back.
struct WritePiece {
    const void* data;
    DWORD size;
};

// WriteFile of the pieces' bytes back to back, with WriteFile's results and
// errors: a file assembled from several buffers needs no copy into one, and
// the pieces go to the system in one call where it takes them whole. A total
// of 4 GB or more is refused with ERROR_INVALID_PARAMETER.
BOOL WriteFilePieces(HANDLE file, std::span<const WritePiece> pieces, DWORD* bytesWritten);

// Bytes from malloc, freed with free: a buffer read into at a guessed size
// gives back the room it did not need where it lies.
struct FreeBytes {
    void operator()(std::uint8_t* bytes) const;
};
using FileBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;

// Every byte of a file, for a caller that reads a small file whole and closes
// it at once: opened as CreateFileW(path, GENERIC_READ, shareMode, nullptr,
// OPEN_EXISTING, ...) opens it (shareMode must share reading), its share-mode
// lock held while it is read. Once it is open, `expect` tells how many bytes
// to read first: a file of no more than that is read in one call, with no
// look at its size, the buffer then cut to the bytes read. A longer file is
// read on, up to `limit` bytes; a longer one still fails with
// ERROR_FILE_TOO_LARGE and `size` past the limit (so that a caller can tell
// without asking the last error, which for a missing file costs a call).
// Unlike CreateFileW this takes what is not a regular file as well, since
// nothing here reads to an end it cannot bound: a folder fails at its read, a
// FIFO or a device gives what bounded reads of it give.
bool ReadWholeFile(LPCWSTR path, DWORD shareMode, const std::function<std::size_t()>& expect,
                   std::size_t limit, FileBytes& bytes, std::size_t& size);

// Every byte of a regular file, for a reader that keeps them while it works
// on them: opened and share-locked as ReadWholeFile opens it, its size taken
// from the open file, so nothing is guessed and nothing read twice. A file
// that no user but root and the caller can write is mapped read-only where
// it lies, its pages those the system already holds for the file (no other
// user can cut it short under the mapping, and this system's own writers
// replace such files whole, never in place); any other file, or one that
// cannot be mapped, is read into memory of its size. Either way `bytes` owns
// what it points to. The files mapped most lately (a few) stay mapped while
// they are unchanged: taken again under the same name, one is handed out
// again without an open (one stat finds it unchanged). An empty file fails with ERROR_HANDLE_EOF; a file larger
// than `limit` fails with ERROR_FILE_TOO_LARGE and `size` past the limit.
bool LoadWholeFile(LPCWSTR path, DWORD shareMode, std::size_t limit,
                   std::shared_ptr<const std::uint8_t[]>& bytes, std::size_t& size);

// A FILETIME as the POSIX time it stands for (times before 1970 are
// negative, with a positive fraction).
struct timespec FromFileTime(const FILETIME& ft);

// The last error for an errno value of a file operation on path (ENOENT gives
// ERROR_PATH_NOT_FOUND when the folder itself is missing).
DWORD FileErrorFromErrno(int error, const std::string& path);

}  // namespace platform
