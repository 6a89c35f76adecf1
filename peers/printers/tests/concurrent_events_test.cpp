// Printer events for several printers of one driver at once, each from a
// process of its own through the printer tool, some killed at random: no
// storage entry is lost or doubled and the hive stays readable.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "integration/printerevents.h"
#include "model/regutil.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/registry.h"
#include "platform/print/spooler.h"

extern char** environ;

namespace {

constexpr int kPrinters = 4;
const std::u16string kTree = u"Software\\QZX\\PrinterProps\\QZX Zarna PS";

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Name(int i) {
    return "Printer " + std::to_string(i);
}

class ConcurrentEvents : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        for (int i = 0; i < kPrinters; ++i) {
            platform::PrinterSetup setup;
            setup.name = platform::Utf8ToUtf16(Name(i));
            setup.driver = u"QZX Zarna PS";
            setup.port = u"LPT1:";
            setup.dataFile = u"/drivers/QZXZARNA.PPD";
            ASSERT_TRUE(platform::AddPrinter(setup));
        }
    }

    void TearDown() override {
        for (int i = 0; i < kPrinters; ++i) platform::RemovePrinter(platform::Utf8ToUtf16(Name(i)));
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software");
    }

    // Every printer's events from several processes at once; with kill, some
    // are killed midway.
    void Storm(bool kill, std::mt19937& random) {
        // The storm's processes skip the leak check at exit: under this load
        // the checker's own tracer can fail, and the quiet pass below and the
        // tool's other tests check its leaks.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string saved = asan ? asan : "";
        ::setenv("ASAN_OPTIONS",
                 (saved.empty() ? "" : saved + ":").append("detect_leaks=0").c_str(), 1);
        std::vector<pid_t> pids;
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < kPrinters; ++i)
                for (const char* event : {"init", "cache-refresh"})
                    pids.push_back(Spawn({QZX_PRINTERS_TOOL, "event", Name(i), event}));
        ASSERT_TRUE(std::none_of(pids.begin(), pids.end(), [](pid_t p) { return p < 0; }));
        if (kill) {
            // Once the first has finished the others are at work: a random
            // half of those still running dies wherever it is.
            int status = 0;
            const pid_t done = ::waitpid(-1, &status, 0);
            std::vector<pid_t> victims;
            for (pid_t p : pids)
                if (p != done) victims.push_back(p);
            std::shuffle(victims.begin(), victims.end(), random);
            victims.resize(victims.size() / 2);
            for (pid_t p : victims) ::kill(p, SIGKILL);
            std::erase(pids, done);
        }
        if (asan)
            ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
        for (pid_t p : pids) {
            const int status = Wait(p);
            if (!kill) {
                EXPECT_EQ(status, 0);
            }
        }
    }
};

TEST_P(ConcurrentEvents, NoEntryLostOrDoubled) {
    std::random_device seed;
    const unsigned first = seed();
    std::mt19937 random(first);
    SCOPED_TRACE("seed " + std::to_string(first));
    Storm(GetParam(), random);
    // One quiet initialisation each, as the spooler's next call would make.
    for (int i = 0; i < kPrinters; ++i)
        ASSERT_EQ(Wait(Spawn({QZX_PRINTERS_TOOL, "event", Name(i), "init"})), 0);

    std::set<std::u16string> ids;
    for (int i = 0; i < kPrinters; ++i) {
        const std::u16string name = platform::Utf8ToUtf16(Name(i));
        integration::ScopedPrinter printer(name.c_str());
        ASSERT_TRUE(printer.get());
        auto text = [&](const char16_t* value) {
            std::unique_ptr<char16_t[]> read = integration::ReadPrinterString(printer.get(), value);
            return read ? std::u16string(read.get()) : std::u16string();
        };
        const std::u16string id = text(u"PrinterID");
        const std::u16string storage = text(u"PrinterStorage");
        EXPECT_EQ(storage, kTree + u"\\XID\\{" + id + u"}");
        ids.insert(u"{" + id + u"}");
        model::GPRegUtil entry(HKEY_LOCAL_MACHINE, storage.c_str());
        ASSERT_TRUE(entry.Key()) << Name(i);
        EXPECT_EQ(std::u16string(entry.ReadString(u"ClientID", u"").get()), text(u"ClientID"));
        EXPECT_EQ(std::u16string(entry.ReadString(u"PrinterNm", u"").get()), name);
        EXPECT_GE(entry.ReadDWORD(u"ClientConnections", 0), 1u);
        EXPECT_TRUE(
            model::GPRegUtil(HKEY_LOCAL_MACHINE, (storage + u"\\ValidationKey").c_str()).Key());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kPrinters));

    // Exactly the printers' entries, each readable whole.
    platform::ScopedKey xid;
    ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, (kTree + u"\\XID").c_str(), xid.Out()),
              ERROR_SUCCESS);
    std::set<std::u16string> entries;
    char16_t name[MAX_PATH];
    for (DWORD i = 0; RegEnumKeyW(xid.get(), i, name, MAX_PATH) == ERROR_SUCCESS; ++i) {
        entries.insert(name);
        std::vector<platform::RegistryValue> values;
        EXPECT_EQ(platform::ReadRegistryValues(HKEY_LOCAL_MACHINE,
                                               (kTree + u"\\XID\\" + name).c_str(), values),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(entries, ids);
    EXPECT_EQ(Wait(Spawn({QZX_PRINTERS_TOOL, "dump"})), 0);
}

class EventsWithoutTheRegistryMutex : public testing::Test {
  protected:
    void TearDown() override {
        platform::RemovePrinter(u"Office");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software");
    }
};

// The registry mutex cannot be had when its lock file cannot be made: the
// events then leave the printer storage as it is, as a store save does.
TEST_F(EventsWithoutTheRegistryMutex, ChangeNothing) {
    namespace fs = std::filesystem;
    platform::PrinterSetup setup;
    setup.name = u"Office";
    setup.driver = u"QZX Zarna PS";
    setup.port = u"LPT1:";
    setup.dataFile = u"/drivers/QZXZARNA.PPD";
    ASSERT_TRUE(platform::AddPrinter(setup));
    // The printer goes with its storage entry when the test ends, whatever it
    // met: an entry left behind would be one too many for the next test that
    // counts the model's entries.
    struct Removal {
        ~Removal() { EXPECT_EQ(Wait(Spawn({QZX_PRINTERS_TOOL, "remove", "Office"})), 0); }
    } removal;
    const fs::path mutexes = fs::path(platform::PlatformRoot()) / "mutex";
    const fs::path aside = mutexes.string() + ".aside";
    const auto block = [&] {
        if (fs::exists(mutexes)) fs::rename(mutexes, aside);
        std::ofstream(mutexes) << "no folder";
    };
    const auto unblock = [&] {
        fs::remove(mutexes);
        if (fs::exists(aside)) fs::rename(aside, mutexes);
    };
    const auto storage = [] {
        integration::ScopedPrinter printer(u"Office");
        std::unique_ptr<char16_t[]> path =
            integration::ReadPrinterString(printer.get(), u"PrinterStorage");
        return path ? std::u16string(path.get()) : std::u16string();
    };
    const auto valid = [&] {
        return model::GPRegUtil(HKEY_LOCAL_MACHINE, (storage() + u"\\ValidationKey").c_str())
                   .Key() != nullptr;
    };

    block();
    // The tool says the printer was left without its storage.
    EXPECT_NE(Wait(Spawn({QZX_PRINTERS_TOOL, "event", "Office", "init"})), 0);
    unblock();
    EXPECT_EQ(storage(), u"");

    ASSERT_EQ(Wait(Spawn({QZX_PRINTERS_TOOL, "event", "Office", "init"})), 0);
    ASSERT_NE(storage(), u"");
    ASSERT_TRUE(valid());
    block();
    EXPECT_EQ(Wait(Spawn({QZX_PRINTERS_TOOL, "event", "Office", "delete"})), 0);
    unblock();
    EXPECT_TRUE(valid());
}

INSTANTIATE_TEST_SUITE_P(Runs, ConcurrentEvents, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "SomeKilled" : "AllFinish";
                         });

}  // namespace
