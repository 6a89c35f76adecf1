// The POSIX file, lock and mapping calls of the platform, in one place: the
// Win32-shaped calls and the platform's own writers (the registry hive, named
// mutexes, shared blocks, tallies) make them here, as does code above the
// platform that works on files below the Win32-shaped calls. Each behaves as
// the system call it names (result, errno); a fault armed through
// platform/kernel/iofault.h makes one of them fail.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace platform::sysio {

// Opening a folder (O_DIRECTORY) counts as a folder call, any other as an open.
int Open(const char* path, int flags, mode_t mode = 0);
int OpenAt(int dir, const char* path, int flags, mode_t mode = 0);
int MemFd(const char* name, unsigned flags);

ssize_t Read(int fd, void* data, std::size_t count);
ssize_t PRead(int fd, void* data, std::size_t count, off_t offset);

ssize_t Write(int fd, const void* data, std::size_t count);
ssize_t PWrite(int fd, const void* data, std::size_t count, off_t offset);
ssize_t WriteV(int fd, const struct iovec* pieces, int count);
int Truncate(int fd, off_t size);

int Sync(int fd);

int Rename(const char* from, const char* to);
int RenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
int Link(const char* from, const char* to);

int Unlink(const char* path);
int UnlinkAt(int dir, const char* name, int flags);

// fcntl with a record-lock command (F_OFD_SETLK, F_OFD_SETLKW, F_OFD_GETLK, ...).
int Lock(int fd, int cmd, struct flock* lock);

void* Map(void* at, std::size_t length, int protection, int flags, int fd, off_t offset);

int MakeDir(const char* path, mode_t mode);
// getdents64 into `buffer`: the bytes of whole entries read, 0 at the end.
ssize_t ReadDirEntries(int dir, void* buffer, std::size_t size);

}  // namespace platform::sysio
