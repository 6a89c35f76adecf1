#include "platform/kernel/fileshare.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>

#include "platform/base/win32.h"
#include "platform/kernel/sysio.h"

namespace platform {
namespace {

constexpr off_t kSlots = off_t{1} << 40;
constexpr off_t kZoneA = off_t{1} << 62;   // deny reading, do not write
constexpr off_t kZoneB = kZoneA + kSlots;  // write and deny reading
constexpr off_t kZoneC = kZoneB + kSlots;  // write and let others read

// Enough for slots taken by other handles many times over; a run longer than
// this is a file whose locks are not ours to read.
constexpr int kSlotTries = 64;

struct flock Range(short type, off_t first, off_t count) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = first;
    lock.l_len = count;
    return lock;
}

bool Taken(int result) {
    return result != 0 && (errno == EAGAIN || errno == EACCES);
}

}  // namespace

bool ClaimShare(int fd, const ShareMode& mode, bool readable, bool writable, std::uint64_t slot) {
    off_t first = 0;
    off_t end = 0;
    if (mode.reads) {
        first = kZoneA;
        end = kZoneC;
    }
    if (mode.deniesWrite) {
        if (!mode.reads) first = kZoneB;
        end = kZoneC + kSlots;
    }
    if (end > first) {
        struct flock range = Range(F_RDLCK, first, end - first);
        if (readable ? sysio::Lock(fd, F_OFD_SETLK, &range) != 0
                     : sysio::Lock(fd, F_OFD_GETLK, &range) != 0 || range.l_type != F_UNLCK)
            return false;
    }
    if (!mode.deniesRead && !mode.writes) return true;
    const off_t zone = !mode.deniesRead ? kZoneC : mode.writes ? kZoneB : kZoneA;
    for (int attempt = 0; attempt < kSlotTries; ++attempt) {
        const off_t byte = zone + static_cast<off_t>(slot % static_cast<std::uint64_t>(kSlots));
        struct flock own = Range(F_WRLCK, byte, 1);
        if (writable) {
            const int result = sysio::Lock(fd, F_OFD_SETLK, &own);
            if (result == 0) return true;
            if (!Taken(result)) return false;
        }
        struct flock blocker = own;
        if (sysio::Lock(fd, F_OFD_GETLK, &blocker) != 0) return false;
        if (blocker.l_type == F_UNLCK) {
            if (!writable) return true;
            continue;  // the holder has just gone
        }
        // A shared range is a handle this one conflicts with; an exclusive
        // lock on this one byte is another handle's slot.
        if (blocker.l_type != F_WRLCK || blocker.l_start != byte || blocker.l_len != 1)
            return false;
        slot = NextShareSlot();
    }
    return false;
}

std::uint64_t NextShareSlot() {
    static std::atomic<std::uint32_t> count{0};
    const std::uint64_t process = GetCurrentProcessId() & 0x3FFFFFu;  // pid_max is at most 2^22
    return process << 18 | (count.fetch_add(1, std::memory_order_relaxed) & 0x3FFFFu);
}

}  // namespace platform
