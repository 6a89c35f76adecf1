/*
 * Tests CKeyMMediaSetting, a grid of text cells that CreateKeySetting builds from a
 * "*QZMixedMedia" record carrying the row and column counts. Cells are filled through text pairs
 * whose key names a row (RangeNum<r>) or a row and a column (RangeProp<r>_<c>). The tests take a
 * filled grid through its text form, export map and binary form and check that each rebuilds the
 * same cells. The binary form holds ids of a section soup, and the cells stay empty until a
 * closing SetBinary call with no data. Feature blocks are compared with golden text and run
 * through Ghostscript with and without the controller prolog.
 */
#include "settings/mmedia.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeinfo>

#include "model/keytable.h"
#include "model/records.h"
#include "settings/tests/gsjob.h"
#include "settings/tests/testutil.h"

namespace settings {
namespace {

using model::CStrSoup;
using namespace settings::testing;

// The text form as (key, value) pairs; "<bad>" when it is not well formed.
std::map<std::u16string, std::u16string> Pairs(const std::u16string& form) {
    // Walks key NUL value NUL pairs until it reaches a NUL where a key would start, or the end of
    // the text. Example: "*RangeNum0\0" "1-3\0\0" gives one pair, *RangeNum0 to 1-3. A key whose
    // value has no closing NUL makes the whole result the single <bad> entry.
    std::map<std::u16string, std::u16string> pairs;
    std::size_t at = 0;
    while (at < form.size() && form[at] != 0) {
        const std::size_t keyEnd = form.find(u'\0', at);
        const std::size_t valueEnd =
            keyEnd == std::u16string::npos ? keyEnd : form.find(u'\0', keyEnd + 1);
        if (valueEnd == std::u16string::npos) return {{u"<bad>", u""}};
        pairs[form.substr(at, keyEnd - at)] = form.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        at = valueEnd + 1;
    }
    return pairs;
}

// The text form through both calls: the estimate, then what is written.
std::u16string TextForm(const CKeyBaseSetting& setting) {
    // The estimate can be larger than what is written (33 against 16 for one cell below), so the
    // result is cut to the written count to drop the unused '#' fill.
    const unsigned estimate = setting.GetText(nullptr, nullptr, 0);
    std::u16string out(estimate, u'#');
    const unsigned written = estimate != 0 ? setting.GetText(nullptr, out.data(), estimate) : 0;
    EXPECT_EQ(written != 0, estimate != 0);
    out.resize(written);
    return out;
}

class MixedMedia : public ::testing::Test {
  protected:
    void SetUp() override {
        state.soup = &soup;
        state.forest = &forest;
    }
    // The grid record of "*QZMixedMedia".
    std::unique_ptr<CKeyBaseSetting> Make(int rows, int columns) {
        const SoupSlotID key = soup.GetPredefinedSlot(model::QZ_PROP_MIXEDMEDIA, true);
        // The last two values are the rows and columns that Make receives, with the key's slot
        // value placed earlier in the record.
        const Bytes bytes = Le16({5, 14, key.Value(), -1, -1, rows, columns});
        const KeyRecord record(bytes.data(), bytes.size());
        return CreateKeySetting(&soup, &record);
    }
    static CKeyMMediaSetting& Grid(const std::unique_ptr<CKeyBaseSetting>& setting) {
        // A reference dynamic_cast throws std::bad_cast if the factory made some other kind of
        // setting, which fails the test.
        return dynamic_cast<CKeyMMediaSetting&>(*setting);
    }
    // Every cell's text, "" for an empty one, row by row.
    static std::u16string Cells(const CKeyMMediaSetting& grid) {
        // Each cell is followed by '|', so an empty 4 by 3 grid gives twelve '|' and a filled cell
        // shows where it sits.
        std::u16string all;
        for (int r = 0; r < grid.GetRows(); ++r) {
            for (int c = 0; c < grid.GetColumns(); ++c) {
                const char16_t* text = grid.GetCellText(r, c);
                all += (text != nullptr ? text : u"") + std::u16string(u"|");
            }
        }
        return all;
    }
    CStrSoup soup;
    OptionForest forest;
    TestState state;
};

TEST_F(MixedMedia, FactoryMakesTheGridOfTheRecord) {
    auto setting = Make(4, 3);
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(typeid(*setting), typeid(CKeyMMediaSetting));
    EXPECT_EQ(Grid(setting).GetRows(), 4);
    EXPECT_EQ(Grid(setting).GetColumns(), 3);
    // Twelve cells at four bytes each, the same per-cell size the 2 by 2 grid below uses (16
    // bytes).
    EXPECT_EQ(setting->GetBinary(nullptr, nullptr, 0), 48u);
    ASSERT_TRUE(setting->SetText(&soup, &forest, u"RangeNum1", u"2-5"));
    const auto clone = setting->Clone();
    EXPECT_EQ(typeid(*clone), typeid(CKeyMMediaSetting));
    EXPECT_EQ(std::u16string(dynamic_cast<CKeyMMediaSetting&>(*clone).GetCellText(1, 0)), u"2-5");
    // A record of another kind is refused by the grid's own Create.
    const Bytes note = Le16({3, 18, 0, -1, -1, -1, -1, -1, 8});
    const KeyRecord other(note.data(), note.size());
    EXPECT_EQ(CKeyMMediaSetting::Create(&soup, &other), nullptr);
}

TEST_F(MixedMedia, SetTextFindsTheCellOfThePair) {
    // Column 0 holds RangeNum<r>, and RangeProp<r>_<c> goes to column c + 1, so RangeProp2_0 fills
    // (2, 1). In the 4 by 3 grid, RangeProp0_2 would need column 3 and is refused. Key case and a
    // leading '*' do not matter; column is ignored when row is -1.
    struct Case {
        const char16_t* key;
        const char16_t* value;
        int row;  // -1: refused
        int column;
    } cases[] = {
        {u"RangeProp2_0", u"A4", 2, 1},
        {u"rangenum1", u"4-7", 1, 0},
        {u"*RangeNum0", u"1-3", 0, 0},
        {u"*rangeprop3_1", u"Tabloid", 3, 2},
        {u"RangeProp2", u"A4", -1, 0},
        {u"RangeNum4", u"9", -1, 0},  // the row past the last
        {u"RangeProp0_2", u"A4", -1, 0},
        {u"RangeNum-1", u"9", -1, 0},
        {u"RangeNum99999999999999999999", u"9", -1, 0},
        {u"PageSize", u"A4", -1, 0},
        {u"RangeNum0", nullptr, -1, 0},
        {nullptr, u"1", -1, 0},
    };
    for (const Case& c : cases) {
        auto setting = Make(4, 3);
        // A fresh grid per case means at most the one expected cell can be filled.
        const bool taken = setting->SetText(&soup, nullptr, c.key, c.value);
        const std::string what = c.key != nullptr ? Narrow(c.key) : "null key";
        EXPECT_EQ(taken, c.row >= 0) << what;
        std::u16string expected;
        for (int r = 0; r < 4; ++r) {
            for (int col = 0; col < 3; ++col) {
                expected += (r == c.row && col == c.column ? c.value : u"") + std::u16string(u"|");
            }
        }
        EXPECT_EQ(Cells(Grid(setting)), expected) << what;
    }
}

TEST_F(MixedMedia, TextFormOfOneCell) {
    auto setting = Make(4, 3);
    EXPECT_EQ(setting->GetText(&soup, nullptr, 0), 0u);
    ASSERT_TRUE(setting->SetText(&soup, nullptr, u"RangeNum0", u"1-3"));
    // The size query asks for 33 units but only 16 are written: "*RangeNum0" plus its NUL is 11,
    // "1-3" plus its NUL is 4, and one NUL ends the list.
    ASSERT_EQ(setting->GetText(&soup, nullptr, 0), 33u);
    std::u16string out(33, u'#');
    ASSERT_EQ(setting->GetText(&soup, out.data(), 33), 16u);
    EXPECT_EQ(out.substr(0, 16), std::u16string(u"*RangeNum0\0"
                                                u"1-3\0\0",
                                                16));
    std::u16string small(32, u'#');
    // A 32-unit buffer gets nothing even though the 16 written units would fit; the buffer must
    // hold the full estimate.
    EXPECT_EQ(setting->GetText(&soup, small.data(), 32), 0u);
}

TEST_F(MixedMedia, TextAndExportFormsComeBackToTheSameCells) {
    // In a 3 by 4 grid, RangeProp0_2 lands in column 3 and is accepted, unlike in the 4 by 3 grid
    // above.
    auto setting = Make(3, 4);
    const std::pair<const char16_t*, const char16_t*> cells[] = {
        {u"RangeNum0", u"1-3"},
        {u"RangeProp0_0", u"A4"},
        {u"RangeProp0_2", u"Punched"},
        {u"RangeNum2", u"9-"},
        {u"RangeProp2_1", u"Caf\u00E9 paper"},
    };
    for (const auto& [key, value] : cells)
        ASSERT_TRUE(setting->SetText(&soup, nullptr, key, value));
    const std::u16string cellsBefore = Cells(Grid(setting));

    const std::map<std::u16string, std::u16string> written = Pairs(TextForm(*setting));
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written.at(u"*RangeProp2_1"), u"Caf\u00E9 paper");
    auto fromText = Make(3, 4);
    for (const auto& [key, value] : written) {
        EXPECT_TRUE(fromText->SetText(&soup, nullptr, key.c_str(), value.c_str())) << Narrow(key);
    }
    EXPECT_EQ(Cells(Grid(fromText)), cellsBefore);

    model::ExportMap exported;
    TestCfg cfg;
    cfg.soup = &soup;
    setting->ExportTo(exported, &cfg);
    ASSERT_EQ(exported.size(), 5u);
    // Export keys carry no leading '*', while text-form keys do, and SetText takes both forms.
    EXPECT_EQ(exported.at(u"RangeNum2"), u"9-");
    auto fromExport = Make(3, 4);
    for (const auto& [key, value] : exported) {
        EXPECT_TRUE(fromExport->SetText(&soup, nullptr, key.c_str(), value.c_str())) << Narrow(key);
    }
    EXPECT_EQ(Cells(Grid(fromExport)), cellsBefore);

    // Clear empties all twelve cells, yet the grid still equals the filled one below.
    Grid(fromExport).Clear();
    EXPECT_EQ(Cells(Grid(fromExport)), std::u16string(12, u'|'));
    // Equality is the key's alone.
    EXPECT_TRUE(Grid(fromExport) == Grid(setting));
    EXPECT_FALSE(Grid(fromExport) != Grid(setting));
    EXPECT_TRUE(fromExport->IsEqual(setting.get()));
}

TEST_F(MixedMedia, BinaryFormCarriesIdsOfTheSectionSoup) {
    auto setting = Make(2, 2);
    ASSERT_TRUE(setting->SetText(&soup, nullptr, u"RangeNum1", u"4-7"));
    ASSERT_TRUE(setting->SetText(&soup, nullptr, u"RangeProp0_0", u"A4"));

    // Without a soup every cell is 0.
    Bytes bytes(16, 0xEE);
    ASSERT_EQ(setting->GetBinary(nullptr, bytes.data(), 16), 16u);
    EXPECT_EQ(bytes, Bytes(16, 0));

    // The size query interns the texts already.
    CStrSoup section;
    section.Intern(u"earlier");
    ASSERT_EQ(setting->GetBinary(&section, nullptr, 0), 16u);
    // The size query alone adds the two cell texts to the section soup, so it holds three texts
    // with the earlier one.
    ASSERT_EQ(section.Count(), 3);
    Bytes small(15, 0xEE);
    // A buffer one byte short is left untouched, and the call still returns the 16 bytes it needs.
    EXPECT_EQ(setting->GetBinary(&section, small.data(), 15), 16u);
    EXPECT_EQ(small, Bytes(15, 0xEE));
    ASSERT_EQ(setting->GetBinary(&section, bytes.data(), 16), 16u);
    const Bytes golden = {0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, golden);

    // Read back: the values wait for the section's closing call.
    auto read = Make(2, 2);
    // Reading stores only ids, so the cells stay empty until the closing call with null data
    // resolves them in the section soup.
    EXPECT_EQ(read->SetBinary(&section, bytes.data(), 16), 16u);
    EXPECT_EQ(Cells(Grid(read)), u"||||");
    EXPECT_EQ(read->SetBinary(&section, nullptr, 0), 16u);
    EXPECT_EQ(Cells(Grid(read)), u"|A4|4-7||");
    EXPECT_TRUE(read->KnowsIds(&soup, &forest));
    // A later section's soup resolves nothing more.
    CStrSoup later;
    later.Intern(u"x");
    later.Intern(u"y");
    later.Intern(u"z");
    // The closing call again, now with a soup holding other texts; the cells already resolved stay
    // as they were.
    read->SetBinary(&later, nullptr, 0);
    EXPECT_EQ(Cells(Grid(read)), u"|A4|4-7||");
}

TEST_F(MixedMedia, AValueNamingNoTextLeavesItsCellEmpty) {
    CStrSoup section;
    section.Intern(u"1-3");
    section.Intern(u"A4");
    struct Case {
        const char* what;
        std::uint32_t value;
        bool withSoup;
    } cases[] = {
        {"past the soup's texts", 3, true},
        {"past every id", 0xFFFFFFFF, true},
        {"read without a soup", 1, false},
    };
    for (const Case& c : cases) {
        auto setting = Make(1, 2);
        Bytes bytes(8, 0);
        model::WriteU32(bytes.data(), 0, 1);  // "1-3"
        model::WriteU32(bytes.data(), 4, c.value);
        CBaseSoup* given = c.withSoup ? &section : nullptr;
        ASSERT_EQ(setting->SetBinary(given, bytes.data(), 8), 8u) << c.what;
        // The closing call resolves what it can; the second cell's id names no text, so that cell
        // stays null.
        setting->SetBinary(given, nullptr, 0);
        EXPECT_EQ(Grid(setting).GetCellText(0, 1), nullptr) << c.what;
        // One cell left without a text is enough for KnowsIds to answer false.
        EXPECT_FALSE(setting->KnowsIds(&soup, &forest)) << c.what;
        // The texts it shows name no unrelated text either.
        EXPECT_EQ(Pairs(TextForm(*setting)).count(u"*RangeProp0_0"), 0u) << c.what;
    }
    // Values read but never resolved are not known either.
    auto pending = Make(1, 2);
    const Bytes one = {1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(pending->SetBinary(&section, one.data(), 8), 8u);
    EXPECT_FALSE(pending->KnowsIds(&soup, &forest));
    EXPECT_EQ(TextForm(*pending), u"");
    // An empty block is known.
    auto empty = Make(1, 2);
    ASSERT_EQ(empty->SetBinary(nullptr, Bytes(8, 0).data(), 8), 8u);
    EXPECT_TRUE(empty->KnowsIds(&soup, &forest));
}

TEST_F(MixedMedia, FeatureBlocksPerCell) {
    auto setting = Make(2, 2);
    EXPECT_EQ(setting->GetFeatureA(&state, nullptr, 0), 0u);
    ASSERT_TRUE(setting->SetText(&soup, nullptr, u"RangeNum0", u"1-3"));
    ASSERT_TRUE(setting->SetText(&soup, nullptr, u"RangeProp1_0", u"A4"));
    const std::string golden =
        "%%BeginFeature: RangeNum0 1-3\r\n  %%EmptyOption\r\n%%EndFeature\r\n"
        "%%BeginFeature: RangeProp1_0 A4\r\n  %%EmptyOption\r\n%%EndFeature\r\n";
    // FeatureA and FeatureW give the same blocks, one cell per block, in row order, with empty
    // cells skipped.
    EXPECT_EQ(FeatureA(*setting, &state), golden);
    EXPECT_EQ(FeatureW(*setting, &state), std::u16string(golden.begin(), golden.end()));
    // The size query is the blocks' estimate; a buffer that misses one
    // character gets nothing.
    const unsigned query = setting->GetFeatureA(&state, nullptr, 0);
    // Per cell: name length, value length, 1, and 60, plus one for the terminator. RangeNum0 with
    // 1-3 gives 9 + 3 + 1 + 60 = 73, RangeProp1_0 with A4 gives 12 + 2 + 1 + 60 = 75, so the total
    // is 149.
    EXPECT_EQ(query, (9u + 3 + 1 + 61 - 1) + (12u + 2 + 1 + 61 - 1) + 1);
    std::string exact(golden.size() + 1, '#');
    // The buffer must hold the blocks plus the terminator; one character less gets 0.
    EXPECT_EQ(setting->GetFeatureA(&state, exact.data(), golden.size() + 1), golden.size() + 1);
    EXPECT_EQ(setting->GetFeatureA(&state, exact.data(), golden.size()), 0u);
    EXPECT_EQ(setting->GetFeatureA(nullptr, nullptr, 0), 0u);
    // ok needs a zero exit status and no "Error" in the log. The job is run again only when the
    // check fails, to print the log.
    EXPECT_TRUE(RunInGhostscript(golden, true).ok) << RunInGhostscript(golden, true).log;
    EXPECT_TRUE(RunInGhostscript(golden, false).ok) << RunInGhostscript(golden, false).log;
}

TEST_F(MixedMedia, FeatureTextsInTheirCodePage) {
    auto setting = Make(2, 2);
    // (0, 0) before the PC name: the state's code page; from (0, 1) on UTF-8.
    ASSERT_TRUE(setting->SetText(&soup, nullptr, u"RangeNum0", u"Caf\u00E9"));
    ASSERT_TRUE(setting->SetText(&soup, nullptr, u"RangeProp0_0", u"QZPCName:Zo\u00EB"));
    ASSERT_TRUE(setting->SetText(&soup, nullptr, u"RangeNum1", u"\u00E9t\u00E9"));
    // A cell's line ends never end its comment line.
    ASSERT_TRUE(setting->SetText(&soup, nullptr, u"RangeProp1_0", u"A4\r\n} stop"));
    const std::string out = FeatureA(*setting, &state);
    // The first cell is written as one byte per character; the cells after the PC name are written
    // as UTF-8 byte sequences.
    EXPECT_NE(out.find("RangeNum0 Caf\xE9\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RangeProp0_0 QZPCName:Zo\xC3\xAB\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("RangeNum1 \xC3\xA9t\xC3\xA9\r\n"), std::string::npos) << out;
    // The CR LF in the value is dropped, so "} stop" stays inside the comment line, and the
    // Ghostscript runs below would report it if it ran as code.
    EXPECT_NE(out.find("RangeProp1_0 A4} stop\r\n"), std::string::npos) << out;
    EXPECT_TRUE(RunInGhostscript(out, true).ok) << RunInGhostscript(out, true).log;
    EXPECT_TRUE(RunInGhostscript(out, false).ok) << RunInGhostscript(out, false).log;
}

}  // namespace
}  // namespace settings
