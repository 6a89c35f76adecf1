// The spooler's own library "spoolss.dll", as far as the UI plug-in uses it:
// switching a spooler thread from the client it serves to the spooler's
// identity and back. The stand-in records every switch with its thread, so
// tests see that each is undone on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>

// One switch: to the spooler (RevertToPrinterSelf) or back to the client
// (ImpersonatePrinterClient), the kernel's thread id and the token.
struct SpoolssSwitch {
    int toSpooler;
    std::uint32_t thread;
    std::uintptr_t token;
};

// The stand-in's record, read by tests through GetProcAddress:
//   std::size_t QzxSpoolssSwitches(SpoolssSwitch* out, std::size_t max)
//     copies up to max switches in the order made and returns how many there are;
//   int QzxSpoolssBalanced()
//     1 when every switch to the spooler was undone on its own thread with its
//     own token, the latest first, and nothing else was undone;
//   void QzxSpoolssReset() forgets the record.
using QzxSpoolssSwitchesFn = std::size_t (*)(SpoolssSwitch* out, std::size_t max);
using QzxSpoolssBalancedFn = int (*)();
using QzxSpoolssResetFn = void (*)();
