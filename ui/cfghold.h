// The PPD's configuration held for one call (the model's hold).
#pragma once

#include "model/cfgmanager.h"

namespace ui {

using CfgHold = model::CfgHold;

}  // namespace ui
