/*
 * Keeps one owned setting per key in a vector sorted by key and found by binary search. Set stores
 * a clone of the caller's setting and Adopt stores the setting itself; both go through At when the
 * key may be new. At inserts an empty entry at the sorted position, which the caller then
 * overwrites. Merge replays another cache's settings through Set.
 */
#include "model/kvcache.h"

#include <algorithm>

namespace model {

namespace {

bool KeyBelow(const std::pair<SoupSlotID, KVCache::Entry>& entry, SoupSlotID key) {
    return entry.first < key;
}

}  // namespace

KVCache::Map::iterator KVCache::LowerBound(SoupSlotID key) {
    // Settings mostly arrive in key order: the end is tried first.
    if (map_.empty() || map_.back().first < key) return map_.end();
    return std::lower_bound(map_.begin(), map_.end(), key, KeyBelow);
}

KVCache::Map::const_iterator KVCache::LowerBound(SoupSlotID key) const {
    // The const overload has no end-of-vector shortcut, so every Find is a plain binary search.
    return std::lower_bound(map_.begin(), map_.end(), key, KeyBelow);
}

KVCache::Entry& KVCache::At(SoupSlotID key) {
    auto it = LowerBound(key);
    // An equal key reuses its entry; otherwise emplacing at the lower bound keeps the order.
    // Example: keys 3 and 7 with key 5 gives 3, 5, 7.
    if (it == map_.end() || key < it->first) it = map_.emplace(it, key, Entry());
    return it->second;
}

void KVCache::Set(const CKeySetting* setting, bool onlyIfPresent) {
    if (setting == nullptr || setting->GetKey().IsInvalid()) return;
    const SoupSlotID key = setting->GetKey();
    if (onlyIfPresent) {
        auto it = LowerBound(key);
        // With onlyIfPresent an existing entry gets a fresh clone, and an absent key is never
        // inserted.
        if (it != map_.end() && !(key < it->first)) it->second = Entry(setting);
        return;
    }
    At(key) = Entry(setting);
}

void KVCache::Adopt(std::unique_ptr<CKeySetting> setting) {
    if (setting == nullptr || setting->GetKey().IsInvalid()) return;
    const SoupSlotID key = setting->GetKey();
    // A load adopts its settings in key order: each joins the end.
    if (map_.empty() || map_.back().first < key) {
        map_.emplace_back(key, Entry(std::move(setting)));
        return;
    }
    // A key that is out of order or already held falls back to the sorted insert or replace.
    At(key) = Entry(std::move(setting));
}

void KVCache::Merge(const KVCache& other, bool onlyIfPresent) {
    if (&other == this) return;
    for (const auto& [key, entry] : other.map_) Set(entry.Held(), onlyIfPresent);
}

void KVCache::Remove(const CKeySetting* setting) {
    if (setting == nullptr) return;
    auto it = LowerBound(setting->GetKey());
    // Removing a key the cache does not hold leaves it unchanged.
    if (it != map_.end() && !(setting->GetKey() < it->first)) map_.erase(it);
}

CKeySetting* KVCache::Find(SoupSlotID key) const {
    auto it = LowerBound(key);
    return it != map_.end() && !(key < it->first) ? it->second.Held() : nullptr;
}

bool KVCache::HasSameKeys(const KVCache& other) const {
    if (map_.size() != other.map_.size()) return false;
    // Both sorted by key: the same keys are the same sequence.
    return std::equal(map_.begin(), map_.end(), other.map_.begin(),
                      [](const auto& a, const auto& b) { return a.first == b.first; });
}

}  // namespace model
