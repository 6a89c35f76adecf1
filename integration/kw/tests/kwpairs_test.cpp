// Pair lists both ways: what is offered, what comes back, and hostile lists.
#include "integration/kw/kwpairs.h"

#include <limits>

#include "integration/kw/tests/kwfixture.h"
#include "model/keytable.h"
#include "settings/mmedia.h"

namespace integration {
namespace {

using testing::KWConfig;
using testing::Texts;

class KWPairs : public KWConfig {
  protected:
    // OwnedPairList frees the built list once its pairs have been copied out as texts.
    KWPairTexts Offered(model::KVCache& settings, bool companions, bool skipDynamic) {
        OwnedPairList list(
            BuildJobKeyValueList(soup_, &settings, defaults_, forest_, companions, skipDynamic));
        return Texts(list.get());
    }
    // The whole text form of a setting, every record of a grid.
    std::u16string Record(const model::CKeySetting* setting) const {
        // The first GetText call, with no buffer, gives the size; the second call fills a string
        // of that size. This way every record of a grid is captured, not just the first.
        std::u16string record(setting->GetText(soup_, nullptr, 0), u'\0');
        setting->GetText(soup_, record.data(), static_cast<unsigned>(record.size()));
        return record;
    }
    // The result is "-" when the key is absent and "twice" when it appears more than once. This
    // lets a case catch a key offered in both its * and ** forms.
    static std::u16string ValueOf(const KWPairTexts& pairs, const std::u16string& key) {
        std::u16string found = u"-";
        int count = 0;
        for (const auto& [k, v] : pairs)
            if (k == key) found = v, ++count;
        return count > 1 ? u"twice" : found;
    }
};

// Offered keys lose their * or ** marker. A non-empty *~ companion replaces the option's value
// only when companions are on. ** beats * in either order. A dynamic key at its default is left
// out only when companions and skipDynamic are both true.
TEST_F(KWPairs, OfferedPairsTakeCompanionsAndLeaveDynamicDefaults) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char16_t*, const char16_t*>> settings;
        bool companions, skipDynamic;
        std::u16string key, expected;
    };
    const Case cases[] = {
        {"own value behind an empty companion",
         {{u"*Duplex", u"DuplexNoTumble"}, {u"*~Duplex", u""}},
         true,
         false,
         u"Duplex",
         u"DuplexNoTumble"},
        {"the companion's value",
         {{u"*Duplex", u"DuplexNoTumble"}, {u"*~Duplex", u"Booklet"}},
         true,
         false,
         u"Duplex",
         u"Booklet"},
        {"companions not used",
         {{u"*Duplex", u"DuplexNoTumble"}, {u"*~Duplex", u"Booklet"}},
         false,
         false,
         u"Duplex",
         u"DuplexNoTumble"},
        {"** wins over * whatever the order",
         {{u"*QZStaple", u"Left"}, {u"**QZStaple", u"Prepared"}},
         false,
         false,
         u"QZStaple",
         u"Prepared"},
        {"* alone", {{u"*QZStaple", u"Left"}}, false, false, u"QZStaple", u"Left"},
        {"dynamic default left out",
         {{u"*QZColorMode", u"CMYK"}},
         true,
         true,
         u"QZColorMode",
         u"-"},
        {"dynamic changed value offered",
         {{u"*QZColorMode", u"Grayscale"}},
         true,
         true,
         u"QZColorMode",
         u"Grayscale"},
        {"dynamic default without skipping",
         {{u"*QZColorMode", u"CMYK"}},
         true,
         false,
         u"QZColorMode",
         u"CMYK"},
        {"dynamic default without companions",
         {{u"*QZColorMode", u"CMYK"}},
         false,
         true,
         u"QZColorMode",
         u"CMYK"},
        {"a key not listed dynamic at its default",
         {{u"*Duplex", u"None"}},
         true,
         true,
         u"Duplex",
         u"None"},
    };
    // Only *QZColorMode is listed as dynamic; *Duplex is not.
    ListFlags(u" *QZColorMode Dynamic");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This cache starts empty, unlike the defaults copy, so only the case's own keys can be
        // offered.
        model::KVCache settings;
        for (const auto& [key, value] : c.settings) Put(settings, key, value);
        const KWPairTexts pairs = Offered(settings, c.companions, c.skipDynamic);
        EXPECT_EQ(ValueOf(pairs, c.key), c.expected);
        // Companion keys never appear as keys of their own in the offered list.
        for (const auto& [key, value] : pairs) EXPECT_NE(key.substr(0, 1), u"~");
    }
    model::KVCache empty;
    // A cache with nothing to offer gives nullptr, and so does a null soup.
    EXPECT_EQ(BuildJobKeyValueList(soup_, &empty, defaults_, forest_, true, true), nullptr);
    EXPECT_EQ(BuildJobKeyValueList(nullptr, defaults_, defaults_, forest_, true, true), nullptr);
}

// Each returned key gains a leading *. A value the option accepts empties its *~ companion. A
// value the option refuses goes to the companion and the option is left out. An unknown page size
// becomes CustomPageSize, and the ** form takes what * refuses. An unknown key is ignored, but the
// call still returns 1; only a null list returns 0.
TEST_F(KWPairs, ReturnedPairsBecomeSettings) {
    struct Case {
        const char* name;
        KWPairTexts pairs;
        const char16_t* key;
        std::u16string expected;
    };
    const Case cases[] = {
        {"an option", {{u"Duplex", u"DuplexTumble"}}, u"*Duplex", u"DuplexTumble"},
        {"its companion emptied", {{u"Duplex", u"DuplexTumble"}}, u"*~Duplex", u""},
        {"a value only the companion takes", {{u"Duplex", u"Sideways"}}, u"*~Duplex", u"Sideways"},
        {"...and the option stays out", {{u"Duplex", u"Sideways"}}, u"*Duplex", u"-"},
        {"a page size no option takes",
         {{u"PageSize", u"Nonsense"}},
         u"*PageSize",
         u"CustomPageSize"},
        {"a page size", {{u"PageSize", u"A4"}}, u"*PageSize", u"A4"},
        {"the ** form takes what * refuses",
         {{u"QZStaple", u"Prepared"}},
         u"**QZStaple",
         u"Prepared"},
        {"an unknown key", {{u"Nope", u"x"}}, u"*Nope", u"-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedPairList list(MakePairList(c.pairs));
        model::KVCache destination;
        EXPECT_EQ(ApplyInstalledOptionValues(list.get(), soup_, forest_, &destination, defaults_),
                  1);
        EXPECT_EQ(Value(destination, c.key), c.expected);
    }
    model::KVCache destination;
    EXPECT_EQ(ApplyInstalledOptionValues(nullptr, soup_, forest_, &destination, defaults_), 0);
}

// The RangeNum pairs build the *QZMixedMedia grid. An Apply with no RangeNum pair keeps the same
// setting object, which is why pointers are compared. One RangeNum pair replaces the whole grid,
// so 1-3 disappears once 4-5 arrives.
TEST_F(KWPairs, MixedMediaIsStoredOnlyWhenAPairReachedIt) {
    const SoupSlotID grid = soup_->Find(u"*QZMixedMedia");
    // The job's own grid, which an Apply without mixed-media pairs must keep.
    model::KVCache destination;
    OwnedPairList first(MakePairList({{u"RangeNum0", u"1-3"}}));
    ApplyInstalledOptionValues(first.get(), soup_, forest_, &destination, defaults_);
    ASSERT_NE(destination.Find(grid), nullptr);
    const model::CKeySetting* before = destination.Find(grid);

    OwnedPairList plain(MakePairList({{u"Duplex", u"DuplexTumble"}}));
    ApplyInstalledOptionValues(plain.get(), soup_, forest_, &destination, defaults_);
    EXPECT_EQ(destination.Find(grid), before);

    OwnedPairList mixed(MakePairList({{u"RangeNum1", u"4-5"}, {u"Duplex", u"None"}}));
    ApplyInstalledOptionValues(mixed.get(), soup_, forest_, &destination, defaults_);
    ASSERT_NE(destination.Find(grid), nullptr);
    const std::u16string all = Record(destination.Find(grid));
    EXPECT_NE(all.find(u"4-5"), std::u16string::npos);
    EXPECT_EQ(all.find(u"1-3"), std::u16string::npos);
}

// With *QZUseDefaultSettings absent or True, list A's values apply; with False, list B's values
// apply. Mixed media always comes from A: B's RangeNum0 of 9 never appears, even when B also sets
// QZMMInUse.
TEST_F(KWPairs, QueueAttributesFollowTheUseDefaultsSetting) {
    OwnedPairList a(MakePairList({{u"Duplex", u"DuplexTumble"}, {u"RangeNum0", u"1-2"}}));
    OwnedPairList b(MakePairList(
        {{u"Duplex", u"DuplexNoTumble"}, {u"QZMMInUse", u"True"}, {u"RangeNum0", u"9"}}));
    struct Case {
        const char* name;
        const char16_t* useDefaults;
        std::u16string duplex;
        bool mixedFromA;
    };
    const Case cases[] = {
        {"no setting: list A", nullptr, u"DuplexTumble", true},
        {"True: list A", u"True", u"DuplexTumble", true},
        {"False: list B with A's mixed media", u"False", u"DuplexNoTumble", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings stand in for their own defaults, holding every key.
        model::KVCache settings(*defaults_);
        if (c.useDefaults != nullptr) {
            Put(settings, u"*QZUseDefaultSettings", c.useDefaults);
        } else {
            // Removing the key tests the case where the setting is absent, which behaves like
            // True.
            settings.Remove(Default(u"*QZUseDefaultSettings"));
        }
        ApplyQueueAttributes(a.get(), b.get(), soup_, &settings, forest_);
        EXPECT_EQ(Value(settings, u"*Duplex"), c.duplex);
        const model::CKeySetting* grid = settings.Find(soup_->Find(u"*QZMixedMedia"));
        ASSERT_NE(grid, nullptr);
        const std::u16string all = Record(grid);
        EXPECT_NE(all.find(u"1-2"), std::u16string::npos);
        EXPECT_EQ(all.find(u"9"), std::u16string::npos);
    }
}

// ForEachPair skips a pair whose key or value is null, or whose text has no terminator within
// kKWMaxTextChars. The long text's only terminator lies 9 characters past that bound. Duplicate
// keys are kept in their order, and a count with a null pairs pointer yields nothing.
TEST(KWPairLists, HostileListsAreReadWithinTheirBounds) {
    std::u16string longText(kKWMaxTextChars + 10, u'x');  // no terminator within the bound
    longText.back() = 0;
    KWPair pairs[] = {
        {u"a", u"1"},
        {nullptr, u"2"},
        {u"b", nullptr},
        {longText.c_str(), u"3"},
        {u"c", longText.c_str()},
        {u"a", u"4"},
    };
    struct Case {
        const char* name;
        KWPairList list;
        KWPairTexts expected;
    };
    const Case cases[] = {
        {"nulls and unterminated texts skipped, duplicates kept in order",
         {6, pairs},
         {{u"a", u"1"}, {u"a", u"4"}}},
        {"count within the block", {1, pairs}, {{u"a", u"1"}}},
        {"no pairs behind a count", {5, nullptr}, {}},
        {"empty", {0, pairs}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testing::Texts(&c.list), c.expected);
    }
    EXPECT_TRUE(testing::Texts(nullptr).empty());

    // A count far beyond the block is cut to the cap before anything is read
    // past it: a block of exactly the cap, read whole.
    std::vector<KWPair> capped(kKWMaxPairs, KWPair{u"k", u"v"});
    // The count is the largest std::uint64_t value, but the block holds exactly kKWMaxPairs pairs.
    // Getting exactly kKWMaxPairs back shows the count was capped before any read past the block.
    const KWPairList huge{std::numeric_limits<std::uint64_t>::max(), capped.data()};
    EXPECT_EQ(testing::Texts(&huge).size(), kKWMaxPairs);
}

// MakePairList puts the header and its pairs in one allocation, with the pairs starting 16 bytes
// into the block. One FreePairList therefore frees everything. An empty input gives nullptr, and
// FreePairList accepts nullptr.
TEST(KWPairLists, MadeListsAreOneBlockAndFreeWhole) {
    OwnedPairList list(MakePairList({{u"k1", u"v1"}, {u"k2", u""}}));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 2u);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(list->pairs),
              reinterpret_cast<unsigned char*>(list.get()) + 16);
    EXPECT_EQ(testing::Texts(list.get()), (KWPairTexts{{u"k1", u"v1"}, {u"k2", u""}}));
    EXPECT_EQ(MakePairList({}), nullptr);
    FreePairList(nullptr);
}

// Commas inside the text become points, and commas at either end are dropped: ",,12,5," becomes
// "12.5" and "," becomes "". Existing points pass through unchanged, and nullptr gives nullptr.
TEST(KWPairLists, CommaToDot) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"595,5 842,25", u"595.5 842.25"},
        {u",,12,5,", u"12.5"},
        {u"", u""},
        {u",", u""},
        {u"1.5 2", u"1.5 2"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(std::u16string(CommaToDot(in).get()), out);
    EXPECT_EQ(CommaToDot(nullptr), nullptr);
}

}  // namespace
}  // namespace integration
