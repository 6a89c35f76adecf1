// A PPD of the properties library's keys, loaded for each test, and helpers
// to make and read pair lists.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "integration/kw/kwpairs.h"
#include "model/cfgmanager.h"
#include "model/keytable.h"
#include "platform/base/root.h"
#include "platform/base/wstr.h"
#include "settings/cfgfactory.h"
#include "settings/keyutil.h"

namespace integration::testing {

// Each test rewrites this PPD to disk and loads it. Put asserts that the key has a default, so
// every key a test uses must be declared here: *QZXJobNote declares text keys with their length
// limits, *QZXRange declares the watermark place, and the InstallableOptions group holds the
// finisher.
inline constexpr char kKWPpd[] = R"(*PPD-Adobe: "4.3"
*LanguageVersion: English
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: Letter
*PageSize Letter/US Letter: ""
*PageSize A4/A4: ""
*PageSize CustomPageSize/Custom: ""
*CloseUI: *PageSize
*OpenUI *Duplex/Two-Sided: PickOne
*DefaultDuplex: None
*Duplex None/Off: ""
*Duplex DuplexNoTumble/Long Edge: ""
*Duplex DuplexTumble/Short Edge: ""
*CloseUI: *Duplex
*QZXJobNote *~Duplex/Duplex as the library sees it: 64: Duplex
*OpenUI *QZColorMode/Colour Mode: PickOne
*DefaultQZColorMode: CMYK
*QZColorMode CMYK/Colour: ""
*QZColorMode Grayscale/Greyscale: ""
*CloseUI: *QZColorMode
*OpenUI *QZStaple/Staple: PickOne
*DefaultQZStaple: Off
*QZStaple Off/Off: ""
*QZStaple Left/Left: ""
*CloseUI: *QZStaple
*QZXJobNote **QZStaple/Staple as prepared: 64: Staple
*OpenUI *QZUseDefaultSettings/Queue defaults: Boolean
*DefaultQZUseDefaultSettings: True
*QZUseDefaultSettings True/On: ""
*QZUseDefaultSettings False/Off: ""
*CloseUI: *QZUseDefaultSettings
*OpenUI *QZMMInUse/Mixed media in use: Boolean
*DefaultQZMMInUse: False
*QZMMInUse True/On: ""
*QZMMInUse False/Off: ""
*CloseUI: *QZMMInUse
*QZXJobNote *%CustomPageSize/Custom size: 64: Size
*QZXJobNote **CustomPageSize/Custom size prepared: 64: Size
*QZXJobNote *QZ_WatermarkStr/Watermark: 255: Watermark
*QZXJobNote *QZJobName/Job name: 4000: Name
*QZXRange *QZ_WATERMARK/Watermark place: (0;1000;1;0;0): ""
*%QZXUI_MixedMedia *QZMixedMedia/Mixed Media: 100;8: Page ranges
*OpenUI *QZDrvMirror/Mirror: Boolean
*DefaultQZDrvMirror: False
*QZDrvMirror True/On: ""
*QZDrvMirror False/Off: ""
*CloseUI: *QZDrvMirror
*OpenUI *%Mirroring/Mirror: Boolean
*Default%Mirroring: False
*%Mirroring True/On: ""
*%Mirroring False/Off: ""
*CloseUI: *%Mirroring
*OpenGroup: InstallableOptions/Installed Options
*OpenUI *QZXFinisher/Finisher: PickOne
*DefaultQZXFinisher: None
*QZXFinisher None/Not Installed: ""
*QZXFinisher Booklet/Booklet Maker: ""
*CloseUI: *QZXFinisher
*CloseGroup: InstallableOptions
)";

// The PPD's configuration, held for the test.
class KWConfig : public ::testing::Test {
  protected:
    // The setting classes are installed before the PPD is loaded. The file is rewritten for every
    // test, so no test can inherit another's edits.
    void SetUp() override {
        settings::InstallSettingClasses();
        const auto path = std::filesystem::path(platform::PlatformRoot()) / "KWTEST.PPD";
        std::ofstream(path) << kKWPpd;
        const std::string narrow = path.string();
        ppd_ = std::u16string(narrow.begin(), narrow.end());
        // TearDown releases the settings under the same path, so ppd_ must not change between
        // SetUp and TearDown.
        cfg_ = model::AcquireCfgSettings(nullptr, ppd_.c_str());
        ASSERT_NE(cfg_, nullptr);
        soup_ = cfg_->GetSoup();
        forest_ = cfg_->GetOptionForest();
        defaults_ = cfg_->GetKVCache();
        ASSERT_NE(defaults_, nullptr);
    }
    void TearDown() override {
        // If SetUp stopped at a failed assertion, cfg_ is still null and there is nothing to
        // release.
        if (cfg_ != nullptr) model::ReleaseCfgSettings(nullptr, ppd_.c_str(), cfg_);
    }

    // The flag lines, as the driver state lists them in its option forest.
    void ListFlags(const char16_t* line) {
        // The line is parsed into entries under the predefined flags slot; the slot's data is set,
        // then the entries are appended to the forest. For example, " *QZColorMode Dynamic" marks
        // that key as dynamic for BuildJobKeyValueList.
        const SoupSlotID flags = soup_->GetPredefinedSlot(model::QZ_PROP_FLAGS, true);
        const std::vector<SoupSlotID> lines{soup_->Intern(line)};
        model::OptionList entries;
        ASSERT_TRUE(settings::ParseKeyValueLines(soup_, flags, &entries, &lines));
        forest_->SetData(flags, model::CKeyData(flags));
        forest_->AppendElements(flags, entries);
    }
    // This returns nullptr when the defaults hold no setting for the key, which Put turns into a
    // failed assertion.
    model::CKeySetting* Default(const char16_t* key) const {
        return defaults_->Find(soup_->Find(key));
    }
    // A clone of the key's default given the text; asserts it took it.
    void Put(model::KVCache& cache, const char16_t* key, const char16_t* value) {
        // The default is cloned so the new setting keeps the key's type and choices, and SetText
        // then checks the text against them. Because this helper returns void, a failed ASSERT
        // here ends only the helper, not the calling test.
        model::CKeySetting* base = Default(key);
        ASSERT_NE(base, nullptr) << std::string(key, key + platform::Wcslen(key));
        auto setting = base->Clone();
        ASSERT_TRUE(setting->SetText(soup_, forest_, key, value));
        cache.Set(setting.get());
    }
    // The value text of the key in the cache, "-" when absent.
    std::u16string Value(const model::KVCache& cache, const char16_t* key) const {
        // The result is "-" both when the key is absent and when its value cannot be turned into
        // text.
        const model::CKeySetting* setting = cache.Find(soup_->Find(key));
        std::u16string value;
        if (setting == nullptr || !SettingValueText(setting, soup_, value)) return u"-";
        return value;
    }

    std::u16string ppd_;
    model::CfgSettings* cfg_ = nullptr;
    CBaseSoup* soup_ = nullptr;
    OptionForest* forest_ = nullptr;
    model::KVCache* defaults_ = nullptr;
};

// The pairs of a list as texts.
inline KWPairTexts Texts(const KWPairList* list) {
    // The pairs are collected in list order, exactly as ForEachPair yields them; the hostile-list
    // test shows which pairs ForEachPair skips.
    KWPairTexts texts;
    ForEachPair(list, [&](std::u16string_view key, std::u16string_view value) {
        texts.emplace_back(key, value);
    });
    return texts;
}

}  // namespace integration::testing
