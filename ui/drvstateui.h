// The driver state of one property sheet: besides the places every state
// exchanges (PPD defaults, printer data, the private and public DEVMODE), the
// core driver's own feature/option choices, read through GetOptions and
// written back through SetOptions.
#pragma once

#include "model/cfgsettings.h"
#include "model/kvcache.h"
#include "platform/print/com.h"
#include "platform/print/oemui.h"
#include "settings/drvstate.h"
#include "settings/keyutil.h"

namespace ui {

class CDrvStateUI : public settings::CBaseDrvState {
  public:
    // Reads the core driver's options and loads the settings at once; when
    // anything is missing or fails, the state stays invalid for its life.
    CDrvStateUI(model::CfgSettings* cfg, IPrintCoreUI2* core, OEMUIPSPARAM* param,
                void* coreObject);

    bool IsValid() const override { return core_ != nullptr; }

    bool LoadSettings(model::CfgSettings* cfg, OEMUIPSPARAM* param, void* coreObject);
    bool SaveSettings(model::CfgSettings* cfg, OEMUIPSPARAM* param, void* coreObject);
    bool ReadCoreOptions(model::CfgSettings* cfg, void* coreObject, model::KVCache* dest);
    // Sends the option settings of source; a source without one sends
    // nothing and succeeds (there is nothing the core driver must learn).
    bool WriteCoreOptions(model::CfgSettings* cfg, void* coreObject, const model::KVCache* source);

  private:
    static settings::DevmodeSet SetOf(const OEMUIPSPARAM* param);

    IPrintCoreUI2* core_ = nullptr;
};

// The key utility over a sheet's settings: the current setting of a key,
// else its default.
settings::CKeySettingUtility SettingUtilityOf(const CDrvStateUI* state);

}  // namespace ui
