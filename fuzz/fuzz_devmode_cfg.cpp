// A document's private block judged by a real configuration: any payload,
// sealed with a right header so the payload's own checks are reached, merges
// into that same payload or the defaults, never changes the configuration's
// soup, and once taken gives settings whose texts and PostScript can be made.
// The input is laid over the defaults (XOR), so fuzzing starts at a valid block.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/cfgsettings.h"
#include "model/kvcache.h"
#include "model/ppdparser/ppdsource.h"
#include "model/records.h"
#include "platform/print/com.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"
#include "settings/keybase.h"

namespace {

// Every kind of block setting: options, a range, a float range, a note, the
// copies range, and the texts' carrier that makes the note travel as an id.
constexpr char kPpd[] = R"(*PPD-Adobe: "4.3"
*LanguageVersion: English
*OpenUI *PageSize/Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "a4"
*PageSize Letter/Letter: "letter"
*CloseUI: *PageSize
*%QZXUI_QZJobMonitor True/Show: "/QZJobMonitor true def"
*%QZXUI_QZJobMonitor False/Hide: "/QZJobMonitor false def"
*%QZXUI_DefaultQZJobMonitor: False
*QZXRange *QZScale/Scale (%): (25;400;1;100;0): "/QZScale exch def"
*%QZXUI_DefaultQZScale: 100
*QZXFloatRange *QZBookSpine/Spine Width: (0;50;0.5;0;2): "/QZBookSpine exch def"
*QZXJobNote *QZFor/Job Notes: 12: Notes
*QZXRange *QZ_NUMCOPIES/Copies: (1;9999;1;1;0): "/#copies exch def"
*%QZXUI_DefaultQZ_NUMCOPIES: 1
*%QZXUI_StringSoup *QZNoteTexts/Note Texts: 64: Texts
)";

struct Model {
    std::u16string ppdPath;
    std::u16string cachePath;
    PPDParser::CFileIOPlugIn ppd{nullptr};
    std::unique_ptr<PPDParser::CFileIOPlugIn> cache;
    std::unique_ptr<model::CfgSettings> cfg;
    std::unique_ptr<settings::CfgDevmodeConfig> block;

    Model() {
        settings::InstallSettingClasses();
        const std::string dir = "/tmp/fuzz_devmode_cfg." + std::to_string(::getpid());
        ::mkdir(dir.c_str(), 0700);
        const std::string path = dir + "/F.PPD";
        const std::string cacheFile = dir + "/F.PBJ";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(kPpd, 1, sizeof kPpd - 1, f);
            std::fclose(f);
        }
        ppdPath.assign(path.begin(), path.end());
        cachePath.assign(cacheFile.begin(), cacheFile.end());
        cache = std::make_unique<PPDParser::CFileIOPlugIn>(cachePath.c_str());
        cfg = std::make_unique<model::CfgSettings>(ppdPath.c_str(), &ppd, cache.get(), nullptr,
                                                   nullptr, nullptr);
        block = std::make_unique<settings::CfgDevmodeConfig>(cfg.get());
    }
};

class State : public settings::DrvStateView {
  public:
    explicit State(model::CfgSettings& cfg, model::KVCache* current)
        : cfg_(cfg), current_(current) {}
    model::CBaseSoup* GetSoup() const override { return cfg_.GetSoup(); }
    model::OptionForest* GetOptionForest() const override { return cfg_.GetOptionForest(); }
    UINT CodePage() const override { return 1252; }
    const model::CKeySetting* FindCurrentSetting(model::SoupSlotID key) const override {
        return current_->Find(key);
    }

  private:
    model::CfgSettings& cfg_;
    model::KVCache* current_;
};

// Each producer with the two-call protocol, into a buffer of exactly the size
// it asked for.
template <class Char, class Producer>
void TwoCall(Producer produce) {
    const unsigned n = produce(static_cast<Char*>(nullptr), 0u);
    if (n == 0 || n > (1u << 20)) return;
    std::vector<Char> out(n);
    produce(out.data(), n);
}

void CheckTaken(model::CfgSettings& cfg, model::KVCache& current) {
    const State state(cfg, &current);
    const model::KVCache& defaults = *cfg.GetKVCache();
    for (auto it = current.MapBegin(); it != current.MapEnd(); ++it) {
        const auto* s = dynamic_cast<const settings::CKeyBaseSetting*>(current.GetAt(it));
        if (s == nullptr) continue;
        // A taken block names only what the configuration knows, or keeps a
        // default that itself does not.
        const model::CKeySetting* own = defaults.Find(it->first);
        if (!settings::SettingKnowsIds(*s, cfg.GetSoup(), cfg.GetOptionForest()) &&
            (!s->IsEqual(own) ||
             settings::SettingKnowsIds(*own, cfg.GetSoup(), cfg.GetOptionForest()))) {
            __builtin_trap();
        }
        TwoCall<char>([&](char* o, unsigned n) { return s->GetFeatureA(&state, o, n); });
        TwoCall<char16_t>([&](char16_t* o, unsigned n) { return s->GetFeatureW(&state, o, n); });
        TwoCall<char>([&](char* o, unsigned n) { return s->GetCommentA(&state, o, n); });
        TwoCall<char16_t>([&](char16_t* o, unsigned n) { return s->GetText(cfg.GetSoup(), o, n); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Model m;
    const std::uint32_t total = settings::GetPrivateDevmodeSize(m.block.get());
    if (total == 0) __builtin_trap();  // the model has block settings
    std::vector<std::uint8_t> defaults(total);
    if (!settings::WriteDefaultDevmode(defaults.data(), total, m.block.get())) __builtin_trap();

    std::vector<std::uint8_t> in = defaults;
    for (std::size_t i = 0; i < size && settings::kDevmodeHeaderSize + i < total; ++i) {
        in[settings::kDevmodeHeaderSize + i] ^= data[i];
    }
    model::WriteU32(in.data(), 12,
                    settings::DevmodeChecksum(in.data() + settings::kDevmodeHeaderSize,
                                              total - settings::kDevmodeHeaderSize));

    model::CBaseSoup* soup = m.cfg->GetSoup();
    const std::int32_t texts = soup->Count();
    std::vector<std::uint8_t> out(total);
    OEMDMPARAM p{};
    p.pOEMDMIn = in.data();
    p.pOEMDMOut = out.data();
    p.cbBufSize = total;
    if (settings::OemDevMode(OEMDM_MERGE, &p, m.block.get()) != S_OK) __builtin_trap();
    if (soup->Count() != texts) __builtin_trap();  // a block never grows the soup
    const bool taken = out == in;
    if (!taken && out != defaults) __builtin_trap();

    if (taken) {
        // As the driver state reads the job's settings from a block it took.
        model::KVCache current(*m.cfg->GetKVCache());
        const std::uint32_t payload = total - settings::kDevmodeHeaderSize;
        if (m.cfg->ReadSettingsBinary(&current, 5, out.data() + settings::kDevmodeHeaderSize,
                                      payload) != payload) {
            __builtin_trap();
        }
        CheckTaken(*m.cfg, current);
    }
    return 0;
}
