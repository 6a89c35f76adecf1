// The UI plug-in's end of the two-way link: attaches to the PPD's shared
// block, starts the two-way server when none is counted, connects to it on a
// thread of its own, queues topic requests until the connection is settled,
// and applies the topic text the server returns to the PPD's settings.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/bidishare.h"
#include "model/cfgsettings.h"
#include "model/kvcache.h"
#include "model/locks.h"

namespace integration {

// The calls the client makes on the two-way interface: the RPC client stubs
// in a real process, a direct link to a server object in tests. Every call
// returns within the link's own time-outs; a call that fails in the link
// (the server died, timed out or broke the connection) answers as failure.
class BiDiLink {
  public:
    virtual ~BiDiLink() = default;
    // Binds to the endpoint, waits for a listening server (up to 10 tries
    // 200 ms apart) and makes the connection: its context, or null.
    virtual void* Connect(const char16_t* endpoint, const char16_t* ppdPath,
                          const char16_t* serverAddress, const char16_t* vpName) = 0;
    virtual void Disconnect(void** context) = 0;
    virtual void RequestTopics(void* context, int32_t topics) = 0;
    // The text (freed with FreeText) and its count, or 0.
    virtual int32_t GetTopicText(void* context, int32_t topics, int32_t* count,
                                 char16_t** text) = 0;
    virtual void FreeText(char16_t* text) = 0;
    virtual int32_t IsConnected(void* context) = 0;
    virtual int32_t IsConnectedTo(void* context, const char16_t* serverAddress) = 0;
};

// The process's link over local RPC.
std::shared_ptr<BiDiLink> DefaultBiDiLink();

class CBiDiClient {
  public:
    // How long a query waits for the connect thread: a hung server never
    // hangs the sheet that asks.
    static constexpr unsigned kConnectWaitMs = 15000;

    CBiDiClient(const char16_t* serverProgram, const char16_t* ppdPath,
                const char16_t* serverAddress, const char16_t* vpName,
                std::shared_ptr<BiDiLink> link = DefaultBiDiLink());
    ~CBiDiClient();
    CBiDiClient(const CBiDiClient&) = delete;
    CBiDiClient& operator=(const CBiDiClient&) = delete;

    // Bounds every later wait for the connect thread (a sheet asks for a
    // few seconds: a print server that does not answer must not freeze it).
    void SetWaitMs(unsigned ms) { waitMs_ = ms; }

    void RequestTopics(int32_t topics);
    int IsConnected();
    int IsConnectedTo(const char16_t* serverAddress);
    // Exactly as many characters as the server counted; null without text.
    std::unique_ptr<char16_t[]> GetTopicText(int32_t topics, std::size_t* count);
    bool ApplyTopics(model::CfgSettings* cfg, model::OptionForest* forest,
                     model::KVCache* destination, int32_t topics);

  private:
    void ConnectThread();
    // One connect attempt: the connection's context, or null.
    void* Connect();
    // Publishes the outcome of the attempt (null: failed) to the queries.
    void Settle(void* context);
    void Flush();
    // Waits for the connect thread's outcome; false when it did not come in
    // time or the connection failed.
    bool WaitConnected();
    void Spawn();

    CBiDiShare share_;
    model::AutoMutex shareMutex_;
    std::mutex lock_;  // the client lock
    std::condition_variable done_;
    std::atomic<unsigned> waitMs_{kConnectWaitMs};
    bool finished_ = false;
    std::vector<int32_t> queue_;
    int connected_ = 0;
    void* context_ = nullptr;
    int queueing_ = 1;
    std::thread connectThread_;
    std::u16string serverProgram_;
    std::u16string ppdPath_;
    std::u16string serverAddress_;
    std::u16string vpName_;
    std::u16string libraryPath_;
    bool spawned_ = false;
    std::shared_ptr<BiDiLink> link_;
};

}  // namespace integration
