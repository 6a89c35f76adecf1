// The setting of an ordinary PPD option key: its value is one option.
#pragma once

#include "settings/keybase.h"

namespace settings {

class CKeyOptSetting final : public CKeyBaseSetting {
  public:
    using CKeyBaseSetting::CKeyBaseSetting;
    // The record's key with its PPD default option; null unless kind 0.
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    std::unique_ptr<model::CKeySetting> Clone() const override;
    // Refuses (0, option unchanged) an id no configuration can hold: below -1
    // or beyond the 16-bit slots of compiled records.
    unsigned SetBinary(CBaseSoup* soup, const void* in, unsigned size) override;
    const char16_t* GetInvocation(const DrvStateView* state) const override;
    // The invocation as it stands, without a wrapper; 0 when it is empty.
    unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const override;
    bool CollectOptions(const KeyRecord* record, OptionList& list) const override;
    bool CollectSlots(const KeyRecord* record, std::set<SoupSlotID>& slots) const override;
    // What CollectOptions and CollectSlots add for an option record: they read
    // the record alone.
    static void CollectRecordOptions(const KeyRecord& record, OptionList& list);
    // Cold: few loads collect slots, and a warm load's factory path keeps
    // the call off its pages.
    [[gnu::cold]] static void CollectRecordSlots(const KeyRecord& record,
                                                 std::set<SoupSlotID>& slots);
};

}  // namespace settings
