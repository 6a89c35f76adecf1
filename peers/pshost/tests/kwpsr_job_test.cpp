// The sample model's job printed through the driver host and the rendering
// plug-in KWPSR: Ghostscript renders every page, the document structure
// holds, and the text the plug-in injects at each point is what the golden
// files keep (dates and the host program's name normalised).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/cfgmanager.h"
#include "model/keytable.h"
#include "peers/pshost/dsc.h"
#include "peers/pshost/gsrun.h"
#include "peers/pshost/host.h"
#include "peers/pshost/jobsettings.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/system.h"
#include "platform/print/spooler.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"
#include "settings/drvstate.h"
#include "settings/note.h"
#include "settings/optsetting.h"

namespace {

namespace fs = std::filesystem;

// Gives the file's bytes unchanged, or an empty string when the file does not exist, which lets
// the monitor test poll a log that is not written yet.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A printer of the sample model whose folder holds the PPD, its include and
// language module, and the ".OEM" and ".UAT" modules when asked.
std::u16string InstallPrinter(const std::string& name, bool modules) {
    // Every printer gets a folder named after it, so the module files one printer lacks cannot be
    // found in another's folder.
    const fs::path folder = fs::path(platform::PlatformRoot()) / ("drivers-" + name);
    fs::create_directories(folder);
    std::vector<std::string> files = {"QZXZARNA.PPD", "QZXFONTS.INC", "QZXZARNA.LAN"};
    if (modules) files.insert(files.end(), {"QZXZARNA.OEM", "QZXZARNA.UAT"});
    for (const std::string& file : files)
        fs::copy_file(fs::path(QZX_SAMPLE_DIR) / file, folder / file,
                      fs::copy_options::overwrite_existing);
    platform::PrinterSetup setup;
    setup.name = std::u16string(name.begin(), name.end());
    setup.driver = u"QZX Zarna PS";
    setup.port = u"IP_10.0.0.7";
    const std::string ppd = (folder / "QZXZARNA.PPD").string();
    setup.dataFile = std::u16string(ppd.begin(), ppd.end());
    // The result of AddPrinter is not checked; the name is returned either way.
    platform::AddPrinter(setup);
    return setup.name;
}

void ExpectRenders(const std::string& ps, int pages, const std::string& what) {
    const std::string path = platform::PlatformRoot() + "/job.ps";
    std::ofstream(path, std::ios::binary) << ps;
    const peers::GsResult gs = peers::RunGhostscript(path);
    EXPECT_TRUE(gs.ok()) << what << "\n" << gs.output;
    EXPECT_EQ(gs.pages, pages) << what;
}

// Dates and times, and the name of the program the job was printed from.
std::string Normalised(std::string text) {
    // Dates in year-month-day order with "-", "/" or "." between the parts become "<date>"; run
    // before the time pattern, so none of their digits is taken as a time.
    text = std::regex_replace(text, std::regex("[0-9]{4}[-/.][0-9]{2}[-/.][0-9]{2}"), "<date>");
    // Hour:minute, with optional seconds, becomes "<time>".
    text = std::regex_replace(text, std::regex("[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?"), "<time>");
    // The program name the host reports is replaced, so golden files do not depend on the test
    // binary's name.
    return std::regex_replace(text, std::regex("KWPSR_JOB_TESTS"), "<program>");
}

class KwpsrJob : public ::testing::Test {
  protected:
    peers::HostJob Job(const std::u16string& printer, int pages, bool landscape) {
        peers::HostJob job;
        job.printer = printer;
        job.documentName = u"Quarterly report";
        job.pages = pages;
        job.landscape = landscape;
        return job;
    }
};

TEST_F(KwpsrJob, TheSampleJobRendersAndKeepsItsStructure) {
    const std::u16string withModules = InstallPrinter("full", true);
    const std::u16string bare = InstallPrinter("bare", false);
    struct Case {
        const char* what;
        std::u16string printer;
        bool landscape;
        int resetAfter;
    } cases[] = {
        {"portrait with modules", withModules, false, 0},
        {"landscape with modules", withModules, true, 0},
        {"portrait without modules", bare, false, 0},
        {"landscape without modules", bare, true, 0},
        {"reset to landscape after page 1", withModules, false, 1},
    };
    for (const Case& c : cases) {
        peers::PsDriverHost host;
        // A new host and a fresh plug-in load for each case, so no case sees the calls or state of
        // another.
        ASSERT_TRUE(host.Load(u"" QZX_KWPSR)) << host.Error();
        peers::HostJob job = Job(c.printer, 3, c.landscape);
        job.resetAfterPage = c.resetAfter;
        std::string ps;
        ASSERT_TRUE(host.Print(job, &ps)) << c.what << ": " << host.Error();
        const peers::DscReport dsc = peers::CheckDsc(ps);
        std::string errors;
        for (const auto& e : dsc.errors) errors += e + "\n";
        EXPECT_TRUE(dsc.ok()) << c.what << ":\n" << errors;
        EXPECT_EQ(dsc.pages, 3) << c.what;
        ExpectRenders(ps, 3, c.what);
        // The controller's own header comments, each once.
        std::vector<std::string> found;
        // Only the comments the checker counts as the controller's own are compared; each of the
        // three must appear exactly once.
        for (const auto& f : dsc.controllerComments) found.push_back(f.text);
        for (const char* line : {"%%QZTitle: Quarterly report", "%%N-Up: 1", "%%QZXDriver"})
            EXPECT_EQ(std::count(found.begin(), found.end(), line), 1) << c.what << " " << line;
        EXPECT_NE(ps.find("%%BeginFeature: *QZSourceAppType "), std::string::npos) << c.what;
        // The plug-in read the core driver's options through the service interface.
        const auto& asked = host.AskedFeatures();
        for (const char* feature : {"PageSize", "InputSlot", "Duplex"})
            EXPECT_NE(std::find(asked.begin(), asked.end(), feature), asked.end())
                << c.what << " " << feature;
    }
}

TEST_F(KwpsrJob, ADocumentStartedWithoutANameStillPrints) {
    const std::u16string printer = InstallPrinter("noname", true);
    peers::PsDriverHost host;
    ASSERT_TRUE(host.Load(u"" QZX_KWPSR));
    peers::HostJob job = Job(printer, 1, false);
    // The document is started with a null name rather than an empty one; the title comment must
    // still be written, with nothing after the colon.
    job.nullDocumentName = true;
    std::string ps;
    ASSERT_TRUE(host.Print(job, &ps)) << host.Error();
    EXPECT_NE(ps.find("%%QZTitle: \r\n"), std::string::npos);
    EXPECT_TRUE(peers::CheckDsc(ps).ok());
}

TEST_F(KwpsrJob, TheInjectedTextOfEachPointMatchesItsGoldenFile) {
    const std::u16string printer = InstallPrinter("golden", true);
    peers::PsDriverHost host;
    ASSERT_TRUE(host.Load(u"" QZX_KWPSR)) << host.Error();
    std::string ps;
    ASSERT_TRUE(host.Print(Job(printer, 2, false), &ps)) << host.Error();
    const fs::path golden = fs::path(QZX_PSHOST_GOLDEN);
    // Any value of QZX_UPDATE_GOLDEN, even an empty one, switches the test from comparing to
    // rewriting.
    const bool update = std::getenv("QZX_UPDATE_GOLDEN") != nullptr;
    std::vector<DWORD> points;
    // Each point once, in the order it was first reached, however many pages reach it.
    for (const auto& call : host.Calls())
        if (call.name == "Command" &&
            std::find(points.begin(), points.end(), call.point) == points.end())
            points.push_back(call.point);
    for (DWORD point : points) {
        const std::string text = Normalised(host.InjectedAt(point));
        const fs::path file = golden / ("point-" + std::to_string(point) + ".txt");
        if (update) {
            // A point that injected nothing keeps no golden file, and the compare branch treats a
            // missing file as empty text.
            if (text.empty()) {
                fs::remove(file);
            } else {
                std::ofstream(file, std::ios::binary) << text;
            }
            continue;
        }
        EXPECT_EQ(text, fs::exists(file) ? Read(file) : std::string()) << file;
    }
}

TEST_F(KwpsrJob, ADamagedOrForeignDevmodeFallsBackToTheDefaults) {
    const std::u16string printer = InstallPrinter("devmode", true);
    // 220 public bytes plus a 64-byte private area, every byte filled with the same noise value.
    std::vector<std::uint8_t> damaged(220 + 64, 0xA5);
    // Bytes 68 and 70 are the low bytes of dmSize and dmDriverExtra: a public size of 220 and a
    // private area of 64.
    damaged[68] = 220;  // a whole public part whose private area is noise
    damaged[69] = 0;
    damaged[70] = 64;
    damaged[71] = 0;
    // The OEM_DMEXTRAHEADER at offset 220 gets a size of 64, matching its area; its signature,
    // version and the rest stay noise.
    damaged[220] = 64;  // a block header that fits its area, then noise
    damaged[221] = damaged[222] = damaged[223] = 0;
    std::vector<std::uint8_t> foreign = damaged;
    // Only the signature field is changed to four other bytes, so the block is well formed but not
    // the plug-in's own.
    foreign[224] = 'Q', foreign[225] = 'Z', foreign[226] = 'X', foreign[227] = 'I';
    for (const auto& bytes : {damaged, foreign}) {
        peers::PsDriverHost host;
        ASSERT_TRUE(host.Load(u"" QZX_KWPSR));
        peers::HostJob job = Job(printer, 1, false);
        job.devmode = bytes;
        std::string ps;
        ASSERT_TRUE(host.Print(job, &ps)) << host.Error();
        EXPECT_TRUE(peers::CheckDsc(ps).ok());
        ExpectRenders(ps, 1, "devmode");
    }
}

TEST_F(KwpsrJob, ADocumentNameNeverBreaksAComment) {
    const std::u16string printer = InstallPrinter("title", true);
    peers::PsDriverHost host;
    ASSERT_TRUE(host.Load(u"" QZX_KWPSR));
    peers::HostJob job = Job(printer, 1, false);
    // CR, LF, a DSC end marker, a PostScript operator, U+2028 and parentheses, each of which could
    // break a comment line or the program.
    job.documentName = u"Q3\r\n%%EOF\r\nshowpage \u2028 (x)";
    std::string ps;
    ASSERT_TRUE(host.Print(job, &ps)) << host.Error();
    const peers::DscReport dsc = peers::CheckDsc(ps);
    EXPECT_TRUE(dsc.ok()) << (dsc.errors.empty() ? "" : dsc.errors.front());
    std::size_t pairs = 0;
    // Counts CRLF pairs; if it equals the number of CR bytes, no CR ever appears except right
    // before an LF.
    for (std::size_t at = 0; (at = ps.find("\r\n", at)) != std::string::npos; at += 2) ++pairs;
    EXPECT_EQ(pairs, static_cast<std::size_t>(std::count(ps.begin(), ps.end(), '\r')))
        << "a CR only ever ends a line";
    ExpectRenders(ps, 1, "title");
}

// A name of any length gives a title line of at most 255 bytes before its line
// end, cut before a character's first byte: as much of the name as fits.
TEST_F(KwpsrJob, ALongDocumentNameIsCutToALineOf255Bytes) {
    const std::u16string printer = InstallPrinter("longtitle", false);
    peers::PsDriverHost host;
    ASSERT_TRUE(host.Load(u"" QZX_KWPSR));
    struct Case {
        const char* what;
        std::u16string name;
    };
    const Case cases[] = {
        {"100,000 ASCII characters", std::u16string(100000, u'a')},
        {"two-byte characters", std::u16string(50000, u'\u00e9')},
        {"three-byte characters after one byte", u"x" + std::u16string(30000, u'\u20ac')},
        {"four-byte characters after two bytes",
         [] {
             std::u16string name = u"xy";
             for (int i = 0; i < 20000; ++i) name += u"\U0001F600";
             return name;
         }()},
        {"a name that fits", std::u16string(244, u'b')},
    };
    constexpr std::string_view kTitle = "%%QZTitle: ";
    for (const Case& c : cases) {
        peers::HostJob job = Job(printer, 1, false);
        job.documentName = c.name;
        std::string ps;
        ASSERT_TRUE(host.Print(job, &ps)) << c.what << ": " << host.Error();
        const std::size_t at = ps.find(kTitle);
        ASSERT_NE(at, std::string::npos) << c.what;
        const std::size_t end = ps.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << c.what;
        const std::string line = ps.substr(at, end - at);
        EXPECT_LE(line.size(), 255u) << c.what;
        const std::string title = line.substr(kTitle.size());
        const std::string whole = platform::Utf16ToUtf8(c.name);
        // The title must be a prefix of the name's UTF-8 bytes.
        EXPECT_EQ(whole.compare(0, title.size(), title), 0) << c.what;
        // Cut before a character's first byte, and no sooner than needed.
        if (title.size() < whole.size()) {
            // The first byte left out must not be a continuation byte (10xxxxxx), so no character
            // is split.
            EXPECT_NE(static_cast<unsigned char>(whole[title.size()]) & 0xC0, 0x80) << c.what;
            // Moves past the continuation bytes of the first left-out character to find where it
            // ends; in the four-byte case that is 246.
            std::size_t next = title.size() + 1;
            while (next < whole.size() && (static_cast<unsigned char>(whole[next]) & 0xC0) == 0x80)
                ++next;
            // Even that next whole character would take the line past 255 (11 + 246 = 257), so the
            // cut came no sooner than needed.
            EXPECT_GT(kTitle.size() + next, 255u) << c.what;
        }
        const peers::DscReport dsc = peers::CheckDsc(ps);
        EXPECT_TRUE(dsc.ok()) << c.what << ": " << (dsc.errors.empty() ? "" : dsc.errors.front());
    }
}

std::vector<std::uint8_t> DevmodeAskingForTheMonitor(const std::u16string& ppd) {
    // The callback sets the job-monitor option to true in the current settings and reports
    // success, so JobDevmode builds a DEVMODE from the given PPD with that one setting changed.
    return peers::JobDevmode(ppd, [](model::CBaseSoup* soup, model::KVCache* current) {
        const settings::CKeyOptSetting monitor(
            soup->GetPredefinedSlot(model::QZ_PROP_JOBMONITOR, true),
            soup->GetPredefinedSlot(model::QZ_PROP_TRUE, true));
        current->Set(&monitor);
        return true;
    });
}

TEST_F(KwpsrJob, TheJobMonitorStartsWhenTheJobAsksForItAndOnlyForAUser) {
    const std::u16string printer = InstallPrinter("monitor", true);
    // The plug-in in a folder of its own with the monitor library beside it,
    // and the system's rundll32.
    const fs::path folder = fs::path(platform::PlatformRoot()) / "Driver Files";
    fs::create_directories(folder);
    fs::copy_file(QZX_KWPSR, folder / "libKWPSR.so");
    fs::create_symlink(QZX_JOBMONITOR_PEERS "/qvjm.dll", folder / "qvjm.dll");
    char16_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    fs::create_symlink(QZX_JOBMONITOR_PEERS "/rundll32.exe",
                       std::u16string(system) + u"/rundll32.exe");
    const std::string ppd = platform::PlatformRoot() + "/drivers-monitor/QZXZARNA.PPD";
    const std::vector<std::uint8_t> devmode =
        DevmodeAskingForTheMonitor(std::u16string(ppd.begin(), ppd.end()));
    ASSERT_FALSE(devmode.empty());
    const std::string plugin = (folder / "libKWPSR.so").string();
    const std::string log = platform::PlatformRoot() + "/jobmonitor/invocations.log";

    struct Case {
        const char* what;
        const char* sid;
        bool asked;
        bool starts;
    } cases[] = {
        {"the system account", "S-1-5-18", true, false},
        {"a user who did not ask", "S-1-22-1-4000001", false, false},
        {"a user who asked", "S-1-22-1-4000001", true, true},
    };
    for (const Case& c : cases) {
        // The system account never starts the monitor, even when asked; a user starts it only when
        // the job's DEVMODE asks.
        setenv("QZX_USER_SID", c.sid, 1);
        peers::PsDriverHost host;
        ASSERT_TRUE(host.Load(std::u16string(plugin.begin(), plugin.end()))) << host.Error();
        peers::HostJob job = Job(printer, 1, false);
        if (c.asked) job.devmode = devmode;
        std::string ps;
        ASSERT_TRUE(host.Print(job, &ps)) << c.what << ": " << host.Error();
        // The job says whether the monitor was asked for, in every case, whether or not it starts.
        EXPECT_NE(ps.find(c.asked ? "/QZJobMonitor true def" : "/QZJobMonitor false def"),
                  std::string::npos)
            << c.what;
        std::string recorded;
        // Polls every 10 ms: up to about 30 s when a start is expected, and only about 200 ms to
        // confirm that none happens.
        for (int i = 0; i < (c.starts ? 3000 : 20); ++i) {
            recorded = Read(log);
            if (recorded.find("qvjm autorun") != std::string::npos) break;
            Sleep(10);
        }
        EXPECT_EQ(recorded.find("qvjm autorun") != std::string::npos, c.starts) << c.what;
        if (c.starts) {
            // The logged line must name the monitor library in the plug-in's folder and its
            // autorun entry point.
            EXPECT_NE(recorded.find("|" + (folder / "qvjm.dll").string() + ",autorun\n"),
                      std::string::npos)
                << recorded;
        }
    }
    // Cleared so tests that run later see no user SID.
    unsetenv("QZX_USER_SID");
}

TEST_F(KwpsrJob, TwoDevicesInOneProcessKeepTheirStatesApart) {
    const std::u16string printer = InstallPrinter("two", true);
    std::string outs[2];
    bool printed[2] = {false, false};
    // Each thread owns its host and writes only its own index of outs and printed; the main thread
    // reads them only after both joins.
    auto print = [&](int i) {
        peers::PsDriverHost host;
        if (!host.Load(u"" QZX_KWPSR)) return;
        // Thread 0 prints 2 portrait pages as "Alpha" and thread 1 prints 3 landscape pages as
        // "Beta", so any mixing shows up in the titles, the orientation or the page count.
        peers::HostJob job = Job(printer, 2 + i, i == 1);
        job.documentName = i == 0 ? u"Alpha" : u"Beta";
        printed[i] = host.Print(job, &outs[i]);
    };
    std::thread a(print, 0);
    std::thread b(print, 1);
    a.join();
    b.join();
    ASSERT_TRUE(printed[0] && printed[1]);
    EXPECT_NE(outs[0].find("%%QZTitle: Alpha\r\n"), std::string::npos);
    EXPECT_EQ(outs[0].find("Beta"), std::string::npos);
    EXPECT_NE(outs[1].find("%%QZTitle: Beta\r\n"), std::string::npos);
    EXPECT_EQ(outs[1].find("Alpha"), std::string::npos);
    EXPECT_NE(outs[0].find("%%Orientation: Portrait"), std::string::npos);
    EXPECT_NE(outs[1].find("%%Orientation: Landscape"), std::string::npos);
    EXPECT_EQ(peers::CheckDsc(outs[0]).pages, 2);
    EXPECT_EQ(peers::CheckDsc(outs[1]).pages, 3);
}

// A secure-print job: its identifier, department password and PIN travel in
// the job's DEVMODE. With the model's .OEM module the PIN goes out
// enciphered; without it the PIN cannot be enciphered, and the document is
// refused rather than printed with its secure settings missing or in clear.
TEST_F(KwpsrJob, ASecurePrintJobPrintsItsTextsOrIsRefused) {
    // Three job-note keys for the secure-print texts, and a hidden key that writes the PIN into a
    // PostScript definition.
    const std::string secureKeys =
        "*QZXJobNote *QZSecureID/Secure Print: 16: SecPrint\n"
        "*QZXJobNote *QZDeptPassword/Department: 16: Member|TimeToPrint\n"
        "*QZXJobNote *QZSecurePin/PIN: 16: Encrypt\n"
        "*%QZXNONUI_QZSecurePin: \"/QZXSecurePin (<*QZSecurePin>) def\"\n";
    for (const bool module : {true, false}) {
        const std::string name = module ? "secure" : "secure-bare";
        const std::u16string printer = InstallPrinter(name, true);
        const fs::path folder = fs::path(platform::PlatformRoot()) / ("drivers-" + name);
        std::ofstream(folder / "QZXZARNA.PPD", std::ios::app) << secureKeys;
        // The bare variant is installed with its modules, then its .OEM module is removed, so only
        // the module's absence differs between the two passes.
        if (!module) fs::remove(folder / "QZXZARNA.OEM");
        const std::string ppd = (folder / "QZXZARNA.PPD").string();
        peers::HostJob job = Job(printer, 2, false);
        job.devmode = peers::JobDevmode(
            std::u16string(ppd.begin(), ppd.end()),
            [](model::CBaseSoup* soup, model::KVCache* current) {
                // Finds each key's slot and its note setting and stores the text; any missing
                // slot, setting or rejected text makes the callback fail.
                for (auto [key, value] :
                     {std::pair{u"*QZSecureID", u"ID42"}, std::pair{u"*QZDeptPassword", u"dept9"},
                      std::pair{u"*QZSecurePin", u"4711"}}) {
                    const model::SoupSlotID slot = soup->Find(key);
                    auto* note = slot.IsValid()
                                     ? dynamic_cast<settings::CKeyNoteSetting*>(current->Find(slot))
                                     : nullptr;
                    if (note == nullptr || !note->SetText(soup, nullptr, key, value)) return false;
                }
                return true;
            });
        ASSERT_FALSE(job.devmode.empty()) << name;
        peers::PsDriverHost host;
        ASSERT_TRUE(host.Load(u"" QZX_KWPSR));
        std::string ps;
        const bool printed = host.Print(job, &ps);
        // The PIN's digits must not appear anywhere in the output, whether the job printed or was
        // refused.
        EXPECT_EQ(ps.find("4711"), std::string::npos) << name << ": the PIN in clear";
        if (!module) {
            EXPECT_FALSE(printed) << name;
            // The refusal comes at DrvStartDoc, as with the fixture's refused document name.
            EXPECT_NE(host.Error().find("DrvStartDoc"), std::string::npos) << host.Error();
            continue;
        }
        ASSERT_TRUE(printed) << name << ": " << host.Error();
        const peers::DscReport dsc = peers::CheckDsc(ps);
        EXPECT_TRUE(dsc.ok()) << (dsc.errors.empty() ? "" : dsc.errors.front());
        EXPECT_NE(ps.find("%% @@DEV=SECUREPRINT\r\n"), std::string::npos);
        EXPECT_NE(ps.find("%%DeptPassword: dept9\r\n"), std::string::npos);
        EXPECT_NE(ps.find("/QZXSecurePin ("), std::string::npos);
        // The secure-print marker must be in the header comments, before %%EndComments.
        EXPECT_LT(ps.find("%% @@DEV=SECUREPRINT"), ps.find("%%EndComments"));
        ExpectRenders(ps, 2, name);
    }
}

// A job with a watermark: the resource is defined once in the setup and drawn
// on every page, and Ghostscript runs it.
TEST_F(KwpsrJob, AWatermarkIsDefinedAtSetupAndDrawnOnEveryPage) {
    InstallPrinter("watermark", true);
    const fs::path folder = fs::path(platform::PlatformRoot()) / "drivers-watermark";
    // The sample model carries the watermark as a job note, so the private
    // block holds its description.
    ASSERT_NE(Read(folder / "QZXZARNA.PPD").find("*QZXJobNote *QZ_WatermarkStr/"),
              std::string::npos);
    const std::string ppd = (folder / "QZXZARNA.PPD").string();
    // InstallPrinter returns the name it was given, so the job can name the printer directly.
    peers::HostJob job = Job(u"watermark", 3, false);
    // The watermark's description string is passed to WatermarkDevmode unchanged; the test only
    // checks what reaches the job.
    job.devmode = peers::WatermarkDevmode(std::u16string(ppd.begin(), ppd.end()),
                                          u"0,0,0,0,0,5,6,7,450,9,10,48,Helvetica,CONFIDENTIAL");
    ASSERT_FALSE(job.devmode.empty());
    peers::PsDriverHost host;
    ASSERT_TRUE(host.Load(u"" QZX_KWPSR));
    std::string ps;
    ASSERT_TRUE(host.Print(job, &ps)) << host.Error();
    const peers::DscReport dsc = peers::CheckDsc(ps);
    EXPECT_TRUE(dsc.ok()) << (dsc.errors.empty() ? "" : dsc.errors.front());
    // The watermark resource is defined in the text injected at the start of the setup.
    EXPECT_NE(host.InjectedAt(PSINJECT_BEGINSETUP).find("QZXWaterMark"), std::string::npos);
    std::size_t shows = 0;
    const std::string pages = host.InjectedAt(PSINJECT_SHOWPAGE);
    // Every occurrence in the text injected at each page's end is counted; three pages should give
    // exactly three.
    for (std::size_t at = 0; (at = pages.find("QZXWaterMark", at)) != std::string::npos; ++at)
        ++shows;
    EXPECT_EQ(shows, 3u) << pages;
    ExpectRenders(ps, 3, "watermark");
}

}  // namespace
