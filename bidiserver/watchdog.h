// The server's idle watchdog: every period it lets go of closed connections
// and, once no client has been attached for the idle time, stops the
// server's listening.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "bidiserver/host.h"
#include "bidiserver/server.h"

namespace bidiserver {

class Watchdog {
  public:
    // stopListening returns true when listening has been stopped; a false
    // answer keeps the watchdog going to try again a period later.
    Watchdog(ServerHost& host, ServerTimes times, std::function<bool()> stopListening);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Waits until the watchdog has stopped the listening (or was cancelled).
    void Join();
    // Ends the watchdog without stopping anything.
    void Cancel();
    // True when the watchdog ended by stopping the listening.
    bool StoppedListening() const { return stopped_; }

  private:
    void Run();

    ServerHost& host_;
    ServerTimes times_;
    std::function<bool()> stopListening_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace bidiserver
