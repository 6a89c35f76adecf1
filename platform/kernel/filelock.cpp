/*
 * Takes and tests one-byte open-file-description locks through sysio::Lock. RegisterUser builds on
 * them: a write lock on one byte lets one opener in at a time, and read locks on another byte mark
 * the live users.
 */
#include "platform/kernel/filelock.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/kernel/sysio.h"

namespace platform {

int RangeLock(int fd, int cmd, short type, off_t start) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 1;
    int r;
    do {
        // Only the blocking command is retried on EINTR; F_OFD_SETLK and F_OFD_GETLK return any
        // failure at once.
        r = sysio::Lock(fd, cmd, &fl);
    } while (r != 0 && errno == EINTR && cmd == F_OFD_SETLKW);
    return r;
}

bool OtherHolds(int fd, off_t start) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 1;
    return sysio::Lock(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool RegisterUser(int fd, off_t openByte, off_t createByte, bool& existed,
                  const std::function<bool(bool existed)>& whileSerialised) {
    if (RangeLock(fd, F_OFD_SETLKW, F_WRLCK, createByte) != 0) return false;
    // GETLK reports only other descriptions' locks, so this description's own read lock never
    // counts toward `existed`.
    existed = OtherHolds(fd, openByte);
    bool registered = (!whileSerialised || whileSerialised(existed)) &&
                      RangeLock(fd, F_OFD_SETLK, F_RDLCK, openByte) == 0;
    // Released on success and failure alike, so a failed registration never keeps later openers
    // waiting.
    RangeLock(fd, F_OFD_SETLK, F_UNLCK, createByte);
    return registered;
}

}  // namespace platform
