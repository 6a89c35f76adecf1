// The two-way client over a direct link to a server object in this process:
// queued requests, the hand-over from the connect thread, topic text applied
// to the PPD's settings, and the shared block's client count.
#include "integration/bidiclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bidiserver/procedures.h"
#include "bidiserver/server.h"
#include "bidiserver/tests/fixture.h"
#include "model/cfgmanager.h"
#include "model/testing/allocfail.h"
#include "platform/kernel/mapping.h"
#include "platform/kernel/sync.h"
#include "settings/cfgfactory.h"

namespace bidiserver {
namespace {

using testing_support::ModelFolder;

// Calls the server's procedures directly and records what the client asked.
class DirectLink : public integration::BiDiLink {
  public:
    explicit DirectLink(bool serving) : serving_(serving) {}
    void* Connect(const char16_t*, const char16_t* ppdPath, const char16_t* serverAddress,
                  const char16_t* vpName) override {
        Record("Connect");
        return serving_ ? BiDiConnect(ppdPath, serverAddress, vpName) : nullptr;
    }
    void Disconnect(void** context) override {
        Record("Disconnect");
        BiDiDisconnect(context);
    }
    void RequestTopics(void* context, int32_t topics) override {
        Record("RequestTopics " + std::to_string(topics));
        BiDiRequestTopics(context, topics);
    }
    int32_t GetTopicText(void* context, int32_t topics, int32_t* count, char16_t** text) override {
        Record("GetTopicText");
        return BiDiGetTopicText(context, topics, count, text);
    }
    void FreeText(char16_t* text) override { midl_user_free(text); }
    int32_t IsConnected(void* context) override {
        Record("IsConnected");
        return BiDiIsConnected(context);
    }
    int32_t IsConnectedTo(void* context, const char16_t* serverAddress) override {
        Record("IsConnectedTo");
        return BiDiIsConnectedTo(context, serverAddress);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void Record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    bool serving_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class Client : public ::testing::Test {
  protected:
    void SetUp() override {
        settings::InstallSettingClasses();
        folder_ =
            std::make_unique<ModelFolder>("[defaults]\nLDAP_port = 636\n[email]\nready = 1\n");
        server_ = std::make_unique<CBiDiServer>(folder_->Qsi().c_str());
        SetProcedureServer(server_.get());
    }
    void TearDown() override {
        SetProcedureServer(nullptr);
        server_.reset();
        EXPECT_EQ(folder_->Violations(), "");
        model::SetKeySettingFactory(nullptr);
    }
    DWORD ClientCount() {
        integration::CBiDiShare share(integration::kBiDiShareGuid, folder_->Ppd().c_str());
        model::AutoMutex mutex(integration::kBiDiShareMutexName);
        model::AutoLock hold(&mutex);
        return share.GetClientCount();
    }
    // Without a server program, no server is started.
    std::unique_ptr<integration::CBiDiClient> Make(std::shared_ptr<DirectLink> link) {
        return std::make_unique<integration::CBiDiClient>(nullptr, folder_->Ppd().c_str(), u"ctrl1",
                                                          nullptr, link);
    }

    std::unique_ptr<ModelFolder> folder_;
    std::unique_ptr<CBiDiServer> server_;
};

TEST_F(Client, ARequestMadeWhileConnectingIsSentOnceConnected) {
    auto link = std::make_shared<DirectLink>(true);
    auto client = Make(link);
    client->RequestTopics(8);
    EXPECT_EQ(client->IsConnected(), 1);
    EXPECT_EQ(client->IsConnectedTo(u"CTRL1"), 1);
    EXPECT_EQ(client->IsConnectedTo(nullptr), 0);
    client->RequestTopics(2);
    const auto calls = link->Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "Connect");
    EXPECT_EQ(calls[1], "RequestTopics 8");
    EXPECT_EQ(calls.back(), "RequestTopics 2");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RequestTopics 8"), 1);
}

TEST_F(Client, TopicsAreAppliedToThePpdsSettings) {
    auto link = std::make_shared<DirectLink>(true);
    auto client = Make(link);
    std::size_t count = 0;
    auto text = client->GetTopicText(0x04, &count);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text.get(), count),
              std::u16string(u"*BIDI_EmailReady\0Yes\0\0\0", 23));

    // The UI side's own configuration of the PPD: in one process with the
    // server, a copy, since the server takes the PPD's configuration while
    // it answers.
    const std::string copy = folder_->Path("CLIENT.PPD");
    std::filesystem::copy_file(folder_->Path("QZXZARNA.PPD"), copy);
    const std::u16string ppd = testing_support::Wide(copy);
    model::CfgSettings* cfg = model::AcquireCfgSettings(nullptr, ppd.c_str());
    ASSERT_NE(cfg, nullptr);
    model::KVCache applied;
    EXPECT_TRUE(client->ApplyTopics(cfg, cfg->GetOptionForest(), &applied, 0x08));
    const model::CKeySetting* port = applied.Find(cfg->GetSoup()->Intern(u"*LDAP_port"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(std::u16string(cfg->GetSoup()->GetString(port->GetOption())), u"636");
    EXPECT_FALSE(client->ApplyTopics(cfg, cfg->GetOptionForest(), &applied, 0x40));
    model::ReleaseCfgSettings(nullptr, ppd.c_str(), cfg);
}

TEST_F(Client, AFailedConnectionDropsRequestsAndAnswersAtOnce) {
    auto link = std::make_shared<DirectLink>(false);
    auto client = Make(link);
    client->RequestTopics(8);
    EXPECT_EQ(client->IsConnected(), 0);
    client->RequestTopics(2);
    std::size_t count = 1;
    EXPECT_EQ(client->GetTopicText(0x0F, &count), nullptr);
    EXPECT_EQ(count, 0u);
    client.reset();
    EXPECT_EQ(link->Calls(), (std::vector<std::string>{"Connect"}));
}

TEST_F(Client, EachClientIsCountedUntilItGoes) {
    auto link = std::make_shared<DirectLink>(true);
    const DWORD before = ClientCount();
    {
        auto first = Make(link);
        auto second = Make(link);
        EXPECT_EQ(ClientCount(), before + 2);
        EXPECT_EQ(first->IsConnected(), 1);
    }
    EXPECT_EQ(ClientCount(), before);
    const auto calls = link->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Disconnect"), 2);
    EXPECT_EQ(server_->ConnectionCount(), 0u);
}

// A client that goes is a change of the count: the server's idle time runs
// from its going, not from its coming.
TEST_F(Client, AClientsGoingRestartsTheServersIdleTime) {
    auto link = std::make_shared<DirectLink>(true);
    auto client = Make(link);
    EXPECT_EQ(client->IsConnected(), 1);
    integration::CBiDiShare share(integration::kBiDiShareGuid, folder_->Ppd().c_str());
    const DWORD attached = share.GetLastChangeTick();
    for (int i = 0; i < 1000 && GetTickCount() == attached; ++i) Sleep(1);
    const DWORD going = GetTickCount();
    ASSERT_NE(going, attached);
    client.reset();
    const DWORD gone = GetTickCount();
    // A later look finds the change made when the client went, not one of
    // its own (a holder that merely vanished from the tally).
    for (int i = 0; i < 1000 && GetTickCount() == gone; ++i) Sleep(1);
    EXPECT_EQ(ClientCount(), 0u);
    EXPECT_LE(share.GetLastChangeTick() - going, gone - going);
}

TEST_F(Client, WithoutALinkEveryQueryFails) {
    integration::CBiDiClient client(nullptr, folder_->Ppd().c_str(), u"ctrl1", nullptr, nullptr);
    client.RequestTopics(8);
    EXPECT_EQ(client.IsConnected(), 0);
    EXPECT_EQ(client.GetTopicText(8, nullptr), nullptr);
}

// Memory that runs out while a client is made: a client that cannot start
// its connect thread is made all the same, as a failed one, and every client
// made or not leaves the shared block's count as it found it.
TEST_F(Client, AClientWithoutItsThreadCountsAsFailed) {
    auto link = std::make_shared<DirectLink>(true);
    const DWORD before = ClientCount();
    int failed = 0;
    bool connected = false;
    for (long allowed = 0; !connected && allowed < 200; ++allowed) {
        SCOPED_TRACE(allowed);
        std::unique_ptr<integration::CBiDiClient> client;
        {
            const model::testing::AllocationAllowance limit(allowed);
            try {
                client = Make(link);
            } catch (const std::bad_alloc&) {
                // Nothing was attached yet.
            }
        }
        if (client != nullptr) {
            connected = client->IsConnected() == 1;
            if (!connected) ++failed;
        }
        client.reset();
        ASSERT_EQ(ClientCount(), before);
    }
    EXPECT_TRUE(connected);
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace bidiserver
