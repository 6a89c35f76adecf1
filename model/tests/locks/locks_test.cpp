/*
 * Tests the lock types. AutoMutex is a named mutex that records its owner thread and keeps no
 * count of repeated locks. AutoLock holds such a mutex for one scope. QueueLock grants threads in
 * arrival order through a shared atomic tail pointer. Syncher guards an owned object behind Lock
 * and Unlock. HolderSite builds a process-wide object once, and DestroyProcessHolders tears these
 * objects down in reverse order of creation. Whether a named mutex is taken is probed from a
 * separate thread through the Win32-style calls.
 */
#include "model/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/root.h"
#include "platform/kernel/sync.h"

namespace model {
namespace {

// Whether another thread finds the named mutex taken.
bool TakenElsewhere(const char16_t* name) {
    // The probe runs on a new thread because the owner itself never waits. A zero timeout returns
    // at once, and a mutex won by the probe is released again so that the check leaves its state
    // unchanged.
    DWORD result = WAIT_FAILED;
    std::thread([&] {
        HANDLE h = CreateMutexW(nullptr, FALSE, name);
        result = WaitForSingleObject(h, 0);
        if (result == WAIT_OBJECT_0) ReleaseMutex(h);
        CloseHandle(h);
    }).join();
    // WAIT_TIMEOUT means another thread holds it; WAIT_OBJECT_0 means it was free.
    return result == WAIT_TIMEOUT;
}

TEST(AutoMutex, RecordsItsOwnerAndDoesNotCountHolds) {
    AutoMutex m(u"owner-semantics");
    ASSERT_TRUE(m.IsValid());
    EXPECT_TRUE(m.CreatedNew());
    // An owner of 0 means no thread holds the mutex.
    EXPECT_EQ(m.Owner(), 0u);

    EXPECT_TRUE(m.Lock());
    EXPECT_EQ(m.Owner(), GetCurrentThreadId());
    EXPECT_TRUE(m.Lock());  // the owner does not wait
    EXPECT_TRUE(TakenElsewhere(u"owner-semantics"));

    // Unlock from a thread other than the owner is ignored, so the mutex stays held.
    std::thread([&] { m.Unlock(); }).join();  // not the owner: no effect
    EXPECT_EQ(m.Owner(), GetCurrentThreadId());
    EXPECT_TRUE(TakenElsewhere(u"owner-semantics"));

    m.Unlock();  // one Unlock after two Locks releases
    EXPECT_EQ(m.Owner(), 0u);
    EXPECT_FALSE(TakenElsewhere(u"owner-semantics"));
    m.Unlock();  // unheld: nothing to do
    EXPECT_FALSE(TakenElsewhere(u"owner-semantics"));

    AutoMutex same(u"owner-semantics");
    EXPECT_FALSE(same.CreatedNew());
    // A default-built, unnamed AutoMutex also reports that it was created new.
    EXPECT_TRUE(AutoMutex().CreatedNew());
}

TEST(AutoMutex, WaiterProceedsAfterOneUnlockOfTwoLocks) {
    AutoMutex m;
    ASSERT_TRUE(m.Lock());
    ASSERT_TRUE(m.Lock());
    DWORD ownerSeen = 0;
    std::thread waiter([&] {
        // The waiter blocks until the main thread's single Unlock releases the mutex it locked
        // twice.
        EXPECT_TRUE(m.Lock());
        ownerSeen = m.Owner();
        m.Unlock();
    });
    m.Unlock();
    waiter.join();  // would never return while the mutex stayed held
    EXPECT_NE(ownerSeen, 0u);
    // The owner seen by the waiter is its own id, not the main thread's.
    EXPECT_NE(ownerSeen, GetCurrentThreadId());
}

TEST(AutoMutex, MutexThatCannotBeCreatedIsNeverHeld) {
    // A root under a regular file cannot be made, so no named mutex can be.
    std::string root = platform::PlatformRoot();
    ::setenv(platform::kRootVariable, "/dev/null/root", 1);
    // The mutex is built while the root variable points under /dev/null, and the variable is
    // restored right after so that later tests are unaffected.
    AutoMutex m(u"cannot-create");
    ::setenv(platform::kRootVariable, root.c_str(), 1);

    EXPECT_FALSE(m.IsValid());
    EXPECT_FALSE(m.Lock());
    EXPECT_EQ(m.Owner(), 0u);
    m.Unlock();
    // An AutoLock over a mutex that could not be made, or over null, reports that it holds
    // nothing.
    AutoLock lock(&m);
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(AutoLock(nullptr).Held());
}

TEST(AutoLock, HoldsForItsScope) {
    AutoMutex m(u"scoped");
    {
        AutoLock lock(&m);
        EXPECT_TRUE(lock.Held());
        EXPECT_EQ(m.Owner(), GetCurrentThreadId());
        EXPECT_TRUE(TakenElsewhere(u"scoped"));
    }
    EXPECT_EQ(m.Owner(), 0u);
    EXPECT_FALSE(TakenElsewhere(u"scoped"));
}

TEST(QueueLock, GrantsInArrivalOrder) {
    // tail points at the newest QueueLock in line; null means no thread holds or waits.
    std::atomic<QueueLock*> tail{nullptr};
    std::vector<int> order;
    std::vector<std::thread> threads;
    {
        // Holding the lock first lines up all three threads behind it in arrival order, and
        // releasing it at the closing brace starts the chain.
        QueueLock held(&tail);
        for (int id = 1; id <= 3; ++id) {
            QueueLock* before = tail.load();
            threads.emplace_back([&, id] {
                QueueLock lock(&tail);
                // order is a plain vector, guarded only by the queue lock.
                order.push_back(id);
            });
            // Queue the next thread only once this one has swapped itself in.
            while (tail.load() == before) std::this_thread::yield();
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // After the last release, tail is null again.
    EXPECT_EQ(tail.load(), nullptr);
}

TEST(QueueLock, ReleaseWithoutWaiterLeavesTailEmpty) {
    std::atomic<QueueLock*> tail{nullptr};
    { QueueLock lock(&tail); }
    EXPECT_EQ(tail.load(), nullptr);
    { QueueLock again(&tail); }  // taken without waiting
    EXPECT_EQ(tail.load(), nullptr);
}

TEST(QueueLock, ExcludesManyThreads) {
    std::atomic<QueueLock*> tail{nullptr};
    long counter = 0;  // unguarded but for the lock: a race would show
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                QueueLock lock(&tail);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    // Six threads each add 300, so 1800; any lost update would leave it lower.
    EXPECT_EQ(counter, 6 * 300);
    EXPECT_EQ(tail.load(), nullptr);
}

// Destroyed paths are logged under logLock because destructors may run on any thread, and
// constructions are counted atomically so the HolderSite tests can see how many objects were
// built.
struct Thing {
    static inline std::mutex logLock;
    static inline std::vector<std::u16string> destroyed;
    static inline std::atomic<int> constructed{0};

    explicit Thing(const char16_t* p = nullptr) : path(p ? p : u"") { ++constructed; }
    virtual ~Thing() {
        std::lock_guard guard(logLock);
        destroyed.push_back(path);
    }
    std::u16string path;
    long count = 0;
};

struct DerivedThing : Thing {
    using Thing::Thing;
    // The suffix is added before the base destructor logs the path, so a logged "d+derived" shows
    // deletion went through the virtual destructor.
    ~DerivedThing() override { path += u"+derived"; }
};

TEST(Syncher, SerialisesUsersOfItsObject) {
    Syncher<Thing> holder(std::make_unique<Thing>());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // count is not atomic, so the 1200 increments only add up if Lock grants the
                // object to one thread at a time.
                Thing* thing = holder.Lock();
                ASSERT_NE(thing, nullptr);
                ++thing->count;
                holder.Unlock(thing);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(holder.Peek()->count, 4 * 300);
}

TEST(Syncher, UnlockWithNullDoesNothing) {
    Syncher<Thing> holder(std::make_unique<Thing>());
    holder.Unlock(nullptr);  // not held: nothing to release
    Thing* thing = holder.Lock();
    ASSERT_NE(thing, nullptr);
    holder.Unlock(nullptr);  // still held
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        Thing* mine = holder.Lock();
        acquired = true;
        holder.Unlock(mine);
    });
    // After 20 ms the other thread should have tried to lock, and it must still be blocked.
    Sleep(20);
    EXPECT_FALSE(acquired.load());
    holder.Unlock(thing);
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(Syncher, WithoutObjectLocksNothingAndDeletesThroughVirtualDestructor) {
    Syncher<Thing> empty(nullptr);
    EXPECT_EQ(empty.Lock(), nullptr);
    EXPECT_EQ(empty.Peek(), nullptr);
    empty.Unlock(nullptr);

    Thing::destroyed.clear();
    { Syncher<Thing> holder(std::make_unique<DerivedThing>(u"d")); }
    EXPECT_EQ(Thing::destroyed, (std::vector<std::u16string>{u"d+derived"}));
}

class HolderSiteTest : public testing::Test {
  protected:
    // Sites are emptied before and after each test, so each test builds its objects anew.
    void SetUp() override {
        DestroyProcessHolders();
        Thing::destroyed.clear();
        Thing::constructed = 0;
    }
    void TearDown() override { DestroyProcessHolders(); }
};

Syncher<Thing>* GetShared() {
    // constinit makes the static site constant-initialized, before any thread can call Get.
    static constinit HolderSite<Syncher<Thing>> site;
    return site.Get([] {
        Sleep(5);  // widen the window in which a second builder would start
        return NewSyncher<Thing>(u"shared");
    });
}

TEST_F(HolderSiteTest, ConcurrentGettersBuildOneObject) {
    constexpr int kThreads = 8;
    // The latch lets all eight threads start together, so they race into Get.
    std::latch start(kThreads);
    std::vector<Syncher<Thing>*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            got[t] = GetShared();
        });
    for (auto& t : threads) t.join();
    // Only one Thing was constructed, though eight threads asked at once.
    EXPECT_EQ(Thing::constructed.load(), 1);
    ASSERT_NE(got[0], nullptr);
    for (auto* holder : got) EXPECT_EQ(holder, got[0]);
}

Syncher<Thing>* GetWithPath(const char16_t* path) {
    static constinit HolderSite<Syncher<Thing>> site;
    return site.Get([&] { return NewSyncher<Thing>(path); });
}

TEST_F(HolderSiteTest, FirstCallersArgumentIsKept) {
    Syncher<Thing>* first = GetWithPath(u"first.oem");
    ASSERT_NE(first, nullptr);
    // Once built, later arguments, null or not, are ignored.
    EXPECT_EQ(GetWithPath(nullptr), first);
    EXPECT_EQ(GetWithPath(u"second.oem"), first);
    EXPECT_EQ(first->Peek()->path, u"first.oem");
}

TEST_F(HolderSiteTest, FailedBuildIsRetried) {
    static constinit HolderSite<Syncher<Thing>> site;
    int calls = 0;
    auto build = [&]() -> std::unique_ptr<Syncher<Thing>> {
        // The first build answers null; Get passes that on and does not keep it, so the next call
        // builds again.
        if (++calls == 1) return nullptr;
        return NewSyncher<Thing>(u"retried");
    };
    EXPECT_EQ(site.Get(build), nullptr);
    Syncher<Thing>* holder = site.Get(build);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->Peek()->path, u"retried");
    EXPECT_EQ(site.Get(build), holder);
    // The third Get answers the kept object without calling build.
    EXPECT_EQ(calls, 2);
}

TEST_F(HolderSiteTest, DestroyedInReverseOrderOfCreation) {
    static constinit HolderSite<Syncher<Thing>> a, b, c;
    auto get = [](HolderSite<Syncher<Thing>>& site, const char16_t* name) {
        return site.Get([&] { return NewSyncher<Thing>(name); });
    };
    get(b, u"b");
    get(a, u"a");
    get(c, u"c");
    get(b, u"again");
    DestroyProcessHolders();
    // The order of creation is b, a, c (the second Get of b builds nothing), so they are destroyed
    // as c, a, b.
    EXPECT_EQ(Thing::destroyed, (std::vector<std::u16string>{u"c", u"a", u"b"}));

    // A site used after unload builds anew.
    Syncher<Thing>* rebuilt = get(a, u"a2");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->Peek()->path, u"a2");
}

TEST_F(HolderSiteTest, HoldsAnAutoMutexToo) {
    static constinit HolderSite<AutoMutex> site;
    // A site can hold an AutoMutex as well as a Syncher.
    AutoMutex* m = site.Get([] { return std::make_unique<AutoMutex>(u"site-mutex"); });
    ASSERT_NE(m, nullptr);
    AutoLock lock(m);
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(TakenElsewhere(u"site-mutex"));
}

}  // namespace
}  // namespace model
