/*
 * Checks the predefined key table through FindPredefinedKey and direct row access. Lookups must
 * answer only ids in one dense range, no two rows may share a text or a property name, the names
 * split by prefix into fixed counts, and certain ids must keep exact texts.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "model/keytable.h"

namespace {

using model::FindPredefinedKey;

// Ids 4999 and 5164 lie just outside the range, so they must answer null, while each of the 164
// ids from 5000 to 5163 must answer a row carrying that same id.
TEST(PredefinedKeyTable, IdsAreDenseFrom5000To5163) {
    EXPECT_EQ(FindPredefinedKey(4999), nullptr);
    EXPECT_EQ(FindPredefinedKey(5164), nullptr);
    EXPECT_EQ(FindPredefinedKey(-1), nullptr);
    for (int id = 5000; id <= 5163; ++id) {
        const auto* row = FindPredefinedKey(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(row->id, id);
    }
}

TEST(PredefinedKeyTable, TextsAndNamesAreDistinctRows) {
    std::set<std::u16string> texts, names;
    int prop = 0, local = 0, rip = 0, other = 0;
    for (int r = 0; r < model::kPredefinedKeyCount; ++r) {
        const auto& row = model::PredefinedKeyTable()[r];
        EXPECT_TRUE(texts.insert(row.text).second) << r;
        EXPECT_TRUE(names.insert(row.propertyName).second) << r;
        std::u16string n = row.propertyName;
        if (n.starts_with(u"QZ_PROP_")) ++prop;
        else if (n.starts_with(u"QZ_LOCAL_PROP_")) ++local;
        else if (n.starts_with(u"QZ_RIP_")) ++rip;
        else ++other;
    }
    // The four counts, 146 + 3 + 14 + 1, add to 164, the size of the dense id range.
    EXPECT_EQ(prop, 146);
    EXPECT_EQ(local, 3);
    EXPECT_EQ(rip, 14);
    EXPECT_EQ(other, 1);  // QZ_NUMCOPIES
}

TEST(PredefinedKeyTable, TextsTheCodeReliesOn) {
    struct Case {
        int id;
        const char16_t* text;
    };
    // "Yes" and "YES", and "No" and "NO", sit under separate ids, so the case of these texts
    // matters.
    const Case cases[] = {
        {5000, u"*QZ_TRUE_TYPE_SETTING"}, {5026, u"Yes"}, {5098, u"YES"},
        {5064, u"No"}, {5099, u"NO"}, {5036, u"None"}, {5095, u"*PageSize"},
        {5096, u"*QZPrintSize"}, {5129, u"*%CustomPageSize"}, {5130, u"**CustomPageSize"},
        {5131, u"CustomPageSize"}, {5015, u"*!dmTTOption"}, {5022, u"*~QZSimulation"},
        {5132, u"*num copies"}, {5101, u"2"}, {5142, u"3"}, {5143, u"1"}, {5161, u"4"},
        {5160, u"*Duplex"}, {5163, u"*WS_PRINT_ENABLE"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(FindPredefinedKey(c.id), nullptr);
        EXPECT_EQ(std::u16string(FindPredefinedKey(c.id)->text), c.text) << c.id;
    }
    EXPECT_EQ(std::u16string(FindPredefinedKey(model::QZ_PROP_PAGESIZE)->propertyName),
              u"QZ_PROP_PAGESIZE");
    EXPECT_EQ(model::QZ_NUMCOPIES, 5066);
    EXPECT_EQ(model::QZ_PROP_REMOVE_DRVDOCSETTINGS_TAB, 5148);
}

}  // namespace
