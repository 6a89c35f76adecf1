// The sample model's configuration made with the setting classes: the cache a
// build writes gives a later load the same settings, binary forms and options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "model/cfgsettings.h"
#include "platform/base/root.h"
#include "samples/tests/cfg_compare.h"
#include "settings/cfgfactory.h"
#include "settings/colournote.h"
#include "settings/keybase.h"
#include "settings/range.h"
#include "settings/watermark.h"

namespace settings {
namespace {

namespace fs = std::filesystem;
using model::CfgSettings;
using model::testing::Config;

// Installs the setting classes as the key setting factory and copies the sample model's PPD,
// include and language module into a folder named by process id. Two processes therefore never
// share a cache. TearDown passes null to SetKeySettingFactory so later tests do not inherit the
// classes.
class CfgSettingClasses : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallSettingClasses();
        dir_ = fs::path(platform::PlatformRoot()) / ("cfg-classes-" + std::to_string(::getpid()));
        // The folder is emptied first so that a leftover from an earlier process with the same id
        // cannot hand the test an old cache.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* name : {"QZXZARNA.PPD", "QZXFONTS.INC", "QZXZARNA.LAN"}) {
            fs::copy_file(fs::path(QZX_SAMPLE_DIR) / name, dir_ / name);
        }
    }
    void TearDown() override {
        model::SetKeySettingFactory(nullptr);
        fs::remove_all(dir_);
    }
    fs::path Ppd() const { return dir_ / "QZXZARNA.PPD"; }

    fs::path dir_;
};

// Two calls: the first, with no buffer, returns the bytes needed. The second writes into a buffer
// of exactly that size and must report the same count.
std::vector<std::uint8_t> BinaryOf(CfgSettings& cfg, int keySection) {
    const std::size_t need = cfg.WriteSettingsBinary(cfg.GetKVCache(), keySection, nullptr, 0);
    std::vector<std::uint8_t> bytes(need);
    EXPECT_EQ(cfg.WriteSettingsBinary(cfg.GetKVCache(), keySection, bytes.data(), need), need);
    return bytes;
}

// Renders each key and its slots as "key s1 s2;" so that two slot forests compare as strings.
std::string DescribeSlotForest(const model::SlotForest& slots) {
    std::string out;
    for (auto it = slots.Begin(); it != slots.End(); ++it) {
        out += std::to_string(it->first.Value());
        if (it->second.list) {
            for (SoupSlotID slot : *it->second.list) out += " " + std::to_string(slot.Value());
        }
        out += ";";
    }
    return out;
}

// Only slots are gathered: settings and options are null, every key section is loaded into one
// forest, and each load must return 1.
std::string DescribeSlots(CfgSettings& cfg) {
    model::SlotForest slots;
    for (int id = 0; id < model::kCfgSectionCount; ++id) {
        if (model::DescribeSection(id).kind != model::SectionKind::kKeys) continue;
        EXPECT_EQ(cfg.LoadKeySection(id, nullptr, nullptr, &slots), 1) << "section " << id;
    }
    return DescribeSlotForest(slots);
}

// A second InstallSettingClasses must leave the installed factory in place. The address is
// compared, not just the type.
TEST_F(CfgSettingClasses, InstallingTwiceKeepsTheOneFactory) {
    const model::KeySettingFactory* first = &model::GetKeySettingFactory();
    EXPECT_NE(dynamic_cast<const SettingClassFactory*>(first), nullptr);
    InstallSettingClasses();
    EXPECT_EQ(&model::GetKeySettingFactory(), first);
}

TEST_F(CfgSettingClasses, TheCacheGivesALaterLoadTheSameSettingsAndOptions) {
    Config fresh(Ppd());
    ASSERT_TRUE(fresh.cfg.IsValid());
    ASSERT_NE(fresh.cfg.GetKVCache(), nullptr);
    // A BuildCount of 1 shows the PPD was parsed. The warm configuration below must show 0,
    // meaning it read everything from the cache.
    EXPECT_EQ(fresh.cfg.BuildCount(), 1);
    ASSERT_TRUE(fs::exists(fs::path(Ppd()).replace_extension(".PBJ")));

    Config warm(Ppd());
    model::testing::ExpectSameConfiguration(fresh.cfg, warm.cfg, "sample with setting classes");
    EXPECT_EQ(warm.cfg.BuildCount(), 0);

    const model::KVCache& built = *fresh.cfg.GetKVCache();
    const model::KVCache& loaded = *warm.cfg.GetKVCache();
    std::size_t count = 0;
    // Every built setting must be a CKeyBaseSetting and have a loaded counterpart of the same
    // dynamic type that IsEqual accepts. The count then shows the loaded cache holds no extra
    // keys.
    for (auto it = built.MapBegin(); it != built.MapEnd(); ++it, ++count) {
        const model::CKeySetting* a = built.GetAt(it);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(dynamic_cast<const CKeyBaseSetting*>(a), nullptr) << it->first.Value();
        const model::CKeySetting* b = loaded.Find(it->first);
        ASSERT_NE(b, nullptr) << it->first.Value();
        const model::CKeySetting& classA = *a;
        const model::CKeySetting& classB = *b;
        EXPECT_EQ(typeid(classA), typeid(classB)) << it->first.Value();
        EXPECT_TRUE(a->IsEqual(b)) << it->first.Value();
    }
    EXPECT_GT(count, 0u);
    EXPECT_EQ(std::distance(loaded.MapBegin(), loaded.MapEnd()),
              static_cast<std::ptrdiff_t>(count));

    // Each binary section is checked through its key section: the binary written from the built
    // settings must equal the one written from the loaded settings.
    for (int id = 0; id < model::kCfgSectionCount; ++id) {
        if (model::DescribeSection(id).kind != model::SectionKind::kBinaries) continue;
        const int keySection = model::DescribeSection(id).keySection;
        EXPECT_EQ(BinaryOf(fresh.cfg, keySection), BinaryOf(warm.cfg, keySection))
            << "binary section " << id;
    }
    EXPECT_EQ(DescribeSlots(fresh.cfg), DescribeSlots(warm.cfg));
}

// A load carries what the factory learnt of the special keys from one section
// to the next: every setting is still of the class (and value) it gets when
// its section is loaded on its own.
TEST_F(CfgSettingClasses, SectionsLoadedTogetherGiveTheSettingsEachGivesAlone) {
    {
        // Scoped so the cache is written and the building configuration is destroyed before warm
        // loads from the file.
        Config fresh(Ppd());
        ASSERT_NE(fresh.cfg.GetKVCache(), nullptr);
    }
    Config warm(Ppd());
    const model::KVCache* together = warm.cfg.GetKVCache();
    ASSERT_NE(together, nullptr);
    EXPECT_EQ(warm.cfg.BuildCount(), 0);
    model::KVCache alone;
    // Each key section present in the cache is loaded into a cache of its own, with 5 taken before
    // 3 and 4, and the results are merged. Comparing with the together load shows that order and
    // company do not change any setting.
    for (int id : {0, 1, 2, 5, 3, 4, 6}) {
        if (warm.cfg.GetSection(id, nullptr) == nullptr) continue;
        model::KVCache section;
        EXPECT_EQ(warm.cfg.LoadKeySection(id, &section, nullptr, nullptr), 1) << id;
        alone.Merge(section, false);
    }
    std::set<std::string> special;
    std::size_t count = 0;
    for (auto it = together->MapBegin(); it != together->MapEnd(); ++it, ++count) {
        const model::CKeySetting& a = *together->GetAt(it);
        const model::CKeySetting* b = alone.Find(it->first);
        ASSERT_NE(b, nullptr) << it->first.Value();
        EXPECT_EQ(typeid(a), typeid(*b)) << it->first.Value();
        EXPECT_TRUE(a.IsEqual(b)) << it->first.Value();
        // Records which special classes occur, so the last check proves the sample actually
        // exercised them.
        if (dynamic_cast<const CKeyScaleRange*>(&a) != nullptr) special.insert("scale");
        if (dynamic_cast<const CKeyCustPrintSz*>(&a) != nullptr) special.insert("print size");
        if (dynamic_cast<const CKeyWatermarkStr*>(&a) != nullptr) special.insert("watermark");
    }
    EXPECT_EQ(std::distance(alone.MapBegin(), alone.MapEnd()), static_cast<std::ptrdiff_t>(count));
    // The sample model has special keys: the memo was asked for them.
    EXPECT_EQ(special, (std::set<std::string>{"print size", "scale", "watermark"}));
}

// Loading options and slots alone skips making the settings of option
// records: what it collects is what the settings themselves collect.
TEST_F(CfgSettingClasses, OptionsAndSlotsWithoutTheSettingsAreThoseOfTheSettings) {
    Config config(Ppd());
    ASSERT_NE(config.cfg.GetKVCache(), nullptr);
    model::KVCache settings;
    model::OptionForest withSettings;
    model::OptionForest alone;
    model::SlotForest slotsWithSettings;
    model::SlotForest slotsAlone;
    for (int id = 0; id < model::kCfgSectionCount; ++id) {
        if (model::DescribeSection(id).kind != model::SectionKind::kKeys) continue;
        if (config.cfg.GetSection(id, nullptr) == nullptr) continue;
        // Each key section is loaded twice, with and without a settings cache. The option and slot
        // forests from both loads must come out the same.
        EXPECT_EQ(config.cfg.LoadKeySection(id, &settings, &withSettings, &slotsWithSettings), 1);
        EXPECT_EQ(config.cfg.LoadKeySection(id, nullptr, &alone, &slotsAlone), 1);
    }
    // The forests must be non-empty; two empty forests would otherwise pass the comparisons
    // trivially.
    EXPECT_FALSE(withSettings.IsEmpty());
    EXPECT_EQ(model::testing::DescribeOptions(withSettings),
              model::testing::DescribeOptions(alone));
    EXPECT_NE(DescribeSlotForest(slotsAlone), "");
    EXPECT_EQ(DescribeSlotForest(slotsWithSettings), DescribeSlotForest(slotsAlone));
}

// The cache's header of the sample model as a driver installs it, byte for
// byte: a writer and a reader that agreed on a wrong layout would pass every
// round trip.
TEST_F(CfgSettingClasses, TheCacheHeaderOfTheSampleModelByteForByte) {
    // The header stores the PPD's time, so the time is fixed to a known number of seconds;
    // otherwise the golden bytes would depend on when the file was copied.
    constexpr std::uint64_t kPpdTime = 1797294087;  // 2026-12-15
    fs::last_write_time(Ppd(), fs::file_time_type::clock::from_sys(
                                   std::chrono::sys_seconds(std::chrono::seconds(kPpdTime))));
    ASSERT_NE(Config(Ppd()).cfg.GetKVCache(), nullptr);
    std::ifstream in(fs::path(Ppd()).replace_extension(".PBJ"), std::ios::binary);
    std::vector<std::uint8_t> header(model::CfgCacheLayout::kHeaderSize);
    // The golden list is 218 bytes: 42 before the directory, 13 entries of 12 bytes (156), then 8
    // of PPD time and 4 each of code page, language id and language slot. Only those bytes are
    // read.
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(header.data()), 218));
    // clang-format off
    const std::vector<std::uint8_t> golden = {
        0x00, 0x00, 0x2A, 0x00, 0x00, 0x00,  // tag 0, directory at 42
        0x2A, 0x35, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00,  // total 13610, 13 entries
        0x1D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // PPD size 7453
        0x00, 0x00, 0x00, 0x00,  // nanoseconds of the PPD time
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // zero
        0x00, 0x00, 0x00, 0x00, 0xDA, 0x00, 0x00, 0x00, 0xF6, 0x02, 0x00, 0x00,  // section 0
        0x01, 0x00, 0x00, 0x00, 0xD0, 0x03, 0x00, 0x00, 0x9C, 0x00, 0x00, 0x00,  // section 1
        0x02, 0x00, 0x00, 0x00, 0x6C, 0x04, 0x00, 0x00, 0x8C, 0x00, 0x00, 0x00,  // section 2
        0x03, 0x00, 0x00, 0x00, 0xF8, 0x04, 0x00, 0x00, 0xB8, 0x01, 0x00, 0x00,  // section 3
        0x04, 0x00, 0x00, 0x00, 0xB0, 0x06, 0x00, 0x00, 0x38, 0x01, 0x00, 0x00,  // section 4
        0x05, 0x00, 0x00, 0x00, 0xE8, 0x07, 0x00, 0x00, 0xE6, 0x01, 0x00, 0x00,  // section 5
        0x06, 0x00, 0x00, 0x00, 0xCE, 0x09, 0x00, 0x00, 0xE2, 0x00, 0x00, 0x00,  // section 6
        0x07, 0x00, 0x00, 0x00, 0xB0, 0x0A, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,  // section 7
        0x08, 0x00, 0x00, 0x00, 0xD8, 0x0A, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00,  // section 8
        0x09, 0x00, 0x00, 0x00, 0xF4, 0x0A, 0x00, 0x00, 0xC0, 0x14, 0x00, 0x00,  // section 9
        0x0A, 0x00, 0x00, 0x00, 0xB4, 0x1F, 0x00, 0x00, 0x36, 0x14, 0x00, 0x00,  // section 10
        0x0B, 0x00, 0x00, 0x00, 0xEA, 0x33, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00,  // section 11
        0x0C, 0x00, 0x00, 0x00, 0x8A, 0x34, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00,  // section 12
        0x07, 0x88, 0x20, 0x6B, 0x00, 0x00, 0x00, 0x00,  // PPD time
        0xE4, 0x04, 0x00, 0x00,  // code page 1252
        0x09, 0x04, 0x00, 0x00,  // LANGID 0x409
        0x00, 0x00, 0x00, 0x00,  // language slot 0
    };
    // clang-format on
    EXPECT_EQ(header, golden);
}

}  // namespace
}  // namespace settings
