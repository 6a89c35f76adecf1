/*
 * Tests named and unnamed shared memory blocks made by CreateFileMappingW with no file behind
 * them, and the SharedTally counters, across processes. To test across processes, a test starts
 * this same binary as a child running MappingChild.Acts, passing an action and its own root in
 * QZX_MAPPING_CHILD. The child adopts that root so both processes name the same block, creates a
 * ready file once set up, and, for holding actions, waits to be killed. Mapping and View close
 * their handle or view at scope exit, so the end of a scope is what releases a block in the tests
 * that check zero filling.
 */
#include "platform/kernel/mapping.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/root.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/tally.h"
#include "platform/testing/child.h"

namespace {

constexpr const char* kChildVariable = "QZX_MAPPING_CHILD";
constexpr char16_t kBlock[] = u"Block:{test}";

// Owns one mapping handle and closes it at scope exit unless the handle was cleared to null first.
struct Mapping {
    HANDLE handle;
    explicit Mapping(HANDLE h) : handle(h) {}
    ~Mapping() {
        if (handle) CloseHandle(handle);
    }
};

// Owns one mapped view and unmaps it at scope exit; a failed map leaves bytes null and nothing is
// unmapped.
struct View {
    unsigned char* bytes;
    explicit View(void* base) : bytes(static_cast<unsigned char*>(base)) {}
    ~View() {
        if (bytes) UnmapViewOfFile(bytes);
    }
};

HANDLE CreateBlock(DWORD size, DWORD protect = PAGE_READWRITE, const char16_t* name = kBlock) {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protect, 0, size, name);
}

std::string ReadyFile() {
    return platform::PlatformRoot() + "/child-ready";
}

// Starts a child that does `action` under this process's root.
pid_t StartChild(const std::string& action) {
    // An old ready file is removed first so WaitReady cannot mistake a previous child's file for
    // this one's.
    std::filesystem::remove(ReadyFile());
    return qzx_testing::SpawnTestChild("MappingChild.Acts", kChildVariable,
                                       action + " " + platform::PlatformRoot());
}

bool WaitReady() {
    // Polls up to 1000 times at 10 ms, about 10 seconds in all.
    for (int i = 0; i < 1000; ++i) {
        if (std::filesystem::exists(ReadyFile())) return true;
        Sleep(10);
    }
    return false;
}

void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Tells the parent that the child is set up, then waits to be killed.
void ReadyAndWait() {
    // The file's existence is the whole signal, so an empty file is enough.
    std::FILE* f = std::fopen(ReadyFile().c_str(), "w");
    if (f) std::fclose(f);
    // Far longer than the parent needs; the parent kills the child before this ends.
    Sleep(30000);
}

// Creates (or opens) the block and reads its first byte; the create's error
// code goes to `error`.
int FirstByteOfBlock(DWORD size, DWORD& error) {
    Mapping m(CreateBlock(size));
    // Taken straight after the create, so ERROR_ALREADY_EXISTS tells whether the block already
    // existed.
    error = GetLastError();
    View v(MapViewOfFile(m.handle, FILE_MAP_READ, 0, 0, size));
    // -1 means the view failed, a value no byte can have.
    return v.bytes ? v.bytes[0] : -1;
}

TEST(MappingChild, Acts) {
    const char* spec = std::getenv(kChildVariable);
    if (!spec) GTEST_SKIP() << "runs only as the child of a mapping test";
    const char* space = std::strchr(spec, ' ');
    ASSERT_NE(space, nullptr);
    ::setenv(platform::kRootVariable, space + 1, 1);
    std::string action(spec, space);
    if (action == "write-and-wait") {
        Mapping m(CreateBlock(16));
        ASSERT_NE(m.handle, nullptr);
        View v(MapViewOfFile(m.handle, FILE_MAP_ALL_ACCESS, 0, 0, 16));
        ASSERT_NE(v.bytes, nullptr);
        v.bytes[0] = 0x5A;
        ReadyAndWait();
    } else if (action == "read-and-write") {
        Mapping m(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kBlock));
        ASSERT_NE(m.handle, nullptr);
        // A size of 0 maps the whole block.
        View v(MapViewOfFile(m.handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(v.bytes, nullptr);
        EXPECT_EQ(v.bytes[3], 0x11);
        v.bytes[4] = 0x22;
    } else if (action == "tally-hold") {
        auto tally = platform::SharedTally::Open(u"Tally");
        ASSERT_NE(tally, nullptr);
        // The child holds 2 in slot 0 and 1 in slot 1 until it is killed.
        ASSERT_TRUE(tally->Add(0, 2));
        ASSERT_TRUE(tally->Add(1, 1));
        ReadyAndWait();
    } else {
        FAIL() << action;
    }
}

TEST(Mapping, NamedBlockIsSharedWithAnotherProcess) {
    Mapping m(CreateBlock(12));
    ASSERT_NE(m.handle, nullptr);
    // A fresh create reports success, which also shows that no earlier test left the block behind.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    View v(MapViewOfFile(m.handle, FILE_MAP_ALL_ACCESS, 0, 0, 12));
    ASSERT_NE(v.bytes, nullptr);
    v.bytes[3] = 0x11;
    // The child checks the 0x11 written here and answers by writing 0x22 into byte 4.
    EXPECT_TRUE(qzx_testing::ChildSucceeded(StartChild("read-and-write")));
    EXPECT_EQ(v.bytes[4], 0x22);

    // A second handle in this process opens the same block.
    Mapping again(CreateBlock(4096));
    ASSERT_NE(again.handle, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    View w(MapViewOfFile(again.handle, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(w.bytes, nullptr);
    EXPECT_EQ(w.bytes[4], 0x22);
}

TEST(Mapping, BlockIsZeroFilledAgainAfterItsLastUser) {
    {
        Mapping m(CreateBlock(12));
        View v(MapViewOfFile(m.handle, FILE_MAP_ALL_ACCESS, 0, 0, 12));
        ASSERT_NE(v.bytes, nullptr);
        v.bytes[0] = 7;
        // The view keeps the block alive after its handle is closed.
        CloseHandle(m.handle);
        // Cleared so the destructor does not close the handle a second time.
        m.handle = nullptr;
        Mapping open(OpenFileMappingW(FILE_MAP_READ, FALSE, kBlock));
        ASSERT_NE(open.handle, nullptr);
        View r(MapViewOfFile(open.handle, FILE_MAP_READ, 0, 0, 12));
        ASSERT_NE(r.bytes, nullptr);
        EXPECT_EQ(r.bytes[0], 7);
    }
    // Once its last view and handle are gone, the name no longer exists.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kBlock), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    DWORD error = 0;
    EXPECT_EQ(FirstByteOfBlock(12, error), 0);
    EXPECT_EQ(error, ERROR_SUCCESS);
}

TEST(Mapping, BlockOfAKilledProcessIsKeptWhileUsedAndFreshAfterwards) {
    pid_t child = StartChild("write-and-wait");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitReady());
    DWORD error = 0;
    // While the child lives, its block and its 0x5A are still there.
    EXPECT_EQ(FirstByteOfBlock(16, error), 0x5A);
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
    Kill(child);
    // Killing the child drops its use, so the next create gets a new, zero-filled block.
    EXPECT_EQ(FirstByteOfBlock(16, error), 0);
    EXPECT_EQ(error, ERROR_SUCCESS);
}

TEST(Mapping, RefusesWhatItCannotDo) {
    SetLastError(0);
    // Only INVALID_HANDLE_VALUE is taken as the backing; a null file handle is refused.
    EXPECT_EQ(CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, 12, kBlock), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CreateBlock(0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // An unsupported protection value is refused like a zero size.
    EXPECT_EQ(CreateBlock(12, 0x40), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    Mapping ro(CreateBlock(12, PAGE_READONLY, nullptr));
    ASSERT_NE(ro.handle, nullptr);
    EXPECT_EQ(MapViewOfFile(ro.handle, FILE_MAP_WRITE, 0, 0, 12), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    Mapping m(CreateBlock(70000, PAGE_READWRITE, nullptr));
    ASSERT_NE(m.handle, nullptr);
    // Offsets must be multiples of 65536, which 4096 is not. Offset 0 with 70001 bytes runs past
    // the 70000-byte block. 131072 is aligned but lies beyond the end.
    struct Case {
        DWORD offset;
        SIZE_T bytes;
        DWORD error;
    } cases[] = {
        {4096, 12, ERROR_MAPPED_ALIGNMENT},
        {0, 70001, ERROR_ACCESS_DENIED},
        {131072, 0, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapViewOfFile(m.handle, FILE_MAP_ALL_ACCESS, 0, c.offset, c.bytes), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << c.offset << " " << c.bytes;
    }
    // From 65536 to the end is 70000 - 65536 = 4464 bytes, so index 4463 is the block's last byte.
    View tail(MapViewOfFile(m.handle, FILE_MAP_ALL_ACCESS, 0, 65536, 0));
    ASSERT_NE(tail.bytes, nullptr);
    tail.bytes[70000 - 65536 - 1] = 1;

    EXPECT_EQ(MapViewOfFile(reinterpret_cast<HANDLE>(4000), FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    int local = 0;
    // An address that is not the start of a view is refused.
    EXPECT_FALSE(UnmapViewOfFile(&local));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST(TickCount, AdvancesInMilliseconds) {
    DWORD before = GetTickCount();
    Sleep(30);
    DWORD passed = GetTickCount() - before;
    // At least 29 ms allows for the rounding of the tick; the 5000 ms bound only shows the count
    // is not far off.
    EXPECT_GE(passed, 29u);
    EXPECT_LT(passed, 5000u);
}

TEST(SharedTally, DropsTheShareOfAKilledHolder) {
    auto tally = platform::SharedTally::Open(u"Tally");
    ASSERT_NE(tally, nullptr);
    ASSERT_TRUE(tally->Add(0, 1));
    EXPECT_TRUE(tally->Add(1, -1));  // never below 0
    EXPECT_EQ(tally->Share(1), 0u);

    pid_t child = StartChild("tally-hold");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitReady());
    std::uint32_t sums[2];
    ASSERT_TRUE(tally->Sums(sums));
    // Slot 0 holds this process's 1 plus the child's 2, making 3; slot 1 holds the child's 1.
    EXPECT_EQ(sums[0], 3u);
    EXPECT_EQ(sums[1], 1u);

    {
        // Another holder in this process counts on its own.
        auto other = platform::SharedTally::Open(u"Tally");
        ASSERT_TRUE(other->Add(0, 5));
        ASSERT_TRUE(tally->Sums(sums));
        // 3 + 5 = 8 while the other holder is open; once it goes out of scope its 5 is gone and
        // the sum is 3 again.
        EXPECT_EQ(sums[0], 8u);
    }
    ASSERT_TRUE(tally->Sums(sums));
    EXPECT_EQ(sums[0], 3u);

    Kill(child);
    ASSERT_TRUE(tally->Sums(sums));
    // Killing the child takes away its 2 and its 1, leaving only this process's 1 in slot 0.
    EXPECT_EQ(sums[0], 1u);
    EXPECT_EQ(sums[1], 0u);
    ASSERT_TRUE(tally->Add(0, -1));
    ASSERT_TRUE(tally->Sums(sums));
    EXPECT_EQ(sums[0], 0u);
}

}  // namespace
