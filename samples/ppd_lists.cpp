// Reads a PPD and the extension statements of its language module (the PPD
// path with the extension ".LAN") and prints the entry lists they file into.
//
// usage: ppd_lists PPD [LAN]
#include <cstdio>
#include <string>

#include "model/ppdparser/ppdresource.h"
#include "model/ppdparser/reader.h"
#include "platform/base/text.h"

namespace {

// Indexed by reader list number. Slot 0 is never printed because the loop below starts at list 1.
const char* const kListNames[PPDParser::kPPDListCount] = {
    "unused",          "general keywords",     "installable options", "driver properties",
    "driver's hidden", "UI blocks and groups", "private UI",          "private non-UI"};

// Indexed by entry->Kind(), so every kind the reader returns needs a name here, in the same order.
const char* const kKindNames[] = {"option",      "range",       "float range", "job note",
                                  "string soup", "mixed media", "constraints"};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ppd_lists PPD [LAN]\n");
        return 2;
    }
    const std::string ppd = argv[1];
    // Without a second argument the language module is the PPD path with its last extension
    // replaced. For example, "drv/MODEL.PPD" gives "drv/MODEL.LAN". With no dot at all,
    // find_last_of gives npos and substr keeps the whole path, so "MODEL" gives "MODEL.LAN".
    std::string lan = argc > 2 ? argv[2] : ppd;
    if (argc <= 2) lan = lan.substr(0, lan.find_last_of('.')) + ".LAN";

    PPDParser::CPPDSettings settings;
    // A parse that breaks off is reported but not fatal: whatever was read before the break is
    // still listed.
    if (!settings.Parse(platform::Utf8ToUtf16(ppd).c_str()))
        std::printf("the PPD broke off early\n");
    PPDParser::CResIOPlugIn language(platform::Utf8ToUtf16(lan).c_str(), u"PPD", nullptr, 0);
    // Both parses feed the same settings object, so the extension statements join those of the PPD
    // before BuildLists files them into lists.
    if (!settings.Parse(u"IDR_PPDEXTENSIONS", &language)) {
        std::printf("the extension statements broke off early\n");
    }
    settings.BuildLists();
    std::printf("%s: %zu statements, code page %u, language id 0x%04X (%s)\n", ppd.c_str(),
                settings.Statements().size(), settings.CodePage(), settings.LangId(),
                platform::Utf16ToUtf8(settings.LanguageCode()).c_str());
    // List 0 is skipped.
    for (int list = 1; list < PPDParser::kPPDListCount; ++list) {
        std::printf("list %d, %s: %zu entries\n", list, kListNames[list],
                    settings.List(list).size());
        for (const auto& entry : settings.List(list)) {
            std::printf("  %-28s %-12s %zu options, %zu related%s%s\n",
                        platform::Utf16ToUtf8(entry->Name()).c_str(), kKindNames[entry->Kind()],
                        entry->Options().size(), entry->Related().size(),
                        entry->Translation().empty() ? "" : ", ",
                        platform::Utf16ToUtf8(entry->Translation().Str()).c_str());
        }
    }
    return 0;
}
