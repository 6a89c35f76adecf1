// What the PostScript core driver reads of a PPD for itself: its features
// (the UI blocks) with their defaults and code, the paper sizes, and the
// pairs of choices the PPD forbids together.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/coredriver/coredriver_double.h"

namespace peers {

struct CoreFeature {
    std::string defaultOption;
    std::map<std::string, std::string> codes;  // option -> its PostScript
    bool installable = false;                  // in the "InstallableOptions" group
};

struct CorePpd {
    std::map<std::string, CoreFeature> features;  // keyword without '*'
    std::map<std::string, std::pair<int, int>> paper;
    std::vector<FeatureConstraint> constraints;  // features without '*'
};

// False when the PPD cannot be read or has no UI block.
bool ReadCorePpd(const char16_t* path, CorePpd* info);

// The core driver's own PostScript output features, which it offers
// whatever the PPD says ("%OutputFormat" ...), with their defaults.
const std::vector<std::pair<std::string, std::string>>& CorePostScriptFeatures();

}  // namespace peers
