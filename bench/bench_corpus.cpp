// The configuration over a whole folder of PPDs, as the deliverables make it
// (the setting classes installed, the option forest asked for): every PPD is
// built cold (no cache), loaded warm from its cache without and with the
// option forest, opened by libcups (ppdOpenFile), read into statements by our
// reader, and read and split into lines with memchr (the floor). Each way
// runs over a band's files in a child process of its own, so that none
// inherits the state another left behind (libcups, above all, moves the
// allocator's mmap threshold; this process never runs it); files libcups
// refuses are left out of every sum. At the end a table of ratios per size
// band (under 32 KiB, 32-64, 64-128, larger) and for the whole folder, and the
// peak heap of a cold build against libcups' on a sample of each band (each in
// a fresh child process), with the worst file of each band and every family's
// ratio (the maker in the file name) with its worst file.
//
// usage: bench_corpus [folder] [--every=N] [--per-file=K] [--heap-every=N]
//                     [--only=WAYS] [benchmark flags]
//        bench_corpus [folder] [--every=N] --write-caches=DIR
// The folder defaults to the build's extracted corpus (the corpus tests
// extract it, or scripts/ppd-corpus). --every=N takes every Nth file (by
// size), --per-file=K times each way K times per file and keeps the fastest
// (default 3), --heap-every=N every Nth of a band for the heap (default 20, and
// always the band's largest; 0: no heap). --write-caches copies every file's cache, as a
// cold build writes it, into DIR (as <name>.PBJ) and times nothing: two
// builds' folders compare with `cmp`/`diff -r`. --only=WAYS (comma-separated:
// floor, read, cups, cold, warm, forest, heap, calls, soup, make) times only
// those ways, so that a profiler sees one way alone; a warm way without cold
// gets its cache from an untimed build before the rounds, and the heap is
// measured only when named. Ratios of ways not timed print as "-". (Choosing
// the inputs still opens each file once with libcups, to leave out what it
// refuses.) The ways calls, soup and make are a warm load's parts, each timed
// alone, and are not timed unless named: with them a second table gives, in
// microseconds a file, the budget a warm load has at 40 x the cold build, the
// warm load with the forest and its parts. A file whose warm load with the
// forest took more than a fifth of its cold build is timed again (both ways,
// at most twice more) before it is listed among the slowest.
//
// Not a test: CI builds it but never runs it (a run takes minutes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/corpus_files.h"
#include "bench/heap_counter.h"
#include "bench/manual.h"
#include "model/cfgsettings.h"
#include "model/constraints.h"
#include "model/ppdparser/reader.h"
#include "samples/testing/cfg_config.h"
#include "settings/cfgfactory.h"

namespace {

namespace fs = std::filesystem;
using model::testing::Config;
using model::testing::ConfigPaths;

using bench::kBandNames;

// The bounds the ratios are judged by, named by what they measure.
// The most a file's warm load with the forest may cost of its cold build.
constexpr double kWarmForestOverColdMax = 0.2;
// The most a file's cold build may cost of libcups' open.
constexpr double kColdOverCupsMax = 0.5;
// A warm load's budget: its cold build's time divided by this.
constexpr double kColdOverWarmBudget = 40;

struct Input {
    std::string name;
    std::string path;  // the link in the work folder
    std::string cache;
    ConfigPaths paths;
    std::uintmax_t bytes;
    int band;
};

struct Times {
    double floor = 0, read = 0, cups = 0, cold = 0, warm = 0, warmForest = 0;
    double calls = 0, soup = 0, make = 0;  // a warm load's parts
};

std::vector<Input>& Inputs() {
    static std::vector<Input> inputs;
    return inputs;
}

// Per file, from the last pass: the worst cold/libcups ratios are printed.
std::vector<Times>& FileTimes() {
    static std::vector<Times> times;
    return times;
}

// What a plug-in call asks of a configuration, and the option forest.
bool Use(Config& config, bool withForest) {
    model::CfgSettings& cfg = config.cfg;
    return cfg.GetKVCache() != nullptr && cfg.GetConstraints(1) != nullptr &&
           cfg.GetConstraints(0) != nullptr && cfg.GetSectionSize(9) < 0xFFFFFFFFu &&
           (!withForest || cfg.GetOptionForest() != nullptr);
}

[[gnu::noinline]] bool ColdBuild(const Input& input) {
    Config config(input.paths);
    return Use(config, true) && config.cfg.BuildCount() == 1;
}

[[gnu::noinline]] bool WarmLoad(const Input& input, bool withForest) {
    Config config(input.paths);
    return Use(config, withForest) && config.cfg.BuildCount() == 0;
}

// A warm load's parts, each alone, to show where its time goes against what
// the cache's design asks of every load: the system calls (the cache opened
// with its share mode, the PPD's time asked, the file read whole, closed),
// the soup made from its section, and the settings, option forest and both
// constraint tables made from the sections in memory (and destroyed). The
// settings are made once for both containers here; a load makes them again
// for the forest, which it fills only when first asked for it.
[[gnu::noinline]] bool CacheCalls(const Input& input) {
    std::shared_ptr<const std::uint8_t[]> bytes;
    std::uint64_t size = 0;
    std::optional<PPDParser::FileStamp> ppdStamp;
    return model::ReadWholeCacheFile(input.paths.cache.c_str(), input.paths.ppd.c_str(), bytes,
                                     size, ppdStamp) == 1 &&
           ppdStamp && ppdStamp->seconds != 0;
}

[[gnu::noinline]] bool SoupAlone(model::CfgSettings& cfg) {
    std::uint32_t size = 0;
    const std::uint8_t* blob = cfg.GetSection(10, &size);
    model::CStrSoup soup;
    // The section stays with the configuration: the soup needs no owner.
    return blob != nullptr &&
           soup.Deserialize(std::shared_ptr<const std::uint8_t[]>(), blob, size) == 1;
}

[[gnu::noinline]] bool MakeAlone(model::CfgSettings& cfg) {
    model::KVCache settings;
    model::OptionForest options;
    model::ConstraintTable table11;
    model::ConstraintTable table12;
    const model::CBaseSoup::Hold hold(*cfg.GetSoup());
    for (int id : {0, 1, 2, 5, 3, 4, 6}) {
        std::uint32_t size = 0;
        if (cfg.GetSection(id, &size) != nullptr &&
            cfg.LoadKeySection(id, &settings, &options, nullptr) == 0)
            return false;
    }
    std::uint32_t size11 = 0;
    std::uint32_t size12 = 0;
    const std::uint8_t* section11 = cfg.GetSection(11, &size11);
    const std::uint8_t* section12 = cfg.GetSection(12, &size12);
    return section11 != nullptr && section12 != nullptr &&
           model::LoadConstraintSection(table11, section11, size11) &&
           model::LoadConstraintSection(table12, section12, size12);
}

// The statements as our reader reads them (without filing them into lists).
[[gnu::noinline]] bool ReadStatements(const Input& input) {
    PPDParser::CPPDSettings reader;
    const int parsed = reader.Parse(input.paths.ppd.c_str());
    benchmark::DoNotOptimize(parsed);
    return !reader.Statements().empty();
}

// The floor: every byte read and every line end found.
[[gnu::noinline]] bool FindLines(const Input& input) {
    static std::vector<char> buffer(1 << 16);
    const int fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t lines = 0;
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
        const char* at = buffer.data();
        const char* end = at + got;
        while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
            ++lines;
            ++at;
        }
    }
    ::close(fd);
    benchmark::DoNotOptimize(lines);
    return true;
}

template <typename F>
double Seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rounds per file and way (--per-file).
int perFile = 3;

// The ways timed (--only), and whether the heap is measured.
enum Way : unsigned {
    kFloor = 1,
    kRead = 2,
    kCups = 4,
    kCold = 8,
    kWarm = 16,
    kForest = 32,
    kHeap = 64,
    kCalls = 128,
    kSoup = 256,
    kMake = 512
};
unsigned ways = ~0u & ~(kCalls | kSoup | kMake);

unsigned WaysNamed(std::string_view list) {
    constexpr std::array<std::pair<std::string_view, Way>, 10> kNames{{{"floor", kFloor},
                                                                       {"read", kRead},
                                                                       {"cups", kCups},
                                                                       {"cold", kCold},
                                                                       {"warm", kWarm},
                                                                       {"forest", kForest},
                                                                       {"heap", kHeap},
                                                                       {"calls", kCalls},
                                                                       {"soup", kSoup},
                                                                       {"make", kMake}}};
    unsigned named = 0;
    while (!list.empty()) {
        const std::string_view name = list.substr(0, list.find(','));
        list.remove_prefix(std::min(list.size(), name.size() + 1));
        const auto found = std::find_if(kNames.begin(), kNames.end(),
                                        [&](const auto& known) { return known.first == name; });
        if (found == kNames.end()) return 0;
        named |= found->second;
    }
    return named;
}

// One way timed over a band's files (each the fastest of its rounds), in a
// child process of its own: no way runs in a process that another way (or
// libcups, which moves the allocator's mmap threshold as a side effect) has
// left in another state. Seconds per file; empty when a file failed.
std::vector<double> TimeWay(const std::vector<std::size_t>& members, Way way) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::vector<double> times(members.size(), -1);
        // The parts made from sections work on a configuration loaded
        // before (untimed).
        for (std::size_t k = 0; k < members.size(); ++k) {
            const Input& input = Inputs()[members[k]];
            std::optional<Config> loaded;
            bool ok = true;
            if (way == kSoup || way == kMake) {
                loaded.emplace(input.paths);
                ok = Use(*loaded, false);
            }
            for (int round = 0; ok && round < perFile; ++round) {
                if (way == kCold) ::unlink(input.cache.c_str());
                const double seconds = Seconds([&] {
                    switch (way) {
                        case kFloor:
                            ok = FindLines(input);
                            break;
                        case kRead:
                            ok = ReadStatements(input);
                            break;
                        case kCups:
                            ok = bench::CupsOpen(input.path.c_str());
                            break;
                        case kCold:
                            ok = ColdBuild(input);
                            break;
                        case kWarm:
                            ok = WarmLoad(input, false);
                            break;
                        case kForest:
                            ok = WarmLoad(input, true);
                            break;
                        case kCalls:
                            ok = CacheCalls(input);
                            break;
                        case kSoup:
                            ok = SoupAlone(loaded->cfg);
                            break;
                        case kMake:
                            ok = MakeAlone(loaded->cfg);
                            break;
                        default:
                            ok = false;
                    }
                });
                times[k] = round == 0 ? seconds : std::min(times[k], seconds);
            }
            if (!ok) ::_exit(1);
        }
        const auto bytes = static_cast<ssize_t>(times.size() * sizeof(double));
        ::_exit(::write(fds[1], times.data(), times.size() * sizeof(double)) == bytes ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<double> times(members.size());
    const auto bytes = static_cast<ssize_t>(times.size() * sizeof(double));
    bool ok = child > 0;
    for (ssize_t got = 0, n = 0; ok && got < bytes; got += n) {
        n = ::read(fds[0], reinterpret_cast<char*>(times.data()) + got,
                   static_cast<std::size_t>(bytes - got));
        ok = n > 0;
    }
    ::close(fds[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return times;
}

// The caches a warm way needs when no cold way writes them, built in a child
// of their own (untimed).
bool BuildCaches(const std::vector<std::size_t>& members) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (std::size_t i : members) {
            ::unlink(Inputs()[i].cache.c_str());
            if (!ColdBuild(Inputs()[i])) ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A file whose warm load with the forest took more than a fifth of its cold
// build is timed again, both ways, twice more: a file's rounds run back to
// back, so a stall of the machine while they ran would otherwise name it.
// Each way keeps its best time.
void RetimeAboveAFifth(const std::vector<std::size_t>& members) {
    for (int again = 0; again < 2; ++again) {
        std::vector<std::size_t> above;
        for (std::size_t i : members) {
            const Times& t = FileTimes()[i];
            if (t.cold > 0 && t.warmForest > t.cold * kWarmForestOverColdMax) above.push_back(i);
        }
        if (above.empty()) return;
        for (const auto& [way, field] :
             {std::pair{kCold, &Times::cold}, std::pair{kForest, &Times::warmForest}}) {
            const std::vector<double> times = TimeWay(above, way);
            for (std::size_t k = 0; k < times.size() && k < above.size(); ++k) {
                double& best = FileTimes()[above[k]].*field;
                best = std::min(best, times[k]);
            }
        }
    }
}

// One pass over a band: each way in turn over every file of it, in a child
// of its own; the cold builds before the warm loads, which read their caches.
void Band(benchmark::State& state, int band) {
    std::vector<std::size_t> members;
    double bytes = 0;
    for (std::size_t i = 0; i < Inputs().size(); ++i) {
        if (Inputs()[i].band != band) continue;
        members.push_back(i);
        bytes += static_cast<double>(Inputs()[i].bytes);
    }
    constexpr std::pair<Way, double Times::*> kOrder[] = {
        {kFloor, &Times::floor}, {kRead, &Times::read}, {kCups, &Times::cups},
        {kCold, &Times::cold},   {kWarm, &Times::warm}, {kForest, &Times::warmForest},
        {kCalls, &Times::calls}, {kSoup, &Times::soup}, {kMake, &Times::make}};
    for (auto _ : state) {
        if ((ways & (kWarm | kForest | kCalls | kSoup | kMake)) != 0 && (ways & kCold) == 0 &&
            !BuildCaches(members)) {
            state.SkipWithError("a cache could not be built");
            return;
        }
        Times sum;
        for (const auto& [way, field] : kOrder) {
            if ((ways & way) == 0) continue;
            const std::vector<double> times = TimeWay(members, way);
            if (times.size() != members.size()) {
                state.SkipWithError("a file failed a way");
                return;
            }
            for (std::size_t k = 0; k < members.size(); ++k) {
                FileTimes()[members[k]].*field = times[k];
                sum.*field += times[k];
            }
        }
        if ((ways & (kCold | kForest)) == (kCold | kForest)) RetimeAboveAFifth(members);
        // The band's time is its cold builds', or what was timed without them.
        state.SetIterationTime((ways & kCold)
                                   ? sum.cold
                                   : sum.floor + sum.read + sum.cups + sum.warm + sum.warmForest +
                                         sum.calls + sum.soup + sum.make);
        using benchmark::Counter;
        state.counters["floor"] = Counter(sum.floor, Counter::kAvgIterations);
        state.counters["read"] = Counter(sum.read, Counter::kAvgIterations);
        state.counters["cups"] = Counter(sum.cups, Counter::kAvgIterations);
        state.counters["cold"] = Counter(sum.cold, Counter::kAvgIterations);
        state.counters["warm"] = Counter(sum.warm, Counter::kAvgIterations);
        state.counters["warmF"] = Counter(sum.warmForest, Counter::kAvgIterations);
        state.counters["calls"] = Counter(sum.calls, Counter::kAvgIterations);
        state.counters["soup"] = Counter(sum.soup, Counter::kAvgIterations);
        state.counters["make"] = Counter(sum.make, Counter::kAvgIterations);
    }
    state.counters["files"] = static_cast<double>(members.size());
    state.counters["MB"] = bytes / 1e6;
}

// Peak heap of one way on one file, in a fresh child so no memory an earlier
// build keeps for later ones hides what this one needs. -1 on failure.
template <typename F>
std::int64_t PeakInChild(F&& f) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        bench::StartHeapCount();
        const bool ok = f();
        std::int64_t peak = ok ? bench::PeakHeap() : -1;
        const ssize_t written = ::write(pipeFds[1], &peak, sizeof peak);
        ::_exit(written == sizeof peak ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::int64_t peak = -1;
    if (child < 0 || ::read(pipeFds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
    ::close(pipeFds[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return peak;
}

struct HeapBand {
    std::size_t files = 0;
    double ours = 0, cups = 0;  // sums
    double worst = 0;           // largest ours/cups of one file
    std::string worstName;

    void Add(const std::string& name, std::int64_t oursPeak, std::int64_t cupsPeak) {
        ++files;
        this->ours += static_cast<double>(oursPeak);
        this->cups += static_cast<double>(cupsPeak);
        const double ratio = static_cast<double>(oursPeak) / static_cast<double>(cupsPeak);
        if (ratio > worst) {
            worst = ratio;
            worstName = name;
        }
    }
};
std::array<HeapBand, 4> heapBands;
std::map<std::string, HeapBand> heapFamilies;
std::pair<std::string, double> heapLargest;  // the largest file's ours/cups

void MeasureHeap(std::size_t every) {
    if (!bench::HeapCounting() || every == 0) return;
    std::array<std::vector<std::size_t>, 4> byBand;
    for (std::size_t i = 0; i < Inputs().size(); ++i) byBand[Inputs()[i].band].push_back(i);
    for (int band = 0; band < 4; ++band) {
        const auto& members = byBand[band];  // ascending size
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (k % every != 0 && k + 1 != members.size()) continue;
            const Input& input = Inputs()[members[k]];
            ::unlink(input.cache.c_str());
            const std::int64_t ours = PeakInChild([&] { return ColdBuild(input); });
            const std::int64_t cups =
                PeakInChild([&] { return bench::CupsOpen(input.path.c_str()); });
            if (ours <= 0 || cups <= 0) continue;
            heapBands[band].Add(input.name, ours, cups);
            heapFamilies[bench::FamilyOf(input.name)].Add(input.name, ours, cups);
            if (members[k] + 1 == Inputs().size()) {
                heapLargest = {input.name, static_cast<double>(ours) / static_cast<double>(cups)};
                std::printf("heap, largest PPD %s: ours %.2f MB, libcups %.2f MB\n",
                            input.name.c_str(), static_cast<double>(ours) / 1e6,
                            static_cast<double>(cups) / 1e6);
            }
        }
    }
}

std::string Ratio(double a, double b) {
    if (a <= 0 || b <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

// The console's report, then the ratios the targets are stated in, from this
// run's own sums (medians with repetitions).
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
            auto& row = rows_[name.substr(slash + 1)];
            for (const auto& [counter, value] : run.counters) row[counter] = value.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::map<std::string, double> whole;
        std::printf("\n%-9s %6s %8s %12s %10s %15s %10s %10s %9s\n", "band", "files", "MB",
                    "cold/libcups", "cold/warm", "cold/warm+forest", "read/floor", "heap/libcups",
                    "worst");
        for (std::size_t band = 0; band < kBandNames.size(); ++band) {
            const auto found = rows_.find(kBandNames[band]);
            if (found == rows_.end()) continue;
            const auto& row = found->second;
            for (const auto& [counter, value] : row) whole[counter] += value;
            Print(kBandNames[band], row, heapBands[band].ours, heapBands[band].cups,
                  heapBands[band].worst);
        }
        double ours = 0, cups = 0, worst = 0;
        for (const HeapBand& h : heapBands) {
            ours += h.ours;
            cups += h.cups;
            worst = std::max(worst, h.worst);
        }
        Print("corpus", whole, ours, cups, worst);
        std::printf(
            "heap: sums of the peaks of the sampled files; worst: the largest ratio of "
            "one file; largest PPD (%s): %s\n",
            heapLargest.first.c_str(),
            heapLargest.first.empty() ? "-" : Ratio(heapLargest.second, 1).c_str());
        PrintHeapWorst();
        if ((ways & (kCalls | kSoup | kMake)) != 0) PrintWarmParts(whole);
        if ((ways & (kCold | kCups)) == (kCold | kCups))
            PrintWorst("slowest against libcups (cold / libcups)", &Times::cold, &Times::cups,
                       kColdOverCupsMax);
        if ((ways & (kCold | kForest)) == (kCold | kForest))
            PrintWorst("slowest warm loads (warm with the forest / cold)", &Times::warmForest,
                       &Times::cold, kWarmForestOverColdMax);
    }

  private:
    // The files of the last pass with the largest ratio of two ways' times,
    // and how many are above the bound.
    static void PrintWorst(const char* title, double Times::*over, double Times::*under,
                           double bound) {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < FileTimes().size(); ++i)
            if (FileTimes()[i].*under > 0) order.push_back(i);
        const auto ratio = [&](std::size_t i) {
            return FileTimes()[i].*over / FileTimes()[i].*under;
        };
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return ratio(a) > ratio(b); });
        const auto above = std::count_if(order.begin(), order.end(),
                                         [&](std::size_t i) { return ratio(i) > bound; });
        std::printf("\n%s, %td of %zu files above %.2f:\n", title, above, order.size(), bound);
        for (std::size_t k = 0; k < order.size() && k < 8; ++k) {
            const Input& input = Inputs()[order[k]];
            std::printf("  %5.2f  %7ju bytes  %s\n", ratio(order[k]), input.bytes,
                        input.name.c_str());
        }
    }

  private:
    // The peak heap's worst files: one a band, then every family's ratio
    // (the sum of its sampled files' peaks against libcups') with its worst
    // file, the highest first.
    static void PrintHeapWorst() {
        bool any = false;
        for (std::size_t band = 0; band < kBandNames.size(); ++band) {
            const HeapBand& h = heapBands[band];
            if (h.files == 0) continue;
            if (!any) std::printf("\nheap/libcups, worst file a band:\n");
            any = true;
            std::printf("  %-9s %6.2f  %s\n", kBandNames[band], h.worst, h.worstName.c_str());
        }
        if (heapFamilies.empty()) return;
        std::vector<std::pair<std::string, const HeapBand*>> order;
        for (const auto& [name, h] : heapFamilies) order.emplace_back(name, &h);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            return a.second->ours * b.second->cups > b.second->ours * a.second->cups;
        });
        std::printf("\n%-16s %6s %12s %9s  %s\n", "heap: family", "files", "heap/libcups", "worst",
                    "worst file");
        for (const auto& [name, h] : order)
            std::printf("%-16s %6zu %12s %9.2f  %s\n", name.c_str(), h->files,
                        Ratio(h->ours, h->cups).c_str(), h->worst, h->worstName.c_str());
    }

    // A counter of a band's row, 0 when it was not timed.
    static double At(const std::map<std::string, double>& row, const char* name) {
        const auto found = row.find(name);
        return found == row.end() ? 0.0 : found->second;
    }

    // Microseconds a file: a warm load against its budget (the cold build's
    // time / kColdOverWarmBudget), and its parts timed alone.
    void PrintWarmParts(const std::map<std::string, double>& whole) const {
        std::printf("\nwarm load, us a file: %8s %12s %8s %8s %8s %14s\n", "cold/40", "warm+forest",
                    "calls", "soup", "make", "calls/(cold/40)");
        const auto print = [](const char* band, const std::map<std::string, double>& row) {
            const auto at = [&row](const char* name) { return At(row, name); };
            const double files = at("files");
            if (files <= 0) return;
            const auto us = [&](const char* name, double part = 1) {
                char text[32];
                if (at(name) <= 0) return std::string("-");
                std::snprintf(text, sizeof text, "%.1f", at(name) / part / files * 1e6);
                return std::string(text);
            };
            std::printf("%-9s %20s %12s %8s %8s %8s %14s\n", band,
                        us("cold", kColdOverWarmBudget).c_str(), us("warmF").c_str(),
                        us("calls").c_str(), us("soup").c_str(), us("make").c_str(),
                        Ratio(at("calls") * kColdOverWarmBudget, at("cold")).c_str());
        };
        for (const char* band : kBandNames) {
            const auto found = rows_.find(band);
            if (found != rows_.end()) print(band, found->second);
        }
        print("corpus", whole);
    }

    static void Print(const char* band, const std::map<std::string, double>& row, double heapOurs,
                      double heapCups, double worst) {
        const auto at = [&row](const char* name) { return At(row, name); };
        std::printf("%-9s %6.0f %8.1f %12s %10s %15s %10s %12s %9s\n", band, at("files"), at("MB"),
                    Ratio(at("cold"), at("cups")).c_str(), Ratio(at("cold"), at("warm")).c_str(),
                    Ratio(at("cold"), at("warmF")).c_str(), Ratio(at("read"), at("floor")).c_str(),
                    Ratio(heapOurs, heapCups).c_str(), worst > 0 ? Ratio(worst, 1).c_str() : "-");
    }

    std::map<std::string, std::map<std::string, double>> rows_;
};

// Links (or copies) every PPD that libcups opens into the work folder, where
// the caches are written, ascending by size; every Nth.
void ChooseInputs(const fs::path& folder, const fs::path& work, std::size_t every) {
    fs::create_directories(work);
    const auto files = bench::PpdFilesBySize(folder);
    std::error_code error;
    std::vector<Input> chosen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i % every != 0 && i + 1 != files.size()) continue;
        const auto& [bytes, file] = files[i];
        const fs::path link = work / file.filename().replace_extension(".PPD");
        // A link to the file itself: a folder of symbolic links (a chosen set
        // of the corpus) would otherwise have every open and stat of the PPD
        // walk the link's target path as well, which the corpus does not.
        std::error_code unresolved;
        const fs::path target = fs::canonical(file, unresolved);
        fs::create_hard_link(unresolved ? file : target, link, error);
        if (error) fs::copy_file(file, link, fs::copy_options::overwrite_existing, error);
        chosen.push_back({file.filename().string(), link.string(),
                          fs::path(link).replace_extension(".PBJ").string(), ConfigPaths(link),
                          bytes, bench::BandOf(bytes)});
    }
    // libcups judges the files in a child: this process, whose children time
    // every way, never runs it.
    std::vector<char> opened(chosen.size(), 0);
    int fds[2];
    if (!chosen.empty() && ::pipe(fds) == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            for (std::size_t k = 0; k < chosen.size(); ++k)
                opened[k] = bench::CupsOpen(chosen[k].path.c_str()) ? 1 : 0;
            const auto size = static_cast<ssize_t>(opened.size());
            ::_exit(::write(fds[1], opened.data(), opened.size()) == size ? 0 : 1);
        }
        ::close(fds[1]);
        std::size_t got = 0;
        for (ssize_t n = 1; child > 0 && n > 0 && got < opened.size(); got += n)
            n = ::read(fds[0], opened.data() + got, opened.size() - got);
        ::close(fds[0]);
        if (child > 0) ::waitpid(child, nullptr, 0);
    }
    std::size_t refused = 0;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        if (opened[k] != 0)
            Inputs().push_back(std::move(chosen[k]));
        else
            ++refused;
    }
    FileTimes().resize(Inputs().size());
    std::printf("%zu PPDs from %s, %zu refused by libcups and left out\n", Inputs().size(),
                folder.c_str(), refused);
}

int WriteCaches(const fs::path& out) {
    fs::create_directories(out);
    int failed = 0;
    for (const Input& input : Inputs()) {
        ::unlink(input.cache.c_str());
        std::error_code error;
        if (!ColdBuild(input) ||
            !fs::copy_file(input.cache, out / (fs::path(input.name).stem().string() + ".PBJ"),
                           fs::copy_options::overwrite_existing, error)) {
            std::printf("no cache: %s\n", input.name.c_str());
            ++failed;
        }
    }
    std::printf("%zu caches in %s, %d failed\n", Inputs().size() - failed, out.c_str(), failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder = QZX_CORPUS_DIR;
    std::size_t every = 1, heapEvery = 20;
    fs::path cachesOut;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--every="))
            every = std::max<std::size_t>(1, bench::Number(arg.substr(8)));
        else if (arg.starts_with("--per-file="))
            perFile = static_cast<int>(std::max<std::size_t>(1, bench::Number(arg.substr(11))));
        else if (arg.starts_with("--heap-every="))
            heapEvery = bench::Number(arg.substr(13));
        else if (arg.starts_with("--only=")) {
            ways = WaysNamed(arg.substr(7));
            if (ways == 0) {
                std::fprintf(
                    stderr,
                    "--only: ways are floor,read,cups,cold,warm,forest,heap,calls,soup,make\n");
                return 2;
            }
        } else if (arg.starts_with("--write-caches="))
            cachesOut = arg.substr(15);
        else if (i == 1 && !arg.starts_with("-"))
            folder = arg;
        else
            rest.push_back(argv[i]);
    }
    // The benchmark's own flags first: --help prints and ends the program,
    // before anything is made on disk.
    int count = static_cast<int>(rest.size());
    bench::Initialize(&count, rest.data());
    settings::InstallSettingClasses();
    const fs::path work = folder.parent_path() / ("bench_corpus." + std::to_string(::getpid()));
    ChooseInputs(folder, work, every);
    int result = 0;
    if (!cachesOut.empty()) {
        result = WriteCaches(cachesOut);
    } else if (!Inputs().empty()) {
        if (ways & kHeap) MeasureHeap(heapEvery);  // before anything is built in this process
        for (std::size_t band = 0; band < kBandNames.size(); ++band) {
            benchmark::RegisterBenchmark(("Corpus/" + std::string(kBandNames[band])).c_str(), Band,
                                         static_cast<int>(band))
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }
    std::error_code error;
    fs::remove_all(work, error);
    return result;
}
