// Node storage for the option model's maps: a forest holds a node per key,
// and a configuration loads thousands of them at once and frees them all
// together. Blocks of one size are carved from chunks that grow with use,
// reused once freed, and given back with the pool.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace model {

// One owner's pool, never shared between threads (its container is not
// either).
class NodePool {
  public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // Whether a block of size and alignment comes from the pool: the first
    // single-node request fixes the block size, every other size goes to
    // the heap. The answer never changes for a size once asked.
    bool Serves(std::size_t size, std::size_t alignment) {
        if (blockSize_ == 0 && size >= sizeof(FreeBlock) && alignment <= kAlignment) {
            blockSize_ = (size + kAlignment - 1) / kAlignment * kAlignment;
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

  private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr std::size_t kAlignment = alignof(std::max_align_t);
    static constexpr std::size_t kFirstChunk = 16;
    static constexpr std::size_t kLargestChunk = 4096;

    void Grow() {
        const std::size_t blocks =
            chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, 2 * lastBlocks_);
        chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(blocks * blockSize_));
        next_ = chunks_.back().get();
        left_ = blocks;
        lastBlocks_ = blocks;
    }

    std::size_t blockSize_ = 0;
    std::size_t served_ = 0;
    FreeBlock* free_ = nullptr;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t lastBlocks_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> chunks_;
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

}  // namespace model

namespace model {

// Element storage for lists that are filled once and freed together (a
// constraint table read from its section has one list per source): carved
// from chunks, never given back one by one, all released with the arena.
// A list that grows leaves its old storage behind until then.
class ListArena {
  public:
    ListArena() = default;
    ListArena(const ListArena&) = delete;
    ListArena& operator=(const ListArena&) = delete;

    void* Allocate(std::size_t size, std::size_t alignment) {
        std::size_t skip =
            (alignment - reinterpret_cast<std::uintptr_t>(next_) % alignment) % alignment;
        if (next_ == nullptr || left_ < skip + size) {
            Grow(size + alignment);
            skip = (alignment - reinterpret_cast<std::uintptr_t>(next_) % alignment) % alignment;
        }
        std::byte* block = next_ + skip;
        next_ = block + size;
        left_ -= skip + size;
        return block;
    }
    // Forgets every list at once; the first chunk is kept for the next fill.
    void Reset() {
        if (chunks_.size() > 1) chunks_.erase(chunks_.begin() + 1, chunks_.end());
        next_ = chunks_.empty() ? nullptr : chunks_.front().get();
        left_ = chunks_.empty() ? 0 : firstSize_;
    }

  private:
    static constexpr std::size_t kFirstChunk = 4096;
    static constexpr std::size_t kLargestChunk = 64 * 1024;

    void Grow(std::size_t atLeast) {
        std::size_t size = chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, 2 * lastSize_);
        size = std::max(size, atLeast);
        chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
        if (chunks_.size() == 1) firstSize_ = size;
        next_ = chunks_.back().get();
        left_ = size;
        lastSize_ = size;
    }

    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t lastSize_ = 0;
    std::size_t firstSize_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> chunks_;
};

// A standard allocator over an arena; one made without an arena uses the
// heap, so lists built apart from their forest work as usual.
template <class T>
class ArenaAllocator {
  public:
    using value_type = T;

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

    // A copy of a list is the copier's: it lives on the heap, never in the
    // arena of the list it was copied from.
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
