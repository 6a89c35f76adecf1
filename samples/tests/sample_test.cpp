// The sample model as a driver installs it: the PPD beside its language
// module, whose extension statements are read after the PPD.
#include <gtest/gtest.h>

#include <string>

#include "model/ppdparser/ppdresource.h"
#include "model/ppdparser/reader.h"
#include "model/ppdparser/tests/filing_expect.h"

namespace PPDParser {
namespace {

std::u16string SamplePath(const std::string& name) {
    const std::string path = std::string(QZX_SAMPLE_DIR) + "/" + name;
    return std::u16string(path.begin(), path.end());
}

// Reads a PPD of the sample and then the language module's extensions.
struct SampleReading {
    CPPDSettings settings;
    CResIOPlugIn language;
    int ppd;
    int extensions;

    SampleReading(const char* ppdName, const char* module)
        : language(SamplePath(module).c_str(), u"PPD", nullptr, 0),
          ppd(settings.Parse(SamplePath(ppdName).c_str())),
          extensions(settings.Parse(u"IDR_PPDEXTENSIONS", &language)) {
        settings.BuildLists();
    }
};

TEST(SampleModel, ExtensionStatementsAndTheirIncludesComeFromTheLanguageModule) {
    SampleReading r("QZXZARNA.PPD", "QZXZARNA.LAN");
    ASSERT_EQ(r.ppd, 1);
    ASSERT_EQ(r.extensions, 1);
    ExpectEntries(r.settings, {
                                  {1, u"*QZXPropPage", kEntryOption, 0},
                                  {6, u"*QZShowJobMonitor", kEntryOption, 2},
                                  {6, u"*QZUserName", kEntryJobNote, 0},
                                  {7, u"*QZPrintSize", kEntryOption, 0},
                                  {6, u"*QZ_NUMCOPIES", kEntryRange,
                                   0},  // from the resource the extensions include
                                  {5, u"*PageSize", kEntryOption, 3},  // and the PPD is still there
                              });
    ASSERT_NE(FindEntry(r.settings, 6, u"*QZShowJobMonitor")->Default(), nullptr);
}

TEST(SampleModel, AJapanesePPDFindsExtensionsKeptInAnotherLanguage) {
    SampleReading r("QZXZARNJ.PPD", "QZXZARNA.LAN");
    ASSERT_EQ(r.ppd, 1);
    EXPECT_EQ(r.settings.LangId(), 0x0411);
    ASSERT_EQ(r.extensions, 1);
    EXPECT_NE(FindEntry(r.settings, 6, u"*QZ_NUMCOPIES"), nullptr);
    EXPECT_NE(FindEntry(r.settings, 6, u"*QZScale"), nullptr);
}

TEST(SampleModel, AMissingModuleOrResourceReadsAsEmpty) {
    SampleReading noModule("QZXZARNA.PPD", "MISSING.LAN");
    EXPECT_EQ(noModule.extensions, 1);
    EXPECT_EQ(FindEntry(noModule.settings, 1, u"*QZXPropPage"), nullptr);

    CPPDSettings settings;
    CResIOPlugIn language(SamplePath("QZXZARNA.LAN").c_str(), u"PPD", nullptr, 0);
    EXPECT_EQ(settings.Parse(u"IDR_NOSUCHRESOURCE", &language), 1);
    EXPECT_TRUE(settings.Statements().empty());
}

}  // namespace
}  // namespace PPDParser
