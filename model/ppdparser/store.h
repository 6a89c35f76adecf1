// The memory of one reader: its statements, its entries with their statement
// lists, and every text of them come from large blocks that are freed
// together when the reader goes. A PPD of ten thousand statements so costs a
// few dozen allocations instead of several per statement, and its freeing
// walks no statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

#include "model/ppdparser/statement.h"

namespace PPDParser {

// Memory of the process's kept chunks (model::TakeChunk), given back to them,
// for what a reader holds only while it files: a process that builds
// configurations one after another takes it again at the next build instead
// of faulting in fresh memory (nothing is kept before its second build).
// Requests beyond what operator new aligns go to the default resource.
class CKeptChunkMemory final : public std::pmr::memory_resource {
  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

// Hands out room from blocks of one size and frees nothing before it goes.
// Its blocks then go to a small process-wide pool that the next reader takes
// them from: given back to malloc, this much memory at once is returned to
// the system, and the next reader would fault every page of it in anew. Only
// a process that reads PPDs again keeps them so: the blocks of the first
// reader that has any go back to malloc, so a process that builds one
// configuration holds them neither beside what it makes after the reader nor
// for its life. The
// blocks stay below the size at which malloc maps memory of its own (128 KiB
// by default) for the same reason. When the reader knows its input's size, and
// the pool has no block to give, its blocks are no larger than what it is
// expected to keep: a small PPD holds about its own needs, not whole blocks.
class CBlockMemory final : public std::pmr::memory_resource {
  public:
    static constexpr std::size_t kBlockBytes = 120 * 1024;
    // The smallest block made (a request that does not fit gets a larger
    // one; those over a quarter of kBlockBytes get a block of their own).
    static constexpr std::size_t kSmallestBlock = 4 * 1024;
    // What a reader keeps per input byte, filed lists included: 1.5 to 2.1
    // bytes for nine PPDs in ten (texts of ASCII lines are kept narrow,
    // statements take 32 bytes, entries' lists their size). The first block
    // is sized for 3/2 of the input, which few PPDs keep less than; a reader
    // that keeps more takes further blocks of a thirty-second of that each,
    // and the filed lists, whose size is known before they are made, get a
    // block of that size: the room a reader holds and never uses is at most
    // part of one small block.
    static constexpr std::size_t kExpectedQuartersPerInputByte = 6;
    static constexpr std::size_t kFurtherBlockShare = 32;  // of the estimate: 1/32
    // The pool keeps at most this many blocks (under half a MiB for the life
    // of the process): three PPDs in four fit in them whole. What is beyond
    // goes back to malloc, so a build that lets its reader go early reuses
    // that memory for what it makes next instead of adding to it.
    static constexpr std::size_t kPooledBlocks = 4;

    CBlockMemory();
    ~CBlockMemory() override;
    CBlockMemory(const CBlockMemory&) = delete;
    CBlockMemory& operator=(const CBlockMemory&) = delete;

    // Sizes the blocks for an input of that many bytes (0: unknown), when
    // nothing has been handed out yet.
    void ExpectInput(std::uint64_t inputBytes);
    // The next requests take about that many bytes in all: when they do not
    // fit in the current block, the next block is made for what they need
    // beyond it.
    void ExpectMore(std::size_t bytes);

    // Bytes of the blocks made (not counting requests that got a block of
    // their own), and of them those handed out or left behind in a block
    // that a request did not fit.
    std::size_t BlockBytes() const { return taken_; }
    std::size_t UsedBytes() const { return taken_ - left_; }

    // Room for count characters: from the current block in place (a few
    // texts per statement come this way), else as allocate gives it.
    char16_t* AllocateChars(std::size_t count) {
        return static_cast<char16_t*>(AllocateUnits(count * sizeof(char16_t)));
    }
    // Room for count bytes, the same way. Rounded up to whole characters, so
    // the characters handed out after it stay aligned.
    char* AllocateBytes(std::size_t count) {
        return static_cast<char*>(AllocateUnits((count + 1) & ~std::size_t{1}));
    }

  private:
    void* AllocateUnits(std::size_t bytes) {
        if (next_ != nullptr && bytes <= left_ &&
            reinterpret_cast<std::uintptr_t>(next_) % alignof(char16_t) == 0) {
            void* room = next_;
            next_ = static_cast<std::byte*>(next_) + bytes;
            left_ -= bytes;
            return room;
        }
        return allocate(bytes, alignof(char16_t));
    }
    // The size of the next block, for a request of that many bytes: whole,
    // what the estimate leaves, or a share of the estimate past it.
    std::size_t NextBlockBytes(std::size_t bytes) const;
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::vector<std::unique_ptr<std::byte[]>> blocks_;  // of kBlockBytes
    std::vector<std::unique_ptr<std::byte[]>> small_;   // smaller, not pooled
    std::size_t expected_ = 0;                          // bytes; 0: unknown
    std::size_t taken_ = 0;                             // bytes of the blocks so far
    // Where the requests ExpectMore announced end, in bytes of the blocks
    // (0: none announced).
    std::size_t expectedEnd_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> large_;  // of their own size
    void* next_ = nullptr;
    std::size_t left_ = 0;
};

inline constexpr std::size_t kStatementsPerBlock = 32;

// The statements a store has kept, in the order kept.
class PPDStatementRange {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = const PPDStatement*;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = const PPDStatement*;

        iterator() = default;
        iterator(PPDStatement* const* blocks, std::size_t index) : blocks_(blocks), index_(index) {}
        const PPDStatement* operator*() const {
            return blocks_[index_ / kStatementsPerBlock] + index_ % kStatementsPerBlock;
        }
        iterator& operator++() {
            ++index_;
            return *this;
        }
        iterator operator++(int) {
            iterator was = *this;
            ++index_;
            return was;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }

      private:
        PPDStatement* const* blocks_ = nullptr;
        std::size_t index_ = 0;
    };

    PPDStatementRange(PPDStatement* const* blocks, std::size_t count)
        : blocks_(blocks), count_(count) {}
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Null past the end.
    const PPDStatement* at(std::size_t index) const {
        return index < count_ ? *iterator(blocks_, index) : nullptr;
    }
    iterator begin() const { return {blocks_, 0}; }
    iterator end() const { return {blocks_, count_}; }

  private:
    PPDStatement* const* blocks_;
    std::size_t count_;
};

class CPPDStore {
  public:
    CPPDStore() = default;
    CPPDStore(const CPPDStore&) = delete;
    CPPDStore& operator=(const CPPDStore&) = delete;

    std::pmr::memory_resource* Memory() { return &memory_; }
    // The reader's first input has that many bytes (0: unknown).
    void ExpectInput(std::uint64_t bytes) { memory_.ExpectInput(bytes); }
    // The next requests take about that many bytes in all.
    void ExpectMore(std::size_t bytes) { memory_.ExpectMore(bytes); }
    // What its blocks hold, and what of it is used.
    std::size_t BlockBytes() const { return memory_.BlockBytes(); }
    std::size_t UsedBytes() const { return memory_.UsedBytes(); }

    // A copy that lasts as long as the store, followed by a NUL (so its data()
    // is also a C string, the empty text included).
    std::u16string_view Keep(std::u16string_view text);

    // A keyword made to last as long as the store, its texts copied: the
    // written one (at most 65535 characters, as a line's keyword is) and,
    // when prefixLength is not 0, "*" and what follows that prefix.
    const PPDKeyword* KeepKeyword(std::u16string_view written, std::size_t prefixLength,
                                  const PPDKeywordRow* row, std::int32_t prefixClass);

    // Room for count characters that lasts as long as the store.
    char16_t* Allocate(std::size_t count) { return memory_.AllocateChars(count); }
    // Room for count bytes that lasts as long as the store.
    char* AllocateBytes(std::size_t count) { return memory_.AllocateBytes(count); }

    // The room of the next statement, emptied. Until KeepStatement it is
    // handed out (and emptied) again by the next call.
    PPDStatement& NextStatement() {
        const std::size_t at = kept_ % kStatementsPerBlock;
        if (at == 0 && kept_ == statementBlocks_.size() * kStatementsPerBlock) AddStatementBlock();
        return *std::construct_at(statementBlocks_.back() + at);
    }
    // Keeps the statement NextStatement handed out last.
    void KeepStatement() { ++kept_; }
    PPDStatementRange Statements() const { return {statementBlocks_.data(), kept_}; }

  private:
    // A block of room for the statements to come.
    void AddStatementBlock();

    CBlockMemory memory_;
    // Kept statements fill the blocks in order, kStatementsPerBlock each.
    std::vector<PPDStatement*> statementBlocks_;
    std::size_t kept_ = 0;
};

}  // namespace PPDParser
