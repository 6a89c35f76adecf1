// A configuration as the manager makes one: the PPD, its language module
// (beside it, same name, ".LAN") and the cache beside it (".PBJ"). For tests
// and benchmarks that work on one PPD file without the manager.
#pragma once

#include <filesystem>
#include <string>

#include "model/cfgsettings.h"
#include "model/ppdparser/ppdresource.h"
#include "model/ppdparser/ppdsource.h"

namespace model::testing {

namespace fs = std::filesystem;

inline std::u16string Wide(const fs::path& path) {
    const std::string narrow = path.string();
    return std::u16string(narrow.begin(), narrow.end());
}

// The three files' names, worked out once (a benchmark makes many
// configurations of one PPD and should time them, not this).
struct ConfigPaths {
    std::u16string ppd;
    std::u16string lan;
    std::u16string cache;

    explicit ConfigPaths(const fs::path& ppdFile)
        : ppd(Wide(ppdFile)),
          lan(Wide(fs::path(ppdFile).replace_extension(".LAN"))),
          cache(Wide(fs::path(ppdFile).replace_extension(".PBJ"))) {}
};

struct Config {
    std::u16string ppdPath;
    std::u16string lanPath;
    PPDParser::CFileIOPlugIn ppd{nullptr};
    PPDParser::CFileIOPlugIn cache;
    PPDParser::CResIOPlugIn lan;
    CfgSettings cfg;

    explicit Config(const fs::path& ppdFile) : Config(ConfigPaths(ppdFile)) {}
    explicit Config(const ConfigPaths& paths)
        : ppdPath(paths.ppd),
          lanPath(paths.lan),
          cache(paths.cache.c_str()),
          lan(lanPath.c_str(), u"PPD", nullptr, 0),
          cfg(ppdPath.c_str(), &ppd, &cache, u"IDR_PPDEXTENSIONS", &lan, nullptr) {}
};

}  // namespace model::testing
