// Threads making settings from one loaded soup ask for the predefined keys'
// slots at once: the first asks resolve under the soup's lock, later ones read
// without it, and every thread gets the slot a lookup gives.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "model/soup.h"

namespace model {
namespace {

TEST(SoupPredefinedSlots, ThreadsResolvingAtOnceAgreeWithALookup) {
    CStrSoup built;
    for (const char16_t* text : {u"None", u"*PageSize", u"A4", u"*QZDuplex", u"None"})
        built.Add(text);
    std::vector<std::uint8_t> blob(built.Serialize(nullptr, 0));
    ASSERT_EQ(built.Serialize(blob.data(), blob.size()), blob.size());
    CStrSoup loaded;
    ASSERT_EQ(loaded.Deserialize(blob.data(), blob.size()), 1);

    const std::int32_t ids[] = {QZ_PROP_NONE, QZ_PROP_PAGESIZE, QZ_PROP_DUPLEX, QZ_PROP_FALSE};
    std::atomic<bool> go{false};
    std::vector<std::vector<std::int32_t>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slots : seen) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < 100; ++round) {
                for (std::int32_t id : ids) {
                    const std::int32_t slot = loaded.GetPredefinedSlot(id, true).Value();
                    if (round == 0) slots.push_back(slot);
                }
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    // "*False" was missing: added once, by whichever thread came first.
    const std::vector<std::int32_t> expected = {4, 1, 3, 5};
    for (const auto& slots : seen) EXPECT_EQ(slots, expected);
    EXPECT_EQ(loaded.Count(), 6);
    EXPECT_EQ(loaded.Find(u"None"), 4);
}

}  // namespace
}  // namespace model
