// A soup held by one thread keeps every other thread out until it lets go:
// the first time anyone waits for it, and every time after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "model/soup.h"

namespace model {
namespace {

TEST(SoupLock, HolderKeepsOthersOutTheFirstTimeTheyWaitAndAfter) {
    CStrSoup soup;
    constexpr int kThreads = 4;
    for (int round = 0; round < 2; ++round) {
        const std::u16string prefix = round == 0 ? u"first " : u"second ";
        const std::int32_t before = soup.Count();
        std::atomic<int> started{0};
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        {
            CBaseSoup::Hold hold(soup);
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    started.fetch_add(1);
                    soup.Intern(prefix + u"thread " + std::u16string(1, char16_t(u'a' + t)));
                    done.fetch_add(1);
                    for (int i = 0; i < 50; ++i) soup.Intern(prefix + u"shared");
                });
            }
            while (started.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                soup.Intern(prefix + u"holder " + std::u16string(1, char16_t(u'a' + i % 26)));
                if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(done.load(), 0) << round;
            EXPECT_EQ(soup.Count(), before + 26) << round;
        }
        for (std::thread& thread : threads) thread.join();
        // Each thread's own text, and the shared one once.
        EXPECT_EQ(soup.Count(), before + 26 + kThreads + 1) << round;
    }
}

// A hold taken again inside a hold (a build's step that holds the soup for
// its own calls) leaves the outer hold in force when it ends: another thread
// still waits for the outer one's end.
TEST(SoupLock, ANestedHoldThatEndsKeepsTheOuterHold) {
    CStrSoup soup;
    std::atomic<bool> interned{false};
    std::thread other;
    {
        CBaseSoup::Hold outer(soup);
        {
            CBaseSoup::Hold inner(soup);
            soup.Intern(u"inner");
        }
        other = std::thread([&] {
            soup.Intern(u"other");
            interned.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(interned.load());
        EXPECT_EQ(soup.Intern(u"outer"), 1);
    }
    other.join();
    EXPECT_TRUE(interned.load());
    EXPECT_EQ(soup.Find(u"other"), 2);
}

}  // namespace
}  // namespace model
