#include "bidiserver/host.h"

#include "platform/kernel/mapping.h"

namespace bidiserver {

ServerHost::ServerHost(const char16_t* libraryPath)
    : share_(integration::kBiDiShareGuid, libraryPath),
      shareMutex_(integration::kBiDiShareMutexName) {
    model::AutoLock hold(&shareMutex_);
    server_ = std::make_unique<CBiDiServer>(share_.GetServerCount() == 0 ? libraryPath : nullptr);
    share_.AddServer();
    counted_ = true;
}

ServerHost::~ServerHost() {
    // The server's end waits for its threads and the library: never while
    // holding the mutex that every UI process of the PPD needs.
    server_.reset();
    StopCounting();
}

void ServerHost::StopCounting() {
    model::AutoLock hold(&shareMutex_);
    if (counted_) share_.RemoveServer();
    counted_ = false;
}

bool ServerHost::StopIfIdle(uint32_t idleMs, const std::function<bool()>& stopListening) {
    model::AutoLock hold(&shareMutex_);
    // The count first: a client whose process died is dropped from it here,
    // and that is a change of the count, from which the idle time runs.
    if (share_.GetClientCount() != 0 ||
        static_cast<uint32_t>(GetTickCount() - share_.GetLastChangeTick()) < idleMs ||
        !stopListening()) {
        return false;
    }
    // No longer serving (the endpoint is free again), whatever calls still
    // finish: a UI process that comes now must start a server of its own.
    StopCounting();
    return true;
}

}  // namespace bidiserver
