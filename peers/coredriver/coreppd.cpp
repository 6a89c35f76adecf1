#include "peers/coredriver/coreppd.h"

#include <cstdio>
#include <sstream>

#include "model/ppdparser/reader.h"
#include "platform/base/text.h"

namespace peers {

bool ReadCorePpd(const char16_t* path, CorePpd* info) {
    PPDParser::CPPDSettings reader;
    if (path == nullptr || !reader.Parse(path)) return false;
    bool installables = false;
    for (const PPDParser::PPDStatement* s : reader.Statements()) {
        if (s->Keyword().size() < 2 || s->Keyword()[0] != u'*') continue;
        const std::string keyword = platform::Utf16ToUtf8(s->Keyword().substr(1));
        if (keyword == "OpenGroup" || keyword == "CloseGroup") {
            // Groups do not nest for the driver: the first close ends one.
            const std::string group = platform::Utf16ToUtf8(s->Value().Str());
            if (keyword == "CloseGroup")
                installables = false;
            else if (group.rfind("InstallableOptions", 0) == 0)
                installables = true;
        } else if (keyword == "OpenUI" && s->Option().size() > 1) {
            info->features[platform::Utf16ToUtf8(s->Option().Str().substr(1))].installable =
                installables;
        } else if (keyword == "PaperDimension" && s->PrefixClass() == 0 && !s->Option().empty()) {
            int w = 0;
            int h = 0;
            if (std::sscanf(platform::Utf16ToUtf8(s->Value().Str()).c_str(), "%d %d", &w, &h) ==
                    2 &&
                w > 0 && h > 0)
                info->paper[platform::Utf16ToUtf8(s->Option().Str())] = {w, h};
        } else if (keyword == "UIConstraints") {
            // "*Feature1 Option1 *Feature2 Option2"; pairs without both
            // options constrain whole features, which the core driver here
            // does not check.
            std::istringstream words(platform::Utf16ToUtf8(s->Value().Str()));
            std::string f1, o1, f2, o2;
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
    return !info->features.empty();
}

const std::vector<std::pair<std::string, std::string>>& CorePostScriptFeatures() {
    static const std::vector<std::pair<std::string, std::string>> features = {
        {"%OutputFormat", "PS"},
        {"%OutputPSLevel", "3"},
        {"%TTDownloadFormat", "Automatic"},
        {"%PSErrorHandler", "True"},
    };
    return features;
}

}  // namespace peers
