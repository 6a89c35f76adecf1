#include "bidiserver/server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "bidiserver/connection.h"
#include "model/cfgsettings.h"
#include "model/strutil.h"
#include "platform/kernel/file.h"
#include "platform/kernel/registry.h"

namespace bidiserver {

namespace {

namespace fs = std::filesystem;

std::string Posix(const char16_t* path) {
    std::string out;
    if (path == nullptr || !platform::PosixPath(path, out)) return {};
    return out;
}

uint32_t ReadSetting(HKEY key, const char16_t* name, uint32_t fallback) {
    DWORD value = 0;
    DWORD type = 0;
    DWORD bytes = sizeof value;
    if (key == nullptr ||
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || value == 0) {
        return fallback;
    }
    return value;
}

}  // namespace

std::unique_ptr<ServerApiTable> BindServerApi(HMODULE module) {
    if (module == nullptr) return nullptr;
    auto table = std::make_unique<ServerApiTable>();
    auto* slots = reinterpret_cast<FARPROC*>(table.get());
    for (int i = 0; i < 16; ++i) {
        slots[i] = GetProcAddress(module, kQZServerExports[i]);
        if (slots[i] == nullptr) return nullptr;
    }
    return table;
}

int IsPathInFolder(const char16_t* path, const std::string& folder) {
    const std::string file = Posix(path);
    if (file.empty() || folder.empty()) return 0;
    const fs::path p(file);
    for (const auto& part : p) {
        if (part == "." || part == "..") return 0;
    }
    if (!p.has_filename()) return 0;
    std::error_code error;
    const fs::path parent = fs::weakly_canonical(p.parent_path(), error);
    if (error) return 0;
    const fs::path own = fs::weakly_canonical(fs::path(folder), error);
    return !error && parent == own ? 1 : 0;
}

namespace {

bool HasPpdExtension(const fs::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension == ".PPD" && file.stem() != "";
}

}  // namespace

int IsServedPpd(const char16_t* path, const std::string& folder) {
    if (!IsPathInFolder(path, folder)) return 0;
    const fs::path file(Posix(path));
    struct stat st {};
    // Two PPDs of one cache name would each be served the other's settings.
    return HasPpdExtension(file) && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                   !model::AnotherPpdSharesCache(path)
               ? 1
               : 0;
}

int IsPpdTarget(const char16_t* path, const std::string& folder) {
    if (!IsPathInFolder(path, folder)) return 0;
    const fs::path file(Posix(path));
    // A second PPD of one cache name would take both out of service.
    if (!HasPpdExtension(file) || model::AnotherPpdSharesCache(path)) return 0;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? 1 : 0;
    return errno == ENOENT ? 1 : 0;
}

ServerTimes ReadServerTimes() {
    ServerTimes times;
    platform::ScopedKey key;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QZX\\bidiserver", key.Out()) == ERROR_SUCCESS) {
        times.idleMs = ReadSetting(key.get(), u"IdleMilliseconds", times.idleMs);
        times.watchdogMs = ReadSetting(key.get(), u"WatchdogMilliseconds", times.watchdogMs);
        times.frameMs = ReadSetting(key.get(), u"FrameMilliseconds", times.frameMs);
        times.stopWaitMs = ReadSetting(key.get(), u"StopWaitMilliseconds", times.stopWaitMs);
        times.connectionsPerProcess =
            ReadSetting(key.get(), u"ConnectionsPerProcess", times.connectionsPerProcess);
        times.topicWaitMs = ReadSetting(key.get(), u"TopicWaitMilliseconds", times.topicWaitMs);
    }
    return times;
}

CBiDiServer::CBiDiServer(const char16_t* libraryPath) {
    if (libraryPath == nullptr) return;
    folder_ = fs::path(Posix(libraryPath)).parent_path().string();
    // The library runs with the server's rights: only a file that no other
    // user can have put there or changed is loaded.
    module_ = platform::LoadTrustedLibrary(libraryPath);
    api_ = BindServerApi(module_);
}

CBiDiServer::~CBiDiServer() {
    // A discovery thread works with the library and this object: it is
    // waited for before either goes. The cross-process mutex is not held
    // here (the owner of the shared block takes it only to lower the count).
    EndDiscovery();
    CloseSession();
    if (module_ != nullptr) FreeLibrary(module_);
}

int CBiDiServer::OpenAccess() {
    std::lock_guard lock(lock_);
    if (api_ != nullptr && accessOpen_ == 0 && !sessionClosed_ &&
        api_->initialize(&accessHandle_) >= 0) {
        accessOpen_ = 1;
    }
    return accessOpen_;
}

int CBiDiServer::ConnectConnection(CBiDiConnection* connection) {
    if (connection == nullptr) return 0;
    const int open = OpenAccess();
    // The worker and an RPC thread (a PPD fetch) may both find the
    // connection unconnected: one of them connects, the other finds it done.
    std::lock_guard connecting(connection->ConnectLock());
    const int32_t state = connection->State();
    if (state == kConnected || state == kConnectFailed || !open) return 0;
    const bool connected = api_->connect(&accessHandle_, connection->ServerAddress().c_str(),
                                         connection->Block()) >= 0;
    connection->SetConnectOutcome(connected);
    return connected ? 1 : 0;
}

int CBiDiServer::DisconnectConnection(CBiDiConnection* connection) {
    if (connection == nullptr) return 0;
    if (connection->State() == kConnected) api_->disconnect(&accessHandle_, connection->Block());
    connection->WaitAllAndReset();
    return 1;
}

int CBiDiServer::CloseSession() {
    std::vector<std::shared_ptr<CBiDiConnection>> connections;
    {
        // From here on no connection is made: every one that will ever use
        // the library's access is in this list.
        std::lock_guard lock(lock_);
        sessionClosed_ = true;
        connections.swap(connections_);
    }
    // A connection may still be referenced by a call in flight: each is
    // shut down here, before the library's access ends, whoever drops it last.
    for (const auto& connection : connections) connection->Shutdown();
    connections.clear();
    std::lock_guard lock(lock_);
    if (accessOpen_ != 1) return 0;
    api_->terminate(&accessHandle_);
    accessOpen_ = 0;
    return 1;
}

std::shared_ptr<CBiDiConnection> CBiDiServer::Connect(const char16_t* ppdPath,
                                                      const char16_t* serverAddress,
                                                      const char16_t* vpName) {
    if (ppdPath == nullptr || serverAddress == nullptr || api_ == nullptr) return nullptr;
    // The PPD is parsed and its cache written beside it: only PPDs of the
    // folder this server was installed in are served, never another file of
    // it whose cache would pass for the PPD's.
    if (!IsServedPpd(ppdPath, folder_)) return nullptr;
    auto connection = std::make_shared<CBiDiConnection>(*this, ppdPath, serverAddress, vpName);
    std::lock_guard lock(lock_);
    if (sessionClosed_) return nullptr;
    connections_.push_back(connection);
    return connection;
}

void CBiDiServer::Disconnect(const std::shared_ptr<CBiDiConnection>& connection) {
    if (!connection) return;
    std::fputs("Request to shutdown\n", stdout);
    std::fflush(stdout);
    connection->closing = 1;
    std::lock_guard lock(lock_);
    std::erase(connections_, connection);
}

void CBiDiServer::Reap() {
    std::vector<std::shared_ptr<CBiDiConnection>> reaped;
    {
        std::lock_guard lock(lock_);
        auto keep = std::stable_partition(
            connections_.begin(), connections_.end(),
            [](const auto& connection) { return connection && connection->closing == 0; });
        reaped.assign(std::make_move_iterator(keep), std::make_move_iterator(connections_.end()));
        connections_.erase(keep, connections_.end());
    }
    // Connections end outside the server lock: their end waits for their
    // worker.
}

std::size_t CBiDiServer::ConnectionCount() {
    std::lock_guard lock(lock_);
    return connections_.size();
}

int CBiDiServer::StartDiscover(const std::u16string& text1, const std::u16string& text2,
                               int32_t number) {
    std::thread finished;
    {
        std::lock_guard lock(lock_);
        if (discoveryStored_) return text1 == discoveryText1_ && text2 == discoveryText2_ ? 1 : 0;
        if (api_ == nullptr) return 0;
        discoveryText1_ = text1;
        discoveryText2_ = text2;
        discoveryNumber_ = number;
        discoveryStored_ = true;
        discoveryFinished_ = false;
        discoveryHasResult_ = false;
        discoveryResult_.clear();
        ++discoveryGeneration_;
        finished = std::move(discoveryThread_);
        discoveryThread_ = std::thread([this] { DiscoverThread(); });
    }
    if (finished.joinable()) finished.join();
    return 1;
}

void CBiDiServer::DiscoverThread() {
    std::u16string text1, text2;
    int32_t number = 0;
    {
        std::lock_guard lock(lock_);
        text1 = discoveryText1_;
        text2 = discoveryText2_;
        number = discoveryNumber_;
    }
    if (OpenAccess()) {
        uint32_t size = 0;
        unsigned char* bytes = nullptr;
        if (api_->discover(&accessHandle_, &size, &bytes, text1.c_str(), text2.c_str(), number) >=
            0) {
            std::lock_guard lock(lock_);
            if (bytes != nullptr) discoveryResult_.assign(bytes, bytes + size);
            discoveryHasResult_ = bytes != nullptr;
            api_->freeDiscover(&accessHandle_, &bytes);
        }
    }
    std::lock_guard lock(lock_);
    discoveryFinished_ = true;
    discoveryDone_.notify_all();
}

int CBiDiServer::Discover(const std::u16string& text1, const std::u16string& text2, int32_t number,
                          std::u16string& data) {
    data.clear();
    if (!StartDiscover(text1, text2, number)) return 0;
    std::vector<unsigned char> bytes;
    bool collected = false;
    std::thread ended;
    {
        std::unique_lock lock(lock_);
        const uint64_t generation = discoveryGeneration_;
        discoveryDone_.wait(lock, [&] {
            return generation != discoveryGeneration_ || !discoveryStored_ || discoveryFinished_;
        });
        if (generation != discoveryGeneration_ || !discoveryStored_) return 0;
        collected = discoveryHasResult_;
        bytes.swap(discoveryResult_);
        discoveryStored_ = false;
        discoveryHasResult_ = false;
        ended = std::move(discoveryThread_);
    }
    if (ended.joinable()) ended.join();
    if (!collected) return 0;
    // The result is widened from exactly its bytes: it is not terminated,
    // and may be empty.
    data.assign(bytes.size(), u'\0');
    if (!bytes.empty()) {
        std::unique_ptr<char16_t[]> wide;
        const std::size_t chars = model::StrConvert().ToWide(
            wide, reinterpret_cast<const char*>(bytes.data()), bytes.size(), true);
        std::copy_n(wide.get(), std::min(chars, data.size()), data.begin());
    }
    return 1;
}

void CBiDiServer::EndDiscovery() {
    std::thread ended;
    {
        std::lock_guard lock(lock_);
        discoveryStored_ = false;
        discoveryResult_.clear();
        ended = std::move(discoveryThread_);
        discoveryDone_.notify_all();
    }
    if (ended.joinable()) ended.join();
}

}  // namespace bidiserver
