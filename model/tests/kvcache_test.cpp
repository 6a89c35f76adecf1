/*
 * Tests KVCache, a store of key settings ordered by key, and the option queries that COptionUtil
 * answers over an option forest. Set stores a copy of the caller's setting, or with true only
 * replaces a key already held. Find hands out the cache's own object, which stays the same while
 * other keys change. Merge copies another cache's settings in, and iteration runs in key order. A
 * seeded run of random changes is checked against a std::map. The last test builds a forest with a
 * flags key whose option carries a value list, then checks string lookups and which lists
 * HasListedValue consults.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "model/forest.h"
#include "model/kvcache.h"
#include "model/optutil.h"

namespace model {
namespace {

CKeyOldSetting Pair(int key, int option) {
    return CKeyOldSetting(key, option);
}

TEST(KVCache, SetFindMergeAndCopies) {
    KVCache cache;
    // A setting whose key is -1 and a null setting are both ignored, so the map stays empty.
    const CKeyOldSetting none = Pair(-1, 3);
    cache.Set(&none, false);
    cache.Set(nullptr, false);
    EXPECT_TRUE(cache.MapIsEmpty());
    EXPECT_TRUE(KVCache().Clone()->MapIsEmpty());

    CKeyOldSetting b = Pair(2, 20);
    // With true, Set only replaces a key already held; key 2 is absent, so nothing is stored.
    cache.Set(&b, true);  // not present: ignored
    EXPECT_EQ(cache.Find(2), nullptr);
    cache.Set(&b, false);
    const std::uint8_t option21[4] = {21, 0, 0, 0};
    // After the caller's b is changed to option 21, the cache still answers 20 because it holds
    // its own copy.
    b.SetBinary(nullptr, option21, 4);  // the caller's object is not the cache's
    ASSERT_NE(cache.Find(2), nullptr);
    EXPECT_EQ(cache.Find(2)->GetOption(), 20);
    // The object Find answers is the cache's own.
    const std::uint8_t option22[4] = {22, 0, 0, 0};
    cache.Find(2)->SetBinary(nullptr, option22, 4);
    EXPECT_EQ(cache.Find(2)->GetOption(), 22);
    // Option 20 is restored so that the copies made below start from 20, not 22.
    const std::uint8_t option20[4] = {20, 0, 0, 0};
    cache.Find(2)->SetBinary(nullptr, option20, 4);
    const CKeyOldSetting c = Pair(3, 30);
    cache.Set(&c, false);

    KVCache other;
    const CKeyOldSetting a = Pair(1, 10);
    other.Set(&a, false);
    // b now carries option 21, so other holds key 1 with 10 and key 2 with 21.
    other.Set(&b, false);
    KVCache onlyPresent = cache;
    // With true only keys already held are updated: key 2 takes 21, key 1 stays out, and keys 2
    // and 3 remain.
    onlyPresent.Merge(other, true);
    EXPECT_EQ(onlyPresent.Size(), 2u);
    EXPECT_EQ(onlyPresent.Find(2)->GetOption(), 21);
    EXPECT_EQ(onlyPresent.Find(1), nullptr);
    KVCache all = cache;
    // With false every key of other is taken, giving keys 1, 2 and 3.
    all.Merge(other, false);
    EXPECT_EQ(all.Size(), 3u);
    EXPECT_EQ(all.Find(1)->GetOption(), 10);
    // Copies are deep: the original still holds 20.
    EXPECT_EQ(cache.Find(2)->GetOption(), 20);

    // Iteration in key order.
    std::vector<int> keys;
    for (auto it = all.MapBegin(); it != all.MapEnd(); ++it)
        keys.push_back(all.GetAt(it)->GetKey().Value());
    EXPECT_EQ(keys, (std::vector<int>{1, 2, 3}));
    // GetAt on the end iterator answers null, not a setting.
    EXPECT_EQ(all.GetAt(all.MapEnd()), nullptr);

    // cache lacks key 1, so its keys differ from those of all.
    EXPECT_FALSE(cache.HasSameKeys(all));
    auto clone = all.Clone();
    EXPECT_TRUE(clone->HasSameKeys(all));
    EXPECT_NE(clone->Find(1), all.Find(1));
    // Given a, which equals the setting stored for key 1, FindMatching answers the same object
    // Find(1) does.
    EXPECT_EQ(all.FindMatching(&a), all.Find(1));
    EXPECT_EQ(all.FindMatching(nullptr), nullptr);
    all.Remove(&a);
    EXPECT_EQ(all.Find(1), nullptr);
    all.Clear();
    EXPECT_TRUE(all.MapIsEmpty());
}

// Settings arrive in any order and are replaced, removed and merged; the
// cache answers as a map from key to option would.
TEST(KVCache, AnyOrderOfChangesAnswersAsAMap) {
    // The fixed seed repeats the same 4000 steps on every run; keys fall in 0..299 and options in
    // 0..49.
    std::mt19937 random(7);
    KVCache cache;
    std::map<int, int> expect;
    for (int step = 0; step < 4000; ++step) {
        const int key = static_cast<int>(random() % 300);
        const int option = static_cast<int>(random() % 50);
        const CKeyOldSetting setting = Pair(key, option);
        switch (random() % 4) {
            case 0:
                cache.Remove(&setting);
                expect.erase(key);
                break;
            case 1:
                // With true the map is only updated when the key is already there.
                cache.Set(&setting, true);
                if (expect.count(key) != 0) expect[key] = option;
                break;
            case 2:
                // Adopt takes the clone itself and stores it whether or not the key is present.
                cache.Adopt(setting.Clone());
                expect[key] = option;
                break;
            default:
                cache.Set(&setting);
                expect[key] = option;
        }
    }
    ASSERT_EQ(cache.Size(), expect.size());
    auto it = cache.MapBegin();
    // The cache iterator and the map are walked side by side, so both order and content must
    // match, and Find must answer the very object GetAt gives.
    for (const auto& [key, option] : expect) {
        ASSERT_NE(it, cache.MapEnd());
        EXPECT_EQ(it->first, key);
        EXPECT_EQ(cache.GetAt(it)->GetOption(), option);
        EXPECT_EQ(cache.Find(key), cache.GetAt(it));
        ++it;
    }
    // Keys were drawn below 300, so key 300 is never present.
    EXPECT_EQ(cache.Find(300), nullptr);
    KVCache merged;
    merged.Merge(cache);
    EXPECT_TRUE(merged.HasSameKeys(cache));
}

// A setting found once stays the same object while other keys come and go.
TEST(KVCache, FoundSettingsOutliveOtherChanges) {
    KVCache cache;
    const CKeyOldSetting middle = Pair(50, 5);
    cache.Set(&middle);
    CKeySetting* held = cache.Find(50);
    // Ninety-nine other keys are inserted on both sides of 50, then key 10 is removed; the pointer
    // held for 50 must still be valid and unchanged.
    for (int key = 100; key > 0; --key) {
        if (key == 50) continue;
        const CKeyOldSetting other = Pair(key, 1);
        cache.Set(&other);
    }
    const CKeyOldSetting gone = Pair(10, 1);
    cache.Remove(&gone);
    EXPECT_EQ(cache.Find(50), held);
    EXPECT_EQ(held->GetOption(), 5);
}

TEST(COptionUtil, QueriesAndListedValues) {
    CStrSoup soup;
    OptionForest forest;
    const SoupSlotID flags = soup.Intern(u"*PPXFlags");
    const SoupSlotID key = soup.Intern(u"*QZNote");
    const SoupSlotID own = soup.Intern(u"Own|Both");
    const SoupSlotID listed = soup.Intern(u"NoMin|Both");
    const SoupSlotID display = soup.Intern(u"Note");
    // The key gets the display "Note" and its own list "Own|Both"; the flags key gets one option
    // made from the setting (flags, key), with the slot of "Note", the invocation "code" and the
    // list "NoMin|Both".
    forest.SetData(key, CKeyData(key, display, own));
    const CKeyOldSetting option(flags, key);
    forest.SetData(flags, CKeyData(flags));
    forest.AddElement(flags, COptData(&option, display, soup.Intern(u"code"), listed));

    // Without a soup the utility is not valid, and each query answers false or null.
    const COptionUtil invalid(nullptr, &forest);
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_FALSE(invalid.HasListedValue(flags, key, soup.Intern(u"NoMin")));
    EXPECT_EQ(invalid.GetKeyString(key), nullptr);
    EXPECT_EQ(invalid.FindOption(flags, key), nullptr);

    const CKeyOptUtility util(&soup, &forest);
    EXPECT_EQ(std::u16string(util.GetKeyString(key)), u"Note");
    EXPECT_EQ(std::u16string(util.GetOptionString(flags, key)), u"Note");
    EXPECT_EQ(std::u16string(util.GetOptionInvocation(flags, key)), u"code");
    // flags has no option for the slot flags, so there is no invocation.
    EXPECT_EQ(util.GetOptionInvocation(flags, flags), nullptr);
    EXPECT_EQ(util.FindOptionList(flags)->size(), 1u);
    // A key with data answers 0, and a key unknown to the forest answers -1.
    EXPECT_EQ(util.GetFixed(key), 0);
    EXPECT_EQ(util.GetFixed(soup.Intern(u"*None")), -1);
    struct Case {
        SoupSlotID a;
        const char16_t* value;
        bool expected;
    };
    const Case cases[] = {
        {flags, u"NoMin", true},  // in the option of the flags key
        {flags, u"Own", true},    // only in the key's own list
        {-1, u"Own", true},       // no flags key: the own list alone
        {-1, u"NoMin", false},   {flags, u"Other", false},
        {key, u"NoMin", false},  // key A without option B
    };
    // A value counts when it appears either in the list of the flags key's option for the key or
    // in the key's own list.
    for (const Case& c : cases) {
        EXPECT_EQ(util.HasListedValue(c.a, key, soup.Intern(c.value)), c.expected)
            << c.a.Value() << " " << std::string(c.value, c.value + 5);
    }
    // A key slot of -1, or a value slot of -1, answers false.
    EXPECT_FALSE(util.HasListedValue(flags, -1, soup.Intern(u"NoMin")));
    EXPECT_FALSE(util.HasListedValue(flags, key, -1));
}

}  // namespace
}  // namespace model
