// Reads a PPD and the extension statements of its language module (the PPD
// path with the extension ".LAN") and prints the entry lists they file into.
//
// usage: ppd_lists PPD [LAN]
#include <cstdio>
#include <string>

#include "model/ppdparser/ppdresource.h"
#include "model/ppdparser/reader.h"
#include "platform/text.h"

namespace {

std::string Utf8(std::u16string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
    }
    return out;
}

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

const char* const kListNames[PPDParser::kPPDListCount] = {
    "unused",          "general keywords",     "installable options", "driver properties",
    "driver's hidden", "UI blocks and groups", "private UI",          "private non-UI"};

const char* const kKindNames[] = {"option",      "range",       "float range", "job note",
                                  "string soup", "mixed media", "constraints"};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ppd_lists PPD [LAN]\n");
        return 2;
    }
    const std::string ppd = argv[1];
    std::string lan = argc > 2 ? argv[2] : ppd;
    if (argc <= 2) lan = lan.substr(0, lan.find_last_of('.')) + ".LAN";

    PPDParser::CPPDSettings settings;
    if (!settings.Parse(Wide(ppd).c_str())) std::printf("the PPD broke off early\n");
    PPDParser::CResIOPlugIn language(Wide(lan).c_str(), u"PPD", nullptr, 0);
    if (!settings.Parse(u"IDR_PPDEXTENSIONS", &language)) {
        std::printf("the extension statements broke off early\n");
    }
    settings.BuildLists();
    std::printf("%s: %zu statements, code page %u, language id 0x%04X (%s)\n", ppd.c_str(),
                settings.Statements().size(), settings.CodePage(), settings.LangId(),
                Utf8(settings.LanguageCode()).c_str());
    for (int list = 1; list < PPDParser::kPPDListCount; ++list) {
        std::printf("list %d, %s: %zu entries\n", list, kListNames[list],
                    settings.List(list).size());
        for (const auto& entry : settings.List(list)) {
            std::printf("  %-28s %-12s %zu options, %zu related%s%s\n", Utf8(entry->Name()).c_str(),
                        kKindNames[entry->Kind()], entry->Options().size(), entry->Related().size(),
                        entry->Translation().empty() ? "" : ", ",
                        Utf8(entry->Translation()).c_str());
        }
    }
    return 0;
}
