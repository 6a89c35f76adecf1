/*
 * Tests the key utilities over a TestState that points at one string soup and, for the key tests,
 * a current cache and a defaults cache. The ThreeDefaults fixture seeds defaults of three classes
 * (an option, a range and a note), and the tests check that reads prefer the current cache and
 * fall back to the defaults. They also check that every slot-keyed call answers exactly as its
 * property-id twin does. The last test parses key-value lines into an option forest and asks the
 * option utility which values are listed under a key. Utilities built from a null state are
 * checked to report invalid and return null, false or the -1 slot.
 */
#include <gtest/gtest.h>

#include "model/keytable.h"
#include "settings/keyutil.h"
#include "settings/note.h"
#include "settings/optsetting.h"
#include "settings/range.h"
#include "settings/tests/testutil.h"

namespace settings {
namespace {

using model::CStrSoup;
using namespace settings::testing;

// PPD defaults of an option, a range and a note key; nothing current yet.
struct ThreeDefaults {
    // The state points at this object's own members, so a copied or moved fixture would still
    // point at the old one; the tests only build it in place.
    ThreeDefaults() {
        const CKeyOptSetting optDefault(twoWay, yes);
        // The tests read 100 back as the default text and see 900 stored as 400, so 400 is the
        // upper limit this range enforces.
        const CKeyRangeSetting rangeDefault(scale, kUnitNone, -1, 100, 25, 400, false);
        const CKeyNoteSetting noteDefault(forKey, u"Sales", -1, -1, -1, 4);
        defaults.Set(&optDefault, false);
        defaults.Set(&rangeDefault, false);
        defaults.Set(&noteDefault, false);
        state.soup = &soup;
        state.current = &current;
        state.defaults = &defaults;
    }
    CStrSoup soup;
    model::KVCache current;
    model::KVCache defaults;
    // These slot initializers need the soup built first, which member order guarantees. They all
    // run before the constructor body that uses them.
    const SoupSlotID twoWay = soup.GetPredefinedSlot(model::QZ_PROP_TWOWAYCOMM, true);
    const SoupSlotID yes = soup.GetPredefinedSlot(model::QZ_PROP_TRUE, true);
    const SoupSlotID no = soup.GetPredefinedSlot(model::QZ_PROP_FALSE, true);
    const SoupSlotID scale = soup.GetPredefinedSlot(model::QZ_LOCAL_PROP_SCALE, true);
    const SoupSlotID forKey = soup.GetPredefinedSlot(model::QZ_PROP_FOR, true);
    // Left with no forest, so nothing in the key tests can consult one.
    TestState state;
};

TEST(KeyUtilities, CurrentFirstDefaultsSecond) {
    ThreeDefaults fixture;
    model::KVCache& current = fixture.current;
    const SoupSlotID yes = fixture.yes;
    const SoupSlotID no = fixture.no;
    const CKeySettingsUtility util(&fixture.state);
    ASSERT_TRUE(util.IsValid());
    // Each query on a utility made from null gives its empty answer rather than reaching into a
    // missing state.
    EXPECT_FALSE(CKeySettingsUtility(nullptr).IsValid());
    EXPECT_EQ(CKeySettingsUtility(nullptr).FindSetting(model::QZ_PROP_TWOWAYCOMM), nullptr);

    EXPECT_TRUE(util.IsOption(model::QZ_PROP_TWOWAYCOMM, model::QZ_PROP_TRUE));
    // The current-value text does not fall back to the defaults, unlike the note text read on the
    // next line.
    EXPECT_EQ(util.GetCurrentValueText(model::QZ_PROP_FOR), nullptr);
    EXPECT_EQ(std::u16string(util.GetNoteText(model::QZ_PROP_FOR)), u"Sales");
    EXPECT_EQ(std::u16string(util.GetDefaultValueText(model::QZ_LOCAL_PROP_SCALE).get()), u"100");

    // The current value wins once it exists.
    EXPECT_TRUE(util.SetOption(current, model::QZ_PROP_TWOWAYCOMM, no));
    // Storing no into the current cache hides the default yes from IsOption and GetOption, while
    // GetDefaultOption still reads the defaults cache.
    EXPECT_FALSE(util.IsOption(model::QZ_PROP_TWOWAYCOMM, model::QZ_PROP_TRUE));
    EXPECT_EQ(util.GetOption(model::QZ_PROP_TWOWAYCOMM), no);
    EXPECT_EQ(util.GetDefaultOption(model::QZ_PROP_TWOWAYCOMM), yes);
    // Any option is stored; the forest is not asked.
    EXPECT_TRUE(util.SetOptionById(current, model::QZ_PROP_TWOWAYCOMM, model::QZ_PROP_EPS));
    EXPECT_TRUE(util.IsOption(model::QZ_PROP_TWOWAYCOMM, model::QZ_PROP_EPS));
    // Ranges clamp to the PPD's limits; notes keep a long text whole.
    EXPECT_TRUE(util.SetRange(current, model::QZ_LOCAL_PROP_SCALE, 900, kUnitNone));
    // The requested 900 is above the default's limit of 400, so the stored text is 400.
    EXPECT_EQ(std::u16string(util.GetCurrentValueText(model::QZ_LOCAL_PROP_SCALE).get()), u"400");
    EXPECT_TRUE(util.SetNote(current, model::QZ_PROP_FOR, u"Marketing"));
    EXPECT_EQ(std::u16string(util.GetNoteText(model::QZ_PROP_FOR)), u"Marketing");
    // The wrong class of default makes nothing.
    EXPECT_FALSE(util.SetNote(current, model::QZ_PROP_TWOWAYCOMM, u"x"));
    EXPECT_FALSE(util.SetRange(current, model::QZ_PROP_FOR, 1, kUnitNone));
    // EMAIL is in neither cache, so it has no setting at all.
    EXPECT_FALSE(util.HasSetting(model::QZ_PROP_EMAIL));
}

TEST(KeyUtilities, EverySlotTwinAnswersAsItsPropertyIdForm) {
    ThreeDefaults fixture;
    CStrSoup& soup = fixture.soup;
    const SoupSlotID twoWay = fixture.twoWay;
    const SoupSlotID forKey = fixture.forKey;
    // Only TWOWAYCOMM gets a current value, so the loop below covers a key in both caches, keys in
    // the defaults only, and EMAIL in neither.
    const CKeyOptSetting optCurrent(twoWay, fixture.no);
    fixture.current.Set(&optCurrent, false);
    const CKeySettingsUtility util(&fixture.state);
    ASSERT_TRUE(util.IsValid());

    // Both lambdas map null to a marker, so a null on one side cannot compare equal to an empty
    // text on the other.
    const auto text = [](std::unique_ptr<char16_t[]> value) {
        return value ? std::u16string(value.get()) : std::u16string(u"<null>");
    };
    const auto note = [](const char16_t* value) {
        return value != nullptr ? std::u16string(value) : std::u16string(u"<null>");
    };
    // What a cache holds for the key after a store, as its text form.
    const auto stored = [&](const model::KVCache& cache, SoupSlotID key) {
        // Sizes the record with a null-buffer call, then fills it with a second call of that size,
        // the same two-call pattern the settings use for text.
        const model::CKeySetting* setting = cache.Find(key);
        if (setting == nullptr) return std::u16string(u"<none>");
        std::u16string record(setting->GetText(&soup, nullptr, 0), u'\0');
        setting->GetText(&soup, record.data(), static_cast<unsigned>(record.size()));
        return record;
    };
    // Keys in the current cache, in the defaults only, of each class, and
    // one nobody holds.
    for (std::int32_t id : {model::QZ_PROP_TWOWAYCOMM, model::QZ_LOCAL_PROP_SCALE,
                            model::QZ_PROP_FOR, model::QZ_PROP_EMAIL}) {
        SCOPED_TRACE(id);
        // Each BySlot call below is compared with its id twin on the very same key, including the
        // key no cache holds.
        const SoupSlotID key = util.Slot(id);
        EXPECT_EQ(util.GetSettingBySlot(key), util.GetSetting(id));
        EXPECT_EQ(util.FindDefaultSettingBySlot(key), util.FindDefaultSetting(id));
        EXPECT_EQ(util.HasSettingBySlot(key), util.HasSetting(id));
        EXPECT_EQ(util.GetOptionBySlot(key), util.GetOption(id));
        EXPECT_EQ(util.GetDefaultOptionBySlot(key), util.GetDefaultOption(id));
        for (std::int32_t option : {model::QZ_PROP_TRUE, model::QZ_PROP_FALSE}) {
            EXPECT_EQ(util.IsOptionBySlots(key, util.Slot(option)), util.IsOption(id, option));
        }
        EXPECT_EQ(note(util.GetNoteTextBySlot(key)), note(util.GetNoteText(id)));
        EXPECT_EQ(text(util.GetCurrentValueTextBySlot(key)), text(util.GetCurrentValueText(id)));
        // Fresh caches for each id keep one key's stores from leaking into the comparison for the
        // next key.
        model::KVCache byId;
        model::KVCache bySlot;
        EXPECT_EQ(util.SetRangeBySlot(bySlot, key, 900, kUnitNone),
                  util.SetRange(byId, id, 900, kUnitNone));
        EXPECT_EQ(stored(bySlot, key), stored(byId, key));
        EXPECT_EQ(util.SetNoteBySlot(bySlot, key, u"Marketing"),
                  util.SetNote(byId, id, u"Marketing"));
        EXPECT_EQ(stored(bySlot, key), stored(byId, key));
    }
    // A slot form built from nothing answers as the id form does.
    const CKeySettingsUtility none(nullptr);
    EXPECT_EQ(none.HasSettingBySlot(twoWay), false);
    // The null utility reports no option as slot -1.
    EXPECT_EQ(none.GetOptionBySlot(twoWay), SoupSlotID(-1));
    EXPECT_EQ(none.GetNoteTextBySlot(forKey), nullptr);
}

TEST(KeyUtilities, FlagsLinesAndListedValues) {
    CStrSoup soup;
    OptionForest forest;
    const SoupSlotID flags = soup.GetPredefinedSlot(model::QZ_PROP_FLAGS, true);
    // Three lines go in, but only one entry comes out with a valid key, as the size check below
    // shows.
    const std::vector<SoupSlotID> lines{soup.Intern(u" *QZFor SecPrint|Member"),
                                        soup.Intern(u"NoBlank"), soup.Intern(u" NoBlank")};
    OptionList parsed;
    // A key slot of -1 makes the parse fail.
    EXPECT_FALSE(ParseKeyValueLines(&soup, -1, &parsed, &lines));
    ASSERT_TRUE(ParseKeyValueLines(&soup, flags, &parsed, &lines));
    ASSERT_EQ(parsed.size(), 1u);
    // The forest needs a data node for the key before the parsed elements can be appended under
    // it; the utility then reads them through state.forest.
    forest.SetData(flags, model::CKeyData(flags));
    forest.AppendElements(flags, parsed);

    TestState state;
    state.soup = &soup;
    state.forest = &forest;
    const CQZXOptionUtility util(&state);
    ASSERT_TRUE(util.IsValid());
    // Member is listed under For and Resume is not; a null utility answers false.
    EXPECT_TRUE(
        util.HasListedValue(model::QZ_PROP_FLAGS, model::QZ_PROP_FOR, model::QZ_PROP_MEMBER));
    EXPECT_FALSE(
        util.HasListedValue(model::QZ_PROP_FLAGS, model::QZ_PROP_FOR, model::QZ_PROP_RESUME));
    EXPECT_FALSE(CQZXOptionUtility(nullptr).HasListedValue(model::QZ_PROP_FLAGS, model::QZ_PROP_FOR,
                                                           model::QZ_PROP_MEMBER));
}

}  // namespace
}  // namespace settings
