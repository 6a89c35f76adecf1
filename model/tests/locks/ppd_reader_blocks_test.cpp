// Readers of different PPDs on different threads take their memory blocks
// from one process-wide pool and give them back to it: each reader keeps its
// own texts, however the blocks travel between them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "model/ppdparser/reader.h"
#include "model/ppdparser/testing/memory_source.h"

namespace PPDParser {
namespace {

TEST(PPDReaderBlocks, ReadersOnManyThreadsKeepTheirOwnTexts) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 4;
    constexpr int kStatements = 2500;  // several blocks per reader
    std::atomic<bool> go{false};
    std::atomic<int> intact{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string tag = "T" + std::to_string(t) + "_";
            MemorySource::Blocks blocks;
            std::string& text = blocks[u"main"];
            for (int i = 0; i < kStatements; ++i) {
                text += "*Key " + tag + std::to_string(i) + ": \"" + tag + "value\"\n";
            }
            MemorySource source(&blocks, nullptr, nullptr);
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                CPPDSettings settings(&source);
                if (settings.Parse(u"main", &source) != 1 || settings.BuildLists() != 1) return;
                if (settings.Statements().size() != std::size_t(kStatements)) return;
                int i = 0;
                for (const PPDStatement* s : settings.Statements()) {
                    const std::string option = tag + std::to_string(i++);
                    if (s->Option() != std::u16string(option.begin(), option.end())) return;
                }
                ++intact;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(intact.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace PPDParser
