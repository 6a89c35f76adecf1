// Failures of the system's own file, lock and mapping calls made on purpose,
// so that tests can show what every persistent write does when the disk
// fails: the Nth call of one kind fails with a chosen error (a write may
// instead fall short), counted on the arming thread or in the whole process.
//
// Every file, lock and mapping call of the platform, and of the code above it
// that works on files below the Win32-shaped calls, goes through one wrapper
// (platform/kernel/sysio.h), so one switch reaches them all. Nothing is armed
// unless a test arms it, or the process starts with kIoFaultVariable set (how
// a test arms a program it runs); an unarmed call costs one relaxed load.
#pragma once

#include <cerrno>
#include <string>

namespace platform {

// The kinds of calls a fault can hit.
enum class IoCall : int {
    kOpen,    // open, openat, memfd_create (not of folders)
    kRead,    // read, pread
    kWrite,   // write, pwrite, writev, ftruncate
    kSync,    // fsync, fdatasync
    kRename,  // rename, renameat2, link
    kUnlink,  // unlink, unlinkat
    kLock,    // fcntl's record locks
    kMap,     // mmap
    kDir,     // mkdir, opening a folder, reading its entries
};
inline constexpr int kIoCallKinds = 9;

// "open", "read", ... as the variable spells them; null for no kind.
const char* IoCallName(IoCall call);

struct IoFault {
    IoCall call = IoCall::kOpen;
    // The call that fails, counted from 1 since arming; 0 fails none and
    // only counts.
    unsigned nth = 0;
    int error = EIO;
    // A write that takes half its bytes (at least one) and reports that
    // count instead of failing; a write of one byte fails with `error`.
    bool shortWrite = false;
    // Counts the calls of every thread, not only the arming thread's.
    bool allThreads = false;
};

// Arms the fault, its count at 0; replaces one armed before.
void ArmIoFault(const IoFault& fault);
void DisarmIoFault();

// Calls of the armed kind counted since arming, and whether the fault fired.
struct IoFaultSeen {
    unsigned calls = 0;
    bool fired = false;
};
IoFaultSeen SeenIoFault();

// A process that starts with this variable set ("write:3:28", "write:3:28:short":
// kind, nth, errno) arms that fault for all its threads. When
// kIoFaultReportVariable names a file, the process writes what it saw there
// when it exits ("<calls> <fired 0|1>\n"), for the test that ran it.
inline constexpr const char* kIoFaultVariable = "QZX_IO_FAULT";
inline constexpr const char* kIoFaultReportVariable = "QZX_IO_FAULT_REPORT";

// The variable's text for a fault, and its reading (false for a text that is
// no fault).
std::string IoFaultText(const IoFault& fault);
bool ParseIoFault(const char* text, IoFault& fault);

}  // namespace platform
