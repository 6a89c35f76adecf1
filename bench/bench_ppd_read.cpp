// Reading and filing the statements of the largest corpus PPDs, next to what
// the same bytes cost to read and split into lines at all (the floor), and to
// read as widened lines through the PPD stream alone.
//
// usage: bench_ppd_read [corpus folder] [benchmark flags]
// The corpus folder defaults to the build's extracted corpus (run the corpus
// tests once, or scripts/ppd-corpus); without it the sample model is read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/manual.h"
#include "model/ppdparser/ppdio.h"
#include "model/ppdparser/ppdsource.h"
#include "model/ppdparser/reader.h"

namespace {

constexpr std::size_t kLargest = 8;

struct Input {
    std::string path;
    std::u16string widePath;
    std::int64_t bytes;
};

std::vector<Input>& Inputs() {
    static std::vector<Input> inputs;
    return inputs;
}

void ChooseInputs(const std::filesystem::path& corpus) {
    std::vector<std::pair<std::uintmax_t, std::filesystem::path>> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(corpus, error)) {
        if (item.path().extension() == ".ppd") files.emplace_back(item.file_size(), item.path());
    }
    if (files.empty()) {
        const auto sample = std::filesystem::path(QZX_SOURCE_DIR) / "samples/zarna/QZXZARNA.PPD";
        files.emplace_back(std::filesystem::file_size(sample), sample);
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a > b; });
    files.resize(std::min(files.size(), kLargest));
    for (const auto& [bytes, file] : files) {
        const std::string path = file.string();
        Inputs().push_back(
            {path, std::u16string(path.begin(), path.end()), static_cast<std::int64_t>(bytes)});
    }
}

std::int64_t TotalBytes() {
    std::int64_t total = 0;
    for (const Input& input : Inputs()) total += input.bytes;
    return total;
}

// The floor: read every byte and find every line end.
void BM_ReadBytesAndSplitLines(benchmark::State& state) {
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        std::int64_t lines = 0;
        for (const Input& input : Inputs()) {
            std::FILE* file = std::fopen(input.path.c_str(), "rb");
            if (file == nullptr) continue;
            std::size_t got;
            while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
                lines += std::count_if(buffer.data(), buffer.data() + got,
                                       [](char c) { return c == '\n' || c == '\r'; });
            }
            std::fclose(file);
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

// The stream alone: every line widened through the file source.
void BM_ReadWideLines(benchmark::State& state) {
    char16_t line[PPDParser::kPPDLineChars];
    for (auto _ : state) {
        std::int64_t lines = 0;
        for (const Input& input : Inputs()) {
            PPDParser::CFileIOPlugIn source(input.widePath.c_str());
            PPDParser::CFunctIO io(&source);
            std::int32_t length = 0;
            while (io.GetStatus() == 0 || io.GetStatus() == PPDParser::CBaseIO::kLineTooLong) {
                if (io.ReadLine(line, PPDParser::kPPDLineBytes, &length, 1252)) ++lines;
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

// The reader: statements parsed and filed into the entry lists.
void BM_ReadAndFileStatements(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t statements = 0;
        for (const Input& input : Inputs()) {
            PPDParser::CPPDSettings settings;
            settings.Parse(input.widePath.c_str());
            settings.BuildLists();
            statements += settings.Statements().size();
        }
        benchmark::DoNotOptimize(statements);
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

BENCHMARK(BM_ReadBytesAndSplitLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWideLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndFileStatements)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path corpus = QZX_CORPUS_DIR;
    if (argc > 1 && argv[1][0] != '-') {
        corpus = argv[1];
        --argc;
        ++argv;
    }
    // --help prints and ends the program before anything is made.
    bench::Initialize(&argc, argv);
    ChooseInputs(corpus);
    std::printf("%zu PPDs, %lld bytes\n", Inputs().size(), static_cast<long long>(TotalBytes()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
