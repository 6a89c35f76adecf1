// "Printing Preferences" as a user meets it: opening the sheet with a warm
// configuration cache up to its first painted page, switching pages, and
// Apply, each against rendering the same page's dialog alone in the same
// run. The counter x_render is each operation's time over one render of
// the page; the targets are open <= 5, switch <= 2, Apply <= 2.
//
// usage: bench_sheet [benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/manual.h"
#include "model/resources.h"
#include "platform/base/text.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/testing/uidriver.h"
#include "ui/dlgtemplates.h"
#include "ui/pstab.h"
#include "ui/tests/sheetfixture.h"

namespace {

namespace fs = std::filesystem;
namespace drive = platform::testing;

// A root of the run's own, before anything reads it.
const bool g_root = [] {
    std::string pattern = (fs::temp_directory_path() / "bench-sheet-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    ::setenv("QZX_ROOT", pattern.c_str(), 1);
    return true;
}();

INT_PTR Plain(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The PostScript page's template as a visible top-level dialog.
std::vector<BYTE> PageTemplate() {
    HMODULE module = LoadLibraryExW(platform::Utf8ToUtf16(QZX_SHEET_LAN).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    std::vector<BYTE> tmpl = GetDialogTemplate(module, ui::CPSDriverTab::kDialogId, 0);
    if (tmpl.size() >= 16) {
        DWORD style = 0;
        std::memcpy(&style, tmpl.data() + 12, sizeof style);
        style = (style & ~WS_CHILD & ~WS_DISABLED) | WS_POPUP | WS_VISIBLE;
        std::memcpy(tmpl.data() + 12, &style, sizeof style);
    }
    return tmpl;
}

void RenderOnce(const std::vector<BYTE>& tmpl) {
    HWND dialog = CreateDialogIndirectParamW(
        nullptr, reinterpret_cast<const DLGTEMPLATE*>(tmpl.data()), nullptr, Plain, 0);
    platform::PaintWindowTree(dialog);
    benchmark::DoNotOptimize(platform::GetWindowSurface(dialog));
    DestroyWindow(dialog);
    drive::Pump();
}

// The median of a few renders of the page alone, in seconds: the sheets'
// times it divides are means over many runs, so the baseline is no luckier.
double RenderSeconds() {
    static const std::vector<BYTE> tmpl = PageTemplate();
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        const auto start = std::chrono::steady_clock::now();
        RenderOnce(tmpl);
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    return *middle;
}

// Every fixture gets a printer and a folder of its own: the library calls a
// benchmark more than once.
std::string Unique(const char* name) {
    static int count = 0;
    return name + std::to_string(++count);
}

void Report(benchmark::State& state, double seconds, double render) {
    state.counters["x_render"] = seconds / static_cast<double>(state.iterations()) / render;
}

void BM_RenderPageAlone(benchmark::State& state) {
    const std::vector<BYTE> tmpl = PageTemplate();
    for (auto _ : state) RenderOnce(tmpl);
}
BENCHMARK(BM_RenderPageAlone)->Unit(benchmark::kMillisecond);

void BM_OpenPrintingPreferences(benchmark::State& state) {
    uitest::SheetFixture sheet(Unique("BenchOpen"));
    sheet.Init();  // the configuration is cached from here on
    sheet.Reset();
    const double render = RenderSeconds();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sheet.Init();
        HWND window = sheet.Open();
        drive::Pump();
        platform::PaintWindowTree(window);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        sheet.Reset();
        drive::Pump();
        state.ResumeTiming();
    }
    Report(state, seconds, render);
}
BENCHMARK(BM_OpenPrintingPreferences)->Unit(benchmark::kMillisecond);

void BM_SwitchPage(benchmark::State& state) {
    uitest::SheetFixture sheet(Unique("BenchSwitch"));
    sheet.Init();
    ui::CPSDriverTab* second = sheet.Context()->MakePage<ui::CPSDriverTab>(&sheet.info);
    second->AddPage(&sheet.info);
    HWND window = sheet.Open();
    drive::Pump();
    sheet.sheet->Select(1);
    drive::Pump();
    const double render = RenderSeconds();
    double seconds = 0;
    int next = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sheet.sheet->Select(next);
        drive::Pump();
        platform::PaintWindowTree(window);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        next = 1 - next;
    }
    Report(state, seconds, render);
}
BENCHMARK(BM_SwitchPage)->Unit(benchmark::kMillisecond);

void BM_Apply(benchmark::State& state) {
    uitest::SheetFixture sheet(Unique("BenchApply"));
    sheet.Init();
    HWND window = sheet.Open();
    drive::Pump();
    HWND page = sheet.sheet->PageWindow(0);
    HWND combo = GetDlgItem(page, ui::CPSDriverTab::kOutputFormat);
    const double render = RenderSeconds();
    double seconds = 0;
    int choice = 0;
    for (auto _ : state) {
        state.PauseTiming();
        choice = (choice + 1) % 2;
        drive::SelectComboItem(combo, choice);
        drive::Pump();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        sheet.sheet->Apply();
        drive::Pump();
        platform::PaintWindowTree(window);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, seconds, render);
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);

}  // namespace

QZX_BENCHMARK_MAIN()
