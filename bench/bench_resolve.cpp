// Constraint resolution on the sample model and on the corpus PPD with the
// most constraint statements: every normalised constraint of the table turned
// into a conflicting proposal and resolved.
//
// usage: bench_resolve [corpus folder] [benchmark flags]
// The corpus folder defaults to QZX_PPD_CORPUS, else the build's extracted
// corpus; without a corpus only the sample model runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/manual.h"
#include "model/resolver.h"
#include "model/tests/constraint_model.h"

namespace {

constexpr std::size_t kMaxCases = 256;

struct Case {
    model::KVCache current;
    model::KVCache proposal;
};

struct Subject {
    std::string path;
    std::unique_ptr<model::testing::ConstraintModel> model;
    std::vector<Case> cases;
};

std::vector<Subject>& Subjects() {
    static std::vector<Subject> subjects;
    return subjects;
}

std::size_t CountConstraintLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        if (line.rfind("*UIConstraints", 0) == 0 || line.rfind("*NonUIConstraints", 0) == 0)
            ++count;
    }
    return count;
}

std::filesystem::path MostConstrained(const std::filesystem::path& corpus) {
    std::filesystem::path best;
    std::size_t most = 0;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(corpus, error)) {
        if (item.path().extension() != ".ppd") continue;
        const std::size_t count = CountConstraintLines(item.path());
        if (count > most) {
            most = count;
            best = item.path();
        }
    }
    return best;
}

// One proposal per source of the table, against current settings that hold
// the source's first target.
void AddSubject(const std::filesystem::path& path) {
    Subject subject{path.string(), std::make_unique<model::testing::ConstraintModel>(), {}};
    if (!subject.model->Load(subject.path)) {
        std::printf("cannot compile %s\n", subject.path.c_str());
        return;
    }
    const model::ConstraintTable& table = subject.model->table;
    for (auto it = table.Begin(); it != table.End() && subject.cases.size() < kMaxCases; ++it) {
        if (!it->second.list || it->second.list->empty()) continue;
        Case c{subject.model->defaults, {}};
        const auto& target = it->second.list->front();
        const model::CKeyOldSetting held(target.first, target.second);
        c.current.Set(&held);
        const model::CKeyOldSetting proposed(it->first.first, it->first.second);
        c.proposal.Set(&proposed);
        subject.cases.push_back(std::move(c));
    }
    std::printf("%s: %zu conflicting proposals\n", subject.path.c_str(), subject.cases.size());
    Subjects().push_back(std::move(subject));
}

void BM_Resolve(benchmark::State& state) {
    const Subject& subject = Subjects()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::filesystem::path(subject.path).filename().string());
    const model::ConstraintTable& table = subject.model->table;
    std::int64_t resolved = 0;
    for (auto _ : state) {
        for (const Case& c : subject.cases) {
            model::ConstraintResolver resolver(&c.current, &table, &subject.model->options);
            model::KVCache proposal(c.proposal);
            model::ScratchForest scratch;
            resolved += resolver.Resolve(proposal, scratch, false);
        }
    }
    benchmark::DoNotOptimize(resolved);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(subject.cases.size()));
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path corpus = QZX_CORPUS_DIR;
    if (const char* env = std::getenv("QZX_PPD_CORPUS")) corpus = env;
    if (argc > 1 && argv[1][0] != '-') {
        corpus = argv[1];
        --argc;
        ++argv;
    }
    // --help prints and ends the program before anything is made.
    bench::Initialize(&argc, argv);
    AddSubject(std::filesystem::path(QZX_SOURCE_DIR) / "samples/zarna/QZXZARNA.PPD");
    const std::filesystem::path most = MostConstrained(corpus);
    if (most.empty()) {
        std::printf("no corpus at %s: the sample model only\n", corpus.string().c_str());
    } else {
        AddSubject(most);
    }
    for (std::size_t i = 0; i < Subjects().size(); ++i) {
        benchmark::RegisterBenchmark("BM_Resolve", BM_Resolve)
            ->Arg(static_cast<std::int64_t>(i))
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The soups go before the platform's static state they lock through.
    Subjects().clear();
    return 0;
}
