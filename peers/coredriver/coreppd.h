// What the PostScript core driver reads of a PPD for itself: its features
// (the UI blocks) with their defaults and code, the paper sizes, the custom
// page size, and the pairs of choices the PPD forbids together.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/coredriver/coredriver_double.h"
#include "platform/print/devmode.h"

namespace peers {

struct CoreFeature {
    std::string defaultOption;
    std::map<std::string, std::string> codes;  // option -> its PostScript
    bool installable = false;                  // in the "InstallableOptions" group
};

// One value the custom page size's invocation takes (*ParamCustomPageSize).
struct CoreCustomParam {
    int order = 0;     // its place among the values, 1 first; 0 when the PPD does not say
    std::string type;  // "points", "inches", "millimeters", "centimeters", "int", ...
    double min = 0;
    double max = 0;
};

// The PPD's custom page size (*CustomPageSize True).
struct CoreCustomSize {
    bool declared = false;
    std::string code;  // the invocation, which takes the values from the stack
    // By name: Width, Height, WidthOffset, HeightOffset, Orientation.
    std::map<std::string, CoreCustomParam> params;
    double maxWidth = 0;  // *MaxMediaWidth and *MaxMediaHeight in points; 0 when not given
    double maxHeight = 0;
};

struct CorePpd {
    std::map<std::string, CoreFeature> features;  // keyword without '*'
    std::map<std::string, std::pair<int, int>> paper;
    std::vector<FeatureConstraint> constraints;  // features without '*'
    CoreCustomSize custom;
};

// False when the PPD cannot be read or has no UI block.
bool ReadCorePpd(const char16_t* path, CorePpd* info);

// Whether the core driver takes the option for the feature. A feature the
// PPD lists takes only its own options, and "PageSize" takes
// "CustomPageSize" only where the PPD has a custom page size; the driver's
// own features and those the PPD does not know take any option.
bool CoreTakesOption(const CorePpd& ppd, const std::string& feature, const std::string& option);

// The medium a job is printed on.
struct CorePage {
    double width = 612;  // points, portrait
    double height = 792;
    bool custom = false;
    // A custom page size's values in the order its invocation takes them,
    // each in its parameter's unit.
    std::vector<double> values;
};

// The medium of the core driver's page size option: the PPD's custom page
// size for "CustomPageSize" where it has one, its size given by the
// "%CustomPageSize" text ("<width> <height> ..." in points; the default
// paper's size where the text gives none a DEVMODE can hold) and kept within
// the PPD's ranges; otherwise the PPD paper of the option.
CorePage CorePageOf(const CorePpd& ppd, const std::string& pageSize, const std::string* customSize);

// The medium's size in the DEVMODE's paper fields, as the core driver keeps
// them for the plug-ins.
void SetDevmodePaper(const CorePage& page, DEVMODEW* dm);

// The core driver's own PostScript output features, which it offers
// whatever the PPD says ("%OutputFormat" ...), with their defaults.
const std::vector<std::pair<std::string, std::string>>& CorePostScriptFeatures();

}  // namespace peers
