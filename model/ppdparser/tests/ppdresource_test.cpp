/*
 * Tests CResIOPlugIn, a byte source over a named resource of a language module, read through a
 * CFunctIO stream. A source can be made from the module's path or from a handle already loaded,
 * and CreateSibling derives new sources from a template. Contents drains any source with raw
 * reads. The cases cover language fallback, open modes and reopening, failures that mark a source
 * Broken rather than missing, and siblings.
 */
#include "model/ppdparser/ppdresource.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/iofault.h"

namespace PPDParser {
namespace {

constexpr LANGID kJapanese = 0x0411;
constexpr LANGID kEnglishUs = 0x0409;
constexpr LANGID kGerman = 0x0407;
// Ids of the fixture language module.
constexpr WORD kChoice = 101;
// Per the cases below, resource 103 exists only in German.
constexpr WORD kGermanOnly = 103;

std::u16string LanguageModule() {
    // QZX_TEST_MODULES gives the folder that holds the fixture module.
    std::string path = std::string(QZX_TEST_MODULES) + "/qzx_test_language.LAN";
    return std::u16string(path.begin(), path.end());
}

// Everything the source holds, read through a line stream's raw reads.
std::string Contents(CBaseIOPlugIn& source) {
    CFunctIO io(&source);
    std::string all;
    char chunk[64];
    for (;;) {
        std::uint32_t got = 0;
        int ok = io.Read(chunk, sizeof chunk, &got);
        all.append(chunk, got);
        // The loop stops at a failed read or a short chunk; data ending exactly on a chunk
        // boundary costs one more read, which returns 0.
        if (!ok || got < sizeof chunk) break;
    }
    return all;
}

TEST(ResourceSource, ReadsTheExtensionsInAnyLanguageAsLastResort) {
    std::u16string module = LanguageModule();
    // Only a neutral copy exists; a Japanese PPD still gets it.
    CResIOPlugIn lan(module.c_str(), u"PPD", u"IDR_PPDEXTENSIONS", kJapanese);
    CFunctIO io(&lan);
    ASSERT_EQ(io.GetState(), CBaseIO::kOpen);
    char16_t line[258];
    // A line limit of 256 with room for two more units, as in the stream tests.
    ASSERT_EQ(io.ReadLine(line, 256, nullptr, 1252), 1);
    EXPECT_EQ(std::u16string(line), u"*QZXExtension: \"one\"\n");

    struct Case {
        WORD id;
        LANGID language;
        const char* text;
    };
    const Case cases[] = {
        {kChoice, kGerman, "de-DE"},  // the exact language first
        {kChoice, kEnglishUs, "en-US"},
        {kGermanOnly, kEnglishUs, "de-DE"},  // then whatever there is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CResIOPlugIn data(module.c_str(), RT_RCDATA, MAKEINTRESOURCEW(c.id), c.language);
        EXPECT_EQ(Contents(data).substr(0, 5), c.text);
    }
}

TEST(ResourceSource, OpensOnlyToReadWhatExists) {
    std::u16string module = LanguageModule();
    CResIOPlugIn source(module.c_str(), u"PPD", u"IDR_PPDEXTENSIONS", 0);
    EXPECT_EQ(source.Open(CBaseIOPlugIn::kWrite), 0);
    EXPECT_EQ(source.Open(CBaseIOPlugIn::kReadWrite), 0);
    ASSERT_EQ(source.Open(CBaseIOPlugIn::kRead), 1);
    EXPECT_EQ(source.Open(CBaseIOPlugIn::kRead), 0);  // already open
    EXPECT_EQ(source.Write("x", 1), 0u);
    // Skipping the leading "*" leaves "QZX" as the next three bytes.
    EXPECT_EQ(source.Seek(1), 1);
    char buffer[4] = {};
    EXPECT_EQ(source.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "QZX");
    EXPECT_EQ(source.Close(), 1);
    EXPECT_EQ(source.Read(buffer, 3), 0u);
    EXPECT_EQ(source.Seek(0), 0);
    // Reopening starts again at offset 0, so the read gives "*QZ".
    ASSERT_EQ(source.Open(CBaseIOPlugIn::kRead), 1);  // loaded afresh
    EXPECT_EQ(source.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "*QZ");

    // A source with no resource name never opens.
    CResIOPlugIn nameless(module.c_str(), u"PPD", nullptr, 0);
    EXPECT_EQ(nameless.Open(CBaseIOPlugIn::kRead), 0);
    CResIOPlugIn missingName(module.c_str(), u"PPD", u"IDR_NOTHERE", 0);
    EXPECT_EQ(missingName.Open(CBaseIOPlugIn::kRead), 0);
    CResIOPlugIn missingModule(u"/nonexistent/x.LAN", u"PPD", u"IDR_PPDEXTENSIONS", 0);
    EXPECT_EQ(missingModule.Open(CBaseIOPlugIn::kRead), 0);
    CFunctIO io(&missingModule);
    // The stream's own open fails too, and reports kSourceOpenFailed.
    EXPECT_EQ(io.GetStatus(), CBaseIO::kSourceOpenFailed);
}

TEST(ResourceSource, AModuleThatFailsToReadIsBrokenNotMissing) {
    std::u16string module = LanguageModule();
    for (platform::IoCall call : {platform::IoCall::kOpen, platform::IoCall::kRead}) {
        CResIOPlugIn source(module.c_str(), u"PPD", u"IDR_PPDEXTENSIONS", 0);
        platform::IoFault fault;
        fault.call = call;
        fault.nth = 1;
        // The fault makes the first call of the chosen kind fail, either the module open or its
        // read.
        platform::ArmIoFault(fault);
        EXPECT_EQ(source.Open(CBaseIOPlugIn::kRead), 0) << platform::IoCallName(call);
        // The fault is disarmed before the check, so Broken reflects only the failed Open.
        platform::DisarmIoFault();
        EXPECT_TRUE(source.Broken()) << platform::IoCallName(call);
    }
    CResIOPlugIn missing(u"/nonexistent/x.LAN", u"PPD", u"IDR_PPDEXTENSIONS", 0);
    EXPECT_EQ(missing.Open(CBaseIOPlugIn::kRead), 0);
    // A module that does not exist is missing, not broken.
    EXPECT_FALSE(missing.Broken());
}

TEST(ResourceSource, SiblingsReadTheSameModule) {
    std::u16string path = LanguageModule();
    // The configuration's template: the module, no name yet.
    CResIOPlugIn byPath(path.c_str(), u"PPD", nullptr, 0);
    auto sibling = byPath.CreateSibling(u"IDR_PPDEXTENSIONS", kJapanese);
    ASSERT_NE(sibling, nullptr);
    EXPECT_EQ(Contents(*sibling), "*QZXExtension: \"one\"\n");

    // The module is loaded as a data file, so its resources can be read without running its code.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    {
        // The handle template uses RT_RCDATA and no name.
        CResIOPlugIn byHandle(module, RT_RCDATA, nullptr, 0);
        auto german = byHandle.CreateSibling(MAKEINTRESOURCEW(kChoice), kGerman);
        ASSERT_NE(german, nullptr);
        EXPECT_EQ(Contents(*german).substr(0, 5), "de-DE");
    }
    // Sources made from a handle leave it loaded.
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(kChoice), RT_RCDATA), nullptr);
    // Freeing the library succeeds because the sources did not free the handle.
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
}  // namespace PPDParser
