/*
 * Checks the PostScript driver host against a fixture plug-in and against its own plug-in-free
 * path, using a printer of the sample model that the fixture installs once for the whole suite.
 * Each test builds a HostJob from Job(), hands it to PsDriverHost::Print, and then inspects either
 * the host's recorded call list (Calls, InjectedAt, Points) or the PostScript text it produced.
 * Produced jobs are also checked with the DSC checker and rendered by Ghostscript. Load must come
 * before any Print that uses the plug-in; jobs marked withoutPlugin need no Load.
 */
#include "peers/pshost/host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peers/pshost/dsc.h"
#include "peers/pshost/gsrun.h"
#include "platform/base/root.h"
#include "platform/print/spooler.h"

namespace {

// Counts non-overlapping occurrences by resuming each search just past the previous match, so
// "aaaa" holds "aa" twice, not three times.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// A printer of the sample model, installed once per test process.
class Host : public ::testing::Test {
  protected:
    // gtest runs this once, before the suite's first test, so every test shares the one "Zarna
    // Host" printer and its sample PPD.
    static void SetUpTestSuite() {
        platform::PrinterSetup setup;
        setup.name = u"Zarna Host";
        setup.driver = u"QZX Zarna PS";
        setup.port = u"FILE:";
        setup.dataFile = u"" QZX_SAMPLE_DIR "/QZXZARNA.PPD";
        platform::AddPrinter(setup);
    }
    // Only printer, document name and page count are set; each test changes the other HostJob
    // fields it needs.
    peers::HostJob Job(int pages = 2) {
        peers::HostJob job;
        job.printer = u"Zarna Host";
        job.documentName = u"Report";
        job.pages = pages;
        return job;
    }
    // Renders the job with Ghostscript: every page, no error.
    void ExpectRenders(const std::string& ps, int pages) {
        // Every call writes the same job.ps under the platform root, overwriting the previous job,
        // so only the latest rendering can be inspected afterwards.
        const std::string path = platform::PlatformRoot() + "/job.ps";
        std::ofstream(path, std::ios::binary) << ps;
        const peers::GsResult gs = peers::RunGhostscript(path);
        EXPECT_TRUE(gs.ok()) << gs.output;
        EXPECT_EQ(gs.pages, pages) << gs.output;
    }
    // Keeps only the injection points of the "Command" calls, in call order, repeats included, so
    // one page's points show up once per page.
    std::vector<DWORD> Points(const peers::PsDriverHost& host) {
        std::vector<DWORD> points;
        for (const auto& call : host.Calls())
            if (call.name == "Command") points.push_back(call.point);
        return points;
    }
};

TEST_F(Host, PrintsThroughThePluginInDriverOrder) {
    peers::PsDriverHost host;
    ASSERT_TRUE(host.Load(u"" QZX_PSHOST_FIXTURE));
    std::string ps;
    ASSERT_TRUE(host.Print(Job(2), &ps)) << host.Error();

    // Every call except Command, so the driver's entry points can be compared in order without the
    // injection traffic between them.
    std::vector<std::string> names;
    for (const auto& call : host.Calls())
        if (call.name != "Command") names.push_back(call.name);
    const std::vector<std::string> head = {
        "DllGetClassObject", "CreateInstance", "PublishDriverInterface",
        "GetInfo",           "DevMode SIZE",   "DevMode DEFAULT",
        "EnableDriver",      "EnablePDEV",     "DrvStartDoc",
        "DrvStartPage",      "DrvTextOut",     "DrvRealizeBrush",
        "DrvFillPath",       "DrvBitBlt",      "DrvSendPage"};
    // Needs room for the 15 head names plus the 3 tail names before either slice is taken, so an
    // ASSERT stops the test instead of reading past the vector.
    ASSERT_GE(names.size(), head.size() + 3);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + head.size()), head);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"DrvEndDoc", "DisablePDEV", "DisableDriver"}));
    EXPECT_EQ(host.Calls()[3].result, 0x54584946u);  // the plug-in's signature

    // The points as a PostScript driver reaches them, the page points per page.
    const std::vector<DWORD> page = {100, 106, 107, 200, 101, 102, 103, 105, 201};
    // 14 points before the first page, then the 9 page points once for each of the 2 pages, then 5
    // closing points: 37 points in all.
    std::vector<DWORD> expected = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), page.begin(), page.end());
    expected.insert(expected.end(), {18, 4, 21, 19, 20});
    EXPECT_EQ(Points(host), expected);

    // What the plug-in writes lands where it was asked; a point it handled
    // replaces the driver's own comment there.
    EXPECT_EQ(host.InjectedAt(101), "% fixture 101 page 1\r\n% fixture 101 page 2\r\n");
    // One %%Orientation line shows that the plug-in's text at that point replaced the driver's own
    // comment rather than adding a second one.
    EXPECT_EQ(Count(ps, "%%Orientation:"), 1);
    EXPECT_LT(ps.find("% fixture 16 "), ps.find("%%BeginFeature: *PageSize Letter"));
    EXPECT_NE(ps.find("%%BeginFeature: *PageSize Letter\r\n<</PageSize [612 792] /ImagingBBox "
                      "null>> setpagedevice\r\n%%EndFeature"),
              std::string::npos);
    // The core options were asked through the service interface? Not by this
    // plug-in; the host answers them all the same.
    const peers::DscReport dsc = peers::CheckDsc(ps);
    EXPECT_TRUE(dsc.ok()) << dsc.errors.front();
    EXPECT_EQ(dsc.pages, 2);
    ExpectRenders(ps, 2);
}

TEST_F(Host, ResetPDEVMidJobCarriesTheStateToTheNewDevice) {
    peers::PsDriverHost host;
    ASSERT_TRUE(host.Load(u"" QZX_PSHOST_FIXTURE));
    peers::HostJob job = Job(3);
    // Resetting after page 1 of 3 means pages 2 and 3 are drawn on the device created by
    // ResetPDEV.
    job.resetAfterPage = 1;
    std::string ps;
    ASSERT_TRUE(host.Print(job, &ps)) << host.Error();
    int resets = 0;
    for (const auto& call : host.Calls()) resets += call.name == "ResetPDEV";
    EXPECT_EQ(resets, 1);
    // The plug-in's page count went on in the new device; the pages after the
    // reset are landscape.
    EXPECT_EQ(host.InjectedAt(101),
              "% fixture 101 page 1\r\n% fixture 101 page 2\r\n% fixture 101 page 3\r\n");
    // Two landscape pages: the two drawn after the reset.
    EXPECT_EQ(Count(ps, "%%PageOrientation: Landscape"), 2);
    EXPECT_TRUE(peers::CheckDsc(ps).ok());
    ExpectRenders(ps, 3);
}

TEST_F(Host, AJobsDevmodeIsMergedOnlyWhenItIsWhole) {
    DEVMODEW dm{};
    // With dmSize equal to the full public struct and only DM_ORIENTATION set, a merge can only
    // change the orientation.
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_ORIENTATION;
    dm.dmOrientation = DMORIENT_LANDSCAPE;
    dm.dmDriverExtra = 16;
    // The OEM_DMEXTRAHEADER fields are size, signature and version; a size of 16 fills the 16-byte
    // private area declared by dmDriverExtra exactly.
    const OEM_DMEXTRAHEADER block{16, 0x54584946, 1};
    std::vector<std::uint8_t> whole(sizeof dm + 16);
    std::memcpy(whole.data(), &dm, sizeof dm);
    std::memcpy(whole.data() + sizeof dm, &block, sizeof block);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool merged;
        bool landscape;
    } cases[] = {
        {"whole", whole, true, true},
        {"private area beyond the bytes", {whole.begin(), whole.end() - 1}, false, false},
        {"a block larger than its area",
         [&] {
             auto b = whole;
             // Raises the block header's size to 17, one more than its 16-byte area; the expected
             // landscape result shows the public part still applies while the private block is not
             // merged.
             b[sizeof dm] = 17;
             return b;
         }(),
         false, true},
        {"another public size",
         [&] {
             auto b = whole;
             // Byte 68 is the low byte of DEVMODEW's dmSize, so the public part claims a size
             // other than the struct's own.
             b[68] = 200;
             return b;
         }(),
         false, false},
        {"too short", {whole.begin(), whole.begin() + 100}, false, false},
    };
    for (const Case& c : cases) {
        // A fresh host for each case, so "DevMode MERGE" can only come from this case's calls.
        peers::PsDriverHost host;
        ASSERT_TRUE(host.Load(u"" QZX_PSHOST_FIXTURE));
        peers::HostJob job = Job(1);
        job.devmode = c.bytes;
        std::string ps;
        ASSERT_TRUE(host.Print(job, &ps)) << c.what << ": " << host.Error();
        bool merged = false;
        for (const auto& call : host.Calls()) merged = merged || call.name == "DevMode MERGE";
        EXPECT_EQ(merged, c.merged) << c.what;
        EXPECT_EQ(Count(ps, "%%PageOrientation: Landscape"), c.landscape ? 1 : 0) << c.what;
    }
}

TEST_F(Host, ADocumentRefusedAtStartDocEndsTheJobAndFreesTheDevice) {
    peers::PsDriverHost host;
    ASSERT_TRUE(host.Load(u"" QZX_PSHOST_FIXTURE));
    peers::HostJob job = Job(1);
    // The fixture plug-in refuses a document with this name at DrvStartDoc.
    job.documentName = u"refuse";
    std::string ps;
    EXPECT_FALSE(host.Print(job, &ps));
    EXPECT_NE(host.Error().find("DrvStartDoc"), std::string::npos);
    EXPECT_EQ(ps, "");
    // At least two calls must exist before the last two are indexed.
    ASSERT_GE(host.Calls().size(), 2u);
    // Even after a refused start, the device is disabled and then the driver, in that order, as
    // the last two calls.
    EXPECT_EQ(host.Calls()[host.Calls().size() - 2].name, "DisablePDEV");
    EXPECT_EQ(host.Calls().back().name, "DisableDriver");
}

TEST_F(Host, WritesTheSameJobWithoutAPlugin) {
    peers::PsDriverHost host;
    peers::HostJob job = Job(2);
    // No Load is needed when the host writes the job itself, and no injection points are reached
    // at all.
    job.withoutPlugin = true;
    job.landscape = true;
    job.coreOptions = {{"PageSize", "A4"}, {"Duplex", "DuplexTumble"}};
    std::string ps;
    ASSERT_TRUE(host.Print(job, &ps)) << host.Error();
    EXPECT_TRUE(Points(host).empty());
    // 595 by 842 points is A4, so the PageSize option chose the bounding box.
    EXPECT_NE(ps.find("%%BoundingBox: 0 0 595 842"), std::string::npos);
    EXPECT_NE(ps.find("%%BeginFeature: *Duplex DuplexTumble\r\n<</Duplex true /Tumble true>>"),
              std::string::npos);
    EXPECT_NE(ps.find("%%Orientation: Landscape"), std::string::npos);
    EXPECT_TRUE(peers::CheckDsc(ps).ok());
    ExpectRenders(ps, 2);
}

// A printer of the sample model whose PPD ends with the lines given.
std::u16string VariantPrinter(const std::string& name, const std::string& lines) {
    namespace fs = std::filesystem;
    // Each variant gets its own folder, holding fresh copies of the PPD and its include file; the
    // extra lines are then appended to that PPD copy alone.
    const fs::path folder = fs::path(platform::PlatformRoot()) / ("variant-" + name);
    fs::create_directories(folder);
    for (const char* file : {"QZXZARNA.PPD", "QZXFONTS.INC"})
        fs::copy_file(fs::path(QZX_SAMPLE_DIR) / file, folder / file,
                      fs::copy_options::overwrite_existing);
    std::ofstream(folder / "QZXZARNA.PPD", std::ios::app) << lines;
    platform::PrinterSetup setup;
    setup.name = u"Variant " + std::u16string(name.begin(), name.end());
    setup.driver = u"QZX Zarna PS";
    setup.port = u"FILE:";
    const std::string ppd = (folder / "QZXZARNA.PPD").string();
    setup.dataFile = std::u16string(ppd.begin(), ppd.end());
    // An empty name when the printer cannot be added, so the Print that follows reports the
    // failure.
    return platform::AddPrinter(setup) ? setup.name : std::u16string();
}

// A custom page size goes into the setup as the PPD's invocation behind its
// values, in the order and within the ranges the PPD gives, and the document
// is laid out at that size.
TEST_F(Host, ACustomPageSizeTakesThePPDsInvocationAndRanges) {
    // The invocation is expected back verbatim, right after the values line inside the
    // CustomPageSize feature.
    const std::string invocation = "pop pop pop <</PageSize [5 -2 roll]>> setpagedevice";
    const std::string custom = "*CustomPageSize True: \"" + invocation + "\"\n";
    const std::string points =
        "*ParamCustomPageSize Width: 1 points 72 1224\n"
        "*ParamCustomPageSize Height: 2 points 72 1224\n"
        "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
        "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
        "*ParamCustomPageSize Orientation: 5 int 0 3\n";
    struct Case {
        const char* name;
        std::string ppd;     // after the *CustomPageSize line
        const char* size;    // the "%CustomPageSize" option; null: none
        const char* values;  // the values line of the feature
        const char* box;     // the document's bounding box
    } cases[] = {
        {"points", points, "595.5 842", "595.5 842 0 0 0", "0 0 596 842"},
        {"the long form", points, "595 842 0 0 LongEdge", "595 842 0 0 0", "0 0 595 842"},
        {"the order and ranges the PPD gives",
         "*ParamCustomPageSize Height: 1 points 72 1224\n"
         "*ParamCustomPageSize Width: 2 points 72 1224\n"
         "*ParamCustomPageSize Orientation: 3 int 1 3\n"
         "*ParamCustomPageSize WidthOffset: 4 points 12 100\n"
         "*ParamCustomPageSize HeightOffset: 5 points 0 0\n",
         "400 500", "500 400 1 12 0", "0 0 400 500"},
        {"inches, held within the range",
         "*ParamCustomPageSize Width: 1 inches 1 11\n"
         "*ParamCustomPageSize Height: 2 inches 1 11\n",
         "720 900", "10 11 0 0 0", "0 0 720 792"},
        {"the largest medium", points + "*MaxMediaWidth: \"500\"\n*MaxMediaHeight: \"600\"\n",
         "612 792", "500 600 0 0 0", "0 0 500 600"},
        {"no size: the default paper's", points, nullptr, "612 792 0 0 0", "0 0 612 792"},
        {"an empty size", points, "0.00 0.00", "612 792 0 0 0", "0 0 612 792"},
        {"a size no DEVMODE holds", points, "1e9 792", "612 792 0 0 0", "0 0 612 792"},
        {"not numbers", points, "wide tall", "612 792 0 0 0", "0 0 612 792"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers::PsDriverHost host;
        peers::HostJob job = Job(1);
        // n++ gives each case its own folder and printer ("custom0", "custom1", ...), each holding
        // only its own PPD lines.
        job.printer = VariantPrinter("custom" + std::to_string(n++), custom + c.ppd);
        job.withoutPlugin = true;
        job.coreOptions = {{"PageSize", "CustomPageSize"}};
        // A null size adds no "%CustomPageSize" option, so the host has to fall back to the
        // default paper's values.
        if (c.size != nullptr) job.coreOptions.push_back({"%CustomPageSize", c.size});
        std::string ps;
        ASSERT_TRUE(host.Print(job, &ps)) << host.Error();
        EXPECT_NE(ps.find("\r\n%%BeginFeature: *CustomPageSize True\r\n" + std::string(c.values) +
                          "\r\n" + invocation + "\r\n%%EndFeature\r\n"),
                  std::string::npos)
            << ps;
        // When the custom size is taken, no ordinary PageSize feature may appear alongside it.
        EXPECT_EQ(Count(ps, "%%BeginFeature: *PageSize "), 0);
        // Both box comments must carry exactly the rounded custom size, each exactly once.
        EXPECT_EQ(Count(ps, "%%BoundingBox: " + std::string(c.box) + "\r\n"), 1);
        EXPECT_EQ(Count(ps, "%%PageBoundingBox: " + std::string(c.box) + "\r\n"), 1);
        EXPECT_TRUE(peers::CheckDsc(ps).ok());
        ExpectRenders(ps, 1);
    }
}

// An option the PPD does not offer for a feature leaves the feature at its
// default, so the job still carries its code; the driver's own features and
// options reached only through the hidden prefix are taken.
TEST_F(Host, AnOptionThePPDDoesNotOfferKeepsTheDefault) {
    struct Case {
        const char* feature;
        const char* option;
        const char* expected;  // a line of the job
    } cases[] = {
        {"PageSize", "CustomPageSize", "%%BeginFeature: *PageSize Letter\r\n"},
        {"PageSize", "Legal", "%%BeginFeature: *PageSize Letter\r\n"},
        {"Duplex", "Sideways", "%%BeginFeature: *Duplex None\r\n"},
        {"InputSlot", "Tray3", "%%BeginFeature: *InputSlot Tray3\r\n"},
        {"%OutputPSLevel", "2", "%%LanguageLevel: 2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.feature) + "=" + c.option);
        peers::PsDriverHost host;
        peers::HostJob job = Job(1);
        job.withoutPlugin = true;
        job.coreOptions = {{c.feature, c.option}};
        std::string ps;
        ASSERT_TRUE(host.Print(job, &ps)) << host.Error();
        EXPECT_EQ(Count(ps, c.expected), 1) << ps;
        EXPECT_EQ(Count(ps, "%%BoundingBox: 0 0 612 792\r\n"), 1);
    }
}

TEST_F(Host, ADocumentNameReachesTheJobOnlyAsTextAndString) {
    // Parentheses and the backslash are escaped; CR and the byte 0xE9 become the octal escapes
    // \015 and \351.
    EXPECT_EQ(peers::PsString("a(b)\\c\r\xE9"), "(a\\(b\\)\\\\c\\015\\351)");
    // Each of CR, LF and tab becomes one space, so nothing in the name can start a new comment
    // line.
    EXPECT_EQ(peers::DscText("a\r\n%%EOF\tb", 200), "a  %%EOF b");
    // The second argument caps the length: 3 leaves "abc".
    EXPECT_EQ(peers::DscText("abcdef", 3), "abc");
    peers::PsDriverHost host;
    peers::HostJob job = Job(1);
    job.withoutPlugin = true;
    job.documentName = u"Q3 (draft) \\\r\n%%EOF\r\nshowpage";
    std::string ps;
    ASSERT_TRUE(host.Print(job, &ps)) << host.Error();
    const peers::DscReport dsc = peers::CheckDsc(ps);
    EXPECT_TRUE(dsc.ok()) << dsc.errors.front();
    // In the title comment the parentheses and backslash stay as they are, and each of the name's
    // CR and LF becomes a space.
    EXPECT_NE(ps.find("%%Title: Q3 (draft) \\  %%EOF  showpage\r\n"), std::string::npos);
    ExpectRenders(ps, 1);
}

TEST_F(Host, RefusesWhatItCannotLoadOrFind) {
    peers::PsDriverHost host;
    // Loading again lets go of the library loaded before.
    ASSERT_TRUE(host.Load(u"" QZX_PSHOST_FIXTURE));
    // A second Load on the same host succeeds, and the following Print works with the library
    // loaded this time.
    ASSERT_TRUE(host.Load(u"" QZX_PSHOST_FIXTURE));
    std::string printed;
    EXPECT_TRUE(host.Print(Job(1), &printed)) << host.Error();
    EXPECT_FALSE(host.Load(u"/nonexistent/libKWPSR.so"));
    // A failed Load leaves no module behind, including the one loaded before it.
    EXPECT_EQ(host.Module(), nullptr);
    peers::HostJob job = Job(1);
    job.printer = u"No Such Printer";
    job.withoutPlugin = true;
    std::string ps;
    EXPECT_FALSE(host.Print(job, &ps));
    // An unknown printer fails the job with this exact message, even on the path that needs no
    // plug-in.
    EXPECT_EQ(host.Error(), "no such printer");
}

}  // namespace
