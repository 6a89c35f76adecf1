// The string soup: every distinct text of one PPD configuration stored once and
// addressed by a small integer slot. Compiled records, binary setting values
// and every map of the option model refer to texts by slot, so slots never
// change or disappear while the soup lives.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/keytable.h"
#include "model/locks.h"

namespace model {

// Memory of count elements of size bytes, all zero; null when there is none.
// A large one is mapped from the system, whose pages are zero until first
// written: the C library's calloc clears what it takes from its heap by
// writing every byte of it. FreeZeroed takes the same count and size.
void* AllocateZeroed(std::size_t count, std::size_t size) noexcept;
void FreeZeroed(void* memory, std::size_t count, std::size_t size) noexcept;
// Zeroed memory from this many bytes on is mapped: its untouched pages cost
// nothing, which outweighs a mapping's calls.
inline constexpr std::size_t kMappedZeroes = 8 * 1024;

// Memory for arrays of plain values that start out all zero and are then
// written a few elements at a time. A vector of it made with a count holds
// that many zeros; filled by push_back or assignment, it writes as any
// vector does. An array sized once by a load (ZeroedArrayOf) is mapped: its
// room comes zeroed, and an element made without a value is not written, so
// pages whose elements are never written are never touched (never resize
// one upwards: room it held before keeps its old values). One that grows, as
// a build's does, stays on the heap, where the next build finds the room the
// last one gave back instead of faulting in fresh pages; its room is not
// cleared first, since every element it holds is written as it is made.
template <class T>
struct ZeroedAllocator {
    static_assert(std::is_trivial_v<T>);
    using value_type = T;
    // The room goes with the array it was taken for, which frees it.
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;
    ZeroedAllocator() = default;
    explicit ZeroedAllocator(bool mapped) noexcept : mapped(mapped) {}
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>& other) noexcept : mapped(other.mapped) {}
    T* allocate(std::size_t n) {
        void* room = mapped ? AllocateZeroed(n, sizeof(T))
                     : n <= std::numeric_limits<std::size_t>::max() / sizeof(T)
                         ? std::malloc(n * sizeof(T))
                         : nullptr;
        if (room != nullptr) return static_cast<T*>(room);
        throw std::bad_alloc();
    }
    void deallocate(T* room, std::size_t n) noexcept {
        if (mapped) {
            FreeZeroed(room, n, sizeof(T));
        } else {
            std::free(room);
        }
    }
    // In mapped room the zeros are the element (it makes objects of such
    // types); heap room is written.
    template <class U>
    void construct(U* at) noexcept {
        if (!mapped) ::new (static_cast<void*>(at)) U();
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroedAllocator& a, const ZeroedAllocator& b) {
        return a.mapped == b.mapped;
    }
    bool mapped = false;
};
template <class T>
using ZeroedArray = std::vector<T, ZeroedAllocator<T>>;
// count zeros, for a load that writes few of them.
template <class T>
ZeroedArray<T> ZeroedArrayOf(std::size_t count) {
    return ZeroedArray<T>(count, ZeroedAllocator<T>(true));
}

class SoupSlotID {
  public:
    constexpr SoupSlotID() = default;
    constexpr SoupSlotID(std::int32_t slot) : slot_(slot) {}  // NOLINT: slots convert freely
    constexpr bool IsValid() const { return slot_ >= 0; }
    constexpr bool IsInvalid() const { return slot_ < 0; }
    constexpr std::int32_t Value() const { return slot_; }
    constexpr bool operator==(const SoupSlotID& o) const { return slot_ == o.slot_; }
    constexpr bool operator!=(const SoupSlotID& o) const { return slot_ != o.slot_; }
    constexpr bool operator<(const SoupSlotID& o) const { return slot_ < o.slot_; }

  private:
    std::int32_t slot_ = -1;
};

// Layout of the serialised soup (all fields signed 32-bit little-endian).
struct SoupBlob {
    static constexpr std::size_t kHeaderSize = 48;
    static constexpr std::size_t kHeaderSizeField = 0;
    static constexpr std::size_t kTableSizeField = 4;
    static constexpr std::size_t kTotalField = 8;
    static constexpr std::size_t kCountField = 12;
};

// A soup's lock. Its owner record is the lock itself, taken without a
// kernel call while no thread has ever had to wait: most soups are made,
// filled and read by one thread, and a kernel mutex would cost more than
// all their holds. The first thread that has to wait makes the AutoMutex
// that waiters sleep on, and from then on every holder takes that first.
// Holds are not counted, as AutoMutex's are not.
class SoupMutex {
  public:
    SoupMutex() = default;
    ~SoupMutex();
    SoupMutex(const SoupMutex&) = delete;
    SoupMutex& operator=(const SoupMutex&) = delete;

    // Returns once the calling thread holds the lock (at once when it
    // already did).
    void Lock();
    // Releases the lock when the calling thread holds it.
    void Unlock();
    // The holding thread's id, 0 when free.
    DWORD Owner() const { return owner_.load(std::memory_order_relaxed); }

  private:
    // The waiters' mutex, made by the first thread that needs it; null when
    // it cannot be made (then waiters wait without it).
    AutoMutex* Waiters();

    std::atomic<DWORD> owner_{0};
    std::atomic<AutoMutex*> waiters_{nullptr};
    // Whether the holder took waiters_ on its way in; the holder's alone.
    bool tookWaiters_ = false;
};

class CBaseSoup {
    static constexpr std::size_t kPredefinedWords = (kPredefinedKeyCount + 63) / 64;

  public:
    CBaseSoup();
    virtual ~CBaseSoup();
    CBaseSoup(const CBaseSoup&) = delete;
    CBaseSoup& operator=(const CBaseSoup&) = delete;

    // The slot of an equal stored text, else a new slot; -1 for null.
    virtual SoupSlotID Intern(const char16_t* text);
    // The stored text of a valid slot below the count, else null. Valid until
    // the soup is cleared or destroyed.
    virtual const char16_t* GetString(SoupSlotID slot) const;
    virtual SoupSlotID Intern(const std::u16string& text);
    // As Intern, for a text that need not be terminated; stops at an embedded
    // null as the terminated forms do.
    SoupSlotID InternText(std::u16string_view text);
    // As InternText, for a text whose units are its bytes (each 0-255): a
    // PPD's ASCII texts are interned as they stand, without a widened copy.
    SoupSlotID InternNarrow(std::string_view text);
    // Interns each of this soup's texts into soup, in slot order; to[slot]
    // the slot its text took there (invalid where soup refused it). Texts
    // held as bytes go as they stand, without a widened copy on either side.
    void InternEachInto(CBaseSoup& soup, std::vector<SoupSlotID>& to) const;
    // The texts about to be added come to about units units: the chunks they
    // go into are sized by it instead of by the largest configurations, so a
    // small PPD's soup does not keep chunks it fills a fraction of. Holds
    // until the soup is cleared.
    void ExpectUnits(std::size_t units);
    // The slot of a predefined key's text in this soup (5000-5163), interned
    // when addIfMissing is set; -1 for any other id.
    virtual SoupSlotID GetPredefinedSlot(std::int32_t id, bool addIfMissing);
    // What GetPredefinedSlot resolved for the id in this soup, -1 while it has
    // not: a read without a call, for loops that ask for many keys per setting.
    SoupSlotID ResolvedPredefinedSlot(std::int32_t id) const {
        if (id < kFirstPredefinedKey || id > kLastPredefinedKey) return -1;
        return predefined_[static_cast<std::size_t>(id - kFirstPredefinedKey)].load(
                   std::memory_order_acquire) -
               1;
    }
    // Some predefined ids, for a question asked of many slots: is the slot
    // that of one of them?
    class PredefinedIds {
      public:
        template <std::size_t N>
        constexpr explicit PredefinedIds(const std::array<std::int32_t, N>& ids) {
            for (std::int32_t id : ids) {
                if (id < kFirstPredefinedKey || id > kLastPredefinedKey) continue;
                const auto row = static_cast<std::size_t>(id - kFirstPredefinedKey);
                rows_[row / 64] |= std::uint64_t{1} << (row % 64);
            }
        }

      private:
        friend class CBaseSoup;
        std::array<std::uint64_t, kPredefinedWords> rows_{};
    };
    // True when every id of ids has resolved in this soup and none of them
    // to slot: then GetPredefinedSlot of each would add nothing and answer
    // another slot. False tells nothing (ask them).
    bool ResolvedAndNoneIs(const PredefinedIds& ids, SoupSlotID slot) const {
        if (slot.IsInvalid()) return false;
        for (std::size_t w = 0; w < kPredefinedWords; ++w) {
            if ((resolvedRows_[w].load(std::memory_order_acquire) & ids.rows_[w]) != ids.rows_[w])
                return false;
        }
        return (resolvedSlots_.load(std::memory_order_acquire) >> (slot.Value() % 64) & 1) == 0;
    }
    // Null buffer: the blob size. A buffer of at least that size: writes the
    // blob and returns its size. A smaller one: writes nothing, returns 0.
    virtual std::size_t Serialize(std::uint8_t* buffer, std::size_t size) const;
    // The blob in one pass (texts beyond ASCII converted once) in a buffer
    // of its own, *size its bytes; null when it cannot be made. The buffer
    // is not cleared first: the blob writes every byte of it.
    std::shared_ptr<std::uint8_t[]> Serialize(std::size_t* size) const;
    // Replaces the content by the blob's strings, keeping their slots. 1 on
    // success; 0 (soup untouched) for a blob that is not well formed.
    virtual int Deserialize(const std::uint8_t* blob, std::size_t size);
    // As Deserialize, for a blob within bytes that owner keeps: the soup
    // keeps owner instead of a copy while texts still lie in the blob.
    int Deserialize(std::shared_ptr<const std::uint8_t[]> owner, const std::uint8_t* blob,
                    std::size_t size);
    // Lets the soup's own copies of its texts and its index go, and reads
    // the texts from blob from now on, as from a loaded blob: blob (kept by
    // owner) must be what Serialize wrote of the soup as it stands. Slots,
    // texts and resolved predefined keys stay, but a text GetString handed
    // out before is gone, as after a Clear. 1 on success; 0 (soup untouched)
    // for a blob that does not match the soup, or a soup that still reads
    // texts from a loaded blob.
    int KeepTextsIn(std::shared_ptr<const std::uint8_t[]> owner, const std::uint8_t* blob,
                    std::size_t size);
    virtual void Clear();
    virtual std::int32_t Count() const;
    virtual SoupSlotID Find(const char16_t* text) const = 0;
    virtual SoupSlotID Add(const char16_t* text) = 0;

    // Characters stored, terminators included.
    std::int32_t TotalChars() const;

    // Holds the soup's lock for a scope in which one thread makes many calls
    // (a build interning thousands of texts): the calls inside find the lock
    // already theirs and skip taking it. Other threads wait for the scope's end.
    class Hold {
      public:
        explicit Hold(const CBaseSoup& soup);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        SoupMutex* mutex_;
        bool taken_;
    };

  protected:
    // Callers hold mutex_.
    virtual SoupSlotID FindLocked(std::u16string_view text) const = 0;
    virtual SoupSlotID AddLocked(std::u16string_view text) = 0;
    // The slot of an equal stored text, else a new slot; with stopAtNul, of
    // the text up to an embedded null.
    virtual SoupSlotID InternLocked(std::u16string_view text, bool stopAtNul);
    // InternLocked of a narrow text, up to an embedded null.
    virtual SoupSlotID InternNarrowLocked(std::string_view text);
    virtual void ClearLocked();
    // Lets the index go; it is made again from the texts when next needed.
    virtual void DropIndexLocked() {}
    // The slot of the predefined key row's text, as FindLocked answers it.
    virtual SoupSlotID FindPredefinedLocked(std::size_t row, std::u16string_view text);
    // That slot, or the text added when it is missing.
    virtual SoupSlotID InternPredefinedLocked(std::size_t row, std::u16string_view text);
    // A terminated copy of text in the soup's own storage, as bytes when
    // every unit is ASCII (ascii tells); null when it cannot be allocated.
    template <class Char>
    const void* StoreLocked(std::basic_string_view<Char> text, bool ascii) const;
    // Room for need bytes in the soup's chunks, at an even address when
    // even is set; null when it cannot be had.
    std::uint8_t* ReserveLocked(std::size_t need, bool even) const;
    // The same from a new chunk, when the current one's rest is too small
    // (a chunk's start is even).
    [[gnu::noinline]] std::uint8_t* ChunkLocked(std::size_t need) const;
    // Room for need units.
    char16_t* ReserveUnitsLocked(std::size_t need) const;

    // A slot's length with this bit set: its text is held as bytes.
    static constexpr std::uint32_t kBytesText = 0x80000000u;
    // The text of a slot below the count, widened first when it is held as
    // bytes or still lies in the loaded blob.
    std::u16string_view TextLocked(std::size_t slot) const {
        if (strings_[slot] == nullptr || (lengths_[slot] & kBytesText) != 0)
            return WidenLocked(slot);
        return {static_cast<const char16_t*>(strings_[slot]), lengths_[slot]};
    }
    // Calls see with the slot's text as it is held: its bytes when held as
    // bytes (every byte a unit), else its units (widened first when it still
    // lies in the loaded blob). Passes over many texts read them so, without
    // widening those held as bytes.
    template <class See>
    decltype(auto) SeeTextLocked(std::size_t slot, See&& see) const {
        if ((lengths_[slot] & kBytesText) != 0) {
            return see(std::string_view(static_cast<const char*>(strings_[slot]),
                                        lengths_[slot] & ~kBytesText));
        }
        return see(TextLocked(slot));
    }
    // Whether the slot's text still lies in the loaded blob, and its UTF-8
    // bytes there (without the terminator) when it does.
    bool LoadedBytesLocked(std::size_t slot, std::string_view& bytes) const;
    // Where the span of a loaded slot's text ends in the blob (the next
    // text's start, or the blob's end).
    std::size_t LoadedEndLocked(std::size_t slot) const;
    // Every text widened, for passes over the whole soup.
    void WidenAllLocked() const;

    // The texts live in a few large chunks rather than one allocation each:
    // a configuration holds thousands of short texts. An ASCII text is held
    // as its bytes, half the room of its units (nearly every text of a PPD
    // is ASCII), and a text loaded from a blob stays there (null until
    // widened): both are widened on their first ask for units, which few
    // texts of a configuration ever get. Readers widen too, under the lock.
    // Per slot the text (bytes or units, by kBytesText in its length).
    mutable ZeroedArray<const void*> strings_;
    mutable ZeroedArray<std::uint32_t> lengths_;
    mutable std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    mutable std::uint8_t* free_ = nullptr;
    mutable std::size_t freeLeft_ = 0;
    // Bytes of the next chunk, and of the ones after it.
    static constexpr std::size_t kChunkBytes = 16384;
    mutable std::size_t chunkBytes_ = kChunkBytes;
    std::size_t laterChunkBytes_ = kChunkBytes;
    // Exact once every text is widened; while some are not, their UTF-8
    // bytes stand in for them (never fewer than their units).
    mutable std::int32_t total_ = 0;
    // Set once a text beyond ASCII may be stored.
    mutable bool beyondAscii_ = false;
    mutable SoupMutex mutex_;
    // The blob the first texts came from (slots below loadedCount_), while
    // any of them may still be unwidened: its offset table starts at
    // loadedTable_. Clean: no NUL inside a text, so each ends where the next
    // begins.
    mutable std::shared_ptr<const std::uint8_t[]> loadedOwner_;
    mutable const std::uint8_t* loaded_ = nullptr;
    std::size_t loadedSize_ = 0;
    std::size_t loadedTable_ = 0;
    std::size_t loadedCount_ = 0;
    mutable std::size_t unwidened_ = 0;
    bool loadedClean_ = false;
    // A soup just loaded has no index, and the settings made from it ask for
    // the predefined keys' texts alone: one pass over the texts finds them
    // all for a fraction of what indexing every text costs (a blob laid out
    // as ours is passed over once, checked and searched together). Per row
    // the latest slot of its text among the slots below scanned_.
    std::vector<std::int32_t> predefinedFound_;
    std::size_t scanned_ = 0;

  private:
    SoupSlotID InternView(std::u16string_view text, bool stopAtNul);
    // The predefined row of id (a valid one) resolved; callers hold mutex_.
    SoupSlotID ResolvePredefinedLocked(std::int32_t id);
    // The slot's text as units, widened from its bytes or from the loaded
    // blob; an empty text when the room for it cannot be had.
    std::u16string_view WidenLocked(std::size_t slot) const;
    // Takes a blob laid out as our writer lays it out (texts back to back
    // from the end of the table, in slot order, each ended by a NUL) without
    // widening a text; false (nothing taken) for any other blob.
    bool TakeLaidOut(std::shared_ptr<const std::uint8_t[]>& owner, const std::uint8_t* blob,
                     std::size_t size, std::size_t table, std::size_t count);
    // Takes any other blob whose frame DeserializeFrom checked: each text
    // widened into the soup's own chunk.
    int TakeWidened(const std::uint8_t* blob, std::int64_t blobSize, std::int64_t headerSize,
                    std::int64_t count);
    int DeserializeFrom(std::shared_ptr<const std::uint8_t[]> owner, const std::uint8_t* blob,
                        std::size_t size);
    // Serialize's work; with blob, into a new buffer sized to fit.
    std::size_t SerializeInto(std::uint8_t* buffer, std::size_t size,
                              std::shared_ptr<std::uint8_t[]>* blob) const;

    // Back to unresolved; callers hold mutex_.
    void ForgetPredefinedLocked();

    // Slots of the predefined keys resolved in this soup, plus one: 0 until
    // resolved, so a new soup starts out all zeros. Setting classes ask for
    // several per setting they make, thousands per configuration: a resolved
    // slot is read without the lock. It stays until the soup is cleared or
    // replaced, which no reader may overlap anyway.
    std::array<std::atomic<std::int32_t>, kPredefinedKeyCount> predefined_{};
    // The rows resolved (a bit each), and the slots they resolved to (bit
    // slot % 64): what ResolvedAndNoneIs reads.
    std::array<std::atomic<std::uint64_t>, kPredefinedWords> resolvedRows_{};
    std::atomic<std::uint64_t> resolvedSlots_{0};
};

// Exact, case-sensitive order of texts.
struct LessSensitive {
    bool operator()(std::u16string_view a, std::u16string_view b) const { return a < b; }
};

template <class Less>
class CStrSoupTmplt : public CBaseSoup {
  public:
    ~CStrSoupTmplt() override;
    SoupSlotID Find(const char16_t* text) const override;
    // Stores a copy as a new slot even when an equal text is stored; the index
    // then answers with the new slot and the older one keeps its text.
    SoupSlotID Add(const char16_t* text) override;
    void Clear() override;
    // Makes this soup a copy of other, slot for slot.
    CStrSoupTmplt& AppendSoup(const CStrSoupTmplt& other);

  protected:
    SoupSlotID FindLocked(std::u16string_view text) const override;
    SoupSlotID AddLocked(std::u16string_view text) override;
    // One hash and one probe answer both whether the text is stored and
    // where its new slot goes in the index: most texts of a build are new.
    SoupSlotID InternLocked(std::u16string_view text, bool stopAtNul) override;
    SoupSlotID InternNarrowLocked(std::string_view text) override;
    void ClearLocked() override;
    void DropIndexLocked() override;
    SoupSlotID FindPredefinedLocked(std::size_t row, std::u16string_view text) override;
    SoupSlotID InternPredefinedLocked(std::size_t row, std::u16string_view text) override;

  private:
    // The predefined keys' texts looked for among the slots from scanned_
    // on; callers hold mutex_.
    void ScanPredefinedLocked();
    // Slots enter the index in slot order, so the later of equal texts wins.
    void IndexLocked(std::int32_t slot) const;
    // The same for a slot whose text's hash is known; free, when not
    // kNoEntry, is the empty entry a lookup of the text just ended at.
    static constexpr std::size_t kNoEntry = SIZE_MAX;
    void IndexLocked(std::int32_t slot, std::uint32_t hash, std::size_t free = kNoEntry) const;
    // FindLocked for a text whose hash is known, the index caught up; *free
    // (when asked) is the empty entry a miss ended at, kNoEntry without one.
    template <class Char>
    SoupSlotID FindHashedLocked(std::basic_string_view<Char> text, std::uint32_t hash,
                                std::size_t* free = nullptr) const;
    // A new slot for text, whose hash and whether it is ASCII are known
    // (free as for IndexLocked).
    template <class Char>
    SoupSlotID AddHashedLocked(std::basic_string_view<Char> text, std::uint32_t hash, bool ascii,
                               std::size_t free = kNoEntry);
    // Slots loaded from a blob enter the index on the first lookup: a warm
    // load often looks nothing up.
    void CatchUpLocked() const;
    void GrowLocked() const;
    // Whether the indexed slot holds text (of that hash).
    template <class Char>
    bool SameLocked(std::int32_t slot, std::basic_string_view<Char> text, std::uint32_t hash) const;

    // Calls see with the index in use.
    template <class See>
    decltype(auto) SeeIndexLocked(See&& see) const {
        return wideIndex_.empty() ? see(index_) : see(wideIndex_);
    }

    // Open addressing over slot + 1 (0 empty), hashed: lookups dominate a
    // cold build. Equality follows Less. Two bytes an entry while every slot
    // indexed fits them (a configuration's do: its records hold slots in 16
    // bits), four in wideIndex_ from then on.
    static constexpr std::size_t kNarrowIndexSlots = 0xFFFF;
    mutable std::vector<std::uint16_t> index_;
    mutable std::vector<std::uint32_t> wideIndex_;
    mutable std::vector<std::uint32_t> hashes_;  // per slot, once indexed
    mutable std::size_t indexed_ = 0;            // slots below this are in the index
};

using CStrSoup = CStrSoupTmplt<LessSensitive>;

// Holds a soup's mutex for a scope; a thread that already holds it (inside a
// CBaseSoup::Hold) neither takes nor releases it.
class SoupLock {
  public:
    // Inline: a build interns hundreds of thousands of texts inside a Hold,
    // and each asks here first.
    explicit SoupLock(SoupMutex* mutex) : mutex_(mutex) {
        // The mutex does not count holds: a thread inside a Hold must not
        // release it on the way out of an inner call.
        if (mutex_ == nullptr || mutex_->Owner() == GetCurrentThreadId()) {
            mutex_ = nullptr;
        } else {
            Take();
        }
    }
    ~SoupLock() {
        if (mutex_) mutex_->Unlock();
    }
    SoupLock(const SoupLock&) = delete;
    SoupLock& operator=(const SoupLock&) = delete;

  private:
    void Take();

    SoupMutex* mutex_;
};

extern template class CStrSoupTmplt<LessSensitive>;

}  // namespace model
