// The PPD's configuration held for one call: acquired at construction,
// given back at the end of the scope.
#pragma once

#include "model/cfgmanager.h"

namespace ui {

class CfgHold {
  public:
    explicit CfgHold(const char16_t* ppd)
        : ppd_(ppd), cfg_(ppd != nullptr ? model::AcquireCfgSettings(nullptr, ppd) : nullptr) {}
    ~CfgHold() {
        if (cfg_ != nullptr) model::ReleaseCfgSettings(nullptr, ppd_, cfg_);
    }
    CfgHold(const CfgHold&) = delete;
    CfgHold& operator=(const CfgHold&) = delete;
    model::CfgSettings* Get() const { return cfg_; }

  private:
    const char16_t* ppd_;
    model::CfgSettings* cfg_;
};

}  // namespace ui
