// The server's connections in one process, against the access library
// stand-in: topics fetched once and cached, texts matched to the PPD, library
// failures, discovery, the PPD fetch, and the checks on what clients send.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bidiserver/connection.h"
#include "bidiserver/procedures.h"
#include "bidiserver/qzobjects.h"
#include "bidiserver/server.h"
#include "bidiserver/tests/fixture.h"
#include "integration/bidirpc.h"
#include "model/cfgmanager.h"
#include "model/testing/allocfail.h"
#include "platform/base/root.h"
#include "platform/kernel/iofault.h"
#include "settings/cfgfactory.h"

namespace bidiserver {
namespace {

using testing_support::ModelFolder;
using testing_support::TopicMap;
using testing_support::Wide;

class Server : public ::testing::Test {
  protected:
    void SetUp() override { settings::InstallSettingClasses(); }
    void TearDown() override {
        server_.reset();
        if (folder_) {
            EXPECT_EQ(folder_->Violations(), "") << folder_->Log();
            folder_.reset();
        }
        model::SetKeySettingFactory(nullptr);
    }
    void Start(const std::string& scenario) {
        folder_ = std::make_unique<ModelFolder>(scenario);
        server_ = std::make_unique<CBiDiServer>(folder_->Qsi().c_str());
        ASSERT_TRUE(server_->HasApi());
    }
    std::shared_ptr<CBiDiConnection> Open(const char16_t* address = u"ctrl1") {
        auto connection = server_->Connect(folder_->Ppd().c_str(), address, u"");
        EXPECT_NE(connection, nullptr);
        return connection;
    }
    int Calls(const std::string& call) const { return folder_->Calls(call); }

    std::unique_ptr<ModelFolder> folder_;
    std::unique_ptr<CBiDiServer> server_;
};

const char* kScenario = R"([features]
QZColorMode = Grayscale
Duplex = DuplexTumble
NotAKey = 1
Collate = NotAnOption
[installables]
Installed Memory = 1GB
Duplex = DuplexNoTumble
[email]
ready = 1
[defaults]
LDAP_port = 636
[vpA]
QZColorMode = CMYK
[vpB]
Collate = False
)";

TEST_F(Server, TopicsAreFetchedOnceInTableOrderAndCached) {
    Start(kScenario);
    auto connection = Open();
    const TopicMap topics = testing_support::ParseTopicText(connection->GetTopicText(0x0F));
    const TopicMap expected = {
        {u"*QZColorMode", u"Grayscale"}, {u"*Duplex", u"DuplexNoTumble"},
        {u"*InstalledMemory", u"1GB"},   {u"*BIDI_EmailReady", u"Yes"},
        {u"*LDAP_port", u"636"},         {u"*LDAP_enable", u"False"},
    };
    EXPECT_EQ(topics, expected);
    EXPECT_EQ(connection->ReadyMask(), 0x0Fu);
    EXPECT_EQ(folder_->CallSequence(),
              (std::vector<std::string>{"Initialize", "Connect", "GetFeaturesList",
                                        "FreeFeaturesList", "GetInstallablesList",
                                        "FreeInstallablesList", "GetEMailNotifyInfo",
                                        "GetMultipleDefaults", "FreeMultipleDefaults"}));
    // Asked again, and in parts: served from the cache.
    EXPECT_EQ(testing_support::ParseTopicText(connection->GetTopicText(0x0F)), expected);
    EXPECT_EQ(testing_support::ParseTopicText(connection->GetTopicText(0x04)),
              (TopicMap{{u"*BIDI_EmailReady", u"Yes"}}));
    EXPECT_EQ(Calls("GetFeaturesList"), 1);
    EXPECT_EQ(Calls("Connect"), 1);
}

TEST_F(Server, TheTextHasOneRecordPerSettingAndAClosingNul) {
    Start("[email]\nready = 0\n");
    auto connection = Open();
    const std::u16string text = connection->GetTopicText(0x04);
    EXPECT_EQ(text, std::u16string(u"*BIDI_EmailReady\0No\0\0\0", 22));
}

TEST_F(Server, OnlyMissingTopicsAreFetched) {
    Start(kScenario);
    auto connection = Open();
    EXPECT_EQ(connection->Request(0x08), 1);
    EXPECT_FALSE(connection->GetTopicText(0x08).empty());
    EXPECT_EQ(connection->ReadyMask(), 0x09u);
    connection->GetTopicText(0x0F);
    EXPECT_EQ(Calls("GetMultipleDefaults"), 1);
    EXPECT_EQ(Calls("GetFeaturesList"), 1);
    EXPECT_EQ(Calls("GetEMailNotifyInfo"), 1);
}

// Another thread that holds the PPD's configuration (as a connection
// merging a list, or a sheet of the same PPD, would) until the test is done
// with it. Should the test's call wait for the configuration, the holder
// lets go after a long while and says so, so that the test fails instead of
// hanging.
class ConfigurationHeldElsewhere {
  public:
    explicit ConfigurationHeldElsewhere(const std::u16string& ppd)
        : holder_([this, ppd] {
              model::CfgSettings* cfg = model::AcquireCfgSettings(nullptr, ppd.c_str());
              std::unique_lock lock(mutex_);
              held_ = true;
              changed_.notify_all();
              waited_ =
                  !changed_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; });
              lock.unlock();
              if (cfg != nullptr) model::ReleaseCfgSettings(nullptr, ppd.c_str(), cfg);
          }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~ConfigurationHeldElsewhere() {
        if (holder_.joinable()) Done();
    }
    ConfigurationHeldElsewhere(const ConfigurationHeldElsewhere&) = delete;
    ConfigurationHeldElsewhere& operator=(const ConfigurationHeldElsewhere&) = delete;
    // Whether the test's calls went without waiting for the configuration.
    bool Done() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            changed_.notify_all();
        }
        holder_.join();
        return !waited_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool done_ = false;
    bool waited_ = false;
    std::thread holder_;
};

// A text once built is handed out again without the PPD's configuration,
// which all connections of the PPD share, and follows the settings: a value
// that arrives later under another topic shows in every topic of its key.
TEST_F(Server, BuiltTextsNeedNoConfigurationAndFollowNewValues) {
    Start(kScenario);
    auto connection = Open();
    const std::u16string features = connection->GetTopicText(0x02);
    ASSERT_EQ(testing_support::ParseTopicText(features)[u"*QZColorMode"], u"Grayscale");
    {
        ConfigurationHeldElsewhere held(folder_->Ppd());
        EXPECT_EQ(connection->GetTopicText(0x02), features);
        EXPECT_TRUE(held.Done()) << "a cached text waited for the configuration";
    }
    EXPECT_EQ(testing_support::ParseTopicText(connection->GetTopicText(0x10)),
              (TopicMap{{u"*QZColorMode", u"CMYK"}}));
    EXPECT_EQ(testing_support::ParseTopicText(connection->GetTopicText(0x02))[u"*QZColorMode"],
              u"CMYK");
    EXPECT_EQ(Calls("GetFeaturesList"), 1);
}

// Whether a thread of this process is asleep (waiting for a lock or an
// event), as the system tells.
bool Asleep(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// A text is built from a copy of the settings, outside the connection lock;
// settings that change while it is built make it out of date at once, so it
// is handed to its asker but never kept for the next.
TEST_F(Server, ATextBuiltWhileItsSettingsChangeIsNotKept) {
    Start(kScenario);
    auto connection = Open();
    ASSERT_EQ(connection->Request(0x02), 1);
    for (int i = 0; i < 1000 && (connection->ReadyMask() & 0x02) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(connection->ReadyMask() & 0x02, 0x02u);
    // The print server's next word on the key, matched while nothing waits.
    QZKeyVal item;
    std::u16string_view(u"QZColorMode").copy(item.key, kQZKeyLength - 1);
    std::u16string_view(u"CMYK").copy(item.value, kQZValueLength - 1);
    QZObList list(10);
    ASSERT_TRUE(list.AddTail(&item.object));
    model::KVCache changed;
    ASSERT_EQ(connection->MergeKeyValList(&changed, &list, nullptr, 0), 1);
    {
        // The asker copies the settings and then waits for the configuration
        // to build its text; the settings change meanwhile.
        ConfigurationHeldElsewhere held(folder_->Ppd());
        std::atomic<pid_t> thread{0};
        std::u16string during;
        std::thread asker([&] {
            thread = ::gettid();
            during = connection->GetTopicText(0x02);
        });
        int asleep = 0;
        for (int i = 0; i < 2000 && asleep < 3; ++i) {
            asleep = thread != 0 && Asleep(thread) ? asleep + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        connection->MarkTopics(&changed, 0x02);
        held.Done();
        asker.join();
        EXPECT_FALSE(during.empty());
    }
    EXPECT_EQ(testing_support::ParseTopicText(connection->GetTopicText(0x02))[u"*QZColorMode"],
              u"CMYK");
}

// Texts asked over and over while new topics arrive are each whole: one
// value of a key or the other, never a text torn between them.
TEST_F(Server, TextsStayWholeWhileTopicsArrive) {
    Start(kScenario);
    auto connection = Open();
    const std::u16string before = connection->GetTopicText(0x02);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const TopicMap features =
                testing_support::ParseTopicText(connection->GetTopicText(0x02));
            ASSERT_EQ(features.size(), 3u);
            const std::u16string mode = features.at(u"*QZColorMode");
            ASSERT_TRUE(mode == u"Grayscale" || mode == u"CMYK")
                << std::string(mode.begin(), mode.end());
        }
    });
    EXPECT_FALSE(connection->GetTopicText(0x04).empty());
    EXPECT_FALSE(connection->GetTopicText(0x30).empty());
    done = true;
    reader.join();
    EXPECT_NE(connection->GetTopicText(0x02), before);
}

TEST_F(Server, VirtualPrinterAttributesComeInTwoTopics) {
    Start(kScenario);
    auto connection = Open();
    EXPECT_EQ(testing_support::ParseTopicText(connection->GetTopicText(0x10)),
              (TopicMap{{u"*QZColorMode", u"CMYK"}}));
    EXPECT_EQ(testing_support::ParseTopicText(connection->GetTopicText(0x20)),
              (TopicMap{{u"*Collate", u"False"}}));
    EXPECT_EQ(Calls("GetVPAttributes"), 1);
}

TEST_F(Server, UnknownTopicBitsAreRefused) {
    Start(kScenario);
    auto connection = Open();
    EXPECT_EQ(connection->Request(0x40), 0);
    EXPECT_EQ(connection->Request(0x80000002u), 0);
    EXPECT_TRUE(connection->GetTopicText(0x42).empty());
    EXPECT_EQ(connection->Request(0), 0);
    EXPECT_EQ(Calls("Connect"), 0);
}

TEST_F(Server, AFailedListLeavesItsTopicUnreadyAndIsTriedAgain) {
    Start(std::string(kScenario) + "[behaviour]\nfail GetInstallablesList = 1\n");
    auto connection = Open();
    EXPECT_TRUE(connection->GetTopicText(0x02).empty());
    EXPECT_EQ(connection->ReadyMask(), 0x01u);
    EXPECT_EQ(Calls("FreeInstallablesList"), 0);
    // Nothing of the features list was kept.
    EXPECT_TRUE(connection->GetTopicText(0x01).empty());
    EXPECT_EQ(testing_support::ParseTopicText(connection->GetTopicText(0x02)).size(), 3u);
    EXPECT_EQ(Calls("GetFeaturesList"), 2);
}

TEST_F(Server, AFailedConnectIsFinal) {
    Start(std::string(kScenario) + "[behaviour]\nfail Connect = always\n");
    auto connection = Open();
    EXPECT_EQ(connection->IsConnectedTo(nullptr), 0);
    EXPECT_TRUE(connection->GetTopicText(0x0F).empty());
    EXPECT_EQ(connection->State(), kConnectFailed);
    EXPECT_EQ(Calls("Connect"), 1);
    EXPECT_EQ(Calls("GetFeaturesList"), 0);
}

TEST_F(Server, AFailedInitializeIsTriedAgainAtTheNextNeed) {
    Start(std::string(kScenario) + "[behaviour]\nfail Initialize = 1\n");
    auto connection = Open();
    EXPECT_EQ(connection->IsConnectedTo(nullptr), 0);
    EXPECT_EQ(connection->State(), kNotConnected);
    EXPECT_EQ(connection->IsConnectedTo(u"CTRL1"), 1);
    EXPECT_EQ(connection->IsConnectedTo(u"ctrl2"), 0);
    EXPECT_EQ(Calls("Initialize"), 2);
}

TEST_F(Server, LibraryTextsAreReadWithinTheirFields) {
    const std::string longKey(200, 'Q');
    Start("[features]\n" + longKey + " = x\nQZColorMode = " + std::string(300, 'G') +
          "\nDuplex = DuplexTumble\n");
    auto connection = Open();
    EXPECT_EQ(testing_support::ParseTopicText(connection->GetTopicText(0x02)),
              (TopicMap{{u"*Duplex", u"DuplexTumble"}}));
}

TEST_F(Server, ClientPathsMustLieInTheServersFolder) {
    Start(std::string(kScenario) + "[ppd]\n*PPD-Adobe: \"4.3\"\n");
    const std::u16string folder = folder_->Folder();
    EXPECT_EQ(server_->Connect((folder + u"/../QZXZARNA.PPD").c_str(), u"ctrl1", u""), nullptr);
    EXPECT_EQ(server_->Connect(u"/etc/passwd", u"ctrl1", u""), nullptr);
    EXPECT_EQ(server_->Connect(folder_->Ppd().c_str(), nullptr, u""), nullptr);
    auto connection = Open();
    EXPECT_EQ(connection->GetPPD((folder + u"/../stolen.PPD").c_str()), 0);
    EXPECT_EQ(connection->GetPPD(u"/tmp/stolen.PPD"), 0);
    const std::u16string target = folder + u"/FETCHED.PPD";
    EXPECT_EQ(connection->StartGetPPD(target.c_str()), 1);
    EXPECT_EQ(connection->GetPPD(target.c_str()), 1);
    EXPECT_EQ(connection->GetPPD((folder + u"/OTHER.PPD").c_str()), 0);
    EXPECT_EQ(Calls("GetPPD"), 1);
    EXPECT_TRUE(std::filesystem::exists(folder_->Path("FETCHED.PPD")));
}

// What a client names as its PPD or as a fetch's target: only the PPDs of
// the folder are served (another file's cache would pass for the PPD's),
// and a fetch lands only on a PPD's name, never on a module, the server,
// through a link or on another PPD's name in another case (the two would
// share one cache, and neither be served); it replaces the file whole.
TEST_F(Server, OnlyThePpdsOfTheFolderAreServedAndFetchedInto) {
    Start(std::string(kScenario) + "[ppd]\n*PPD-Adobe: \"4.3\"\n");
    namespace fs = std::filesystem;
    const fs::path folder = folder_->Path("");
    const fs::path outside = fs::path(platform::PlatformRoot()) / "outside.txt";
    std::ofstream(outside) << "outside\n";
    fs::create_symlink(outside, folder / "LINKED.PPD");
    fs::create_directory(folder / "DIR.PPD");
    fs::copy_file(folder / "QZXZARNA.PPD", folder / "lower.ppd");
    std::ofstream(folder / "OLD.PPD") << "old\n";
    std::ofstream(folder / "QZXZARNA.SRV") << "program\n";
    const auto wide = [&](const char* name) { return folder_->Folder() + u"/" + Wide(name); };
    struct Ppd {
        const char* name;
        bool served;
    } ppds[] = {
        {"QZXZARNA.PPD", true},  {"lower.ppd", true},          {"QZXZARNA.LAN", false},
        {"QZXZARNA.QSI", false}, {"QZXZARNA.scenario", false}, {"LINKED.PPD", false},
        {"DIR.PPD", false},      {"MISSING.PPD", false},
    };
    for (const auto& ppd : ppds) {
        EXPECT_EQ(server_->Connect(wide(ppd.name).c_str(), u"ctrl1", u"") != nullptr, ppd.served)
            << ppd.name;
    }
    const auto qsiSize = fs::file_size(folder / "QZXZARNA.QSI");
    struct stat old {};
    ASSERT_EQ(::stat((folder / "OLD.PPD").c_str(), &old), 0);
    struct Target {
        const char* name;
        bool fetched;
    } targets[] = {
        {"QZXZARNA.SRV", false}, {"QZXZARNA.LAN", false}, {"LINKED.PPD", false}, {"DIR.PPD", false},
        {"QZXZARNA.QSI", false}, {"NEW.PPD", true},       {"OLD.PPD", true},
    };
    for (const auto& target : targets) {
        auto connection = Open();  // a connection fetches once
        EXPECT_EQ(connection->GetPPD(wide(target.name).c_str()), target.fetched ? 1 : 0)
            << target.name;
    }
    for (const char* twin : {"QZXZARNA.ppd", "lower.PPD", "NEW.Ppd"}) {
        auto connection = Open();
        ASSERT_NE(connection, nullptr) << "served no more after a fetch";
        EXPECT_EQ(connection->GetPPD(wide(twin).c_str()), 0) << twin;
        EXPECT_FALSE(fs::exists(folder / twin)) << twin;
    }
    EXPECT_NE(server_->Connect(folder_->Ppd().c_str(), u"ctrl1", u""), nullptr);
    std::ifstream outsideText(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outsideText), {}), "outside\n");
    EXPECT_EQ(fs::file_size(folder / "QZXZARNA.QSI"), qsiSize);
    for (const char* name : {"NEW.PPD", "OLD.PPD"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((folder / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
        std::ifstream text(folder / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "*PPD-Adobe: \"4.3\"\n")
            << name;
    }
    struct stat replaced {};
    ASSERT_EQ(::stat((folder / "OLD.PPD").c_str(), &replaced), 0);
    EXPECT_NE(replaced.st_ino, old.st_ino);  // renamed into place, not written over
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

// Two PPDs whose names differ only in their extension's case share one
// cache name: neither is served, or one would be served the other's cache.
TEST_F(Server, TwoPpdsOfOneCacheNameAreNotServed) {
    Start(kScenario);
    namespace fs = std::filesystem;
    const fs::path folder = folder_->Path("");
    std::ofstream(folder / "QZXZARNA.ppd") << "*PPD-Adobe: \"4.3\"\n*NickName: \"Other\"\n";
    for (const char* name : {"QZXZARNA.PPD", "QZXZARNA.ppd"}) {
        EXPECT_EQ(server_->Connect((folder_->Folder() + u"/" + Wide(name)).c_str(), u"ctrl1", u""),
                  nullptr)
            << name;
    }
    fs::remove(folder / "QZXZARNA.ppd");
    Open();
}

// Two fetches under the two cases of one name that neither PPD has yet: one
// lands, the other is refused, and the folder keeps one PPD of the name.
TEST_F(Server, TwoFetchesOfOneCacheNameLeaveOnePpd) {
    Start(std::string(kScenario) + "[ppd]\n*PPD-Adobe: \"4.3\"\n[behaviour]\ndelay GetPPD = 300\n");
    const std::u16string names[] = {folder_->Folder() + u"/NEW.PPD",
                                    folder_->Folder() + u"/NEW.ppd"};
    std::shared_ptr<CBiDiConnection> connections[] = {Open(), Open()};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(connections[i]->StartGetPPD(names[i].c_str()), 1);
    const int fetched =
        connections[0]->GetPPD(names[0].c_str()) + connections[1]->GetPPD(names[1].c_str());
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(std::filesystem::exists(folder_->Path("NEW.PPD")) +
                  std::filesystem::exists(folder_->Path("NEW.ppd")),
              1);
    for (const auto& entry : std::filesystem::directory_iterator(folder_->Path(""))) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

// A fetch replaces the PPD only with a file that holds something and is on
// the disk; whatever fails leaves the old PPD and no file of its own.
TEST_F(Server, AFetchThatBringsNothingWholeLeavesTheOldPpd) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* ppd;
        bool syncFails;
    } cases[] = {
        {"the library writes nothing yet answers success", "[ppd]\n", false},
        {"the fetched file cannot be flushed", "[ppd]\n*PPD-Adobe: \"4.3\"\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(std::string(kScenario) + c.ppd);
        const fs::path folder = folder_->Path("");
        std::ofstream(folder / "OLD.PPD") << "old\n";
        auto connection = Open();
        if (c.syncFails) {
            platform::ArmIoFault({platform::IoCall::kSync, 1, EIO, false, true});
        }
        EXPECT_EQ(connection->GetPPD((folder_->Folder() + u"/OLD.PPD").c_str()), 0);
        platform::DisarmIoFault();
        std::ifstream text(folder / "OLD.PPD");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "old\n");
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        }
        connection.reset();
        server_.reset();
        EXPECT_EQ(folder_->Violations(), "") << folder_->Log();
        folder_.reset();
    }
}

// The worker and a PPD fetch both find the connection unconnected: the
// library connects it once.
TEST_F(Server, AWorkerAndAFetchConnectOnce) {
    Start(std::string(kScenario) +
          "[ppd]\n*PPD-Adobe: \"4.3\"\n[behaviour]\ndelay Connect = 300\n");
    auto connection = Open();
    EXPECT_EQ(connection->Request(0x04), 1);
    EXPECT_EQ(connection->GetPPD((folder_->Folder() + u"/FETCHED.PPD").c_str()), 1);
    EXPECT_FALSE(connection->GetTopicText(0x04).empty());
    EXPECT_EQ(Calls("Connect"), 1) << folder_->Log();
}

TEST_F(Server, AFailedPpdFetchIsReported) {
    Start(kScenario);  // no [ppd]: the library fails the fetch
    auto connection = Open();
    EXPECT_EQ(connection->GetPPD((folder_->Folder() + u"/FETCHED.PPD").c_str()), 0);
}

TEST_F(Server, OneDiscoveryAtATime) {
    Start("[discover]\nctrl1 10.1.2.3\n[behaviour]\ndelay Discover = 200\n");
    EXPECT_EQ(server_->StartDiscover(u"a", u"b", 1), 1);
    EXPECT_EQ(server_->StartDiscover(u"a", u"b", 2), 1);
    EXPECT_EQ(server_->StartDiscover(u"a", u"B", 1), 0);
    std::u16string data;
    EXPECT_EQ(server_->Discover(u"a", u"b", 3, data), 1);
    EXPECT_EQ(data, u"ctrl1 10.1.2.3");
    EXPECT_EQ(Calls("Discover"), 1);
    // Collected: the next request starts a new discovery.
    EXPECT_EQ(server_->Discover(u"c", u"d", 1, data), 1);
    EXPECT_EQ(Calls("Discover"), 2);
}

TEST_F(Server, AnEmptyDiscoveryIsReadWithinItsSize) {
    Start("[discover]\n");
    std::u16string data = u"old";
    EXPECT_EQ(server_->Discover(u"a", u"b", 1, data), 1);
    EXPECT_EQ(data, u"");
}

TEST_F(Server, AConnectionEndsAfterItsWorkerLeavesTheLibrary) {
    Start(std::string(kScenario) + "[behaviour]\ndelay GetFeaturesList = 400\n");
    auto connection = Open();
    EXPECT_EQ(connection->Request(0x02), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server_->Disconnect(connection);
    connection.reset();
    EXPECT_EQ(server_->ConnectionCount(), 0u);
    const auto calls = folder_->CallSequence();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back(), "Disconnect");
}

// A print server that does not answer: the client's questions give up at
// the wait limit and count the link as not connected, with no text; the
// request stays with the worker, and the answer counts once it came.
TEST_F(Server, QuestionsToASilentPrintServerGiveUpAtTheLimit) {
    Start(std::string(kScenario) + "[behaviour]\ndelay Connect = 3000\n");
    const unsigned before = CBiDiConnection::TopicWaitMs();
    CBiDiConnection::SetTopicWaitMs(20);
    auto connection = Open();
    EXPECT_EQ(connection->IsConnectedTo(nullptr), 0);
    EXPECT_EQ(connection->GetTopicText(0x08), u"");
    CBiDiConnection::SetTopicWaitMs(60000);
    EXPECT_EQ(connection->IsConnectedTo(nullptr), 1);
    CBiDiConnection::SetTopicWaitMs(before);
}

// Connections come and go on many threads while the watchdog reaps: a
// connection is never used after it has gone.
TEST_F(Server, ReapingRacesConnectionsSafely) {
    Start(std::string(kScenario) + "[behaviour]\ndelay GetEMailNotifyInfo = 2\n");
    std::atomic<bool> done{false};
    std::thread reaper([&] {
        while (!done) server_->Reap();
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                auto connection = Open();
                EXPECT_FALSE(connection->GetTopicText(0x04).empty());
                connection->closing = 1;  // as a rundown marks it
                if (i % 2 == 0) server_->Disconnect(connection);
            }
        });
    }
    for (auto& client : clients) client.join();
    done = true;
    reaper.join();
    server_->Reap();
    EXPECT_EQ(server_->ConnectionCount(), 0u);
}

TEST_F(Server, CloseSessionEndsConnectionsBeforeTerminating) {
    Start(kScenario);
    auto kept = Open();
    EXPECT_EQ(kept->IsConnectedTo(nullptr), 1);
    EXPECT_EQ(server_->CloseSession(), 1);
    // A call arriving after the end is answered without the library.
    EXPECT_TRUE(kept->GetTopicText(0x02).empty());
    EXPECT_EQ(server_->Connect(folder_->Ppd().c_str(), u"ctrl1", u""), nullptr);
    EXPECT_EQ(server_->CloseSession(), 0);
    kept.reset();
}

TEST_F(Server, ProceduresHandBackExactlyTheCountedText) {
    Start(std::string(kScenario) + "[discover]\n");
    SetProcedureServer(server_.get());
    BiDiContext context = BiDiConnect(folder_->Ppd().c_str(), u"ctrl1", nullptr);
    ASSERT_NE(context, nullptr);
    BiDiRequestTopics(context, 0x04);
    LONG count = -1;
    char16_t* text = nullptr;
    ASSERT_EQ(BiDiGetTopicText(context, 0x04, &count, &text), 1);
    EXPECT_EQ(std::u16string(text, count), std::u16string(u"*BIDI_EmailReady\0Yes\0\0\0", 23));
    midl_user_free(text);
    EXPECT_EQ(BiDiGetTopicText(context, 0x44, &count, &text), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(BiDiIsConnected(context), 1);
    EXPECT_EQ(BiDiIsConnectedTo(context, u"CTRL1"), 1);
    EXPECT_EQ(BiDiIsConnectedTo(context, nullptr), 0);
    EXPECT_EQ(BiDiDiscover(context, u"a", u"b", 1, &count, &text), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(server_->ConnectionCount(), 1u);
    BiDiDisconnect(&context);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(server_->ConnectionCount(), 0u);

    // A client that vanished: the rundown ends its connection the same way.
    BiDiContext vanished = BiDiConnect(folder_->Ppd().c_str(), u"ctrl1", u"");
    EXPECT_EQ(BiDiIsConnected(vanished), 1);
    BiDiContextRundown(vanished);
    EXPECT_EQ(server_->ConnectionCount(), 0u);
    EXPECT_EQ(BiDiConnect(u"/etc/QZXZARNA.PPD", u"ctrl1", u""), nullptr);
    SetProcedureServer(nullptr);
    EXPECT_EQ(Calls("Disconnect"), 2);
}

// A procedure that runs out of memory answers the runtime as failed (no
// context) and the server goes on with the next call.
TEST_F(Server, AProcedureOutOfMemoryFailsTheCallAndThrowsNothing) {
    Start(kScenario);
    SetProcedureServer(server_.get());
    const std::u16string ppd = folder_->Ppd();
    RpcArg connectArgs[3] = {};
    connectArgs[0].text = ppd.c_str();
    connectArgs[1].text = u"ctrl1";
    connectArgs[2].text = u"";
    const RpcServerRoutine connect = BiDiRpc_v1_0_s_ifspec.routines[0];
    {
        const model::testing::AllocationAllowance none(0);
        EXPECT_EQ(connect(connectArgs), 0);
    }
    EXPECT_EQ(server_->ConnectionCount(), 0u);
    void* context = reinterpret_cast<void*>(connect(connectArgs));
    ASSERT_NE(context, nullptr);
    RpcArg disconnectArgs[1] = {};
    disconnectArgs[0].contextRef = &context;
    BiDiRpc_v1_0_s_ifspec.routines[1](disconnectArgs);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(server_->ConnectionCount(), 0u);
    SetProcedureServer(nullptr);
}

TEST(ServerLibrary, OnlyACompleteTrustedLibraryIsBound) {
    EXPECT_EQ(BindServerApi(nullptr), nullptr);
    const std::string code = std::string(QZX_TEST_MODULES) + "/qzx_test_code.DLL";
    CBiDiServer incomplete(std::u16string(code.begin(), code.end()).c_str());
    EXPECT_FALSE(incomplete.HasApi());

    ModelFolder folder("");
    ::chmod(folder.Path("QZXZARNA.QSI").c_str(), 0666);
    CBiDiServer writable(folder.Qsi().c_str());
    EXPECT_FALSE(writable.HasApi());
    ::chmod(folder.Path("QZXZARNA.QSI").c_str(), 0755);
    CBiDiServer trusted(folder.Qsi().c_str());
    EXPECT_TRUE(trusted.HasApi());
}

}  // namespace
}  // namespace bidiserver
