// The first load of a PPD's configuration in a fresh process, as a driver or
// spooler process makes it once per printer: for every PPD of a folder (or
// every Nth by size) a fresh child process (forked, then started again from
// this program, its libraries loaded and bound up front with LD_BIND_NOW)
// does nothing but one load, timed inside the child (wall clock and the
// process's CPU time) and counted in minor page faults (getrusage) around
// the load call alone. Four children a file: the cold build (no cache), the
// warm load of the settings and constraint tables, the same with the option
// forest, and libcups' ppdOpenFile. One more child a way runs under the
// first-touch tool (bench/firsttouch.c, a valgrind tool), which counts the
// 4 KiB pages (code and data) the load touches first: a page counts unless
// it was touched since what is mapped there now was mapped, so a file the
// load maps where the loader's cache file lay before is counted. A table per
// size band and per family (the maker in the file name) gives the ratios,
// and each names its worst files. A last line gives what a page costs a
// fresh process on the machine (a fault, and the first touch of a page
// already mapped in), which the loads' times are mostly made of: pages and
// faults are counts, and decide where the clock swings from run to run.
//
// usage: bench_firstload [folder] [--every=N] [--rounds=K] [--worst=M]
//                        [--populate] [--no-pages]
// The folder (of PPDs or of symbolic links to them) defaults to the build's
// extracted corpus. --rounds=K starts every child K times, the ways
// interleaved, and keeps the fastest wall time, the median CPU time and the
// fewest faults (default 3); --worst=M lists M worst files overall (default
// 8). A child faults its libraries' code in while the load runs it for the
// first time, as a fresh process does (--populate: it maps the libraries'
// code and read-only data in before the load, as a process that has run
// them). --no-pages counts no pages (valgrind costs seconds a child).
//
// Not a test: CI builds it but never runs it (a run over the whole corpus
// takes minutes).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <valgrind/valgrind.h>

#include "bench/corpus_files.h"
#include "bench/firsttouch.h"
#include "bench/manual.h"
#include "model/cfgsettings.h"
#include "samples/testing/cfg_config.h"
#include "settings/cfgfactory.h"

namespace {

namespace fs = std::filesystem;
using model::testing::Config;
using model::testing::ConfigPaths;

enum Way { kCold, kWarm, kForest, kCups, kWays };
constexpr const char* kWayNames[kWays] = {"cold", "warm", "forest", "cups"};

// What a child sends back.
struct Result {
    double seconds = 0;
    double cpu = 0;  // the process's CPU time
    long faults = 0;
    long pages = -1;  // first touched, under the first-touch tool alone
    int ok = 0;
};

// What a plug-in call asks of a configuration, and the option forest.
bool Use(model::CfgSettings& cfg, bool withForest) {
    return cfg.GetKVCache() != nullptr && cfg.GetConstraints(1) != nullptr &&
           cfg.GetConstraints(0) != nullptr && cfg.GetSectionSize(9) < 0xFFFFFFFFu &&
           (!withForest || cfg.GetOptionForest() != nullptr);
}

// The name is looked for by scripts/warm-order.sh's collection toggle: no
// other function may have it in its name.
[[gnu::noinline]] bool FirstLoadUnderTest(Way way, const std::string& ppd,
                                          const ConfigPaths& paths) {
    if (way == kCups) return bench::CupsOpen(ppd.c_str());
    Config config(paths);
    return Use(config.cfg, way != kWarm) && config.cfg.BuildCount() == (way == kCold ? 1 : 0);
}

long MinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Whether the children map their libraries' code and read-only data in
// before the load (by default they fault it in as they run it).
bool populate = false;

double CpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Every page of the program's and its libraries' code and read-only data
// mapped in, as in a process that has run them before: the faults counted
// are then the load's memory, not the first run of its code.
void PopulateLibraries() {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long from = 0, to = 0;
        char mode[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &from, &to, mode) != 3) continue;
        // Files only (a path in the line), never written to.
        if (mode[0] != 'r' || mode[1] == 'w' || std::strchr(line, '/') == nullptr) continue;
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
    }
    std::fclose(maps);
}

// The child's whole work: one load between two looks at the clock and the
// fault count, its result written to the descriptor it was handed.
int RunChild(Way way, const std::string& ppd, int out) {
    // What a plug-in's start does before any call: the setting classes.
    settings::InstallSettingClasses();
    if (populate) PopulateLibraries();
    const ConfigPaths paths{fs::path(ppd)};
    Result result;
    // The clock's first reading faults in the pages it reads the time from;
    // taken here, they are not counted against the load.
    (void)std::chrono::steady_clock::now();
    (void)CpuSeconds();
    const long faultsBefore = MinorFaults();
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    VALGRIND_DO_CLIENT_REQUEST_STMT(QZX_FIRSTTOUCH_START, 0, 0, 0, 0, 0);
    result.ok = FirstLoadUnderTest(way, ppd, paths) ? 1 : 0;
    result.pages =
        static_cast<long>(VALGRIND_DO_CLIENT_REQUEST_EXPR(-1, QZX_FIRSTTOUCH_STOP, 0, 0, 0, 0, 0));
    const auto end = std::chrono::steady_clock::now();
    result.cpu = CpuSeconds() - cpuBefore;
    result.faults = MinorFaults() - faultsBefore;
    result.seconds = std::chrono::duration<double>(end - start).count();
    return ::write(out, &result, sizeof result) == sizeof result ? 0 : 1;
}

// One child of this program, started again with its work on the command
// line (under the first-touch tool when `counted`, its output dropped), and
// what it wrote back (a value of T; T{} when it failed).
template <class T>
T FromChild(const char* work, const std::string& file, bool counted = false) {
    T result{};
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    int fds[2];
    if (length <= 0 || ::pipe(fds) != 0) return result;
    self[length] = '\0';
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string workArg = std::string("--child=") + work;
        const std::string fdArg = std::to_string(fds[1]);
        const char* populateArg = populate ? "--populate" : "--no-populate";
        if (!counted) {
            ::execl(self, "bench_firstload", workArg.c_str(), file.c_str(), fdArg.c_str(),
                    populateArg, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        // valgrind takes its tools from this folder (the tool and a link to
        // valgrind's own preloaded core).
        ::setenv("VALGRIND_LIB", QZX_FIRSTTOUCH_DIR, 1);
        ::execlp("valgrind", "valgrind", "--tool=firsttouch", self, workArg.c_str(), file.c_str(),
                 fdArg.c_str(), populateArg, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (child < 0 || ::read(fds[0], &result, sizeof result) != sizeof result) result = T{};
    ::close(fds[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = T{};
    return result;
}

Result InChild(Way way, const std::string& ppd) {
    return FromChild<Result>(kWayNames[way], ppd);
}

// The pages a load touches first (code and data), counted by the first-touch
// tool in a child of its own. -1 when it failed.
long PagesInChild(Way way, const std::string& ppd) {
    const Result result = FromChild<Result>(kWayNames[way], ppd, true);
    return result.ok != 0 ? result.pages : -1;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// What a page costs a fresh process on this machine, in microseconds: the
// loads' times above are mostly pages, and on a virtual machine the first
// touch of a page can cost microseconds even when no fault is counted.
struct PageCosts {
    double fault = 0;      // a page fault: first write to fresh memory
    double mapped = 0;     // first read of a file's page already mapped in
    double populated = 0;  // first write to fresh memory already mapped in
    double again = 0;      // the same reads once more
    int ok = 0;
};

constexpr std::size_t kTouchPages = 64;
constexpr std::size_t kPage = 4096;

// Microseconds a page to touch every page of `bytes` once (read or write).
double TouchEach(volatile unsigned char* bytes, bool write) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kTouchPages; ++i) {
        if (write)
            bytes[i * kPage] = 1;
        else
            static_cast<void>(bytes[i * kPage]);  // a volatile read is made
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count() / kTouchPages;
}

int MeasurePageCosts(const char* file, int out) {
    PageCosts costs;
    (void)std::chrono::steady_clock::now();  // the clock's own pages, as above
    const std::size_t length = kTouchPages * kPage;
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < length)
        return 1;
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    void* populated = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    void* fresh =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED || populated == MAP_FAILED || fresh == MAP_FAILED) return 1;
    costs.mapped = TouchEach(static_cast<unsigned char*>(mapped), false);
    costs.again = TouchEach(static_cast<unsigned char*>(mapped), false);
    costs.populated = TouchEach(static_cast<unsigned char*>(populated), true);
    costs.fault = TouchEach(static_cast<unsigned char*>(fresh), true);
    costs.ok = 1;
    return ::write(out, &costs, sizeof costs) == sizeof costs ? 0 : 1;
}

struct Input {
    std::string name;
    std::string ppd;  // the link in the work folder
    std::string cache;
    std::uintmax_t bytes = 0;
    int band = 0;
    std::string family;
    Result way[kWays];  // the fastest wall time and the fewest faults
    std::vector<double> cpus[kWays];
    double cpu[kWays] = {};  // the median CPU time
    long pages[kWays] = {};  // -1: not counted

    double Speed() const { return cpu[kCold] / std::max(1e-9, cpu[kForest]); }
    double FaultShare() const {
        return static_cast<double>(way[kForest].faults) /
               static_cast<double>(std::max(1L, way[kCups].faults));
    }
    double PageShare() const {
        return static_cast<double>(pages[kForest]) /
               static_cast<double>(std::max(1L, pages[kCups]));
    }
};

// A group of files (a band or a family): sums, and its worst files.
struct Group {
    std::size_t files = 0;
    std::size_t counted = 0;  // files whose pages were counted every way
    double seconds[kWays] = {};
    double cpu[kWays] = {};
    double faults[kWays] = {};
    double pages[kWays] = {};
    double worstSpeed = 0;  // lowest CPU cold / warm with the forest of one file
    std::string worstSpeedName;
    double worstFaults = 0;  // highest warm-with-forest faults / libcups' of one file
    std::string worstFaultsName;
    double worstPages = 0;  // highest warm-with-forest pages / libcups' of one file
    std::string worstPagesName;

    void Add(const Input& input) {
        ++files;
        bool allPages = true;
        for (int w = 0; w < kWays; ++w) {
            seconds[w] += input.way[w].seconds;
            cpu[w] += input.cpu[w];
            faults[w] += static_cast<double>(input.way[w].faults);
            allPages = allPages && input.pages[w] >= 0;
        }
        if (allPages) {
            ++counted;
            for (int w = 0; w < kWays; ++w) pages[w] += static_cast<double>(input.pages[w]);
            Worst(input.PageShare(), true, worstPages, worstPagesName, input.name);
        }
        Worst(input.Speed(), false, worstSpeed, worstSpeedName, input.name);
        Worst(input.FaultShare(), true, worstFaults, worstFaultsName, input.name);
    }

  private:
    static void Worst(double value, bool highest, double& worst, std::string& worstName,
                      const std::string& name) {
        if (worstName.empty() || (highest ? value > worst : value < worst)) {
            worst = value;
            worstName = name;
        }
    }
};

void PrintHead(const char* what) {
    std::printf(
        "\n%-14s %5s %7s %7s %7s %7s | %6s %6s %6s %6s | %5s %5s %5s %5s %5s | %5s %5s "
        "%5s %5s %5s | %5s %5s\n",
        what, "files", "cold", "warm", "warmF", "cups", "cold", "warm", "warmF", "cups", "c", "w",
        "wF", "cp", "wF/cp", "c", "w", "wF", "cp", "wF/cp", "c/w", "c/wF");
}

void PrintGroup(const std::string& name, const Group& g) {
    if (g.files == 0) return;
    const double n = static_cast<double>(g.files);
    const double k = static_cast<double>(std::max<std::size_t>(1, g.counted));
    std::printf(
        "%-14s %5zu %7.0f %7.0f %7.0f %7.0f | %6.0f %6.0f %6.0f %6.0f | %5.0f %5.0f %5.0f "
        "%5.0f %5.2f | ",
        name.c_str(), g.files, g.seconds[kCold] / n * 1e6, g.seconds[kWarm] / n * 1e6,
        g.seconds[kForest] / n * 1e6, g.seconds[kCups] / n * 1e6, g.cpu[kCold] / n * 1e6,
        g.cpu[kWarm] / n * 1e6, g.cpu[kForest] / n * 1e6, g.cpu[kCups] / n * 1e6,
        g.faults[kCold] / n, g.faults[kWarm] / n, g.faults[kForest] / n, g.faults[kCups] / n,
        g.faults[kForest] / std::max(1.0, g.faults[kCups]));
    if (g.counted == 0)
        std::printf("%5s %5s %5s %5s %5s | ", "-", "-", "-", "-", "-");
    else
        std::printf("%5.0f %5.0f %5.0f %5.0f %5.2f | ", g.pages[kCold] / k, g.pages[kWarm] / k,
                    g.pages[kForest] / k, g.pages[kCups] / k,
                    g.pages[kForest] / std::max(1.0, g.pages[kCups]));
    std::printf("%5.1f %5.1f\n", g.cpu[kCold] / std::max(1e-9, g.cpu[kWarm]),
                g.cpu[kCold] / std::max(1e-9, g.cpu[kForest]));
}

void PrintWorstOfGroups(const char* what, const std::vector<std::pair<std::string, Group>>& rows) {
    std::printf("\n%-14s worst file: CPU cold/warmF (lowest); faults, pages warmF/cups (highest)\n",
                what);
    for (const auto& [name, g] : rows) {
        if (g.files == 0) continue;
        std::printf("%-14s %5.1f %s; %5.2f %s; ", name.c_str(), g.worstSpeed,
                    g.worstSpeedName.c_str(), g.worstFaults, g.worstFaultsName.c_str());
        if (g.counted == 0)
            std::printf("-\n");
        else
            std::printf("%5.2f %s\n", g.worstPages, g.worstPagesName.c_str());
    }
}

int RunParent(const fs::path& folder, std::size_t every, int rounds, std::size_t worst,
              bool countPages) {
    const auto files = bench::PpdFilesBySize(folder);
    std::error_code error;
    std::string pattern = (fs::temp_directory_path() / "bench_firstload.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "no work folder\n");
        return 1;
    }
    const fs::path work = pattern;
    std::vector<Input> inputs;
    std::size_t refused = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i % every != 0 && i + 1 != files.size()) continue;
        // A folder of symbolic links: the link is made to the file itself.
        const fs::path file = fs::canonical(files[i].second, error);
        if (error) {
            ++refused;
            continue;
        }
        const fs::path link = work / file.filename().replace_extension(".PPD");
        fs::create_hard_link(file, link, error);
        if (error) fs::copy_file(file, link, fs::copy_options::overwrite_existing, error);
        Input input;
        input.name = files[i].second.filename().string();
        input.ppd = link.string();
        input.cache = fs::path(link).replace_extension(".PBJ").string();
        input.bytes = files[i].first;
        input.band = bench::BandOf(input.bytes);
        input.family = bench::FamilyOf(input.name);
        bool ok = true;
        // The ways interleaved round by round, so that a swing of the
        // machine's speed falls on all of them alike.
        for (int round = 0; ok && round < rounds; ++round) {
            for (int w = 0; ok && w < kWays; ++w) {
                if (w == kCold) ::unlink(input.cache.c_str());
                const Result got = InChild(static_cast<Way>(w), input.ppd);
                ok = got.ok != 0;
                Result& kept = input.way[w];
                input.cpus[w].push_back(got.cpu);
                if (round == 0) {
                    kept = got;
                } else {
                    kept.seconds = std::min(kept.seconds, got.seconds);
                    kept.faults = std::min(kept.faults, got.faults);
                }
            }
        }
        for (int w = 0; ok && w < kWays; ++w) {
            input.cpu[w] = Median(input.cpus[w]);
            if (w == kCold) ::unlink(input.cache.c_str());
            input.pages[w] = countPages ? PagesInChild(static_cast<Way>(w), input.ppd) : -1;
        }
        ::unlink(input.cache.c_str());
        ::unlink(input.ppd.c_str());
        if (!ok) {
            ++refused;
            continue;
        }
        inputs.push_back(std::move(input));
    }
    fs::remove_all(work, error);
    std::printf(
        "%zu PPDs from %s (%zu failed a way and are left out), %d round(s), LD_BIND_NOW=%s, "
        "libraries %s\n",
        inputs.size(), folder.c_str(), refused, rounds, std::getenv("LD_BIND_NOW"),
        populate ? "mapped in before the load" : "faulted in by the load");
    std::printf(
        "a fresh process each, around the load alone, a file: fastest wall us | median CPU us | "
        "fewest minor faults | pages first touched (code and data) | CPU ratios\n"
        "(cold: cold build, warm: warm load, warmF: warm with the option forest, cups/cp: "
        "libcups' ppdOpenFile)\n");
    std::map<std::string, Group> families;
    std::vector<std::pair<std::string, Group>> bands;
    for (const char* band : bench::kBandNames) bands.emplace_back(band, Group{});
    Group whole;
    for (const Input& input : inputs) {
        bands[static_cast<std::size_t>(input.band)].second.Add(input);
        families[input.family].Add(input);
        whole.Add(input);
    }
    bands.emplace_back("all", whole);
    PrintHead("band");
    for (const auto& [name, group] : bands) PrintGroup(name, group);
    PrintHead("family");
    for (const auto& [name, group] : families) PrintGroup(name, group);
    PrintWorstOfGroups("band", bands);
    PrintWorstOfGroups("family", {families.begin(), families.end()});
    // The worst files overall, each way of looking.
    std::vector<const Input*> order;
    for (const Input& input : inputs) order.push_back(&input);
    std::sort(order.begin(), order.end(),
              [](const Input* a, const Input* b) { return a->Speed() < b->Speed(); });
    std::printf("\nlowest CPU cold / warm with the forest:\n");
    for (std::size_t k = 0; k < order.size() && k < worst; ++k)
        std::printf("  %6.2f  %8ju bytes  %s\n", order[k]->Speed(), order[k]->bytes,
                    order[k]->name.c_str());
    std::sort(order.begin(), order.end(),
              [](const Input* a, const Input* b) { return a->FaultShare() > b->FaultShare(); });
    std::printf("\nhighest warm-with-forest faults / libcups' faults:\n");
    for (std::size_t k = 0; k < order.size() && k < worst; ++k)
        std::printf("  %6.2f  %5ld / %5ld  %8ju bytes  %s\n", order[k]->FaultShare(),
                    order[k]->way[kForest].faults, order[k]->way[kCups].faults, order[k]->bytes,
                    order[k]->name.c_str());
    if (countPages) {
        std::sort(order.begin(), order.end(),
                  [](const Input* a, const Input* b) { return a->PageShare() > b->PageShare(); });
        std::printf("\nhighest warm-with-forest pages / libcups' pages:\n");
        for (std::size_t k = 0; k < order.size() && k < worst; ++k)
            std::printf("  %6.2f  %5ld / %5ld  %8ju bytes  %s\n", order[k]->PageShare(),
                        order[k]->pages[kForest], order[k]->pages[kCups], order[k]->bytes,
                        order[k]->name.c_str());
    }
    // The machine's price of a page, fastest of the rounds.
    PageCosts costs;
    for (int round = 0; round < rounds; ++round) {
        const PageCosts got = FromChild<PageCosts>("pages", "/proc/self/exe");
        if (got.ok == 0) continue;
        if (costs.ok == 0) {
            costs = got;
            continue;
        }
        costs.fault = std::min(costs.fault, got.fault);
        costs.mapped = std::min(costs.mapped, got.mapped);
        costs.populated = std::min(costs.populated, got.populated);
        costs.again = std::min(costs.again, got.again);
    }
    if (costs.ok != 0)
        std::printf(
            "\na page in a fresh process on this machine (us): a fault %.2f; the first read of a "
            "file's page already mapped %.2f (%.3f again); the first write to fresh memory "
            "already mapped %.2f\n",
            costs.fault, costs.mapped, costs.again, costs.populated);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]).starts_with("--child=")) {
        populate = std::string_view(argv[4]) == "--populate";
        const std::string_view name = std::string_view(argv[1]).substr(8);
        if (name == "pages")
            return MeasurePageCosts(argv[2], static_cast<int>(bench::Number(argv[3])));
        for (int w = 0; w < kWays; ++w) {
            if (name == kWayNames[w])
                return RunChild(static_cast<Way>(w), argv[2],
                                static_cast<int>(bench::Number(argv[3])));
        }
        return 2;
    }
    // Every library bound before main, in this process and the children it
    // starts: a load then pays for no symbol lookups of its own.
    const char* bound = std::getenv("LD_BIND_NOW");
    if (bound == nullptr || *bound == '\0') {
        ::setenv("LD_BIND_NOW", "1", 1);
        ::execv("/proc/self/exe", argv);
        std::fprintf(stderr, "cannot start again with LD_BIND_NOW\n");
        return 1;
    }
    fs::path folder = QZX_CORPUS_DIR;
    std::size_t every = 1;
    std::size_t worst = 8;
    int rounds = 3;
    bool countPages = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--every="))
            every = std::max<std::size_t>(1, bench::Number(arg.substr(8)));
        else if (arg.starts_with("--rounds="))
            rounds = static_cast<int>(std::max<std::size_t>(1, bench::Number(arg.substr(9))));
        else if (arg.starts_with("--worst="))
            worst = bench::Number(arg.substr(8));
        else if (arg == "--populate")
            populate = true;
        else if (arg == "--no-pages")
            countPages = false;
        else if (arg == "--help" || arg == "-h") {
            bench::PrintManual();
            return 0;
        } else if (i == 1 && !arg.starts_with("-"))
            folder = arg;
        else {
            std::fprintf(stderr,
                         "usage: bench_firstload [folder] [--every=N] [--rounds=K] [--worst=M]\n"
                         "                       [--populate] [--no-pages]\n");
            return 2;
        }
    }
    return RunParent(folder, every, rounds, worst, countPages);
}
