#include "bidiserver/host.h"

#include "platform/kernel/mapping.h"

namespace bidiserver {

ServerHost::ServerHost(const char16_t* libraryPath)
    : share_(integration::kBiDiShareGuid, libraryPath),
      shareMutex_(integration::kBiDiShareMutexName) {
    model::AutoLock hold(&shareMutex_);
    server_ = std::make_unique<CBiDiServer>(share_.GetServerCount() == 0 ? libraryPath : nullptr);
    share_.AddServer();
}

ServerHost::~ServerHost() {
    // The server's end waits for its threads and the library: never while
    // holding the mutex that every UI process of the PPD needs.
    server_.reset();
    model::AutoLock hold(&shareMutex_);
    share_.RemoveServer();
}

bool ServerHost::StopIfIdle(uint32_t idleMs, const std::function<bool()>& stopListening) {
    if (static_cast<uint32_t>(GetTickCount() - share_.GetLastChangeTick()) < idleMs) return false;
    model::AutoLock hold(&shareMutex_);
    return share_.GetClientCount() == 0 && stopListening();
}

}  // namespace bidiserver
