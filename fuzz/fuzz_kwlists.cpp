// Pair lists as a hostile properties library or TQM library hands them back:
// any count (far beyond the pairs there are), null keys and values, duplicate
// keys, texts without an end within the bound. Read by the list readers,
// applied to a real configuration, stored as watermarks and written as XML:
// nothing is read past the bound or the cap, and every text visited ends
// where it says.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "integration/kw/kwpairs.h"
#include "integration/kw/kwwatermark.h"
#include "integration/kw/kwxml.h"
#include "integration/kw/tests/memorystore.h"
#include "model/cfgmanager.h"
#include "settings/cfgfactory.h"

namespace {

constexpr char kPpd[] = R"(*PPD-Adobe: "4.3"
*LanguageVersion: English
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: ""
*PageSize CustomPageSize/Custom: ""
*CloseUI: *PageSize
*OpenUI *Duplex/Two-Sided: PickOne
*DefaultDuplex: None
*Duplex None/Off: ""
*Duplex DuplexTumble/Short Edge: ""
*CloseUI: *Duplex
*QZXJobNote *~Duplex/Duplex for the library: 32: Duplex
*QZXJobNote **Duplex/Duplex prepared: 32: Duplex
*QZXJobNote *QZ_WatermarkStr/Watermark: 255: Watermark
*QZXRange *QZ_WATERMARK/Watermark place: (0;1000;1;0;0): ""
*%QZXUI_MixedMedia *QZMixedMedia/Mixed Media: 20;4: Page ranges
)";

std::u16string PpdPath() {
    settings::InstallSettingClasses();
    const std::string dir = "/tmp/fuzz_kwlists." + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/KW.PPD";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(kPpd, 1, sizeof kPpd - 1, f);
        std::fclose(f);
    }
    return std::u16string(path.begin(), path.end());
}

// Reads the input front to back; zeros once it is used up.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::uint64_t Count() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using integration::kKWMaxPairs;
    using integration::kKWMaxTextChars;
    using integration::KWPair;
    static const std::u16string ppd = PpdPath();
    model::CfgSettings* cfg = model::AcquireCfgSettings(nullptr, ppd.c_str());
    if (cfg == nullptr) __builtin_trap();

    Reader in{data, size};
    const std::uint64_t count = in.Count();
    const std::size_t described = std::min<std::size_t>(in.Byte(), 64);
    // Texts: a pool of the input's characters ending in a NUL, and a run with
    // no end within the bound.
    std::vector<std::uint8_t> selectors(2 * described);
    for (auto& s : selectors) s = in.Byte();
    std::vector<char16_t> pool;
    while (in.size >= 2) pool.push_back(static_cast<char16_t>(in.Byte() | in.Byte() << 8));
    pool.push_back(0);
    const std::vector<char16_t> endless(kKWMaxTextChars + 8, u'x');
    const auto text = [&](std::uint8_t selector) -> const char16_t* {
        if (selector == 0) return nullptr;
        if (selector == 1) return endless.data();
        return pool.data() + (selector - 2) % pool.size();
    };
    // As many pairs as the readers may visit for this count; those beyond
    // the described ones are null.
    std::vector<KWPair> pairs(static_cast<std::size_t>(std::min<std::uint64_t>(count, kKWMaxPairs)),
                              KWPair{nullptr, nullptr});
    for (std::size_t i = 0; i < described && i < pairs.size(); ++i)
        pairs[i] = KWPair{text(selectors[2 * i]), text(selectors[2 * i + 1])};
    const integration::KWPairList list{count, pairs.empty() ? nullptr : pairs.data()};

    integration::ForEachPair(&list, [&](std::u16string_view key, std::u16string_view value) {
        if (key.size() >= kKWMaxTextChars || value.size() >= kKWMaxTextChars) __builtin_trap();
        if (key.data()[key.size()] != 0 || value.data()[value.size()] != 0) __builtin_trap();
        if (key.find(u'\0') != std::u16string_view::npos) __builtin_trap();
    });
    model::KVCache applied;
    integration::ApplyInstalledOptionValues(&list, cfg->GetSoup(), cfg->GetOptionForest(), &applied,
                                            cfg->GetKVCache());
    model::KVCache settings(*cfg->GetKVCache());
    integration::ApplyQueueAttributes(&list, &list, cfg->GetSoup(), &settings,
                                      cfg->GetOptionForest());
    integration::testing::MemoryStore store;
    integration::StoreWatermarkList(&list, &store);
    integration::ApplyWatermarkSelection(cfg->GetSoup(), &settings, cfg->GetKVCache(), &list);
    const std::u16string xml = integration::InstallableOptionsXml(&list);
    for (char16_t c : xml)
        if (c < 0x20 && c != u'\n') __builtin_trap();
    model::ReleaseCfgSettings(nullptr, ppd.c_str(), cfg);
    return 0;
}
