// The installable options page of a printer whose PPD has an installable
// group of 5,000 options: rebuilding both lists and redrawing the printer
// picture (what every install, remove or server update does) against one
// render of the page as it stands. The counter x_render is the best
// rebuild's time over the best render's; the target is at most 3.
//
// usage: bench_insopt [benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "bench/manual.h"
#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/testing/uidriver.h"
#include "ui/insopttab.h"
#include "ui/tests/sheetfixture.h"

namespace {

namespace fs = std::filesystem;
namespace drive = platform::testing;

// A root of the run's own, before anything reads it.
const bool g_root = [] {
    std::string pattern = (fs::temp_directory_path() / "bench-insopt-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    ::setenv("QZX_ROOT", pattern.c_str(), 1);
    return true;
}();

constexpr int kOptions = 5000;

// An installable group of its own after the sample's, one key with an off
// option and 5,000 others.
std::string LargeGroup() {
    std::string text =
        "*OpenGroup: InstallableOptions/Installed Options\n"
        "*OpenUI *QZXCassette/Paper Cassettes: PickOne\n"
        "*DefaultQZXCassette: None\n"
        "*QZXCassette None/Not Installed: \"\"\n";
    for (int i = 1; i <= kOptions; ++i) {
        const std::string n = std::to_string(i);
        text += "*QZXCassette C" + n + "/Cassette unit " + n + ": \"\"\n";
    }
    return text + "*CloseUI: *QZXCassette\n*CloseGroup: InstallableOptions\n";
}

void BM_RebuildInstallableLists(benchmark::State& state) {
    uitest::FolderSpec spec;
    spec.sampleModules = true;
    spec.oem = true;
    spec.extra = LargeGroup();
    static int count = 0;
    uitest::SheetFixture sheet("BenchInsOpt" + std::to_string(++count), spec);
    sheet.InitDevice();
    HWND window = sheet.Open();
    drive::Pump();
    HWND page = sheet.sheet->PageWindow(0);
    auto* tab = dynamic_cast<ui::CInsOptDriverTab*>(ui::CBaseDriverTab::FromWindow(page));
    const auto listed =
        SendDlgItemMessageW(page, ui::CInsOptDriverTab::kAvailable, LB_GETCOUNT, 0, 0);
    if (tab == nullptr || listed < kOptions) {
        state.SkipWithError("the page did not list the large group");
        return;
    }
    double render = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(drive::Render(window));
        render = std::min(
            render,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The best iteration against the best render: on a loaded machine both
    // are then what the work itself costs.
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tab->RefreshOptionLists(page);
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["x_render"] = best / render;
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_RebuildInstallableLists)->Unit(benchmark::kMillisecond);

}  // namespace

QZX_BENCHMARK_MAIN()
