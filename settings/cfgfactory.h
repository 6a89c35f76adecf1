// Makes a configuration's settings with the setting classes, so the defaults
// and the binary forms a cache holds are those the job options use.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "model/cfgsettings.h"
#include "settings/keybase.h"

namespace settings {

class SettingClassFactory : public model::KeySettingFactory {
  public:
    std::unique_ptr<model::CKeySetting> Create(CBaseSoup* soup,
                                               const KeyRecord& record) const override;
    void CollectOptions(const model::CKeySetting& setting, const KeyRecord& record,
                        OptionList& list) const override;
    void CollectSlots(const model::CKeySetting& setting, const KeyRecord& record,
                      std::set<SoupSlotID>& slots) const override;
    // An option record's options and slots come from the record alone: no
    // setting is made for them unless it is asked for.
    bool Load(CBaseSoup* soup, const KeyRecord& record, SoupSlotID& key,
              std::unique_ptr<model::CKeySetting>* setting, OptionList* options,
              std::set<SoupSlotID>* slots, model::FactoryMemo& memo) const override;
};

// Registers the process-wide factory of the setting classes; calling it again
// changes nothing. Call before the first configuration is made.
void InstallSettingClasses();

}  // namespace settings
