/*
 * Reads the PPD statements the core driver uses into a CorePpd, then derives answers from it:
 * whether an option is taken, the page a page size yields, and the DEVMODE paper fields.
 * Statements are handled in file order. A feature's default and option code are kept only once its
 * OpenUI has created the feature entry. CorePageOf and CoreTakesOption only read what ReadCorePpd
 * filled.
 */
#include "peers/coredriver/coreppd.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "model/ppdparser/reader.h"
#include "platform/base/text.h"

namespace peers {
namespace {

// A number as a PPD or an option text writes it, read whole and in no locale.
bool ReadNumber(std::string_view text, double* value) {
    const char* end = text.data() + text.size();
    // from_chars ignores the locale, and the whole text must be used, so "12pt" fails. Infinite
    // and NaN values are refused.
    const auto [at, error] = std::from_chars(text.data(), end, *value);
    return error == std::errc() && at == end && std::isfinite(*value);
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// "*ParamCustomPageSize Name: order type min max".
void ReadCustomParam(const std::string& name, const std::string& value, CoreCustomSize* custom) {
    // A statement needs a numeric order, min and max with min <= max; otherwise it is dropped. A
    // later valid statement for the same name replaces an earlier one.
    const std::vector<std::string> words = Words(value);
    double order = 0;
    CoreCustomParam param;
    if (words.size() < 4 || !ReadNumber(words[0], &order) || !ReadNumber(words[2], &param.min) ||
        !ReadNumber(words[3], &param.max) || param.min > param.max)
        return;
    // Fractions are truncated (2.7 gives 2); orders outside 1..5 become 0.
    param.order = order >= 1 && order <= 5 ? static_cast<int>(order) : 0;
    param.type = words[1];
    custom->params[name] = param;
}

// Points in one of a custom page size parameter's units.
double PointsPerUnit(const std::string& type) {
    if (type == "inches") return 72;
    if (type == "millimeters") return 72 / 25.4;
    if (type == "centimeters") return 72 / 2.54;
    // Every other type, including "points" and "int", counts one point per unit.
    return 1;
}

// The largest side the DEVMODE's paper fields hold (tenths of a millimetre
// in a short): the core driver keeps no larger custom size.
constexpr double kLargestSide = SHRT_MAX * 72.0 / 254.0;

}  // namespace

bool ReadCorePpd(const char16_t* path, CorePpd* info) {
    PPDParser::CPPDSettings reader;
    // info is added to, not cleared.
    if (path == nullptr || !reader.Parse(path)) return false;
    bool installables = false;
    for (const PPDParser::PPDStatement* s : reader.Statements()) {
        // Only keywords that start with '*' and have a name after it are used.
        if (s->Keyword().size() < 2 || s->Keyword()[0] != u'*') continue;
        const std::string keyword = platform::Utf16ToUtf8(s->Keyword().substr(1));
        if (keyword == "OpenGroup" || keyword == "CloseGroup") {
            // Groups do not nest for the driver: the first close ends one.
            const std::string group = platform::Utf16ToUtf8(s->Value().Str());
            // An OpenGroup with any other name leaves the flag as it is.
            if (keyword == "CloseGroup")
                installables = false;
            else if (group.rfind("InstallableOptions", 0) == 0)
                installables = true;
        } else if (keyword == "OpenUI" && s->Option().size() > 1) {
            // "*PageSize" gives "PageSize". Repeating an OpenUI updates only installable.
            info->features[platform::Utf16ToUtf8(s->Option().Str().substr(1))].installable =
                installables;
        } else if (keyword == "PaperDimension" && s->PrefixClass() == 0 && !s->Option().empty()) {
            int w = 0;
            int h = 0;
            // Both sides must be read by %d as positive; a later statement for the same option
            // replaces the earlier one.
            if (std::sscanf(platform::Utf16ToUtf8(s->Value().Str()).c_str(), "%d %d", &w, &h) ==
                    2 &&
                w > 0 && h > 0)
                info->paper[platform::Utf16ToUtf8(s->Option().Str())] = {w, h};
        } else if (keyword == "CustomPageSize") {
            const std::string option = platform::Utf16ToUtf8(s->Option().Str());
            const std::string value = platform::Utf16ToUtf8(s->Value().Str());
            if (s->PrefixClass() == 3) {
                ReadCustomParam(option, value, &info->custom);
            } else if (s->PrefixClass() == 0 && option == "True") {
                info->custom.declared = true;
                info->custom.code = value;
            }
        } else if ((keyword == "MaxMediaWidth" || keyword == "MaxMediaHeight") &&
                   s->PrefixClass() == 0) {
            double points = 0;
            if (ReadNumber(platform::Utf16ToUtf8(s->Value().Str()), &points) && points > 0)
                (keyword == "MaxMediaWidth" ? info->custom.maxWidth : info->custom.maxHeight) =
                    points;
        } else if (keyword == "UIConstraints") {
            // "*Feature1 Option1 *Feature2 Option2"; pairs without both
            // options constrain whole features, which the core driver here
            // does not check.
            std::istringstream words(platform::Utf16ToUtf8(s->Value().Str()));
            std::string f1, o1, f2, o2;
            // All four words are required. Example: "*Duplex DuplexNoTumble *PageSize Env10" gives
            // {Duplex, DuplexNoTumble, PageSize, Env10}.
            if (words >> f1 >> o1 >> f2 >> o2 && f1.size() > 1 && f1[0] == '*' && f2.size() > 1 &&
                f2[0] == '*' && o1[0] != '*' && o2[0] != '*')
                info->constraints.push_back({f1.substr(1), o1, f2.substr(1), o2});
        } else if (auto f = info->features.find(keyword); f != info->features.end()) {
            if (s->PrefixClass() == 1) {
                f->second.defaultOption = platform::Utf16ToUtf8(s->Value().Str());
            } else if (s->PrefixClass() == 0 && !s->Option().empty()) {
                f->second.codes[platform::Utf16ToUtf8(s->Option().Str())] =
                    platform::Utf16ToUtf8(s->Value().Str());
            }
        }
    }
    // Also false for a PPD that parses but has no OpenUI.
    return !info->features.empty();
}

bool CoreTakesOption(const CorePpd& ppd, const std::string& feature, const std::string& option) {
    // Decided by declared alone, whatever codes holds for PageSize.
    if (feature == "PageSize" && option == "CustomPageSize") return ppd.custom.declared;
    const auto f = ppd.features.find(feature);
    return f == ppd.features.end() || f->second.codes.count(option) != 0;
}

CorePage CorePageOf(const CorePpd& ppd, const std::string& pageSize,
                    const std::string* customSize) {
    CorePage page;
    const auto takePaper = [&](const std::string& name) {
        if (const auto paper = ppd.paper.find(name); paper != ppd.paper.end()) {
            page.width = paper->second.first;
            page.height = paper->second.second;
        }
    };
    // Without a declared custom size, "CustomPageSize" is looked up as an ordinary paper name. A
    // name with no paper keeps the 612x792 default.
    if (pageSize != "CustomPageSize" || !ppd.custom.declared) {
        takePaper(pageSize);
        return page;
    }
    // The size a custom page starts with is the default paper's.
    if (const auto f = ppd.features.find("PageSize"); f != ppd.features.end())
        takePaper(f->second.defaultOption);
    const std::vector<std::string> words =
        customSize != nullptr ? Words(*customSize) : std::vector<std::string>();
    double width = 0;
    double height = 0;
    // Extra words are ignored. A bad or oversized pair keeps the default paper's size.
    if (words.size() >= 2 && ReadNumber(words[0], &width) && ReadNumber(words[1], &height) &&
        width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide) {
        page.width = width;
        page.height = height;
    }
    // The maxima only ever shrink a side.
    if (ppd.custom.maxWidth > 0) page.width = std::min(page.width, ppd.custom.maxWidth);
    if (ppd.custom.maxHeight > 0) page.height = std::min(page.height, ppd.custom.maxHeight);

    // The invocation takes all five values, in the order the PPD gives them;
    // each within the PPD's range, the offsets and orientation 0 where the
    // range allows.
    static const char* const kNames[] = {"Width", "Height", "WidthOffset", "HeightOffset",
                                         "Orientation"};
    struct Value {
        int order;
        double value;
    };
    std::vector<Value> values;
    for (int i = 0; i < 5; ++i) {
        double* side = i == 0 ? &page.width : i == 1 ? &page.height : nullptr;
        const auto p = ppd.custom.params.find(kNames[i]);
        if (p == ppd.custom.params.end()) {
            // A parameter the PPD omits takes the side in points, or 0, at position i + 1.
            values.push_back({i + 1, side != nullptr ? *side : 0});
            continue;
        }
        const CoreCustomParam& param = p->second;
        const double unit = PointsPerUnit(param.type);
        // Example: a 612-point width with Width in inches, range 1..8: 8.5 clamps to 8, so the
        // width becomes 576 points. The offsets and orientation start from 0, clamped into their
        // range.
        double value = std::clamp(side != nullptr ? *side / unit : 0.0, param.min, param.max);
        if (param.type == "int") value = std::round(value);
        if (side != nullptr) {
            *side = std::clamp(value * unit, 1.0, kLargestSide);
            value = *side / unit;
        }
        values.push_back({param.order > 0 ? param.order : i + 1, value});
    }
    // Stable, so equal orders keep kNames order.
    std::stable_sort(values.begin(), values.end(),
                     [](const Value& a, const Value& b) { return a.order < b.order; });
    page.custom = true;
    for (const Value& v : values) page.values.push_back(v.value);
    return page;
}

// Example: 612 points gives 612 * 254 / 72 = 2159 tenths of a millimetre. Every other field is
// left untouched.
void SetDevmodePaper(const CorePage& page, DEVMODEW* dm) {
    auto tenths = [](double points) {
        return static_cast<SHORT>(
            std::lround(std::clamp(points * 254 / 72, 1.0, double{SHRT_MAX})));
    };
    dm->dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
    dm->dmPaperWidth = tenths(page.width);
    dm->dmPaperLength = tenths(page.height);
}

const std::vector<std::pair<std::string, std::string>>& CorePostScriptFeatures() {
    // Built once, on the first call.
    static const std::vector<std::pair<std::string, std::string>> features = {
        {"%OutputFormat", "PS"},
        {"%OutputPSLevel", "3"},
        {"%TTDownloadFormat", "Automatic"},
        {"%PSErrorHandler", "True"},
    };
    return features;
}

}  // namespace peers
