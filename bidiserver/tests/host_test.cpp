// The server as its process holds it: counted in the shared block, refusing
// when another is counted, and stopped by its watchdog once idle.
#include "bidiserver/host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bidiserver/tests/fixture.h"
#include "bidiserver/watchdog.h"
#include "platform/base/root.h"
#include "platform/kernel/sync.h"
#include "platform/testing/child.h"
#include "settings/cfgfactory.h"

namespace bidiserver {
namespace {

using namespace std::chrono_literals;
using testing_support::ModelFolder;

DWORD ServerCount(const ModelFolder& folder) {
    integration::CBiDiShare share(integration::kBiDiShareGuid, folder.Qsi().c_str());
    model::AutoMutex mutex(integration::kBiDiShareMutexName);
    model::AutoLock hold(&mutex);
    return share.GetServerCount();
}

TEST(ServerHost, ASecondServerOfThePpdLoadsNothingButIsCounted) {
    ModelFolder folder("");
    {
        ServerHost first(folder.Qsi().c_str());
        EXPECT_TRUE(first.Server().HasApi());
        ASSERT_NE(first.EndpointName(), nullptr);
        EXPECT_EQ(std::u16string(first.EndpointName()),
                  u"QZXZARNA:{01581BEB-3E9F-4a55-9C8B-E3EF66344B5E}");
        {
            ServerHost second(folder.Qsi().c_str());
            EXPECT_FALSE(second.Server().HasApi());
            EXPECT_EQ(ServerCount(folder), 2u);
        }
        EXPECT_EQ(ServerCount(folder), 1u);
    }
    EXPECT_EQ(ServerCount(folder), 0u);
}

// A UI process's two-way client of the PPD: attached from its start.
class AttachedClient {
  public:
    explicit AttachedClient(const ModelFolder& folder)
        : share(integration::kBiDiShareGuid, folder.Ppd().c_str()),
          mutex(integration::kBiDiShareMutexName) {
        model::AutoLock hold(&mutex);
        share.AttachClient();
    }
    void Detach() {
        model::AutoLock hold(&mutex);
        share.DetachClient();
    }

    integration::CBiDiShare share;
    model::AutoMutex mutex;
};

TEST(ServerHost, TheWatchdogStopsListeningOnceNoClientIsAttached) {
    ModelFolder folder("");
    ServerHost host(folder.Qsi().c_str());
    AttachedClient client(folder);
    std::atomic<int> stops{0};
    std::atomic<bool> refuseOnce{true};
    // No UI process attaches between the count and the stop: the stop runs
    // with the shared block's mutex held.
    std::atomic<bool> attachedDuringStop{false};
    std::atomic<bool> attached{false};
    std::thread attacher;
    Watchdog watchdog(host, ServerTimes{300, 50}, [&] {
        ++stops;
        const bool stopping = !refuseOnce.exchange(false);
        if (stopping) {
            attacher = std::thread([&] {
                model::AutoMutex other(integration::kBiDiShareMutexName);
                model::AutoLock hold(&other);
                attached = true;
            });
            std::this_thread::sleep_for(100ms);
            attachedDuringStop = attached.load();
        }
        // A stop that fails is tried again a period later.
        return stopping;
    });
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(stops, 0);  // a client is attached
    client.Detach();
    const auto detached = std::chrono::steady_clock::now();
    watchdog.Join();
    if (attacher.joinable()) attacher.join();
    EXPECT_TRUE(watchdog.StoppedListening());
    EXPECT_EQ(stops, 2);
    EXPECT_FALSE(attachedDuringStop);
    EXPECT_TRUE(attached);
    EXPECT_GE(std::chrono::steady_clock::now() - detached, 300ms);
}

TEST(ServerHost, ACancelledWatchdogStopsNothing) {
    ModelFolder folder("");
    ServerHost host(folder.Qsi().c_str());
    std::atomic<int> stops{0};
    {
        Watchdog watchdog(host, ServerTimes{60000, 20}, [&] { return ++stops > 0; });
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(stops, 0);
}

constexpr const char* kChildVariable = "QZX_HOST_CHILD";

std::string ReadyFile() {
    return platform::PlatformRoot() + "/client-attached";
}

// A UI process: attaches a client to the PPD's block and stays until killed.
TEST(ServerHostChild, AttachesAndWaits) {
    const char* spec = std::getenv(kChildVariable);
    if (!spec) GTEST_SKIP() << "runs only as the child of a server host test";
    const std::string text = spec;
    const auto space = text.find(' ');
    ASSERT_NE(space, std::string::npos);
    ::setenv(platform::kRootVariable, text.substr(0, space).c_str(), 1);
    integration::CBiDiShare share(integration::kBiDiShareGuid,
                                  testing_support::Wide(text.substr(space + 1)).c_str());
    model::AutoMutex mutex(integration::kBiDiShareMutexName);
    {
        model::AutoLock hold(&mutex);
        share.AttachClient();
    }
    std::ofstream(ReadyFile()) << "attached\n";
    std::this_thread::sleep_for(120s);
}

// The last client's process dies long after it attached: its death is the
// change the idle time runs from, as a detach would be.
TEST(ServerHost, AClientWhoseProcessDiedGetsTheIdleTimeToo) {
    ModelFolder folder("");
    ServerHost host(folder.Qsi().c_str());
    const pid_t child =
        qzx_testing::SpawnTestChild("ServerHostChild.AttachesAndWaits", kChildVariable,
                                    platform::PlatformRoot() + " " + folder.File(".PPD"));
    ASSERT_GT(child, 0);
    for (int i = 0; i < 1000 && !std::filesystem::exists(ReadyFile()); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(ReadyFile()));
    constexpr uint32_t kIdleMs = 1000;
    // Attached for longer than the idle time, then gone without a word.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs + 200));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto died = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point stopped;
    Watchdog watchdog(host, ServerTimes{kIdleMs, 20}, [&] {
        stopped = std::chrono::steady_clock::now();
        return true;
    });
    watchdog.Join();
    EXPECT_TRUE(watchdog.StoppedListening());
    EXPECT_GE(stopped - died, std::chrono::milliseconds(kIdleMs));
}

// Another process of the user cuts the shared block's file short: the
// server's watchdog and its clients go on, the block starts afresh with the
// counts of the living holders, and the server still ends idle.
TEST(ServerHost, ASharedBlockCutShortIsStartedAfresh) {
    ModelFolder folder("");
    ServerHost host(folder.Qsi().c_str());
    AttachedClient client(folder);
    const std::string file =
        platform::PlatformDir("shm") + "/" + platform::MutexFileName(client.share.GetName());
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::resize_file(file, 0);
    Watchdog watchdog(host, ServerTimes{200, 20}, [] { return true; });
    // The watchdog's next look finds the file short and restores it.
    for (int i = 0; i < 1000 && std::filesystem::file_size(file) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(std::filesystem::file_size(file), sizeof(integration::BiDiShareBlock));
    {
        model::AutoLock hold(&client.mutex);
        EXPECT_EQ(client.share.GetServerCount(), 1u);  // from the living holders
        EXPECT_EQ(client.share.GetClientCount(), 1u);
    }
    client.Detach();
    watchdog.Join();
    EXPECT_TRUE(watchdog.StoppedListening());
}

}  // namespace
}  // namespace bidiserver
