#include "model/ppdparser/store.h"

#include <algorithm>
#include <mutex>

#include "model/nodepool.h"

namespace PPDParser {

namespace {

using Block = std::unique_ptr<std::byte[]>;

// Blocks of readers gone, for the next reader on any thread.
class BlockPool {
  public:
    static BlockPool& Instance() {
        static BlockPool pool;
        return pool;
    }

    // A pooled block, or null when the pool is empty.
    Block TakePooled() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return nullptr;
        Block block = std::move(free_.back());
        free_.pop_back();
        return block;
    }

    Block Take() {
        Block block = TakePooled();
        if (!block) block = std::make_unique_for_overwrite<std::byte[]>(CBlockMemory::kBlockBytes);
        return block;
    }

    // Keeps what fits in the pool; the rest is freed with the caller's list.
    // The first blocks given are all freed: the process may read no other PPD.
    void Give(std::vector<Block>& blocks) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!pooling_) {
            pooling_ = !blocks.empty();
            return;
        }
        while (!blocks.empty() && free_.size() < CBlockMemory::kPooledBlocks) {
            free_.push_back(std::move(blocks.back()));
            blocks.pop_back();
        }
    }

  private:
    BlockPool() { free_.reserve(CBlockMemory::kPooledBlocks); }

    std::mutex mutex_;
    std::vector<Block> free_;
    bool pooling_ = false;  // a reader has given blocks before
};

}  // namespace

// The pool is made before the first memory that gives blocks back to it, so
// it is also gone only after it (memory held by a static object included).
CBlockMemory::CBlockMemory() {
    BlockPool::Instance();
}

CBlockMemory::~CBlockMemory() {
    BlockPool::Instance().Give(blocks_);
}

void CBlockMemory::ExpectInput(std::uint64_t inputBytes) {
    if (!blocks_.empty() || !small_.empty() || !large_.empty()) return;
    // Past what any block count means, the estimate is no help.
    constexpr std::uint64_t kKnown = std::uint64_t{1} << 40;
    expected_ = inputBytes < kKnown
                    ? static_cast<std::size_t>(inputBytes) * kExpectedQuartersPerInputByte / 4
                    : 0;
}

void CBlockMemory::ExpectMore(std::size_t bytes) {
    // What the blocks made so far hand out, the room left behind in them
    // included.
    const std::size_t used = taken_ - left_;
    expectedEnd_ = bytes <= SIZE_MAX - used ? used + bytes : 0;
}

std::size_t CBlockMemory::NextBlockBytes(std::size_t bytes) const {
    if (expected_ == 0) return kBlockBytes;
    // The current block's room is left behind: what is still announced goes
    // to the new one (with room for the alignment of a few requests).
    constexpr std::size_t kSlack = 64;
    const std::size_t used = taken_ - left_;
    if (expectedEnd_ > used) {
        return std::min(kBlockBytes, std::max(expectedEnd_ - used + kSlack, bytes));
    }
    constexpr std::size_t kPage = 4096;
    const std::size_t wanted =
        taken_ < expected_ ? expected_ - taken_ : expected_ / kFurtherBlockShare;
    const std::size_t size = std::max({kSmallestBlock, wanted, bytes});
    return std::min(kBlockBytes, (size + kPage - 1) / kPage * kPage);
}

void* CBlockMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (next_ != nullptr && std::align(alignment, bytes, next_, left_) != nullptr) {
        void* room = next_;
        next_ = static_cast<std::byte*>(next_) + bytes;
        left_ -= bytes;
        return room;
    }
    // A large request gets a block of its own, and the current block keeps
    // its room for the small ones that follow.
    if (bytes > kBlockBytes / 4) {
        const std::size_t size = bytes + alignment;
        large_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
        void* room = large_.back().get();
        std::size_t space = size;
        return std::align(alignment, bytes, room, space);
    }
    // A smaller block is made only when the pool has none: a pooled block is
    // memory the process holds anyway.
    // Room for the alignment too, so the block surely holds the request.
    const std::size_t size = NextBlockBytes(bytes + alignment);
    Block block =
        size < kBlockBytes ? BlockPool::Instance().TakePooled() : BlockPool::Instance().Take();
    if (block) {
        blocks_.push_back(std::move(block));
        next_ = blocks_.back().get();
        left_ = kBlockBytes;
    } else {
        small_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
        next_ = small_.back().get();
        left_ = size;
    }
    taken_ += left_;
    return do_allocate(bytes, alignment);
}

void* CKeptChunkMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    std::size_t size = 0;
    return model::TakeChunk(bytes, &size);
}

void CKeptChunkMemory::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
        return;
    }
    // Kept as the size asked for: a chunk handed out larger is only taken
    // again for less than it holds.
    model::GiveChunk(p, bytes);
}

std::u16string_view CPPDStore::Keep(std::u16string_view text) {
    if (text.empty()) return {u"", 0};
    char16_t* room = Allocate(text.size() + 1);
    std::copy(text.begin(), text.end(), room);
    room[text.size()] = 0;
    return {room, text.size()};
}

const PPDKeyword* CPPDStore::KeepKeyword(std::u16string_view written, std::size_t prefixLength,
                                         const PPDKeywordRow* row, std::int32_t prefixClass) {
    // The reduced text follows the written one in the same room.
    const std::u16string_view tail = written.substr(std::min(prefixLength, written.size()));
    const std::size_t reducedLength = prefixLength != 0 ? tail.size() + 1 : written.size();
    const std::size_t room = written.size() + 1 + (prefixLength != 0 ? reducedLength + 1 : 0);
    char16_t* texts = Allocate(room);
    char16_t* at = std::copy(written.begin(), written.end(), texts);
    *at++ = 0;
    if (prefixLength != 0) {
        *at++ = u'*';
        at = std::copy(tail.begin(), tail.end(), at);
        *at = 0;
    }
    return std::pmr::polymorphic_allocator<>(&memory_).new_object<PPDKeyword>(
        PPDKeyword{texts, row, static_cast<std::uint16_t>(written.size()),
                   static_cast<std::uint16_t>(reducedLength),
                   static_cast<std::uint16_t>(prefixLength != 0 ? written.size() + 1 : 0),
                   static_cast<std::int8_t>(prefixClass)});
}

void CPPDStore::AddStatementBlock() {
    statementBlocks_.push_back(static_cast<PPDStatement*>(
        memory_.allocate(kStatementsPerBlock * sizeof(PPDStatement), alignof(PPDStatement))));
}

}  // namespace PPDParser
