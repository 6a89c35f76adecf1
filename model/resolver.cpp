/*
 * Decides whether proposed (key, option) settings clash with the constraint table and, if they do,
 * searches for values of the clashing keys that remove every clash. FindConflicts lays the
 * proposal over the current settings, marks each key whose held option a proposed pair forbids,
 * and lists that key's options as candidates in a scratch forest. Walk tries combinations of those
 * candidates: it tests each one directly, then recurses from each, up to kMaxDepth levels. Two
 * state sets, shared across one Resolve call, keep any cache state from being tested or walked
 * twice.
 */
#include "model/resolver.h"

namespace model {

std::uint32_t StateHash(const KVCache& cache) {
    std::uint32_t hash = 0;
    for (auto it = cache.MapBegin(); it != cache.MapEnd(); ++it) {
        const CKeySetting* setting = cache.GetAt(it);
        if (setting == nullptr || setting->GetKey().IsInvalid()) continue;
        const auto key = static_cast<std::uint32_t>(setting->GetKey().Value());
        const auto option = static_cast<std::uint32_t>(setting->GetOption().Value());
        // A sum does not depend on order: key 3 with option 2 adds 3 x 131075 = 393225 whichever
        // way the map is walked.
        hash += key * (option + 131073u);
    }
    return hash;
}

StateSet::State StateSet::Snapshot(const KVCache& cache) {
    State state;
    state.reserve(cache.Size());
    for (auto it = cache.MapBegin(); it != cache.MapEnd(); ++it) {
        const CKeySetting* setting = cache.GetAt(it);
        if (setting == nullptr || setting->GetKey().IsInvalid()) continue;
        state.emplace_back(setting->GetKey().Value(), setting->GetOption().Value());
    }
    return state;
}

bool StateSet::Contains(const KVCache& cache) const {
    auto [first, last] = states_.equal_range(StateHash(cache));
    if (first == last) return false;
    // Equal hashes do not make equal states: compare the content.
    const State state = Snapshot(cache);
    for (auto it = first; it != last; ++it) {
        if (it->second == state) return true;
    }
    return false;
}

void StateSet::Add(const KVCache& cache) {
    // Checked first, so a state already held under its hash is not stored a second time.
    if (!Contains(cache)) states_.emplace(StateHash(cache), Snapshot(cache));
}

ConstraintResolver::ConstraintResolver(const KVCache* current, const ConstraintTable* table,
                                       const OptionForest* options)
    : valid_(current != nullptr && table != nullptr && options != nullptr ? 1 : 0),
      current_(current),
      table_(table),
      options_(options) {}

bool ConstraintResolver::IsConstrained(SoupSlotID key, SoupSlotID option) const {
    if (valid_ == 0) return false;
    const ConstraintTable::List* targets = table_->FindList({key, option});
    if (targets == nullptr) return false;
    for (const COptConstraints& target : *targets) {
        const CKeySetting* setting = current_->Find(target.first);
        if (setting != nullptr && setting->GetOption() == target.second) return true;
    }
    return false;
}

void ConstraintResolver::MarkForChange(const KVCache& proposal, ScratchForest& scratch,
                                       SoupSlotID key, bool keepProposed) const {
    // The key is recorded in scratch before any early return below, so a key met again through
    // another constraint is handled once, even when it gets no candidates.
    if (valid_ == 0 || scratch.FindData(key) != nullptr) return;
    scratch.SetData(key, key);
    const OptionForest::List* options = options_->FindList(key);
    const CKeyData* data = options_->FindData(key);
    if (options == nullptr || data == nullptr || data->Fixed() != 0) return;
    // With keepProposed, a key the proposal sets stays marked but gets no candidates, so the
    // search never changes it.
    if (keepProposed && proposal.Find(key) != nullptr) return;
    for (const COptData& option : *options) scratch.AddElement(key, option.GetOption());
}

int ConstraintResolver::FindConflicts(const KVCache& proposal, ScratchForest& scratch,
                                      bool keepProposed) const {
    scratch.Clear();
    if (valid_ == 0) return 0;
    KVCache merged;
    for (auto it = current_->MapBegin(); it != current_->MapEnd(); ++it) {
        const CKeySetting* setting = current_->GetAt(it);
        if (setting == nullptr) continue;
        const CKeyOldSetting plain(setting->GetKey(), setting->GetOption());
        merged.Set(&plain);
    }
    // Current values go in first and the proposal is merged over them, so a target is checked
    // against the proposed value wherever one exists.
    merged.Merge(proposal);
    for (auto it = proposal.MapBegin(); it != proposal.MapEnd(); ++it) {
        const CKeySetting* setting = proposal.GetAt(it);
        if (setting == nullptr || options_->FindList(setting->GetKey()) == nullptr) continue;
        const ConstraintTable::List* targets = table_->FindList(setting->GetKeyOptionPair());
        if (targets == nullptr) continue;
        for (const COptConstraints& target : *targets) {
            const CKeySetting* held = merged.Find(target.first);
            if (held != nullptr && held->GetOption() == target.second) {
                MarkForChange(proposal, scratch, target.first, keepProposed);
            }
        }
    }
    return scratch.IsEmpty() ? 1 : 0;
}

int ConstraintResolver::Walk(KVCache& cache, ScratchForest& scratch, bool keepProposed) {
    // A state already walked gives 0 at once, which ends cycles where a deeper walk comes back to
    // an earlier combination.
    if (walked_.Contains(cache)) return 0;
    walked_.Add(cache);
    const KVCache entry(cache);
    scratch.Clear();
    ++depth_;
    int result = 0;
    if (depth_ <= kMaxDepth) {
        result = FindConflicts(entry, scratch, keepProposed);
        tested_.Add(cache);

        struct Cursor {
            SoupSlotID key;
            const ScratchForest::List* candidates;
            std::size_t next;
        };
        std::vector<Cursor> cursors;
        for (auto it = scratch.Begin(); it != scratch.End(); ++it) {
            const ScratchForest::List* list = it->second.list.get();
            if (list != nullptr && !list->empty()) cursors.push_back({it->first, list, 0});
        }

        // Round k gives each key candidate k mod its count. A phase ends in the first round where
        // every cursor wraps, after the least common multiple of the counts: with 2 and 3
        // candidates, six rounds. Every cursor is back at 0 then, so phase 1 starts where phase 0
        // did.
        for (int phase = 0; phase < 2 && result == 0; ++phase) {
            bool finished = false;
            while (!finished && result == 0) {
                // Each round starts from the entry again, which drops whatever a recursive Walk
                // left in cache. On success the loop stops before this reset, so cache keeps the
                // resolved combination.
                cache = entry;
                finished = true;
                for (Cursor& cursor : cursors) {
                    const CKeyOldSetting choice(cursor.key, (*cursor.candidates)[cursor.next]);
                    cache.Set(&choice);
                    if (++cursor.next == cursor.candidates->size()) {
                        cursor.next = 0;
                    } else {
                        finished = false;
                    }
                }
                ScratchForest fresh;
                if (phase == 0) {
                    if (!tested_.Contains(cache)) {
                        result = FindConflicts(cache, fresh, keepProposed);
                        tested_.Add(cache);
                    }
                } else if (!cache.HasSameKeys(entry)) {
                    result = Walk(cache, fresh, keepProposed);
                }
            }
        }
    }
    --depth_;
    return result;
}

int ConstraintResolver::Resolve(KVCache& proposal, ScratchForest& scratch, bool keepProposed) {
    // Reset on entry and exit, so one resolver can serve one proposal after another.
    depth_ = 0;
    tested_.Clear();
    walked_.Clear();
    const int result = Walk(proposal, scratch, keepProposed);
    tested_.Clear();
    walked_.Clear();
    return result;
}

}  // namespace model
