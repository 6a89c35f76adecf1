// The configuration of one PPD and its cache file, on the sample model and on
// small PPDs written here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/cfgmanager.h"
#include "model/cfgsettings.h"
#include "model/nodepool.h"
#include "model/ppdparser/ppdresource.h"
#include "model/ppdparser/ppdsource.h"
#include "model/records.h"
#include "platform/base/root.h"
#include "platform/testing/child.h"
#include "samples/tests/cfg_compare.h"

namespace model {
namespace {

namespace fs = std::filesystem;
using testing::Config;
using testing::ExpectSameConfiguration;
using testing::Wide;

constexpr char kTwoSectionsPpd[] = R"(*PPD-Adobe: "4.3"
*LanguageVersion: English
*OpenUI *Foo/Foo: PickOne
*DefaultFoo: A
*Foo A/Alpha: "a"
*Foo B/Beta: "b"
*CloseUI: *Foo
*%QZXNONUI_Foo C/Gamma: "c"
*%QZXNONUI_DefaultFoo: C
*UIConstraints: *Foo A *Foo B
)";

class CfgCache : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder per test: a process sweeps a folder for dead writers'
        // files once, and one process may run every test.
        dir_ = fs::path(platform::PlatformRoot()) /
               ("cfg-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Sample(bool withLanguage = true) {
        for (const char* name : {"QZXZARNA.PPD", "QZXFONTS.INC", "QZXZARNA.LAN"}) {
            if (!withLanguage && std::string(name) == "QZXZARNA.LAN") continue;
            fs::copy_file(fs::path(QZX_SAMPLE_DIR) / name, dir_ / name);
        }
        return dir_ / "QZXZARNA.PPD";
    }
    fs::path Write(const char* name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }
    static fs::path CacheOf(const fs::path& ppd) { return fs::path(ppd).replace_extension(".PBJ"); }
    static std::vector<char> Bytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }
    static void Put(const fs::path& file, const std::vector<char>& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
};

TEST_F(CfgCache, ALaterConfigurationLoadsFromTheCacheWhatTheBuildMade) {
    const fs::path ppd = Sample();
    Config fresh(ppd);
    ASSERT_NE(fresh.cfg.GetKVCache(), nullptr);
    EXPECT_EQ(fresh.cfg.BuildCount(), 1);
    ASSERT_TRUE(fs::exists(CacheOf(ppd)));
    EXPECT_EQ(fs::file_size(CacheOf(ppd)),
              ReadU32(reinterpret_cast<const std::uint8_t*>(Bytes(CacheOf(ppd)).data()), 6));
    // The language module's statements are part of the configuration.
    EXPECT_TRUE(fresh.cfg.GetSoup()->Find(u"*QZXPropPage").IsValid());

    Config warm(ppd);
    ExpectSameConfiguration(fresh.cfg, warm.cfg, "sample");
    EXPECT_EQ(warm.cfg.BuildCount(), 0);
    EXPECT_EQ(std::u16string(warm.cfg.GetLanguageCode()), u"en");
}

// After a build the soup answers from its section as a loaded one does: the
// same text at every slot, every text found at its slot, a new text at the
// next slot, and the blob it writes is its section.
TEST_F(CfgCache, ABuiltSoupAnswersAsTheLoadedOneAndGrowsFromItsCount) {
    const fs::path ppd = Sample();
    Config fresh(ppd);
    ASSERT_NE(fresh.cfg.GetKVCache(), nullptr);
    Config warm(ppd);
    CBaseSoup* built = fresh.cfg.GetSoup();
    CBaseSoup* loaded = warm.cfg.GetSoup();
    ASSERT_NE(built, nullptr);
    ASSERT_NE(loaded, nullptr);
    std::uint32_t size = 0;
    const std::uint8_t* section = fresh.cfg.GetSection(10, &size);
    ASSERT_NE(section, nullptr);
    std::vector<std::uint8_t> blob(built->Serialize(nullptr, 0));
    ASSERT_EQ(built->Serialize(blob.data(), blob.size()), size);
    EXPECT_EQ(blob, std::vector<std::uint8_t>(section, section + size));
    const std::int32_t count = built->Count();
    ASSERT_EQ(count, loaded->Count());
    for (std::int32_t slot = 0; slot < count; ++slot) {
        const std::u16string text = built->GetString(slot);
        ASSERT_EQ(text, std::u16string(loaded->GetString(slot))) << slot;
        ASSERT_EQ(built->Intern(text), slot) << slot;
    }
    EXPECT_EQ(built->Intern(u"a text no PPD holds"), count);
}

TEST_F(CfgCache, AWarmLoadReadsOnlyWhatIsAskedAndTheHeaderAloneAnswersSizes) {
    const fs::path ppd = Sample();
    { Config(ppd).cfg.GetKVCache(); }
    Config warm(ppd);
    std::uint32_t size = 0;
    ASSERT_NE(warm.cfg.GetSection(11, &size), nullptr);
    EXPECT_EQ(warm.cfg.GetSectionSize(11), size);
    EXPECT_GT(warm.cfg.GetSectionSize(0), 0u);
    EXPECT_EQ(warm.cfg.BuildCount(), 0);
}

// The cache keeps the PPD's own time, also when its first statement brings
// in another file, and a later process finds it fresh.
TEST_F(CfgCache, TheCacheKeepsThePpdsTimeNotAnIncludes) {
    const fs::path include = Write("FIRST.INC", "*%QZXNONUI_Bar X/X: \"x\"\n");
    const fs::path ppd =
        Write("INCLUDES.PPD", std::string("*Include: \"FIRST.INC\"\n") + kTwoSectionsPpd);
    const auto at = [](int year) {
        return fs::file_time_type::clock::from_sys(
            std::chrono::sys_days(std::chrono::year(year) / 1 / 1) +
            std::chrono::milliseconds(250));
    };
    fs::last_write_time(ppd, at(2001));
    fs::last_write_time(include, at(2005));
    {
        Config fresh(ppd);
        ASSERT_NE(fresh.cfg.GetKVCache(), nullptr);
        EXPECT_TRUE(fresh.cfg.GetSoup()->Find(u"*Bar").IsValid());
    }
    const std::vector<char> cache = Bytes(CacheOf(ppd));
    ASSERT_GE(cache.size(), CfgCacheLayout::kHeaderSize);
    struct stat st {};
    ASSERT_EQ(::stat(ppd.c_str(), &st), 0);
    const auto* head = reinterpret_cast<const std::uint8_t*>(cache.data());
    EXPECT_EQ(ReadU32(head, CfgCacheLayout::kPpdTime), static_cast<std::uint32_t>(st.st_mtime));
    EXPECT_EQ(ReadU32(head, CfgCacheLayout::kPpdTime + 4), 0u);
    Config warm(ppd);
    ASSERT_NE(warm.cfg.GetKVCache(), nullptr);
    EXPECT_EQ(warm.cfg.BuildCount(), 0);
}

// The cache keeps the PPD's size and the nanoseconds of its time beside its
// time in seconds: an edit that keeps the whole seconds (within the same
// second, or a copy that keeps the time) is found, and a cache of the older
// layout, zeros there, is rebuilt once.
TEST_F(CfgCache, AnEditedPpdWhoseTimeWasKeptIsRebuiltOnce) {
    const auto setTime = [](const fs::path& file, const struct timespec& time) {
        const struct timespec times[2] = {time, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const auto timeOf = [](const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return st.st_mtim;
    };
    const std::string edited = [] {
        std::string text = kTwoSectionsPpd;
        text.replace(text.find("*DefaultFoo: A"), 14, "*DefaultFoo: B");
        return text;
    }();
    struct Case {
        const char* what;
        std::string text;  // the PPD's text afterwards
        long nanoseconds;  // its time's nanoseconds afterwards (same second)
        bool olderLayout;  // the cache's stamp bytes zeroed
    };
    const Case cases[] = {
        {"same size, same second, other nanoseconds", edited, 600000000, false},
        {"time kept to the nanosecond, other size", std::string(kTwoSectionsPpd) + "*Bar: x\n",
         250000000, false},
        {"a cache of the layout without the stamp", kTwoSectionsPpd, 250000000, true},
    };
    for (const Case& c : cases) {
        const fs::path ppd = Write("STAMP.PPD", kTwoSectionsPpd);
        fs::remove(CacheOf(ppd));
        setTime(ppd, {1700000000, 250000000});
        { ASSERT_NE(Config(ppd).cfg.GetKVCache(), nullptr) << c.what; }
        Write("STAMP.PPD", c.text);
        setTime(ppd, {1700000000, c.nanoseconds});
        if (c.olderLayout) {
            std::vector<char> cache = Bytes(CacheOf(ppd));
            std::fill_n(cache.begin() + 14, 12, '\0');
            Put(CacheOf(ppd), cache);
        }
        {
            Config config(ppd);
            ASSERT_NE(config.cfg.GetKVCache(), nullptr) << c.what;
            EXPECT_EQ(config.cfg.BuildCount(), 1) << c.what;
        }
        const std::vector<char> cache = Bytes(CacheOf(ppd));
        const auto* head = reinterpret_cast<const std::uint8_t*>(cache.data());
        EXPECT_EQ(ReadU32(head, CfgCacheLayout::kPpdSize), c.text.size()) << c.what;
        EXPECT_EQ(ReadU32(head, CfgCacheLayout::kPpdSize + 4), 0u) << c.what;
        EXPECT_EQ(ReadU32(head, CfgCacheLayout::kPpdNanoseconds),
                  static_cast<std::uint32_t>(timeOf(ppd).tv_nsec / 100 * 100))
            << c.what;
        Config again(ppd);
        ASSERT_NE(again.cfg.GetKVCache(), nullptr) << c.what;
        EXPECT_EQ(again.cfg.BuildCount(), 0) << c.what;
    }
    // Bytes past the stamp are still refused: a later layout's cache is not
    // read as this one.
    const fs::path ppd = dir_ / "STAMP.PPD";
    std::vector<char> cache = Bytes(CacheOf(ppd));
    cache[CfgCacheLayout::kZeroFrom] = 1;
    Put(CacheOf(ppd), cache);
    Config later(ppd);
    ASSERT_NE(later.cfg.GetKVCache(), nullptr);
    EXPECT_EQ(later.cfg.BuildCount(), 1);
}

// Links another user plants where the writer's temporary file could go are
// neither written through nor renamed into place, and the writer's own open
// refuses any name that exists, a link above all.
TEST_F(CfgCache, LinksPlantedBesideTheCacheAreNeverWrittenThrough) {
    const fs::path ppd = Write("PLANT.PPD", kTwoSectionsPpd);
    const fs::path victim = Write("victim.txt", "precious");
    const std::string base = CacheOf(ppd).string() + "." + std::to_string(::getpid()) + "-";
    for (int n = 0; n < 1000; ++n) fs::create_symlink(victim, base + std::to_string(n) + ".tmp");
    { ASSERT_NE(Config(ppd).cfg.GetKVCache(), nullptr); }
    EXPECT_EQ(std::string(Bytes(victim).data(), Bytes(victim).size()), "precious");
    EXPECT_FALSE(fs::is_symlink(CacheOf(ppd)));
    EXPECT_TRUE(fs::is_regular_file(CacheOf(ppd)));
    Config warm(ppd);
    ASSERT_NE(warm.cfg.GetKVCache(), nullptr);
    EXPECT_EQ(warm.cfg.BuildCount(), 0);

    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    for (const char* name : {"0.tmp", "dangling", "victim.txt"}) {
        const fs::path path = name == std::string("0.tmp") ? fs::path(base + name) : dir_ / name;
        PPDParser::CFileIOPlugIn file(Wide(path).c_str());
        EXPECT_EQ(file.Open(PPDParser::CBaseIOPlugIn::kCreateNew), 0) << name;
    }
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_EQ(std::string(Bytes(victim).data(), Bytes(victim).size()), "precious");
}

TEST_F(CfgCache, AStaleTruncatedOrPlantedCacheIsRebuiltAndRewritten) {
    const fs::path ppd = Sample();
    { Config(ppd).cfg.GetKVCache(); }
    const std::vector<char> good = Bytes(CacheOf(ppd));
    ASSERT_GT(good.size(), 218u);
    const std::uint32_t soupOffset =
        ReadU32(reinterpret_cast<const std::uint8_t*>(good.data()), 42 + 12 * 10 + 4);

    struct Case {
        const char* what;
        void (*spoil)(std::vector<char>&, std::uint32_t soupOffset);
    };
    const Case cases[] = {
        {"truncated", [](std::vector<char>& b, std::uint32_t) { b.resize(b.size() - 7); }},
        {"header only", [](std::vector<char>& b, std::uint32_t) { b.resize(218); }},
        {"short header", [](std::vector<char>& b, std::uint32_t) { b.resize(100); }},
        {"empty", [](std::vector<char>& b, std::uint32_t) { b.clear(); }},
        {"size past the end",
         [](std::vector<char>& b, std::uint32_t) { b[42 + 12 * 3 + 8 + 3] = 0x7f; }},
        {"section overlaps the header",
         [](std::vector<char>& b, std::uint32_t) { b[42 + 12 * 0 + 4] = 0; }},
        {"wrong section id", [](std::vector<char>& b, std::uint32_t) { b[42 + 12 * 2] = 5; }},
        {"record offset out of the block",
         [](std::vector<char>& b, std::uint32_t) {
             std::fill_n(b.begin() + 218 + 42, 4, static_cast<char>(0xff));
         }},
        {"soup header spoilt",
         [](std::vector<char>& b, std::uint32_t soup) {
             std::fill_n(b.begin() + soup, 16, static_cast<char>(0xff));
         }},
        {"constraint section spoilt",
         [](std::vector<char>& b, std::uint32_t) {
             std::fill_n(b.end() - 40, 40, static_cast<char>(0xee));
         }},
    };
    for (const Case& c : cases) {
        std::vector<char> bad = good;
        c.spoil(bad, soupOffset);
        Put(CacheOf(ppd), bad);
        Config config(ppd);
        Config reference(ppd);  // reads the rewritten cache
        config.cfg.GetKVCache();
        config.cfg.GetConstraints(1);
        config.cfg.GetConstraints(0);
        EXPECT_EQ(config.cfg.BuildCount(), 1) << c.what;
        EXPECT_EQ(Bytes(CacheOf(ppd)), good) << c.what;
    }

    // One second of difference is enough.
    fs::last_write_time(ppd, fs::last_write_time(ppd) + std::chrono::seconds(1));
    Config stale(ppd);
    ASSERT_NE(stale.cfg.GetSection(0, nullptr), nullptr);
    EXPECT_EQ(stale.cfg.BuildCount(), 1);
    Config again(ppd);
    again.cfg.GetKVCache();
    EXPECT_EQ(again.cfg.BuildCount(), 0);
}

// A PPD whose cache is larger than the first read of a few sections: loading
// the settings takes the whole file in one read.
TEST_F(CfgCache, ALargeCacheLoadsAsTheBuildMadeItAndAShortOrLongOneIsRebuilt) {
    std::string text = "*PPD-Adobe: \"4.3\"\n*LanguageVersion: English\n";
    for (int k = 0; k < 40; ++k) {
        const std::string key = "Opt" + std::to_string(k);
        text += "*OpenUI *" + key + "/Option " + std::to_string(k) + ": PickOne\n*Default" + key +
                ": V0\n";
        for (int v = 0; v < 12; ++v) {
            const std::string value = std::to_string(v);
            text += "*" + key + " V" + value + "/Value " + value + ": \"<< /" + key + " " + value +
                    " >> setpagedevice\"\n";
        }
        text += "*CloseUI: *" + key + "\n";
    }
    text += "*UIConstraints: *Opt0 V1 *Opt1 V2\n";
    const fs::path ppd = Write("LARGE.PPD", text);
    Config fresh(ppd);
    ASSERT_NE(fresh.cfg.GetKVCache(), nullptr);
    const std::vector<char> good = Bytes(CacheOf(ppd));
    ASSERT_GT(good.size(), 16u * 1024);
    Config warm(ppd);
    ASSERT_NE(warm.cfg.GetKVCache(), nullptr);
    ExpectSameConfiguration(fresh.cfg, warm.cfg, "large");
    EXPECT_EQ(warm.cfg.BuildCount(), 0);
    for (int change : {-7, 1}) {
        std::vector<char> bad = good;
        bad.resize(good.size() + static_cast<std::size_t>(change));
        Put(CacheOf(ppd), bad);
        Config config(ppd);
        ASSERT_NE(config.cfg.GetKVCache(), nullptr);
        EXPECT_EQ(config.cfg.BuildCount(), 1) << change;
        EXPECT_EQ(Bytes(CacheOf(ppd)), good) << change;
    }
}

// A cache that is a FIFO is never waited for: it is a miss, the build
// replaces it with a real cache, and the next configuration loads that. (When
// the open waits, the test opens the FIFO's other end to end the wait.)
TEST_F(CfgCache, ACacheThatIsAFifoIsAMissAndIsReplaced) {
    const fs::path ppd = Sample();
    ASSERT_EQ(::mkfifo(CacheOf(ppd).c_str(), 0600), 0);
    auto build = std::async(std::launch::async, [&] {
        Config config(ppd);
        return config.cfg.GetKVCache() != nullptr ? config.cfg.BuildCount() : -1;
    });
    if (build.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the configuration waits for the FIFO";
        const int other = ::open(CacheOf(ppd).c_str(), O_RDWR | O_NONBLOCK);
        build.wait();
        if (other >= 0) ::close(other);
    }
    EXPECT_EQ(build.get(), 1);
    EXPECT_TRUE(fs::is_regular_file(CacheOf(ppd)));
    Config warm(ppd);
    ASSERT_NE(warm.cfg.GetKVCache(), nullptr);
    EXPECT_EQ(warm.cfg.BuildCount(), 0);
}

TEST_F(CfgCache, AnAbsentSectionOfAFreshCacheIsEmptyAndRebuildsNothing) {
    const fs::path ppd = Write("PLAIN.PPD", kTwoSectionsPpd);
    { Config(ppd).cfg.GetKVCache(); }
    Config warm(ppd);
    EXPECT_EQ(warm.cfg.GetSectionSize(9), 0u);
    std::uint32_t size = 1;
    EXPECT_EQ(warm.cfg.GetSection(9, &size), nullptr);
    EXPECT_EQ(size, 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(warm.cfg.GetSection(9, nullptr), nullptr);
    ASSERT_NE(warm.cfg.GetKVCache(), nullptr);
    EXPECT_EQ(warm.cfg.BuildCount(), 0);
}

TEST_F(CfgCache, AKeyOfTwoSectionsEndsWithTheLaterSettingAndBothOptionLists) {
    Config config(Write("TWO.PPD", kTwoSectionsPpd));
    KVCache* defaults = config.cfg.GetKVCache();
    ASSERT_NE(defaults, nullptr);
    CBaseSoup* soup = config.cfg.GetSoup();
    const SoupSlotID foo = soup->Find(u"*Foo");
    ASSERT_NE(defaults->Find(foo), nullptr);
    EXPECT_EQ(defaults->Find(foo)->GetOption(), soup->Find(u"C"));
    auto* options = config.cfg.GetOptionForest()->FindList(foo);
    ASSERT_NE(options, nullptr);
    std::vector<std::u16string> names;
    for (const COptData& option : *options) names.emplace_back(soup->GetString(option.GetOption()));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B", u"C"}));
}

TEST_F(CfgCache, APpdThatCannotBeExaminedIsBuiltInMemoryOnly) {
    // The PPD comes from a source that is no file: its time is 0.
    struct TextSource : PPDParser::CBaseFileIOPlugIn {
        std::string text;
        std::size_t at = 0;
        explicit TextSource(std::string t) : text(std::move(t)) {}
        int Open(int mode) override { return mode == kRead ? (at = 0, 1) : 0; }
        int Close() override { return 1; }
        std::uint32_t Read(void* buffer, std::uint32_t count) override {
            const std::size_t n = std::min<std::size_t>(count, text.size() - at);
            text.copy(static_cast<char*>(buffer), n, at);
            at += n;
            return static_cast<std::uint32_t>(n);
        }
        std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
        int Seek(std::uint32_t offset) override {
            return offset <= text.size() ? (at = offset, 1) : 0;
        }
        std::unique_ptr<CBaseFileIOPlugIn> CreateSibling(const char16_t*, LANGID) const override {
            return std::make_unique<TextSource>(text);
        }
    };
    TextSource source(kTwoSectionsPpd);
    const std::u16string ppd = Wide(dir_ / "NOWHERE.PPD");
    PPDParser::CFileIOPlugIn cache(Wide(dir_ / "NOWHERE.PBJ").c_str());
    CfgSettings cfg(ppd.c_str(), &source, &cache, nullptr, nullptr, nullptr);
    ASSERT_NE(cfg.GetKVCache(), nullptr);
    EXPECT_EQ(cfg.GetSectionSize(9), 0u);
    EXPECT_NE(cfg.GetConstraints(1), nullptr);
    EXPECT_EQ(cfg.BuildCount(), 1);
    EXPECT_FALSE(fs::exists(dir_ / "NOWHERE.PBJ"));
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(CfgCache, WithoutItsLanguageModuleThePpdAloneIsTheConfiguration) {
    Config config(Sample(false));
    ASSERT_NE(config.cfg.GetKVCache(), nullptr);
    EXPECT_TRUE(config.cfg.GetSoup()->Find(u"*QZXPropPage").IsInvalid());
    EXPECT_TRUE(fs::exists(CacheOf(dir_ / "QZXZARNA.PPD")));
}

TEST_F(CfgCache, APpdThatCannotBeReadLeavesNoSectionsAndIsTriedAgain) {
    Config config(dir_ / "MISSING.PPD");
    EXPECT_EQ(config.cfg.GetKVCache(), nullptr);
    EXPECT_EQ(config.cfg.GetSection(0, nullptr), nullptr);
    EXPECT_EQ(config.cfg.GetSectionSize(0), 0u);
    EXPECT_GE(config.cfg.BuildCount(), 2);
    EXPECT_FALSE(fs::exists(dir_ / "MISSING.PBJ"));
}

// An include that is there but cannot be read, or that lies behind a folder
// that cannot be entered, fails the build, so that no configuration without
// it is cached as whole and kept after it is made readable; one that is no
// file to read is skipped. Run by a user who is not root, whom permissions
// hold.
TEST_F(CfgCache, AnIncludeRefusedByPermissionFailsTheBuildAndOneThatIsNoFileIsSkipped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process of another user";
    constexpr uid_t kNobody = 65534;
    char pattern[] = "/tmp/qzx-include-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path shared = pattern;
    ASSERT_EQ(::chown(pattern, kNobody, kNobody), 0);
    const fs::path locked = shared / "LOCKED";
    struct Case {
        const char* name;
        std::string include;
        bool builds;
    } cases[] = {
        {"a file its user may not read", "PRIVATE.INC", false},
        {"a file in a folder its user may not enter", locked / "PRIVATE.INC", false},
        {"a file not there, behind a folder its user may not enter", locked / "MISSING.INC", false},
        {"a file that is not there", "MISSING.INC", true},
        {"a folder", "FOLDER.INC", true},
        {"a FIFO", "FIFO.INC", true},
        {"a device", "/dev/null", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
            const fs::path ppd = shared / "INCLUDER.PPD";
            std::ofstream(ppd) << kTwoSectionsPpd << "*Include: \"" << c.include << "\"\n";
            std::ofstream(shared / "PRIVATE.INC") << "*QZXPrivate: \"x\"\n";
            ::chmod((shared / "PRIVATE.INC").c_str(), 0);
            ::mkdir(locked.c_str(), 0700);
            std::ofstream(locked / "PRIVATE.INC") << "*QZXPrivate: \"x\"\n";
            ::chmod(locked.c_str(), 0600);
            ::mkdir((shared / "FOLDER.INC").c_str(), 0700);
            ::mkfifo((shared / "FIFO.INC").c_str(), 0600);
            {
                Config config(ppd);
                if ((config.cfg.GetKVCache() != nullptr) != c.builds) ::_exit(4);
                if (fs::exists(CacheOf(ppd)) != c.builds) ::_exit(5);
            }
            // Readable now: the build takes it.
            ::chmod((shared / "PRIVATE.INC").c_str(), 0600);
            ::chmod(locked.c_str(), 0700);
            Config config(ppd);
            if (config.cfg.GetKVCache() == nullptr) ::_exit(6);
            const bool privateSeen = config.cfg.GetSoup()->Find(u"*QZXPrivate").IsValid();
            ::_exit(privateSeen == c.include.ends_with("PRIVATE.INC") ? 0 : 7);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(shared, ignored)) {
            fs::remove_all(entry.path(), ignored);
        }
    }
    fs::remove_all(shared);
}

TEST_F(CfgCache, ProcessesBuildingAtOnceLeaveOneCompleteCache) {
    const fs::path ppd = Sample();
    constexpr int kProcesses = 4;
    for (int round = 0; round < 3; ++round) {
        fs::remove(CacheOf(ppd));
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                Config config(ppd);
                const bool ok =
                    config.cfg.GetKVCache() != nullptr && config.cfg.GetConstraints(0) != nullptr;
                ::_exit(ok ? 0 : 1);
            }
            children.push_back(child);
        }
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        Config warm(ppd);
        ASSERT_NE(warm.cfg.GetKVCache(), nullptr);
        EXPECT_EQ(warm.cfg.GetConstraints(1) != nullptr, true);
        EXPECT_EQ(warm.cfg.BuildCount(), 0) << "round " << round;
        // No temporary file is left behind.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir_)) ++files;
        EXPECT_EQ(files, 4u);
    }
}

// The cache's bytes from a header whose sections do not fill the file as it
// says: the header is refused before anything is allocated for its sizes, and
// the cache is rebuilt and replaced on first use.
TEST_F(CfgCache, ACacheWhoseSizesDisagreeWithItsFileIsRebuiltAndReplaced) {
    const fs::path ppd = Sample();
    // A cache of the sample model with the size of section 12 made about 4 GB.
    const std::vector<char> claims = Bytes(QZX_PBJ_CLAIMS_4G);
    ASSERT_GT(claims.size(), CfgCacheLayout::kHeaderSize);
    const auto* head = reinterpret_cast<const std::uint8_t*>(claims.data());
    ASSERT_GT(ReadU32(head, 6), claims.size());
    const auto stored = std::chrono::seconds(ReadU32(head, CfgCacheLayout::kPpdTime));
    fs::last_write_time(ppd, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(stored)));
    { Config(ppd).cfg.GetKVCache(); }
    const std::vector<char> good = Bytes(CacheOf(ppd));

    struct Case {
        const char* what;
        std::vector<char> bytes;
    };
    std::vector<char> longer = good;
    longer.push_back(0);
    std::vector<char> claimsMore = good;
    auto* bytes = reinterpret_cast<std::uint8_t*>(claimsMore.data());
    const std::size_t last = CfgCacheLayout::kDirectory + 12 * CfgCacheLayout::kEntrySize;
    WriteU32(bytes, last + 8, ReadU32(bytes, last + 8) + 1);
    WriteU32(bytes, 6, ReadU32(bytes, 6) + 1);
    const Case cases[] = {
        {"claims 4 GB", claims},
        {"claims one byte more than the file", claimsMore},
        {"a byte past its total", longer},
    };
    for (const Case& c : cases) {
        Put(CacheOf(ppd), c.bytes);
        Config config(ppd);
        // The settings alone: the sections they need are sound in the file.
        ASSERT_NE(config.cfg.GetKVCache(), nullptr) << c.what;
        EXPECT_EQ(config.cfg.BuildCount(), 1) << c.what;
        EXPECT_TRUE(Bytes(CacheOf(ppd)) == good) << c.what << ": the cache was not replaced";
        Put(CacheOf(ppd), c.bytes);
        Config sizes(ppd);
        EXPECT_EQ(sizes.cfg.GetSectionSize(12),
                  ReadU32(reinterpret_cast<const std::uint8_t*>(good.data()), last + 8))
            << c.what;
        EXPECT_EQ(sizes.cfg.BuildCount(), 1) << c.what;
    }
}

// The cache with section id's bytes replaced (the sections after it moved).
std::vector<char> WithSection(const std::vector<char>& cache, int id,
                              const std::vector<std::uint8_t>& section) {
    CfgCacheHeader header;
    EXPECT_TRUE(header.Read(reinterpret_cast<const std::uint8_t*>(cache.data())));
    std::vector<char> out(CfgCacheLayout::kHeaderSize);
    CfgCacheHeader changed = header;
    for (int i = 0; i < kCfgSectionCount; ++i) {
        const CfgCacheHeader::Entry entry = header.sections[i];
        if (entry.size == 0) continue;
        changed.sections[i].offset = static_cast<std::uint32_t>(out.size());
        if (i == id) {
            out.insert(out.end(), section.begin(), section.end());
            changed.sections[i].size = static_cast<std::uint32_t>(section.size());
        } else {
            out.insert(out.end(), cache.begin() + entry.offset,
                       cache.begin() + entry.offset + entry.size);
        }
    }
    changed.total = static_cast<std::uint32_t>(out.size());
    changed.Write(reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

// A list block of list whose entries are option records of key, each of
// one row (option) that says it has 32767: one record named by every entry
// or a record of its own each.
std::vector<std::uint8_t> RowsClaimingBlock(int list, std::uint32_t entries, bool oneRecord,
                                            SoupSlotID key, SoupSlotID option) {
    constexpr std::size_t kRecord = RecordLayout::kOptRows + RecordLayout::kOptRowSize;
    const std::size_t tableEnd = BlockHeader::kSize + 4 * std::size_t{entries};
    std::vector<std::uint8_t> block(tableEnd + kRecord * (oneRecord ? 1 : entries));
    std::uint8_t* bytes = block.data();
    WriteU16(bytes, BlockHeader::kTag, static_cast<std::uint16_t>(list));
    WriteU32(bytes, BlockHeader::kTableOffset, BlockHeader::kSize);
    WriteU32(bytes, BlockHeader::kTotal, static_cast<std::uint32_t>(block.size()));
    WriteU32(bytes, BlockHeader::kEntries, entries);
    WriteU32(bytes, BlockHeader::kKindCounts + 4 * kRecordOption, entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = tableEnd + (oneRecord ? 0 : kRecord * i);
        WriteU32(bytes, BlockHeader::kSize + 4 * std::size_t{i}, static_cast<std::uint32_t>(at));
        std::uint8_t* record = bytes + at;
        WriteI16(record, RecordLayout::kKind, kRecordOption);
        WriteU16(record, RecordLayout::kSize, kRecord);
        WriteI16(record, RecordLayout::kKey, static_cast<std::int16_t>(key.Value()));
        WriteI16(record, RecordLayout::kTranslation, -1);
        WriteI16(record, RecordLayout::kValueList, -1);
        WriteI16(record, RecordLayout::kOptDefault, -1);
        WriteI16(record, RecordLayout::kOptCount, 32767);
        WriteI16(record, RecordLayout::kOptRelatedCount, 0);
        WriteI16(record, RecordLayout::kOptRows, static_cast<std::int16_t>(option.Value()));
        for (std::size_t field = 2; field < RecordLayout::kOptRowSize; field += 2)
            WriteI16(record, RecordLayout::kOptRows + field, -1);
    }
    return block;
}

constexpr char kLimitedChildVariable[] = "QZX_CFG_LIMITED_CHILD";

// Loads a PPD's settings and option forest with no more than 2 GiB of
// memory to take beyond what the process has: "<builds> <key> <options>
// <PPD path>", the builds the load makes and the options of key it finds.
TEST(CfgCacheChild, LoadsWithLittleMemory) {
    const char* spec = std::getenv(kLimitedChildVariable);
    if (spec == nullptr) GTEST_SKIP() << "runs only as the child of a damaged cache test";
    int builds = 0;
    std::int32_t key = 0;
    std::size_t options = 0;
    int read = 0;
    ASSERT_EQ(std::sscanf(spec, "%d %d %zu %n", &builds, &key, &options, &read), 3);
    // The limit counts from the mappings the process has now (a sanitizer's
    // shadow among them), so it holds in every build.
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long dataKb = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmData:", 0) == 0) dataKb = std::strtoull(line.c_str() + 7, nullptr, 10);
    }
    ASSERT_GT(dataKb, 0u);
    const rlim_t limit = dataKb * 1024 + (rlim_t{2} << 30);
    const struct rlimit data = {limit, limit};
    ASSERT_EQ(::setrlimit(RLIMIT_DATA, &data), 0);

    Config config(fs::path(spec + read));
    const OptionForest* forest = config.cfg.GetOptionForest();
    ASSERT_NE(forest, nullptr);
    EXPECT_EQ(config.cfg.BuildCount(), builds);
    const OptionList* list = forest->FindList(SoupSlotID(key));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), options);
}

// Counts in a damaged cache ask for no more memory than its bytes hold: a
// process with 2 GiB to spare loads it as its bytes say or rebuilds it. (Each
// of these asked for 4 GiB or more.)
TEST_F(CfgCache, ACacheWhoseCountsAskForGigabytesLoadsWithLittleMemory) {
    const fs::path ppd = Sample();
    const std::vector<char> claims = Bytes(QZX_PBJ_CLAIMS_4G);
    ASSERT_GT(claims.size(), CfgCacheLayout::kHeaderSize);
    const auto stored = std::chrono::seconds(
        ReadU32(reinterpret_cast<const std::uint8_t*>(claims.data()), CfgCacheLayout::kPpdTime));
    fs::last_write_time(ppd, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(stored)));
    SoupSlotID key;
    SoupSlotID option;
    std::size_t options = 0;
    {
        Config built(ppd);
        const OptionForest* forest = built.cfg.GetOptionForest();
        ASSERT_NE(forest, nullptr);
        key = built.cfg.GetSoup()->Find(u"*PageSize");
        const OptionList* list = forest->FindList(key);
        ASSERT_NE(list, nullptr);
        ASSERT_FALSE(list->empty());
        options = list->size();
        option = list->front().GetOption();
    }
    const std::vector<char> good = Bytes(CacheOf(ppd));
    // Key section 0 holds the general keywords (reader list 1): no binary
    // section is made of it.
    constexpr std::uint32_t kEntries = 1u << 14;
    struct Case {
        const char* what;
        std::vector<char> bytes;
        int builds;
        std::size_t options;
        bool replaced;
    };
    const Case cases[] = {
        {"every entry names one record",
         WithSection(good, 0, RowsClaimingBlock(1, kEntries, true, key, option)), 1, options, true},
        {"each record claims more rows than it holds",
         WithSection(good, 0, RowsClaimingBlock(1, kEntries, false, key, option)), 0,
         options + kEntries, false},
        {"the header claims 4 GB", claims, 1, options, true},
    };
    for (const Case& c : cases) {
        Put(CacheOf(ppd), c.bytes);
        const pid_t child = qzx_testing::SpawnTestChild(
            "CfgCacheChild.LoadsWithLittleMemory", kLimitedChildVariable,
            std::to_string(c.builds) + " " + std::to_string(key.Value()) + " " +
                std::to_string(c.options) + " " + ppd.string());
        ASSERT_GT(child, 0) << c.what;
        EXPECT_TRUE(qzx_testing::ChildSucceeded(child)) << c.what;
        EXPECT_EQ(Bytes(CacheOf(ppd)) == good, c.replaced) << c.what;
    }
}

// A writer killed between writing its temporary file and renaming it leaves
// the file behind; the next writer of that cache removes it, and only it.
TEST_F(CfgCache, AWriterRemovesTheTemporaryFilesOfDeadWriters) {
    const fs::path ppd = Sample();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(::getppid());
    const std::string own = std::to_string(::getpid());
    std::vector<std::string> stale = {"QZXZARNA.PBJ." + dead + "-0.tmp",
                                      "QZXZARNA.PBJ." + dead + "-17.tmp"};
    std::vector<std::string> kept = {
        "QZXZARNA.PBJ." + alive + "-0.tmp",  // its writer may still rename it
        "QZXZARNA.PBJ." + own + "-99.tmp",   // another configuration of this process
        "OTHER.PBJ." + dead + "-0.tmp",      // another cache's
        "QZXZARNA.PBJ." + dead + "-x.tmp",   // not a name the writers make
        "QZXZARNA.PBJ." + dead + ".tmp",    "QZXZARNA.PBJ.bak",
    };
    // A folder of many files (a driver folder), listed in several reads.
    for (int i = 0; i < 400; ++i) {
        kept.push_back("OTHER-" + std::string(100, 'm') + std::to_string(i) + ".PBJ");
        if (i % 40 == 0)
            stale.push_back("QZXZARNA.PBJ." + dead + "-" + std::to_string(100 + i) + ".tmp");
    }
    for (const auto& names : {stale, kept}) {
        for (const std::string& name : names) Write(name.c_str(), "partial");
    }
    Config config(ppd);
    ASSERT_NE(config.cfg.GetKVCache(), nullptr);
    ASSERT_TRUE(fs::exists(CacheOf(ppd)));
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

std::u16string Upper(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
}

// Two PPDs whose names differ only in their extension's case have one cache
// name: neither writes it, or the other would take the one's cache as its own
// when their sizes and times agree. The first cache written in a folder finds
// the other PPD among the names it sweeps, a later one by looking for it.
TEST_F(CfgCache, TwoPpdsOfOneCacheNameWriteNoCache) {
    const fs::path upper = Sample();
    const fs::path lower = Write("QZXZARNA.ppd", kTwoSectionsPpd);
    for (const fs::path& ppd : {lower, upper}) {
        Config built(ppd);
        ASSERT_NE(built.cfg.GetKVCache(), nullptr) << ppd;
        EXPECT_EQ(built.cfg.BuildCount(), 1) << ppd;
        EXPECT_FALSE(fs::exists(CacheOf(ppd))) << ppd;
    }
    fs::remove(lower);
    Config alone(upper);
    ASSERT_NE(alone.cfg.GetKVCache(), nullptr);
    EXPECT_TRUE(fs::exists(CacheOf(upper)));
    Write("QZXZARNA.pPd", kTwoSectionsPpd);
    fs::remove(CacheOf(upper));
    Config swept(upper);
    ASSERT_NE(swept.cfg.GetKVCache(), nullptr);
    EXPECT_EQ(swept.cfg.BuildCount(), 1);
    EXPECT_FALSE(fs::exists(CacheOf(upper)));
}

// A folder left unswept because two of its PPDs share a cache name is swept
// by this process's next cache written there: a dead writer's file of
// another cache goes then.
TEST_F(CfgCache, AFolderSkippedForTwoPpdsOfOneCacheNameIsSweptAtTheNextWrite) {
    const fs::path twins = Sample();
    Write("QZXZARNA.ppd", kTwoSectionsPpd);
    const fs::path other = Write("OTHER.PPD", kTwoSectionsPpd);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const fs::path stale = dir_ / ("OTHER.PBJ." + std::to_string(child) + "-0.tmp");
    Put(stale, {'x'});

    Config skipped(twins);
    ASSERT_NE(skipped.cfg.GetKVCache(), nullptr);
    EXPECT_FALSE(fs::exists(CacheOf(twins)));
    EXPECT_TRUE(fs::exists(stale));
    Config written(other);
    ASSERT_NE(written.cfg.GetKVCache(), nullptr);
    EXPECT_TRUE(fs::exists(CacheOf(other)));
    EXPECT_FALSE(fs::exists(stale));
}

constexpr char kBuildsChildVariable[] = "QZX_CFG_BUILDS_CHILD";

// Builds the two PPDs A.PPD and B.PPD of the folder named by the variable.
TEST(CfgCacheChild, BuildsTwoConfigurations) {
    const char* folder = std::getenv(kBuildsChildVariable);
    if (folder == nullptr) GTEST_SKIP() << "runs only as the child of a kept-memory test";
    {
        Config first(fs::path(folder) / "A.PPD");
        ASSERT_NE(first.cfg.GetOptionForest(), nullptr);
        ASSERT_EQ(first.cfg.BuildCount(), 1);
    }
    // A process that builds one configuration holds no memory of it after.
    EXPECT_EQ(KeptChunkBytes(), 0u);
    {
        Config second(fs::path(folder) / "B.PPD");
        ASSERT_NE(second.cfg.GetOptionForest(), nullptr);
        ASSERT_EQ(second.cfg.BuildCount(), 1);
    }
    // From its second on, a build's memory is kept for the next.
    EXPECT_GT(KeptChunkBytes(), 0u);
}

TEST_F(CfgCache, AProcessKeepsMemoryForItsBuildsFromTheSecondOn) {
    Write("A.PPD", kTwoSectionsPpd);
    Write("B.PPD", kTwoSectionsPpd);
    const pid_t child = qzx_testing::SpawnTestChild("CfgCacheChild.BuildsTwoConfigurations",
                                                    kBuildsChildVariable, dir_.string());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(qzx_testing::ChildSucceeded(child));
}

TEST_F(CfgCache, TheManagerKeepsOneConfigurationPerPathWhateverItsCase) {
    const std::u16string ppd = Wide(Sample());
    CfgSettings* first = AcquireCfgSettings(nullptr, ppd.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->GetKVCache(), nullptr);
    EXPECT_TRUE(first->GetSoup()->Find(u"*QZXPropPage").IsValid());  // the .LAN beside it
    // The owner gets it again at once; each acquisition has its release.
    CfgSettings* again = AcquireCfgSettings(nullptr, Upper(ppd).c_str());
    EXPECT_EQ(again, first);
    ReleaseCfgSettings(nullptr, Upper(ppd).c_str(), again);
    ReleaseCfgSettings(nullptr, ppd.c_str(), first);
    ReleaseCfgSettings(nullptr, u"/no/such.PPD", first);  // no entry: nothing happens
    ReleaseCfgSettings(nullptr, ppd.c_str(), nullptr);

    const std::unique_ptr<char16_t[]> cache = GetCfgCachePath(nullptr, ppd.c_str());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(std::u16string(cache.get()), Wide(CacheOf(dir_ / "QZXZARNA.PPD")));
    // Gone before the thread's own lock bookkeeping is torn down at exit: the
    // soups lock their mutex as they go.
    DestroyProcessHolders();
}

TEST_F(CfgCache, APathOf260CharactersOrMoreIsRefusedAndCreatesNothing) {
    CfgSettingsManager manager(u".PBJ");
    for (std::size_t length : {259u, 260u, 300u}) {
        std::u16string path = u"/" + std::u16string(length - 5, u'a') + u".PPD";
        ASSERT_EQ(path.size(), length);
        CfgSettings* cfg = manager.Acquire(path.c_str(), nullptr, nullptr);
        EXPECT_EQ(cfg != nullptr, length < 260) << length;
        manager.Release(path.c_str(), cfg);
    }
    EXPECT_EQ(manager.Count(), 1u);
    char16_t out[kCfgPathChars];
    ASSERT_TRUE(manager.MakeCachePath(u"C:\\drv\\X.PPD", out));
    EXPECT_EQ(std::u16string(out), u"C:\\drv\\X.PBJ");
}

// A PPD named like its cache would be written over by its own build and
// deleted by every driver event: it has no configuration.
TEST_F(CfgCache, APpdBearingTheCacheExtensionIsNeverItsOwnCache) {
    CfgSettingsManager manager(u".PBJ");
    for (const char* name : {"SELF.PBJ", "self.pbj", "Self.Pbj"}) {
        const fs::path ppd = Write(name, kTwoSectionsPpd);
        const std::u16string path = Wide(ppd);
        char16_t out[kCfgPathChars];
        EXPECT_FALSE(manager.MakeCachePath(path.c_str(), out)) << name;
        EXPECT_EQ(manager.Acquire(path.c_str(), nullptr, nullptr), nullptr) << name;
        EXPECT_EQ(GetCfgCachePath(nullptr, path.c_str()), nullptr) << name;
        EXPECT_EQ(AcquireCfgSettings(nullptr, path.c_str()), nullptr) << name;
        const std::vector<char> bytes = Bytes(ppd);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kTwoSectionsPpd) << name;
    }
    EXPECT_EQ(manager.Count(), 0u);
}

TEST_F(CfgCache, AThreadWaitsForABusyConfigurationWhileOtherPathsAreServed) {
    CfgSettingsManager manager(u".PBJ");
    const std::u16string one = Wide(Write("ONE.PPD", kTwoSectionsPpd));
    const std::u16string two = Wide(Write("TWO.PPD", kTwoSectionsPpd));
    CfgSettings* held = manager.Acquire(one.c_str(), nullptr, nullptr);
    ASSERT_NE(held, nullptr);

    std::atomic<bool> waiterGotIt{false};
    std::thread waiter([&] {
        CfgSettings* cfg = manager.Acquire(Upper(one).c_str(), nullptr, nullptr);
        waiterGotIt = cfg == held;
        manager.Release(one.c_str(), cfg);
    });
    std::atomic<bool> otherServed{false};
    std::thread other([&] {
        CfgSettings* cfg = manager.Acquire(two.c_str(), nullptr, nullptr);
        otherServed = cfg != nullptr && cfg != held && cfg->GetKVCache() != nullptr;
        manager.Release(two.c_str(), cfg);
    });
    other.join();  // served while the first path is still held
    EXPECT_TRUE(otherServed);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waiterGotIt);
    manager.Release(one.c_str(), held);
    waiter.join();
    EXPECT_TRUE(waiterGotIt);
}

TEST_F(CfgCache, ManyThreadsAcquireTheSameAndDifferentPathsInParallel) {
    CfgSettingsManager manager(u".PBJ");
    std::vector<std::u16string> paths;
    for (const char* name : {"A.PPD", "B.PPD", "C.PPD"}) {
        paths.push_back(Wide(Write(name, kTwoSectionsPpd)));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::u16string& path = paths[(t + i) % paths.size()];
                CfgSettings* cfg = manager.Acquire(path.c_str(), nullptr, nullptr);
                if (cfg == nullptr || cfg->GetKVCache() == nullptr) ++failures;
                manager.Release(path.c_str(), cfg);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(manager.Count(), 3u);
}

}  // namespace
}  // namespace model
