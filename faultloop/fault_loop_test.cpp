// Every operation that writes persistent state, replayed under every fault
// of the platform's file, lock and mapping calls: for each operation and each
// kind of call, the Nth call fails for N = 1, 2, ... until the operation runs
// without reaching it. After each run the operation has reported failure or
// its work is complete, what was on disk is the old state or the whole new
// one, and a run without the fault then succeeds and leaves no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "integration/driverevents.h"
#include "peers/printers/dump.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/iofault.h"
#include "platform/kernel/registry.h"
#include "platform/print/spooler.h"
#include "samples/testing/cfg_config.h"
#include "samples/tests/cfg_compare.h"
#include "settings/stores.h"

#ifdef QZX_FAULTLOOP_REPORTER
#include <wx/init.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "reporter/core/zipexport.h"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::IoCall;
using platform::IoFault;
using platform::IoFaultSeen;

// What an operation answered: whether it reports success, and what it gave
// (compared with a run without faults whenever it reports success).
struct Outcome {
    bool ok = false;
    std::string answer;
};

// One operation: `prepare` makes the state it starts from (without faults),
// `run` does it with the fault given (or none), `state` reads what it
// writes, `leftovers` lists temporary files beside it.
struct Operation {
    std::string name;
    std::function<void()> prepare;
    std::function<Outcome(const std::optional<IoFault>& fault, IoFaultSeen& seen)> run;
    std::function<std::string()> state;
    std::function<std::vector<std::string>()> leftovers;
    // A state between the old and the new one that a failed run may leave
    // (null: none).
    std::function<bool(const std::string& state)> between;
    // The write is a by-product the operation does not report (a cache): a
    // run may answer rightly and leave the old state.
    bool writeMaySkip = false;
    // The files `prepare` makes, when putting their bytes back makes its
    // state again (far faster than its calls, which sync every change).
    std::vector<fs::path> files;
};

// One kind of fault: the call and the error it fails with.
struct Kind {
    IoCall call;
    int error;
    bool shortWrite;
    const char* label;
};

const Kind kKinds[] = {
    {IoCall::kOpen, EIO, false, "open"},      {IoCall::kRead, EIO, false, "read"},
    {IoCall::kWrite, ENOSPC, false, "write"}, {IoCall::kWrite, ENOSPC, true, "short write"},
    {IoCall::kSync, EIO, false, "fsync"},     {IoCall::kRename, EIO, false, "rename"},
    {IoCall::kUnlink, EIO, false, "unlink"},  {IoCall::kLock, ENOLCK, false, "lock"},
    {IoCall::kMap, ENOMEM, false, "mmap"},    {IoCall::kDir, EIO, false, "dir"},
};

// A run of fn in this process under the fault.
Outcome InProcess(const std::optional<IoFault>& fault, IoFaultSeen& seen,
                  const std::function<Outcome()>& fn) {
    if (fault) platform::ArmIoFault(*fault);
    Outcome outcome = fn();
    seen = platform::SeenIoFault();
    platform::DisarmIoFault();
    if (!fault) seen = IoFaultSeen{};
    return outcome;
}

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files of the folder whose names are none of `kept`'s suffixes.
std::vector<std::string> Others(const fs::path& folder, const std::vector<std::string>& kept) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        bool keep = false;
        for (const std::string& suffix : kept) keep = keep || name.ends_with(suffix);
        if (!keep) found.push_back(name);
    }
    return found;
}

fs::path RegistryDir() {
    return platform::PlatformDir("registry");
}

// A program run with the fault in its environment; what it saw comes back
// through the report file.
Outcome RunProgram(const std::vector<std::string>& args, const std::optional<IoFault>& fault,
                   IoFaultSeen& seen) {
    const fs::path report = fs::path(platform::PlatformRoot()) / "fault-report";
    fs::remove(report);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!entry.starts_with(platform::kIoFaultVariable)) env.push_back(entry);
    }
    if (fault) {
        env.push_back(std::string(platform::kIoFaultVariable) + "=" +
                      platform::IoFaultText(*fault));
        env.push_back(std::string(platform::kIoFaultReportVariable) + "=" + report.string());
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return {};
    seen = IoFaultSeen{};
    if (fault) {
        std::ifstream in(report);
        int fired = 0;
        in >> seen.calls >> fired;
        seen.fired = fired != 0;
    }
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, {}};
}

// The loop runs each write hundreds of times, and each sync of a disk costs
// milliseconds: where the machine has a memory file system the loop's root
// lies there (the calls and their failures are what is tested, not the disk).
class MemoryRoot : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string pattern = "/dev/shm/qzx-faultloop-XXXXXX";
        if (::access("/dev/shm", W_OK) != 0 || !::mkdtemp(pattern.data())) return;
        dir_ = pattern;
        previous_ = platform::PlatformRoot();
        ::setenv(platform::kRootVariable, dir_.c_str(), 1);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        ::setenv(platform::kRootVariable, previous_.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

  private:
    std::string dir_;
    std::string previous_;
};

[[maybe_unused]] ::testing::Environment* const kMemoryRoot =
    ::testing::AddGlobalTestEnvironment(new MemoryRoot);

// --- The operations ---------------------------------------------------------

Operation ColdConfigurationBuild() {
    // A folder of its own for each run: a process looks through a folder for
    // dead writers' files once.
    auto dir = std::make_shared<fs::path>();
    const auto ppd = [dir] { return *dir / "QZXZARNA.PPD"; };
    Operation op;
    op.name = "cold configuration build";
    op.prepare = [dir] {
        static int runs = 0;
        if (!dir->empty()) fs::remove_all(*dir);
        *dir = fs::path(platform::PlatformRoot()) / ("model-" + std::to_string(++runs));
        fs::create_directories(*dir);
        // Copied with one time each run: the cache keeps the PPD's.
        const fs::file_time_type time = fs::last_write_time(fs::path(QZX_SAMPLE_DIR));
        for (const char* name : {"QZXZARNA.PPD", "QZXFONTS.INC", "QZXZARNA.LAN"}) {
            fs::copy_file(fs::path(QZX_SAMPLE_DIR) / name, *dir / name);
            fs::last_write_time(*dir / name, time);
        }
    };
    op.run = [ppd](const std::optional<IoFault>& fault, IoFaultSeen& seen) {
        return InProcess(fault, seen, [&ppd] {
            // The cache is the build's by-product: a build that cannot write
            // it still answers, and only a wrong answer is a failure.
            model::testing::Config config(ppd());
            model::KVCache* settings = config.cfg.GetKVCache();
            model::OptionForest* options = config.cfg.GetOptionForest();
            if (!settings || !options) return Outcome{};
            return Outcome{true, model::testing::DescribeSettings(*settings) +
                                     model::testing::DescribeOptions(*options)};
        });
    };
    op.state = [ppd] { return Bytes(ppd().replace_extension(".PBJ")); };
    op.writeMaySkip = true;
    op.leftovers = [dir] { return Others(*dir, {".PPD", ".INC", ".LAN", ".PBJ"}); };
    return op;
}

// The hive of the current user with a few keys, as the hive operations find it.
void PrepareUserHive() {
    for (const char* name : {"HKCU.hive", "HKCU.hive.tmp"}) fs::remove(RegistryDir() / name);
    platform::ScopedKey key;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\QZX\\Old\\Inner", key.Out()),
              ERROR_SUCCESS);
    const char16_t text[] = u"kept";
    ASSERT_EQ(RegSetValueExW(key.get(), u"Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             sizeof text),
              ERROR_SUCCESS);
    platform::ScopedKey other;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\QZX\\Store", other.Out()),
              ERROR_SUCCESS);
    for (const char16_t* name : {u"a", u"b", u"c"}) {
        ASSERT_EQ(RegSetValueExW(other.get(), name, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(u"old"), sizeof u"old"),
                  ERROR_SUCCESS);
    }
}

// An operation on one hive file, which `prepare` fills.
Operation OnHive(std::string name, const char* hive, void (*prepare)()) {
    Operation op;
    op.name = std::move(name);
    op.prepare = prepare;
    op.files = {RegistryDir() / hive};
    op.state = [hive] { return Bytes(RegistryDir() / hive); };
    op.leftovers = [] { return Others(RegistryDir(), {".hive", ".lock"}); };
    return op;
}

// What every store save here writes over a, b and c: a changed, b kept, c
// gone, d added.
Outcome SaveStore(settings::CBaseStore& store, const std::optional<IoFault>& fault,
                  IoFaultSeen& seen) {
    store.SetString(u"a", u"new");
    store.SetString(u"b", u"old");
    store.SetString(u"d", u"added");
    return InProcess(fault, seen, [&] { return Outcome{store.Save(), {}}; });
}

Operation HiveChange(const std::string& name, const std::function<LONG()>& change) {
    Operation op = OnHive(name, "HKCU.hive", PrepareUserHive);
    op.run = [change](const std::optional<IoFault>& fault, IoFaultSeen& seen) {
        return InProcess(fault, seen, [&] { return Outcome{change() == ERROR_SUCCESS, {}}; });
    };
    return op;
}

Operation UserStoreSave() {
    Operation op = OnHive("user store save", "HKCU.hive", PrepareUserHive);
    op.run = [](const std::optional<IoFault>& fault, IoFaultSeen& seen) {
        settings::CUserStore store(HKEY_CURRENT_USER, u"Software\\QZX\\Store", 0);
        return SaveStore(store, fault, seen);
    };
    return op;
}

// The spooler's store with one printer, "First", whose data key holds a, b, c.
void PrepareSpooler() {
    for (const char* name : {"SPOOLER.hive", "SPOOLER.hive.tmp"}) fs::remove(RegistryDir() / name);
    platform::PrinterSetup setup;
    setup.name = u"First";
    setup.driver = u"QZX Zarna";
    setup.port = u"LPT1:";
    setup.dataFile = u"/drivers/QZXZARNA.PPD";
    ASSERT_TRUE(platform::AddPrinter(setup));
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"First"), &printer, nullptr));
    for (const char16_t* name : {u"a", u"b", u"c"}) {
        ASSERT_EQ(SetPrinterDataExW(printer, const_cast<LPWSTR>(u"Store"), name, REG_SZ,
                                    reinterpret_cast<BYTE*>(const_cast<char16_t*>(u"old")),
                                    sizeof u"old"),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
    ClosePrinter(printer);
}

Operation AdminStoreSave() {
    Operation op = OnHive("printer store save", "SPOOLER.hive", PrepareSpooler);
    op.run = [](const std::optional<IoFault>& fault, IoFaultSeen& seen) {
        HANDLE printer = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(u"First"), &printer, nullptr)) return Outcome{};
        settings::CAdminStore store(printer, u"Store", 0);
        Outcome outcome = SaveStore(store, fault, seen);
        ClosePrinter(printer);
        return outcome;
    };
    // Printer data is written value by value: each value is whole, its old
    // data or its new, and no value of the old set is gone before the new
    // set is in.
    op.state = [] {
        std::vector<platform::RegistryValue> values;
        platform::ReadRegistryValues(platform::kSpoolerHive, u"Printers\\First\\Data\\Store",
                                     values);
        std::string text;
        for (const auto& v : values) {
            text += std::string(v.name.begin(), v.name.end()) + "=";
            for (std::size_t i = 0; i + 1 < v.data.size(); i += 2)
                if (v.data[i]) text += static_cast<char>(v.data[i]);
            text += ";";
        }
        return text;
    };
    op.between = [](const std::string& state) {
        std::map<std::string, std::string> values;
        for (std::size_t at = 0; at < state.size();) {
            const std::size_t equals = state.find('=', at);
            const std::size_t end = state.find(';', at);
            values[state.substr(at, equals - at)] = state.substr(equals + 1, end - equals - 1);
            at = end + 1;
        }
        const auto is = [&values](const char* name, std::initializer_list<const char*> allowed) {
            const auto it = values.find(name);
            const std::string value = it == values.end() ? "" : it->second;
            for (const char* a : allowed)
                if (value == a) return true;
            return false;
        };
        return values.size() <= 4 && is("a", {"old", "new"}) && is("b", {"old"}) &&
               is("c", {"old", ""}) && is("d", {"", "added"}) &&
               (values.contains("c") || (is("a", {"new"}) && is("d", {"added"})));
    };
    return op;
}

Operation PrinterTool(const std::string& name, const std::vector<std::string>& args) {
    Operation op = OnHive(name, "SPOOLER.hive", PrepareSpooler);
    op.run = [args](const std::optional<IoFault>& fault, IoFaultSeen& seen) {
        std::vector<std::string> argv{QZX_PRINTERS_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, fault, seen);
    };
    return op;
}

// The printers' data and the printer storage as text, every GUID alike and
// the count of initialisations left out: a printer that the next
// initialisation takes up again gets GUIDs of its own and counts once more.
// The lines of each printer and of the trees are sorted.
std::string PrinterStorageState() {
    std::string dump;
    if (!peers::DumpPrinterStorage(dump, nullptr)) return "<unreadable>";
    dump = std::regex_replace(dump, std::regex("<guid [0-9]+>|<other guid>"), "<guid>");
    dump = std::regex_replace(dump, std::regex("ClientConnections = [0-9]+"), "ClientConnections");
    std::istringstream in(dump);
    std::string text, line;
    std::vector<std::string> group;
    const auto flush = [&] {
        std::sort(group.begin(), group.end());
        for (const std::string& g : group) text += g + "\n";
        group.clear();
    };
    while (std::getline(in, line)) {
        if (line.starts_with("printer ")) {
            flush();
            text += line + "\n";
        } else {
            group.push_back(line);
        }
    }
    flush();
    return text;
}

bool Installed(const char16_t* name) {
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(name), &printer, nullptr)) return false;
    ClosePrinter(printer);
    return true;
}

// The printer tool with the UI plug-in's printer events, on the spooler's
// store and both hives: a run that fails may leave any state, which the next
// run (the spooler's next call) must then finish.
Operation PrinterEvents(const std::string& name, void (*prepare)(),
                        std::function<std::vector<std::string>()> args) {
    Operation op = OnHive(name, "SPOOLER.hive", prepare);
    op.files = {RegistryDir() / "SPOOLER.hive", RegistryDir() / "HKLM.hive",
                RegistryDir() / "HKCU.hive"};
    op.run = [args](const std::optional<IoFault>& fault, IoFaultSeen& seen) {
        std::vector<std::string> argv{QZX_PRINTERS_TOOL};
        for (std::string& a : args()) argv.push_back(std::move(a));
        return RunProgram(argv, fault, seen);
    };
    op.state = PrinterStorageState;
    op.between = [](const std::string&) { return true; };
    return op;
}

const std::vector<std::string> kSecond = {
    "Second", "--driver", "QZX Zarna", "--port", "LPT2:", "--ppd", "/drivers/QZXZARNA.PPD"};

// The spooler's store and the printer storage with "First" initialised.
void PrepareInitialisedPrinter() {
    for (const char* name : {"HKLM.hive", "HKCU.hive"}) fs::remove(RegistryDir() / name);
    PrepareSpooler();
    IoFaultSeen ignored;
    ASSERT_TRUE(
        RunProgram({QZX_PRINTERS_TOOL, "event", "First", "init"}, std::nullopt, ignored).ok);
}

// A driver's folder with the sample PPD and its archive, an archive folder
// from an older installation and the driver's storage.
fs::path DriverDir() {
    return fs::path(platform::PlatformRoot()) / "driver";
}

std::u16string DriverPpd() {
    return platform::Utf8ToUtf16((DriverDir() / "QZXZARNA.PPD").string());
}

void PrepareDriver() {
    fs::remove_all(DriverDir());
    fs::create_directories(DriverDir() / "QZXZARNA");
    for (const char* name : {"QZXZARNA.PPD", "QZXFONTS.INC", "QZXZARNA.LAN", "QZXZARNA.KWX"})
        fs::copy_file(fs::path(QZX_SAMPLE_DIR) / name, DriverDir() / name);
    std::ofstream(DriverDir() / "QZXZARNA" / "older.txt") << "from an older installation";
    fs::remove(RegistryDir() / "HKLM.hive");
    platform::ScopedKey key;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\QZX\\PrinterProps\\QZX Zarna\\XID\\{x}",
                            key.Out()),
              ERROR_SUCCESS);
}

// The archive folder's files and their bytes, and the driver's storage.
std::string DriverState() {
    std::vector<std::string> files;
    std::error_code ec;
    const fs::path folder = DriverDir() / "QZXZARNA";
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        files.push_back(fs::relative(it->path(), folder).string() + "=" +
                        (it->is_regular_file() ? Bytes(it->path()) : "/"));
    std::sort(files.begin(), files.end());
    std::string text = fs::exists(folder) ? "folder;" : "no folder;";
    for (const std::string& f : files) text += f + ";";
    platform::ScopedKey key;
    return text + (RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Software\\QZX\\PrinterProps\\QZX Zarna",
                               key.Out()) == ERROR_SUCCESS
                       ? "storage"
                       : "no storage");
}

Operation ArchiveExtraction() {
    Operation op;
    op.name = "archive extraction";
    op.prepare = PrepareDriver;
    op.run = [](const std::optional<IoFault>& fault, IoFaultSeen& seen) {
        return InProcess(fault, seen, [] {
            return Outcome{integration::ExtractPpdArchive(DriverPpd().c_str()) == 1, {}};
        });
    };
    op.state = DriverState;
    // Each extraction starts by emptying the folder: whatever a failed one
    // left, the next one replaces.
    op.between = [](const std::string&) { return true; };
    op.leftovers = [] {
        return Others(DriverDir(), {".PPD", ".INC", ".LAN", ".KWX", ".PBJ", "QZXZARNA"});
    };
    return op;
}

Operation DriverRemoval() {
    Operation op = ArchiveExtraction();
    op.name = "driver event: delete";
    op.prepare = [] {
        PrepareDriver();
        ASSERT_EQ(integration::ExtractPpdArchive(DriverPpd().c_str()), 1);
    };
    op.run = [](const std::optional<IoFault>& fault, IoFaultSeen& seen) {
        return RunProgram({QZX_PRINTERS_TOOL, "driver-event", "delete", "--level", "3", "--driver",
                           "QZX Zarna", "--ppd", (DriverDir() / "QZXZARNA.PPD").string()},
                          fault, seen);
    };
    return op;
}

#ifdef QZX_FAULTLOOP_REPORTER
// The entries of an archive#ifdef QZX_FAULTLOOP_REPORTER
// The entries of an archive and their bytes ("<none>" without one, "<bad>"
// for one that does not read whole): its times change from run to run.
std::string ZipEntries(const fs::path& zip) {
    if (!fs::exists(zip)) return "<none>";
    wxFFileInputStream file(zip.string());
    wxZipInputStream archive(file);
    std::string text;
    while (std::unique_ptr<wxZipEntry> entry{archive.GetNextEntry()}) {
        text += entry->GetName().utf8_string() + ":";
        char buffer[4096];
        while (archive.Read(buffer, sizeof buffer).LastRead() > 0)
            text.append(buffer, archive.LastRead());
        if (archive.GetLastError() != wxSTREAM_EOF) return "<bad>";
        text += ";";
    }
    return archive.GetLastError() == wxSTREAM_EOF ? text : "<bad>";
}

Operation ReportZipExport() {
    const fs::path dir = fs::path(platform::PlatformRoot()) / "report";
    Operation op;
    op.name = "reporter zip export";
    op.prepare = [dir] {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "A1B2.xml") << "<?xml version=\"1.0\"?>\n<CrashReport/>\n";
        std::string dump(60000, '\0');
        for (std::size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<char>(i * 7919 >> 5);
        std::ofstream(dir / "A1B2.dmp", std::ios::binary) << dump;
        std::ofstream(dir / "A1B2.zip") << "an older archive";
    };
    op.run = [dir](const std::optional<IoFault>& fault, IoFaultSeen& seen) {
        return InProcess(fault, seen, [&dir] {
            wxString error;
            return Outcome{
                reporter::ExportReportZip((dir / "A1B2.zip").string(), (dir / "A1B2.xml").string(),
                                          (dir / "A1B2.dmp").string(), &error),
                {}};
        });
    };
    op.state = [dir] {
        const std::string old = Bytes(dir / "A1B2.zip");
        return old == "an older archive" ? old : ZipEntries(dir / "A1B2.zip");
    };
    op.leftovers = [dir] { return Others(dir, {"A1B2.xml", "A1B2.dmp", "A1B2.zip"}); };
    return op;
}
#endif

// --- The loop ---------------------------------------------------------------

struct Row {
    std::string operation;
    std::string kind;
    unsigned points = 0;     // calls of the kind in a run without faults
    unsigned failed = 0;     // runs that hit the fault and reported failure
    unsigned completed = 0;  // runs that hit it and still did the whole work
    unsigned skipped = 0;    // runs that hit it and answered without the by-product
};

std::vector<Row>& Table() {
    static std::vector<Row> rows;
    return rows;
}

// Longer than any operation here runs: a loop that never ends is a fault too.
constexpr unsigned kMaxPoints = 2000;

// Runs op.prepare, and returns what makes its state again.
std::function<void()> Preparation(const Operation& op) {
    op.prepare();
    if (op.files.empty()) return op.prepare;
    std::vector<std::pair<fs::path, std::string>> saved;
    for (const fs::path& file : op.files) saved.emplace_back(file, Bytes(file));
    return [saved] {
        for (const auto& [file, bytes] : saved) {
            if (bytes == "<none>") {
                fs::remove(file);
            } else {
                std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
            }
        }
    };
}

// Every kind of fault, or only the one given: an operation that starts a
// process for every fault point is run as one test a kind, side by side.
void Replay(const Operation& op, const Kind* only = nullptr) {
    const std::function<void()> prepare = Preparation(op);
    const std::string before = op.state();
    IoFaultSeen none;
    const Outcome clean = op.run(std::nullopt, none);
    ASSERT_TRUE(clean.ok) << op.name;
    const std::string after = op.state();
    ASSERT_NE(before, after) << op.name << " changes nothing";
    ASSERT_EQ(op.leftovers(), std::vector<std::string>{}) << op.name;

    for (const Kind& kind : kKinds) {
        if (only && only != &kind) continue;
        Row row{op.name, kind.label};
        for (unsigned n = 1;; ++n) {
            ASSERT_LT(n, kMaxPoints) << op.name << ", " << kind.label;
            const std::string where = op.name + ", " + kind.label + " #" + std::to_string(n);
            prepare();
            IoFault fault;
            fault.call = kind.call;
            fault.nth = n;
            fault.error = kind.error;
            fault.shortWrite = kind.shortWrite;
            IoFaultSeen seen;
            const Outcome outcome = op.run(fault, seen);
            if (!seen.fired) {
                row.points = seen.calls;
                EXPECT_TRUE(outcome.ok) << where;
                EXPECT_TRUE(op.state() == after) << where;
                break;
            }
            const std::string now = op.state();
            if (outcome.ok) {
                // Success is told only of work done whole, or of an answer
                // whose by-product was not written.
                EXPECT_EQ(outcome.answer, clean.answer) << where;
                if (op.writeMaySkip && now == before) {
                    ++row.skipped;
                } else {
                    ++row.completed;
                    EXPECT_TRUE(now == after) << where << ": reported success, state incomplete\n"
                                              << now << "\ninstead of\n"
                                              << after;
                }
            } else {
                ++row.failed;
                EXPECT_TRUE(now == before || now == after || (op.between && op.between(now)))
                    << where << ": half-written state";
            }
            // From the old state, a run without the fault then succeeds (the
            // new state is there already when the faulted run got that far).
            if (now != after && (now == before || (op.between && op.between(now)))) {
                IoFaultSeen ignored;
                const Outcome again = op.run(std::nullopt, ignored);
                EXPECT_TRUE(again.ok) << where << ": the following run, from\n" << now;
                EXPECT_EQ(again.answer, clean.answer) << where << ": the following run";
                EXPECT_TRUE(op.state() == after) << where << ": the following run";
            }
            EXPECT_EQ(op.leftovers(), std::vector<std::string>{}) << where;
            if (::testing::Test::HasFailure()) return;
        }
        Table().push_back(row);
    }
}

class FaultLoop : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        std::printf("%-28s %-12s %7s %7s %9s %8s\n", "operation", "fault", "points", "failed",
                    "completed", "skipped");
        unsigned total = 0;
        for (std::size_t i = 0; i < Table().size(); ++i) {
            const Row& row = Table()[i];
            std::printf("%-28s %-12s %7u %7u %9u %8u\n", row.operation.c_str(), row.kind.c_str(),
                        row.points, row.failed, row.completed, row.skipped);
            total += row.points;
            if (i + 1 == Table().size() || Table()[i + 1].operation != row.operation) {
                std::printf("%-28s %-12s %7u\n", row.operation.c_str(), "all", total);
                total = 0;
            }
        }
    }
};

TEST_F(FaultLoop, ColdConfigurationBuild) {
    Replay(ColdConfigurationBuild());
}

TEST_F(FaultLoop, HiveChanges) {
    Replay(HiveChange("hive: create key", [] {
        platform::ScopedKey key;
        return RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\QZX\\New\\Deep", key.Out());
    }));
    Replay(HiveChange("hive: set value", [] {
        platform::ScopedKey key;
        LONG rc = RegOpenKeyW(HKEY_CURRENT_USER, u"Software\\QZX\\Old\\Inner", key.Out());
        const char16_t text[] = u"changed";
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExW(key.get(), u"Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                sizeof text);
        return rc;
    }));
    Replay(HiveChange("hive: delete tree",
                      [] { return RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\QZX\\Old"); }));
}

TEST_F(FaultLoop, UserStoreSave) {
    Replay(UserStoreSave());
}

TEST_F(FaultLoop, PrinterStoreSave) {
    Replay(AdminStoreSave());
}

TEST_F(FaultLoop, PrinterToolAdd) {
    // The printer alone: with its initialisation event it is a row of
    // PrinterEvents.
    Replay(PrinterTool("printer tool: add",
                       {"add", "Second", "--driver", "QZX Zarna", "--port", "LPT2:", "--ppd",
                        "/drivers/QZXZARNA.PPD", "--no-event"}));
}

TEST_F(FaultLoop, PrinterToolRemove) {
    Replay(PrinterTool("printer tool: remove", {"remove", "First"}));
}

// The printer tool, with the UI plug-in it loads, starts for every fault
// point of these two: each kind of fault is a test of its own.
class FaultLoopEvents : public FaultLoop, public ::testing::WithParamInterface<std::size_t> {
  protected:
    const Kind* Only() const { return &kKinds[GetParam()]; }
};

TEST_P(FaultLoopEvents, PrinterEventsAdd) {
    // Added with its initialisation; a printer the failed run installed is
    // initialised by the next.
    Replay(PrinterEvents("printer tool: add, init", PrepareSpooler,
                         [] {
                             std::vector<std::string> args{"event", "Second", "init"};
                             if (!Installed(u"Second")) {
                                 args = {"add"};
                                 args.insert(args.end(), kSecond.begin(), kSecond.end());
                             }
                             return args;
                         }),
           Only());
}

TEST_P(FaultLoopEvents, PrinterEventsRemove) {
    Replay(PrinterEvents("printer tool: remove, delete", PrepareInitialisedPrinter,
                         [] {
                             return std::vector<std::string>{"remove", "First"};
                         }),
           Only());
}

INSTANTIATE_TEST_SUITE_P(EachKind, FaultLoopEvents,
                         ::testing::Range<std::size_t>(0, std::size(kKinds)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = kKinds[info.param].label;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

TEST_F(FaultLoop, DriverEvents) {
    Replay(ArchiveExtraction());
    Replay(DriverRemoval());
}

#ifdef QZX_FAULTLOOP_REPORTER
TEST_F(FaultLoop, ReporterZipExport) {
    wxInitializer framework;
    ASSERT_TRUE(framework.IsOk());
    Replay(ReportZipExport());
}
#endif

}  // namespace
