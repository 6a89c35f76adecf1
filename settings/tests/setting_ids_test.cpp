// Values read from outside name only what the configuration knows: the binary
// forms refuse ids no configuration can hold, and KnowsIds tells an option the
// key lists, or a note id its section's soup holds, from any other.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/records.h"
#include "settings/keybase.h"
#include "settings/note.h"
#include "settings/optsetting.h"

namespace settings {
namespace {

using model::CStrSoup;

std::vector<std::uint8_t> Id(std::int32_t id) {
    std::vector<std::uint8_t> bytes(4);
    model::WriteI32(bytes.data(), 0, id);
    return bytes;
}

// Key 0 "*K" lists options 1 "A" and 2 "B"; 3 "C" is a text of the soup only.
class KnownIds : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char16_t* t : {u"*K", u"A", u"B", u"C"}) soup.Intern(t);
        forest.SetData(0, model::CKeyData(0, -1, -1));
        OptionList options;
        for (std::int32_t option : {1, 2}) {
            const CKeyOptSetting setting(0, option);
            options.emplace_back(&setting, option, -1, -1);
        }
        forest.AppendElements(0, options);
    }
    CStrSoup soup;
    OptionForest forest;
};

TEST_F(KnownIds, OptionIds) {
    struct Case {
        std::int32_t id;
        unsigned read;  // what SetBinary answers
        bool known;
    };
    const Case cases[] = {
        {1, 4, true},          {-1, 4, true},      // listed; none chosen
        {3, 4, false},         {0, 4, false},      // a text, but not an option of the key
        {99, 4, false},        {32767, 4, false},  // past the soup's end
        {32768, 0, true},      {-2, 0, true},      // refused: the option stays A
        {0x7FFFFFFF, 0, true},
    };
    for (const Case& c : cases) {
        CKeyOptSetting setting(0, 1);
        const std::vector<std::uint8_t> bytes = Id(c.id);
        EXPECT_EQ(setting.SetBinary(nullptr, bytes.data(), 4), c.read) << c.id;
        EXPECT_EQ(setting.GetOption().Value(), c.read != 0 ? c.id : 1) << c.id;
        EXPECT_EQ(setting.KnowsIds(&soup, &forest), c.known) << c.id;
        EXPECT_EQ(SettingKnowsIds(setting, &soup, &forest), c.known) << c.id;
    }
    // A plain pair is judged by its option alone.
    EXPECT_TRUE(SettingKnowsIds(model::CKeyOldSetting(0, 2), &soup, &forest));
    EXPECT_FALSE(SettingKnowsIds(model::CKeyOldSetting(0, 3), &soup, &forest));
    // Without the configuration's soup and options nothing chosen is known.
    EXPECT_FALSE(CKeyOptSetting(0, 1).KnowsIds(nullptr, &forest));
    EXPECT_FALSE(CKeyOptSetting(0, 1).KnowsIds(&soup, nullptr));
}

TEST_F(KnownIds, NoteIdsOfTheSectionSoup) {
    CStrSoup scratch;
    scratch.Intern(u"first");
    scratch.Intern(u"second");
    CKeyNoteSetting note(0, u"default", -1, -1, -1, 16);

    const std::vector<std::uint8_t> known = Id(1);
    EXPECT_EQ(note.SetBinary(&scratch, known.data(), 4), 4u);
    EXPECT_TRUE(note.KnowsIds(&soup, &forest));
    EXPECT_EQ(std::u16string(note.GetString()), u"second");
    // Resolving the texts after another section was read with its own soup
    // leaves the text as it is.
    CStrSoup later;
    later.Intern(u"a");
    later.Intern(u"b");
    EXPECT_EQ(note.SetBinary(&later, nullptr, 0), 0u);
    EXPECT_EQ(std::u16string(note.GetString()), u"second");

    // An id past the section soup's end keeps the text and is not known,
    // also after the later resolving pass.
    const std::vector<std::uint8_t> unknown = Id(2);
    EXPECT_EQ(note.SetBinary(&scratch, unknown.data(), 4), 4u);
    EXPECT_EQ(note.SetBinary(&scratch, nullptr, 0), 0u);
    EXPECT_FALSE(note.KnowsIds(&soup, &forest));
    EXPECT_FALSE(SettingKnowsIds(*note.Clone(), &soup, &forest));  // clones keep it
    EXPECT_EQ(std::u16string(note.GetString()), u"second");

    // An id below none is not read at all.
    const std::vector<std::uint8_t> negative = Id(-2);
    EXPECT_EQ(note.SetBinary(&scratch, negative.data(), 4), 0u);
    EXPECT_EQ(note.GetValueId().Value(), 2);

    // A known id read again makes the value known again.
    EXPECT_EQ(note.SetBinary(&scratch, known.data(), 4), 4u);
    EXPECT_TRUE(note.KnowsIds(&soup, &forest));
}

}  // namespace
}  // namespace settings
