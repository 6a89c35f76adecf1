#include "model/forest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace model {
namespace {

COptData Option(SoupSlotID key, SoupSlotID option, SoupSlotID list = -1) {
    const CKeyOldSetting setting(key, option);
    return COptData(&setting, option, -1, list);
}

TEST(KeyForests, DataAndElementsLiveApart) {
    OptionForest forest;
    forest.AddElement(1, Option(1, 10));
    EXPECT_EQ(forest.FindData(1), nullptr);  // created without data
    ASSERT_NE(forest.FindList(1), nullptr);
    forest.SetData(1, CKeyData(1, 2, -1));
    forest.SetData(1, CKeyData(1, 3, -1));
    EXPECT_EQ(forest.FindData(1)->Translation().Value(), 3);
    EXPECT_EQ(forest.FindList(1)->size(), 1u);  // kept
    forest.AddElement(1, Option(1, 11));
    forest.AddElement(1, Option(1, 10));
    ASSERT_NE(forest.FindElement(1, 11), nullptr);
    EXPECT_EQ(forest.FindElement(1, 11)->GetOption().Value(), 11);
    EXPECT_EQ(forest.FindElement(1, 12), nullptr);
    EXPECT_EQ(forest.FindElement(2, 10), nullptr);

    forest.AddElement(5, Option(5, 50));  // options but no data: not cloned
    forest.SetData(6, CKeyData(6));       // data but no options: not cloned
    std::unique_ptr<OptionForest> copy = forest.Clone();
    EXPECT_EQ(copy->FindList(1)->size(), 3u);
    EXPECT_EQ(copy->FindData(5), nullptr);
    EXPECT_EQ(copy->FindList(5), nullptr);
    EXPECT_EQ(copy->FindData(6), nullptr);
    // The copy holds its own setting clones.
    EXPECT_NE(copy->FindElement(1, 10)->Setting(), forest.FindElement(1, 10)->Setting());

    forest.RemoveElements(1);
    EXPECT_NE(forest.FindData(1), nullptr);
    EXPECT_EQ(forest.FindList(1), nullptr);

    // A node tells no list from an empty one, and no data from data of any
    // slots.
    forest.ElementsOf(7);
    ASSERT_NE(forest.FindList(7), nullptr);
    EXPECT_TRUE(forest.FindList(7)->empty());
    EXPECT_EQ(forest.FindData(7), nullptr);
    for (const std::int32_t slot : {INT16_MIN, INT16_MIN + 1, -1, INT16_MAX, INT16_MAX + 1}) {
        forest.SetData(8, CKeyData(slot, slot));
        ASSERT_NE(forest.FindData(8), nullptr) << slot;
        EXPECT_EQ(forest.FindData(8)->Key().Value(), slot);
        EXPECT_EQ(forest.FindData(8)->Translation().Value(), slot);
    }
    EXPECT_EQ(forest.FindList(8), nullptr);

    ResetKeyData(forest, 1);
    EXPECT_EQ(forest.FindData(1)->Fixed(), 1);
    EXPECT_EQ(forest.FindData(1)->Translation().Value(), 3);

    ConstraintTable table;
    EXPECT_TRUE(table.IsEmpty());
    table.AddElement({1, 10}, COptConstraints(2, -1));
    EXPECT_FALSE(table.IsEmpty());
    EXPECT_EQ(table.FindList({1, 10})->front().first.Value(), 2);
}

// A setting too large to be held in place: its clones live on the heap.
class WideSetting : public CKeySetting {
  public:
    WideSetting(SoupSlotID key, SoupSlotID option, std::int64_t extra)
        : CKeySetting(key, option), extra_(extra) {}
    std::unique_ptr<CKeySetting> Clone() const override {
        return std::make_unique<WideSetting>(*this);
    }
    std::int64_t Extra() const { return extra_; }

  private:
    std::int64_t extra_;
    std::int64_t padding_[2] = {};
};

// Options hold their settings (made in place, or clones in place or on the
// heap); either way copies, moves and assignments keep each option's own
// setting.
TEST(KeyForests, OptionsKeepTheirSettingsThroughCopiesAndMoves) {
    OptionList options;
    for (int i = 0; i < 100; ++i) {  // grows, moving what it holds
        if (i % 3 == 0) {
            const WideSetting wide(1, i, 1000 + i);
            options.emplace_back(&wide, i, -1, -1);
        } else if (i % 3 == 1) {
            options.emplace_back(std::in_place_type<CKeyOldSetting>, 1, i, i, -1, -1);
        } else {
            options.push_back(Option(1, i));
        }
    }
    OptionList copies = options;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(options[i].GetOption().Value(), i);
        EXPECT_EQ(copies[i].GetOption().Value(), i);
        EXPECT_NE(copies[i].Setting(), options[i].Setting());
        const auto* wide = dynamic_cast<const WideSetting*>(copies[i].Setting());
        EXPECT_EQ(wide != nullptr, i % 3 == 0) << i;
        if (wide != nullptr) {
            EXPECT_EQ(wide->Extra(), 1000 + i);
        }
    }
    copies[1] = options[3];  // in place takes one on the heap, and back
    copies[3] = options[1];
    copies[4] = std::move(copies[6]);
    copies[6] = COptData(nullptr, -1, -1, -1);
    EXPECT_EQ(copies[1].GetOption().Value(), 3);
    EXPECT_EQ(copies[3].GetOption().Value(), 1);
    EXPECT_EQ(copies[4].GetOption().Value(), 6);
    EXPECT_EQ(copies[6].GetOption().Value(), -1);
    EXPECT_EQ(copies[6].Setting(), nullptr);
    copies.erase(copies.begin());  // moves every later option down
    EXPECT_EQ(copies[0].GetOption().Value(), 3);
    EXPECT_EQ(copies[98].GetOption().Value(), 99);
}

// A forest keeps its nodes in storage of its own: thousands of keys, filled
// again after a clear, each keep their data and elements, and data found
// once stays where it was while other keys are added.
TEST(KeyForests, ManyKeysFilledAgainAfterAClear) {
    ConstraintTable table;
    for (int round = 0; round < 2; ++round) {
        for (int key = 3000; key > 0; --key) {
            table.SetData({key, round}, key);
            table.AddElement({key, round}, COptConstraints(key + 1, round));
        }
        const SoupSlotID* first = table.FindData({1, round});
        for (int key = 3001; key < 3100; ++key) table.SetData({key, round}, key);
        EXPECT_EQ(table.FindData({1, round}), first);
        int count = 0;
        int previous = 0;
        for (auto it = table.Begin(); it != table.End(); ++it, ++count) {
            EXPECT_LT(previous, it->first.first.Value());
            previous = it->first.first.Value();
            EXPECT_EQ(*it->second.data, it->first.first);
        }
        EXPECT_EQ(count, 3099);
        EXPECT_EQ(table.FindList({2999, round})->front().first, 3000);
        table.Clear();
        EXPECT_TRUE(table.IsEmpty());
    }
}

// Keys made bare and left without data or list are dropped, wherever they
// lie among the kept ones; the others, and bare keys not named, stay in
// order with what they hold.
TEST(KeyForests, BareKeysLeftEmptyAreDropped) {
    const std::vector<SoupSlotID> keys = {1, 2, 3, 4, 5};
    const struct {
        std::vector<int> filled;  // keys given data (odd) or a list (even)
    } cases[] = {{{}}, {{1, 2, 3, 4, 5}}, {{2, 3, 4, 5}}, {{1, 2, 3, 4}}, {{2, 4}}, {{1, 5}}};
    for (const auto& c : cases) {
        OptionForest forest;
        forest.AddBareKeys(std::vector<SoupSlotID>{9});
        forest.AddBareKeys(keys);
        for (int key : c.filled) {
            if (key % 2 != 0) {
                forest.SetData(key, CKeyData(key, key + 10, -1));
            } else {
                forest.AddElement(key, Option(key, key + 20));
            }
        }
        forest.DropBareKeys(keys);
        std::vector<int> left;
        for (auto it = forest.Begin(); it != forest.End(); ++it) left.push_back(it->first.Value());
        std::vector<int> expected = c.filled;
        expected.push_back(9);
        EXPECT_EQ(left, expected) << ::testing::PrintToString(c.filled);
        for (int key : c.filled) {
            if (key % 2 != 0) {
                ASSERT_NE(forest.FindData(key), nullptr);
                EXPECT_EQ(forest.FindData(key)->Translation().Value(), key + 10);
            } else {
                ASSERT_NE(forest.FindElement(key, key + 20), nullptr);
            }
        }
    }
}

// An option forest's lists live in its own memory, also past what it was
// told to expect and when a key's list is joined by a second one; a copied
// list and a clone are their holders' own and outlive the forest.
TEST(KeyForests, OptionListsCopiedOutOutliveTheForest) {
    OptionList copy;
    std::unique_ptr<OptionForest> clone;
    {
        OptionForest forest;
        forest.Expect(2, 3);
        for (int key = 1; key <= 40; ++key) {
            forest.SetData(key, CKeyData(key));
            OptionList list = forest.NewList();
            for (int option = 0; option < key; ++option) {
                const WideSetting wide(key, option, option);
                if (option % 2 == 0) {
                    list.emplace_back(&wide, option, -1, -1);  // held on the heap
                } else {
                    list.push_back(Option(key, option));
                }
            }
            forest.AppendElements(key, std::move(list));
        }
        OptionList more;  // made apart: its options move in
        more.push_back(Option(2, 7));
        forest.AppendElements(2, std::move(more));
        OptionList second = forest.NewList();
        second.push_back(Option(3, 8));
        forest.AppendElements(3, std::move(second));
        ASSERT_EQ(forest.FindList(2)->size(), 3u);
        ASSERT_EQ(forest.FindList(3)->size(), 4u);
        EXPECT_EQ(forest.FindList(3)->back().GetOption().Value(), 8);
        copy = *forest.FindList(40);
        clone = forest.Clone();
        forest.Clear();
        EXPECT_TRUE(forest.IsEmpty());
        forest.AddElement(1, Option(1, 5));  // filled again after a clear
        EXPECT_EQ(forest.FindList(1)->size(), 1u);
    }
    ASSERT_EQ(copy.size(), 40u);
    EXPECT_EQ(dynamic_cast<const WideSetting*>(copy[38].Setting())->Extra(), 38);
    ASSERT_NE(clone->FindList(40), nullptr);
    EXPECT_EQ(clone->FindList(40)->back().GetOption().Value(), 39);
    EXPECT_EQ(clone->FindList(2)->back().GetOption().Value(), 7);
}

// A table's lists live in the table: a copy of one, or a list built apart
// and handed over, is its holder's own and outlives the table.
TEST(KeyForests, TableListsCopiedOutOutliveTheTable) {
    ConstraintTable::List copy;
    ConstraintTable::List apart;
    apart.emplace_back(7, 70);
    {
        ConstraintTable table;
        for (int option = 0; option < 100; ++option) table.AddElement({1, 10}, {2, option});
        table.AppendElements({3, 30}, std::move(apart));
        table.AppendElements({3, 30}, ConstraintTable::List{{8, 80}});
        copy = *table.FindList({1, 10});
        ConstraintTable::List constructed(*table.FindList({3, 30}));
        EXPECT_EQ(constructed.size(), 2u);
        apart = std::move(constructed);
    }
    ASSERT_EQ(copy.size(), 100u);
    EXPECT_EQ(copy.back().second, 99);
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_EQ(apart.back().first, 8);
}

TEST(KeyForests, ValueLists) {
    struct Case {
        const char16_t* list;
        const char16_t* value;
        bool expected;
    };
    const Case cases[] = {
        {u"UTF8|Latin1", u"UTF8", true},  {u"UTF8|Latin1", u"Latin1", true},
        {u"UTF8|Latin1", u"utf8", false}, {u"A B|C", u"A", false},
        {u"A B|C", u"C", false},          {u"A\"Alpha\"|B", u"A", true},
        {u"A\"Alpha\"|B", u"B", true},    {u"A\"Alpha\"|B", u"Alpha", false},
        {u" A |\tB ", u"B", true},        {u"A||B", u"", true},
        {u"A\"Alpha\"x|B", u"B", false},
    };
    for (const Case& c : cases) {
        CStrSoup soup;
        CKeyData data(soup.Intern(u"*K"), -1, soup.Intern(c.list));
        const SoupSlotID value = soup.Intern(c.value);
        EXPECT_EQ(data.HasValue(&soup, value), c.expected)
            << std::string(c.list, c.list + 3) << " " << c.expected;
    }
    CStrSoup soup;
    ValueSet set;
    ASSERT_TRUE(ParseValueList(&soup, u"A\"Alpha\"|B", &set));
    EXPECT_EQ(set[soup.Find(u"A")], u"Alpha");
}

TEST(KeyForests, CopiesParseTheirListAgain) {
    CStrSoup soup;
    COptData data = Option(soup.Intern(u"*K"), soup.Intern(u"O"), soup.Intern(u"X|Y"));
    EXPECT_FALSE(data.HasValue(nullptr, 0));  // no soup: nothing built
    EXPECT_FALSE(data.ValueSetBuilt());
    EXPECT_TRUE(data.HasValue(&soup, soup.Intern(u"Y")));
    COptData copy = data;
    EXPECT_FALSE(copy.ValueSetBuilt());
    EXPECT_TRUE(copy.HasValue(&soup, soup.Find(u"X")));
    EXPECT_TRUE(copy == soup.Find(u"O"));
    EXPECT_FALSE(copy != soup.Find(u"O"));
    CKeyData key(1, 2, -1);
    EXPECT_FALSE(key.HasValue(&soup, 0));  // no list slot
}

}  // namespace
}  // namespace model
