// A warm load's option forest: what memory it takes for the options of a
// configuration loaded from its cache, counted by this program's allocation
// operators.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "model/cfgsettings.h"
#include "model/forest.h"
#include "model/ppdparser/ppdresource.h"
#include "model/ppdparser/ppdsource.h"
#include "model/testing/allocfail.h"
#include "platform/base/root.h"

namespace model {
namespace {

namespace fs = std::filesystem;

std::u16string Wide(const fs::path& path) {
    const std::string narrow = path.string();
    return std::u16string(narrow.begin(), narrow.end());
}

// A configuration as a process makes one: the PPD, its (absent) language
// module and its cache beside it.
struct Config {
    explicit Config(const fs::path& ppdFile)
        : ppdPath(Wide(ppdFile)),
          lanPath(Wide(fs::path(ppdFile).replace_extension(".LAN"))),
          cachePath(Wide(fs::path(ppdFile).replace_extension(".PBJ"))),
          cache(cachePath.c_str()),
          lan(lanPath.c_str(), u"PPD", nullptr, 0),
          cfg(ppdPath.c_str(), &ppd, &cache, u"IDR_PPDEXTENSIONS", &lan, nullptr) {}

    std::u16string ppdPath;
    std::u16string lanPath;
    std::u16string cachePath;
    PPDParser::CFileIOPlugIn ppd{nullptr};
    PPDParser::CFileIOPlugIn cache;
    PPDParser::CResIOPlugIn lan;
    CfgSettings cfg;
};

// The options of a warm load are flat rows in the forest's own memory: no
// setting is made and kept per option, and a key's node stays small, so a
// configuration of thousands of options, or of hundreds of keys of a few
// options each (a PPD in many languages), writes little fresh memory.
TEST(WarmOptionForest, TakesFewBytesPerOptionAndHoldsNoSettingPerOption) {
    const struct {
        int keys;
        int options;
    } cases[] = {{40, 60}, {400, 2}};
    for (const auto& c : cases) {
        const fs::path dir =
            fs::path(platform::PlatformRoot()) / ("forest-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string text = "*PPD-Adobe: \"4.3\"\n*LanguageVersion: English\n";
        for (int key = 0; key < c.keys; ++key) {
            const std::string name = "Key" + std::to_string(key);
            text += "*OpenUI *" + name + "/" + name + ": PickOne\n*Default" + name + ": O0\n";
            for (int option = 0; option < c.options; ++option) {
                const std::string o = "O" + std::to_string(option);
                text +=
                    "*" + name + " " + o + "/Option " + o + ": \"<<" + o + ">>setpagedevice\"\n";
            }
            text += "*CloseUI: *" + name + "\n";
        }
        const fs::path ppd = dir / "MANY.PPD";
        std::ofstream(ppd, std::ios::binary) << text;
        {
            Config built(ppd);
            ASSERT_NE(built.cfg.GetOptionForest(), nullptr);
            ASSERT_EQ(built.cfg.BuildCount(), 1);
        }

        Config warm(ppd);
        ASSERT_NE(warm.cfg.GetKVCache(), nullptr);
        // The forest's memory counted as a process's first load takes it,
        // not from chunks an earlier case's forest left.
        FreeKeptChunks();
        const unsigned long long before = testing::AllocatedBytes();
        const OptionForest* forest = warm.cfg.GetOptionForest();
        const unsigned long long bytes = testing::AllocatedBytes() - before;
        ASSERT_NE(forest, nullptr);
        EXPECT_EQ(warm.cfg.BuildCount(), 0);

        int keys = 0;
        int options = 0;
        for (auto it = forest->Begin(); it != forest->End(); ++it) {
            if (it->second.list == nullptr) continue;
            ++keys;
            for (const COptData& option : *it->second.list) {
                ++options;
                EXPECT_EQ(option.Setting(), nullptr);
            }
        }
        EXPECT_GE(keys, c.keys);
        EXPECT_GE(options, c.keys * c.options);
        // Room for a record's row per option (four 16-bit slots), a node, an
        // index entry and the load's bookkeeping per key; options that
        // carried a pointer each would not fit, nor nodes that kept flags
        // beside their data and their list.
        EXPECT_LE(bytes, 9u * options + 88u * keys + 1024u)
            << options << " options, " << keys << " keys";
        fs::remove_all(dir);
    }
}

// The value list of an option or a key, asked for, takes its parsed set and
// one block beside it, reached through the holder itself: a job asking the
// lists of its fresh forest's options makes nothing more per holder, and
// asking again makes nothing.
TEST(ForestValueLists, AskedForTakeTheirSetAndOneBlockPerHolder) {
    CStrSoup soup;
    const SoupSlotID one = soup.Intern(u"1");
    soup.Intern(u"2");
    const SoupSlotID list = soup.Intern(u"1|2");
    OptionForest forest;
    forest.AddElement(5, COptData(7, -1, -1, list));
    forest.SetData(5, CKeyData(5, -1, list));
    const std::function<bool()> asks[] = {
        [&] { return forest.FindElement(5, 7)->HasValue(&soup, one); },
        [&] { return forest.FindData(5)->HasValue(&soup, one); },
    };
    for (const auto& ask : asks) {
        {
            // The block, the set, a node per value.
            testing::AllocationAllowance allowance(4);
            EXPECT_TRUE(ask());
        }
        testing::AllocationAllowance none(0);
        EXPECT_TRUE(ask());
    }
}

}  // namespace
}  // namespace model
