#include "settings/cfgfactory.h"

namespace settings {

std::unique_ptr<model::CKeySetting> SettingClassFactory::Create(CBaseSoup* soup,
                                                                const KeyRecord& record) const {
    return CreateKeySetting(soup, &record);
}

void SettingClassFactory::CollectOptions(const model::CKeySetting& setting, const KeyRecord& record,
                                         std::vector<COptData>& list) const {
    // A setting this factory did not make (one from another factory) still
    // lists the record's options the plain way.
    const auto* own = dynamic_cast<const CKeyBaseSetting*>(&setting);
    if (own == nullptr) {
        KeySettingFactory::CollectOptions(setting, record, list);
        return;
    }
    own->CollectOptions(&record, list);
}

void SettingClassFactory::CollectSlots(const model::CKeySetting& setting, const KeyRecord& record,
                                       std::set<SoupSlotID>& slots) const {
    const auto* own = dynamic_cast<const CKeyBaseSetting*>(&setting);
    if (own == nullptr) {
        KeySettingFactory::CollectSlots(setting, record, slots);
        return;
    }
    own->CollectSlots(&record, slots);
}

void InstallSettingClasses() {
    static const SettingClassFactory factory;
    model::SetKeySettingFactory(&factory);
}

}  // namespace settings
