/*
 * Tests the key setting classes end to end: the PostScript feature wrappers, option settings built
 * from a record and a soup and then collected into an option forest, range settings with their
 * units, rounding and clamping, the factory that picks a class for each record, and finally every
 * key of a sample PPD model. Records are built as little-endian 16-bit fields that name soup
 * slots, so each test interns its texts first and relies on slot numbers following intern order.
 * Settings are usually made through CreateKeySetting and then checked through their binary, text
 * and feature forms.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "model/cfgsettings.h"
#include "model/keytable.h"
#include "model/ppdparser/reader.h"
#include "settings/feature.h"
#include "settings/keybase.h"
#include "settings/note.h"
#include "settings/optsetting.h"
#include "settings/range.h"
#include "settings/tests/testutil.h"

namespace settings {
namespace {

using model::CStrSoup;
using namespace settings::testing;

TEST(FeatureText, WrapperForms) {
    // The size query is a bound, not an exact length: key, option plus one, invocation, and a
    // fixed 61. For the first case that is 6 + 5 + 1 + 9 + 61 = 82, while the text written is 57
    // characters plus the terminator, a slack of 24.
    EXPECT_EQ(FormatFeatureA("*QZFor", "Sales", "(Sales) x", nullptr, 0),
              std::strlen("*QZFor") + 5 + 1 + 9 + 61);
    struct Case {
        const char* key;
        const char* option;
        const char* invocation;
        const char* expected;
        // Tracks how far the estimate overshoots; a change in the wrapper's fixed text shows up
        // here first.
        std::size_t slack;  // estimate - (length + 1)
    };
    const Case cases[] = {
        {"*QZFor", "Sales", "(Sales) x",
         "%%BeginFeature: *QZFor Sales\r\n  (Sales) x\r\n%%EndFeature\r\n", 24},
        {"*QZFor", "Sales", "",
         "%%BeginFeature: *QZFor Sales\r\n  %%EmptyOption\r\n%%EndFeature\r\n", 11},
        {"*QZFor", "Sales", nullptr,
         "%%BeginFeature: *QZFor Sales\r\n  %%EmptyOption\r\n%%EndFeature\r\n", 11},
        // A supplied option text cannot end the comment line.
        {"*QZFor", "Sa\r\n%%EOF\x01les", "x",
         "%%BeginFeature: *QZFor Sa%%EOFles\r\n  x\r\n%%EndFeature\r\n", 27},
    };
    for (const Case& c : cases) {
        // With no buffer the call only reports the estimate, which then sizes every later call in
        // this loop.
        const std::size_t estimate = FormatFeatureA(c.key, c.option, c.invocation, nullptr, 0);
        std::string out(estimate, '#');
        // A buffer one short still answers with the estimate but must leave it untouched, which
        // the next check confirms through its first character.
        EXPECT_EQ(FormatFeatureA(c.key, c.option, c.invocation, out.data(), estimate - 1),
                  estimate);
        // The whole estimate, not the exact length, is needed: the answer counts the terminator,
        // so n is strlen plus one.
        EXPECT_EQ(out[0], '#');  // too small: nothing written
        const std::size_t n = FormatFeatureA(c.key, c.option, c.invocation, out.data(), estimate);
        EXPECT_EQ(std::string(out.c_str()), c.expected);
        EXPECT_EQ(n, std::strlen(c.expected) + 1);
        EXPECT_EQ(estimate - n, c.slack);
        // The wide form writes the same text.
        const std::u16string key(c.key, c.key + std::strlen(c.key));
        const std::u16string option(c.option, c.option + std::strlen(c.option));
        // A null invocation is passed to the wide form as an empty string; both must give the
        // %%EmptyOption line.
        const std::string inv = c.invocation ? c.invocation : "";
        const std::u16string winv(inv.begin(), inv.end());
        std::u16string wide(estimate, u'#');
        EXPECT_EQ(FormatFeatureW(key.c_str(), option.c_str(), winv.c_str(), wide.data(), estimate),
                  n);
        // Comparing narrowed wide output to the narrow expectation proves both forms produce
        // identical text, including the filtered option name.
        EXPECT_EQ(Narrow(wide.c_str()), c.expected);
    }
    char buffer[200];
    // An empty or null key, or a null option, yields 0 and no text at all.
    EXPECT_EQ(FormatFeatureA("", "A", "x", buffer, sizeof buffer), 0u);
    EXPECT_EQ(FormatFeatureA(nullptr, "A", "x", buffer, sizeof buffer), 0u);
    EXPECT_EQ(FormatFeatureA("*K", nullptr, "x", buffer, sizeof buffer), 0u);
}

TEST(FeatureText, SubstituteAndWrap) {
    char out[256];
    // Substituting "a" into the invocation succeeds only when the final flag is false; with it set
    // the call answers 0.
    EXPECT_EQ(SubstituteAndWrapA("*QZFor", "a", "(<*QZFor>) x", out, sizeof out, true), 0u);
    // An empty option cannot replace the <*QZFor> placeholder, so nothing is written.
    EXPECT_EQ(SubstituteAndWrapA("*QZFor", "", "(<*QZFor>) x", out, sizeof out, false), 0u);
    ASSERT_GT(SubstituteAndWrapA("*QZFor", "Sales", "", out, sizeof out, false), 0u);
    EXPECT_STREQ(out, "%%BeginFeature: *QZFor Sales\r\n  %%EmptyOption\r\n%%EndFeature\r\n");
    ASSERT_GT(SubstituteAndWrapA("*QZFor", "a(b", "(<*QZFor>) x", out, sizeof out, false), 0u);
    // The parenthesis in the option becomes the octal escape \050 inside the PostScript string,
    // while the comment line shows the name unescaped.
    EXPECT_STREQ(out, "%%BeginFeature: *QZFor a(b\r\n  (a\\050b) x\r\n%%EndFeature\r\n");
    char16_t wide[256];
    ASSERT_GT(SubstituteAndWrapW(u"*QZFor", u"a(b", u"(<*QZFor>) x", wide, 256, false), 0u);
    EXPECT_EQ(Narrow(wide), "%%BeginFeature: *QZFor a(b\r\n  (a\\050b) x\r\n%%EndFeature\r\n");
}

// A PageSize option record: 0 *PageSize, 1 A4, 2 A4 paper, 3 a4, 4 Letter,
// 5 US Letter, 6 L (listed twice, the second time with other ids), 7 related.
class OptionSettings : public ::testing::Test {
  protected:
    // Interning in this order gives slots 0 to 7 as listed above; the record's fields refer to
    // them by number.
    void SetUp() override {
        for (const char16_t* t :
             {u"*PageSize", u"A4", u"A4 paper", u"a4", u"Letter", u"US Letter", u"", u"rel"}) {
            soup.Intern(t);
        }
        bytes = Le16(
            {0, 50, 0, -1, -1, 4, 4, 1, 1, 2, 3, 3, 4, 5, -1, -1, 4, 2, 3, 3, 1, -1, -1, -1, 7});
        // Field 1 is the record's byte length; only its low byte is set because this record is 50
        // bytes long.
        bytes[2] = static_cast<std::uint8_t>(bytes.size());
        state.soup = &soup;
        state.forest = &forest;
        const KeyRecord record(bytes.data(), bytes.size());
        auto created = CreateKeySetting(&soup, &record);
        ASSERT_NE(created, nullptr);
        OptionList options;
        // The created setting is used only to collect the options, which then become the children
        // of key 0 in the forest the tests consult.
        ASSERT_TRUE(created->CollectOptions(&record, options));
        forest.SetData(0, model::CKeyData(0, -1, -1));
        forest.AppendElements(0, options);
    }
    CStrSoup soup;
    Bytes bytes;
    OptionForest forest;
    TestState state;
};

TEST_F(OptionSettings, CreateCollectBinaryTextAndFeature) {
    const KeyRecord rec(bytes.data(), bytes.size());
    auto setting = CreateKeySetting(&soup, &rec);
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(typeid(*setting), typeid(CKeyOptSetting));
    // Option 4 is Letter, the default the record names.
    EXPECT_EQ(setting->GetOption().Value(), 4);

    OptionList options;
    ASSERT_TRUE(setting->CollectOptions(&rec, options));
    ASSERT_EQ(options.size(), 2u);  // Letter once, with its first ids
    EXPECT_EQ(options[1].GetOption().Value(), 4);
    EXPECT_EQ(options[1].Translation().Value(), 5);
    EXPECT_EQ(options[1].Invocation().Value(), -1);
    // CollectSlots reports the related slot 7 and none of the option texts.
    std::set<SoupSlotID> slots;
    ASSERT_TRUE(setting->CollectSlots(&rec, slots));
    EXPECT_EQ(slots, std::set<SoupSlotID>{7});

    // Binary: the option slot, 4 bytes even when the buffer is too small.
    std::uint8_t small[3] = {9, 9, 9};
    // The answer is the size needed; a short buffer is not written, so its first byte stays 9.
    EXPECT_EQ(setting->GetBinary(nullptr, small, 3), 4u);
    EXPECT_EQ(small[0], 9);
    std::uint8_t bin[4];
    EXPECT_EQ(setting->GetBinary(nullptr, bin, 4), 4u);
    EXPECT_EQ(Bytes(bin, bin + 4), (Bytes{4, 0, 0, 0}));
    auto copy = setting->Clone();
    const std::uint8_t a4[4] = {1, 0, 0, 0};
    // Fewer than 4 bytes are not read at all: the answer is 0 and the option stays as cloned.
    EXPECT_EQ(copy->SetBinary(nullptr, a4, 3), 0u);
    EXPECT_EQ(copy->SetBinary(nullptr, a4, 4), 4u);
    EXPECT_EQ(copy->GetOption().Value(), 1);
    EXPECT_FALSE(*copy == *setting);
    EXPECT_EQ(copy->SetBinary(nullptr, bin, 4), 4u);
    EXPECT_TRUE(*copy == *setting);
    // Same key and option, yet a plain pair compares unequal to an option setting, from either
    // side.
    const model::CKeyOldSetting old(0, 4);
    EXPECT_FALSE(old == *setting);
    EXPECT_FALSE(setting->IsEqual(&old));

    // Text: key NUL value NUL NUL.
    EXPECT_EQ(Text(*setting, &soup), std::u16string(u"*PageSize\0Letter\0\0", 18));
    char16_t tooSmall[17] = {u'#'};
    // As with the binary form, a buffer one short gets the needed size back and no text.
    EXPECT_EQ(setting->GetText(&soup, tooSmall, 17), 18u);
    EXPECT_EQ(tooSmall[0], u'#');
    // Without a soup the option cannot be named, so the text form is empty.
    EXPECT_EQ(setting->GetText(nullptr, nullptr, 0), 0u);

    EXPECT_TRUE(copy->SetText(&soup, &forest, u"*PageSize", u"A4"));
    EXPECT_EQ(copy->GetOption().Value(), 1);
    // Setting text interns the value before checking it, so an unknown option still grows the soup
    // by one.
    const std::int32_t before = soup.Count();
    EXPECT_FALSE(copy->SetText(&soup, &forest, u"*PageSize", u"Folio"));
    EXPECT_EQ(soup.Count(), before + 1);  // interned though refused
    // The refused value leaves A4 chosen.
    EXPECT_EQ(copy->GetOption().Value(), 1);

    // Feature: the invocation as it stands; none for an empty invocation.
    EXPECT_EQ(FeatureA(static_cast<CKeyBaseSetting&>(*copy), &state), "a4");
    EXPECT_EQ(FeatureW(static_cast<CKeyBaseSetting&>(*copy), &state), u"a4");
    EXPECT_EQ(FeatureA(*setting, &state), "<none>");  // Letter's invocation is empty
    char out[2];
    // Unlike the text form, a feature that does not fit answers 0 rather than the size needed.
    EXPECT_EQ(static_cast<CKeyBaseSetting&>(*copy).GetFeatureA(&state, out, 2), 0u);
    EXPECT_EQ(FeatureA(*setting, nullptr), "<none>");
}

// An option record (kind 0) of these rows: option, translation, invocation,
// second invocation.
Bytes OptionRecord(const std::vector<std::array<int, 4>>& rows) {
    // Eight header fields precede the rows; field 1, the byte length, is patched once the size is
    // known, and each row adds four fields.
    std::vector<int> fields = {0, 0, 0, -1, -1, 1, static_cast<int>(rows.size()), 0};
    for (const auto& row : rows) fields.insert(fields.end(), row.begin(), row.end());
    Bytes bytes(2 * fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Every field is cut to 16 bits, so -1 is written as 0xFFFF.
        bytes[2 * i] = static_cast<std::uint8_t>(fields[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>((fields[i] >> 8) & 0xFF);
    }
    // The length is written little-endian into bytes 2 and 3, after the fields themselves.
    bytes[2] = static_cast<std::uint8_t>(bytes.size() & 0xFF);
    bytes[3] = static_cast<std::uint8_t>(bytes.size() >> 8);
    return bytes;
}

// A key of many options (more than the usual few) keeps the first row of an
// option it names twice, wherever the two rows are.
TEST(OptionRecords, ManyOptionsWithARepeatKeepTheFirstRow) {
    constexpr int kRows = 70;
    std::vector<std::array<int, 4>> rows;
    for (int i = 0; i < kRows; ++i) {
        // Rows 0 to 68 name options 1 to 69; row 69 names option 3 again, so 69 options should
        // remain.
        const int option = i == kRows - 1 ? 3 : i + 1;  // the last row names option 3 again
        rows.push_back({option, 100 + i, 200 + i, -1});
    }
    const Bytes bytes = OptionRecord(rows);
    const KeyRecord record(bytes.data(), bytes.size());
    OptionList options;
    CKeyOptSetting::CollectRecordOptions(record, options);
    ASSERT_EQ(options.size(), static_cast<std::size_t>(kRows - 1));
    for (int i = 0; i < kRows - 1; ++i) {
        EXPECT_EQ(options[i].GetOption().Value(), i + 1);
        EXPECT_EQ(options[i].Translation().Value(), 100 + i);
        // The second invocation is -1 in every row, so the first invocation is reported in its
        // place.
        EXPECT_EQ(options[i].SecondInvocation().Value(), 200 + i);  // the invocation stands in
    }
}

// Options are told apart by their whole id, also in a soup of more texts
// than a look-up by their low bits tells apart, and rows without an option
// are passed over, in a few rows or many.
TEST(OptionRecords, RepeatsAreFoundByTheWholeId) {
    struct Case {
        const char* name;
        std::vector<int> options;   // a row each, translated 100 + its index
        std::vector<int> expected;  // the rows kept, by index
    };
    const std::vector<Case> cases = {
        {"few rows, a repeat", {7, 8, -1, 9, 7}, {0, 1, 3}},
        {"ids 4096 apart are two options",
         {5, 4101, 9, 10, 11, 12, 13, 14, 15, 8197},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"a repeat past 4096",
         {5000, 1, 2, 3, 904, 5, 6, 7, 8, 5000, 904},
         {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"no option is not 4095",
         {-1, 1, 2, 3, 4, 5, 6, 7, 8, 4095, -1, 4095},
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::array<int, 4>> rows;
        for (std::size_t i = 0; i < c.options.size(); ++i)
            rows.push_back({c.options[i], 100 + static_cast<int>(i), 200, 300});
        const Bytes bytes = OptionRecord(rows);
        const KeyRecord record(bytes.data(), bytes.size());
        OptionList options;
        CKeyOptSetting::CollectRecordOptions(record, options);
        ASSERT_EQ(options.size(), c.expected.size());
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            const std::size_t row = static_cast<std::size_t>(c.expected[k]);
            EXPECT_EQ(options[k].GetOption().Value(), c.options[row]);
            EXPECT_EQ(options[k].Translation().Value(), 100 + static_cast<int>(row));
        }
    }
}

TEST(RangeSettings, UnitsRoundingAndClamping) {
    CKeyRangeSetting a(0, kUnitPoint, -1, 1.0006, 0, 10, false);
    CKeyRangeSetting b(0, kUnitPoint, -1, 1.0004, 0, 10, false);
    // The values agree once rounded to three places: 1.0004 and 1.00049 both give 1.000, while
    // 1.0006 gives 1.001.
    EXPECT_FALSE(a == b);
    CKeyRangeSetting c(0, kUnitPoint, -1, 1.00049, 0, 10, false);
    EXPECT_TRUE(b == c);

    CKeyRangeSetting mm(0, kUnitMillimetre, -1, 0, 0, 1000, false);
    CStrSoup soup;
    soup.Intern(u"*QZBookMargin");
    // Parsing stops at the comma, so the value is 12 mm, converted at 72/25.4 points per
    // millimetre.
    EXPECT_TRUE(mm.SetText(&soup, nullptr, u"*QZBookMargin", u"12,5"));
    EXPECT_DOUBLE_EQ(mm.GetValue(), 12 * 72 / 25.4);
    EXPECT_TRUE(mm.SetText(&soup, nullptr, u"*QZBookMargin", u"1e9"));
    EXPECT_EQ(mm.GetValue(), 1000.0);  // clamped
    // Neither nan nor a value overflowing to minus infinity is refused; both leave the value 0.
    EXPECT_TRUE(mm.SetText(&soup, nullptr, u"*QZBookMargin", u"nan"));
    EXPECT_EQ(mm.GetValue(), 0.0);  // not a number: 0
    EXPECT_TRUE(mm.SetText(&soup, nullptr, u"*QZBookMargin", u"-1e400"));
    EXPECT_EQ(mm.GetValue(), 0.0);

    // Binary stores unclamped but only finite numbers.
    std::uint8_t bin[8];
    // The binary form takes 5000 as stored, even above this setting's maximum of 1000.
    CKeyRangeSetting big(0, kUnitPoint, -1, 5000, 0, 1000, false);
    ASSERT_EQ(big.GetBinary(nullptr, bin, 8), 8u);
    EXPECT_EQ(mm.SetBinary(nullptr, bin, 8), 8u);
    EXPECT_EQ(mm.GetValue(), 5000.0);
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
    for (double d : bad) {
        std::memcpy(bin, &d, 8);  // the host is little-endian
        // NaN and infinity are refused with 0 and leave the previous 5000 in place.
        EXPECT_EQ(mm.SetBinary(nullptr, bin, 8), 0u);
        EXPECT_EQ(mm.GetValue(), 5000.0);
    }

    EXPECT_DOUBLE_EQ(CKeyRangeSetting::RoundInUnit(1.23456, kUnitPoint, 3), 1.235);
    // 2 inches are 144 points; -1 digits rounds to tens, giving 140.
    EXPECT_DOUBLE_EQ(CKeyRangeSetting::RoundInUnit(2, kUnitInch, -1), 140);
    CKeyRangeSetting loose(0);
    EXPECT_EQ(loose.GetMaxInUnit(kUnitPoint), std::numeric_limits<double>::max());
    EXPECT_EQ(loose.GetMinInUnit(kUnitPoint), std::numeric_limits<double>::min());
}

TEST(RangeSettings, TextForms) {
    CStrSoup soup;
    const SoupSlotID key = soup.Intern(u"*K");
    struct Case {
        std::int32_t unit;
        double points;
        const char16_t* text;
    };
    const Case cases[] = {
        {kUnitMillimetre, 72.0, u"25.400000"},
        {kUnitInch, 72.0, u"1"},
        {kUnitNone, 150.0, u"150"},
        {kUnitPoint, 1.5, u"1.500000"},
        {kUnitPoint, -3.0, u"-3"},
    };
    for (const Case& c : cases) {
        CKeyRangeSetting s(key, c.unit, -1, c.points, -1e9, 1e9, false);
        // Whole numbers print without decimals and others with six, after the key and a NUL,
        // followed by two NULs.
        EXPECT_EQ(Text(s, &soup), u"*K" + std::u16string(1, 0) + c.text + std::u16string(2, 0));
    }
    // A number that cannot be printed in 63 characters has no text form.
    CKeyRangeSetting huge(key, kUnitPoint, -1, 1e100, 0, 0, true);
    // 1e100 in fixed notation needs more than 63 characters, so the size query answers 0.
    EXPECT_EQ(huge.GetText(&soup, nullptr, 0), 0u);
    // Leading spaces and a plus sign are accepted, and parsing stops at the first character that
    // cannot continue the number.
    EXPECT_EQ(ParseEnglishNumber(u"  +2.5e1x"), 25.0);
    EXPECT_EQ(ParseEnglishNumber(u"inf"), 0.0);
    EXPECT_EQ(ParseEnglishNumber(u"abc"), 0.0);
}

TEST(RangeSettings, FromRecordAndFeature) {
    CStrSoup soup;
    const SoupSlotID key = soup.Intern(u"*QZCount");
    const SoupSlotID code = soup.Intern(u"<*QZCount> /N exch def");
    // The range record of (1;999;1;1;0) with the default 5.
    const Bytes bytes = RangeRecord(key, code, 1, 999, 5);
    const KeyRecord record(bytes.data(), bytes.size());
    auto setting = CreateKeySetting(&soup, &record);
    ASSERT_NE(setting, nullptr);
    auto& range = dynamic_cast<CKeyRangeSetting&>(*setting);
    EXPECT_EQ(range.GetValue(), 5.0);
    EXPECT_EQ(range.GetMinInUnit(kUnitPoint), 1.0);
    EXPECT_EQ(range.GetMaxInUnit(kUnitPoint), 999.0);

    OptionForest forest;
    TestState state;
    state.soup = &soup;
    state.forest = &forest;
    // The <*QZCount> placeholder in the invocation is replaced by the value, and the key and value
    // also name the feature.
    EXPECT_EQ(FeatureA(range, &state),
              "%%BeginFeature: *QZCount 5\r\n  5 /N exch def\r\n%%EndFeature\r\n");
    EXPECT_EQ(FeatureW(range, &state),
              u"%%BeginFeature: *QZCount 5\r\n  5 /N exch def\r\n%%EndFeature\r\n");

    // Flagged "NoMin": nothing at the minimum, the feature above it.
    const SoupSlotID flags = soup.GetPredefinedSlot(model::QZ_PROP_PPXFLAGS, true);
    const model::CKeyOldSetting flagOption(flags, key);
    forest.SetData(flags, model::CKeyData(flags));
    // The flags key lists *QZCount as an option whose invocation text carries the NoMin flag.
    forest.AddElement(flags, COptData(&flagOption, key, -1, soup.Intern(u"NoMin|Other")));
    range.SetValue(0, kUnitPoint);  // clamped to 1
    // At the minimum of 1 with NoMin set, no feature is written.
    EXPECT_EQ(FeatureA(range, &state), "<none>");
    range.SetValue(2, kUnitPoint);
    EXPECT_EQ(FeatureA(range, &state),
              "%%BeginFeature: *QZCount 2\r\n  2 /N exch def\r\n%%EndFeature\r\n");

    // Round trip binary -> setting -> binary.
    std::uint8_t bin[8];
    ASSERT_EQ(range.GetBinary(nullptr, bin, 8), 8u);
    auto other = CreateKeySetting(&soup, &record);
    ASSERT_EQ(other->SetBinary(nullptr, bin, 8), 8u);
    // A fresh setting of the same record, given the bytes, compares equal and writes identical
    // bytes back.
    EXPECT_TRUE(*other == range);
    std::uint8_t again[8];
    other->GetBinary(nullptr, again, 8);
    EXPECT_EQ(Bytes(bin, bin + 8), Bytes(again, again + 8));
}

TEST(SettingFactory, KindsAndSpecialKeys) {
    CStrSoup soup;
    const SoupSlotID key = soup.Intern(u"*Plain");
    for (int kind : {6, 7, 11, 12, -1}) {
        const Bytes bytes = Le16({kind, 8, key.Value(), -1});
        const KeyRecord record(bytes.data(), bytes.size());
        // These kinds, and -1, have no setting class.
        EXPECT_EQ(CreateKeySetting(&soup, &record), nullptr) << kind;
    }
    Bytes range = Le16({2, 50, key.Value(), -1, 0, -1, 3});
    range.resize(50, 0);
    const KeyRecord floatRange(range.data(), range.size());
    // Kind 2, zero-padded to its stated 50 bytes, makes a range setting.
    auto made = CreateKeySetting(&soup, &floatRange);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(typeid(*made), typeid(CKeyRangeSetting));
    // A special key with the record kind its class does not take: nothing.
    const SoupSlotID scale = soup.GetPredefinedSlot(model::QZ_LOCAL_PROP_SCALE, true);
    const Bytes option = Le16({0, 16, scale.Value(), -1, -1, -1, 0, 0});
    const KeyRecord wrong(option.data(), option.size());
    // *QZScale's own class does not take option records, so the factory returns nothing rather
    // than a generic option setting.
    EXPECT_EQ(CreateKeySetting(&soup, &wrong), nullptr);
    EXPECT_EQ(CreateKeySetting(&soup, nullptr), nullptr);
    // A record cut short reads its missing fields as absent.
    const KeyRecord cut(option.data(), 6);
    auto partial = CreateKeySetting(&soup, &cut);
    EXPECT_EQ(partial, nullptr);
}

// A load hands every record the same memo: each record gets the maker it gets
// without one, from a special key as the very first record (the other special
// keys are then resolved, and added, where they would be without a memo) to
// keys that share the memo's filter bit with a special key.
TEST(SettingFactory, ALoadsMemoGivesEveryRecordItsMaker) {
    CStrSoup withMemo;
    CStrSoup alone;
    // Both soups get identical texts in identical order, so any difference in makers or later
    // slots comes from the memo alone.
    for (CStrSoup* soup : {&withMemo, &alone}) {
        soup->Intern(u"*QZScale");
        for (int i = 0; i < 600; ++i) {
            const std::string text = "*Key" + std::to_string(i);
            soup->Intern(std::u16string(text.begin(), text.end()).c_str());
        }
    }
    model::FactoryMemo memo;
    // Each record is resolved once against the plain soup and once against the memo soup with the
    // shared memo; the makers must match.
    const auto same = [&](std::int32_t kind, SoupSlotID key) {
        const Bytes bytes = Le16({kind, 8, key.Value(), -1});
        const KeyRecord record(bytes.data(), bytes.size());
        const KeySettingMaker expected = FindKeySettingMaker(&alone, &record);
        EXPECT_EQ(FindKeySettingMaker(&withMemo, &record, &memo), expected)
            << "kind " << kind << " key " << key.Value();
        return expected;
    };
    // *QZScale first: found at its row, before the later rows are resolved.
    const KeySettingMaker scale = same(1, 0);
    EXPECT_NE(scale, same(1, 1));
    // After that first call the memo already holds all ten special keys listed below.
    ASSERT_EQ(memo.count, 10u);
    const std::int32_t specials[] = {5021, 5022, 5023, 5024, 5025, 5004, 5066, 5008, 5084, 5085};
    for (std::int32_t id : specials) {
        const SoupSlotID slot = alone.ResolvedPredefinedSlot(id);
        ASSERT_TRUE(slot.IsValid()) << id;
        EXPECT_EQ(withMemo.ResolvedPredefinedSlot(id), slot) << id;
        for (std::int32_t kind : {0, 1, 3}) {
            same(kind, slot);
            // Slots 256 below a special key share its filter bit yet must not get its maker.
            same(kind, slot.Value() - 256);
        }
    }
    same(0, -1);
    same(0, 2);
    // Resolving special keys through the memo must add the same texts at the same slots as
    // resolving them alone.
    ASSERT_EQ(withMemo.Count(), alone.Count());
    for (std::int32_t slot = 0; slot < alone.Count(); ++slot) {
        ASSERT_EQ(std::u16string(withMemo.GetString(slot)), alone.GetString(slot)) << slot;
    }
}

std::u16string SamplePath(const char* name) {
    // The sample model is found relative to this source file, so the test does not depend on the
    // working directory.
    const std::filesystem::path here(__FILE__);
    const std::string path =
        (here.parent_path() / "../../samples/zarna" / name).lexically_normal().string();
    // Each byte is widened to one UTF-16 unit, which keeps only plain ASCII paths intact.
    return std::u16string(path.begin(), path.end());
}

// Every option, range and note key of the sample model gets a setting whose value
// is the PPD's default.
TEST(SampleModel, EveryKeyHasASettingWithItsDefault) {
    PPDParser::CPPDSettings ppd;
    ASSERT_EQ(ppd.Parse(SamplePath("QZXZARNA.PPD").c_str()), 1);
    ASSERT_EQ(ppd.BuildLists(), 1);
    CStrSoup soup;
    int checked = 0;
    int notes = 0;
    for (int list = 0; list < PPDParser::kPPDListCount; ++list) {
        // The first call with no buffer measures the block; the second writes it, and both intern
        // into the same soup.
        const std::size_t size =
            model::WriteListBlock(ppd, list, model::InternRecordText, &soup, nullptr, 0);
        Bytes block(size);
        ASSERT_EQ(model::WriteListBlock(ppd, list, model::InternRecordText, &soup, block.data(),
                                        block.size()) > 0,
                  size > 0);
        // The block header gives the record count, and its table of 32-bit offsets starts at
        // kSize.
        const std::uint32_t records = model::ReadU32(block.data(), model::BlockHeader::kEntries);
        for (std::uint32_t i = 0; i < records; ++i) {
            const KeyRecord record =
                KeyRecord::InBlock(block.data(), block.size(),
                                   model::ReadU32(block.data(), model::BlockHeader::kSize + 4 * i));
            const std::u16string key = soup.GetString(record.Key());
            const PPDParser::CPPDEntry* entry = nullptr;
            // The entry is matched by name; if a name appeared twice, the last match would be
            // kept.
            for (const auto& e : ppd.List(list)) {
                if (e->Name() == key) entry = e;
            }
            ASSERT_NE(entry, nullptr);
            auto setting = CreateKeySetting(&soup, &record);
            if (record.Kind() == model::kRecordOption) {
                ASSERT_NE(setting, nullptr) << Narrow(key);
                const std::u16string expected(entry->Default() ? entry->Default()->Value().Str()
                                                               : u"");
                const char16_t* option = soup.GetString(setting->GetOption());
                EXPECT_EQ(option ? std::u16string(option) : u"", expected) << Narrow(key);
                ++checked;
            } else if (record.Kind() == model::kRecordRange ||
                       record.Kind() == model::kRecordFloatRange) {
                ASSERT_NE(setting, nullptr) << Narrow(key);
                auto& range = dynamic_cast<CKeyRangeSetting&>(*setting);
                ASSERT_NE(entry->Default(), nullptr) << Narrow(key);
                // The value is compared in the range's own unit, since that is how the PPD states
                // its default.
                EXPECT_DOUBLE_EQ(range.GetValueInUnit(range.GetUnit()),
                                 std::stod(Narrow(entry->Default()->Value().Str())))
                    << Narrow(key);
                ++checked;
            } else if (record.Kind() == model::kRecordNote) {
                ASSERT_NE(setting, nullptr) << Narrow(key);
                const auto& note = dynamic_cast<const CKeyNoteSetting&>(*setting);
                const std::u16string expected(entry->Default() ? entry->Default()->Value().Str()
                                                               : u"");
                EXPECT_EQ(std::u16string(note.GetString()), expected) << Narrow(key);
                // A note must also allow text of some length.
                EXPECT_GT(note.GetMaxLength(), 0) << Narrow(key);
                ++notes;
            }
            // The special keys get their own classes.
            if (key == u"*QZScale") {
                // *QZScale must come out as CKeyScaleRange rather than a plain range setting.
                EXPECT_EQ(typeid(*setting), typeid(CKeyScaleRange));
            }
        }
    }
    // The minimum counts guard against the loop passing without checking anything, for instance if
    // the block came out empty.
    EXPECT_GE(checked, 10);
    EXPECT_GE(notes, 2);
}

}  // namespace
}  // namespace settings
