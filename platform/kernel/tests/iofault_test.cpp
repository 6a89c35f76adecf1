/*
 * Tests the I/O fault seam. ArmIoFault names one kind of call, which numbered call of that kind
 * fails and with what errno, and optionally a short write or counting on all threads. The sysio
 * wrappers and the Win32-shaped calls built on them are checked to obey it. SeenIoFault reports
 * how many calls of the kind were counted and whether the fault fired, so tests read it before
 * DisarmIoFault. The fault can also be given as text in kIoFaultVariable, and a child started with
 * that variable is expected to be armed from the start.
 */
#include "platform/kernel/iofault.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/root.h"
#include "platform/kernel/fd.h"
#include "platform/kernel/file.h"
#include "platform/kernel/module.h"
#include "platform/kernel/sysio.h"
#include "platform/testing/child.h"

namespace {

using platform::IoCall;
using platform::IoFault;
namespace sysio = platform::sysio;

std::string Folder() {
    // Every file of these tests sits in one folder under the platform root, made on first use.
    const std::string dir = platform::PlatformRoot() + "/iofault";
    std::filesystem::create_directories(dir);
    return dir;
}

IoFault Fault(IoCall call, unsigned nth, int error) {
    IoFault fault;
    fault.call = call;
    fault.nth = nth;
    fault.error = error;
    return fault;
}

// Every wrapper fails as its kind's second call with the error chosen, and is
// itself again before and after.
TEST(IoFault, TheNthCallOfItsKindFailsWithTheErrorChosen) {
    const std::string dir = Folder();
    const std::string file = dir + "/data";
    // Ten bytes give the read, the map and the lock something to work on.
    std::ofstream(file) << "0123456789";
    struct Case {
        IoCall call;
        std::function<bool()> ok;  // one call of the kind, true when it succeeds
    };
    const Case cases[] = {
        {IoCall::kOpen,
         [&] {
             platform::Fd fd(sysio::Open(file.c_str(), O_RDONLY | O_CLOEXEC));
             return fd.get() >= 0;
         }},
        {IoCall::kRead,
         [&] {
             platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
             char byte;
             return sysio::PRead(fd.get(), &byte, 1, 0) == 1;
         }},
        {IoCall::kWrite,
         [&] {
             platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
             return sysio::PWrite(fd.get(), "0", 1, 0) == 1;
         }},
        {IoCall::kSync,
         [&] {
             platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
             return sysio::Sync(fd.get()) == 0;
         }},
        {IoCall::kRename, [&] { return sysio::Rename(file.c_str(), file.c_str()) == 0; }},
        {IoCall::kUnlink,
         [&] {
             // The file is made again on each call so the unlink always has something to remove.
             std::ofstream(dir + "/gone") << "x";
             return sysio::Unlink((dir + "/gone").c_str()) == 0;
         }},
        {IoCall::kLock,
         [&] {
             platform::Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
             struct flock lock {};
             lock.l_type = F_WRLCK;
             lock.l_whence = SEEK_SET;
             // F_OFD_GETLK only asks about a lock, so repeated calls leave nothing held.
             return sysio::Lock(fd.get(), F_OFD_GETLK, &lock) == 0;
         }},
        {IoCall::kMap,
         [&] {
             platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
             void* at = sysio::Map(nullptr, 10, PROT_READ, MAP_SHARED, fd.get(), 0);
             if (at == MAP_FAILED) return false;
             ::munmap(at, 10);
             return true;
         }},
        {IoCall::kDir,
         [&] {
             // Opening with O_DIRECTORY is counted as kDir, not kOpen, which is why this case
             // faults on kDir.
             platform::Fd fd(sysio::Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             return fd.get() >= 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::IoCallName(c.call));
        // With nth 2, the first call passes, the second fails with EDQUOT, and the third passes
        // again because the fault fires once.
        platform::ArmIoFault(Fault(c.call, 2, EDQUOT));
        EXPECT_TRUE(c.ok());
        // errno is cleared first so the check sees the fault's value and not a leftover one.
        errno = 0;
        EXPECT_FALSE(c.ok());
        EXPECT_EQ(errno, EDQUOT);
        EXPECT_TRUE(c.ok());
        // Read before disarming, because DisarmIoFault ends the counting.
        const platform::IoFaultSeen seen = platform::SeenIoFault();
        platform::DisarmIoFault();
        EXPECT_TRUE(seen.fired);
        // At least the three calls above were counted.
        EXPECT_GE(seen.calls, 3u);
        EXPECT_TRUE(c.ok());
    }
}

// What a write into a new file said with the fault armed, and what the fault
// saw of it.
struct FaultedWrite {
    bool opened = false;
    BOOL ok = FALSE;
    DWORD error = 0;
    // Starts at 1 so the checks for 0 show that the write itself set it.
    DWORD written = 1;
    platform::IoFaultSeen seen;
};

// The fault is armed only after CreateFileW, so the open is never counted. The error is taken
// straight after the write, before CloseHandle can change it, and the seen counts are taken before
// disarming.
FaultedWrite WriteUnderFault(const std::u16string& path, const IoFault& fault,
                             const std::function<BOOL(HANDLE, DWORD*)>& write) {
    FaultedWrite w;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    w.opened = file != INVALID_HANDLE_VALUE;
    if (!w.opened) return w;
    platform::ArmIoFault(fault);
    w.ok = write(file, &w.written);
    w.error = GetLastError();
    w.seen = platform::SeenIoFault();
    platform::DisarmIoFault();
    CloseHandle(file);
    return w;
}

// Through the Win32-shaped calls: a failed write reports its error and the
// bytes it got; a short one is carried on to the end.
TEST(IoFault, WritesFailOrFallShortThroughTheWin32Calls) {
    const std::string narrow = Folder() + "/w";
    const std::u16string path(narrow.begin(), narrow.end());
    const std::string bytes(10000, 'q');
    for (const bool shortWrite : {false, true}) {
        // nth 1 makes the very first write fault.
        IoFault fault = Fault(IoCall::kWrite, 1, ENOSPC);
        fault.shortWrite = shortWrite;
        const FaultedWrite w = WriteUnderFault(path, fault, [&](HANDLE file, DWORD* written) {
            return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), written,
                             nullptr);
        });
        ASSERT_TRUE(w.opened);
        const BOOL ok = w.ok;
        const DWORD error = w.error;
        const DWORD written = w.written;
        // A short first write is not an error to WriteFile: it goes on until all 10000 bytes are
        // in the file.
        if (shortWrite) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(written, bytes.size());
            EXPECT_EQ(std::filesystem::file_size(narrow), bytes.size());
        } else {
            EXPECT_FALSE(ok);
            // ENOSPC comes back as ERROR_HANDLE_DISK_FULL, and nothing counts as written.
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_HANDLE_DISK_FULL));
            EXPECT_EQ(written, 0u);
        }
    }
}

// A short write takes the first half of the bytes of all pieces, wherever
// that falls, so the write loop must make a second call for the rest; a
// write of one byte cannot fall short and fails instead.
TEST(IoFault, AShortGatheredWriteLeavesTheRestToASecondCall) {
    const std::string narrow = Folder() + "/pieces";
    const std::u16string path(narrow.begin(), narrow.end());
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
        bool ok;
        unsigned calls;
    };
    // For example, {3, 5000, 7} totals 5010. The short call takes the first 2505 bytes, cutting
    // inside the middle piece, and a second call writes the other 2505.
    const Case cases[] = {
        {"one piece", {10000}, true, 2},
        {"the cut inside a piece", {3, 5000, 7}, true, 2},
        {"the cut between two pieces", {100, 100}, true, 2},
        {"one byte", {1}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> texts;
        std::vector<platform::WritePiece> pieces;
        std::string whole;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            texts.emplace_back(c.sizes[i], static_cast<char>('a' + i));
        for (const std::string& text : texts) {
            pieces.push_back({text.data(), static_cast<DWORD>(text.size())});
            whole += text;
        }
        IoFault fault = Fault(IoCall::kWrite, 1, ENOSPC);
        fault.shortWrite = true;
        const FaultedWrite w = WriteUnderFault(path, fault, [&](HANDLE file, DWORD* written) {
            return platform::WriteFilePieces(file, pieces, written);
        });
        ASSERT_TRUE(w.opened);
        EXPECT_EQ(w.ok != FALSE, c.ok);
        EXPECT_TRUE(w.seen.fired);
        EXPECT_EQ(w.seen.calls, c.calls);
        std::ifstream in(narrow, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        // On failure the file stays empty, since CREATE_ALWAYS truncated it and no byte got
        // through.
        EXPECT_EQ(content, c.ok ? whole : std::string());
        EXPECT_EQ(w.written, content.size());
    }
}

// A fault armed for this thread leaves the others alone; one for all threads
// counts theirs too.
// A module file that fails to open or read is no missing module, and the
// root's folders are made through the seam too.
TEST(IoFault, ReachesModuleFilesAndTheRootsFolders) {
    // QZX_TEST_MODULES is the folder of test modules given at build time.
    const std::string module = std::string(QZX_TEST_MODULES) + "/qzx_test_language.LAN";
    const std::u16string path(module.begin(), module.end());
    for (IoCall call : {IoCall::kOpen, IoCall::kRead}) {
        platform::ArmIoFault(Fault(call, 1, EIO));
        SetLastError(0);
        HMODULE loaded = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        const DWORD error = GetLastError();
        const bool fired = platform::SeenIoFault().fired;
        platform::DisarmIoFault();
        EXPECT_TRUE(fired) << platform::IoCallName(call);
        EXPECT_EQ(loaded, nullptr) << platform::IoCallName(call);
        // An I/O error must not be reported as a missing module or as a bad format.
        EXPECT_NE(error, ERROR_MOD_NOT_FOUND) << platform::IoCallName(call);
        EXPECT_NE(error, ERROR_BAD_EXE_FORMAT) << platform::IoCallName(call);
        if (loaded) FreeLibrary(loaded);
    }

    // The kDir fault hits the first folder PlatformDir tries to make, so it returns an empty
    // string and leaves no level behind; once disarmed, the same call succeeds.
    platform::ArmIoFault(Fault(IoCall::kDir, 1, EIO));
    const std::string made = platform::PlatformDir("iofault-fresh/deeper");
    const bool fired = platform::SeenIoFault().fired;
    platform::DisarmIoFault();
    EXPECT_TRUE(fired);
    EXPECT_EQ(made, "");
    EXPECT_FALSE(std::filesystem::exists(platform::PlatformRoot() + "/iofault-fresh"));
    EXPECT_NE(platform::PlatformDir("iofault-fresh/deeper"), "");
}

TEST(IoFault, CountsTheArmingThreadOrEveryThread) {
    const std::string file = Folder() + "/threads";
    std::ofstream(file) << "x";
    // The thread is joined before opened is read, so the flag is never read while the thread still
    // runs.
    const auto openInThread = [&file] {
        bool opened = false;
        std::thread([&] {
            platform::Fd fd(sysio::Open(file.c_str(), O_RDONLY | O_CLOEXEC));
            opened = fd.get() >= 0;
        }).join();
        return opened;
    };
    for (const bool allThreads : {false, true}) {
        IoFault fault = Fault(IoCall::kOpen, 1, EIO);
        fault.allThreads = allThreads;
        platform::ArmIoFault(fault);
        EXPECT_EQ(openInThread(), !allThreads);
        const platform::IoFaultSeen seen = platform::SeenIoFault();
        platform::DisarmIoFault();
        // Without allThreads, the other thread's open is not even counted: 0 calls and no fire.
        EXPECT_EQ(seen.calls, allThreads ? 1u : 0u);
        EXPECT_EQ(seen.fired, allThreads);
    }
}

TEST(IoFault, TheVariableTextReadsBackAndRefusesOtherText) {
    IoFault fault = Fault(IoCall::kRename, 7, EXDEV);
    fault.shortWrite = false;
    // The text is call:nth:errno; the short-write case below adds ":short".
    EXPECT_EQ(platform::IoFaultText(fault), "rename:7:" + std::to_string(EXDEV));
    IoFault read;
    ASSERT_TRUE(platform::ParseIoFault("write:3:28:short", read));
    EXPECT_EQ(read.call, IoCall::kWrite);
    EXPECT_EQ(read.nth, 3u);
    EXPECT_EQ(read.error, 28);
    EXPECT_TRUE(read.shortWrite);
    // Refused: missing parts, an error of 0, an unknown call name, and any suffix other than
    // short.
    for (const char* bad : {"", "write", "write:3", "write:3:0", "writes:3:5", "write:3:5:long"})
        EXPECT_FALSE(platform::ParseIoFault(bad, read)) << bad;
}

// A program started with the variable set fails as it says, on any thread.
TEST(IoFault, AProcessStartedWithTheVariableIsArmed) {
    // The child runs only the test named here, with the variable asking for its second open to
    // fail with errno 5, which the child checks as EIO.
    const pid_t pid = qzx_testing::SpawnTestChild("IoFaultChild.FailsItsSecondOpen",
                                                  platform::kIoFaultVariable, "open:2:5");
    EXPECT_TRUE(qzx_testing::ChildSucceeded(pid));
}

TEST(IoFaultChild, FailsItsSecondOpen) {
    // In an ordinary run the variable is unset and the test is skipped.
    if (!std::getenv(platform::kIoFaultVariable))
        GTEST_SKIP() << "runs only as the child of an IoFault test";
    const std::string file = Folder() + "/child";
    std::ofstream(file) << "x";
    platform::Fd first(sysio::Open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(first.get(), 0);
    platform::Fd second(sysio::Open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_LT(second.get(), 0);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(platform::SeenIoFault().fired);
}

}  // namespace
