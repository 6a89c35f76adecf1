/*
 * Tests the resource loaders against a test language module mapped as a data file. The loaders
 * return strings in the requested language, falling back to the default only when the whole block
 * is missing, along with raw data of built-in and named types and dialog templates. They also
 * check that string-table parsing never reads past a block. Each test reloads the module and frees
 * it afterwards.
 */
#include "model/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/tests/modules/ids.h"

namespace {

constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr LANGID kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
// The module has no French strings, so French exercises the fallback.
constexpr LANGID kFrench = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);

class ResourcesTest : public testing::Test {
  protected:
    void SetUp() override {
        // Each byte is widened to a unit, which keeps the path intact only if it is ASCII.
        std::string path = std::string(QZX_TEST_MODULES) + "/qzx_test_language.LAN";
        std::u16string wide(path.begin(), path.end());
        // LOAD_LIBRARY_AS_DATAFILE maps the file for resource access only; none of its code runs.
        module_ = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(module_) << GetLastError();
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

// Null maps to "<null>" so that failures compare as ordinary strings.
std::u16string Str(const std::unique_ptr<char16_t[]>& text) {
    return text ? std::u16string(text.get()) : std::u16string(u"<null>");
}

TEST_F(ResourcesTest, StringsComeInTheAskedLanguageElseTheDefault) {
    struct Case {
        UINT id;
        LANGID language;
        const char16_t* expected;
    } cases[] = {
        {IDS_FIRST, kEnglish, u"First"},
        {IDS_SEVENTEEN, kEnglish, u"Seventeen üé€"},  // entry 1 of block 2
        {IDS_SEVENTEEN, kGerman, u"Siebzehn"},
        {IDS_SEVENTEEN, kFrench, u"Seventeen üé€"},  // no French table: the default
        {IDS_SEVENTEEN, 0, u"Seventeen üé€"},
        {IDS_FIRST, kGerman, u"First"},  // no German block 1: the default
        // The German block 2 exists and lacks the entry: no fallback per string.
        {IDS_ENGLISH_ONLY, kGerman, u"<null>"},
        {IDS_MISSING, kEnglish, u"<null>"},
        {4000, kEnglish, u"<null>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Str(model::LoadResString(module_, c.id, c.language)), c.expected)
            << c.id << " " << c.language;
    EXPECT_EQ(model::LoadResString(nullptr, IDS_FIRST, kEnglish), nullptr);
}

TEST_F(ResourcesTest, StringTableEntriesStayInsideTheirBlock) {
    // Entries 0 ("ab") and 1 (empty), then a length that runs past the block.
    const WORD block[] = {2, u'a', u'b', 0, 5, u'x'};
    // The value 99 shows that a successful lookup overwrites the length.
    WORD length = 99;
    const char16_t* entry = model::GetStringTableEntry(block, sizeof block, 0, &length);
    ASSERT_TRUE(entry);
    EXPECT_EQ(std::u16string(entry, length), u"ab");
    EXPECT_TRUE(model::GetStringTableEntry(block, sizeof block, 1, &length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(model::GetStringTableEntry(block, sizeof block, 2, &length), nullptr);
    EXPECT_EQ(model::GetStringTableEntry(block, sizeof block, 3, &length), nullptr);
    // A string-table block holds entries 0 to 15, so index 16 is out of range.
    EXPECT_EQ(model::GetStringTableEntry(block, sizeof block, 16, &length), nullptr);
    EXPECT_EQ(model::GetStringTableEntry(nullptr, 0, 0, &length), nullptr);
}

TEST_F(ResourcesTest, DataAndDialogs) {
    DWORD size = 0;
    const void* data =
        model::LoadResourceData(module_, RT_RCDATA, MAKEINTRESOURCEW(IDR_DATA), kGerman, &size);
    ASSERT_TRUE(data);
    // The explicit size 9 keeps the embedded NUL bytes in the comparison.
    EXPECT_EQ(std::string(static_cast<const char*>(data), size),
              std::string("abc\x34\x12\0\0\0\0", 9));

    const void* ppd =
        model::LoadResourceData(module_, u"PPD", u"IDR_PPDEXTENSIONS", kEnglish, &size);
    ASSERT_TRUE(ppd);
    EXPECT_EQ(std::string(static_cast<const char*>(ppd), size), "*QZXExtension: \"one\"\n");

    // Preset to 7 to show that a failed lookup resets the size to 0.
    size = 7;
    EXPECT_EQ(model::LoadResourceData(module_, RT_RCDATA, MAKEINTRESOURCEW(999), kEnglish, &size),
              nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(model::LoadResourceData(nullptr, RT_RCDATA, MAKEINTRESOURCEW(IDR_DATA), 0, &size),
              nullptr);

    const void* dialog =
        model::LoadDialogResource(module_, MAKEINTRESOURCEW(IDD_TEST), kEnglish, &size);
    ASSERT_TRUE(dialog);
    DWORD style;
    // The first DWORD of a dialog template is its style; memcpy reads it without assuming
    // alignment.
    std::memcpy(&style, dialog, sizeof style);
    EXPECT_EQ(style, DWORD(DS_MODALFRAME | WS_POPUP | WS_CAPTION));
    // IDR_DATA exists only as RCDATA, so asking for it as a dialog fails.
    EXPECT_EQ(model::LoadDialogResource(module_, MAKEINTRESOURCEW(IDR_DATA), kEnglish), nullptr);
}

}  // namespace
