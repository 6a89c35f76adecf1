// The two-way server's process-wide object: the print-server access library
// (.QSI) it loaded, the library's access handle, the connections of the
// clients, the idle watchdog's work and the one network discovery.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bidiserver/qzobjects.h"
#include "platform/kernel/module.h"

namespace bidiserver {

class CBiDiConnection;

// The library's 16 entry points, in export order; every one is required.
struct ServerApiTable {
    QZServerInitializeFn initialize;
    QZServerTerminateFn terminate;
    QZServerConnectFn connect;
    QZServerDisconnectFn disconnect;
    QZServerGetListFn getInstallablesList;
    QZServerFreeListFn freeInstallablesList;
    QZServerGetListFn getFeaturesList;
    QZServerFreeListFn freeFeaturesList;
    QZServerGetEMailNotifyInfoFn getEMailNotifyInfo;
    QZServerGetListFn getMultipleDefaults;
    QZServerFreeListFn freeMultipleDefaults;
    QZServerGetVPAttributesFn getVPAttributes;
    QZServerFreeVPAttributesFn freeVPAttributes;
    QZServerDiscoverFn discover;
    QZServerFreeDiscoverFn freeDiscover;
    QZServerGetPPDFn getPPD;
};
static_assert(sizeof(ServerApiTable) == 16 * sizeof(void*));

// Null without a module or when one export is missing.
std::unique_ptr<ServerApiTable> BindServerApi(HMODULE module);

// 1 when path (platform form) names a file directly inside the folder (a
// POSIX path), without "." or ".." on the way.
int IsPathInFolder(const char16_t* path, const std::string& folder);
// 1 when path names a PPD the server serves: a regular file (not a link)
// with the extension ".PPD", in any case, directly inside the folder.
int IsServedPpd(const char16_t* path, const std::string& folder);
// 1 when path may receive a fetched PPD: a ".PPD" name directly inside the
// folder that is missing or a regular file (never a link, never one of the
// model's modules or programs), and whose cache name no other PPD there has.
int IsPpdTarget(const char16_t* path, const std::string& folder);

// How long the server waits, and what a client may hold, each a DWORD value
// of HKLM "SOFTWARE\QZX\bidiserver" when present: the idle time after the
// last client (60 s, "IdleMilliseconds"), the watchdog's period (15 s,
// "WatchdogMilliseconds"), the time to complete an RPC frame once begun (5 s,
// "FrameMilliseconds"), the wait for calls still running once the server
// stops (30 s, "StopWaitMilliseconds"), the connections of one client
// process (64, "ConnectionsPerProcess") and how long a client's question
// waits for the print server's answer (5 s, "TopicWaitMilliseconds").
struct ServerTimes {
    uint32_t idleMs = 60000;
    uint32_t watchdogMs = 15000;
    uint32_t frameMs = 5000;
    uint32_t stopWaitMs = 30000;
    uint32_t connectionsPerProcess = 64;
    uint32_t topicWaitMs = 5000;
};
ServerTimes ReadServerTimes();

class CBiDiServer {
  public:
    // Loads the library at libraryPath when it is a trusted file (regular,
    // owned by root or this user, not writable by others) and binds its
    // table; nothing for a null path.
    explicit CBiDiServer(const char16_t* libraryPath);
    virtual ~CBiDiServer();
    CBiDiServer(const CBiDiServer&) = delete;
    CBiDiServer& operator=(const CBiDiServer&) = delete;

    bool HasApi() const { return api_ != nullptr; }
    const ServerApiTable* Api() const { return api_.get(); }
    QZAccess* Access() { return &accessHandle_; }
    // The folder of the library: the PPDs this server serves live there.
    const std::string& Folder() const { return folder_; }

    // Opens the library's access when it is not open; 1 when it is open.
    int OpenAccess();
    int ConnectConnection(CBiDiConnection* connection);
    int DisconnectConnection(CBiDiConnection* connection);
    // Ends every connection and terminates the library's access: 1 when it
    // was open and has been terminated.
    int CloseSession();

    // A new connection, listed; null for a PPD path outside the server's
    // folder, a missing path or address, or a server without library.
    std::shared_ptr<CBiDiConnection> Connect(const char16_t* ppdPath, const char16_t* serverAddress,
                                             const char16_t* vpName);
    // Marks the connection closing and takes it out of the list; the caller
    // drops its reference after that, and the last reference ends it.
    void Disconnect(const std::shared_ptr<CBiDiConnection>& connection);
    // Takes closing connections out of the list (the watchdog's reaping).
    void Reap();
    std::size_t ConnectionCount();

    int StartDiscover(const std::u16string& text1, const std::u16string& text2, int32_t number);
    // The discovery's bytes widened to UTF-16, as many elements as bytes.
    int Discover(const std::u16string& text1, const std::u16string& text2, int32_t number,
                 std::u16string& data);

  private:
    void DiscoverThread();
    void EndDiscovery();

    std::mutex lock_;  // the server lock
    std::vector<std::shared_ptr<CBiDiConnection>> connections_;
    QZAccess accessHandle_ = nullptr;
    HMODULE module_ = nullptr;
    std::unique_ptr<ServerApiTable> api_;
    int accessOpen_ = 0;
    bool sessionClosed_ = false;  // terminated: never opened again
    std::string folder_;

    // Discovery: one per process. The thread is kept until its result has
    // been collected.
    std::condition_variable discoveryDone_;
    bool discoveryStored_ = false;
    bool discoveryFinished_ = false;
    uint64_t discoveryGeneration_ = 0;
    std::thread discoveryThread_;
    std::vector<unsigned char> discoveryResult_;
    bool discoveryHasResult_ = false;
    std::u16string discoveryText1_;
    std::u16string discoveryText2_;
    int32_t discoveryNumber_ = 0;
};

}  // namespace bidiserver
