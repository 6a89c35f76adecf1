// Topic text from the two-way server, as the client receives it: any
// characters with any count are applied to a real configuration without
// reading past what was received, and everything applied is a setting the
// PPD defines with an option it lists.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "integration/topictext.h"
#include "model/cfgmanager.h"
#include "model/forest.h"
#include "settings/cfgfactory.h"

namespace {

constexpr char kPpd[] = R"(*PPD-Adobe: "4.3"
*LanguageVersion: English
*OpenUI *Duplex/Two-Sided: PickOne
*DefaultDuplex: None
*Duplex None/Off: ""
*Duplex DuplexTumble/Short Edge: ""
*CloseUI: *Duplex
*OpenUI *BIDI_EmailReady/E-Mail Ready: PickOne
*DefaultBIDI_EmailReady: No
*BIDI_EmailReady Yes/Yes: ""
*BIDI_EmailReady No/No: ""
*CloseUI: *BIDI_EmailReady
*QZXRange *QZScale/Scale (%): (25;400;1;100;0): "/QZScale exch def"
*%QZXUI_DefaultQZScale: 100
*QZXJobNote *QZFor/Job Notes: 12: Notes
)";

std::u16string PpdPath() {
    settings::InstallSettingClasses();
    const std::string dir = "/tmp/fuzz_topictext." + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/T.PPD";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(kPpd, 1, sizeof kPpd - 1, f);
        std::fclose(f);
    }
    return std::u16string(path.begin(), path.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::u16string ppd = PpdPath();
    model::CfgSettings* cfg = model::AcquireCfgSettings(nullptr, ppd.c_str());
    if (cfg == nullptr) __builtin_trap();
    // Exactly the characters received, in a buffer of their own size.
    std::vector<char16_t> text(size / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    model::KVCache destination;
    const char16_t* received = text.empty() ? u"" : text.data();
    if (!integration::ApplyTopicText(cfg, cfg->GetOptionForest(), &destination, received,
                                     text.size())) {
        __builtin_trap();
    }
    for (auto it = destination.MapBegin(); it != destination.MapEnd(); ++it) {
        const model::CKeySetting* setting = destination.GetAt(it);
        if (cfg->GetKVCache()->Find(setting->GetKey()) == nullptr) __builtin_trap();
    }
    model::ReleaseCfgSettings(nullptr, ppd.c_str(), cfg);
    return 0;
}
