/*
 * Runs a thread that, every watchdog period, reaps the server's closed connections and stops
 * listening once the host reports idleness; Cancel wakes the wait and ends it without stopping.
 */
#include "bidiserver/watchdog.h"

#include <chrono>

namespace bidiserver {

Watchdog::Watchdog(ServerHost& host, ServerTimes times, std::function<bool()> stopListening)
    : host_(host), times_(times), stopListening_(std::move(stopListening)) {
    thread_ = std::thread([this] { Run(); });
}

Watchdog::~Watchdog() {
    // Cancel comes first, or Join would block until the host went idle.
    Cancel();
    Join();
}

void Watchdog::Join() {
    if (thread_.joinable()) thread_.join();
}

void Watchdog::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    wake_.notify_all();
}

void Watchdog::Run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The predicate returns true at once when Cancel ran before the wait, and it ignores
            // spurious wakeups.
            if (wake_.wait_for(lock, std::chrono::milliseconds(times_.watchdogMs),
                               [this] { return cancelled_; })) {
                return;
            }
        }
        host_.Server().Reap();
        // A false answer loops to try again one period later.
        if (host_.StopIfIdle(times_.idleMs, stopListening_)) {
            stopped_ = true;
            return;
        }
    }
}

}  // namespace bidiserver
