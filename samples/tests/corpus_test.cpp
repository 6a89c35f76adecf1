// Real PPDs from Debian's PPD packages: every one is read and filed without a
// fault (the tests also run under AddressSanitizer and UBSan).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "model/ppdparser/reader.h"

namespace PPDParser {
namespace {

constexpr std::size_t kSampleSize = 300;

std::vector<std::filesystem::path> CorpusFiles() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(QZX_CORPUS_DIR, error)) {
        if (item.path().extension() == ".ppd") files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void ReadAll(const std::vector<std::filesystem::path>& files) {
    std::size_t failed = 0;
    std::size_t statements = 0;
    for (const auto& file : files) {
        const std::string narrow = file.string();
        const std::u16string path(narrow.begin(), narrow.end());
        CPPDSettings settings;
        const int result = settings.Parse(path.c_str());
        EXPECT_EQ(settings.BuildLists(), 1) << narrow;
        // Every corpus file starts with "*PPD-Adobe": at least that is read.
        EXPECT_FALSE(settings.Statements().empty()) << narrow;
        std::size_t filed = 0;
        for (int list = 0; list < kPPDListCount; ++list) filed += settings.List(list).size();
        EXPECT_GT(filed, 0u) << narrow;
        if (result != 1) ++failed;  // a broken statement before the end of the data
        statements += settings.Statements().size();
    }
    std::printf("%zu PPDs, %zu statements, %zu ended early on a broken statement\n", files.size(),
                statements, failed);
}

TEST(PPDCorpus, Sample) {
    std::vector<std::filesystem::path> files = CorpusFiles();
    if (files.empty()) {
        GTEST_SKIP() << "no PPD corpus in " QZX_CORPUS_DIR
                        " (install the Debian packages openprinting-ppds and hp-ppd)";
    }
    // Every n-th file by name: the same few hundred each run.
    std::vector<std::filesystem::path> sample;
    const std::size_t stride = std::max<std::size_t>(1, files.size() / kSampleSize);
    for (std::size_t i = 0; i < files.size() && sample.size() < kSampleSize; i += stride) {
        sample.push_back(files[i]);
    }
    ReadAll(sample);
}

TEST(PPDCorpus, Full) {
    std::vector<std::filesystem::path> files = CorpusFiles();
    if (files.empty()) {
        GTEST_SKIP() << "no PPD corpus in " QZX_CORPUS_DIR
                        " (install the Debian packages openprinting-ppds and hp-ppd)";
    }
    ReadAll(files);
}

}  // namespace
}  // namespace PPDParser
