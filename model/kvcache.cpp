#include "model/kvcache.h"

namespace model {

void KVCache::Set(const CKeySetting* setting, bool onlyIfPresent) {
    if (setting == nullptr || setting->GetKey().IsInvalid()) return;
    auto it = map_.find(setting->GetKey());
    if (it != map_.end()) {
        it->second = Entry(setting);
    } else if (!onlyIfPresent) {
        map_.emplace(setting->GetKey(), Entry(setting));
    }
}

void KVCache::Adopt(std::unique_ptr<CKeySetting> setting) {
    if (setting == nullptr || setting->GetKey().IsInvalid()) return;
    const SoupSlotID key = setting->GetKey();
    map_.insert_or_assign(key, Entry(std::move(setting)));
}

void KVCache::Merge(const KVCache& other, bool onlyIfPresent) {
    if (&other == this) return;
    for (const auto& [key, entry] : other.map_) Set(entry.Held(), onlyIfPresent);
}

void KVCache::Remove(const CKeySetting* setting) {
    if (setting != nullptr) map_.erase(setting->GetKey());
}

CKeySetting* KVCache::Find(SoupSlotID key) const {
    auto it = map_.find(key);
    return it != map_.end() ? it->second.Held() : nullptr;
}

bool KVCache::HasSameKeys(const KVCache& other) const {
    if (map_.size() != other.map_.size()) return false;
    for (const auto& [key, entry] : map_) {
        if (other.map_.find(key) == other.map_.end()) return false;
    }
    return true;
}

}  // namespace model
