// One job through the PostScript driver host: with the rendering plug-in
// (its hooks and every injection point) against the host writing the same
// job alone, for growing page counts. The plug-in's share is the difference
// of the two; the time per page (items) should stay flat as pages grow.
//
// usage: bench_pshost [benchmark flags]
#include <benchmark/benchmark.h>

#include <string>

#include "bench/manual.h"
#include "peers/pshost/host.h"

namespace {

// A root of its own with one installed printer of the sample model.
const bool kPrinter =
    peers::InstallPrinterInNewRoot(u"Zarna Bench", u"" QZX_SAMPLE_DIR "/QZXZARNA.PPD");

void Job(benchmark::State& state, bool withPlugin) {
    peers::PsDriverHost host;
    if (!kPrinter || (withPlugin && !host.Load(u"" QZX_PSHOST_PLUGIN))) {
        state.SkipWithError("no printer or plug-in");
        return;
    }
    peers::HostJob job;
    job.printer = u"Zarna Bench";
    job.documentName = u"Quarterly report";
    job.pages = static_cast<int>(state.range(0));
    job.withoutPlugin = !withPlugin;
    std::string ps;
    for (auto _ : state) {
        if (!host.Print(job, &ps)) {
            state.SkipWithError(host.Error().c_str());
            return;
        }
        benchmark::DoNotOptimize(ps.data());
    }
    state.SetItemsProcessed(state.iterations() * job.pages);
    state.counters["bytes/page"] = static_cast<double>(ps.size()) / job.pages;
}

void WithPlugin(benchmark::State& state) {
    Job(state, true);
}
void HostAlone(benchmark::State& state) {
    Job(state, false);
}

BENCHMARK(WithPlugin)->RangeMultiplier(4)->Range(1, 64)->Unit(benchmark::kMicrosecond);
BENCHMARK(HostAlone)->RangeMultiplier(4)->Range(1, 64)->Unit(benchmark::kMicrosecond);

}  // namespace

QZX_BENCHMARK_MAIN()
