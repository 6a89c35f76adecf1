#include "model/constraints.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/keytable.h"
#include "model/records.h"

namespace model {

// A slot pair in one integer that sorts as the pair does (signed slots).
using PackedPair = std::uint64_t;

// A table in the flat form: the sources in ascending order, each with its
// targets (in list order) as a range of one array. It holds what a
// ConstraintTable holds, without a node per source.
struct FlatConstraints {
    std::vector<PackedPair> sources;
    std::vector<std::size_t> ends;  // end of each source's targets
    std::vector<PackedPair> targets;

    std::size_t Begin(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
    bool HasTargets(std::size_t i) const { return Begin(i) != ends[i]; }
    void AddSource(PackedPair source) {
        sources.push_back(source);
        ends.push_back(targets.size());
    }
    void AddTarget(PackedPair target) {
        targets.push_back(target);
        ++ends.back();
    }
    void Clear() {
        sources.clear();
        ends.clear();
        targets.clear();
    }
    // Room for a table the size of like, so filling does not regrow.
    void Reserve(const FlatConstraints& like) {
        sources.reserve(like.sources.size());
        ends.reserve(like.sources.size());
        targets.reserve(like.targets.size());
    }
};

namespace {

// Constraint block (the compiled statements): the record of one statement
// kind is an i16 kind, a u32 count and count entries of four i16 slots.
constexpr std::size_t kStatementCount = 2;
constexpr std::size_t kStatementRows = 6;
constexpr std::size_t kStatementRowSize = 8;

PackedPair Pack(SoupSlotID key, SoupSlotID option) {
    return static_cast<PackedPair>(static_cast<std::uint32_t>(key.Value()) ^ 0x80000000u) << 32 |
           (static_cast<std::uint32_t>(option.Value()) ^ 0x80000000u);
}
PackedPair Pack(const SlotPair& pair) {
    return Pack(pair.first, pair.second);
}
SoupSlotID KeyOf(PackedPair pair) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pair >> 32) ^ 0x80000000u);
}
SoupSlotID OptionOf(PackedPair pair) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pair) ^ 0x80000000u);
}

// A set of pairs, each with a place: open addressing, grown at half full.
class PairPlaces {
    static constexpr std::size_t kFewestPairPlaces = 32;

  public:
    // False when the pair is in the set already.
    bool Insert(PackedPair pair, std::uint32_t place) {
        if (2 * (count_ + 1) > slots_.size()) Grow();
        Slot& slot = slots_[Find(pair)];
        if (slot.used) return false;
        slot = {pair, place, true};
        ++count_;
        return true;
    }
    // The place of a pair, or null when it is not in the set.
    const std::uint32_t* Place(PackedPair pair) const {
        if (slots_.empty()) return nullptr;
        const Slot& slot = slots_[Find(pair)];
        return slot.used ? &slot.place : nullptr;
    }
    void Reserve(std::size_t count) {
        // A small PPD's constraint keys have a few dozen pairs.
        std::size_t size = kFewestPairPlaces;
        while (size < 2 * count) size *= 2;
        if (size > slots_.size()) Rehash(size);
    }

  private:
    struct Slot {
        PackedPair pair = 0;
        std::uint32_t place = 0;
        bool used = false;
    };
    // Where the pair is, or the free slot where it would go.
    std::size_t Find(PackedPair pair) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = static_cast<std::size_t>((pair * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (slots_[at].used && slots_[at].pair != pair) at = (at + 1) & mask;
        return at;
    }
    void Grow() { Rehash(slots_.empty() ? kFewestPairPlaces : 2 * slots_.size()); }
    void Rehash(std::size_t size) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, Slot{});
        for (const Slot& slot : old) {
            if (slot.used) slots_[Find(slot.pair)] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// A pair by its number in a ConstraintPairSpace, and an edge between two: the source
// in the high half, so that edges order by source, then target.
using PairId = std::uint32_t;
using Edge = std::uint64_t;

Edge MakeEdge(PairId source, PairId target) {
    return static_cast<Edge>(source) << 32 | target;
}
PairId SourceOf(Edge edge) {
    return static_cast<PairId>(edge >> 32);
}
PairId TargetOf(Edge edge) {
    return static_cast<PairId>(edge);
}

// Stable counting sort of edges by the pair id that key picks, each stored
// as make makes it: one pass to count, one to place.
template <class Key, class Make>
void SortEdges(const std::vector<Edge>& from, std::vector<Edge>& to, std::size_t ids,
               std::vector<std::uint32_t>& starts, Key key, Make make) {
    starts.assign(ids + 1, 0);
    for (Edge edge : from) ++starts[key(edge) + 1];
    for (std::size_t i = 1; i <= ids; ++i) starts[i] += starts[i - 1];
    to.resize(from.size());
    for (Edge edge : from) to[starts[key(edge)]++] = make(edge);
}

}  // namespace

// What the builder asks of the option forest and the defaults for every
// pair, read once.
struct ConstraintBuilder::KeyIndex {
    struct Key {
        SoupSlotID slot = -1;              // the key
        bool named = false;                // the defaults hold a setting for it
        SoupSlotID defaultOption = -1;     // that setting's option
        bool hasList = false;              // the option forest has a list for it
        std::vector<SoupSlotID> options;   // the list, in list order
        std::vector<std::int32_t> sorted;  // its distinct options, ascending
        std::vector<SoupSlotID> expanded;  // the list without its first off option
        std::int32_t list = -1;            // its list in the builder's own pair space
    };
    std::vector<Key> keys;
    // Slot to index in keys (-1 none): a table for the small slots a soup
    // gives, a map for any others (a forest may hold any).
    static constexpr std::int32_t kDenseSlots = 1 << 16;
    std::vector<std::int32_t> dense;
    std::unordered_map<std::int32_t, std::int32_t> sparse;
    // By slot, as far as dense goes: the list of a key the defaults name
    // (-1 none), kNotNamed for any other slot. What a statement's slots are
    // asked, a load each.
    static constexpr std::int32_t kNotNamed = -2;
    std::vector<std::int32_t> namedLists;

    void IndexNamedLists() {
        namedLists.assign(dense.size(), kNotNamed);
        for (const Key& key : keys) {
            const auto s = static_cast<std::uint32_t>(key.slot.Value());
            if (key.named && s < namedLists.size()) namedLists[s] = key.list;
        }
    }
    // Whether the defaults name the slot; list is then its list (-1 none).
    bool NamedList(SoupSlotID slot, std::int32_t& list) const {
        const auto s = static_cast<std::uint32_t>(slot.Value());
        if (s < namedLists.size()) {
            list = namedLists[s];
            return list != kNotNamed;
        }
        const Key* key = FindNamed(slot);
        if (key == nullptr) return false;
        list = key->list;
        return true;
    }

    std::int32_t& Place(SoupSlotID slot) {
        if (slot.IsValid() && slot.Value() < kDenseSlots) {
            const auto s = static_cast<std::size_t>(slot.Value());
            if (dense.size() <= s) dense.resize(s + 1, -1);
            return dense[s];
        }
        return sparse.try_emplace(slot.Value(), -1).first->second;
    }
    Key& Add(SoupSlotID slot) {
        std::int32_t& at = Place(slot);
        if (at < 0) {
            at = static_cast<std::int32_t>(keys.size());
            keys.emplace_back().slot = slot;
        }
        return keys[static_cast<std::size_t>(at)];
    }
    std::int32_t Find(SoupSlotID slot) const {
        if (slot.IsValid() && slot.Value() < kDenseSlots) {
            const auto s = static_cast<std::size_t>(slot.Value());
            return s < dense.size() ? dense[s] : -1;
        }
        if (sparse.empty()) return -1;
        auto it = sparse.find(slot.Value());
        return it != sparse.end() ? it->second : -1;
    }
    const Key* FindKey(SoupSlotID slot) const {
        const std::int32_t at = Find(slot);
        return at >= 0 ? &keys[static_cast<std::size_t>(at)] : nullptr;
    }
    // A key the defaults name.
    const Key* FindNamed(SoupSlotID slot) const {
        const Key* found = FindKey(slot);
        return found != nullptr && found->named ? found : nullptr;
    }
    const Key* FindList(SoupSlotID key) const {
        const Key* found = FindKey(key);
        return found != nullptr && found->hasList ? found : nullptr;
    }
    bool Lists(SoupSlotID key, SoupSlotID option) const {
        const Key* found = option.IsValid() ? FindList(key) : nullptr;
        return found != nullptr &&
               std::binary_search(found->sorted.begin(), found->sorted.end(), option.Value());
    }
};

// The pairs one build meets, numbered in ascending order: every pair of the
// option forest, the whole-key pair (key, -1) of every key with a list, and
// the pairs of a table given to the build. Ordering edges by id orders them
// as the pairs, and the steps of a build look up ids instead of slots.
struct ConstraintPairSpace {
    std::vector<PackedPair> pairs;     // by id, ascending
    std::vector<std::int32_t> keyOf;   // by id: the index of its key's list in lists, or -1
    std::vector<std::uint8_t> listed;  // by id: the option forest lists the pair
    PairPlaces ids;
    struct List {
        PairId whole = 0;  // (key, -1)
        std::size_t size = 0;
        std::vector<PairId> options;   // in list order
        std::vector<PairId> expanded;  // without the first off option
    };
    std::vector<List> lists;

    PairId Id(PackedPair pair) const { return *ids.Place(pair); }
    // A listed pair's id, or false.
    bool FindListed(PackedPair pair, PairId& id) const {
        const std::uint32_t* place = ids.Place(pair);
        if (place == nullptr || listed[*place] == 0) return false;
        id = *place;
        return true;
    }
};

ConstraintBuilder::ConstraintBuilder(CBaseSoup* soup, const KVCache* defaults,
                                     const OptionForest* options)
    : ConstraintBuilder(soup, defaults, options, nullptr) {}

ConstraintBuilder::ConstraintBuilder(CBaseSoup* soup, const KVCache* defaults,
                                     const OptionForest* options,
                                     const std::vector<SoupSlotID>* only)
    : soup_(soup), defaults_(defaults), options_(options), index_(std::make_unique<KeyIndex>()) {
    false_ = soup_ != nullptr ? soup_->GetPredefinedSlot(QZ_PROP_FALSE, true) : SoupSlotID(-1);
    none_ = soup_ != nullptr ? soup_->GetPredefinedSlot(QZ_PROP_NONE, true) : SoupSlotID(-1);
    off_ = soup_ != nullptr ? soup_->GetPredefinedSlot(QZ_PROP_OFF, true) : SoupSlotID(-1);
    const auto name = [this](SoupSlotID slot, const CKeySetting* setting) {
        if (setting == nullptr || slot.IsInvalid()) return;
        KeyIndex::Key& key = index_->Add(slot);
        key.named = true;
        key.defaultOption = setting->GetOption();
    };
    const auto list = [this](SoupSlotID slot, const OptionForest::List* options) {
        if (options == nullptr) return;
        KeyIndex::Key& key = index_->Add(slot);
        key.hasList = true;
        key.options.reserve(options->size());
        for (const COptData& option : *options) {
            key.options.push_back(option.GetOption());
            key.sorted.push_back(option.GetOption().Value());
        }
        std::sort(key.sorted.begin(), key.sorted.end());
        key.sorted.erase(std::unique(key.sorted.begin(), key.sorted.end()), key.sorted.end());
        listKeys_.push_back(slot);
    };
    if (only == nullptr) {
        if (defaults_ != nullptr) {
            for (auto it = defaults_->MapBegin(); it != defaults_->MapEnd(); ++it)
                name(it->first, defaults_->GetAt(it));
        }
        if (options_ != nullptr) {
            for (auto it = options_->Begin(); it != options_->End(); ++it)
                list(it->first, it->second.list.get());
        }
    } else {
        // The slots ascend: the table is made at its size once, not grown
        // key by key.
        if (!only->empty() && only->back().IsValid()) {
            index_->dense.assign(
                static_cast<std::size_t>(std::min(only->back().Value() + 1, KeyIndex::kDenseSlots)),
                -1);
        }
        for (SoupSlotID slot : *only) {
            if (defaults_ != nullptr) name(slot, defaults_->Find(slot));
            if (options_ != nullptr) list(slot, options_->FindList(slot));
        }
    }
    // The defaults are all in: a key's off option may be its default.
    for (SoupSlotID slot : listKeys_) {
        KeyIndex::Key& key = index_->Add(slot);
        bool skipped = false;
        for (SoupSlotID option : key.options) {
            if (!skipped && IsOffOption(slot, option)) {
                skipped = true;
                continue;
            }
            key.expanded.push_back(option);
        }
    }
    space_ = MakeSpace({});
    for (std::size_t list = 0; list < space_->lists.size(); ++list) {
        const SoupSlotID key = KeyOf(space_->pairs[space_->lists[list].whole]);
        index_->keys[static_cast<std::size_t>(index_->Find(key))].list =
            static_cast<std::int32_t>(list);
    }
    index_->IndexNamedLists();
}

ConstraintBuilder::~ConstraintBuilder() = default;

std::unique_ptr<ConstraintPairSpace> ConstraintBuilder::MakeSpace(
    std::vector<PackedPair> extra) const {
    auto space = std::make_unique<ConstraintPairSpace>();
    std::vector<PackedPair>& pairs = space->pairs;
    pairs.reserve(extra.size() + 2 * index_->keys.size());
    // The keys ascend, and each key's pairs are added ascending.
    for (SoupSlotID slot : listKeys_) {
        const KeyIndex::Key* key = index_->FindList(slot);
        bool whole = false;
        for (std::int32_t option : key->sorted) {
            if (!whole && option >= -1) {
                if (option != -1) pairs.push_back(Pack(slot, -1));
                whole = true;
            }
            pairs.push_back(Pack(slot, option));
        }
        if (!whole) pairs.push_back(Pack(slot, -1));
    }
    if (!extra.empty()) {
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    }
    space->keyOf.assign(pairs.size(), -1);
    space->listed.assign(pairs.size(), 0);
    space->ids.Reserve(pairs.size());
    for (std::size_t id = 0; id < pairs.size(); ++id) {
        space->ids.Insert(pairs[id], static_cast<PairId>(id));
    }
    std::int32_t lastKey = -1;
    SoupSlotID lastSlot = -1;
    for (std::size_t id = 0; id < pairs.size(); ++id) {
        const SoupSlotID keySlot = KeyOf(pairs[id]);
        if (id == 0 || keySlot != lastSlot) {
            lastSlot = keySlot;
            lastKey = -1;
            const KeyIndex::Key* key = index_->FindList(keySlot);
            if (key != nullptr) {
                lastKey = static_cast<std::int32_t>(space->lists.size());
                ConstraintPairSpace::List list;
                list.whole = space->Id(Pack(keySlot, -1));
                list.size = key->options.size();
                list.options.reserve(key->options.size());
                for (SoupSlotID option : key->options)
                    list.options.push_back(space->Id(Pack(keySlot, option)));
                list.expanded.reserve(key->expanded.size());
                for (SoupSlotID option : key->expanded)
                    list.expanded.push_back(space->Id(Pack(keySlot, option)));
                space->lists.push_back(std::move(list));
            }
        }
        space->keyOf[id] = lastKey;
        space->listed[id] = index_->Lists(keySlot, OptionOf(pairs[id])) ? 1 : 0;
    }
    return space;
}

bool ConstraintBuilder::IsOffOption(SoupSlotID key, SoupSlotID option) const {
    if (option.IsInvalid()) return false;
    if (option == false_ || option == none_ || option == off_) return true;
    const KeyIndex::Key* found = index_->FindKey(key);
    return found != nullptr && found->named && found->defaultOption == option;
}

void ConstraintBuilder::ExpandAllOptions(ConstraintTable& to, const SlotPair& source,
                                         SoupSlotID targetKey) const {
    const KeyIndex::Key* key = index_->FindList(targetKey);
    if (key == nullptr) return;
    for (SoupSlotID option : key->expanded)
        to.AddElement(source, COptConstraints(targetKey, option));
}

namespace {

// Calls fn(count) for each record of a compiled constraint block, then
// fn(key1, option1, key2, option2) for each of its statements. False when the
// block is shorter than its header or a record says.
template <class Records, class Statement>
bool ForEachStatement(const std::uint8_t* block, std::size_t size, Records&& records,
                      Statement&& statement) {
    if (block == nullptr || size < BlockHeader::kSize) return false;
    const std::size_t tableOffset = ReadU32(block, BlockHeader::kTableOffset);
    const std::size_t entries = ReadU32(block, BlockHeader::kEntries);
    if (tableOffset > size || entries > (size - tableOffset) / 4) return false;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t offset = ReadU32(block, tableOffset + 4 * i);
        if (offset == 0) continue;
        if (offset > size || size - offset < kStatementRows) return false;
        const std::uint8_t* record = block + offset;
        const std::size_t count = ReadU32(record, kStatementCount);
        if (count > (size - offset - kStatementRows) / kStatementRowSize) return false;
        records(count);
        for (std::size_t row = 0; row < count; ++row) {
            const std::size_t at = kStatementRows + row * kStatementRowSize;
            statement(SoupSlotID(ReadI16(record, at)), SoupSlotID(ReadI16(record, at + 2)),
                      SoupSlotID(ReadI16(record, at + 4)), SoupSlotID(ReadI16(record, at + 6)));
        }
    }
    return true;
}

}  // namespace

bool ConstraintBuilder::ReadEdges(const std::uint8_t* block, std::size_t size,
                                  std::vector<Edge>& edges) const {
    const ConstraintPairSpace& space = *space_;
    const KeyIndex& index = *index_;
    // The options a side of a statement stands for: the named option when
    // the key lists it, else every option of the key in list order.
    const auto expand = [&space](std::int32_t list, SoupSlotID keySlot, SoupSlotID option,
                                 PairId& one) {
        if (list < 0) return std::span<const PairId>();
        if (space.FindListed(Pack(keySlot, option), one)) return std::span<const PairId>(&one, 1);
        return std::span<const PairId>(space.lists[static_cast<std::size_t>(list)].options);
    };
    // Most statements name one pair on each side; room for some more.
    const auto reserve = [&edges](std::size_t count) {
        edges.reserve(edges.size() + count + count / 2);
    };
    return ForEachStatement(
        block, size, reserve,
        [&](SoupSlotID key1, SoupSlotID option1, SoupSlotID key2, SoupSlotID option2) {
            if (key1.IsInvalid() || option1.IsInvalid()) return;
            std::int32_t first = -1;
            if (!index.NamedList(key1, first)) return;
            std::int32_t second = -1;
            if (index.NamedList(option1, second)) {
                // No first option: *Key1 *Key2 [Option2].
                option2 = key2;
                key2 = option1;
                option1 = -1;
            } else if (!index.NamedList(key2, second)) {
                return;
            }
            PairId one = 0;
            PairId other = 0;
            const std::span<const PairId> sources = expand(first, key1, option1, one);
            const std::span<const PairId> targets = expand(second, key2, option2, other);
            for (PairId a : sources) {
                for (PairId b : targets) edges.push_back(MakeEdge(a, b));
            }
        });
}

bool ConstraintBuilder::ReadPpdConstraints(ConstraintTable& table, const std::uint8_t* block,
                                           std::size_t size) const {
    std::vector<Edge> edges;
    const bool ok = ReadEdges(block, size, edges);
    // Added source by source, each source's targets in statement order: the
    // table's keys then come in ascending, which its index appends without
    // moving any (statement order would make filling quadratic in the keys).
    std::vector<Edge> bySource;
    std::vector<std::uint32_t> starts;
    SortEdges(edges, bySource, space_->pairs.size(), starts, SourceOf,
              [](Edge edge) { return edge; });
    for (Edge edge : bySource) {
        const PackedPair source = space_->pairs[SourceOf(edge)];
        const PackedPair target = space_->pairs[TargetOf(edge)];
        table.SetData({KeyOf(source), OptionOf(source)}, KeyOf(source));
        table.AddElement({KeyOf(source), OptionOf(source)},
                         COptConstraints(KeyOf(target), OptionOf(target)));
    }
    return ok;
}

namespace {

// The steps of the normalisation on edges. Each fills to from from.

// from holds each edge once, in order. The targets of a source are taken
// key by key: a key without a list is dropped, a key with as many targets as
// its list has options becomes its whole-key pair.
void Compress(const ConstraintPairSpace& space, const std::vector<Edge>& from,
              std::vector<Edge>& to) {
    to.clear();
    // A key's pairs are next to each other: its run ends where the list of
    // the targets changes (keys without one run together, and are dropped).
    const std::int32_t* const keyOf = space.keyOf.data();
    for (std::size_t run = 0; run < from.size();) {
        const PairId source = SourceOf(from[run]);
        const std::int32_t list = keyOf[TargetOf(from[run])];
        std::size_t end = run + 1;
        while (end < from.size() && SourceOf(from[end]) == source &&
               keyOf[TargetOf(from[end])] == list)
            ++end;
        if (list >= 0) {
            const ConstraintPairSpace::List& options = space.lists[static_cast<std::size_t>(list)];
            if (end - run < options.size) {
                to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(run),
                          from.begin() + static_cast<std::ptrdiff_t>(end));
            } else {
                to.push_back(MakeEdge(source, options.whole));
            }
        }
        run = end;
    }
}

// The reverse edges, ordered by their sources; the targets of each in the
// order from gives them.
void Invert(const ConstraintPairSpace& space, const std::vector<Edge>& from, std::vector<Edge>& to,
            std::vector<std::uint32_t>& starts) {
    SortEdges(from, to, space.pairs.size(), starts, TargetOf,
              [](Edge edge) { return MakeEdge(TargetOf(edge), SourceOf(edge)); });
}

// Only listed sources; a whole-key target stands for every option of its
// key but the first off one, other targets stay when listed.
void Expand(const ConstraintPairSpace& space, const std::vector<Edge>& from,
            std::vector<Edge>& to) {
    to.clear();
    for (Edge edge : from) {
        const PairId source = SourceOf(edge);
        if (space.listed[source] == 0) continue;
        const PairId target = TargetOf(edge);
        // Most targets are listed options; a listed pair is never a
        // whole-key one.
        if (space.listed[target] != 0) {
            to.push_back(edge);
        } else if (OptionOf(space.pairs[target]).IsInvalid()) {
            const std::int32_t list = space.keyOf[target];
            if (list < 0) continue;
            for (PairId option : space.lists[static_cast<std::size_t>(list)].expanded)
                to.push_back(MakeEdge(source, option));
        }
    }
}

FlatConstraints ToFlat(const ConstraintPairSpace& space, const std::vector<Edge>& edges) {
    FlatConstraints flat;
    flat.targets.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (i == 0 || SourceOf(edges[i]) != SourceOf(edges[i - 1]))
            flat.AddSource(space.pairs[SourceOf(edges[i])]);
        flat.AddTarget(space.pairs[TargetOf(edges[i])]);
    }
    return flat;
}

FlatConstraints ToFlat(const ConstraintTable& table) {
    FlatConstraints flat;
    for (auto it = table.Begin(); it != table.End(); ++it) {
        flat.AddSource(Pack(it->first));
        if (it->second.list == nullptr) continue;
        for (const COptConstraints& target : *it->second.list) flat.AddTarget(Pack(target));
    }
    return flat;
}

void ToTable(const FlatConstraints& flat, ConstraintTable& table) {
    table.Clear();
    for (std::size_t i = 0; i < flat.sources.size(); ++i) {
        const SlotPair source{KeyOf(flat.sources[i]), OptionOf(flat.sources[i])};
        table.SetData(source, source.first);
        ConstraintTable::List targets;
        targets.reserve(flat.ends[i] - flat.Begin(i));
        for (std::size_t t = flat.Begin(i); t < flat.ends[i]; ++t)
            targets.emplace_back(KeyOf(flat.targets[t]), OptionOf(flat.targets[t]));
        table.AppendElements(source, std::move(targets));
    }
}

// A target's i32 key and i32 option at once: the pair's halves swapped and
// their signs restored is the little-endian u64 of the two.
void WriteTarget(std::uint8_t* at, PackedPair pair) {
    const std::uint64_t value = std::rotl(pair, 32) ^ 0x8000000080000000ull;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof value);
    } else {
        WriteU32(at, 0, static_cast<std::uint32_t>(value));
        WriteU32(at, 4, static_cast<std::uint32_t>(value >> 32));
    }
}

// The header and the block head of a section of total bytes.
void WriteSectionHead(std::uint8_t* buffer, std::size_t total, std::uint32_t records) {
    using S = ConstraintSection;
    std::fill_n(buffer, S::kHeaderSize, std::uint8_t{0});
    WriteU16(buffer, S::kTag, 0);
    WriteU32(buffer, S::kTableOffset, static_cast<std::uint32_t>(S::kTable));
    WriteU32(buffer, S::kTotal, static_cast<std::uint32_t>(total));
    WriteU32(buffer, S::kEntries, 1);
    WriteU32(buffer, S::kTable, static_cast<std::uint32_t>(S::kBlock));
    WriteI16(buffer, S::kBlock + S::kBlockTag, S::kBlockTagValue);
    WriteU32(buffer, S::kBlock + S::kBlockCount, records);
}

// Null buffer: the section size; else the section, records that do not fit
// left out. 0 for a source with more targets than a record counts.
std::size_t SerializeFlat(const FlatConstraints& table, std::uint8_t* buffer, std::size_t size) {
    using S = ConstraintSection;
    std::size_t needed = S::kEmptySize;
    for (std::size_t i = 0; i < table.sources.size(); ++i) {
        const std::size_t count = table.ends[i] - table.Begin(i);
        if (count > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) return 0;
        if (count != 0) needed += S::kRecordHead + S::kTargetSize * count;
    }
    if (buffer == nullptr) return needed;
    if (size < S::kEmptySize) return 0;

    std::size_t at = S::kEmptySize;
    std::uint32_t records = 0;
    for (std::size_t i = 0; i < table.sources.size(); ++i) {
        const std::size_t count = table.ends[i] - table.Begin(i);
        if (count == 0) continue;
        const std::size_t length = S::kRecordHead + S::kTargetSize * count;
        if (size - at < length) break;
        WriteI16(buffer, at, static_cast<std::int16_t>(count));
        WriteI32(buffer, at + 2, KeyOf(table.sources[i]).Value());
        WriteI32(buffer, at + 6, OptionOf(table.sources[i]).Value());
        std::size_t target = at + S::kRecordHead;
        for (std::size_t t = table.Begin(i); t < table.ends[i]; ++t) {
            WriteTarget(buffer + target, table.targets[t]);
            target += S::kTargetSize;
        }
        at += length;
        ++records;
    }
    WriteSectionHead(buffer, at, records);
    return at;
}

}  // namespace

namespace {

// A run of edges of one listed source (edges ordered by source), with the
// number of its targets that are listed.
struct SourceRun {
    PairId source;
    std::uint32_t targets;
    std::size_t begin;
    std::size_t end;
};

// A run's source moved.
struct MovedRun {
    PackedPair source;
    const SourceRun* run;
};

// A derivation's key moves as a short list: it is asked for every pair.
using KeyMoves = std::span<const std::pair<SoupSlotID, SoupSlotID>>;

PackedPair Moved(PackedPair pair, KeyMoves moves) {
    for (const auto& [before, after] : moves) {
        if (before == KeyOf(pair)) return Pack(after, OptionOf(pair));
    }
    return pair;
}

// The runs of edges (ordered by source) whose source is listed.
void SourceRuns(const ConstraintPairSpace& space, const std::vector<Edge>& from,
                std::vector<SourceRun>& runs) {
    const std::uint8_t* const listed = space.listed.data();
    const Edge* const edges = from.data();
    runs.clear();
    for (std::size_t run = 0; run < from.size();) {
        const PairId source = SourceOf(edges[run]);
        std::size_t end = run;
        std::uint32_t targets = 0;
        for (; end < from.size() && SourceOf(edges[end]) == source; ++end)
            targets += listed[TargetOf(edges[end])];
        if (listed[source] != 0) runs.push_back({source, targets, run, end});
        run = end;
    }
}

// The runs in the order of their moved sources: runs that move onto one pair
// follow each other in source order. Only the few hundred sources are
// sorted, never the targets.
void MoveSources(const ConstraintPairSpace& space, const std::vector<SourceRun>& runs,
                 KeyMoves moves, std::vector<MovedRun>& kept) {
    kept.clear();
    for (const SourceRun& run : runs) kept.push_back({Moved(space.pairs[run.source], moves), &run});
    std::stable_sort(kept.begin(), kept.end(),
                     [](const MovedRun& a, const MovedRun& b) { return a.source < b.source; });
}

// The table of edges (ordered by source) with the map's keys moved.
void Derive(const ConstraintPairSpace& space, const std::vector<Edge>& from,
            const ConstraintKeyMap& map, FlatConstraints& to) {
    const std::vector<std::pair<SoupSlotID, SoupSlotID>> moves(map.begin(), map.end());
    std::vector<SourceRun> runs;
    std::vector<MovedRun> kept;
    SourceRuns(space, from, runs);
    MoveSources(space, runs, moves, kept);
    to.Clear();
    to.sources.reserve(kept.size());
    to.ends.reserve(kept.size());
    to.targets.reserve(from.size());
    for (const MovedRun& source : kept) {
        if (to.sources.empty() || to.sources.back() != source.source) to.AddSource(source.source);
        for (std::size_t e = source.run->begin; e < source.run->end; ++e) {
            const PairId target = TargetOf(from[e]);
            if (space.listed[target] != 0) to.AddTarget(Moved(space.pairs[target], moves));
        }
    }
}

// The end of the runs from i on that move onto kept[i]'s pair; targets
// counts their listed targets.
std::size_t GroupEnd(const std::vector<MovedRun>& kept, std::size_t i, std::size_t& targets) {
    std::size_t j = i;
    for (; j < kept.size() && kept[j].source == kept[i].source; ++j)
        targets += kept[j].run->targets;
    return j;
}

// The section of the derived table, written as it is derived: what Derive
// and then SerializeFlat at the size it asks give, in one pass over the
// edges. runs are from's SourceRuns, kept is scratch. False where
// SerializeFlat gives 0.
bool DeriveSection(const ConstraintPairSpace& space, const std::vector<Edge>& from,
                   const std::vector<SourceRun>& runs, KeyMoves moves, std::vector<MovedRun>& kept,
                   std::vector<std::uint8_t>& out) {
    using S = ConstraintSection;
    MoveSources(space, runs, moves, kept);
    std::size_t size = S::kEmptySize;
    std::uint32_t records = 0;
    for (std::size_t i = 0; i < kept.size();) {
        std::size_t targets = 0;
        const std::size_t j = GroupEnd(kept, i, targets);
        if (targets > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
            return false;
        if (targets != 0) {
            size += S::kRecordHead + S::kTargetSize * targets;
            ++records;
        }
        i = j;
    }
    out.resize(size);
    // Locals: the writes through a byte pointer would otherwise reload each.
    std::uint8_t* const buffer = out.data();
    const PackedPair* const pairs = space.pairs.data();
    const std::uint8_t* const listed = space.listed.data();
    const Edge* const edges = from.data();
    WriteSectionHead(buffer, size, records);
    std::size_t at = S::kEmptySize;
    for (std::size_t i = 0; i < kept.size();) {
        std::size_t targets = 0;
        const std::size_t j = GroupEnd(kept, i, targets);
        if (targets != 0) {
            WriteI16(buffer, at, static_cast<std::int16_t>(targets));
            WriteI32(buffer, at + 2, KeyOf(kept[i].source).Value());
            WriteI32(buffer, at + 6, OptionOf(kept[i].source).Value());
            at += S::kRecordHead;
        }
        for (; i < j; ++i) {
            for (std::size_t e = kept[i].run->begin; e < kept[i].run->end; ++e) {
                const PairId target = TargetOf(edges[e]);
                if (listed[target] == 0) continue;
                WriteTarget(buffer + at, Moved(pairs[target], moves));
                at += S::kTargetSize;
            }
        }
    }
    return true;
}

// The six steps of the normalisation on the edges of a table, in any order
// and with repeats; edges ends as the normalised table, ordered by source.
void Finish(const ConstraintPairSpace& space, std::vector<Edge>& edges) {
    // Two buffers in turn: the steps reuse their memory.
    std::vector<Edge> other;
    std::vector<std::uint32_t> starts;
    const std::size_t ids = space.pairs.size();
    // Ordered by source, then target, each edge once.
    SortEdges(edges, other, ids, starts, TargetOf, [](Edge edge) { return edge; });
    SortEdges(other, edges, ids, starts, SourceOf, [](Edge edge) { return edge; });
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    Compress(space, edges, other);
    Invert(space, other, edges, starts);
    Compress(space, edges, other);
    Expand(space, other, edges);
    Invert(space, edges, other, starts);
    Expand(space, other, edges);
}

}  // namespace

// The edges of a table, over the pairs of the option forest and the table's
// own; sources without targets are left out.
std::unique_ptr<ConstraintPairSpace> ConstraintBuilder::TableEdges(const ConstraintTable& table,
                                                                   std::vector<Edge>& edges) const {
    std::vector<PackedPair> extra;
    for (auto it = table.Begin(); it != table.End(); ++it) {
        if (it->second.list == nullptr || it->second.list->empty()) continue;
        extra.push_back(Pack(it->first));
        for (const COptConstraints& target : *it->second.list) extra.push_back(Pack(target));
    }
    std::unique_ptr<ConstraintPairSpace> space = MakeSpace(std::move(extra));
    edges.clear();
    for (auto it = table.Begin(); it != table.End(); ++it) {
        if (it->second.list == nullptr) continue;
        const PairId source = space->Id(Pack(it->first));
        for (const COptConstraints& target : *it->second.list)
            edges.push_back(MakeEdge(source, space->Id(Pack(target))));
    }
    return space;
}

void ConstraintBuilder::FinishConstraintTable(ConstraintTable& table) const {
    std::vector<Edge> edges;
    const std::unique_ptr<ConstraintPairSpace> space = TableEdges(table, edges);
    Finish(*space, edges);
    ToTable(ToFlat(*space, edges), table);
}

void ConstraintBuilder::DeriveConstraintTable(const ConstraintTable& from, ConstraintTable& to,
                                              const ConstraintKeyMap& map) const {
    std::vector<Edge> edges;
    const std::unique_ptr<ConstraintPairSpace> space = TableEdges(from, edges);
    FlatConstraints derived;
    Derive(*space, edges, map, derived);
    ToTable(derived, to);
}

bool ConstraintBuilder::BuildConstraintSections(const std::uint8_t* block, std::size_t size,
                                                std::vector<std::uint8_t>& toPageSize,
                                                std::vector<std::uint8_t>& toPrintSize) const {
    std::vector<Edge> edges;
    if (!ReadEdges(block, size, edges)) return false;
    Finish(*space_, edges);
    std::vector<SourceRun> runs;
    std::vector<MovedRun> kept;
    SourceRuns(*space_, edges, runs);
    for (const bool onto : {true, false}) {
        const ConstraintKeyMap map = PrintSizeMap(onto);
        const std::vector<std::pair<SoupSlotID, SoupSlotID>> moves(map.begin(), map.end());
        if (!DeriveSection(*space_, edges, runs, moves, kept, onto ? toPageSize : toPrintSize))
            return false;
    }
    return true;
}

namespace {

thread_local StatementTexts* t_statementTexts = nullptr;

// Room for a few times the distinct texts of the largest PPDs, so that two
// texts rarely share a place; a PPD of few constraints takes fewer places,
// twice its most texts.
constexpr std::size_t kFewestStatementTextPlaces = 64;
constexpr std::size_t kTextsPerStatement = 4;

std::size_t StatementTextPlaces(std::size_t statements) {
    constexpr std::size_t kMost = StatementTexts::kMostPlaces;
    if (statements >= kMost / (2 * kTextsPerStatement)) return kMost;
    return std::max(kFewestStatementTextPlaces, std::bit_ceil(2 * kTextsPerStatement * statements));
}

// The place of a text among places (a power of two): its length and first
// and last four units (the units themselves when it has fewer), mixed.
std::size_t StatementTextPlace(std::u16string_view text, std::size_t places) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (text.size() >= 4) {
        std::memcpy(&head, text.data(), sizeof head);
        std::memcpy(&tail, text.data() + text.size() - 4, sizeof tail);
    } else {
        for (char16_t c : text) head = head << 16 | c;
    }
    const std::uint64_t h =
        (head * 0x9E3779B97F4A7C15ull ^ tail * 0xC2B2AE3D27D4EB4Full ^ text.size()) *
        0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(h >> 54) & (places - 1);
}

// Whether stored (as long as text) holds text: the first and last four units
// at one compare each, then the middle four at a time (a call to compare
// cost more than the short texts of constraints take).
bool SameText(const char16_t* stored, std::u16string_view text) {
    const std::size_t n = text.size();
    if (n < 4) {
        for (std::size_t k = 0; k < n; ++k) {
            if (stored[k] != text[k]) return false;
        }
        return true;
    }
    const auto units = [](const char16_t* at) {
        std::uint64_t four;
        std::memcpy(&four, at, sizeof four);
        return four;
    };
    if (units(stored) != units(text.data()) || units(stored + n - 4) != units(text.data() + n - 4))
        return false;
    for (std::size_t at = 4; at + 4 < n; at += 4) {
        if (units(stored + at) != units(text.data() + at)) return false;
    }
    return true;
}

}  // namespace

StatementTexts::StatementTexts(CBaseSoup* soup, std::size_t statements)
    : soup_(soup), outer_(t_statementTexts), places_(StatementTextPlaces(statements)) {
    std::fill_n(entries_.begin(), places_, Entry{nullptr, 0, -1});
    std::fill_n(shortEntries_.begin(), places_, ShortEntry{0, 0, 0, -1});
    t_statementTexts = this;
}

StatementTexts::~StatementTexts() {
    t_statementTexts = outer_;
}

SoupSlotID StatementTexts::Remember(Entry& entry, std::u16string_view text) {
    const SoupSlotID slot = InternRecordText(soup_, text);
    // A text the soup refuses is asked again each time, as without this. The
    // soup's own copy is what later texts are compared with (it is the text
    // up to a null, when the text held one).
    const char16_t* stored = slot.IsValid() ? soup_->GetString(slot) : nullptr;
    if (stored != nullptr) {
        entry = {stored, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(stored)),
                 slot.Value()};
    }
    return slot;
}

SoupSlotID StatementTexts::RememberShort(ShortEntry& entry, const ShortKey& key,
                                         std::string_view text) {
    const SoupSlotID slot = soup_->InternNarrow(text);
    // As in Remember, a text the soup refuses is asked again each time.
    if (slot.IsValid())
        entry = {key.low, key.high, static_cast<std::uint32_t>(text.size()), slot.Value()};
    return slot;
}

StatementTexts* StatementTexts::For(const CBaseSoup* soup) {
    StatementTexts* texts = t_statementTexts;
    return texts != nullptr && texts->soup_ == soup && soup != nullptr ? texts : nullptr;
}

SoupSlotID StatementTexts::Intern(CBaseSoup* soup, std::u16string_view text) {
    StatementTexts* texts = t_statementTexts;
    if (texts == nullptr || texts->soup_ != soup || text.empty())
        return InternRecordText(soup, text);
    // Only texts the soup took are kept, and no text is empty: an unused
    // place never matches.
    Entry& entry = texts->entries_[StatementTextPlace(text, texts->places_)];
    if (entry.length == text.size() && SameText(entry.text, text)) return entry.slot;
    return texts->Remember(entry, text);
}

bool ConstraintBuilder::BuildSectionsOfBlock(CBaseSoup* soup, const KVCache* defaults,
                                             const OptionForest* options, const std::uint8_t* block,
                                             std::size_t size,
                                             std::vector<std::uint8_t>& toPageSize,
                                             std::vector<std::uint8_t>& toPrintSize) {
    // Only a slot a statement holds can name a key the tables reach: a
    // statement's keys (or a first option that names one) and the keys whose
    // options stand in for a missing or unlisted option.
    // Statements hold 16-bit slots: a bit per slot gathers them in order
    // (a large PPD repeats a few hundred slots in thousands of statements).
    // Most words are empty (a small PPD's slots fill the first few): four
    // at a time are passed over at one look, and only the words up to the
    // soup's last slot (or a statement's slot past it) are cleared and
    // looked at, not the room of every slot there could be.
    std::array<std::uint64_t, (kMaxRecordSlot + 1) / 64> seen;
    constexpr std::size_t kStep = 4;
    static_assert(std::tuple_size_v<decltype(seen)> % kStep == 0);
    const auto wordsFor = [&seen](std::size_t slots) {
        return std::min(seen.size(), (slots + 64 * kStep - 1) / (64 * kStep) * kStep);
    };
    std::size_t used = wordsFor(
        soup != nullptr ? static_cast<std::size_t>(std::max(soup->Count(), 0)) : 64 * seen.size());
    std::fill_n(seen.begin(), used, 0);
    bool any = false;
    const bool whole = ForEachStatement(
        block, size, [](std::size_t) {},
        [&](SoupSlotID key1, SoupSlotID option1, SoupSlotID key2, SoupSlotID) {
            any = true;
            for (SoupSlotID slot : {key1, option1, key2}) {
                if (slot.IsInvalid()) continue;
                const auto s = static_cast<std::size_t>(slot.Value());
                if (s / 64 >= used) {
                    const std::size_t more = wordsFor(s + 1);
                    std::fill(seen.begin() + static_cast<std::ptrdiff_t>(used),
                              seen.begin() + static_cast<std::ptrdiff_t>(more), 0);
                    used = more;
                }
                seen[s / 64] |= std::uint64_t{1} << (s % 64);
            }
        });
    if (!whole) return false;
    if (!any) {
        // No statement (most small PPDs have none): both sections are empty.
        // The texts a builder adds to the soup on the way go in all the same,
        // in its order (the off options' of its making, the two size keys'
        // of its sections), and nothing else is made.
        if (soup != nullptr) {
            for (const std::int32_t id :
                 {QZ_PROP_FALSE, QZ_PROP_NONE, QZ_PROP_OFF, QZ_PROP_PAGESIZE, QZ_PROP_PRINTSIZE})
                soup->GetPredefinedSlot(id, true);
        }
        for (std::vector<std::uint8_t>* out : {&toPageSize, &toPrintSize}) {
            out->assign(ConstraintSection::kEmptySize, 0);
            WriteSectionHead(out->data(), out->size(), 0);
        }
        return true;
    }
    std::vector<SoupSlotID> slots;
    for (std::size_t at = 0; at < used; at += kStep) {
        if ((seen[at] | seen[at + 1] | seen[at + 2] | seen[at + 3]) == 0) continue;
        for (std::size_t word = at; word < at + kStep; ++word) {
            for (std::uint64_t bits = seen[word]; bits != 0; bits &= bits - 1)
                slots.emplace_back(static_cast<std::int32_t>(64 * word) + std::countr_zero(bits));
        }
    }
    const ConstraintBuilder builder(soup, defaults, options, &slots);
    return builder.BuildConstraintSections(block, size, toPageSize, toPrintSize);
}

ConstraintKeyMap ConstraintBuilder::PrintSizeMap(bool toPageSize) const {
    if (soup_ == nullptr) return {};
    const SoupSlotID pageSize = soup_->GetPredefinedSlot(QZ_PROP_PAGESIZE, true);
    const SoupSlotID printSize = soup_->GetPredefinedSlot(QZ_PROP_PRINTSIZE, true);
    if (toPageSize) return {{printSize, pageSize}};
    return {{pageSize, printSize}};
}

std::size_t SerializeConstraints(const ConstraintTable& table, std::uint8_t* buffer,
                                 std::size_t size) {
    return SerializeFlat(ToFlat(table), buffer, size);
}

namespace {

// Calls visit(at, count, source) for each record of a constraint section in
// section order; false at the first record (or block) that does not lie
// within the section, where the walk stops.
template <class Visit>
bool ForEachConstraintRecord(const std::uint8_t* section, std::size_t size, Visit visit) {
    using S = ConstraintSection;
    if (section == nullptr || size < S::kHeaderSize) return false;
    // Sections come from the cache file: every count and offset is checked
    // against the bytes actually there.
    if (ReadU32(section, S::kTotal) > size) return false;
    const std::size_t tableOffset = ReadU32(section, S::kTableOffset);
    const std::size_t entries = ReadU32(section, S::kEntries);
    if (tableOffset > size || entries > (size - tableOffset) / 4) return false;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t block = ReadU32(section, tableOffset + 4 * i);
        if (block > size || size - block < S::kBlockHead) return false;
        const std::size_t records = ReadU32(section, block + S::kBlockCount);
        std::size_t at = block + S::kBlockHead;
        for (std::size_t r = 0; r < records; ++r) {
            if (size - at < S::kRecordHead) return false;
            const std::int16_t count = ReadI16(section, at);
            if (count < 1) return false;
            const std::size_t length =
                S::kRecordHead + S::kTargetSize * static_cast<std::size_t>(count);
            if (size - at < length) return false;
            visit(at, static_cast<std::size_t>(count),
                  SlotPair{ReadI32(section, at + 2), ReadI32(section, at + 6)});
            at += length;
        }
    }
    return true;
}

// The targets of a section's record (i32 key, i32 option each), read as a
// range of constraint targets whose length is known without a walk.
class SectionTargets {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = COptConstraints;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = COptConstraints;

    explicit SectionTargets(const std::uint8_t* at) : at_(at) {}
    COptConstraints operator*() const { return COptConstraints(ReadI32(at_, 0), ReadI32(at_, 4)); }
    SectionTargets& operator++() {
        at_ += ConstraintSection::kTargetSize;
        return *this;
    }
    SectionTargets operator++(int) {
        SectionTargets before = *this;
        ++*this;
        return before;
    }
    SectionTargets& operator--() {
        at_ -= ConstraintSection::kTargetSize;
        return *this;
    }
    SectionTargets& operator+=(difference_type n) {
        at_ += static_cast<difference_type>(ConstraintSection::kTargetSize) * n;
        return *this;
    }
    SectionTargets operator+(std::size_t n) const {
        return SectionTargets(at_ + ConstraintSection::kTargetSize * n);
    }
    difference_type operator-(const SectionTargets& other) const {
        return (at_ - other.at_) / static_cast<difference_type>(ConstraintSection::kTargetSize);
    }
    bool operator==(const SectionTargets& other) const { return at_ == other.at_; }

  private:
    const std::uint8_t* at_;
};

// Room for the records and targets of a section: exact for the sections our
// writer makes (one block of records back to back), and never more than the
// section's bytes can hold whatever its count says.
void ExpectSection(ConstraintTable& table, const std::uint8_t* section, std::size_t size) {
    using S = ConstraintSection;
    if (section == nullptr || size < S::kEmptySize || ReadU32(section, S::kEntries) != 1 ||
        ReadU32(section, S::kTableOffset) != S::kTable) {
        return;
    }
    const std::size_t block = ReadU32(section, S::kTable);
    if (block > size || size - block < S::kBlockHead) return;
    const std::size_t bytes = size - block - S::kBlockHead;
    const std::size_t records = std::min<std::size_t>(ReadU32(section, block + S::kBlockCount),
                                                      bytes / (S::kRecordHead + S::kTargetSize));
    table.Reserve(records);
    table.Expect(records, (bytes - records * S::kRecordHead) / S::kTargetSize);
}

// Adds a record's source and its targets: as a range of known length, into
// the table's own storage, so the list is made once and each target in place
// without a check of its room per target.
void AddRecord(ConstraintTable& table, const std::uint8_t* section, std::size_t at,
               std::size_t count, const SlotPair& source) {
    const SectionTargets first{section + at + ConstraintSection::kRecordHead};
    table.SetDataAndAppend(source, source.first, first, first + count);
}

// The records of a section in another order than our writer's, or added to a
// table that holds keys already: put in order first (repeats merging in
// section order) rather than each inserted in place.
[[gnu::cold]] [[gnu::noinline]] bool LoadSorted(ConstraintTable& table, const std::uint8_t* section,
                                                std::size_t size) {
    struct Record {
        SlotPair source;
        std::size_t at;
        std::size_t count;
    };
    std::vector<Record> sorted;
    std::size_t targets = 0;
    const bool whole = ForEachConstraintRecord(
        section, size, [&](std::size_t at, std::size_t count, const SlotPair& source) {
            sorted.push_back({source, at, count});
            targets += count;
        });
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Record& a, const Record& b) { return a.source < b.source; });
    table.Reserve(sorted.size());
    table.Expect(sorted.size(), targets);
    for (const Record& record : sorted)
        AddRecord(table, section, record.at, record.count, record.source);
    return whole;
}

// Our writer lists the sources in ascending order: each joins the end of the
// table's index as it is read, in one walk. False in ascending when a source
// is not above the one before it, where the walk stops adding. Flattened: this
// is the work per record and per target of every warm load (what it rarely
// runs is kept out of line where it is defined).
[[gnu::flatten]] bool LoadInOrder(ConstraintTable& table, const std::uint8_t* section,
                                  std::size_t size, bool& ascending) {
    ExpectSection(table, section, size);
    ascending = true;
    SlotPair last{};
    return ForEachConstraintRecord(section, size,
                                   [&](std::size_t at, std::size_t count, const SlotPair& source) {
                                       ascending = ascending && (table.IsEmpty() || last < source);
                                       if (!ascending) return;
                                       last = source;
                                       AddRecord(table, section, at, count, source);
                                   });
}

// What a walk in order added dropped, and the section loaded sorted: out of
// line, as our writer's sections are in order.
[[gnu::cold]] [[gnu::noinline]] bool ReloadSorted(ConstraintTable& table,
                                                  const std::uint8_t* section, std::size_t size) {
    table.Clear();
    return LoadSorted(table, section, size);
}

}  // namespace

bool LoadConstraintSection(ConstraintTable& table, const std::uint8_t* section, std::size_t size) {
    if (table.IsEmpty()) {
        bool ascending = true;
        const bool whole = LoadInOrder(table, section, size, ascending);
        return ascending ? whole : ReloadSorted(table, section, size);
    }
    return LoadSorted(table, section, size);
}

}  // namespace model
