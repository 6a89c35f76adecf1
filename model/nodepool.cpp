/*
 * Keeps a process-wide, mutex-guarded store of freed chunks so that pools and arenas can reuse
 * memory instead of handing it back to the heap. TakeChunk reuses the smallest kept chunk that
 * fits and is at most about twice the request; otherwise it allocates. GiveChunk keeps a chunk
 * only after KeepChunks and within the count and byte caps; otherwise it frees it.
 */
#include "model/nodepool.h"

#include <array>
#include <mutex>
#include <type_traits>

namespace model {

namespace {

// The kept chunks. Never destroyed: a pool that goes after the process's
// static objects still finds it; what it holds at exit is still reachable.
struct KeptChunks {
    struct Kept {
        void* chunk;
        std::size_t size;
    };
    std::mutex mutex;
    bool keeping = false;
    std::size_t bytes = 0;
    std::size_t count = 0;
    std::array<Kept, kMostKeptChunks> kept{};
};

static_assert(std::is_trivially_destructible_v<KeptChunks>);

KeptChunks& Kept() {
    static constinit KeptChunks chunks;
    return chunks;
}

}  // namespace

void* TakeChunk(std::size_t bytes, std::size_t* size) {
    KeptChunks& kept = Kept();
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        std::size_t best = kept.count;
        for (std::size_t i = 0; i < kept.count; ++i) {
            const std::size_t has = kept.kept[i].size;
            // Example: a request of 100 bytes accepts kept chunks of 100 to 201 bytes, because
            // halving truncates, and the smallest of those wins.
            if (has >= bytes && has / 2 <= bytes &&
                (best == kept.count || has < kept.kept[best].size))
                best = i;
        }
        if (best != kept.count) {
            const KeptChunks::Kept taken = kept.kept[best];
            // The last kept chunk fills the taken slot, so removal takes constant time and the
            // order is not kept.
            kept.kept[best] = kept.kept[--kept.count];
            kept.bytes -= taken.size;
            *size = taken.size;
            return taken.chunk;
        }
    }
    *size = bytes;
    // Without a fitting kept chunk a new one is allocated at exactly the requested size, and
    // failure throws.
    return ::operator new(bytes);
}

void GiveChunk(void* chunk, std::size_t size) noexcept {
    KeptChunks& kept = Kept();
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.keeping && kept.count < kMostKeptChunks && kept.bytes + size <= kKeptChunkBytes) {
            kept.kept[kept.count++] = {chunk, size};
            kept.bytes += size;
            return;
        }
    }
    ::operator delete(chunk);
}

void KeepChunks() noexcept {
    KeptChunks& kept = Kept();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    kept.keeping = true;
}

void FreeKeptChunks() noexcept {
    KeptChunks& kept = Kept();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    for (std::size_t i = 0; i < kept.count; ++i) ::operator delete(kept.kept[i].chunk);
    kept.count = 0;
    kept.bytes = 0;
}

std::size_t KeptChunkBytes() noexcept {
    KeptChunks& kept = Kept();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.bytes;
}

}  // namespace model
