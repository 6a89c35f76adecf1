// The sample model as a driver installs it: the PPD beside its language
// module, whose extension statements are read after the PPD.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "model/ppdparser/ppdresource.h"
#include "model/ppdparser/reader.h"
#include "model/ppdparser/tests/filing_expect.h"
#include "platform/kernel/file.h"
#include "platform/kernel/module.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"

namespace PPDParser {
namespace {

// Widens each byte of the joined path to one char16_t, which only turns ASCII paths into the same
// UTF-16 text.
std::u16string SamplePath(const std::string& name) {
    const std::string path = std::string(QZX_SAMPLE_DIR) + "/" + name;
    return std::u16string(path.begin(), path.end());
}

// Reads a PPD of the sample and then the language module's extensions.
struct SampleReading {
    // Initialisers run in declaration order, so settings and language exist before ppd and
    // extensions call Parse. The PPD is parsed before the extensions.
    CPPDSettings settings;
    CResIOPlugIn language;
    // Parse results; these tests count 1 as a successful read.
    int ppd;
    int extensions;

    // Both Parse calls fill the same settings, so the extension statements join the PPD's own.
    // BuildLists then files them all together.
    SampleReading(const char* ppdName, const char* module)
        : language(SamplePath(module).c_str(), u"PPD", nullptr, 0),
          ppd(settings.Parse(SamplePath(ppdName).c_str())),
          extensions(settings.Parse(u"IDR_PPDEXTENSIONS", &language)) {
        // Its result is not checked here; the corpus test expects 1.
        settings.BuildLists();
    }
};

TEST(SampleModel, ExtensionStatementsAndTheirIncludesComeFromTheLanguageModule) {
    SampleReading r("QZXZARNA.PPD", "QZXZARNA.LAN");
    ASSERT_EQ(r.ppd, 1);
    ASSERT_EQ(r.extensions, 1);
    // The expected entries mix keywords from the extensions, the resource they include and the
    // PPD, all in one settings object.
    ExpectEntries(r.settings, {
                                  {1, u"*QZXPropPage", kEntryOption, 5},  // one a page
                                  {6, u"*QZShowJobMonitor", kEntryOption, 2},
                                  {6, u"*QZUserName", kEntryJobNote, 0},
                                  {7, u"*QZPrintSize", kEntryOption, 0},
                                  {6, u"*QZ_NUMCOPIES", kEntryRange,
                                   0},  // from the resource the extensions include
                                  {5, u"*PageSize", kEntryOption, 3},  // and the PPD is still there
                              });
    // The option is filed with a default, not just listed.
    ASSERT_NE(FindEntry(r.settings, 6, u"*QZShowJobMonitor")->Default(), nullptr);
}

TEST(SampleModel, AJapanesePPDFindsExtensionsKeptInAnotherLanguage) {
    SampleReading r("QZXZARNJ.PPD", "QZXZARNA.LAN");
    ASSERT_EQ(r.ppd, 1);
    // The language id comes from this PPD, yet the extensions are still found in the same module
    // used for the other PPD.
    EXPECT_EQ(r.settings.LangId(), 0x0411);
    ASSERT_EQ(r.extensions, 1);
    EXPECT_NE(FindEntry(r.settings, 6, u"*QZ_NUMCOPIES"), nullptr);
    EXPECT_NE(FindEntry(r.settings, 6, u"*QZScale"), nullptr);
}

TEST(SampleModel, AMissingModuleOrResourceReadsAsEmpty) {
    SampleReading noModule("QZXZARNA.PPD", "MISSING.LAN");
    // A module that cannot be opened still parses as success, and nothing from it is filed.
    EXPECT_EQ(noModule.extensions, 1);
    EXPECT_EQ(FindEntry(noModule.settings, 1, u"*QZXPropPage"), nullptr);

    CPPDSettings settings;
    CResIOPlugIn language(SamplePath("QZXZARNA.LAN").c_str(), u"PPD", nullptr, 0);
    // A resource name the module lacks also parses as success and yields no statements at all.
    EXPECT_EQ(settings.Parse(u"IDR_NOSUCHRESOURCE", &language), 1);
    EXPECT_TRUE(settings.Statements().empty());
}

// The modules beside the PPD that the pages load: the image module's
// pictures, the PostScript page's template in the language module, the help
// file.
TEST(SampleModel, ThePagesModulesHoldWhatThePagesAsk) {
    // Mapped as a data file, the module is only searched for resources and none of its code runs.
    HMODULE images =
        LoadLibraryExW(SamplePath("QZXZARNA.DLL").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(images, nullptr);
    for (WORD id : {101, 102, 103, 110, 111, 118, 3640}) {
        HRSRC png = FindResourceW(images, MAKEINTRESOURCEW(id), u"PNG");
        ASSERT_NE(png, nullptr) << id;
        const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(images, png)));
        // A PNG begins with one byte and then the letters PNG, so bytes 1 to 3 are compared.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 1, 3), "PNG") << id;
    }
    for (WORD id : {101, 102, 3097}) {
        HBITMAP bitmap = LoadBitmapW(images, MAKEINTRESOURCEW(id));
        ASSERT_NE(bitmap, nullptr) << id;
        BITMAP info{};
        ASSERT_NE(GetObjectW(bitmap, sizeof info, &info), 0);
        // Bitmap 3097 must be 96 pixels wide, and the others 16.
        EXPECT_EQ(info.bmWidth, id == 3097 ? 96 : 16);
        DeleteObject(bitmap);
    }
    FreeLibrary(images);

    HMODULE language =
        LoadLibraryExW(SamplePath("QZXZARNA.LAN").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(language, nullptr);
    HRSRC dialog = FindResourceW(language, MAKEINTRESOURCEW(1010), RT_DIALOG);
    ASSERT_NE(dialog, nullptr);
    platform::DialogTemplate page;
    ASSERT_TRUE(platform::ReadDialogTemplate(
        static_cast<const BYTE*>(LockResource(LoadResource(language, dialog))),
        SizeofResource(language, dialog), page));
    std::set<DWORD> ids;
    for (const auto& item : page.items) ids.insert(item.id);
    // The set holds each control id once, so a count of 1 only shows that the id is present on the
    // page.
    for (DWORD id : {1037u, 1064u, 1091u, 1109u, 1046u, 1055u}) EXPECT_EQ(ids.count(id), 1u) << id;
    FreeLibrary(language);

    // The help file only has to exist beside the PPD.
    EXPECT_NE(GetFileAttributesW(SamplePath("QZXZARNA.CHM").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace PPDParser
