#include "model/nodepool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

namespace model {
namespace {

// Once a process keeps chunks, a chunk given is handed out again whole to
// the next request it holds, not to one under half its size. (The builds of
// the tests before this one may have left chunks of any size kept.)
TEST(KeptChunks, TakenAgainBySize) {
    std::size_t size = 0;
    KeepChunks();
    FreeKeptChunks();
    void* kept = TakeChunk(64 * 1024, &size);
    GiveChunk(kept, size);
    // Not for a request under half its size ...
    void* small = TakeChunk(16 * 1024, &size);
    EXPECT_NE(small, kept);
    EXPECT_EQ(size, 16u * 1024);
    // ... but whole for one it holds, the smallest that fits.
    GiveChunk(small, size);
    EXPECT_EQ(TakeChunk(12 * 1024, &size), small);
    EXPECT_EQ(size, 16u * 1024);
    EXPECT_EQ(TakeChunk(40 * 1024, &size), kept);
    EXPECT_EQ(size, 64u * 1024);
    GiveChunk(small, 16 * 1024);
    GiveChunk(kept, 64 * 1024);
    EXPECT_EQ(TakeChunk(16 * 1024, &size), small);
    EXPECT_EQ(TakeChunk(64 * 1024, &size), kept);

    GiveChunk(small, 16 * 1024);
    GiveChunk(kept, 64 * 1024);
}

// Chunks given once the kept set is full are freed: the set keeps as many
// as it holds, and nothing is written past it.
TEST(KeptChunks, MoreThanTheSetHoldsAreFreed) {
    KeepChunks();
    FreeKeptChunks();
    constexpr std::size_t kChunk = 64;
    std::vector<void*> chunks;
    for (std::size_t i = 0; i < kMostKeptChunks + 16; ++i) {
        std::size_t size = 0;
        chunks.push_back(TakeChunk(kChunk, &size));
    }
    for (void* chunk : chunks) GiveChunk(chunk, kChunk);
    EXPECT_EQ(KeptChunkBytes(), kMostKeptChunks * kChunk);
    // Each kept chunk is handed out again once.
    std::set<void*> taken;
    for (std::size_t i = 0; i < kMostKeptChunks; ++i) {
        std::size_t size = 0;
        taken.insert(TakeChunk(kChunk, &size));
    }
    EXPECT_EQ(taken.size(), kMostKeptChunks);
    EXPECT_EQ(KeptChunkBytes(), 0u);
    for (void* chunk : taken) {
        EXPECT_NE(std::find(chunks.begin(), chunks.end(), chunk), chunks.end());
        GiveChunk(chunk, kChunk);
    }
    FreeKeptChunks();
}

}  // namespace
}  // namespace model
