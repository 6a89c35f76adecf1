// Questions the pages, settings and validation ask of a PPD's option model:
// names and display texts of keys and options, invocations, and whether a
// value is listed for a key. Soup and forest are not owned.
#pragma once

#include <cstdint>

#include "model/forest.h"

namespace model {

class COptionUtil {
  public:
    // Invalid (every query answers null, -1 or false) when either is null.
    COptionUtil(CBaseSoup* soup, OptionForest* forest);
    virtual ~COptionUtil() = default;

    bool IsValid() const { return valid_ != 0; }
    CKeyData* FindKeyData(SoupSlotID key) const;
    // The key's display name, or null.
    const char16_t* GetKeyString(SoupSlotID key) const;
    OptionForest::List* FindOptionList(SoupSlotID key) const;
    COptData* FindOption(SoupSlotID key, SoupSlotID option) const;
    const char16_t* GetOptionString(SoupSlotID key, SoupSlotID option) const;
    const char16_t* GetOptionInvocation(SoupSlotID key, SoupSlotID option) const;
    // Whether value is listed in option `option` of the flags key `flags`,
    // failing that in the value list of the key named `option` itself.
    bool HasListedValue(SoupSlotID flags, SoupSlotID option, SoupSlotID value) const;
    // The fixed flag of the key's data; -1 for a key without data.
    std::int32_t GetFixed(SoupSlotID key) const;

  private:
    std::int32_t valid_;
    OptionForest* forest_;
    CBaseSoup* soup_;
};

// The same object under the name the validation code uses.
class CKeyOptUtility : public COptionUtil {
  public:
    using COptionUtil::COptionUtil;
};

}  // namespace model
