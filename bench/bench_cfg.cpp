// The configuration of a PPD: the cold build (parse, compile, write the
// cache), the warm load from the cache (header and the sections asked for),
// the warm loads of every input in turn (a process serving a few printers)
// and, as the peer, libcups opening the same file. On the sample model (with
// its language module) and the largest corpus PPDs.
//
// usage: bench_cfg [corpus folder] [benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/manual.h"
#include "model/cfgsettings.h"
#include "samples/testing/cfg_config.h"

namespace {

namespace fs = std::filesystem;
using model::testing::Config;
constexpr std::size_t kLargest = 3;

// A PPD in a folder of the benchmark's own, so its cache can be written.
struct Input {
    std::string name;
    fs::path ppd;
};

std::vector<Input>& Inputs() {
    static std::vector<Input> inputs;
    return inputs;
}

// What a plug-in call asks of a configuration.
bool Use(model::testing::Config& config) {
    model::CfgSettings& cfg = config.cfg;
    return cfg.GetKVCache() != nullptr && cfg.GetConstraints(1) != nullptr &&
           cfg.GetConstraints(0) != nullptr && cfg.GetSectionSize(9) < 0xFFFFFFFFu;
}

void ColdBuild(benchmark::State& state, const Input& input) {
    const fs::path cache = fs::path(input.ppd).replace_extension(".PBJ");
    const model::testing::ConfigPaths paths(input.ppd);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(cache);
        state.ResumeTiming();
        Config config(paths);
        if (!Use(config)) state.SkipWithError("no configuration");
    }
}

// The option forest is filled when first asked for: a call that needs it
// (the pages, constraint resolution) pays for it on top of the warm load.
template <bool kWithOptions>
void WarmLoad(benchmark::State& state, const Input& input) {
    const model::testing::ConfigPaths paths(input.ppd);
    {
        Config first(paths);
        Use(first);
    }
    for (auto _ : state) {
        Config config(paths);
        if (!Use(config) || (kWithOptions && config.cfg.GetOptionForest() == nullptr) ||
            config.cfg.BuildCount() != 0)
            state.SkipWithError("not warm");
    }
}

// A process that serves a few printers loads their configurations in turn:
// each iteration is the warm load of the next input's (against the warm
// loads of one input again and again above).
void WarmLoadInTurn(benchmark::State& state) {
    std::vector<model::testing::ConfigPaths> paths;
    for (const Input& input : Inputs()) {
        paths.emplace_back(input.ppd);
        Config first(paths.back());
        Use(first);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        Config config(paths[next]);
        next = (next + 1) % paths.size();
        if (!Use(config) || config.cfg.BuildCount() != 0) state.SkipWithError("not warm");
    }
}

void CupsOpen(benchmark::State& state, const Input& input) {
    for (auto _ : state) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        ppd_file_t* ppd = ppdOpenFile(input.ppd.c_str());
        if (ppd == nullptr) state.SkipWithError("libcups cannot open it");
        ppdClose(ppd);
#pragma GCC diagnostic pop
    }
}

void ChooseInputs(const fs::path& corpus, const fs::path& work) {
    fs::create_directories(work);
    // The sample model as a driver installs it.
    const fs::path sample = fs::path(QZX_BINARY_DIR) / "samples" / "zarna";
    for (const char* name : {"QZXZARNA.PPD", "QZXFONTS.INC", "QZXZARNA.LAN"}) {
        std::error_code error;
        fs::copy_file(sample / name, work / name, fs::copy_options::overwrite_existing, error);
    }
    Inputs().push_back({"sample", work / "QZXZARNA.PPD"});
    std::vector<std::pair<std::uintmax_t, fs::path>> files;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(corpus, error)) {
        if (item.path().extension() == ".ppd") files.emplace_back(item.file_size(), item.path());
    }
    std::sort(files.rbegin(), files.rend());
    for (std::size_t i = 0; i < files.size() && i < kLargest; ++i) {
        const fs::path copy = work / ("LARGE" + std::to_string(i) + ".PPD");
        fs::copy_file(files[i].second, copy, fs::copy_options::overwrite_existing, error);
        Inputs().push_back({files[i].second.filename().string(), copy});
    }
}

// The console's report, and at its end the ratios the targets are stated
// in, from this run's own times: the cold build against libcups opening the
// same file (target at most 1) and against the warm load (target at least
// 20), and against a warm load that also asks for the option forest. With
// repetitions the medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            const std::string name = run.run_name.function_name;
            const auto slash = name.find('/');
            if (slash == std::string::npos) continue;
            times_[name.substr(slash + 1)][name.substr(0, slash)] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-70s %12s %12s %16s\n", "input", "cold/libcups", "cold/warm",
                    "cold/warm+forest");
        for (const auto& [input, times] : times_) {
            auto ratio = [&times](const char* a, const char* b) {
                const auto x = times.find(a), y = times.find(b);
                return x != times.end() && y != times.end() && y->second > 0
                           ? std::to_string(x->second / y->second).substr(0, 5)
                           : std::string("-");
            };
            std::printf("%-70s %12s %12s %16s\n", input.c_str(),
                        ratio("ColdBuild", "CupsOpen").c_str(),
                        ratio("ColdBuild", "WarmLoad").c_str(),
                        ratio("ColdBuild", "WarmLoadWithForest").c_str());
        }
    }

  private:
    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    fs::path corpus = QZX_CORPUS_DIR;
    if (argc > 1 && argv[1][0] != '-') {
        corpus = argv[1];
        --argc;
        ++argv;
    }
    // --help prints and ends the program before anything is made.
    bench::Initialize(&argc, argv);
    const fs::path work = fs::temp_directory_path() / ("bench_cfg." + std::to_string(::getpid()));
    ChooseInputs(corpus, work);
    for (const Input& input : Inputs()) {
        benchmark::RegisterBenchmark(("ColdBuild/" + input.name).c_str(), ColdBuild, input);
        benchmark::RegisterBenchmark(("WarmLoad/" + input.name).c_str(), WarmLoad<false>, input);
        benchmark::RegisterBenchmark(("WarmLoadWithForest/" + input.name).c_str(), WarmLoad<true>,
                                     input);
        benchmark::RegisterBenchmark(("CupsOpen/" + input.name).c_str(), CupsOpen, input);
    }
    benchmark::RegisterBenchmark("WarmLoadInTurn", WarmLoadInTurn);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code error;
    fs::remove_all(work, error);
    return 0;
}
