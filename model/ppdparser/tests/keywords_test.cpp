/*
 * Tests the keyword table that CPPDStmtInfo holds. Every row that has a keyword must be found
 * again through that keyword, whatever its case, and with text after a NUL ignored. Listed
 * keywords must give rows with the expected id, class, value type, option flag and list index.
 * Unknown, partial, empty and null keywords must find no row.
 */
#include "model/ppdparser/keywords.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace PPDParser {
namespace {

TEST(PPDKeywordTable, EveryKeywordFindsItsOwnRowWhateverItsCase) {
    CPPDStmtInfo info;
    const PPDKeywordRow* rows = info.Rows();
    std::set<int> ids;
    int keywords = 0;
    for (int i = 0; i < kPPDKeywordRowCount; ++i) {
        if (rows[i].keyword == nullptr) {
            // Rows without a keyword may be only the last three of the table.
            EXPECT_GE(i, kPPDKeywordRowCount - 3) << "spare rows sort last";
            continue;
        }
        ++keywords;
        // Ids go into a set because several keywords share one. *QZXRange and *Range both have
        // 258, for instance, so 265 keywords give 261 ids.
        ids.insert(rows[i].id);
        EXPECT_EQ(info.FindPPDKeyword(rows[i].keyword), &rows[i]);
        std::u16string lower(rows[i].keyword);
        for (char16_t& c : lower) {
            // Lowers ASCII letters only, by adding 32, so 'P' (80) becomes 'p' (112).
            if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
        }
        EXPECT_EQ(info.FindPPDKeyword(lower.c_str()), &rows[i]);
        // A keyword ends at its first NUL, as a compare reads it.
        lower += std::u16string_view(u"\0x", 2);
        EXPECT_EQ(info.FindPPDKeyword(std::u16string_view(lower)), &rows[i]);
    }
    EXPECT_EQ(keywords, 265);
    EXPECT_EQ(ids.size(), 261u);  // 267 ids less the six unused
    for (int unused : {255, 256, 262, 263, 264, 265}) EXPECT_EQ(ids.count(unused), 0u);
}

TEST(PPDKeywordTable, RowsCarryTheirStructureMeaning) {
    struct Case {
        const char16_t* keyword;
        int id, keywordClass, valueType, hasOption, listIndex;
    };
    const Case cases[] = {
        {u"*pagesize", 109, 2, 5, 1, 0},
        {u"*DefaultPageSize", 110, 2, 2, 0, 0},
        {u"*OpenUI", 2, 1, 2, 1, 5},
        {u"*Include", 13, 1, 3, 0, 0},
        {u"*End", 14, 1, 1, 0, 0},
        {u"*LanguageVersion", 18, 2, 2, 0, 0},
        {u"*InstalledMemory", 43, 0, 5, 1, 2},
        {u"*?InstalledMemory", 45, 0, 3, 0, 2},
        {u"*InputSlot", 103, 0, 5, 1, 5},
        {u"*DefaultCollate", 162, 0, 2, 0, 5},
        {u"*?Duplex", 157, 0, 3, 0, 5},
        {u"*QZXFlags", 253, 1, 6, 0, 7},
        {u"*QZShortcut", 257, 1, 6, 0, 0},
        {u"*QZXRange", 258, 1, 7, 1, 6},
        {u"*Range", 258, 1, 7, 1, 0},
        {u"*QZXJobNote", 261, 1, 2, 1, 6},
        {u"*JobNote", 261, 1, 2, 1, 0},
        {u"*MixedMedia", 267, 1, 2, 1, 0},
    };
    CPPDStmtInfo info;
    for (const Case& c : cases) {
        const PPDKeywordRow* row = info.FindPPDKeyword(c.keyword);
        // Shows only the first three characters of the keyword, narrowed to char.
        ASSERT_NE(row, nullptr) << std::string(c.keyword, c.keyword + 3);
        EXPECT_EQ(row->id, c.id);
        EXPECT_EQ(row->keywordClass, c.keywordClass) << c.id;
        EXPECT_EQ(row->valueType, c.valueType) << c.id;
        EXPECT_EQ(row->hasOption, c.hasOption) << c.id;
        EXPECT_EQ(row->listIndex, c.listIndex) << c.id;
    }
}

TEST(PPDKeywordTable, UnknownAndPartialKeywordsFindNothing) {
    CPPDStmtInfo info;
    for (const char16_t* keyword :
         {u"*QZXUI_Foo", u"*Page", u"*PageSizes", u"PageSize", u"", u"*"}) {
        EXPECT_EQ(info.FindPPDKeyword(keyword), nullptr);
    }
    // The cast picks the C-string overload, which must return null for a null pointer.
    EXPECT_EQ(info.FindPPDKeyword(static_cast<const char16_t*>(nullptr)), nullptr);
}

}  // namespace
}  // namespace PPDParser
