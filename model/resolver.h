// Constraint resolution for the pages: whether a (key, option) pair is
// forbidden by the current settings, and whether a proposed set of settings can
// be made conflict-free by changing other keys, and to what.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/constraints.h"
#include "model/forest.h"
#include "model/kvcache.h"

namespace model {

// Sum over the entries of key x (option + 131073), wrapping: cheap to compute,
// but different states can share it.
std::uint32_t StateHash(const KVCache& cache);

// A set of cache states found by their hash and told apart by their content.
class StateSet {
  public:
    bool Contains(const KVCache& cache) const;
    void Add(const KVCache& cache);
    void Clear() { states_.clear(); }

  private:
    using State = std::vector<std::pair<std::int32_t, std::int32_t>>;
    static State Snapshot(const KVCache& cache);
    std::unordered_multimap<std::uint32_t, State> states_;
};

class ConstraintResolver {
  public:
    // Nothing is owned; the resolver is valid when all three are given.
    ConstraintResolver(const KVCache* current, const ConstraintTable* table,
                       const OptionForest* options);

    // Some target of the pair is the current value of its key.
    bool IsConstrained(SoupSlotID key, SoupSlotID option) const;
    // Nonzero when the proposal (plain (key, option) settings) could be made
    // conflict-free; it then holds the resolved combination. keepProposed
    // leaves every key of the proposal as proposed. On 0 the proposal holds the
    // last combination tried.
    int Resolve(KVCache& proposal, ScratchForest& scratch, bool keepProposed);

    // Walks nested deeper than this give up.
    static constexpr int kMaxDepth = 5;

  private:
    int FindConflicts(const KVCache& proposal, ScratchForest& scratch, bool keepProposed) const;
    void MarkForChange(const KVCache& proposal, ScratchForest& scratch, SoupSlotID key,
                       bool keepProposed) const;
    int Walk(KVCache& cache, ScratchForest& scratch, bool keepProposed);

    std::int32_t valid_;
    const KVCache* current_;
    const ConstraintTable* table_;
    const OptionForest* options_;

    // One resolution's bookkeeping.
    int depth_ = 0;
    StateSet tested_;
    StateSet walked_;
};

}  // namespace model
