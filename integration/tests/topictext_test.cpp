// Applying the server's topic text to the PPD's settings.
#include "integration/topictext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/cfgmanager.h"
#include "platform/base/root.h"

namespace integration {
namespace {

// Two PickOne options whose non-default choices, DuplexTumble and Grayscale, are the values the
// records below apply.
constexpr char kPpd[] = R"(*PPD-Adobe: "4.3"
*LanguageVersion: English
*OpenUI *Duplex/Two-Sided: PickOne
*DefaultDuplex: None
*Duplex None/Off: ""
*Duplex DuplexTumble/Short Edge: ""
*CloseUI: *Duplex
*OpenUI *QZColorMode/Colour: PickOne
*DefaultQZColorMode: CMYK
*QZColorMode CMYK/Colour: ""
*QZColorMode Grayscale/Grey: ""
*CloseUI: *QZColorMode
)";

class TopicText : public testing::Test {
  protected:
    void SetUp() override {
        // Written afresh for each test, then acquired; AcquireCfgSettings hands the settings back
        // locked until TearDown releases them.
        const auto path = std::filesystem::path(platform::PlatformRoot()) / "TOPICS.PPD";
        std::ofstream(path) << kPpd;
        const std::string narrow = path.string();
        ppd_ = std::u16string(narrow.begin(), narrow.end());
        cfg_ = model::AcquireCfgSettings(nullptr, ppd_.c_str());
        ASSERT_NE(cfg_, nullptr);
    }
    // Runs even when SetUp's assertion failed; Release returns at once for a null cfg.
    void TearDown() override { model::ReleaseCfgSettings(nullptr, ppd_.c_str(), cfg_); }

    // The option text of the key in the destination, or "-" when absent.
    std::u16string Applied(const std::u16string& text, const char16_t* key) {
        // A fresh destination per call, so one case's records never show in the next.
        model::KVCache destination;
        EXPECT_TRUE(
            ApplyTopicText(cfg_, cfg_->GetOptionForest(), &destination, text.data(), text.size()));
        const model::CKeySetting* setting = destination.Find(cfg_->GetSoup()->Intern(key));
        if (setting == nullptr) return u"-";
        return cfg_->GetSoup()->GetString(setting->GetOption());
    }

    std::u16string ppd_;
    model::CfgSettings* cfg_ = nullptr;
};

using namespace std::string_literals;

TEST_F(TopicText, RecordsAreAppliedWithinTheCharactersReceived) {
    // 47 characters in all. *Duplex is 0–6 and its value's NUL sits at 20, with the record's NUL
    // at 21. Grayscale's NUL is at 44, the record's NUL at 45 and the closing empty key at 46.
    const std::u16string two = u"*Duplex\0DuplexTumble\0\0*QZColorMode\0Grayscale\0\0\0"s;
    struct Case {
        const char* name;
        std::u16string text;
        const char16_t* key;
        const char16_t* expected;
    };
    // Traced against those positions: 46 characters still reach Grayscale's NUL, 40 end inside
    // Grayscale, 3 end inside *Duplex, and 21 end right after DuplexTumble's NUL, so that record
    // still applies.
    const Case cases[] = {
        {"first of two", two, u"*Duplex", u"DuplexTumble"},
        {"second of two", two, u"*QZColorMode", u"Grayscale"},
        {"without the closing NUL", two.substr(0, two.size() - 1), u"*QZColorMode", u"Grayscale"},
        {"cut inside the second value", two.substr(0, 40), u"*QZColorMode", u"-"},
        {"cut inside a key", two.substr(0, 3), u"*Duplex", u"-"},
        {"cut after the value's NUL", two.substr(0, 21), u"*Duplex", u"DuplexTumble"},
        {"a value the setting refuses", u"*Duplex\0Sideways\0\0\0"s, u"*Duplex", u"-"},
        {"a key the PPD lacks first", u"*Nope\0x\0\0*Duplex\0DuplexTumble\0\0\0"s, u"*Duplex",
         u"DuplexTumble"},
        {"an empty key ends the walk", u"\0*Duplex\0DuplexTumble\0\0\0"s, u"*Duplex", u"-"},
        {"nothing received", u""s, u"*Duplex", u"-"},
    };
    for (const Case& c : cases) {
        // Names the failing case in any EXPECT failure below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Applied(c.text, c.key), c.expected);
    }
    // A key the PPD does not define is still interned.
    EXPECT_TRUE(cfg_->GetSoup()->Find(u"*Nope").IsValid());
}

TEST_F(TopicText, NothingIsAppliedWithoutItsParts) {
    model::KVCache destination;
    // 22 characters plus the literal's terminator make 23; each call below leaves out one part and
    // must apply nothing.
    const char16_t text[] = u"*Duplex\0DuplexTumble\0\0";
    EXPECT_FALSE(ApplyTopicText(nullptr, cfg_->GetOptionForest(), &destination, text, 23));
    EXPECT_FALSE(ApplyTopicText(cfg_, nullptr, &destination, text, 23));
    EXPECT_FALSE(ApplyTopicText(cfg_, cfg_->GetOptionForest(), nullptr, text, 23));
    // A null text is refused even with a count of zero.
    EXPECT_FALSE(ApplyTopicText(cfg_, cfg_->GetOptionForest(), &destination, nullptr, 0));
    EXPECT_TRUE(destination.MapIsEmpty());
}

}  // namespace
}  // namespace integration
