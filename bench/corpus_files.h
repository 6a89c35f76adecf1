// What the corpus benchmarks share: the size bands, a PPD's family (its
// maker, as the file name tells it) and libcups' open of a PPD.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

inline constexpr std::array<const char*, 4> kBandNames{"<32K", "32-64K", "64-128K", ">=128K"};

inline int BandOf(std::uintmax_t bytes) {
    return bytes < (32u << 10) ? 0 : bytes < (64u << 10) ? 1 : bytes < (128u << 10) ? 2 : 3;
}

// The maker of a corpus file: the first word of its name after the package
// the extraction names it by ("op_ppd_openprinting_Ricoh_..." is "Ricoh",
// "sp_hp-ppd_HP_..." is "HP"); the first word of any other name.
inline std::string FamilyOf(std::string_view name) {
    constexpr std::string_view kArchive = "op_ppd_openprinting_";
    if (name.starts_with(kArchive)) {
        name.remove_prefix(kArchive.size());
    } else if (name.starts_with("op_") || name.starts_with("sp_")) {
        name.remove_prefix(3);
        const auto package = name.find('_');
        if (package != std::string_view::npos) name.remove_prefix(package + 1);
    }
    const auto end = name.find_first_of("_.");
    return std::string(name.substr(0, end));
}

// The PPDs of a folder (".ppd" or ".PPD"), ascending by size.
inline std::vector<std::pair<std::uintmax_t, std::filesystem::path>> PpdFilesBySize(
    const std::filesystem::path& folder) {
    std::vector<std::pair<std::uintmax_t, std::filesystem::path>> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const auto extension = item.path().extension();
        if (extension == ".ppd" || extension == ".PPD")
            files.emplace_back(item.file_size(), item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The digits of a command-line value as a number (others are passed over).
inline std::size_t Number(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if (c >= '0' && c <= '9') n = n * 10 + static_cast<std::size_t>(c - '0');
    return n;
}

// libcups' own open and close of the PPD; false when it refuses the file.
[[gnu::noinline]] inline bool CupsOpen(const char* path) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ppd_file_t* ppd = ppdOpenFile(path);
    const bool opened = ppd != nullptr;
    ppdClose(ppd);
#pragma GCC diagnostic pop
    return opened;
}

}  // namespace bench
