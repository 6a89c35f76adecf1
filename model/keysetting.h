// The root of the job-option settings: one key's value (a (key, option) pair
// of soup slots) with its binary and text forms. The setting classes proper
// live in the settings library; the option model holds settings through this
// root only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "model/soup.h"

namespace model {

class CKeyData;
class COptData;
template <class T>
class ArenaAllocator;
// How a forest keeps its keys: a tree, or (for a forest filled in key order)
// an index sorted by key.
enum class ForestKeys { kTree, kSortedIndex };
template <class K, class D, class E, class ListAllocator = std::allocator<E>,
          ForestKeys kKeys = ForestKeys::kTree>
class KeyForest;
// The options of one key. A forest's lists live in its arena; a list made
// apart (by a collector's caller) uses the heap.
using OptionList = std::vector<COptData, ArenaAllocator<COptData>>;
// Keyed by a sorted index: a load fills it in key order.
using OptionForest =
    KeyForest<SoupSlotID, CKeyData, COptData, ArenaAllocator<COptData>, ForestKeys::kSortedIndex>;
using ExportMap = std::map<std::u16string, std::u16string>;

// What a setting needs of the configuration of its PPD when it exports itself.
class CfgContext {
  public:
    virtual ~CfgContext() = default;
    virtual CBaseSoup* GetSoup() const = 0;
    // The PPD's path; modules beside the PPD are found from it.
    virtual const char16_t* GetPPDPath() const = 0;
};

class CKeySetting {
  public:
    CKeySetting(SoupSlotID key, SoupSlotID option) : key_(key), option_(option) {}
    CKeySetting(const CKeySetting&) = default;
    CKeySetting& operator=(const CKeySetting&) = delete;

    virtual std::unique_ptr<CKeySetting> Clone() const = 0;
    virtual ~CKeySetting() = default;

    // Settings are made and freed by the hundred on every load of a
    // configuration (one per key), more of one size than the heap's
    // per-thread cache keeps: each thread keeps freed ones of its own for
    // the next.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    virtual bool operator==(const CKeySetting& other) const { return IsEqual(&other); }
    virtual bool operator!=(const CKeySetting& other) const { return !(*this == other); }
    // Same dynamic class, key and option; classes add their value.
    virtual bool IsEqual(const CKeySetting* other) const;
    // The option slot as a little-endian 32-bit integer; 4 in every case.
    virtual unsigned GetBinary(CBaseSoup* soup, void* out, unsigned size) const;
    // 4 after taking the stored option; 0 for no input or fewer than 4 bytes.
    virtual unsigned SetBinary(CBaseSoup* soup, const void* in, unsigned size);
    // key NUL value NUL NUL: the needed count in every case, written only into
    // a buffer that holds it; 0 without a soup or key text.
    virtual unsigned GetText(CBaseSoup* soup, char16_t* out, unsigned count) const;
    // Takes an option that the forest lists for the key; the value text is
    // interned even when it is refused.
    virtual bool SetText(CBaseSoup* soup, OptionForest* forest, const char16_t* keyText,
                         const char16_t* valueText);
    virtual void ExportTo(ExportMap& map, const CfgContext* cfg) const;
    virtual void EmptyHook() {}

    std::pair<SoupSlotID, SoupSlotID> GetKeyOptionPair() const { return {key_, option_}; }
    SoupSlotID GetKey() const { return key_; }
    SoupSlotID GetOption() const { return option_; }

    // Writes the text form key NUL value NUL NUL (null value = empty) into out
    // when it holds the needed count; answers that count, 0 for an empty key.
    static unsigned PutTextRecord(const char16_t* key, const char16_t* value, char16_t* out,
                                  unsigned count);

  protected:
    bool SameClassAndPair(const CKeySetting* other) const;
    // The soup's text of a slot, empty when it holds none.
    static const char16_t* TextOf(const CBaseSoup* soup, SoupSlotID slot);

    SoupSlotID key_;
    SoupSlotID option_;
};

// A plain (key, option) pair: the temporary pair of the constraint code and
// the pages.
class CKeyOldSetting final : public CKeySetting {
  public:
    using CKeySetting::CKeySetting;
    std::unique_ptr<CKeySetting> Clone() const override {
        return std::make_unique<CKeyOldSetting>(key_, option_);
    }
};

}  // namespace model
