#include "model/resolver.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace model {
namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Keys and options as plain slot numbers; each key's options in list order.
class Resolution : public ::testing::Test {
  protected:
    void Key(int key, std::initializer_list<int> list, bool fixed = false) {
        options.SetData(key, CKeyData(key, key, -1, fixed ? 1 : 0));
        for (int option : list) {
            const CKeyOldSetting setting(key, option);
            options.AddElement(key, COptData(&setting, -1, -1, -1));
        }
    }
    void Forbid(int key1, int option1, int key2, int option2) {
        table.SetData({key1, option1}, key1);
        table.AddElement({key1, option1}, COptConstraints(key2, option2));
    }
    static void Put(KVCache& cache, const Pairs& pairs) {
        for (const auto& [key, option] : pairs) {
            const CKeyOldSetting setting(key, option);
            cache.Set(&setting);
        }
    }
    static Pairs Of(const KVCache& cache) {
        Pairs out;
        for (auto it = cache.MapBegin(); it != cache.MapEnd(); ++it) {
            out.emplace_back(cache.GetAt(it)->GetKey().Value(),
                             cache.GetAt(it)->GetOption().Value());
        }
        return out;
    }
    int Resolve(const Pairs& proposed, bool keep = false) {
        proposal.Clear();
        Put(proposal, proposed);
        ConstraintResolver resolver(&current, &table, &options);
        ScratchForest scratch;
        return resolver.Resolve(proposal, scratch, keep);
    }

    OptionForest options;
    ConstraintTable table;
    KVCache current;
    KVCache proposal;
};

constexpr int kDuplex = 1, kNone = 10, kNoTumble = 11, kTumble = 12;
constexpr int kMedia = 2, kPlain = 20, kTransparency = 21, kGlossy = 22;

TEST_F(Resolution, IsConstrainedByTheCurrentValues) {
    Key(kDuplex, {kNone, kNoTumble, kTumble});
    Key(kMedia, {kTransparency, kPlain, kGlossy});
    Forbid(kDuplex, kTumble, kMedia, kTransparency);
    Put(current, {{kDuplex, kNone}, {kMedia, kTransparency}});
    ConstraintResolver resolver(&current, &table, &options);
    EXPECT_TRUE(resolver.IsConstrained(kDuplex, kTumble));
    EXPECT_FALSE(resolver.IsConstrained(kDuplex, kNoTumble));
    EXPECT_FALSE(resolver.IsConstrained(kMedia, kTransparency));  // constraints point one way
    Put(current, {{kMedia, kGlossy}});
    EXPECT_FALSE(resolver.IsConstrained(kDuplex, kTumble));

    ConstraintResolver invalid(&current, nullptr, &options);
    Put(current, {{kMedia, kTransparency}});
    EXPECT_FALSE(invalid.IsConstrained(kDuplex, kTumble));
    KVCache unresolved;
    Put(unresolved, {{kDuplex, kTumble}});
    ScratchForest scratch;
    EXPECT_EQ(invalid.Resolve(unresolved, scratch, false), 0);
}

TEST_F(Resolution, ConflictFreeProposalIsLeftAlone) {
    Key(kDuplex, {kNone, kNoTumble, kTumble});
    Key(kMedia, {kTransparency, kPlain, kGlossy});
    Forbid(kDuplex, kTumble, kMedia, kTransparency);
    Put(current, {{kMedia, kPlain}});
    EXPECT_NE(Resolve({{kDuplex, kTumble}}), 0);
    EXPECT_EQ(Of(proposal), (Pairs{{kDuplex, kTumble}}));
}

TEST_F(Resolution, ChangesTheOtherKeyInOptionListOrder) {
    Key(kDuplex, {kNone, kNoTumble, kTumble});
    Key(kMedia, {kTransparency, kGlossy, kPlain});
    Forbid(kDuplex, kTumble, kMedia, kTransparency);
    Put(current, {{kDuplex, kNone}, {kMedia, kTransparency}});
    ASSERT_NE(Resolve({{kDuplex, kTumble}}), 0);
    // Glossy comes before Plain in the list, though its slot is higher.
    EXPECT_EQ(Of(proposal), (Pairs{{kDuplex, kTumble}, {kMedia, kGlossy}}));
}

// Two keys of three options each: (A1, B2) is free, but the keys move
// together, so (A3, B3) is the only free combination the search meets.
TEST_F(Resolution, ConflictingKeysMoveTogether) {
    constexpr int kA = 3, kB = 4;
    for (const bool thirdFree : {true, false}) {
        options.Clear();
        table.Clear();
        Key(kA, {31, 32, 33});
        Key(kB, {41, 42, 43});
        for (int a : {31, 32, 33}) {
            for (int b : {41, 42, 43}) {
                if ((a == 31 && b == 42) || (thirdFree && a == 33 && b == 43)) continue;
                Forbid(kA, a, kB, b);
                Forbid(kB, b, kA, a);
            }
        }
        const int result = Resolve({{kA, 31}, {kB, 41}});
        if (thirdFree) {
            ASSERT_NE(result, 0);
            EXPECT_EQ(Of(proposal), (Pairs{{kA, 33}, {kB, 43}}));
        } else {
            EXPECT_EQ(result, 0) << "combinations off the diagonal are never tried";
        }
    }
}

TEST_F(Resolution, FixedAndKeptKeysAreNotChanged) {
    Key(kDuplex, {kNone, kNoTumble, kTumble});
    Key(kMedia, {kTransparency, kPlain, kGlossy}, /*fixed=*/true);
    Forbid(kDuplex, kTumble, kMedia, kTransparency);
    Put(current, {{kMedia, kTransparency}});
    EXPECT_EQ(Resolve({{kDuplex, kTumble}}), 0);

    ResetKeyData(options, kMedia);  // still fixed: a reset key is never changed
    EXPECT_EQ(Resolve({{kDuplex, kTumble}}), 0);

    options.SetData(kMedia, CKeyData(kMedia));
    EXPECT_NE(Resolve({{kDuplex, kTumble}}), 0);
    EXPECT_EQ(Resolve({{kDuplex, kTumble}, {kMedia, kTransparency}}, /*keep=*/true), 0);
    EXPECT_NE(Resolve({{kDuplex, kTumble}, {kMedia, kTransparency}}, /*keep=*/false), 0);
    EXPECT_EQ(Of(proposal), (Pairs{{kDuplex, kTumble}, {kMedia, kPlain}}));
}

// Keys 10 and 20 changed by +2 and -1 give a state with the hash of the
// state they started from; the search must still try it.
TEST_F(Resolution, StatesWithEqualHashesAreToldApart) {
    Key(10, {102, 100});
    Key(20, {200, 201});
    Forbid(10, 100, 20, 201);
    Forbid(20, 201, 10, 100);
    KVCache start, moved;
    Put(start, {{10, 100}, {20, 201}});
    Put(moved, {{10, 102}, {20, 200}});
    ASSERT_EQ(StateHash(start), StateHash(moved));
    StateSet set;
    set.Add(start);
    EXPECT_TRUE(set.Contains(start));
    EXPECT_FALSE(set.Contains(moved));

    ASSERT_NE(Resolve({{10, 100}, {20, 201}}), 0);
    EXPECT_EQ(Of(proposal), (Pairs{{10, 102}, {20, 200}}));
}

// A change that brings in a key the proposal did not hold is walked again
// with that key's own constraints.
TEST_F(Resolution, NewKeysAreWalkedWithTheirConstraints) {
    constexpr int kC = 5;
    Key(kDuplex, {kNone, kNoTumble, kTumble});
    Key(kMedia, {kTransparency, kPlain, kGlossy});
    Key(kC, {50, 51});
    Forbid(kDuplex, kTumble, kMedia, kTransparency);
    Forbid(kMedia, kPlain, kC, 50);  // the first free media choice drags C along
    Forbid(kMedia, kGlossy, kC, 50);
    Put(current, {{kMedia, kTransparency}, {kC, 50}});
    ASSERT_NE(Resolve({{kDuplex, kTumble}}), 0);
    const Pairs resolved = Of(proposal);
    KVCache merged(current);
    merged.Merge(proposal);
    ConstraintResolver check(&merged, &table, &options);
    for (const auto& [key, option] : resolved) EXPECT_FALSE(check.IsConstrained(key, option));
    EXPECT_EQ(resolved, (Pairs{{kDuplex, kTumble}, {kMedia, kPlain}, {kC, 51}}));
}

// A chain of keys: the proposal's option conflicts with the next key's current
// option, that key's other option with the key after it, and so on. Each link
// brings a key in that the walk before it did not hold, so each needs one more
// nested walk: six keys resolve within the five walks, seven do not.
TEST_F(Resolution, AChainResolvesOnlyWithinFiveNestedWalks) {
    const auto chain = [this](int length) {
        options.Clear();
        table.Clear();
        current.Clear();
        for (int k = 1; k <= length; ++k) {
            Key(k, {k * 10, k * 10 + 1});
            if (k > 1) Put(current, {{k, k * 10}});
            if (k < length) Forbid(k, k * 10 + 1, k + 1, (k + 1) * 10);
        }
        return Resolve({{1, 11}});
    };
    ASSERT_NE(chain(6), 0);
    EXPECT_EQ(Of(proposal), (Pairs{{1, 11}, {2, 21}, {3, 31}, {4, 41}, {5, 51}, {6, 61}}));
    EXPECT_EQ(chain(7), 0);
}

}  // namespace
}  // namespace model
