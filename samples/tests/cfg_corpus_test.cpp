// Real PPDs from Debian's PPD packages: each builds a configuration and
// writes its cache, and another process loads from that cache the same
// sections, settings, options and constraints.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/root.h"
#include "samples/tests/cfg_compare.h"

namespace model {
namespace {

namespace fs = std::filesystem;
using testing::Config;
using testing::ExpectSameConfiguration;

// The most files the Sample test takes from the corpus.
constexpr std::size_t kSampleSize = 120;

// Collects the corpus folder's ".ppd" files and sorts them so the sample picks the same files on
// every run. The extension match is case-sensitive. An error opening the folder leaves the list
// empty, which both tests turn into a skip.
std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(QZX_CORPUS_DIR, error)) {
        if (item.path().extension() == ".ppd") files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void BuildAndReload(const std::vector<fs::path>& files) {
    // The cache goes beside the PPD: each PPD is linked into a folder of ours.
    const fs::path dir = fs::path(platform::PlatformRoot()) / "cfg-corpus";
    fs::create_directories(dir);
    std::size_t built = 0;
    for (const fs::path& file : files) {
        // Every file is linked under the one name MODEL.PPD, so its cache is always MODEL.PBJ
        // here. The previous link and cache are removed first so each file builds fresh instead of
        // loading the cache of the one before.
        const fs::path ppd = dir / "MODEL.PPD";
        fs::remove(ppd);
        fs::remove(fs::path(ppd).replace_extension(".PBJ"));
        fs::create_symlink(file, ppd);
        Config fresh(ppd);
        if (fresh.cfg.GetKVCache() == nullptr) {
            ADD_FAILURE() << file << " builds no configuration";
            continue;
        }
        ASSERT_NE(fresh.cfg.GetConstraints(1), nullptr) << file;
        ASSERT_NE(fresh.cfg.GetConstraints(0), nullptr) << file;
        ASSERT_TRUE(fs::exists(fs::path(ppd).replace_extension(".PBJ"))) << file;
        // The reload runs in a forked child, so the warm configuration reads the cache from disk
        // in another process. The child still holds fresh, copied from the parent's memory, to
        // compare against.
        const pid_t child = ::fork();
        if (child == 0) {
            // Failures of earlier files are inherited: count the child's own.
            const ::testing::TestResult* result =
                ::testing::UnitTest::GetInstance()->current_test_info()->result();
            const int before = result->total_part_count();
            Config warm(ppd);
            ExpectSameConfiguration(fresh.cfg, warm.cfg, file.string());
            // The child passes only if comparing added no result parts and the warm load built
            // nothing, meaning every part came from the cache.
            const bool ok = result->total_part_count() == before && warm.cfg.BuildCount() == 0;
            // _exit skips stdio's flush, so output is flushed here or the child's failure messages
            // could be lost.
            std::fflush(nullptr);
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << file << ": the cache does not load as built";
        ++built;
    }
    std::printf("%zu of %zu PPDs built, cached and reloaded\n", built, files.size());
}

TEST(CfgCorpus, Sample) {
    const std::vector<fs::path> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no PPD corpus in " QZX_CORPUS_DIR;
    std::vector<fs::path> sample;
    // With 1000 files the stride is 1000/120 = 8, which takes indexes 0, 8, …, 952 (120 files).
    // With fewer than 240 files the stride is 1 and the first files up to 120 are taken.
    const std::size_t stride = std::max<std::size_t>(1, files.size() / kSampleSize);
    for (std::size_t i = 0; i < files.size() && sample.size() < kSampleSize; i += stride) {
        sample.push_back(files[i]);
    }
    BuildAndReload(sample);
}

TEST(CfgCorpus, Full) {
    const std::vector<fs::path> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no PPD corpus in " QZX_CORPUS_DIR;
    BuildAndReload(files);
}

}  // namespace
}  // namespace model
