/*
 * Exercises the kernel sync layer's mutexes, events and interlocked helpers through their
 * Win32-style calls, checking both results and last-error codes. The mutex tests cover recursion,
 * ownership per thread, exclusion across threads and processes, abandonment when a holder thread
 * or process ends, handles closed during a wait, and how names map to files in the platform's
 * mutex folder. Helpers run waits on threads of their own, because a thread that owns a mutex
 * would simply take it again. A spawned child process holds a named mutex until it is killed.
 */
#include "platform/kernel/sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/root.h"

// Passed to posix_spawn so the holder child gets this process's environment.
extern char** environ;

namespace {

// Closes the handle when the test ends.
struct Handle {
    // The owned handle; null means nothing to close, so a test that closes it early sets it to
    // nullptr.
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    // Lets a Handle be passed straight to the API calls.
    operator HANDLE() const { return h; }
};

// Whether the thread tid of this process came to sleep in the kernel (as a
// wait that blocks does) within ten seconds.
bool WaitUntilAsleep(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    // 10000 tries with a 1 ms sleep each bound the wait at about ten seconds.
    for (int i = 0; i < 10000; ++i) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // The state follows the command's closing parenthesis.
        const std::size_t close = line.rfind(')');
        // rfind takes the last ')' because the command name may contain one itself. The state
        // letter sits two characters past it, after a space, and 'S' is the sleep a blocked wait
        // shows. A short or unreadable line fails the check and is retried.
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
            return true;
        Sleep(1);
    }
    return false;
}

// The result of a wait on `h` from a thread of its own.
DWORD WaitOnOtherThread(HANDLE h, DWORD milliseconds, bool release = true) {
    DWORD result = WAIT_FAILED;
    // A separate thread is needed because the mutex is recursive per thread: a wait from its owner
    // would succeed again at once.
    std::thread([&] {
        result = WaitForSingleObject(h, milliseconds);
        // Releasing what it got keeps the helper from ending as the owner, which would leave the
        // mutex abandoned.
        if (release && (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)) ReleaseMutex(h);
    }).join();
    return result;
}

TEST(Mutex, IsRecursivePerThreadAndOwnedByItsThread) {
    Handle m(CreateMutexW(nullptr, FALSE, nullptr));
    ASSERT_NE(m.h, nullptr);
    // Cleared first, so the ERROR_NOT_OWNER checked below can only come from this release.
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // The second take nests, so the hold count is now 2.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitOnOtherThread(m, 20), WAIT_TIMEOUT);

    DWORD error = 0;
    // A thread that does not own the mutex cannot release it, even while another thread holds it.
    std::thread([&] {
        ReleaseMutex(m);
        error = GetLastError();
    }).join();
    EXPECT_EQ(error, ERROR_NOT_OWNER);

    // Drops the hold count from 2 to 1.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitOnOtherThread(m, 0), WAIT_TIMEOUT);  // one hold left
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitOnOtherThread(m, 0), WAIT_OBJECT_0);
    // The mutex is free now, so this thread no longer owns it.
    EXPECT_FALSE(ReleaseMutex(m));
}

TEST(Mutex, WaiterProceedsOnRelease) {
    // Created already owned by this thread.
    Handle m(CreateMutexW(nullptr, TRUE, nullptr));
    std::atomic<bool> released{false};
    DWORD result = WAIT_FAILED;
    bool sawRelease = false;
    std::thread waiter([&] {
        result = WaitForSingleObject(m, INFINITE);
        sawRelease = released.load();
        ReleaseMutex(m);
    });
    Sleep(10);
    // Set before the release, so a waiter that only gets in after ReleaseMutex must see true.
    released = true;
    EXPECT_TRUE(ReleaseMutex(m));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_TRUE(sawRelease);
}

// Threads that take the mutex every way (waiting, trying, taking it again
// while holding it) never meet inside it; the counter is deliberately plain.
TEST(Mutex, ExcludesEveryOtherThread) {
    // Runs once unnamed and once named, since the two kinds are separate paths.
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"exclusion"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        Handle m(CreateMutexW(nullptr, FALSE, name));
        ASSERT_NE(m.h, nullptr);
        long counter = 0;
        std::atomic<int> inside{0};
        std::atomic<int> entries{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 500; ++i) {
                    // Roughly a third of the attempts only try. With t = 1, i = 2 gives (2 + 1) %
                    // 3 == 0, so it waits 0 ms. Of 500 iterations, 166 or 167 try and at least 333
                    // wait, which is the bound checked after the join.
                    DWORD wait = (i + t) % 3 == 0 ? 0 : INFINITE;
                    DWORD result = WaitForSingleObject(m, wait);
                    // A try that finds the mutex held just moves on.
                    if (result == WAIT_TIMEOUT) continue;
                    if (result != WAIT_OBJECT_0) {
                        ++failures;
                        continue;
                    }
                    // Must go from 0 to 1; any other old value means two threads are inside at
                    // once.
                    if (inside.fetch_add(1) != 0) ++failures;
                    // On every fifth iteration the thread takes the mutex again while holding it,
                    // and releases that extra hold before its outer one.
                    if (i % 5 == 0 && WaitForSingleObject(m, 0) != WAIT_OBJECT_0) ++failures;
                    ++counter;
                    ++entries;
                    if (i % 5 == 0 && !ReleaseMutex(m)) ++failures;
                    // Lowered before the final release so the next owner never sees it above zero.
                    inside.fetch_sub(1);
                    if (!ReleaseMutex(m)) ++failures;
                }
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(failures.load(), 0);
        // The unsynchronised counter matches only if no two increments overlapped.
        EXPECT_EQ(counter, entries.load());
        EXPECT_GE(entries.load(), 4 * 333);                 // every waiting attempt got in
        EXPECT_EQ(WaitOnOtherThread(m, 0), WAIT_OBJECT_0);  // left free
    }
}

// A wait keeps its mutex alive when the last handle is closed meanwhile, and
// still learns that the holder ended without releasing it.
TEST(Mutex, WaitOutlivesTheCloseOfItsHandle) {
    // A raw HANDLE, because the test closes it partway through and then checks that it has become
    // invalid.
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    std::atomic<bool> held{false}, leave{false};
    std::thread holder([&] {
        // The holder keeps the mutex until told to leave, then ends without releasing it.
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        held = true;
        while (!leave) Sleep(1);
    });
    while (!held) Sleep(1);
    DWORD result = WAIT_FAILED;
    std::atomic<pid_t> waiterTid{0};
    std::thread waiter([&] {
        // Recorded so WaitUntilAsleep can read this thread's state in /proc.
        waiterTid = gettid();
        result = WaitForSingleObject(m, INFINITE);
    });
    // The close must come while the wait is under way, not before it began:
    // a loaded machine can keep the new thread from its first step for long.
    while (waiterTid == 0) Sleep(1);
    EXPECT_TRUE(WaitUntilAsleep(waiterTid));
    // Closes the only handle while the waiter is blocked on it.
    EXPECT_TRUE(CloseHandle(m));
    leave = true;
    holder.join();
    waiter.join();
    // The holder thread's end abandons the mutex, and the still-waiting thread is told so.
    EXPECT_EQ(result, WAIT_ABANDONED);
    // The handle is gone, so a later wait fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Threads that end holding a mutex abandon it while others make, take and
// close mutexes, some of them closed while still held (gone before their
// holder ends).
TEST(Mutex, ThreadsEndHoldingMutexesWhileOthersComeAndGo) {
    constexpr int kThreads = 4;
    HANDLE kept[kThreads];
    for (HANDLE& mutex : kept) mutex = CreateMutexW(nullptr, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&kept, t] {
            // Each worker takes its kept mutex and ends without releasing it.
            EXPECT_EQ(WaitForSingleObject(kept[t], 0), WAIT_OBJECT_0);
            for (int i = 0; i < 300; ++i) {
                HANDLE taken = CreateMutexW(nullptr, FALSE, nullptr);
                HANDLE closedHeld = CreateMutexW(nullptr, FALSE, nullptr);
                EXPECT_EQ(WaitForSingleObject(taken, 0), WAIT_OBJECT_0);
                EXPECT_EQ(WaitForSingleObject(closedHeld, 0), WAIT_OBJECT_0);
                // Closes the last handle of a mutex this thread still holds.
                EXPECT_TRUE(CloseHandle(closedHeld));
                EXPECT_TRUE(ReleaseMutex(taken));
                EXPECT_TRUE(CloseHandle(taken));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        // Each kept mutex reports abandonment to the main thread. That wait also grants ownership,
        // hence the release that follows.
        EXPECT_EQ(WaitForSingleObject(kept[t], 0), WAIT_ABANDONED) << t;
        EXPECT_TRUE(ReleaseMutex(kept[t]));
        CloseHandle(kept[t]);
    }
}

TEST(Mutex, NamedHandlesShareOneMutex) {
    // Preset so that creating a new name must overwrite it with ERROR_SUCCESS.
    SetLastError(ERROR_ALREADY_EXISTS);
    Handle first(CreateMutexW(nullptr, TRUE, u"Local.Shared{1}"));
    ASSERT_NE(first.h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // Opening an existing mutex does not take it, even when asked to.
    Handle second(CreateMutexW(nullptr, TRUE, u"Local.Shared{1}"));
    ASSERT_NE(second.h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Both handles name the same held mutex, so another thread times out.
    EXPECT_EQ(WaitOnOtherThread(second, 0), WAIT_TIMEOUT);

    Handle other(CreateMutexW(nullptr, FALSE, u"Local.Shared{2}"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A different name gives a separate mutex, which is free.
    EXPECT_EQ(WaitOnOtherThread(other, 0), WAIT_OBJECT_0);

    EXPECT_TRUE(ReleaseMutex(second));  // the same mutex, owned by this thread
    // One release drops this thread's single hold, and the mutex is then free.
    EXPECT_EQ(WaitOnOtherThread(first, 0), WAIT_OBJECT_0);
}

TEST(Mutex, HeldByEndedThreadIsAbandoned) {
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"abandoned-in-process"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        Handle m(CreateMutexW(nullptr, FALSE, name));
        // The thread takes the mutex and ends while holding it.
        std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
        // An abandoned wait still hands ownership to the caller, so the release below succeeds.
        EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // reported once
        EXPECT_TRUE(ReleaseMutex(m));
    }
}

// A child process holding `name` until it is killed.
class Holder {
  public:
    // Spawns QZX_MUTEX_HOLDER with the name as its only argument, its stdout redirected to the
    // pipe's write end.
    explicit Holder(const std::string& name) {
        int fds[2];
        // If pipe2 fails, pid_ and out_ stay -1, so WaitHeld returns false and the destructor does
        // nothing. O_CLOEXEC keeps the pipe out of the child apart from its dup2 copy on stdout.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string path = QZX_MUTEX_HOLDER;
        char* argv[] = {path.data(), const_cast<char*>(name.c_str()), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Holder() {
        Kill();
        if (out_ >= 0) ::close(out_);
    }
    // Blocks until the child holds the mutex; false when it ended first.
    bool WaitHeld() {
        char c = 0;
        // Only the single byte '1' counts as held. End of file, an error or any other byte gives
        // false.
        return pid_ > 0 && ::read(out_, &c, 1) == 1 && c == '1';
    }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Makes the destructor's second Kill do nothing.
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Thread-local and static objects destroyed late (a soup in a static, say)
// may still lock; by then the thread's own bookkeeping is gone.
TEST(Mutex, LockingFromALateThreadLocalDestructorIsSafe) {
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    std::thread([m] {
        struct Late {
            HANDLE mutex = nullptr;
            ~Late() {
                // Locks at thread exit, after the thread's other thread-local state may already be
                // destroyed.
                if (WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0) ReleaseMutex(mutex);
            }
        };
        thread_local Late late;  // built before the first lock, so destroyed after
        late.mutex = m;
        ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
        ReleaseMutex(m);
    }).join();
    // Free again: the late destructor released the mutex, and the thread's end did not leave it
    // abandoned.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST(Mutex, NamedMutexExcludesOtherProcessesAndIsAbandonedByItsDeath) {
    const char16_t* name = u"{cross-process-holder}";
    Holder child("{cross-process-holder}");
    ASSERT_TRUE(child.WaitHeld());

    // TRUE does not take the mutex, because the child's mutex already exists.
    Handle m(CreateMutexW(nullptr, TRUE, name));
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);

    child.Kill();
    // Killing the child abandons the mutex, and the waiting caller gets it within ten seconds.
    EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    // Closed and nulled so that no handle stays open and the Handle does not close it twice.
    CloseHandle(m.h);
    m.h = nullptr;

    // Nobody has it open any more, and it was left clean.
    Handle again(CreateMutexW(nullptr, FALSE, name));
    // ERROR_SUCCESS shows that the mutex was created anew rather than reopened.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(again));
}

TEST(Mutex, AbandonedMarkerOutlivesEveryHandle) {
    Holder child("marker-left-set");
    ASSERT_TRUE(child.WaitHeld());
    child.Kill();
    Handle m(CreateMutexW(nullptr, FALSE, u"marker-left-set"));
    // No handle is open after the child's death, yet a new open below still finds the abandoned
    // mark.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Mutex, NameNeverLeavesTheMutexFolder) {
    // 300 characters exceed the 200 limit, and longOther differs only past that point, yet it must
    // still get its own file.
    std::u16string longName(300, u'x');
    std::u16string longOther = longName + u'y';
    std::set<std::string> seen;
    // The list pairs a/b with a_002fb, so a name that already looks escaped must get a file
    // different from the one produced by escaping.
    for (const std::u16string& name :
         {std::u16string(u"../../escape"), std::u16string(u"/abs"), std::u16string(u"."),
          std::u16string(u".."), std::u16string(u"a/b"), std::u16string(u"a_002fb"),
          std::u16string(u"Global\\x"), std::u16string(u"\u00e9\U0001F600"),
          std::u16string(u"{DEADE49F-0F51-48a6-9853-84DBE9985AFF}"), longName, longOther}) {
        std::string file = platform::MutexFileName(name);
        SCOPED_TRACE(file);
        EXPECT_FALSE(file.empty());
        EXPECT_LE(file.size(), 200u);
        EXPECT_EQ(file.find('/'), std::string::npos);
        EXPECT_NE(file[0], '.');
        EXPECT_TRUE(seen.insert(file).second) << "two names share a file";
    }
    // The exact escaped form that braces take.
    EXPECT_EQ(platform::MutexFileName(u"{DEADE49F-0F51}"), "_007bDEADE49F-0F51_007d");

    Handle m(CreateMutexW(nullptr, FALSE, u"../../escape"));
    ASSERT_NE(m.h, nullptr);
    std::filesystem::path dir = platform::PlatformDir("mutex");
    // The file is created inside PlatformDir("mutex") and nowhere the raw name would lead.
    EXPECT_TRUE(std::filesystem::exists(dir / platform::MutexFileName(u"../../escape")));
    EXPECT_FALSE(std::filesystem::exists(dir / "../../escape"));
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "escape"));
}

TEST(Event, AutoResetReleasesOneWaitManualResetStays) {
    // The auto-reset event is created signaled, and the first wait uses that signal up.
    Handle autoReset(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoReset, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(autoReset));
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);

    // The manual-reset event stays signaled across waits until ResetEvent.
    Handle manual(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST(Event, SetWakesWaiterOnAnotherThread) {
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(e, INFINITE); });
    Sleep(10);
    SetEvent(e);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(Sync, WrongHandlesAreRefused) {
    Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SetLastError(0);
    // A handle of the wrong kind is refused with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(nullptr));

    // Named events are not supported: creating one returns null with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Interlocked, ReturnThePreviousValue) {
    LONG value = 5;
    EXPECT_EQ(InterlockedExchange(&value, 7), 5);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 1), 7);  // no match: unchanged
    EXPECT_EQ(value, 7);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 7), 7);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedIncrement(&value), 10);
    EXPECT_EQ(InterlockedDecrement(&value), 9);

    int a = 0, b = 0;
    void* p = &a;
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    // The comparand &a does not match the current &b, so p stays unchanged and &b is returned.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &a), &b);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &b), &b);
    EXPECT_EQ(p, nullptr);
}

TEST(Interlocked, CountsFromManyThreads) {
    LONG count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) InterlockedIncrement(&count);
        });
    for (auto& t : threads) t.join();
    // 4 threads × 1000 increments; any lost update would leave the count below 4000.
    EXPECT_EQ(count, 4000);
}

}  // namespace
