// A benchmark program's manual: the comment at the head of its source, which
// the build hands each program (bench/CMakeLists.txt), printed on --help
// before Google Benchmark's own flags.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>

namespace bench {

inline constexpr const char* kManual =
#include "manual.inc"
    ;

inline void PrintManual() {
    std::fputs(kManual, stdout);
}

// benchmark::Initialize, with the manual before the flags on --help.
inline void Initialize(int* argc, char** argv) {
    benchmark::Initialize(argc, argv, [] {
        PrintManual();
        std::puts("\nGoogle Benchmark's flags:");
        benchmark::PrintDefaultHelp();
    });
}

}  // namespace bench

// BENCHMARK_MAIN with the manual on --help.
#define QZX_BENCHMARK_MAIN()                                                \
    int main(int argc, char** argv) {                                       \
        ::bench::Initialize(&argc, argv);                                   \
        if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        ::benchmark::RunSpecifiedBenchmarks();                              \
        ::benchmark::Shutdown();                                            \
        return 0;                                                           \
    }
