// One setting per key: the defaults of a PPD, the current settings of a driver
// state, the proposals of a page or of the constraint resolver. The cache owns
// a clone of everything stored in it, so callers keep their own objects.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "model/forest.h"
#include "model/keysetting.h"
#include "model/soup.h"

namespace model {

class KVCache {
  public:
    // Owns the clone of one key's setting and hands it out for change in
    // place. The clone lives on the heap, so a setting handed out stays where
    // it is while other keys are stored around it; the entry itself is the
    // pointer alone (no room for a setting in place, no table of
    // operations): a cache holds one per key of its PPD.
    class Entry {
      public:
        Entry() = default;
        explicit Entry(const CKeySetting* setting)
            : setting_(setting != nullptr ? setting->Clone() : nullptr) {}
        explicit Entry(std::unique_ptr<CKeySetting> setting) : setting_(std::move(setting)) {}
        Entry(const Entry& other) : Entry(other.setting_.get()) {}
        Entry& operator=(const Entry& other) {
            if (this != &other) *this = Entry(other);
            return *this;
        }
        Entry(Entry&&) noexcept = default;
        Entry& operator=(Entry&&) noexcept = default;
        ~Entry() = default;
        CKeySetting* Held() const { return setting_.get(); }

      private:
        std::unique_ptr<CKeySetting> setting_;
    };
    // Sorted by key. A configuration loads a few hundred settings, each
    // once, and looks them up far more often than it adds: one block in key
    // order instead of a node per setting.
    using Map = std::vector<std::pair<SoupSlotID, Entry>>;
    using Iterator = Map::const_iterator;

    KVCache() = default;
    KVCache(const KVCache&) = default;
    KVCache& operator=(const KVCache&) = default;
    virtual ~KVCache() = default;

    virtual std::unique_ptr<KVCache> Clone() const { return std::make_unique<KVCache>(*this); }
    virtual void EmptyHook() {}

    // Stores a clone under the setting's key. Nothing for a null setting, a key
    // of -1, or (onlyIfPresent) a key the cache does not hold.
    void Set(const CKeySetting* setting, bool onlyIfPresent = false);
    // As Set, storing the setting itself instead of a clone.
    void Adopt(std::unique_ptr<CKeySetting> setting);
    // Set of every setting of other, in key order.
    void Merge(const KVCache& other, bool onlyIfPresent = false);
    void Remove(const CKeySetting* setting);
    void Clear() { map_.clear(); }
    void Reserve(std::size_t count) { map_.reserve(count); }

    // The setting held for the key, or null; the cache keeps ownership.
    CKeySetting* Find(SoupSlotID key) const;
    CKeySetting* FindMatching(const CKeySetting* setting) const {
        return setting != nullptr ? Find(setting->GetKey()) : nullptr;
    }
    CKeySetting* GetAt(Iterator it) const { return it != map_.end() ? it->second.Held() : nullptr; }
    Iterator MapBegin() const { return map_.begin(); }
    Iterator MapEnd() const { return map_.end(); }
    bool MapIsEmpty() const { return map_.empty(); }
    std::size_t Size() const { return map_.size(); }

    // Same number of entries and every key of this cache held by other; values
    // are not compared.
    bool HasSameKeys(const KVCache& other) const;

  private:
    // The first entry whose key is not below key.
    Map::iterator LowerBound(SoupSlotID key);
    Map::const_iterator LowerBound(SoupSlotID key) const;
    // The key's entry, or a new empty one made in its place.
    Entry& At(SoupSlotID key);

    Map map_;
};

}  // namespace model
