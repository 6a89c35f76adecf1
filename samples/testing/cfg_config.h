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

struct Config {
    std::u16string ppdPath;
    std::u16string lanPath;
    PPDParser::CFileIOPlugIn ppd{nullptr};
    PPDParser::CFileIOPlugIn cache;
    PPDParser::CResIOPlugIn lan;
    CfgSettings cfg;

    explicit Config(const fs::path& ppdFile)
        : ppdPath(Wide(ppdFile)),
          lanPath(Wide(fs::path(ppdFile).replace_extension(".LAN"))),
          cache(Wide(fs::path(ppdFile).replace_extension(".PBJ")).c_str()),
          lan(lanPath.c_str(), u"PPD", nullptr, 0),
          cfg(ppdPath.c_str(), &ppd, &cache, u"IDR_PPDEXTENSIONS", &lan, nullptr) {}
};

}  // namespace model::testing
