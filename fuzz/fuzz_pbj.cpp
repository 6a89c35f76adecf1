// The cache file is outside input: any bytes under the name of a fresh cache
// must load as what they say or count as a miss and be rebuilt, never be read
// out of bounds. The input becomes the cache of a small PPD, its stored time
// made to match the PPD's so the loaders see it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/cfgsettings.h"
#include "model/ppdparser/ppdsource.h"
#include "model/records.h"

namespace {

constexpr char kPpd[] = R"(*PPD-Adobe: "4.3"
*LanguageVersion: English
*OpenUI *PageSize/Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "a4"
*PageSize Letter/Letter: "letter"
*CloseUI: *PageSize
*OpenUI *Duplex/Duplex: PickOne
*DefaultDuplex: None
*Duplex None/Off: "d0"
*Duplex Long/On: "d1"
*CloseUI: *Duplex
*%QZXUI_QZScale: "(1;999;1;100;0):/s exch def"
*%QZXNONUI_Duplex Short/Short: "d2"
*UIConstraints: *PageSize Letter *Duplex Long
*NonUIConstraints: *Duplex Long *PageSize A4
)";

struct Files {
    std::string ppd;
    std::string cache;
    std::u16string widePpd;
    std::u16string wideCache;

    Files() {
        const std::string dir = "/tmp/fuzz_pbj." + std::to_string(::getpid());
        ::mkdir(dir.c_str(), 0700);
        ppd = dir + "/F.PPD";
        cache = dir + "/F.PBJ";
        widePpd.assign(ppd.begin(), ppd.end());
        wideCache.assign(cache.begin(), cache.end());
        if (FILE* f = std::fopen(ppd.c_str(), "wb")) {
            std::fwrite(kPpd, 1, sizeof kPpd - 1, f);
            std::fclose(f);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Files files;
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= model::CfgCacheLayout::kHeaderSize) {
        // The PPD's stamp as the cache keeps it: the input decides the rest.
        const PPDParser::FileStamp stamp = model::GetPpdStamp(files.widePpd.c_str());
        model::WriteU32(bytes.data(), model::CfgCacheLayout::kPpdTime,
                        static_cast<std::uint32_t>(stamp.seconds));
        model::WriteU32(bytes.data(), model::CfgCacheLayout::kPpdTime + 4,
                        static_cast<std::uint32_t>(stamp.seconds >> 32));
        model::WriteU32(bytes.data(), model::CfgCacheLayout::kPpdSize,
                        static_cast<std::uint32_t>(stamp.size));
        model::WriteU32(bytes.data(), model::CfgCacheLayout::kPpdSize + 4,
                        static_cast<std::uint32_t>(stamp.size >> 32));
        model::WriteU32(bytes.data(), model::CfgCacheLayout::kPpdNanoseconds, stamp.nanoseconds);
    }
    if (FILE* f = std::fopen(files.cache.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    PPDParser::CFileIOPlugIn ppd(nullptr);
    PPDParser::CFileIOPlugIn cache(files.wideCache.c_str());
    model::CfgSettings cfg(files.widePpd.c_str(), &ppd, &cache, nullptr, nullptr, nullptr);
    // Sections one by one first, as a warm start asks them.
    for (int id = 0; id < model::kCfgSectionCount; ++id) {
        cfg.GetSectionSize(id);
        std::uint32_t length = 0;
        cfg.GetSection(id, &length);
    }
    cfg.GetLanguageCode();
    cfg.GetKVCache();
    // The option forest is sized from the key sections' counts.
    cfg.GetOptionForest();
    cfg.GetConstraints(1);
    cfg.GetConstraints(0);
    model::KVCache defaults;
    if (cfg.GetKVCache() != nullptr) defaults.Merge(*cfg.GetKVCache());
    for (int id : {9, 7, 8}) {
        std::uint32_t length = 0;
        const std::uint8_t* section = cfg.GetSection(id, &length);
        cfg.ReadSettingsBinary(&defaults, id == 9 ? 5 : id - 4, section, length);
    }
    return 0;
}
