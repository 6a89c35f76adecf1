// The print-server access library stand-in: what it hands out for a scenario,
// its scripted failures and delays, and the breaches of contract it reports.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bidiserver/qzobjects.h"
#include "platform/kernel/module.h"
#include "platform/testing/child.h"

namespace {

namespace fs = std::filesystem;

// Load fills slot i from export name i, so the field order must match the order of names in
// kQZServerExports.
struct Api {
    QZServerInitializeFn initialize;
    QZServerTerminateFn terminate;
    QZServerConnectFn connect;
    QZServerDisconnectFn disconnect;
    QZServerGetListFn getInstallables;
    QZServerFreeListFn freeInstallables;
    QZServerGetListFn getFeatures;
    QZServerFreeListFn freeFeatures;
    QZServerGetEMailNotifyInfoFn getEmail;
    QZServerGetListFn getDefaults;
    QZServerFreeListFn freeDefaults;
    QZServerGetVPAttributesFn getVP;
    QZServerFreeVPAttributesFn freeVP;
    QZServerDiscoverFn discover;
    QZServerFreeDiscoverFn freeDiscover;
    QZServerGetPPDFn getPPD;
};
// Guarantees the struct is exactly sixteen pointers, so Load can walk it as an array.
static_assert(sizeof(Api) == 16 * sizeof(void*));

// Gives two features, one pair in each other list, and an e-mail state of ready. The discovery
// lines join into 29 bytes, and the PPD's first line is checked after GetPPD.
const char* kScenario = R"(# a print server with one of everything
[features]
QZColorMode = Grayscale
Duplex = DuplexTumble
[installables]
QZX Finisher = Booklet
[email]
ready = 1
[defaults]
LDAP_port = 389
[vpA]
QZColorMode = CMYK
[vpB]
Collate = False
[discover]
ctrl1 10.1.2.3
ctrl2 10.1.2.4
[ppd]
*PPD-Adobe: "4.3"
)";

// One copy of the library in a folder of its own, so every test starts with
// a fresh instance.
class Library : public testing::Test {
  protected:
    // Each test gets its own temporary folder. Copying the library in as M.QSI makes it look for
    // M.scenario beside itself.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qsi-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::copy_file(QZX_SAMPLE_QSI, dir_ / "M.QSI");
    }
    void TearDown() override {
        // Unloads first so the end-of-contract checks write their lines before the folder goes.
        // The error code keeps a failed removal from throwing.
        Unload();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The log line comes before the scenario text, so a [behaviour] or other section in the text
    // cannot swallow it.
    void Load(const std::string& scenario) {
        std::ofstream(dir_ / "M.scenario") << "log = " << (dir_ / "calls.log").string() << "\n"
                                           << scenario;
        const std::string path = (dir_ / "M.QSI").string();
        module_ = LoadLibraryExW(std::u16string(path.begin(), path.end()).c_str(), nullptr,
                                 LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module_, nullptr);
        // Treats api_ as sixteen pointer slots, which the static_assert above allows.
        auto* slots = reinterpret_cast<FARPROC*>(&api_);
        for (int i = 0; i < 16; ++i) {
            slots[i] = GetProcAddress(module_, kQZServerExports[i]);
            ASSERT_NE(slots[i], nullptr) << kQZServerExports[i];
        }
    }
    void Unload() {
        if (module_ != nullptr) FreeLibrary(module_);
        module_ = nullptr;
    }
    std::string Log() const {
        std::ifstream in(dir_ / "calls.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Only lines that contain "VIOLATION" are collected; call lines are skipped.
    std::vector<std::string> Violations() const {
        std::vector<std::string> found;
        std::istringstream lines(Log());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("VIOLATION") != std::string::npos) found.push_back(line);
        }
        return found;
    }
    // Opens the access and connects block_ to "ctrl1". Most tests need this before any
    // per-connection call.
    void Open() {
        ASSERT_EQ(api_.initialize(&access_), 0);
        ASSERT_EQ(api_.connect(&access_, u"ctrl1", &block_), 0);
    }
    void Close() {
        EXPECT_EQ(api_.disconnect(&access_, &block_), 0);
        EXPECT_EQ(api_.terminate(&access_), 0);
    }

    fs::path dir_;
    HMODULE module_ = nullptr;
    Api api_{};
    QZAccess access_ = nullptr;
    QZConnectionBlock block_{};
};

// Reads each item as a key and value pair through QZKeyText and QZValueText, which stop at the
// field's end.
std::vector<std::pair<std::u16string, std::u16string>> Pairs(const QZObList& list) {
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    for (QZObNode* position = list.head; position != nullptr;) {
        const auto* pair = reinterpret_cast<const QZKeyVal*>(*list.GetNext(position));
        pairs.emplace_back(QZKeyText(*pair), QZValueText(*pair));
    }
    return pairs;
}

using PairList = std::vector<std::pair<std::u16string, std::u16string>>;

TEST_F(Library, HandsOutTheScenarioAndSeesAKeptContract) {
    Load(kScenario);
    Open();
    // Five new, empty lists, one for each list the scenario hands out.
    QZObList features(10), installables(10), defaults(10), first(10), second(10);
    ASSERT_EQ(api_.getFeatures(&access_, &block_, &features, 0), 0);
    EXPECT_EQ(Pairs(features),
              (PairList{{u"QZColorMode", u"Grayscale"}, {u"Duplex", u"DuplexTumble"}}));
    ASSERT_EQ(api_.getInstallables(&access_, &block_, &installables, 0), 0);
    EXPECT_EQ(Pairs(installables), (PairList{{u"QZX Finisher", u"Booklet"}}));
    ASSERT_EQ(api_.getDefaults(&access_, &block_, &defaults, 0), 0);
    EXPECT_EQ(Pairs(defaults), (PairList{{u"LDAP_port", u"389"}}));
    ASSERT_EQ(api_.getVP(&access_, &block_, u"vp1", &first, &second), 0);
    EXPECT_EQ(Pairs(first), (PairList{{u"QZColorMode", u"CMYK"}}));
    EXPECT_EQ(Pairs(second), (PairList{{u"Collate", u"False"}}));
    QZEmailNotification email;
    ASSERT_EQ(api_.getEmail(&access_, &block_, &email, 0), 0);
    EXPECT_EQ(email.ready, 1);

    uint32_t size = 0;
    unsigned char* bytes = nullptr;
    ASSERT_EQ(api_.discover(&access_, &size, &bytes, u"a", u"b", 7), 0);
    // The result carries no terminator, so it is read using the returned size.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), "ctrl1 10.1.2.3\nctrl2 10.1.2.4");
    EXPECT_EQ(api_.freeDiscover(&access_, &bytes), 0);

    const std::string target = (dir_ / "fetched.PPD").string();
    ASSERT_EQ(api_.getPPD(&access_, &block_, std::u16string(target.begin(), target.end()).c_str()),
              0);
    std::ifstream fetched(target);
    std::string firstLine;
    std::getline(fetched, firstLine);
    EXPECT_EQ(firstLine, "*PPD-Adobe: \"4.3\"");

    // Every handed-out list is freed before Close, so Terminate finds nothing outstanding.
    api_.freeFeatures(&access_, &block_, &features);
    api_.freeInstallables(&access_, &block_, &installables);
    api_.freeDefaults(&access_, &block_, &defaults);
    api_.freeVP(&access_, &block_, &first, &second);
    Close();
    Unload();
    // The log is read after Unload so that the end-of-contract checks are included in it.
    EXPECT_TRUE(Violations().empty()) << Log();
    const std::string log = Log();
    // "29 bytes" is the length of the two joined discovery lines.
    for (const char* call :
         {"Initialize = 0", "Connect ctrl1 = 0", "GetFeaturesList 2 items = 0",
          "GetVPAttributes vp1 = 0", "Discover a b 7 29 bytes = 0", "Terminate = 0"}) {
        EXPECT_NE(log.find(call), std::string::npos) << call << "\n" << log;
    }
}

TEST_F(Library, TextsTooLongForTheirFieldsArriveUnterminated) {
    const std::string longKey(200, 'K');
    // Gives a 200-unit key and a 300-unit value. The expectations rely on the key field being at
    // most 200 units and the value field at most 300.
    Load("[features]\n" + longKey + " = v\nshort = " + std::string(300, 'V') + "\n");
    Open();
    QZObList features(2);
    ASSERT_EQ(api_.getFeatures(&access_, &block_, &features, 0), 0);
    const auto* first = reinterpret_cast<const QZKeyVal*>(features.head->item);
    // The key field's last unit holds 'K' and not a terminator.
    EXPECT_EQ(first->key[kQZKeyLength - 1], u'K');
    EXPECT_EQ(QZKeyText(*first).size(), kQZKeyLength);
    const auto* second = reinterpret_cast<const QZKeyVal*>(features.head->next->item);
    EXPECT_EQ(QZValueText(*second).size(), kQZValueLength);
    api_.freeFeatures(&access_, &block_, &features);
    Close();
}

TEST_F(Library, ScriptedFailuresAndDelays) {
    Load(
        "[features]\nDuplex = None\n[behaviour]\nfail Initialize = 1\nfail Connect = 1\n"
        "delay GetFeaturesList = 300\nfail GetInstallablesList = always\n");
    // The scripted first failure leaves the library uninitialised, so the retry succeeds without a
    // breach.
    EXPECT_LT(api_.initialize(&access_), 0);
    EXPECT_EQ(api_.initialize(&access_), 0);
    // The failed Connect leaves block_ unconnected, so the second Connect reports no reconnection.
    EXPECT_LT(api_.connect(&access_, u"ctrl1", &block_), 0);
    EXPECT_EQ(api_.connect(&access_, u"ctrl1", &block_), 0);
    QZObList features(10), installables(10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api_.getFeatures(&access_, &block_, &features, 0), 0);
    // The scripted 300 ms wait comes before GetFeaturesList returns.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // A failing call returns before filling, so the list stays new and the second call passes the
    // freshness check.
    EXPECT_LT(api_.getInstallables(&access_, &block_, &installables, 0), 0);
    EXPECT_LT(api_.getInstallables(&access_, &block_, &installables, 0), 0);
    // count stays 0, showing nothing was added by either failed call.
    EXPECT_EQ(installables.count, 0);
    api_.freeFeatures(&access_, &block_, &features);
    Close();
    Unload();
    // Scripted failures are not breaches, so a run made of them logs none.
    EXPECT_TRUE(Violations().empty()) << Log();
}

TEST_F(Library, AnEmptyDiscoveryHasNoBytesAndNoTerminator) {
    // An empty [discover] section is present, so discovery succeeds with zero bytes.
    Load("[discover]\n");
    ASSERT_EQ(api_.initialize(&access_), 0);
    uint32_t size = 99;
    unsigned char* bytes = nullptr;
    // size starts at 99 to show the call writes 0 over it.
    ASSERT_EQ(api_.discover(&access_, &size, &bytes, u"", u"", 0), 0);
    EXPECT_EQ(size, 0u);
    // The pointer is non-null even for zero bytes, because Discover allocates one byte.
    EXPECT_NE(bytes, nullptr);
    api_.freeDiscover(&access_, &bytes);
    // No block was connected, so terminating without a disconnect is not a breach.
    api_.terminate(&access_);
}

// Each breach of the contract is reported, once per breach.
TEST_F(Library, ReportsEveryBreach) {
    // One breach to commit on an open access, and the text its single violation line must contain.
    struct Case {
        const char* name;
        void (*breach)(Api&, QZAccess&, QZConnectionBlock&);
        const char* expected;
    };
    const Case cases[] = {
        {"free twice",
         [](Api& api, QZAccess& access, QZConnectionBlock& block) {
             // The second free finds no record for the list, because the first free erased it.
             QZObList list(10);
             api.getFeatures(&access, &block, &list, 0);
             api.freeFeatures(&access, &block, &list);
             api.freeFeatures(&access, &block, &list);
         },
         "FreeFeaturesList of a list not handed out"},
        {"free with the wrong call",
         [](Api& api, QZAccess& access, QZConnectionBlock& block) {
             // The installables free finds the list recorded under "features" and refuses it. The
             // matching free then releases it, so only one breach is logged.
             QZObList list(10);
             api.getFeatures(&access, &block, &list, 0);
             api.freeInstallables(&access, &block, &list);
             api.freeFeatures(&access, &block, &list);
         },
         "FreeInstallablesList of a list not handed out"},
        {"list never freed",
         [](Api& api, QZAccess& access, QZConnectionBlock& block) {
             // The items are deleted by hand, but the list is never freed. Terminate reports it,
             // and the unload check does not repeat the report.
             QZObList list(10);
             api.getDefaults(&access, &block, &list, 0);
             for (QZObNode* position = list.head; position != nullptr;) {
                 QZObject* item = *list.GetNext(position);
                 item->table->deletingDestructor(item);
             }
         },
         "Terminate with a defaults list never freed"},
        {"a list that is not empty",
         [](Api& api, QZAccess& access, QZConnectionBlock& block) {
             // The list already holds a stack item, so the call refuses it before filling and
             // records nothing.
             QZObList list(10);
             QZKeyVal pair;
             list.AddTail(&pair.object);
             api.getFeatures(&access, &block, &list, 0);
         },
         "GetFeaturesList given a list that is not new and empty"},
        {"call on a block never connected",
         [](Api& api, QZAccess& access, QZConnectionBlock&) {
             // This block was never passed to Connect, so the per-connection check rejects it.
             QZConnectionBlock other{};
             QZEmailNotification email;
             api.getEmail(&access, &other, &email, 0);
         },
         "GetEMailNotifyInfo on a connection block that is not connected"},
        {"wrong access handle",
         [](Api& api, QZAccess&, QZConnectionBlock& block) {
             // A null handle never matches the token that Initialize wrote.
             QZAccess forged = nullptr;
             QZEmailNotification email;
             api.getEmail(&forged, &block, &email, 0);
         },
         "with an access handle it was not given"},
        {"discovery freed twice",
         [](Api& api, QZAccess& access, QZConnectionBlock&) {
             // After the first free, the copy still holds an address the library no longer has on
             // record.
             uint32_t size = 0;
             unsigned char* bytes = nullptr;
             api.discover(&access, &size, &bytes, u"a", u"b", 1);
             unsigned char* copy = bytes;
             api.freeDiscover(&access, &bytes);
             api.freeDiscover(&access, &copy);
         },
         "FreeDiscover of a buffer not handed out"},
    };
    // Each case runs on a freshly copied library with its own log, so every count starts at zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Load(kScenario);
        Open();
        c.breach(api_, access_, block_);
        Close();
        Unload();
        const auto found = Violations();
        // Exactly one violation line shows each breach is reported once, with no follow-on lines
        // at Terminate or unload.
        ASSERT_EQ(found.size(), 1u) << Log();
        EXPECT_NE(found[0].find(c.expected), std::string::npos) << found[0];
    }
}

TEST_F(Library, CallsOutsideTheOpenAccessAreBreaches) {
    Load(kScenario);
    QZEmailNotification email;
    // Besides the line searched for, this call also breaks the access-handle and block checks.
    api_.getEmail(&access_, &block_, &email, 0);
    Open();
    Close();
    // Connect and Disconnect after Terminate are each reported, even though both still go on.
    api_.connect(&access_, u"ctrl1", &block_);
    api_.disconnect(&access_, &block_);
    Unload();
    const std::string log = Log();
    for (const char* breach : {"VIOLATION: GetEMailNotifyInfo before QZServerInitialize",
                               "VIOLATION: Connect after QZServerTerminate",
                               "VIOLATION: Disconnect after QZServerTerminate"}) {
        EXPECT_NE(log.find(breach), std::string::npos) << breach << "\n" << log;
    }
}

constexpr const char* kChildVariable = "QZX_QSI_TEST_CHILD";

// The library of the folder named by the parent, initialised and left as a
// process leaves it when it ends without terminating the access.
TEST(LibraryChild, InitializesAndEnds) {
    // The parent passes the folder through this variable. Without it, the test does nothing.
    const char* dir = std::getenv(kChildVariable);
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of a library test";
    const std::string path = std::string(dir) + "/M.QSI";
    HMODULE module = LoadLibraryExW(std::u16string(path.begin(), path.end()).c_str(), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr);
    auto initialize =
        reinterpret_cast<QZServerInitializeFn>(GetProcAddress(module, "QZServerInitialize"));
    ASSERT_NE(initialize, nullptr);
    QZAccess access = nullptr;
    // The process then ends with the access still open, and the module is never freed.
    ASSERT_EQ(initialize(&access), 0);
}

TEST_F(Library, EndWithoutTerminateIsABreach) {
    // The scenario names only the log, so no lists exist that could add breaches of their own.
    std::ofstream(dir_ / "M.scenario") << "log = " << (dir_ / "calls.log").string() << "\n";
    // Runs the child test in its own process, with the variable set to this test's folder.
    const pid_t child = qzx_testing::SpawnTestChild("LibraryChild.InitializesAndEnds",
                                                    kChildVariable, dir_.string());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(qzx_testing::ChildSucceeded(child));
    const auto found = Violations();
    // The child leaves nothing else outstanding, so its exit yields exactly the one breach
    // reported on unload.
    ASSERT_EQ(found.size(), 1u) << Log();
    EXPECT_NE(found[0].find("unloaded without QZServerTerminate"), std::string::npos);
}

}  // namespace
