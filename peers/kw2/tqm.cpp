// The TQM library's nine entry points in the stand-in "kw2.dll": it takes
// over the job-control record, reports its status from a thread of its own
// as the scenario says, answers a queue's attributes from the scenario, and
// hands out memory it counts (see standin.h).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "peers/kw2/standin.h"
#include "platform/base/text.h"

// extern "C" keeps the names unmangled and default visibility exports them, so GetProcAddress
// finds them by these exact names.
#define TQM_EXPORT extern "C" __attribute__((visibility("default")))

namespace kw2 {

namespace {

// There is one per live handle. server and locale are copies taken from the session info, and
// reporter is the status thread, if one was started.
struct TqmSession {
    void* userData = nullptr;
    std::string server;
    std::string locale;
    std::thread reporter;
};

// mutex guards both next and sessions. FindTqm reads sessions without locking, so its callers must
// hold the mutex.
struct Tqm {
    std::mutex mutex;
    // Each successful initialize takes the next value, so a handle is not reused while the library
    // stays loaded.
    Handle next = 0x54510001;
    std::map<Handle, std::unique_ptr<TqmSession>> sessions;

    ~Tqm() {
        // A caller that never terminated still must not leave a thread
        // running into an unloaded library.
        for (auto& [handle, session] : sessions) {
            // The destructor runs during static destruction, which is the last chance to join
            // threads of sessions never terminated.
            if (session->reporter.joinable()) session->reporter.join();
        }
    }
};

Tqm& TheTqm() {
    // The instance is created on first use and destroyed when the library unloads.
    static Tqm tqm;
    return tqm;
}

std::string Hex(Handle handle) {
    std::ostringstream out;
    out << "0x" << std::hex << handle;
    return out.str();
}

Handle AsHandle(const void* context) {
    // This reverses FillJobControl, which stores the handle's value as the record's context.
    return static_cast<Handle>(reinterpret_cast<std::uintptr_t>(context));
}

// Escape makes text fit inside a double-quoted attribute. For example, srv<&>" becomes
// srv&lt;&amp;&gt;&quot;.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Zero, Null and Failed fill the record entries this library serves with fixed answers: 0, null or
// kCallbackFailed.
int Zero() {
    return 0;
}
void* Null() {
    return nullptr;
}
int Failed() {
    return kCallbackFailed;
}

// The library's own release of what it handed out through the record.
int ReleaseBlock(void** block) {
    // Release reports whether the block was one pool 1 had handed out. The caller's pointer is
    // cleared either way.
    if (!block || !*block) return kCallbackFailed;
    const int freed = Release(Pool::Tqm, *block, "the TQM record's release");
    Record(std::string("tqm release freed=") + (freed ? "1" : "0"));
    *block = nullptr;
    return freed ? 0 : kCallbackFailed;
}

// The library's own device description, as the scenario shapes it.
int OwnXml(void* context, char16_t** document) {
    const Handle handle = AsHandle(context);
    // The shape is read from the scenario on every call, and "full" is used when none is set.
    const std::string shape = ScenarioValue("tqm", "xml", "full");
    std::string server, locale;
    bool known = false;
    {
        Tqm& tqm = TheTqm();
        std::lock_guard lock(tqm.mutex);
        const auto found = tqm.sessions.find(handle);
        // The session's texts are copied under the lock, so the document is built without holding
        // it.
        if (found != tqm.sessions.end()) {
            known = true;
            server = found->second->server;
            locale = found->second->locale;
        }
    }
    Record("tqm xml handle=" + Hex(handle) + " shape=" + shape + " known=" + (known ? "1" : "0"));
    // *document is cleared before any later failure, so a caller never keeps a stale pointer; the
    // test checks this for "fail".
    if (!document) return kCallbackFailed;
    *document = nullptr;
    if (!known || shape == "fail") return kCallbackFailed;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF16\"?>\n<TMQData>\n";
    // "no-configuration" drops the Configuration element and "no-options" drops
    // InstallableOptions. Any other shape keeps both.
    if (shape != "no-configuration") {
        xml += " <Configuration locale=\"" + Escape(locale) + "\" encoding=\"UTF8\" server=\"" +
               Escape(server) + "\" source=\"tqm\" />\n";
    }
    xml += " <Device deviceName=\"Queue device\" deviceID=\"7\">\n";
    if (shape != "no-options") {
        xml +=
            "    <InstallableOptions>\n"
            "          <InstalledOptions key=\"TQMOption\" value=\"FromLibrary\"/>\n"
            "    </InstallableOptions>\n";
    }
    xml += "    <Queues><Queue name=\"print\"/></Queues>\n </Device>\n</TMQData>";
    const std::u16string wide = platform::Utf8ToUtf16(xml);
    // The block comes from pool 1, so it counts as outstanding until the record's release hands it
    // back.
    auto* block = static_cast<char16_t*>(Allocate(Pool::Tqm, (wide.size() + 1) * sizeof(char16_t)));
    if (!block) return kCallbackFailed;
    std::memcpy(block, wide.data(), wide.size() * sizeof(char16_t));
    *document = block;
    return 0;
}

// The record's picture entry: this library has no pictures of its own.
std::uint8_t NoPicture(void*, HBITMAP*, std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t) {
    return 0;
}

void Put(unsigned char* record, std::size_t offset, const void* entry) {
    // This copies the pointer's own bytes, 8 on a 64-bit build, into the record at the offset.
    std::memcpy(record + offset, &entry, sizeof entry);
}

template <typename F>
const void* Entry(F* function) {
    return reinterpret_cast<const void*>(function);
}

void FillJobControl(unsigned char* record, Handle handle) {
    // The record is zeroed first and then filled, so any offset not written here stays null.
    std::memset(record, 0, kJobControlSize);
    std::memcpy(record, &kJobControlVersion, sizeof kJobControlVersion);
    // The context is the handle's value, which OwnXml turns back into a handle through AsHandle.
    Put(record, kJobControlContext,
        reinterpret_cast<const void*>(static_cast<std::uintptr_t>(handle)));
    Put(record, kJobControlXml, Entry(&OwnXml));
    for (std::size_t offset : {40, 48, 64, 96, 104, 112, 120}) Put(record, offset, Entry(&Zero));
    Put(record, 72, Entry(&Null));
    Put(record, 80, Entry(&Failed));
    Put(record, kJobControlRelease, Entry(&ReleaseBlock));
    Put(record, kJobControlPicture, Entry(&NoPicture));
}

TqmSession* FindTqm(Handle handle, const char* caller) {
    Tqm& tqm = TheTqm();
    const auto found = tqm.sessions.find(handle);
    if (found != tqm.sessions.end()) return found->second.get();
    // An unknown handle is logged as a VIOLATION and yields null, and every caller turns that null
    // into a failure.
    Record(std::string("VIOLATION ") + caller + " with an unknown TQM handle " + Hex(handle));
    return nullptr;
}

Pairs QueuePairs(const std::map<std::string, Section>& scenario, const std::string& queue,
                 const char* which) {
    // The named queue's section is tried first, then "*". The first section found wins even if it
    // is empty, and with neither present the result is empty.
    for (const std::string& name : {queue, std::string("*")}) {
        const auto found = scenario.find("queue " + name + " " + which);
        if (found == scenario.end()) continue;
        Pairs pairs;
        for (const auto& [key, value] : found->second) {
            pairs.emplace_back(platform::Utf8ToUtf16(key), platform::Utf8ToUtf16(value));
        }
        return pairs;
    }
    return Pairs{};
}

}  // namespace

}  // namespace kw2

using namespace kw2;

TQM_EXPORT int TQMInitialize(const void* sessionInfo, void* jobControl, TqmStatusRecord* status,
                             Handle* handle) {
    // The scenario is read on every call, so a new scenario file takes effect at the next
    // initialize.
    const bool fail = ScenarioValue("tqm", "initialize", "ok") == "fail";
    const std::string report = ScenarioValue("tqm", "status", "ready");
    const auto* info = static_cast<const unsigned char*>(sessionInfo);
    std::ostringstream line;
    line << "TQMInitialize";
    if (info) {
        std::int32_t flags = 0, version = 0;
        std::memcpy(&flags, info + kSessionDataFlags, sizeof flags);
        std::memcpy(&version, info + kSessionVersion, sizeof version);
        line << " server=" << Field(SessionText(info, kSessionServer, 64))
             << " user=" << Field(SessionText(info, kSessionUser, 512))
             << " locale=" << Field(SessionText(info, kSessionLocale, 64))
             << " encoding=" << Field(SessionText(info, kSessionEncoding, 64))
             << " temp=" << (SessionText(info, kSessionTemp, 512).empty() ? "empty" : "given")
             << " flags=" << flags << " version=" << version;
    } else {
        line << " info=null";
    }
    // On failure, no session is made and *handle is left untouched.
    if (fail || !info || !jobControl || !status || !handle) {
        Record(line.str() + " result=4096");
        return kCallbackFailed;
    }
    Tqm& tqm = TheTqm();
    Handle made = 0;
    {
        std::lock_guard lock(tqm.mutex);
        made = tqm.next++;
        auto session = std::make_unique<TqmSession>();
        session->server = SessionText(info, kSessionServer, 64);
        session->locale = SessionText(info, kSessionLocale, 64);
        tqm.sessions[made] = std::move(session);
    }
    // The record is filled outside the lock; it belongs only to this caller.
    FillJobControl(static_cast<unsigned char*>(jobControl), made);
    *handle = made;
    Record(line.str() + " status=" + report + " handle=" + Hex(made) + " result=0");
    if (report == "never") return 0;
    // The lock is held while reporter is stored, so TQMTerminate cannot move the session out
    // before the thread is recorded in it.
    std::lock_guard lock(tqm.mutex);
    // The thread keeps the caller's status pointer, so that record must stay valid until
    // TQMTerminate joins the thread. status is set to kTqmReady in every case, and error is 0 for
    // "ready" and 7 for any other report.
    tqm.sessions[made]->reporter = std::thread([status, report] {
        status->status = kTqmReady;
        status->error = report == "ready" ? 0 : 7;
        Record("tqm status status=" + std::to_string(status->status) +
               " error=" + std::to_string(status->error));
        const int answer = status->callback ? status->callback(status) : -1;
        Record("tqm status callback result=" + std::to_string(answer));
    });
    return 0;
}

TQM_EXPORT int TQMTerminate(Handle handle) {
    // The session is moved out under the lock and joined after the lock is released, so other
    // calls are not kept waiting during the join.
    std::unique_ptr<TqmSession> session;
    {
        Tqm& tqm = TheTqm();
        std::lock_guard lock(tqm.mutex);
        if (FindTqm(handle, "TQMTerminate")) {
            session = std::move(tqm.sessions[handle]);
            tqm.sessions.erase(handle);
        }
    }
    if (session && session->reporter.joinable()) session->reporter.join();
    Record("TQMTerminate handle=" + Hex(handle) + " result=" + (session ? "0" : "4096"));
    return session ? 0 : kCallbackFailed;
}

TQM_EXPORT int TQMDllEnd() {
    // Every call to this export is logged as a VIOLATION.
    Record("VIOLATION TQMDllEnd is bound but never called");
    return 0;
}

TQM_EXPORT int TQMDllEndEx() {
    std::size_t sessions = 0;
    {
        Tqm& tqm = TheTqm();
        std::lock_guard lock(tqm.mutex);
        // DllEndEx only reports the sessions and pool 1's count; it frees nothing.
        sessions = tqm.sessions.size();
    }
    Record("TQMDllEndEx outstanding=" + std::to_string(Outstanding(Pool::Tqm)) +
           " sessions=" + std::to_string(sessions));
    return 0;
}

TQM_EXPORT int TQMAllocMemory(Handle handle, void** block, std::uint64_t size) {
    // Beyond this a request is a caller's mistake, not a document.
    constexpr std::uint64_t kLimit = 256u << 20;
    // A null block or an oversized request allocates nothing. When block is given, *block is set
    // even on failure.
    void* made = block && size <= kLimit ? Allocate(Pool::Tqm, size) : nullptr;
    if (block) *block = made;
    Record("TQMAllocMemory handle=" + Hex(handle) + " size=" + std::to_string(size) +
           " result=" + (made ? "0" : "4096"));
    return made ? 0 : kCallbackFailed;
}

TQM_EXPORT int TQMFreeMemory(Handle handle, void** block) {
    if (!block || !*block) {
        Record("TQMFreeMemory handle=" + Hex(handle) + " block=null");
        return kCallbackFailed;
    }
    // Release checks the block against pool 1 and names this export if the block is unknown. The
    // caller's pointer is cleared either way.
    const int freed = Release(Pool::Tqm, *block, "TQMFreeMemory");
    *block = nullptr;
    Record("TQMFreeMemory handle=" + Hex(handle) + " freed=" + std::to_string(freed) +
           " outstanding=" + std::to_string(Outstanding(Pool::Tqm)));
    return freed ? 0 : kCallbackFailed;
}

TQM_EXPORT int TQMSetUserData(Handle handle, void* data) {
    Tqm& tqm = TheTqm();
    std::lock_guard lock(tqm.mutex);
    TqmSession* session = FindTqm(handle, "TQMSetUserData");
    if (session) session->userData = data;
    Record("TQMSetUserData handle=" + Hex(handle) + " data=" + (data ? "given" : "null"));
    return session ? 0 : kCallbackFailed;
}

TQM_EXPORT int TQMGetUserData(Handle handle, void** data) {
    Tqm& tqm = TheTqm();
    std::lock_guard lock(tqm.mutex);
    TqmSession* session = FindTqm(handle, "TQMGetUserData");
    // *data is set to null for an unknown handle, so the caller never reads an old value.
    if (data) *data = session ? session->userData : nullptr;
    Record("TQMGetUserData handle=" + Hex(handle) + " result=" + (session && data ? "0" : "4096"));
    return session && data ? 0 : kCallbackFailed;
}

TQM_EXPORT int TQMGetQueueAttributes(Handle handle, const char16_t* queue, PairList** listA,
                                     PairList** listB) {
    bool known = false;
    {
        Tqm& tqm = TheTqm();
        std::lock_guard lock(tqm.mutex);
        known = FindTqm(handle, "TQMGetQueueAttributes") != nullptr;
    }
    // The queue name is read with a bound of kMaxText.
    const std::string name = platform::Utf16ToUtf8(ReadText(queue, kMaxText));
    // The scenario is reread on each call.
    const auto scenario = ReadScenario();
    const Pairs a = QueuePairs(scenario, name, "A");
    const Pairs b = QueuePairs(scenario, name, "B");
    // Lists are made only for a known handle and a given out pointer. A list is made even when its
    // pairs are empty, and for an unknown handle both out pointers come back null.
    PairList* madeA = known && listA ? MakePairList(Pool::Tqm, a) : nullptr;
    PairList* madeB = known && listB ? MakePairList(Pool::Tqm, b) : nullptr;
    if (listA) *listA = madeA;
    if (listB) *listB = madeB;
    Record("TQMGetQueueAttributes handle=" + Hex(handle) + " queue=" + Field(name) +
           " A=" + PairsField(madeA ? a : Pairs{}) + " B=" + PairsField(madeB ? b : Pairs{}));
    return known ? 0 : kCallbackFailed;
}
