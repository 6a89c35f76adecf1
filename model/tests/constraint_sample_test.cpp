// The sample model's constraints end to end: compiled, normalised, written as
// the cache section, loaded back and asked through the resolver.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model/resolver.h"
#include "model/tests/constraint_model.h"

namespace model {
namespace {

// Checks the sample PPD's constraints from end to end; the PPD is found relative to this source
// file. ConstraintModel compiles and normalises the constraints, Section(true) derives and
// serializes the page-size section, and LoadConstraintSection reads that section back into the
// fixture's table. ConstraintResolver then answers against a KVCache of current values. SetUp must
// succeed before any test, because every test reads model and table.
std::string SamplePPD() {
    return (std::filesystem::path(__FILE__).parent_path() / "../../samples/zarna/QZXZARNA.PPD")
        .lexically_normal()
        .string();
}

class SampleConstraints : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model.Load(SamplePPD()));
        const std::vector<std::uint8_t> section = model.Section(true);
        ASSERT_TRUE(LoadConstraintSection(table, section.data(), section.size()));
    }
    // Only looks a text up and never interns it. A name the sample lacks fails the expectation but
    // still returns its invalid slot, so the test runs on.
    SoupSlotID S(const char16_t* text) const {
        const SoupSlotID slot = model.Slot(text);
        EXPECT_TRUE(slot.IsValid());
        return slot;
    }
    testing::ConstraintModel model;
    ConstraintTable table;
};

// What the sample's statements mean once normalised: the mirrored pairs of
// *Duplex and *PageSize and of the installable *QZXStapler and *QZXFinisher.
// "*QZXFinisher None *QZDuplex" forbids every option of *QZDuplex and so
// keeps nothing, and *QZMixedMedia has no options. The finisher is not
// installed by default, so the stapler is forbidden unless the changed key
// installs it.
TEST_F(SampleConstraints, IsConstrainedAsTheStatementsSay) {
    using Quad = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>;
    // Each quad is (asked key, asked option, changed key, changed option) as slot values. Any quad
    // outside this set, and outside the stapler rule below, must come back unconstrained.
    const std::set<Quad> forbidden = {
        {S(u"*Duplex").Value(), S(u"DuplexNoTumble").Value(), S(u"*PageSize").Value(),
         S(u"Tabloid").Value()},
        {S(u"*PageSize").Value(), S(u"Tabloid").Value(), S(u"*Duplex").Value(),
         S(u"DuplexNoTumble").Value()},
        {S(u"*QZXFinisher").Value(), S(u"None").Value(), S(u"*QZXStapler").Value(),
         S(u"True").Value()},
    };
    std::size_t asked = 0;
    for (auto k1 = model.options.Begin(); k1 != model.options.End(); ++k1) {
        for (auto k2 = model.options.Begin(); k2 != model.options.End(); ++k2) {
            // Skips a key paired with itself and any key whose forest entry has no option list.
            if (k1 == k2 || !k1->second.list || !k2->second.list) continue;
            for (const COptData& o2 : *k2->second.list) {
                // Takes a fresh copy of the defaults for each changed option, so at most one key
                // differs from them when the resolver is asked.
                KVCache current(model.defaults);
                const CKeyOldSetting value(k2->first, o2.GetOption());
                current.Set(&value);
                ConstraintResolver resolver(&current, &table, &model.options);
                // In this sample, only *QZXFinisher set to Booklet counts as installing the
                // finisher, which lifts the stapler's constraint.
                const bool finisherInstalled = k2->first == S(u"*QZXFinisher") &&
                                               o2.GetOption() == S(u"Booklet");
                for (const COptData& o1 : *k1->second.list) {
                    const Quad quad{k1->first.Value(), o1.GetOption().Value(), k2->first.Value(),
                                    o2.GetOption().Value()};
                    const bool stapler = k1->first == S(u"*QZXStapler") &&
                                         o1.GetOption() == S(u"True") && !finisherInstalled;
                    EXPECT_EQ(resolver.IsConstrained(k1->first, o1.GetOption()),
                              forbidden.count(quad) == 1 || stapler)
                        << std::get<0>(quad) << "." << std::get<1>(quad) << " against "
                        << std::get<2>(quad) << "." << std::get<3>(quad);
                    ++asked;
                }
            }
        }
    }
    // Keeps the loops from passing without asking anything, as they would if the sample loaded no
    // option lists.
    EXPECT_GT(asked, 100u);
}

TEST_F(SampleConstraints, ConflictingProposalsResolve) {
    struct Case {
        const char16_t* key;
        const char16_t* option;
        const char16_t* currentKey;
        const char16_t* currentOption;
        const char16_t* changedTo;  // the current key's first free option
    } cases[] = {
        {u"*Duplex", u"DuplexNoTumble", u"*PageSize", u"Tabloid", u"Letter"},
        {u"*PageSize", u"Tabloid", u"*Duplex", u"DuplexNoTumble", u"None"},
    };
    for (const Case& c : cases) {
        KVCache current(model.defaults);
        const CKeyOldSetting held(S(c.currentKey), S(c.currentOption));
        current.Set(&held);
        ConstraintResolver resolver(&current, &table, &model.options);
        EXPECT_TRUE(resolver.IsConstrained(S(c.key), S(c.option)));
        KVCache proposal;
        const CKeyOldSetting proposed(S(c.key), S(c.option));
        proposal.Set(&proposed);
        ScratchForest scratch;
        // A nonzero result means a resolution was found. The proposal then also holds the held key
        // moved to its first free option, and the proposed value stays as asked.
        ASSERT_NE(resolver.Resolve(proposal, scratch, false), 0);
        ASSERT_NE(proposal.Find(S(c.currentKey)), nullptr);
        EXPECT_EQ(proposal.Find(S(c.currentKey))->GetOption(), S(c.changedTo));
        EXPECT_EQ(proposal.Find(S(c.key))->GetOption(), S(c.option));

        // Applying the resolved proposal over the current values must leave none of its entries
        // constrained.
        KVCache resolved(current);
        resolved.Merge(proposal);
        ConstraintResolver after(&resolved, &table, &model.options);
        for (auto it = proposal.MapBegin(); it != proposal.MapEnd(); ++it) {
            EXPECT_FALSE(after.IsConstrained(it->first, proposal.GetAt(it)->GetOption()));
        }
        // Keeping the proposal and the current value fixed leaves no answer.
        KVCache both;
        both.Set(&proposed);
        both.Set(&held);
        EXPECT_EQ(resolver.Resolve(both, scratch, true), 0);
    }
}

// Section(false) maps the other way: Tabloid appears only under *QZPrintSize, and Duplex's one
// target points at it there. Both directions must serialize to the same size.
TEST_F(SampleConstraints, SectionTwelveHoldsPageSizeAsPrintSize) {
    const std::vector<std::uint8_t> section = model.Section(false);
    ConstraintTable twelve;
    ASSERT_TRUE(LoadConstraintSection(twelve, section.data(), section.size()));
    const SlotPair printSize{S(u"*QZPrintSize"), S(u"Tabloid")};
    ASSERT_NE(twelve.FindList(printSize), nullptr);
    EXPECT_EQ(twelve.FindList({S(u"*PageSize"), S(u"Tabloid")}), nullptr);
    const auto* targets = twelve.FindList({S(u"*Duplex"), S(u"DuplexNoTumble")});
    ASSERT_NE(targets, nullptr);
    ASSERT_EQ(targets->size(), 1u);
    EXPECT_EQ(SlotPair((*targets)[0]), printSize);
    EXPECT_EQ(section.size(), model.Section(true).size());
}

}  // namespace
}  // namespace model
