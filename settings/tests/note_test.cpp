#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "model/keytable.h"
#include "model/strutil.h"
#include "settings/note.h"
#include "settings/noteservices.h"
#include "settings/range.h"
#include "settings/tests/testutil.h"

namespace settings {
namespace {

using model::CStrSoup;
using namespace settings::testing;

// A soup, a forest and a state over them.
class Fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        state.soup = &soup;
        state.forest = &forest;
        state.current = &current;
    }
    // Flags the key with a "|" list in its own value list.
    void FlagKey(SoupSlotID key, const char16_t* flags) {
        forest.SetData(key, model::CKeyData(key, -1, soup.Intern(flags)));
    }
    // Lists values for key under the flags key "*PPXFlags".
    void PPXFlag(SoupSlotID key, const char16_t* flags) {
        const SoupSlotID ppx = soup.GetPredefinedSlot(model::QZ_PROP_PPXFLAGS, true);
        const model::CKeyOldSetting option(ppx, key);
        forest.SetData(ppx, model::CKeyData(ppx));
        forest.AddElement(ppx, COptData(&option, key, -1, soup.Intern(flags)));
    }
    CStrSoup soup;
    OptionForest forest;
    model::KVCache current;
    TestState state;
};

using ScaleAndCopies = Fixture;

TEST_F(ScaleAndCopies, ScaleCodeCarriesTheFraction) {
    const SoupSlotID key = soup.GetPredefinedSlot(model::QZ_LOCAL_PROP_SCALE, true);
    const Bytes bytes =
        RangeRecord(key, soup.Intern(u"<*QZScale> /QZScale exch def"), 25, 400, 150);
    const KeyRecord record(bytes.data(), bytes.size());
    auto setting = CreateKeySetting(&soup, &record);
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(typeid(*setting), typeid(CKeyScaleRange));
    EXPECT_EQ(FeatureA(*setting, &state),
              "%%BeginFeature: *QZScale 150\r\n  1.50 /QZScale exch def\r\n%%EndFeature\r\n");
    EXPECT_EQ(FeatureW(*setting, &state),
              u"%%BeginFeature: *QZScale 150\r\n  1.50 /QZScale exch def\r\n%%EndFeature\r\n");
    auto& scale = dynamic_cast<CKeyScaleRange&>(*setting);
    scale.SetValue(33.3, kUnitNone);
    EXPECT_EQ(FeatureA(scale, &state),
              "%%BeginFeature: *QZScale 33.300000\r\n  0.33 /QZScale exch def\r\n%%EndFeature\r\n");
    // Clones keep the class; equality needs it.
    auto clone = scale.Clone();
    EXPECT_EQ(typeid(*clone), typeid(CKeyScaleRange));
    EXPECT_TRUE(*clone == scale);
    const CKeyRangeSetting plain(scale);
    EXPECT_FALSE(plain.IsEqual(&scale));

    // No template, or no state: nothing.
    const Bytes bare = RangeRecord(key, -1, 25, 400, 100);
    const KeyRecord bareRecord(bare.data(), bare.size());
    EXPECT_EQ(FeatureA(*CreateKeySetting(&soup, &bareRecord), &state), "<none>");
    EXPECT_EQ(scale.GetFeatureA(nullptr, nullptr, 0), 0u);
}

TEST_F(ScaleAndCopies, CopiesCodeCarriesTheCurrentNumCopies) {
    const SoupSlotID key = soup.GetPredefinedSlot(model::QZ_NUMCOPIES, true);
    const Bytes bytes = RangeRecord(key, -1, 1, 999, 1);
    const KeyRecord record(bytes.data(), bytes.size());
    auto setting = CreateKeySetting(&soup, &record);
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(typeid(*setting), typeid(CKeyCopiesRange));
    EXPECT_EQ(typeid(*setting->Clone()), typeid(CKeyCopiesRange));
    // The size is fixed; without a current "*num copies" the fill fails.
    EXPECT_EQ(setting->GetFeatureA(&state, nullptr, 0), 81u);
    char buffer[81];
    EXPECT_EQ(setting->GetFeatureA(&state, buffer, 81), 0u);

    const SoupSlotID numCopies = soup.GetPredefinedSlot(model::QZ_PROP_KWNUMCOPIES, true);
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {3, "%%BeginNonPPDFeature: NumCopies 3\r\n%%EndNonPPDFeature\r\n"},
        {7.9, "%%BeginNonPPDFeature: NumCopies 7\r\n%%EndNonPPDFeature\r\n"},
        {-2147483648.0, "%%BeginNonPPDFeature: NumCopies -2147483648\r\n%%EndNonPPDFeature\r\n"},
        // A count an int does not hold, or none at all, prints nothing.
        {2147483648.0, "<none>"},
        {1e300, "<none>"},
        {std::numeric_limits<double>::infinity(), "<none>"},
        {std::numeric_limits<double>::quiet_NaN(), "<none>"},
    };
    for (const Case& c : cases) {
        // The value may come from a DEVMODE payload, unchecked.
        CKeyRangeSetting raw(numCopies, kUnitNone, -1, c.value, 0, 0, true);
        current.Set(&raw, false);
        EXPECT_EQ(FeatureA(*setting, &state), c.expected) << c.value;
        EXPECT_EQ(Narrow(FeatureW(*setting, &state)), c.expected) << c.value;
    }
    EXPECT_EQ(setting->GetFeatureA(&state, buffer, 80), 0u);  // below the fixed size

    // A current setting of another class is not a count.
    const CKeyNoteSetting note(numCopies, u"5", -1, -1, -1, 8);
    current.Set(&note, false);
    EXPECT_EQ(FeatureA(*setting, &state), "<none>");

    // Export: "*num copies" once more as "NumCopies"; the key itself not.
    struct Cfg : model::CfgContext {
        CBaseSoup* GetSoup() const override { return soup; }
        const char16_t* GetPPDPath() const override { return u"/x/QZX.PPD"; }
        CBaseSoup* soup;
    } cfg;
    cfg.soup = &soup;
    model::ExportMap map;
    setting->ExportTo(map, &cfg);
    EXPECT_TRUE(map.empty());
    map[u"*num copies"] = u"4";
    setting->ExportTo(map, &cfg);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map[u"NumCopies"], u"4");
}

}  // namespace
}  // namespace settings
