// The server as its process holds it: counted in the shared block, refusing
// when another is counted, and stopped by its watchdog once idle.
#include "bidiserver/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bidiserver/tests/fixture.h"
#include "bidiserver/watchdog.h"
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

TEST(ServerHost, TheWatchdogStopsListeningOnceNoClientIsAttached) {
    ModelFolder folder("");
    ServerHost host(folder.Qsi().c_str());
    integration::CBiDiShare client(integration::kBiDiShareGuid, folder.Ppd().c_str());
    model::AutoMutex mutex(integration::kBiDiShareMutexName);
    {
        model::AutoLock hold(&mutex);
        client.AttachClient();
    }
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
    {
        model::AutoLock hold(&mutex);
        client.DetachClient();
    }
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

}  // namespace
}  // namespace bidiserver
