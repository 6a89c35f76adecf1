// Node storage for the option model's maps: a forest holds a node per key,
// and a configuration loads thousands of them at once and frees them all
// together. Blocks of one size are carved from chunks that grow with use,
// reused once freed, and given back with the pool.
#pragma once

#include <algorithm>
#include <cstddef>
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
