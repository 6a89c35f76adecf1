// Share modes between open files, also between processes. Linux has none, so
// every open file description that reads or writes holds open-file-description
// locks on bytes far beyond any data, laid out so that the lock calls themselves
// refuse what conflicts: one call for a handle that reads or one that writes as
// the system opens them (reading that shares reading, writing that shares
// writing), two for handles that do both.
//
// What conflicts: a handle that reads with one that denies reading, a handle
// that writes with one that denies writing. Three zones of one-byte slots,
// a: handles that deny reading and do not write, b: handles that write and
// deny reading, c: handles that write and let others read. A handle that reads
// holds a shared lock over a and b, one that denies writing over b and c; a
// handle that denies reading or writes holds an exclusive lock on one slot of
// its zone, a slot no other handle holds (a slot held already, by a handle that
// cannot conflict, makes it take another). A shared lock conflicts only with
// an exclusive one, so each conflict is exactly a shared range over a slot.
//
// A shared lock needs a readable descriptor and an exclusive one a writable
// descriptor. A part of the mode that the descriptor cannot hold (a file that
// may be written but not read, or read and not written, by this user) is
// checked against the handles already open, and not held.
//
// Two handles that each need two locks and race may both be refused (each
// holds its first lock when it tries its second), never both let in; callers
// treat a refusal as the file being busy.
#pragma once

#include <cstdint>

namespace platform {

struct ShareMode {
    bool reads = false;
    bool writes = false;
    bool deniesRead = false;
    bool deniesWrite = false;
};

// Claims the mode for the open file description fd; false when a handle
// already open conflicts with it (or the locks cannot be taken). The first
// slot tried is `slot` (NextShareSlot). Locks taken before a refusal stay
// until fd is closed: callers close it.
bool ClaimShare(int fd, const ShareMode& mode, bool readable, bool writable, std::uint64_t slot);

// A slot that no other handle of any process holds unless this process has
// made more than 2^18 handles since the one holding it (or processes of
// another pid namespace share the file): the process id and a count.
std::uint64_t NextShareSlot();

}  // namespace platform
