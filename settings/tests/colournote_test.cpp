/*
 * Tests the key settings made for the colour and print-size note records: which class the factory
 * builds, the PostScript feature text each setting writes, and how user text is checked before it
 * reaches a job. The fixture wires one string soup, option forest and value cache into a
 * TestState. Make builds a little-endian record for a predefined key and passes it to
 * CreateKeySetting, and the FeatureA and FeatureW helpers render a setting's feature. Generated
 * jobs are also run through a PostScript interpreter to check that they execute.
 */
#include "settings/colournote.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "model/keytable.h"
#include "model/strutil.h"
#include "settings/tests/gsjob.h"
#include "settings/tests/testutil.h"

namespace settings {
namespace {

using model::CStrSoup;
using namespace settings::testing;

class ColourNotes : public ::testing::Test {
  protected:
    // The state holds raw pointers to the fixture's own members, so it is valid only while the
    // fixture lives.
    void SetUp() override {
        state.soup = &soup;
        state.forest = &forest;
        state.current = &current;
    }
    // The note record of a predefined key with its invocation template.
    std::unique_ptr<CKeyBaseSetting> Make(std::int32_t id, const char16_t* invocation) {
        const SoupSlotID key = soup.GetPredefinedSlot(id, true);
        // With no invocation, the template field is SoupSlotID(-1); the other record fields are
        // the same for every record this helper makes.
        const SoupSlotID templ = invocation != nullptr ? soup.Intern(invocation) : SoupSlotID(-1);
        const Bytes bytes = Le16({3, 18, key.Value(), -1, -1, templ.Value(), -1, -1, 64});
        const KeyRecord record(bytes.data(), bytes.size());
        return CreateKeySetting(&soup, &record);
    }
    CStrSoup soup;
    OptionForest forest;
    model::KVCache current;
    TestState state;
};

TEST_F(ColourNotes, FactoryMakesTheKeysOwnClasses) {
    auto size = Make(model::QZ_PROP_CUSTOMPRINTSIZE, nullptr);
    ASSERT_NE(size, nullptr);
    // typeid on the dereferenced pointer reads the dynamic type, so Clone must rebuild the same
    // subclass, not a base.
    EXPECT_EQ(typeid(*size), typeid(CKeyCustPrintSz));
    EXPECT_EQ(typeid(*size->Clone()), typeid(CKeyCustPrintSz));
    for (std::int32_t id : {model::QZ_PROP_SIMULATION, model::QZ_PROP_RGBOVERRIDE,
                            model::QZ_PROP_COLORRENDDICT, model::QZ_PROP_OUTPROFILE}) {
        auto colour = Make(id, nullptr);
        ASSERT_NE(colour, nullptr) << id;
        EXPECT_EQ(typeid(*colour), typeid(CKeyTintsureBiDi)) << id;
        EXPECT_EQ(typeid(*colour->Clone()), typeid(CKeyTintsureBiDi)) << id;
    }
    // A record of another kind under the key makes nothing.
    const SoupSlotID key = soup.GetPredefinedSlot(model::QZ_PROP_CUSTOMPRINTSIZE, true);
    const Bytes range = RangeRecord(key, SoupSlotID(-1), 0, 10, 1);
    const KeyRecord record(range.data(), range.size());
    EXPECT_EQ(CreateKeySetting(&soup, &record), nullptr);
}

TEST_F(ColourNotes, PrintSizeFeatureCallsTheControllerProcedure) {
    auto setting = Make(model::QZ_PROP_CUSTOMPRINTSIZE, nullptr);
    ASSERT_NE(setting, nullptr);
    const std::string golden =
        "%%BeginFeature: *CustomPrintSize 595.00 842.00\r\n"
        "   userdict /YKXQZXsetpageproperties known\r\n"
        "    {<< /YKXsetPrintSize [ 595.00 842.00 0 0 1 ] >> YKXQZXsetpageproperties} if\r\n"
        "%%EndFeature\r\n";
    ASSERT_TRUE(setting->SetText(&soup, &forest, u"*CustomPrintSize", u"595.00 842.00"));
    EXPECT_EQ(FeatureA(*setting, &state), golden);
    EXPECT_EQ(FeatureW(*setting, &state), std::u16string(golden.begin(), golden.end()));
    char small[16];
    // A 16-byte buffer is too small for the block, so GetFeatureA writes nothing and returns 0.
    EXPECT_EQ(setting->GetFeatureA(&state, small, sizeof small), 0u);
    // The golden block must run with the helper's flag both true and false.
    EXPECT_TRUE(RunInGhostscript(golden, true).ok) << RunInGhostscript(golden, true).log;
    EXPECT_TRUE(RunInGhostscript(golden, false).ok) << RunInGhostscript(golden, false).log;

    // The user's text never reaches the job as typed: the numbers are
    // written normalised, and what reads as no size writes nothing.
    struct Case {
        const char16_t* text;
        const char* size;  // null: no block
    } cases[] = {
        {u"595 842", "595.00 842.00"},
        {u"800 600 0 0 ShortEdge", "800.00 600.00"},
        {u"595 842\r\n%%EndSetup\r\n} stop", "595.00 842.00"},
        {u"False", nullptr},
        {u"", nullptr},
        {u"wide tall", nullptr},
        {u"nan 842", nullptr},
        {u"1e999 842", nullptr},
    };
    // Trailing words after the two numbers are dropped, as are line breaks and PostScript placed
    // after them. Text with no numbers, NaN and an overflowing value each give no block.
    for (const Case& c : cases) {
        ASSERT_TRUE(setting->SetText(&soup, &forest, u"*CustomPrintSize", c.text));
        const std::string out = FeatureA(*setting, &state);
        if (c.size == nullptr) {
            EXPECT_EQ(out, "<none>") << static_cast<int>(&c - cases);
            continue;
        }
        EXPECT_NE(out.find(std::string("*CustomPrintSize ") + c.size + "\r\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string("[ ") + c.size + " 0 0 1 ]"), std::string::npos) << out;
        EXPECT_TRUE(RunInGhostscript(out, true).ok) << out;
    }
}

TEST_F(ColourNotes, PrintSizeFeatureNeedsStateAndKey) {
    auto setting = Make(model::QZ_PROP_CUSTOMPRINTSIZE, nullptr);
    ASSERT_TRUE(setting->SetText(&soup, &forest, u"*CustomPrintSize", u"595 842"));
    // A null state, or a state that holds only the soup, writes nothing.
    EXPECT_EQ(setting->GetFeatureA(nullptr, nullptr, 0), 0u);
    TestState bare;
    bare.soup = &soup;
    EXPECT_EQ(setting->GetFeatureA(&bare, nullptr, 0), 0u);
}

TEST_F(ColourNotes, BiDiValueKeepsItsByteOrderMark) {
    auto setting = Make(model::QZ_PROP_SIMULATION, u"(<*QZSimulation>) pop");
    ASSERT_NE(setting, nullptr);
    // The value opens with the units EF, BB and BF, one byte per unit. GetString stores them as
    // the hex text EFBBBF in front of the rest.
    ASSERT_TRUE(setting->SetText(&soup, &forest, u"*~QZSimulation", u"\u00EF\u00BB\u00BFPhoto"));
    EXPECT_EQ(std::u16string(static_cast<CKeyNoteSetting&>(*setting).GetString()), u"EFBBBFPhoto");
    const std::string narrow = FeatureA(*setting, &state);
    EXPECT_EQ(narrow.rfind("%%BeginFeature: *QZSimulation \xEF\xBB\xBFPhoto", 0), 0u) << narrow;
    // Inside the PostScript string the same bytes, escaped.
    EXPECT_NE(narrow.find("(\\357\\273\\277Photo) pop"), std::string::npos) << narrow;
    EXPECT_TRUE(RunInGhostscript(narrow, false).ok) << narrow;
    const std::u16string wide = FeatureW(*setting, &state);
    // The wide form writes the three units as the single character U+FEFF.
    EXPECT_EQ(wide.rfind(u"%%BeginFeature: *QZSimulation \uFEFFPhoto", 0), 0u);

    // A value without the mark is written in the state's code page as it is.
    ASSERT_TRUE(setting->SetText(&soup, &forest, u"*~QZSimulation", u"Caf\u00E9"));
    const std::string plain = FeatureA(*setting, &state);
    // U+00E9 is written as the single byte with octal escape 351.
    EXPECT_NE(plain.find("(Caf\\351) pop"), std::string::npos) << plain;
    EXPECT_TRUE(RunInGhostscript(plain, true).ok) << plain;
}

TEST_F(ColourNotes, BiDiFeatureNeedsValueAndTemplate) {
    // An empty value with a template that has no placeholder, and a value with no template, both
    // give no feature.
    auto noPlaceholder = Make(model::QZ_PROP_OUTPROFILE, u"true pop");
    ASSERT_TRUE(noPlaceholder->SetText(&soup, &forest, u"*~QZOutProfile", u""));
    EXPECT_EQ(FeatureA(*noPlaceholder, &state), "<none>");
    auto noTemplate = Make(model::QZ_PROP_OUTPROFILE, nullptr);
    ASSERT_TRUE(noTemplate->SetText(&soup, &forest, u"*~QZOutProfile", u"sRGB"));
    EXPECT_EQ(FeatureA(*noTemplate, &state), "<none>");
}

TEST_F(ColourNotes, BiDiAnsiIsTheLowByteOfEachUnit) {
    auto setting = Make(model::QZ_PROP_RGBOVERRIDE, nullptr);
    EXPECT_EQ(setting->ToAnsi(nullptr), nullptr);
    // Each unit keeps only its low byte: U+00EF gives 0xEF and U+20AC gives 0xAC.
    const auto narrow = setting->ToAnsi(u"A\u00EF\u20AC");
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(std::string(narrow.get()), "A\xEF\xAC");
}

}  // namespace
}  // namespace settings
