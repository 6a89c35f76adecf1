// The constraint check's texts: what the conflict box says (and how it
// looks) for one, several and no blocking settings, and the formatting of
// texts that come from modules.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/text.h"
#include "platform/window/dialog.h"
#include "platform/window/testing/uidriver.h"
#include "ui/cfghold.h"
#include "ui/tests/goldenpng.h"
#include "ui/tests/sheetfixture.h"
#include "ui/validation.h"

namespace {

std::string Narrow(const std::u16string& s) {
    return platform::Utf16ToUtf8(s);
}

// Every case passes the arguments "Key" and "Option". Only %s and %% are replaced, so %n, %d, %x,
// %p and width forms come out as written, and a %s past the last argument adds nothing. The limit
// counts a terminator, so limit 6 cuts "Key and more" to the five characters "Key a".
TEST(FormatTexts, FillsOnlyItsPlaceholdersAndKeepsToItsLimit) {
    struct Case {
        const char16_t* format;
        std::size_t limit;
        const char* expected;
    };
    const Case cases[] = {
        {u"%s needs %s", 100, "Key needs Option"},
        {u"%s %s %s %s", 100, "Key Option  "},
        {u"100%% %n %d %x %p %999999s", 100, "100% %n %d %x %p %999999s"},
        {u"%s and more", 6, "Key a"},
        {u"trailing %", 100, "trailing %"},
        {nullptr, 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Narrow(ui::FormatTexts(c.format, {u"Key", u"Option"}, c.limit)), c.expected);
    }
    // A null argument adds nothing but still uses up its %s, so "B" fills the second one.
    EXPECT_EQ(Narrow(ui::FormatTexts(u"%s|%s", {nullptr, u"B"}, 100)), "|B");
}

// Each test builds a fixture printer named after the test, runs the document sheet's INIT and
// takes its driver state. Message-box calls recorded so far are drained, so Explain sees only its
// own.
class ConflictTexts : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture_ = std::make_unique<uitest::SheetFixture>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(fixture_->Init(), S_OK);
        state_ = fixture_->Context()->GetDriverState();
        ASSERT_NE(state_, nullptr);
        platform::TakeMessageBoxCalls();
    }
    // Returns the key's current setting, or its default when the current settings lack it.
    const model::CKeySetting* Current(const char16_t* keyword) const {
        const model::SoupSlotID key = state_->GetSoup()->Intern(keyword);
        const model::CKeySetting* current = state_->GetCurrentSettings()->Find(key);
        return current != nullptr ? current : state_->GetDefaultSettings()->Find(key);
    }
    // Runs ExplainConflict with no owner window and returns the single message box it shows. Any
    // other count fails the test, and none yields an empty call.
    platform::MessageBoxCall Explain(const model::KVCache& blocking) {
        // As the pages do: the texts come from the configuration's forest.
        const ui::CfgHold hold(fixture_->ppd.c_str());
        // No constraint table and no message module are passed; a null module makes the utility
        // use the plug-in instance.
        ui::CValidationUtility validation(state_, hold.Get()->GetOptionForest(), nullptr, nullptr);
        validation.ExplainConflict(nullptr, &blocking);
        std::vector<platform::MessageBoxCall> calls = platform::TakeMessageBoxCalls();
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? platform::MessageBoxCall{} : calls[0];
    }

    std::unique_ptr<uitest::SheetFixture> fixture_;
    ui::CDrvStateUI* state_ = nullptr;
};

// kConflictOne takes the key text as its first and third argument, so one blocker is named twice.
// While the box is shown, its pixels are compared with a golden image.
TEST_F(ConflictTexts, OneBlockerIsNamedTwice) {
    model::KVCache blocking;
    blocking.Set(Current(u"*%OutputPSLevel"));
    bool seen = false;
    platform::testing::WatchMessageBoxes([&](HWND box) {
        seen = true;
        uitest::ExpectMatchesGolden(box, "conflict_box.png");
    });
    const platform::MessageBoxCall call = Explain(blocking);
    // Removes the watcher, so later tests get no callback.
    platform::testing::WatchMessageBoxes(nullptr);
    EXPECT_TRUE(seen);
    EXPECT_EQ(Narrow(call.caption), "Sorry, this selection can't be made.");
    EXPECT_EQ(call.type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(Narrow(call.text),
              "Unfortunately this selection can't be made right now.\nThis is because "
              "*%OutputPSLevel is set to : \"Language Level 3\", and cannot be changed here.\nIt's "
              "likely that *%OutputPSLevel is an accessory that has not been installed.");
}

// The end text's "\n " is trimmed, but each line keeps its blank before ",\n", so only the
// message's end loses trailing blanks.
TEST_F(ConflictTexts, SeveralBlockersAreListedWithoutTrailingBlanks) {
    model::KVCache blocking;
    blocking.Set(Current(u"*%OutputPSLevel"));
    blocking.Set(Current(u"*%TTDownloadFormat"));
    const std::string text = Narrow(Explain(blocking).text);
    const std::string level = "*%OutputPSLevel is currently set to Language Level 3 ";
    const std::string download = "*%TTDownloadFormat is currently set to Automatic ";
    const std::string header =
        "Unfortunately this selection can't be made right now.\nThis is because :\n";
    // Listed in key order, whichever that is in this soup.
    EXPECT_TRUE(text == header + level + ",\n" + download +
                            ".\nThese settings cannot be currently changed." ||
                text == header + download + ",\n" + level +
                            ".\nThese settings cannot be currently changed.")
        << text;
}

// An empty cache gives the general sentence alone, with no list and no accessory hint.
TEST_F(ConflictTexts, AFailureWithoutABlockerStillSaysSo) {
    const platform::MessageBoxCall call = Explain(model::KVCache());
    EXPECT_EQ(Narrow(call.caption), "Sorry, this selection can't be made.");
    EXPECT_EQ(Narrow(call.text), "Unfortunately this selection can't be made right now.");
}

}  // namespace
