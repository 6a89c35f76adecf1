/*
 * Connects the model's setting factory to the setting classes. Create hands the record to
 * CreateKeySetting. The two Collect methods let a setting of these classes list its own options
 * and slots, and pass any other setting to the base factory. Load looks up a maker for the record
 * once. It then either reads an option record directly or builds a setting and takes its key,
 * options and slots from it. InstallSettingClasses registers one function-static instance with the
 * model.
 */
#include "settings/cfgfactory.h"

#include "settings/optsetting.h"

namespace settings {

std::unique_ptr<model::CKeySetting> SettingClassFactory::Create(CBaseSoup* soup,
                                                                const KeyRecord& record) const {
    return CreateKeySetting(soup, &record);
}

void SettingClassFactory::CollectOptions(const model::CKeySetting& setting, const KeyRecord& record,
                                         OptionList& list) const {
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

bool SettingClassFactory::Load(CBaseSoup* soup, const KeyRecord& record, SoupSlotID& key,
                               std::unique_ptr<model::CKeySetting>* setting, OptionList* options,
                               std::set<SoupSlotID>* slots, model::FactoryMemo& memo) const {
    const KeySettingMaker maker = FindKeySettingMaker(soup, &record, &memo);
    if (maker == nullptr) return false;
    // When the caller wants no setting object and the maker is the option class's own, the key,
    // options and slots are read straight from the record, so nothing is allocated; a record of
    // any other kind under that maker is refused.
    if (setting == nullptr && maker == &CKeyOptSetting::Create) {
        if (record.Kind() != model::kRecordOption) return false;
        key = record.Key();
        if (options != nullptr) CKeyOptSetting::CollectRecordOptions(record, *options);
        if (slots != nullptr) CKeyOptSetting::CollectRecordSlots(record, *slots);
        return true;
    }
    std::unique_ptr<CKeyBaseSetting> made = maker(soup, &record);
    if (!made) return false;
    // The key and lists are taken before the setting is handed over, so a caller that passes no
    // setting pointer still gets them, and the object is then freed here.
    key = made->GetKey();
    if (options != nullptr) made->CollectOptions(&record, *options);
    if (slots != nullptr) made->CollectSlots(&record, *slots);
    if (setting != nullptr) *setting = std::move(made);
    return true;
}

void InstallSettingClasses() {
    // A function-local static is built on the first call only, so every later call registers the
    // same object again.
    static const SettingClassFactory factory;
    model::SetKeySettingFactory(&factory);
}

}  // namespace settings
