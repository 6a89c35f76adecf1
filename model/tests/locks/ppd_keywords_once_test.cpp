// Several threads reading different PPDs look keywords up at once, the first
// lookups of the process among them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "model/ppdparser/keywords.h"

namespace PPDParser {
namespace {

TEST(PPDKeywordTableOnce, ConcurrentFirstLookupsAllFindTheirRows) {
    std::atomic<bool> go{false};
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            CPPDStmtInfo info;
            const PPDKeywordRow* row = info.FindPPDKeyword(u"*pagesize");
            if (row != nullptr && row->id == 109 && info.FindPPDKeyword(u"*QZXRange") != nullptr) {
                ++found;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(found.load(), 8);
}

}  // namespace
}  // namespace PPDParser
