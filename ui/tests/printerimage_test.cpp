/*
 * Checks the printer picture built from an OEM module's bitmaps and the Res.xml description beside
 * it. The fixture copies both files into a temporary folder named v2.0, loads the module as a data
 * file, and wraps it in a COEMInterface that each test reads through. Render draws a PrinterImage
 * for chosen Finisher and OptionalTray options onto a white surface and compares it with a golden
 * PNG. The tests cover which overlays are drawn, the parsed records and name lookups, a module
 * export taking the place of Res.xml, and an XML parser that expands no entities and reads a
 * broken file as an empty description.
 */
#include "integration/pictures/printerimage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/keysetting.h"

namespace fs = std::filesystem;

namespace {

// Widens each byte to one UTF-16 code unit, so it only carries ASCII text, which holds for the
// temporary paths built here.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The .OEM module and its Res.xml copied into a folder whose name holds a dot.
class PrinterPicture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The per-process directory keeps parallel runs apart. The dot in v2.0 lets ResXmlBitmap
        // lookups show that only the file name's extension is replaced.
        folder_ =
            fs::path(::testing::TempDir()) / ("printer-" + std::to_string(::getpid())) / "v2.0";
        fs::create_directories(folder_);
        fs::copy_file(QZX_OEM_MODULE, folder_ / "QZXZARNA.OEM",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(QZX_UI_SOURCE_DIR) / "tests/oem/QZXZARNARes.xml",
                      folder_ / "QZXZARNARes.xml", fs::copy_options::overwrite_existing);
        // LOAD_LIBRARY_AS_DATAFILE maps the module for its resources only and runs none of its
        // code, which is all the picture needs.
        module_ = LoadLibraryExW(Wide((folder_ / "QZXZARNA.OEM").string()).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
        oem_ = std::make_unique<settings::COEMInterface>(module_);
    }
    void TearDown() override {
        // The interface is dropped before the module it was built on is freed, so it never holds a
        // freed handle. Removing the parent also removes the printer-<pid> directory made in
        // SetUp.
        oem_.reset();
        if (module_) FreeLibrary(module_);
        fs::remove_all(folder_.parent_path());
    }

    // The picture drawn for the given options on a white 64 x 60 surface.
    std::vector<std::uint32_t> Render(PrinterImage& image, const char16_t* finisher,
                                      const char16_t* tray, const std::string& golden) {
        // The cache holds exactly the two features the overlays' conditions test. f and t stay
        // alive until Draw has finished with them.
        model::KVCache settings;
        model::CKeyOldSetting f(soup_.Intern(u"Finisher"), soup_.Intern(finisher));
        model::CKeyOldSetting t(soup_.Intern(u"OptionalTray"), soup_.Intern(tray));
        settings.Set(&f);
        settings.Set(&t);
        HDC dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        // A 40-byte BITMAPINFOHEADER for 64 x 60 pixels, 1 plane, 24 bits per pixel, uncompressed.
        // The positive height makes the DIB bottom-up.
        info.bmiHeader = {40, 64, 60, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP surface = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The surface is selected into the DC only while drawing. It is restored before DeleteDC
        // so the bitmap is free to be read and deleted.
        HGDIOBJ old = SelectObject(dc, surface);
        RECT all{0, 0, 64, 60};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        // With a settings cache given, Draw reports 1. TheParserFetchesNothingAndExpandsNoEntities
        // shows it gives 0 for null settings.
        EXPECT_EQ(image.Draw(dc, SIZE{64, 60}, &settings), 1);
        SelectObject(dc, old);
        DeleteDC(dc);
        int w = 0, h = 0;
        std::vector<std::uint32_t> pixels;
        platform::ReadBitmapPixels(surface, w, h, pixels);
        fs::path goldenPath = fs::path(QZX_UI_SOURCE_DIR) / "tests/golden" / golden;
        // Setting QZX_UPDATE_GOLDEN rewrites the golden from this run before the comparison, so
        // the comparison then passes by construction.
        if (std::getenv("QZX_UPDATE_GOLDEN")) platform::SaveBitmapPng(surface, goldenPath.string());
        DeleteObject(surface);
        std::vector<std::uint32_t> expected;
        EXPECT_TRUE(platform::ReadPngFile(goldenPath.string(), w, h, expected)) << goldenPath;
        // Overlays are plain bitmaps: a few pixels of slack, none for whole layers.
        int differing = 0;
        // Only the shared length is compared pixel by pixel. The size check below catches a golden
        // of another size.
        for (std::size_t i = 0; i < pixels.size() && i < expected.size(); ++i)
            differing += pixels[i] != expected[i];
        EXPECT_EQ(expected.size(), pixels.size());
        EXPECT_LE(differing, 8) << golden;
        return pixels;
    }

    fs::path folder_;
    HMODULE module_ = nullptr;
    std::unique_ptr<settings::COEMInterface> oem_;
    model::CStrSoup soup_;
};

TEST_F(PrinterPicture, TheOverlaysOfTheInstalledOptionsAreDrawn) {
    PrinterImage image(oem_.get(), &soup_);
    ASSERT_TRUE(image.HasImages());
    EXPECT_EQ(image.ImageWidth(), 64);
    EXPECT_EQ(image.ImageHeight(), 40);
    auto basic = Render(image, u"None", u"False", "printer_basic.png");
    auto full = Render(image, u"Installed", u"True", "printer_full.png");
    // Row-major with a stride of 64. The mask drops the top byte so only the colour is compared,
    // e.g. (20, 10) reads index 10 * 64 + 20 = 660.
    auto at = [](const std::vector<std::uint32_t>& p, int x, int y) {
        return p[static_cast<std::size_t>(y) * 64 + x] & 0xFFFFFF;
    };
    // The body is drawn in both, its white surroundings let the background through.
    EXPECT_EQ(at(basic, 20, 10), 0x808080u);
    EXPECT_EQ(at(basic, 2, 2), 0xFFFFFFu);
    // The finisher and both trays (one bitmap drawn twice; one condition names
    // a feature the description lacks and holds) only with the options set.
    EXPECT_EQ(at(basic, 60, 10), 0xFFFFFFu);
    // The finisher overlay appears only in the full picture, at the same point that stays white in
    // the basic one.
    EXPECT_EQ(at(full, 60, 10), 0x1E3CC8u);
    EXPECT_EQ(at(basic, 20, 41), 0xFFFFFFu);
    // Two points of the same tray colour, at y 33 and y 41, show the one tray bitmap drawn at two
    // places.
    EXPECT_EQ(at(full, 20, 33), 0xE68C14u);
    EXPECT_EQ(at(full, 20, 41), 0xE68C14u);
    EXPECT_EQ(at(full, 5, 41), 0xFFFFFFu) << "the tray's own mask hides its black surroundings";
}

TEST_F(PrinterPicture, ResXmlEntriesAndNames) {
    // The records come from the module's Res.xml here, because this interface has no bitmap-info
    // export. A result of 0 means the description was read.
    PrinterBitmapInfo info;
    ASSERT_EQ(GetPrinterBitmapInfo(oem_.get(), info), 0);
    ASSERT_EQ(info.records.size(), 4u);
    EXPECT_EQ(info.records[0].maskId, 201) << "maskid 0: the bitmap is its own mask";
    EXPECT_EQ(info.records[0].conditionCount, 0);
    EXPECT_EQ(info.records[0].reserved1, -1);
    EXPECT_EQ(info.records[2].y, 8);
    ASSERT_EQ(info.records[3].conditionCount, 2);
    EXPECT_EQ(std::u16string(info.records[3].conditions[0].feature), u"OptionalTray");
    EXPECT_EQ(std::u16string(info.records[3].conditions[0].option), u"True");
    // The second condition of record 3 names a feature id the description does not know, so its
    // feature name is empty.
    EXPECT_EQ(std::u16string(info.records[3].conditions[1].feature), u"")
        << "an unknown feature id gives no names";

    // The description beside a PPD in a folder named v2.0: the file name's
    // extension is replaced, not the path cut at the folder's dot.
    std::u16string ppd = Wide((folder_ / "QZXZARNA.PPD").string());
    // The lookup finds QZXZARNARes.xml beside the PPD, maps names to bitmap ids, and gives -1 for
    // an unknown name or a null path.
    EXPECT_EQ(FindResXmlBitmapId(ppd.c_str(), u"IDB_LOGO"), 3097);
    EXPECT_EQ(FindResXmlBitmapId(ppd.c_str(), u"IDB_BASE"), 201);
    EXPECT_EQ(FindResXmlBitmapId(ppd.c_str(), u"IDB_ABOUT_ZD"), -1);
    EXPECT_EQ(FindResXmlBitmapId(nullptr, u"IDB_LOGO"), -1);
    std::u16string path;
    // The extension .PPD is swapped for Res.xml, so QZXZARNA.PPD gives QZXZARNARes.xml while the
    // dot in v2.0 is left alone.
    ASSERT_TRUE(ResXmlPathOf(u"C:\\drivers\\v2.0\\QZXZARNA.PPD", false, path));
    EXPECT_EQ(path, u"C:\\drivers\\v2.0\\QZXZARNARes.xml");
    // Passing true with a name that has no extension makes the call fail.
    EXPECT_FALSE(ResXmlPathOf(u"C:\\drivers\\v2.0\\QZXZARNA", true, path));
    // A path longer than the classic 260-character MAX_PATH limit is refused instead of being cut
    // short.
    EXPECT_FALSE(
        ResXmlPathOf((u"C:\\" + std::u16string(260, u'a') + u".PPD").c_str(), false, path));
}

// The records that ExportedBitmapInfo hands out. They are global so that they outlive the call,
// which lets the test compare addresses.
OverlayRecord exportedRecords[2];

// Matches the module export's signature. It fills the record pointer, the count and the first and
// last values, leaves the two middle values untouched, and returns 5 as its result code.
std::int64_t ExportedBitmapInfo(OverlayRecord** records, std::int32_t* count, std::intptr_t* value0,
                                std::intptr_t*, std::intptr_t*, std::intptr_t* value3) {
    exportedRecords[1].bitmapId = 202;
    *records = exportedRecords;
    *count = 2;
    *value0 = 42;
    *value3 = 7;
    return 5;
}

// When the interface has a printerBitmapInfo export, GetPrinterBitmapInfo calls it instead of
// reading Res.xml and passes its return value through.
TEST_F(PrinterPicture, TheModulesExportGoesBeforeResXml) {
    settings::OEMExports exports;
    exports.printerBitmapInfo = reinterpret_cast<FARPROC>(&ExportedBitmapInfo);
    settings::COEMInterface oem(module_, exports);
    PrinterBitmapInfo info;
    EXPECT_EQ(GetPrinterBitmapInfo(&oem, info), 5);
    ASSERT_EQ(info.records.size(), 2u);
    EXPECT_EQ(info.records[1].bitmapId, 202);
    // Different addresses show that info owns its own copy of the records instead of pointing at
    // the module's array.
    EXPECT_NE(info.records.data(), exportedRecords) << "the records are copied";
    EXPECT_EQ(info.values[0], 42);
    EXPECT_EQ(info.values[3], 7);
    // A null interface gives the failure code rather than an empty success.
    EXPECT_EQ(GetPrinterBitmapInfo(nullptr, info), kBitmapInfoFailed);
}

// If the parser expanded the entity, the bmp named &secret; would become IDB_LOGO and the lookup
// would return 7. The -1 shows the file was never read.
TEST_F(PrinterPicture, TheParserFetchesNothingAndExpandsNoEntities) {
    // An entity naming a local file stays unexpanded, and a broken file is an
    // empty description.
    std::ofstream(folder_ / "QZXZARNARes.xml")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE oemdllfeatures [<!ENTITY secret SYSTEM \"file://"
        << (folder_ / "secret.txt").string() << "\">]>\n"
        << "<oemdllfeatures><bitmapinfo><OEMbitmaps><bmp name=\"&secret;\" id=\"7\"/></OEMbitmaps>"
           "</bitmapinfo></oemdllfeatures>\n";
    std::ofstream(folder_ / "secret.txt") << "IDB_LOGO";
    std::u16string ppd = Wide((folder_ / "QZXZARNA.PPD").string());
    EXPECT_EQ(FindResXmlBitmapId(ppd.c_str(), u"IDB_LOGO"), -1);
    // This truncated document fails to parse. The parser reports it on stdout, and the lookup then
    // finds no name.
    std::ofstream(folder_ / "QZXZARNARes.xml") << "<oemdllfeatures><bitmapinfo>";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(FindResXmlBitmapId(ppd.c_str(), u"IDB_BASE"), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("Failed to load DOM. ", 0), 0u);
    // With the description broken the picture has no images. Draw still reports 1 when given
    // settings, and 0 only when settings is null.
    PrinterImage none(oem_.get(), &soup_);
    EXPECT_FALSE(none.HasImages());
    model::KVCache settings;
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(none.Draw(dc, SIZE{1, 1}, &settings), 1);
    EXPECT_EQ(none.Draw(dc, SIZE{1, 1}, nullptr), 0);
    DeleteDC(dc);
}

}  // namespace
