// One-byte open-file-description locks, the building block of the objects
// that processes share through files under the platform root (named mutexes,
// named shared blocks, holder tallies). The kernel drops such a lock when the
// last descriptor of its open file description closes, also when the process
// holding it is killed, so a lock tells the others that its holder is alive.
#pragma once

#include <sys/types.h>

#include <functional>

namespace platform {

// fcntl with an F_OFD_* command on the one byte at `start`; 0 on success.
// A blocking F_OFD_SETLKW is retried when a signal interrupts it.
int RangeLock(int fd, int cmd, short type, off_t start);

// Whether another open file description holds a lock that conflicts with a
// write lock on the byte at `start`.
bool OtherHolds(int fd, off_t start);

// Registers the open file description `fd` as a user of its file: a read lock
// on `openByte`, taken while a write lock on `createByte` keeps other openers
// out. `existed` tells whether another description was a user already.
// `whileSerialised(existed)` runs before the other openers are let in (to set
// up a file that nobody else uses); its false fails the registration.
bool RegisterUser(int fd, off_t openByte, off_t createByte, bool& existed,
                  const std::function<bool(bool existed)>& whileSerialised = {});

}  // namespace platform
