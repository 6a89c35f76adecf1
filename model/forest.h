// The compiled option model: owning maps from a key (a soup slot, or a pair of
// slots) to what is known about the key and a list of its elements, with the
// per-key, per-option and per-constraint data they hold.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/keysetting.h"
#include "model/nodepool.h"
#include "model/soup.h"

namespace model {

// Value slots of a value list ("A|B"Display"|C") and their display texts.
using ValueSet = std::map<SoupSlotID, std::u16string>;

// Fills set from a value list, interning each value into soup. A list with
// one malformed item fails as a whole and leaves the set empty.
bool ParseValueList(CBaseSoup* soup, const char16_t* text, ValueSet* set);

// A value set built from a list slot on the first query with a soup and kept
// for the owner's life; copies start over.
class LazyValueSet {
  public:
    LazyValueSet() = default;
    LazyValueSet(const LazyValueSet&) {}
    LazyValueSet& operator=(const LazyValueSet&) {
        values_.reset();
        return *this;
    }
    bool Has(CBaseSoup* soup, SoupSlotID list, SoupSlotID value);
    bool Built() const { return values_ != nullptr; }

  private:
    std::unique_ptr<ValueSet> values_;
};

// For a T that has a value standing for none, what a node slot holds for
// none and how it is told (Vacant(), IsVacant(value)): the slot then keeps
// no flag of its own. A forest has thousands of nodes, and a flag each costs
// a node the alignment of what follows it.
template <class T>
struct NodeVacancy;

// A forest's list in its arena: no list is one whose allocator is the
// arena no list ever takes memory from.
template <class E>
struct NodeVacancy<std::vector<E, ArenaAllocator<E>>> {
    using List = std::vector<E, ArenaAllocator<E>>;
    static List Vacant() noexcept { return List(ArenaAllocator<E>(&NoListArena())); }
    static bool IsVacant(const List& list) {
        return list.get_allocator().Arena() == &NoListArena();
    }
};

// N slots (or other 32-bit values), each held in 16 bits where all of them
// fit, else, made when first needed, in extras on the heap that also hold
// what few holders have: a More. A forest holds thousands of keys and
// options, all of whose slots fit: each is then the size of a record's row.
// A holder with extras holds their address in place of its slots: a job
// asking its options' value lists finds them as behind a pointer, and shares
// neither a table of them nor a lock with other threads. A copy takes what
// More::Kept() says a copy keeps.
template <std::size_t N, class More>
class SlotPack {
  public:
    // A pack holding no values: what a node slot holds for none.
    struct Vacant {};
    explicit SlotPack(Vacant) : slots_(Split(Narrow({kVacant, 0, 0, 0}))) {}
    explicit SlotPack(const std::array<std::int32_t, N>& values) {
        if (AllFit(values)) {
            slots_ = Split(Narrow(values));
            return;
        }
        auto extras = std::make_unique<Extras>();
        extras->values = values;
        Adopt(std::move(extras));
    }
    SlotPack(const SlotPack& other) {
        if (!other.HasExtras()) {
            slots_ = other.slots_;
            return;
        }
        const Extras& theirs = other.ExtrasOf();
        if (AllFit(theirs.values) && !theirs.more.Kept()) {
            slots_ = Split(Narrow(theirs.values));
            return;
        }
        Adopt(std::make_unique<Extras>(theirs));
    }
    SlotPack& operator=(const SlotPack& other) {
        if (this != &other) *this = SlotPack(other);
        return *this;
    }
    // What is moved from holds zeros.
    SlotPack(SlotPack&& other) noexcept : slots_(std::exchange(other.slots_, kZeros)) {}
    SlotPack& operator=(SlotPack&& other) noexcept {
        if (this != &other) {
            Release();
            slots_ = std::exchange(other.slots_, kZeros);
        }
        return *this;
    }
    ~SlotPack() { Release(); }

    bool IsVacant() const { return Slot(0) == kVacant; }
    std::int32_t Get(std::size_t i) const {
        if (HasExtras()) return ExtrasOf().values[i];
        return i + 1 < N ? Slot(i) : static_cast<std::int16_t>(Slot(i) ^ INT16_MIN);
    }
    const More* FindMore() const { return HasExtras() ? &ExtrasOf().more : nullptr; }
    More& TakeMore() {
        if (HasExtras()) return ExtrasOf().more;
        auto extras = std::make_unique<Extras>();
        for (std::size_t i = 0; i < N; ++i) extras->values[i] = Get(i);
        return Adopt(std::move(extras)).more;
    }

  private:
    // The extras' address takes the place of the four slots, its top 16
    // bits (0 for any address a process is given) that of the last one.
    static_assert(N == 4 && sizeof(void*) <= sizeof(std::uint64_t));
    // In the first slot: the pack holds no values.
    static constexpr std::int16_t kVacant = INT16_MIN + 1;
    struct Extras {
        std::array<std::int32_t, N> values{};  // every value
        More more;
    };
    static_assert(alignof(Extras) > 1, "the first slot of an address is never kVacant");

    static bool Fits(std::int32_t value) { return value > kVacant && value <= INT16_MAX; }
    static bool AllFit(const std::array<std::int32_t, N>& values) {
        return std::all_of(values.begin(), values.end(), Fits);
    }
    // The slots of values that all fit, the first in the low 16 bits. The
    // last holds its value with the sign bit turned: a value that fits is
    // never 0 there.
    static constexpr std::uint64_t Narrow(const std::array<std::int32_t, N>& values) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < N; ++i)
            word |= std::uint64_t{static_cast<std::uint16_t>(values[i])} << (16 * i);
        return word ^ (std::uint64_t{0x8000} << (16 * (N - 1)));
    }
    // Slots read one by one, and moved as the word they make in memory.
    using Slots = std::array<std::uint16_t, N>;
    static constexpr Slots Split(std::uint64_t word) { return std::bit_cast<Slots>(word); }
    static constexpr Slots kZeros = Split(Narrow({0, 0, 0, 0}));
    std::int16_t Slot(std::size_t i) const {
        const bool little = std::endian::native == std::endian::little;
        return static_cast<std::int16_t>(slots_[little ? i : N - 1 - i]);
    }

    bool HasExtras() const { return Slot(N - 1) == 0; }
    Extras& ExtrasOf() const {
        const auto address = std::bit_cast<std::uint64_t>(slots_);
        return *reinterpret_cast<Extras*>(static_cast<std::uintptr_t>(address));
    }
    // The extras of a holder that has none.
    Extras& Adopt(std::unique_ptr<Extras> extras) {
        const std::uint64_t address = reinterpret_cast<std::uintptr_t>(extras.get());
        // No address of a process's heap reaches that far on the systems this
        // runs on; one that did could not be told from slots.
        if (address >> (16 * (N - 1)) != 0) std::abort();
        slots_ = Split(address);
        return *extras.release();
    }
    void Release() noexcept {
        if (HasExtras()) Free();
    }
    // Apart, and handed the holder: a forest's rows are destroyed at the cost
    // of a look at their last slot.
    [[gnu::noinline]] void Free() noexcept { delete &ExtrasOf(); }

    // Aligned as an address, where a leak checker looks for one.
    alignas(std::uint64_t) Slots slots_;
};

// What a holder of a value list keeps beyond its slots: the list's set once
// asked for (a copy starts over).
struct ValueSetOnly {
    LazyValueSet values;
    bool Kept() const { return false; }
};

// What is known of a key: its slots, read from its record, and the set of
// its value list once asked for. Neither a virtual table nor anything on the
// heap before a query: a load makes one per key.
class CKeyData final {
  public:
    explicit CKeyData(SoupSlotID key = -1, SoupSlotID translation = -1, SoupSlotID valueList = -1,
                      std::int32_t fixed = 0)
        : slots_({key.Value(), translation.Value(), valueList.Value(), fixed}) {}

    // Whether value is in the key's value list (read from the list slot on the
    // first query with a soup).
    bool HasValue(CBaseSoup* soup, SoupSlotID value) {
        return slots_.TakeMore().values.Has(soup, ValueList(), value);
    }

    SoupSlotID Key() const { return slots_.Get(0); }
    SoupSlotID Translation() const { return slots_.Get(1); }
    SoupSlotID ValueList() const { return slots_.Get(2); }
    std::int32_t Fixed() const { return slots_.Get(3); }
    bool ValueSetBuilt() const {
        return slots_.FindMore() != nullptr && slots_.FindMore()->values.Built();
    }

  private:
    friend struct NodeVacancy<CKeyData>;
    using Slots = SlotPack<4, ValueSetOnly>;
    explicit CKeyData(Slots::Vacant vacant) : slots_(vacant) {}

    Slots slots_;
};
static_assert(sizeof(CKeyData) == 4 * sizeof(std::int16_t));

// A key's node holds its data in place, no data being data that holds no
// slots.
template <>
struct NodeVacancy<CKeyData> {
    static CKeyData Vacant() noexcept { return CKeyData(CKeyData::Slots::Vacant{}); }
    static bool IsVacant(const CKeyData& data) { return data.slots_.IsVacant(); }
};

// Owns a clone of a setting, on the heap, or nothing: an option loaded from
// its record holds no setting (its slots say all there is), so a load makes
// none per option.
class CKeyProxy {
  public:
    explicit CKeyProxy(const CKeySetting* setting = nullptr)
        : setting_(setting != nullptr ? setting->Clone().release() : nullptr) {}
    // Takes the setting itself: no clone for a setting made to be stored.
    explicit CKeyProxy(std::unique_ptr<CKeySetting> setting) : setting_(setting.release()) {}
    CKeyProxy(const CKeyProxy& other) : CKeyProxy(other.setting_) {}
    CKeyProxy& operator=(const CKeyProxy& other) {
        if (this != &other) {
            CKeyProxy copy(other);
            std::swap(setting_, copy.setting_);
        }
        return *this;
    }
    CKeyProxy(CKeyProxy&& other) noexcept : setting_(std::exchange(other.setting_, nullptr)) {}
    CKeyProxy& operator=(CKeyProxy&& other) noexcept {
        if (this != &other) {
            delete setting_;
            setting_ = std::exchange(other.setting_, nullptr);
        }
        return *this;
    }
    ~CKeyProxy() { delete setting_; }

    const CKeySetting* Setting() const { return setting_; }

  private:
    CKeySetting* setting_ = nullptr;
};

// One option of a key: four slots, and what few options have beyond them
// (the setting of an option made from one, the set of its value list once
// asked for).
class COptData final {
  public:
    COptData(const CKeySetting* setting, SoupSlotID translation, SoupSlotID invocation,
             SoupSlotID secondInvocation)
        : COptData(setting != nullptr ? setting->GetOption() : SoupSlotID(-1), translation,
                   invocation, secondInvocation) {
        if (setting != nullptr) slots_.TakeMore().setting = CKeyProxy(setting);
    }
    // An option whose setting is a Setting(key, option).
    template <class Setting>
    COptData(std::in_place_type_t<Setting>, SoupSlotID key, SoupSlotID option,
             SoupSlotID translation, SoupSlotID invocation, SoupSlotID secondInvocation)
        : COptData(option, translation, invocation, secondInvocation) {
        slots_.TakeMore().setting =
            CKeyProxy(std::unique_ptr<CKeySetting>(std::make_unique<Setting>(key, option)));
    }
    // An option as its record lists it, without a setting.
    COptData(SoupSlotID option, SoupSlotID translation, SoupSlotID invocation,
             SoupSlotID secondInvocation)
        : slots_({option.Value(), translation.Value(), invocation.Value(),
                  secondInvocation.Value()}) {}

    bool operator==(SoupSlotID option) const { return GetOption() == option; }
    bool operator!=(SoupSlotID option) const { return !(*this == option); }

    // Whether value is in the option's value list (its second invocation).
    bool HasValue(CBaseSoup* soup, SoupSlotID value) {
        return slots_.TakeMore().values.Has(soup, SecondInvocation(), value);
    }

    SoupSlotID GetOption() const { return slots_.Get(0); }
    const CKeySetting* Setting() const {
        return slots_.FindMore() != nullptr ? slots_.FindMore()->setting.Setting() : nullptr;
    }
    SoupSlotID Translation() const { return slots_.Get(1); }
    SoupSlotID Invocation() const { return slots_.Get(2); }
    SoupSlotID SecondInvocation() const { return slots_.Get(3); }
    bool ValueSetBuilt() const {
        return slots_.FindMore() != nullptr && slots_.FindMore()->values.Built();
    }

  private:
    // A copy holds a clone of the setting; its value set starts over.
    struct More {
        CKeyProxy setting;
        LazyValueSet values;
        bool Kept() const { return setting.Setting() != nullptr; }
    };
    SlotPack<4, More> slots_;
};
static_assert(sizeof(COptData) == 4 * sizeof(std::int16_t));

// The target (key, option) of one constraint; option -1 stands for the whole
// key while a table is built. Final and without a virtual destructor (none
// is ever deleted through a base): a table holds thousands, each its two
// slots and nothing more, half what a table of them took with a virtual
// table pointer each, and every warm load makes two tables.
class COptConstraints final : public std::pair<SoupSlotID, SoupSlotID> {
  public:
    COptConstraints(SoupSlotID key = -1, SoupSlotID option = -1) : pair(key, option) {}
    COptConstraints(const COptConstraints&) = default;
    COptConstraints& operator=(const COptConstraints&) = default;
};
static_assert(sizeof(COptConstraints) == 2 * sizeof(SoupSlotID));

// At most one T, held inside its owner and read like the owning pointer it
// stands for: a forest has thousands of nodes, and a pointer each would be an
// allocation each.
template <class T>
class NodeSlot {
  public:
    T* get() const { return value_ ? &*value_ : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *value_; }
    explicit operator bool() const { return value_.has_value(); }
    bool operator==(std::nullptr_t) const { return !value_; }
    template <class... Args>
    T& emplace(Args&&... args) {
        return value_.emplace(std::forward<Args>(args)...);
    }
    void reset() { value_.reset(); }

  private:
    // Readers reach the node through const iterators and get the element
    // for change, as they did through the pointer.
    mutable std::optional<T> value_;
};

// A node slot of a T that has a value standing for none: that value, and no
// flag.
template <class T>
requires requires(const T& value) {
    { NodeVacancy<T>::IsVacant(value) } -> std::same_as<bool>;
}
class NodeSlot<T> {
  public:
    NodeSlot() noexcept : value_(NodeVacancy<T>::Vacant()) {}
    NodeSlot(const NodeSlot&) = delete;
    NodeSlot& operator=(const NodeSlot&) = delete;

    T* get() const { return NodeVacancy<T>::IsVacant(value_) ? nullptr : &value_; }
    T* operator->() const { return get(); }
    T& operator*() const { return value_; }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }
    template <class... Args>
    T& emplace(Args&&... args) {
        if (get() != nullptr) return Replace(std::forward<Args>(args)...);
        // None held (a load's every node): made in place, and none again if
        // that fails.
        std::destroy_at(&value_);
        struct Refill {
            T* at;
            bool made = false;
            ~Refill() {
                if (!made) std::construct_at(at, NodeVacancy<T>::Vacant());
            }
        } refill{&value_};
        std::construct_at(&value_, std::forward<Args>(args)...);
        refill.made = true;
        return value_;
    }
    void reset() {
        std::destroy_at(&value_);
        std::construct_at(&value_, NodeVacancy<T>::Vacant());
    }

  private:
    // Out of line: a load fills vacant slots only.
    template <class... Args>
    [[gnu::noinline]] T& Replace(Args&&... args) {
        // Made first: the arguments may be the value held, and a value
        // that fails to be made leaves the one held.
        T made(std::forward<Args>(args)...);
        std::destroy_at(&value_);
        std::construct_at(&value_, std::move(made));
        return value_;
    }

    mutable T value_;
};

// Keys of a forest that is filled in key order (a table read back from its
// section, or made by the normalisation): nodes in a pool, where they stay
// while other keys come and go, and an index of them sorted by key, which
// the next key in order joins at its end without a search or a rebalancing.
// A key out of order is inserted in place, moving the index entries (not the
// nodes) after it: whoever fills one from input in another order sorts it
// first (a section's records, the statements' pairs), else a large forest
// costs a move of its index per key. Reads as the std::map it stands for.
template <class K, class Node>
class SortedNodeIndex {
  public:
    using value_type = std::pair<const K, Node>;
    using allocator_type = PoolAllocator<value_type>;

  private:
    struct Entry {
        K key;
        value_type* node;
    };

  public:
    template <bool kConst>
    class Iter {
      public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = std::conditional_t<kConst, const SortedNodeIndex::value_type,
                                              SortedNodeIndex::value_type>;
        using difference_type = std::ptrdiff_t;
        using pointer = value_type*;
        using reference = value_type&;

        Iter() = default;
        explicit Iter(const Entry* at) : at_(at) {}
        operator Iter<true>() const { return Iter<true>(at_); }  // NOLINT: as std::map's
        reference operator*() const { return *at_->node; }
        pointer operator->() const { return at_->node; }
        Iter& operator++() {
            ++at_;
            return *this;
        }
        Iter operator++(int) { return Iter(at_++); }
        Iter& operator--() {
            --at_;
            return *this;
        }
        Iter operator--(int) { return Iter(at_--); }
        bool operator==(const Iter& other) const { return at_ == other.at_; }

      private:
        const Entry* at_ = nullptr;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    explicit SortedNodeIndex(const allocator_type& allocator) : allocator_(allocator) {}
    SortedNodeIndex(const SortedNodeIndex&) = delete;
    SortedNodeIndex& operator=(const SortedNodeIndex&) = delete;
    ~SortedNodeIndex() { clear(); }

    iterator begin() { return iterator(index_.data()); }
    iterator end() { return iterator(index_.data() + index_.size()); }
    const_iterator begin() const { return const_iterator(index_.data()); }
    const_iterator end() const { return const_iterator(index_.data() + index_.size()); }
    bool empty() const { return index_.empty(); }
    std::size_t size() const { return index_.size(); }
    void reserve(std::size_t keys) { index_.reserve(keys); }

    iterator find(const K& key) { return iterator(Find(key)); }
    const_iterator find(const K& key) const { return const_iterator(Find(key)); }

    // The key's node, made when absent.
    Node& At(const K& key) {
        auto at = index_.end();
        if (!index_.empty() && !(index_.back().key < key)) {
            // The last key again (its data, then its list) is found at once.
            if (!(key < index_.back().key)) return index_.back().node->second;
            at = std::lower_bound(index_.begin(), index_.end(), key, KeyBelow);
            if (!(key < at->key)) return at->node->second;
        }
        // Room first: nothing is made that the index could then not take.
        if (index_.size() == index_.capacity()) {
            const std::ptrdiff_t place = at - index_.begin();
            index_.reserve(std::max<std::size_t>(16, 2 * index_.size()));
            at = index_.begin() + place;
        }
        value_type* node = allocator_.allocate(1);
        ::new (static_cast<void*>(node)) value_type(
            std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
        return index_.insert(at, Entry{key, node})->node->second;
    }

    // The node of a key above every key held, made at the end without a
    // search; null when the key is not above them all.
    Node* Append(const K& key) {
        if (!index_.empty() && !(index_.back().key < key)) return nullptr;
        if (index_.size() == index_.capacity()) [[unlikely]]
            Grow();
        value_type* node = allocator_.allocate(1);
        ::new (static_cast<void*>(node)) value_type(
            std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
        index_.push_back(Entry{key, node});
        return &node->second;
    }

    // A node, with nothing in it, for each of [first, last) (ascending keys,
    // no repeats) not held yet: made at the end of the index, which is then
    // merged in one pass instead of moved for each key.
    template <class It>
    void AddMissing(It first, It last) {
        const std::size_t held = index_.size();
        auto heldEnd = index_.begin() + static_cast<std::ptrdiff_t>(held);
        const auto isHeld = [&](auto& at, const K& key) {
            at = std::lower_bound(at, heldEnd, key, KeyBelow);
            return at != heldEnd && !(key < at->key);
        };
        std::size_t missing = 0;
        auto at = index_.begin();
        for (It key = first; key != last; ++key) missing += isHeld(at, *key) ? 0 : 1;
        // Keys all held (a load that made them all first): nothing moves.
        if (missing == 0) return;
        index_.reserve(held + missing);
        // The keys held are looked for where the room moved them.
        heldEnd = index_.begin() + static_cast<std::ptrdiff_t>(held);
        // Merged however the making ends: the index stays sorted.
        struct Merge {
            std::vector<Entry>& index;
            std::size_t held;
            ~Merge() {
                std::inplace_merge(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(held),
                                   index.end(),
                                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
            }
        } merge{index_, held};
        at = index_.begin();
        for (; first != last; ++first) {
            if (isHeld(at, *first)) continue;
            value_type* node = allocator_.allocate(1);
            ::new (static_cast<void*>(node)) value_type(
                std::piecewise_construct, std::forward_as_tuple(*first), std::forward_as_tuple());
            index_.push_back(Entry{*first, node});
        }
    }

    // Drops the nodes for which gone(key, node) holds, keeping the others'
    // order.
    template <class Gone>
    void EraseIf(Gone gone) {
        // Most calls drop none (a load's keys all have their settings): the
        // walk to the first to drop stays short, the dropping out of line.
        for (std::size_t at = 0; at < index_.size(); ++at) {
            if (gone(index_[at].key, index_[at].node->second)) return EraseFrom(at, gone);
        }
    }

    void clear() {
        for (const Entry& entry : index_) {
            entry.node->~value_type();
            allocator_.deallocate(entry.node, 1);
        }
        index_.clear();
    }

  private:
    static bool KeyBelow(const Entry& entry, const K& key) { return entry.key < key; }
    // Drops the node at first, and those after it for which gone holds.
    template <class Gone>
    [[gnu::noinline]] void EraseFrom(std::size_t first, Gone& gone) {
        std::size_t kept = first;
        for (std::size_t at = first; at < index_.size(); ++at) {
            const Entry entry = index_[at];
            if (at == first || gone(entry.key, entry.node->second)) {
                entry.node->~value_type();
                allocator_.deallocate(entry.node, 1);
            } else {
                index_[kept++] = entry;
            }
        }
        index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(kept), index_.end());
    }
    // Out of line: a load reserves its keys first.
    [[gnu::noinline]] void Grow() { index_.reserve(std::max<std::size_t>(16, 2 * index_.size())); }
    const Entry* Find(const K& key) const {
        const auto at = std::lower_bound(index_.begin(), index_.end(), key, KeyBelow);
        return at != index_.end() && !(key < at->key) ? &*at : index_.data() + index_.size();
    }

    allocator_type allocator_;
    std::vector<Entry> index_;
};

// ListAllocator: std::allocator, or ArenaAllocator for a forest whose lists
// are filled once and freed together (they then live in the forest's arena:
// copy a list out, never move one out, to keep it past the forest; a copy,
// and a list made apart, use the heap).
template <class K, class D, class E, class ListAllocator, ForestKeys kKeys>
class KeyForest {
  public:
    using List = std::vector<E, ListAllocator>;
    struct Node {
        NodeSlot<D> data;
        NodeSlot<List> list;
    };
    static constexpr bool kSorted = kKeys == ForestKeys::kSortedIndex;
    using Map = std::conditional_t<
        kSorted, SortedNodeIndex<K, Node>,
        std::map<K, Node, std::less<K>, PoolAllocator<std::pair<const K, Node>>>>;
    using Iterator = typename Map::const_iterator;

    KeyForest() : map_(typename Map::allocator_type(&pool_)) {}
    KeyForest(const KeyForest&) = delete;
    KeyForest& operator=(const KeyForest&) = delete;
    virtual ~KeyForest() { Clear(); }

    // Stores a copy of data, replacing the key's data and keeping its list.
    void SetData(const K& key, const D& data) {
        // Copied before the old data goes: data may be the key's own.
        D copy(data);
        At(key).data.emplace(std::move(copy));
    }
    void AddElement(const K& key, const E& element) { ElementsOf(key).push_back(element); }
    void AppendElements(const K& key, const List& list) {
        if (list.empty()) return;
        List& elements = ElementsOf(key);
        elements.insert(elements.end(), list.begin(), list.end());
    }
    void AppendElements(const K& key, List&& list) {
        if (!list.empty()) AppendTo(At(key), std::move(list));
    }
    // SetData, then AppendElements of list: a load's one look-up of a key
    // for both.
    void SetDataAndAppend(const K& key, const D& data, List&& list) {
        D copy(data);
        Node& node = At(key);
        node.data.emplace(std::move(copy));
        if (!list.empty()) AppendTo(node, std::move(list));
    }
    // SetData, then the elements of [first, last) appended to the key's
    // list: a table read in key order makes each key's node once, at the end
    // of its index, and its list at its length.
    template <class It>
    void SetDataAndAppend(const K& key, const D& data, It first, It last) {
        if constexpr (kSorted) {
            if (Node* node = map_.Append(key)) {
                node->data.emplace(data);
                node->list.emplace(first, last, NewListAllocator());
                return;
            }
        }
        SetDataAndInsert(key, data, first, last);
    }
    // The key's list, made empty (and the key with it) when it has none:
    // for filling in place.
    List& ElementsOf(const K& key) {
        Node& node = At(key);
        if (!node.list) node.list.emplace(NewListAllocator());
        return *node.list;
    }
    D* FindData(const K& key) const {
        auto it = map_.find(key);
        return it != map_.end() ? it->second.data.get() : nullptr;
    }
    List* FindList(const K& key) const {
        auto it = map_.find(key);
        return it != map_.end() ? it->second.list.get() : nullptr;
    }
    // The first element of the key that is option, or null.
    E* FindElement(const K& key, SoupSlotID option) const {
        List* list = FindList(key);
        if (list == nullptr) return nullptr;
        for (E& element : *list) {
            if (!(element != option)) return &element;
        }
        return nullptr;
    }
    void RemoveElements(const K& key) {
        auto it = map_.find(key);
        if (it != map_.end()) it->second.list.reset();
    }
    // A copy of every key that has both data and a list.
    std::unique_ptr<KeyForest> Clone() const {
        auto copy = std::make_unique<KeyForest>();
        for (const auto& [key, node] : map_) {
            if (!node.data || !node.list) continue;
            copy->SetData(key, *node.data);
            copy->AppendElements(key, *node.list);
        }
        return copy;
    }
    bool IsEmpty() const { return map_.empty(); }
    // Room for that many keys more (a sorted index only): a forest filled
    // from a known count grows once.
    void Reserve(std::size_t moreKeys) requires kSorted { map_.reserve(map_.size() + moreKeys); }
    // A node for each of keys (ascending, no repeats) not held yet, with
    // neither data nor list: a load that knows its keys makes their nodes
    // in one go, in key order, and then finds them. DropBareKeys(keys) then
    // drops those of them left without either.
    template <class Keys>
    void AddBareKeys(const Keys& keys) requires kSorted {
        map_.AddMissing(std::begin(keys), std::end(keys));
    }
    template <class Keys>
    void DropBareKeys(const Keys& keys) requires kSorted {
        map_.EraseIf([&](const K& key, const Node& node) {
            return !node.data && !node.list &&
                   std::binary_search(std::begin(keys), std::end(keys), key);
        });
    }
    // About to add that many keys and lists of that many elements in all:
    // their memory is had in one piece each.
    void Expect(std::size_t moreKeys, std::size_t moreElements) {
        pool_.Expect(moreKeys);
        if constexpr (kArenaLists) arena_.Reserve(moreElements * sizeof(E));
    }
    // An empty list in the forest's own memory, to be filled and handed to
    // AppendElements without a copy.
    List NewList() { return List(NewListAllocator()); }
    Iterator Begin() const { return map_.begin(); }
    Iterator End() const { return map_.end(); }
    void Clear() {
        map_.clear();
        if constexpr (kArenaLists) arena_.Release();
    }

  private:
    // Out of line: a sorted forest's load has its keys in order, and this
    // stays off the pages of its every key's path.
    template <class It>
    [[gnu::noinline]] void SetDataAndInsert(const K& key, const D& data, It first, It last) {
        SetData(key, data);
        List& list = ElementsOf(key);
        list.insert(list.end(), first, last);
    }
    void AppendTo(Node& node, List&& list) {
        if (!node.list && list.get_allocator() == NewListAllocator()) {
            node.list.emplace(std::move(list));
        } else {
            AppendMoved(node, list);
        }
    }
    // Out of line: a load's every key gets its one list whole.
    [[gnu::noinline]] void AppendMoved(Node& node, List& list) {
        if (!node.list) node.list.emplace(NewListAllocator());
        node.list->insert(node.list->end(), std::make_move_iterator(list.begin()),
                          std::make_move_iterator(list.end()));
        // Emptied as if moved whole: a list from the forest's memory
        // then holds nothing that would outlive it.
        list.clear();
    }
    // Keys often come in order (a table read back from its section): the
    // last key and one past it are found without a search.
    Node& At(const K& key) {
        if constexpr (kSorted) {
            return map_.At(key);
        } else {
            if (!map_.empty()) {
                auto last = std::prev(map_.end());
                if (last->first < key) {
                    return map_
                        .emplace_hint(map_.end(), std::piecewise_construct,
                                      std::forward_as_tuple(key), std::forward_as_tuple())
                        ->second;
                }
                if (!(key < last->first)) return last->second;
            }
            return map_[key];
        }
    }

    static constexpr bool kArenaLists = std::is_same_v<ListAllocator, ArenaAllocator<E>>;
    ListAllocator NewListAllocator() {
        if constexpr (kArenaLists) {
            return ListAllocator(&arena_);
        } else {
            return ListAllocator();
        }
    }

    // Before the map: its nodes and lists live in them.
    NodePool pool_;
    ListArena arena_;
    Map map_;
};

using SlotForest = KeyForest<SoupSlotID, CKeyData, SoupSlotID>;
// A table's lists are made in one go (read from a section or normalised)
// and freed with it.
using ConstraintTable = KeyForest<std::pair<SoupSlotID, SoupSlotID>, SoupSlotID, COptConstraints,
                                  ArenaAllocator<COptConstraints>, ForestKeys::kSortedIndex>;
using ScratchForest = KeyForest<SoupSlotID, SoupSlotID, SoupSlotID>;

// Replaces the key's data by a fixed copy (no value set) that constraint
// resolution never changes.
void ResetKeyData(OptionForest& forest, SoupSlotID key);

}  // namespace model
