/*
 * Connects this UI process to the PPD's two-way server without blocking the caller. The
 * constructor counts itself as a client in the shared block under the cross-process mutex, starts
 * a server when none is counted, and launches a thread that connects. The thread's outcome reaches
 * Settle, which sends any topic requests queued so far. Every query first waits, bounded by
 * waitMs_, for that outcome, and then calls the link under lock_. The destructor joins the thread,
 * disconnects and gives up the client count.
 */
#include "integration/bidiclient.h"

#include <algorithm>
#include <chrono>

#include "integration/topictext.h"
#include "model/entryguard.h"
#include "model/strutil.h"

namespace integration {

namespace {

// A null argument becomes an empty string, so the members are never built from null.
std::u16string Copy(const char16_t* text) {
    return text != nullptr ? text : u"";
}

}  // namespace

CBiDiClient::CBiDiClient(const char16_t* serverProgram, const char16_t* ppdPath,
                         const char16_t* serverAddress, const char16_t* vpName,
                         std::shared_ptr<BiDiLink> link)
    : share_(kBiDiShareGuid, ppdPath), shareMutex_(kBiDiShareMutexName), link_(std::move(link)) {
    model::AutoLock hold(&shareMutex_);
    serverProgram_ = Copy(serverProgram);
    vpName_ = Copy(vpName);
    if (ppdPath != nullptr) {
        // The server library path is the PPD path with a .QSI extension. If that path cannot be
        // made, ppdPath_ and libraryPath_ stay empty and Spawn does nothing.
        if (auto library = model::NewPathWithExtension(ppdPath, u".QSI")) {
            ppdPath_ = ppdPath;
            libraryPath_ = library.get();
        }
    }
    serverAddress_ = Copy(serverAddress);
    share_.AttachClient();
    // Attached, the client is made whatever follows (only its destructor
    // detaches it): without a connect thread it counts as failed.
    const bool started = model::GuardEntry(false, [&] {
        if (share_.GetServerCount() == 0) Spawn();
        connectThread_ = std::thread([this] { ConnectThread(); });
        return true;
    });
    // Marking the attempt as failed right away lets waiting queries return at once instead of
    // waiting out waitMs_.
    if (!started) Settle(nullptr);
}

// The thread is joined before connected_ and context_ are read, so both hold their final values
// and need no lock.
CBiDiClient::~CBiDiClient() {
    // The connect attempt is bounded by the link's own time-outs.
    if (connectThread_.joinable()) connectThread_.join();
    if (connected_ == 1 && link_) link_->Disconnect(&context_);
    model::AutoLock hold(&shareMutex_);
    share_.DetachClient();
}

// spawned_ is set whether or not the process actually starts, because SpawnBiDiServer reports
// nothing.
void CBiDiClient::Spawn() {
    if (serverProgram_.empty() || libraryPath_.empty()) return;
    SpawnBiDiServer(serverProgram_.c_str(), libraryPath_.c_str());
    spawned_ = true;
}

void CBiDiClient::ConnectThread() {
    Settle(model::GuardEntry<void*>(nullptr, [this] { return Connect(); }));
}

// The endpoint is the shared block's name, so with no path or no block there is nothing to connect
// to and the result is null.
void* CBiDiClient::Connect() {
    void* context = nullptr;
    const char16_t* endpoint = share_.GetName();
    if (link_ && endpoint != nullptr) {
        context =
            link_->Connect(endpoint, ppdPath_.c_str(), serverAddress_.c_str(), vpName_.c_str());
        // The retry runs at most once, only when the constructor did not spawn, and only if the
        // count is still zero under the mutex.
        if (context == nullptr && !spawned_) {
            // The server that was counted has gone (its count was dropped
            // with it) or never answered: start one and try once more.
            bool retry = false;
            {
                model::AutoLock hold(&shareMutex_);
                if (share_.GetServerCount() == 0) {
                    Spawn();
                    retry = spawned_;
                }
            }
            if (retry) {
                context = link_->Connect(endpoint, ppdPath_.c_str(), serverAddress_.c_str(),
                                         vpName_.c_str());
            }
        }
    }
    return context;
}

// queueing_ is cleared in both branches. After a success, later requests go straight to the link.
// After a failure, they are not sent at all.
void CBiDiClient::Settle(void* context) {
    std::lock_guard lock(lock_);
    if (context != nullptr) {
        connected_ = 1;
        context_ = context;
        queueing_ = 0;
        Flush();
    } else {
        queueing_ = 0;
    }
    finished_ = true;
    done_.notify_all();
}

// The caller holds lock_. Requests go out in the order they were made.
void CBiDiClient::Flush() {
    for (int32_t topics : queue_) link_->RequestTopics(context_, topics);
    queue_.clear();
}

void CBiDiClient::RequestTopics(int32_t topics) {
    std::lock_guard lock(lock_);
    if (queueing_ == 1) {
        queue_.push_back(topics);
    } else if (connected_ == 1) {
        queue_.push_back(topics);
        Flush();
    }
}

// At time-out, wait_for returns the predicate's value, false. With SetWaitMs(3000), a query gives
// up after 3 s, and the next query waits again.
bool CBiDiClient::WaitConnected() {
    std::unique_lock lock(lock_);
    return done_.wait_for(lock, std::chrono::milliseconds(waitMs_.load()), [this] {
        return finished_;
    }) && connected_ == 1;
}

// Any link answer other than 1 counts as not connected.
int CBiDiClient::IsConnected() {
    if (!WaitConnected()) return 0;
    std::lock_guard lock(lock_);
    return link_->IsConnected(context_) == 1 ? 1 : 0;
}

int CBiDiClient::IsConnectedTo(const char16_t* serverAddress) {
    if (serverAddress == nullptr || !WaitConnected()) return 0;
    const std::u16string address = serverAddress;
    std::lock_guard lock(lock_);
    return link_->IsConnectedTo(context_, address.c_str()) == 1 ? 1 : 0;
}

// count is zeroed first, so every failure also reports 0 characters. The link's buffer is freed on
// every path where it was handed back. With received 5, the copy holds exactly 5 characters and
// need not end in a terminator.
std::unique_ptr<char16_t[]> CBiDiClient::GetTopicText(int32_t topics, std::size_t* count) {
    if (count != nullptr) *count = 0;
    if (!WaitConnected()) return nullptr;
    std::lock_guard lock(lock_);
    int32_t received = 0;
    char16_t* text = nullptr;
    if (link_->GetTopicText(context_, topics, &received, &text) == 0 || text == nullptr ||
        received <= 0) {
        if (text != nullptr) link_->FreeText(text);
        return nullptr;
    }
    auto copy = std::make_unique<char16_t[]>(static_cast<std::size_t>(received));
    std::copy_n(text, received, copy.get());
    link_->FreeText(text);
    if (count != nullptr) *count = static_cast<std::size_t>(received);
    return copy;
}

bool CBiDiClient::ApplyTopics(model::CfgSettings* cfg, model::OptionForest* forest,
                              model::KVCache* destination, int32_t topics) {
    std::size_t count = 0;
    const std::unique_ptr<char16_t[]> text = GetTopicText(topics, &count);
    if (!text) return false;
    return ApplyTopicText(cfg, forest, destination, text.get(), count);
}

}  // namespace integration
