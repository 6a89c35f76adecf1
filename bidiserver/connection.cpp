/*
 * Serves one PPD's bidi topics for a server. Callers ask for a bitmask of topics; each request is
 * queued as an operation for one worker thread, which connects, fetches each asked topic not yet
 * ready through the server's API table, merges the library's key/value lists into settings the
 * PPD's configuration knows, and marks the topics ready. Waiters block on the one condition
 * variable under lock_ until an operation covering their topics is released. TopicText builds and
 * caches text per mask from the ready settings; a separate thread fetches a PPD into the server's
 * folder.
 */
#include "bidiserver/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bidiserver/server.h"
#include "model/cfgmanager.h"
#include "model/cfgsettings.h"
#include "model/keytable.h"
#include "platform/base/text.h"
#include "platform/base/wstr.h"
#include "platform/kernel/fd.h"
#include "platform/kernel/file.h"
#include "platform/kernel/sysio.h"

namespace bidiserver {

namespace {

// The PPD's own settings of these keys come first in the defaults topic.
constexpr int32_t kDefaultKeyIds[] = {5081, 5082, 5083, 5162, 5163};

// A null argument gives an empty string, so the members never hold null.
std::u16string Copy(const char16_t* text) {
    return text != nullptr ? text : u"";
}

// A configuration held for a scope.
class HeldCfg {
  public:
    // path_ is declared before cfg_, so it is built first and cfg_'s acquire can use it; the
    // release runs only when the acquire returned a configuration, and copying is refused so it
    // runs once.
    explicit HeldCfg(const std::u16string& ppdPath)
        : path_(ppdPath), cfg_(model::AcquireCfgSettings(nullptr, path_.c_str())) {}
    ~HeldCfg() {
        if (cfg_ != nullptr) model::ReleaseCfgSettings(nullptr, path_.c_str(), cfg_);
    }
    HeldCfg(const HeldCfg&) = delete;
    HeldCfg& operator=(const HeldCfg&) = delete;
    model::CfgSettings* get() const { return cfg_; }

  private:
    std::u16string path_;
    model::CfgSettings* cfg_;
};

}  // namespace

CBiDiConnection::CBiDiConnection(CBiDiServer& server, const char16_t* ppdPath,
                                 const char16_t* serverAddress, const char16_t* vpName)
    : server_(server),
      ppdPath_(Copy(ppdPath)),
      serverAddress_(Copy(serverAddress)),
      vpName_(Copy(vpName)) {}

CBiDiConnection::~CBiDiConnection() {
    Shutdown();
}

// The worker is stopped first so no topic fetch is inside the library during the disconnect; a
// second call finds no thread left to join.
void CBiDiConnection::Shutdown() {
    StopWorker();
    if (State() == kConnected) server_.DisconnectConnection(this);
    // A running PPD fetch is inside the library with this connection's
    // block: it must return before the block goes.
    if (ppdFetch_.joinable()) ppdFetch_.join();
}

int32_t CBiDiConnection::State() {
    std::lock_guard lock(lock_);
    return state_;
}

uint32_t CBiDiConnection::ReadyMask() {
    std::lock_guard lock(lock_);
    return readyMask_;
}

// Once connected, later outcomes are ignored; a new connection drops the cached settings, their
// topic records and the ready bits, and bumps the version so no text built before it is reused.
void CBiDiConnection::SetConnectOutcome(bool connected) {
    std::lock_guard lock(lock_);
    if (state_ == kConnected) return;
    state_ = connected ? kConnected : kConnectFailed;
    if (connected) {
        cache_.Clear();
        topicRecord_.clear();
        readyMask_ = 0;
        SettingsChanged();
    }
}

// Callers hold lock_; a TopicText build that began under the old version will not be cached.
void CBiDiConnection::SettingsChanged() {
    ++settingsVersion_;
    texts_.clear();
}

// A zero mask queues nothing but still wakes the worker; after StopWorker nothing is queued.
void CBiDiConnection::Enqueue(uint32_t topics) {
    std::lock_guard lock(lock_);
    if (stop_) return;
    if (topics != 0) pending_.push_back(std::make_shared<CBiDiOperation>(topics));
    work_ = true;
    changed_.notify_all();
}

// A worker that returned leaves its thread joinable: it is moved out and joined after unlocking,
// since it may still be releasing lock_ on its way out.
void CBiDiConnection::StartWorker() {
    std::unique_lock lock(lock_);
    if (workerRunning_ || stop_) return;
    std::thread finished = std::move(worker_);
    workerRunning_ = true;
    worker_ = std::thread([this] { WorkerThread(); });
    lock.unlock();
    if (finished.joinable()) finished.join();
}

// Returns at once without waiting; 1 means the topics are ready or queued.
int CBiDiConnection::Request(uint32_t topics) {
    // Unknown bits would be queued and never served: such a request is
    // refused whole.
    if (topics == 0 || (topics & ~kKnownTopics) != 0) return 0;
    if ((ReadyMask() & topics) == topics) return 1;
    Enqueue(topics);
    StartWorker();
    return 1;
}

// Takes the first unreleased operation and a snapshot of the ready bits, fetches outside the lock,
// then releases every queued operation whose topics the fetch covered. Released operations stay
// queued until a waiter removes them. A failed fetch still releases them; the topic's bit just
// stays clear. With nothing to do and stop_ set, it clears workerRunning_ and returns.
void CBiDiConnection::WorkerThread() {
    for (;;) {
        uint32_t asked = 0;
        uint32_t ready = 0;
        {
            std::unique_lock lock(lock_);
            for (;;) {
                auto found = std::find_if(pending_.begin(), pending_.end(),
                                          [](const auto& op) { return op && !op->released; });
                if (found != pending_.end()) {
                    asked = (*found)->topics;
                    ready = readyMask_;
                    break;
                }
                if (stop_) {
                    workerRunning_ = false;
                    changed_.notify_all();
                    return;
                }
                changed_.wait(lock, [this] { return work_ || stop_; });
                work_ = false;
            }
        }
        // Example: asked Features|Email with Features already ready fetches only the e-mail topic;
        // both VP bits asked run FetchVPAttributes twice.
        const auto wanted = [&](uint32_t bit) { return (asked & bit) != 0 && (ready & bit) == 0; };
        if (wanted(TopicConnect)) EnsureConnected();
        if (wanted(TopicFeatures)) FetchFeaturesAndInstallables();
        if (wanted(TopicEmail)) FetchEmailNotification();
        if (wanted(TopicDefaults)) FetchMultipleDefaults();
        if (wanted(TopicVPAttributesA)) FetchVPAttributes();
        if (wanted(TopicVPAttributesB)) FetchVPAttributes();
        std::lock_guard lock(lock_);
        // With queued {Features} and {Features|Email} and asked Features, only the first is
        // released.
        for (const auto& op : pending_) {
            if (op && (op->topics & ~asked) == 0) op->released = true;
        }
        changed_.notify_all();
    }
}

namespace {

// One wait for every connection in the process, 5000 ms until SetTopicWaitMs changes it.
std::atomic<unsigned> g_topicWaitMs{5000};

}  // namespace

void CBiDiConnection::SetTopicWaitMs(unsigned ms) {
    g_topicWaitMs = ms;
}

unsigned CBiDiConnection::TopicWaitMs() {
    return g_topicWaitMs.load();
}

// Waits on the oldest queued operation, released or not, until its release or the one deadline for
// the whole call; after a release it removes what that operation covered and checks again. Gives 0
// on timeout, an empty queue while the topics are not ready, or a zero mask.
int CBiDiConnection::WaitTopics(uint32_t topics) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(TopicWaitMs());
    std::unique_lock lock(lock_);
    bool result = topics != 0 && (readyMask_ & topics) == topics;
    while (!result) {
        auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [](const auto& op) { return op != nullptr; });
        if (found == pending_.end()) break;
        const std::shared_ptr<CBiDiOperation> op = *found;
        // The request stays queued for the worker; only this question
        // gives up.
        if (!changed_.wait_until(lock, deadline, [&] { return op->released; })) break;
        lock.unlock();
        RemoveCoveredOperations(op->topics);
        lock.lock();
        result = (readyMask_ & topics) == topics;
    }
    return result ? 1 : 0;
}

// Also removes operations not yet released when their topics lie within mask.
void CBiDiConnection::RemoveCoveredOperations(uint32_t mask) {
    std::lock_guard lock(lock_);
    std::erase_if(pending_, [mask](const auto& op) { return !op || (op->topics & ~mask) == 0; });
}

// Waits until each queued operation is released or the worker has stopped, then returns a
// connection that was connected or had failed at the start to kNotConnected; with no worker, an
// unreleased operation is still removed by its own mask, so the loop ends.
void CBiDiConnection::WaitAllAndReset() {
    int32_t was;
    {
        std::lock_guard lock(lock_);
        was = state_;
    }
    for (;;) {
        std::unique_lock lock(lock_);
        auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [](const auto& op) { return op != nullptr; });
        if (found == pending_.end()) break;
        const std::shared_ptr<CBiDiOperation> op = *found;
        changed_.wait(lock, [&] { return op->released || !workerRunning_; });
        lock.unlock();
        RemoveCoveredOperations(op->topics);
    }
    std::lock_guard lock(lock_);
    if (was == kConnected || was == kConnectFailed) state_ = kNotConnected;
}

// stop_ stays set, so Enqueue and StartWorker refuse afterwards; the worker needs lock_ to see it,
// hence the join after unlocking.
void CBiDiConnection::StopWorker() {
    std::thread worker;
    {
        std::lock_guard lock(lock_);
        // A waiter still holding a request is let go.
        for (const auto& op : pending_) {
            if (op) op->released = true;
        }
        pending_.clear();
        stop_ = true;
        work_ = true;
        changed_.notify_all();
        worker = std::move(worker_);
    }
    // The worker may be inside a library call for this connection: the call
    // must return before the connection goes.
    if (worker.joinable()) worker.join();
}

// Each valid key records every topic that delivered it, so a key from two topics answers to both;
// the ready bits are set even with no settings, as for TopicConnect.
void CBiDiConnection::MarkTopics(const model::KVCache* cache, uint32_t topics) {
    std::lock_guard lock(lock_);
    if (cache != nullptr && topics != 0) {
        for (auto it = cache->MapBegin(); it != cache->MapEnd(); ++it) {
            if (it->first.IsValid()) topicRecord_[it->first] |= topics;
        }
        cache_.Merge(*cache, false);
        SettingsChanged();
    }
    readyMask_ |= topics;
}

// First copies the PPD's own settings of the given key ids into destination, then for each listed
// pair looks up "*" plus the key without spaces, e.g. "Output Format" becomes "*OutputFormat", and
// adopts a clone of that default carrying the library's value. Keys the configuration does not
// know, or values it refuses, are skipped. Returns 0 only when the configuration or an argument is
// missing.
int CBiDiConnection::MergeKeyValList(model::KVCache* destination, const QZObList* list,
                                     const int32_t* keyIds, int keyIdCount) {
    HeldCfg cfg(ppdPath_);
    model::CBaseSoup* soup = cfg.get() != nullptr ? cfg.get()->GetSoup() : nullptr;
    model::KVCache* defaults = cfg.get() != nullptr ? cfg.get()->GetKVCache() : nullptr;
    model::OptionForest* forest = cfg.get() != nullptr ? cfg.get()->GetOptionForest() : nullptr;
    if (soup == nullptr || defaults == nullptr || forest == nullptr || destination == nullptr ||
        list == nullptr) {
        return 0;
    }
    for (int i = 0; keyIds != nullptr && i < keyIdCount; ++i) {
        std::lock_guard lock(lock_);
        const model::SoupSlotID slot = soup->GetPredefinedSlot(keyIds[i], true);
        if (slot.IsValid()) destination->Set(defaults->Find(slot), false);
    }
    std::lock_guard lock(lock_);
    for (QZObNode* position = list->head; position != nullptr;) {
        // GetNext has already advanced position, so skipping a null item still moves on.
        const QZObject* item = *list->GetNext(position);
        if (item == nullptr) continue;
        const auto& pair = *reinterpret_cast<const QZKeyVal*>(item);
        // The library's texts are read within their fields: it need not
        // terminate them.
        const std::u16string_view key = QZKeyText(pair);
        if (key.empty()) continue;
        std::u16string lookup = u"*";
        for (char16_t c : key) {
            if (c != u' ') lookup.push_back(c);
        }
        const model::SoupSlotID slot = soup->Intern(lookup);
        const model::CKeySetting* setting = slot.IsValid() ? defaults->Find(slot) : nullptr;
        if (setting == nullptr) continue;
        std::unique_ptr<model::CKeySetting> clone = setting->Clone();
        const std::u16string keyText(key);
        const std::u16string valueText(QZValueText(pair));
        if (clone && clone->SetText(soup, forest, keyText.c_str(), valueText.c_str())) {
            destination->Adopt(std::move(clone));
        }
    }
    return 1;
}

int CBiDiConnection::EnsureConnected() {
    // Another thread may have connected while this one waited to: what
    // counts is the state afterwards.
    if (State() != kConnected) server_.ConnectConnection(this);
    if (State() != kConnected) return 0;
    MarkTopics(nullptr, TopicConnect);
    return 1;
}

// When the installables call fails, the features merged so far are never marked, so the topic
// stays not ready.
int CBiDiConnection::FetchFeaturesAndInstallables() {
    if (!EnsureConnected()) return 0;
    const ServerApiTable& api = *server_.Api();
    QZObList features(10);
    QZObList installables(10);
    model::KVCache local;
    if (api.getFeaturesList(server_.Access(), Block(), &features, 0) < 0) return 0;
    MergeKeyValList(&local, &features, nullptr, 0);
    api.freeFeaturesList(server_.Access(), Block(), &features);
    if (api.getInstallablesList(server_.Access(), Block(), &installables, 0) < 0) return 0;
    MergeKeyValList(&local, &installables, nullptr, 0);
    api.freeInstallablesList(server_.Access(), Block(), &installables);
    MarkTopics(&local, TopicFeatures);
    return 1;
}

int CBiDiConnection::FetchEmailNotification() {
    if (!EnsureConnected()) return 0;
    QZObList list(10);
    QZKeyVal pair;
    QZEmailNotification notification;
    model::KVCache local;
    if (server_.Api()->getEMailNotifyInfo(server_.Access(), Block(), &notification, 0) < 0) {
        return 0;
    }
    // The notification becomes one pair run through the same merge, so it lands only if the
    // configuration knows "*BIDI_EmailReady".
    QZSetText(pair.key, kQZKeyLength, u"BIDI_EmailReady");
    QZSetText(pair.value, kQZValueLength, notification.ready != 0 ? u"Yes" : u"No");
    if (!list.AddTail(&pair.object)) return 0;
    MergeKeyValList(&local, &list, nullptr, 0);
    MarkTopics(&local, TopicEmail);
    return 1;
}

int CBiDiConnection::FetchMultipleDefaults() {
    if (!EnsureConnected()) return 0;
    const ServerApiTable& api = *server_.Api();
    QZObList list(10);
    model::KVCache local;
    if (api.getMultipleDefaults(server_.Access(), Block(), &list, 0) < 0) return 0;
    // The count 5 is the length of kDefaultKeyIds.
    MergeKeyValList(&local, &list, kDefaultKeyIds, 5);
    api.freeMultipleDefaults(server_.Access(), Block(), &list);
    MarkTopics(&local, TopicDefaults);
    return 1;
}

int CBiDiConnection::FetchVPAttributes() {
    if (!EnsureConnected()) return 0;
    const ServerApiTable& api = *server_.Api();
    QZObList first(10);
    QZObList second(10);
    model::KVCache firstCache;
    model::KVCache secondCache;
    // One call fills both lists; each is marked under its own bit.
    if (api.getVPAttributes(server_.Access(), Block(), vpName_.c_str(), &first, &second) < 0) {
        return 0;
    }
    MergeKeyValList(&firstCache, &first, nullptr, 0);
    MergeKeyValList(&secondCache, &second, nullptr, 0);
    MarkTopics(&firstCache, TopicVPAttributesA);
    MarkTopics(&secondCache, TopicVPAttributesB);
    api.freeVPAttributes(server_.Access(), Block(), &first, &second);
    return 1;
}

// Any bit of the mask selects a setting: Features|Email gathers every setting either delivered.
// Texts are cached per exact mask; unknown bits, a timeout or a missing configuration give the
// shared empty text. Settings are gathered under lock_ and the text is built outside it.
std::shared_ptr<const std::u16string> CBiDiConnection::TopicText(uint32_t topics) {
    static const auto none = std::make_shared<const std::u16string>();
    if (topics == 0 || (topics & ~kKnownTopics) != 0) return none;
    if ((ReadyMask() & topics) != topics) {
        Enqueue(topics);
        StartWorker();
    }
    if (!WaitTopics(topics)) return none;
    model::KVCache local;
    uint64_t version;
    {
        std::lock_guard lock(lock_);
        const auto built = texts_.find(topics);
        if (built != texts_.end()) return built->second;
        version = settingsVersion_;
        for (auto it = cache_.MapBegin(); it != cache_.MapEnd(); ++it) {
            auto record = topicRecord_.find(it->first);
            if (record != topicRecord_.end() && (record->second & topics) != 0) {
                local.Set(cache_.GetAt(it), false);
            }
        }
    }
    std::shared_ptr<const std::u16string> text = BuildTopicText(local);
    if (!text) return none;
    std::lock_guard lock(lock_);
    // Settings that came in meanwhile make a text of their own next time.
    if (version == settingsVersion_) texts_.emplace(topics, text);
    return text;
}

// Two passes: GetText with no buffer gives each length, then each writes at the running offset
// with the room left. Texts of 10 and 6 give a buffer of 17 zeroed characters and the second
// written at 10 with room 6. Returns null without a soup.
std::shared_ptr<const std::u16string> CBiDiConnection::BuildTopicText(
    const model::KVCache& settings) const {
    HeldCfg cfg(ppdPath_);
    model::CBaseSoup* soup = cfg.get() != nullptr ? cfg.get()->GetSoup() : nullptr;
    if (soup == nullptr) return nullptr;
    std::size_t sum = 0;
    for (auto it = settings.MapBegin(); it != settings.MapEnd(); ++it) {
        sum += settings.GetAt(it)->GetText(soup, nullptr, 0);
    }
    // A text may carry a password setting's plain value: it is wiped before
    // its memory goes back.
    const auto wiped = [](std::u16string* text) {
        volatile char16_t* at = text->data();
        for (std::size_t i = 0; i < text->size(); ++i) at[i] = u'\0';
        delete text;
    };
    const std::shared_ptr<std::u16string> text(new std::u16string(), wiped);
    if (sum == 0) return text;
    text->assign(sum + 1, u'\0');
    std::size_t at = 0;
    for (auto it = settings.MapBegin(); it != settings.MapEnd(); ++it) {
        at += settings.GetAt(it)->GetText(soup, text->data() + at, static_cast<unsigned>(sum - at));
    }
    return text;
}

int CBiDiConnection::IsConnectedTo(const char16_t* serverAddress) {
    if ((ReadyMask() & TopicConnect) == 0) {
        Enqueue(TopicConnect);
        StartWorker();
    }
    if (!WaitTopics(TopicConnect) || State() != kConnected) return 0;
    // The name compares case-insensitively; a null address accepts any server.
    return serverAddress == nullptr || _wcsicmp(serverAddress, serverAddress_.c_str()) == 0 ? 1 : 0;
}

// One fetch per connection: a repeat with the same target answers 1, another target 0. The second
// check under the lock covers a fetch started while this one connected.
int CBiDiConnection::StartGetPPD(const char16_t* targetPath) {
    if (targetPath == nullptr) return 0;
    {
        std::lock_guard lock(lock_);
        if (ppdStarted_) return ppdTarget_ == targetPath ? 1 : 0;
    }
    // The fetch writes a file: only a PPD of the folder this server serves,
    // never where a client points (a module, the server itself, a link).
    if (!IsPpdTarget(targetPath, server_.Folder())) return 0;
    if (!EnsureConnected()) return 0;
    std::lock_guard lock(lock_);
    if (ppdStarted_) return ppdTarget_ == targetPath ? 1 : 0;
    ppdTarget_ = targetPath;
    ppdStarted_ = true;
    ppdFetch_ = std::thread([this] { GetPPDThread(); });
    return 1;
}

namespace {

// The library's file replaces the target only when it is a plain file that
// holds something, flushed to the disk first, so that neither an empty file
// nor one lost to a crash takes the PPD's place. A file the library cut
// short and still calls fetched cannot be told from a whole one.
bool PlaceFetchedPpd(const std::string& temporary, const std::string& target,
                     const std::u16string& targetPath) {
    // O_NOFOLLOW refuses a link at the temporary name and O_NONBLOCK keeps a FIFO from blocking
    // the open; fstat then refuses anything but a nonempty regular file. mkstemp made it 0600, so
    // it is opened to 0644.
    const platform::Fd file(
        platform::sysio::Open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size == 0 || ::fchmod(file.get(), 0644) != 0 ||
        platform::sysio::Sync(file.get()) != 0)
        return false;
    // Fetches into two cases of one name that no PPD had when they started
    // would each land: the folder is looked at again, one placing at a time.
    static std::mutex placing;
    std::lock_guard lock(placing);
    return !model::AnotherPpdSharesCache(targetPath.c_str()) &&
           platform::sysio::Rename(temporary.c_str(), target.c_str()) == 0;
}

}  // namespace

void CBiDiConnection::GetPPDThread() {
    // The library writes under a new name of the folder that nobody else
    // can have made; the finished file replaces the target whole, so a
    // reader (or a mapping) of the old one never sees it change.
    bool fetched = false;
    std::string target;
    std::string temporary = server_.Folder() + "/.fetched-ppd-XXXXXX";
    // mkstemp's descriptor is closed at once because the library writes by name; a target with no
    // POSIX path fails without making a file.
    const int fd =
        platform::PosixPath(ppdTarget_.c_str(), target) ? ::mkstemp(temporary.data()) : -1;
    if (fd >= 0) {
        ::close(fd);
        const std::u16string library = platform::Utf8ToUtf16(temporary);
        fetched = server_.Api()->getPPD(server_.Access(), Block(), library.c_str()) >= 0 &&
                  PlaceFetchedPpd(temporary, target, ppdTarget_);
        if (!fetched) platform::sysio::Unlink(temporary.c_str());
    }
    // Failure is published with done under lock_, so GetPPD reads both together.
    std::lock_guard lock(lock_);
    ppdFailed_ = !fetched;
    ppdDone_ = true;
    changed_.notify_all();
}

// Waits with no deadline; after the fetch ends, a call with the same target answers its result at
// once.
int CBiDiConnection::GetPPD(const char16_t* targetPath) {
    if (!StartGetPPD(targetPath)) return 0;
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return ppdDone_; });
    return ppdFailed_ ? 0 : 1;
}

}  // namespace bidiserver
