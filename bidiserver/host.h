// The two-way server of one PPD as its process holds it: the server object,
// counted in the PPD's shared block so that a second server refuses, and the
// idle test of the watchdog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "bidiserver/server.h"
#include "integration/bidishare.h"
#include "model/locks.h"

namespace bidiserver {

class ServerHost {
  public:
    // Loads the library only when no other server is counted; counted in
    // every case until destroyed.
    explicit ServerHost(const char16_t* libraryPath);
    virtual ~ServerHost();
    ServerHost(const ServerHost&) = delete;
    ServerHost& operator=(const ServerHost&) = delete;

    CBiDiServer& Server() { return *server_; }
    // The RPC endpoint: the shared block's name; null when it has none.
    const char16_t* EndpointName() const { return share_.GetName(); }
    // When no client has been attached for idleMs or more, stops the
    // listening through stopListening (true when it stopped) and takes the
    // server out of the count. The shared block's mutex is held across the
    // count and the stop: a UI process that attaches meanwhile would find a
    // server counted that is about to go, and would not start one.
    bool StopIfIdle(uint32_t idleMs, const std::function<bool()>& stopListening);
    // Takes this server out of the shared block's count (once).
    void StopCounting();

  private:
    integration::CBiDiShare share_;
    model::AutoMutex shareMutex_;
    std::unique_ptr<CBiDiServer> server_;
    bool counted_ = false;
};

}  // namespace bidiserver
