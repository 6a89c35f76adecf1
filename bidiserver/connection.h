// The server side of one two-way client's connection: one PPD, one print
// server address and one virtual-printer name. Topics are fetched from the
// print server by a worker thread of the connection, turned into settings of
// the PPD and kept for the connection's life.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bidiserver/qzobjects.h"
#include "model/kvcache.h"

namespace bidiserver {

class CBiDiServer;

// Topic bits of the link.
inline constexpr uint32_t TopicConnect = 0x01;
inline constexpr uint32_t TopicFeatures = 0x02;
inline constexpr uint32_t TopicEmail = 0x04;
inline constexpr uint32_t TopicDefaults = 0x08;
inline constexpr uint32_t TopicVPAttributesA = 0x10;
inline constexpr uint32_t TopicVPAttributesB = 0x20;
inline constexpr uint32_t kKnownTopics = 0x3F;

// The connection states of a connection's library block.
enum ConnectionState : int32_t { kNotConnected = 0, kConnectFailed = 1, kConnected = 2 };

// One pending topic request; released by the worker once served.
struct CBiDiOperation {
    explicit CBiDiOperation(uint32_t mask) : topics(mask) {}
    uint32_t topics;
    bool released = false;
};

class CBiDiConnection {
  public:
    CBiDiConnection(CBiDiServer& server, const char16_t* ppdPath, const char16_t* serverAddress,
                    const char16_t* vpName);
    virtual ~CBiDiConnection();
    CBiDiConnection(const CBiDiConnection&) = delete;
    CBiDiConnection& operator=(const CBiDiConnection&) = delete;

    // Starts fetching the topics not yet ready. Bits outside the known
    // topics refuse the whole request (0).
    int Request(uint32_t topics);
    // The topic text of the settings that arrived under any of the topics:
    // records of key NUL value NUL NUL and one more NUL. Empty (never null)
    // when the topics could not all be fetched or no setting has text.
    // Shared with the connection, which keeps it for the next question
    // about the same topics; nobody changes it.
    std::shared_ptr<const std::u16string> TopicText(uint32_t topics);
    // The same, as a copy of its own.
    std::u16string GetTopicText(uint32_t topics) { return *TopicText(topics); }
    int IsConnectedTo(const char16_t* serverAddress);
    int StartGetPPD(const char16_t* targetPath);
    int GetPPD(const char16_t* targetPath);

    // Stops the worker, disconnects from the print server and waits for a
    // PPD fetch; the connection serves nothing afterwards.
    void Shutdown();

    // How long a client's question waits for the print server's answer
    // (connect, topics) before it is answered as not ready: a print server
    // that does not answer must not hold the client's sheet. A setting of
    // the process; a few seconds by default.
    static void SetTopicWaitMs(unsigned ms);
    static unsigned TopicWaitMs();

    // Used by the server.
    std::atomic<int> closing{0};
    QZConnectionBlock* Block() { return &connectionBlock_; }
    const std::u16string& ServerAddress() const { return serverAddress_; }
    const std::u16string& PpdPath() const { return ppdPath_; }
    int32_t State();
    // Held across a connect attempt of the library, so that a connection is
    // connected once (never with the connection lock, which a library call
    // must not hold).
    std::mutex& ConnectLock() { return connectLock_; }
    // Records a connect outcome; success also clears what was fetched before.
    void SetConnectOutcome(bool connected);
    // Waits for every pending request, removes them, and forgets the
    // connection's state.
    void WaitAllAndReset();
    uint32_t ReadyMask();

    // The settings of a key/value list, matched against the PPD.
    int MergeKeyValList(model::KVCache* destination, const QZObList* list, const int32_t* keyIds,
                        int keyIdCount);
    void MarkTopics(const model::KVCache* cache, uint32_t topics);

  private:
    void Enqueue(uint32_t topics);
    void StartWorker();
    void WorkerThread();
    int WaitTopics(uint32_t topics);
    void RemoveCoveredOperations(uint32_t mask);
    void StopWorker();

    // Drops the texts built from the settings held (under the connection
    // lock).
    void SettingsChanged();
    // The topic text of the settings, built under the PPD's configuration;
    // null when the configuration cannot be had.
    std::shared_ptr<const std::u16string> BuildTopicText(const model::KVCache& settings) const;

    int EnsureConnected();
    int FetchFeaturesAndInstallables();
    int FetchEmailNotification();
    int FetchMultipleDefaults();
    int FetchVPAttributes();
    void GetPPDThread();

    CBiDiServer& server_;
    std::mutex lock_;  // the connection lock
    std::mutex connectLock_;
    std::condition_variable changed_;
    QZConnectionBlock connectionBlock_{};
    int32_t state_ = kNotConnected;
    model::KVCache cache_;
    uint32_t readyMask_ = 0;
    std::map<model::SoupSlotID, uint32_t> topicRecord_;
    // The topic texts built so far, by topic mask. A text follows from the
    // settings held and their topic record alone, so it holds until either
    // changes (settingsVersion_ counts the changes); a cached question then
    // needs neither the PPD's configuration, which every connection of the
    // PPD shares, nor a walk over the settings.
    std::map<uint32_t, std::shared_ptr<const std::u16string>> texts_;
    uint64_t settingsVersion_ = 0;
    std::vector<std::shared_ptr<CBiDiOperation>> pending_;
    std::thread worker_;
    bool workerRunning_ = false;
    bool work_ = false;
    bool stop_ = false;
    std::u16string ppdPath_;
    std::u16string serverAddress_;
    std::u16string vpName_;

    std::thread ppdFetch_;
    bool ppdStarted_ = false;
    bool ppdDone_ = false;
    bool ppdFailed_ = false;
    std::u16string ppdTarget_;
};

}  // namespace bidiserver
