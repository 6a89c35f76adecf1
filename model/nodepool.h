// Node storage for the option model's maps: a forest holds a node per key,
// and a configuration loads thousands of them at once and frees them all
// together. Blocks of one size are carved from chunks that grow with use,
// reused once freed, and given back with the pool. The lists of a forest
// (options per key, targets per constraint source) come from an arena that
// gives back nothing before it is released as a whole.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace model {

// Chunks of the pools and arenas gone, kept for those to come: a process
// that builds configurations one after another would otherwise give every
// build's memory back to the system (malloc unmaps large chunks and trims
// the heap's top) and fault it in again at the next. Nothing is kept before
// KeepChunks(), which a process's second build calls, so that a process
// that builds one configuration holds no more for its life, nor at its
// peak; and at most kKeptChunkBytes in at most kMostKeptChunks are kept.
inline constexpr std::size_t kKeptChunkBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMostKeptChunks = 128;
// Memory of at least bytes, aligned for any object: a kept chunk when one of
// bytes to twice as many is there, else a new one. Its size goes to *size.
void* TakeChunk(std::size_t bytes, std::size_t* size);
// Keeps the chunk (TakeChunk's, of that size) for the next taker or frees it.
void GiveChunk(void* chunk, std::size_t size) noexcept;
// From now on chunks given are kept.
void KeepChunks() noexcept;
// Frees every chunk kept so far (keeping goes on): a start from nothing.
void FreeKeptChunks() noexcept;
// The bytes of the chunks kept now.
std::size_t KeptChunkBytes() noexcept;

// One owner's pool, never shared between threads (its container is not
// either).
class NodePool {
  public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool() {
        for (const auto& [chunk, size] : chunks_) GiveChunk(chunk, size);
    }

    // Whether a block of size and alignment comes from the pool: the first
    // single-node request fixes the block size, every other size goes to
    // the heap. The answer never changes for a size once asked.
    bool Serves(std::size_t size, std::size_t alignment) {
        if (blockSize_ == 0 && size >= sizeof(FreeBlock) && alignment <= kAlignment) {
            // Blocks as close as the node's own alignment (and a free
            // block's) lets them: a node of 72 bytes takes 72, not 80.
            const std::size_t step = std::max(alignment, alignof(FreeBlock));
            blockSize_ = (size + step - 1) / step * step;
            served_ = size;
        }
        return size == served_;
    }
    void* Allocate() {
        if (free_ != nullptr) {
            FreeBlock* block = free_;
            free_ = block->next;
            return block;
        }
        if (left_ == 0) Grow();
        std::byte* block = next_;
        next_ += blockSize_;
        --left_;
        return block;
    }
    void Deallocate(void* block) {
        auto* freed = ::new (block) FreeBlock{free_};
        free_ = freed;
    }
    // The next chunk the pool needs holds at least blocks: an owner that
    // knows how many nodes it is about to make gets them in one chunk.
    void Expect(std::size_t blocks) { expected_ = blocks; }

  private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr std::size_t kAlignment = alignof(std::max_align_t);
    static constexpr std::size_t kFirstChunk = 16;
    static constexpr std::size_t kLargestChunk = 4096;

    // Once a chunk, out of line: the blocks' own path stays short where it
    // is inlined.
    [[gnu::noinline]] void Grow() {
        std::size_t blocks =
            chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, 2 * lastBlocks_);
        blocks = std::max(blocks, std::exchange(expected_, 0));
        chunks_.reserve(chunks_.size() + 1);
        std::size_t size = 0;
        void* chunk = TakeChunk(blocks * blockSize_, &size);
        chunks_.emplace_back(chunk, size);
        next_ = static_cast<std::byte*>(chunk);
        left_ = size / blockSize_;
        lastBlocks_ = blocks;
    }

    std::size_t blockSize_ = 0;
    std::size_t served_ = 0;
    FreeBlock* free_ = nullptr;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t lastBlocks_ = 0;
    std::size_t expected_ = 0;
    std::vector<std::pair<void*, std::size_t>> chunks_;  // TakeChunk's, with their sizes
};

// A standard allocator over a pool: single nodes of the pool's size come
// from it, anything else from the heap.
template <class T>
class PoolAllocator {
  public:
    using value_type = T;

    explicit PoolAllocator(NodePool* pool) noexcept : pool_(pool) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : pool_(other.Pool()) {}

    T* allocate(std::size_t n) {
        if (n == 1 && pool_->Serves(sizeof(T), alignof(T))) {
            return static_cast<T*>(pool_->Allocate());
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1 && pool_->Serves(sizeof(T), alignof(T))) {
            pool_->Deallocate(p);
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }

    NodePool* Pool() const noexcept { return pool_; }
    template <class U>
    bool operator==(const PoolAllocator<U>& other) const noexcept {
        return pool_ == other.Pool();
    }

  private:
    NodePool* pool_;
};

// Memory for lists that are made once and freed together: blocks are cut
// from chunks one after the other, nothing is given back before Release.
// A list of known length costs no allocation of its own and nothing to free.
class ListArena {
  public:
    ListArena() = default;
    ListArena(const ListArena&) = delete;
    ListArena& operator=(const ListArena&) = delete;
    ~ListArena() { Release(); }

    void* Allocate(std::size_t bytes, std::size_t alignment) {
        std::size_t skip = Misalignment(alignment);
        if (bytes > left_ || skip > left_ - bytes) {
            Grow(bytes + alignment);
            skip = Misalignment(alignment);
        }
        std::byte* block = next_ + skip;
        next_ = block + bytes;
        left_ -= skip + bytes;
        return block;
    }
    // Room for bytes more in the chunk in use or the next one: lists whose
    // total is known take one chunk of that size.
    void Reserve(std::size_t bytes) {
        if (bytes > left_) Grow(bytes);
    }
    // Frees every chunk; lists cut from them must be gone.
    void Release() {
        while (chunks_ != nullptr) {
            Chunk* next = chunks_->next;
            GiveChunk(chunks_, chunks_->size);
            chunks_ = next;
        }
        next_ = nullptr;
        left_ = 0;
        nextChunk_ = kFirstChunk;
    }

  private:
    struct alignas(std::max_align_t) Chunk {
        Chunk* next;
        std::size_t size;  // with this head
    };
    static constexpr std::size_t kFirstChunk = 1024;
    static constexpr std::size_t kLargestChunk = 64 * 1024;

    std::size_t Misalignment(std::size_t alignment) const {
        const auto at = reinterpret_cast<std::uintptr_t>(next_);
        return (alignment - at % alignment) % alignment;
    }
    [[gnu::noinline]] void Grow(std::size_t bytes) {
        const std::size_t room = std::max(bytes, nextChunk_);
        std::size_t size = 0;
        void* memory = TakeChunk(sizeof(Chunk) + room, &size);
        chunks_ = ::new (memory) Chunk{chunks_, size};
        next_ = reinterpret_cast<std::byte*>(chunks_ + 1);
        left_ = size - sizeof(Chunk);
        nextChunk_ = std::min(kLargestChunk, 2 * nextChunk_);
    }

    Chunk* chunks_ = nullptr;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t nextChunk_ = kFirstChunk;
};

// The arena of no list: an allocator over it marks a list slot that holds
// none (nothing is ever taken from it).
inline ListArena& NoListArena() noexcept {
    static ListArena arena;
    return arena;
}

// A standard allocator over an arena, or over the heap when it has none (a
// list made apart from any forest). Like a polymorphic allocator, a copied
// container takes the heap and containers never trade their allocators: a
// list copied out of a forest is its holder's own and outlives the forest.
template <class T>
class ArenaAllocator {
  public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;

    ArenaAllocator() noexcept = default;
    explicit ArenaAllocator(ListArena* arena) noexcept : arena_(arena) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.Arena()) {}

    T* allocate(std::size_t n) {
        if (arena_ == nullptr) return std::allocator<T>().allocate(n);
        return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (arena_ == nullptr) std::allocator<T>().deallocate(p, n);
    }
    ArenaAllocator select_on_container_copy_construction() const noexcept { return {}; }

    ListArena* Arena() const noexcept { return arena_; }
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const noexcept {
        return arena_ == other.Arena();
    }

  private:
    ListArena* arena_ = nullptr;
};

}  // namespace model
