// Settings are made on one thread and freed on another, of every size, and
// some outlive the freeing thread's own memory of freed settings: each must
// keep its own bytes all the while.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/keysetting.h"

namespace model {
namespace {

// A setting that can tell whether its bytes are still its own.
class Marked : public CKeySetting {
  public:
    using CKeySetting::CKeySetting;
    virtual bool Intact() const = 0;
};

// A setting of Extra more bytes, each a mark of the setting's own.
template <std::size_t Extra>
class Padded : public Marked {
  public:
    explicit Padded(std::int32_t id) : Marked(SoupSlotID(id), SoupSlotID(id)) {
        pad_.fill(static_cast<std::uint8_t>(id));
    }
    std::unique_ptr<CKeySetting> Clone() const override {
        return std::make_unique<Padded>(GetKey().Value());
    }
    bool Intact() const override {
        for (std::uint8_t b : pad_)
            if (b != static_cast<std::uint8_t>(GetKey().Value())) return false;
        return GetOption() == GetKey();
    }

  private:
    std::array<std::uint8_t, Extra> pad_;
};

std::unique_ptr<CKeySetting> Make(std::int32_t id) {
    // Sizes on both sides of the 16-byte steps, and past the largest kept.
    switch (id % 6) {
        case 0:
            return std::make_unique<Padded<1>>(id);
        case 1:
            return std::make_unique<Padded<8>>(id);
        case 2:
            return std::make_unique<Padded<17>>(id);
        case 3:
            return std::make_unique<Padded<100>>(id);
        case 4:
            return std::make_unique<Padded<240>>(id);
        default:
            return std::make_unique<Padded<600>>(id);
    }
}

bool Intact(const CKeySetting& s) {
    return static_cast<const Marked&>(s).Intact();
}

// Freed when the thread ends, after the thread's memory of freed settings
// (first used later, so gone first).
thread_local std::vector<std::unique_ptr<CKeySetting>> keptToTheEnd;

TEST(SettingMemory, SettingsCrossThreadsAndOutliveTheirThreadsIntact) {
    std::mutex mutex;
    std::deque<std::unique_ptr<CKeySetting>> handed;
    std::atomic<int> broken{0};
    auto maker = [&](int first) {
        keptToTheEnd.reserve(64);
        for (int round = 0; round < 200; ++round) {
            std::vector<std::unique_ptr<CKeySetting>> mine;
            for (int i = 0; i < 30; ++i) mine.push_back(Make(first + round * 30 + i));
            for (auto& s : mine)
                if (!Intact(*s)) ++broken;
            // Half freed here, half by another thread; a few kept to the end.
            std::lock_guard<std::mutex> lock(mutex);
            for (std::size_t i = 0; i < mine.size(); ++i) {
                if (i % 2 == 0)
                    handed.push_back(std::move(mine[i]));
                else if (i == 1 && keptToTheEnd.size() < 64)
                    keptToTheEnd.push_back(mine[i]->Clone());
            }
        }
    };
    auto freer = [&] {
        for (int idle = 0; idle < 2000;) {
            std::unique_ptr<CKeySetting> s;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!handed.empty()) {
                    s = std::move(handed.front());
                    handed.pop_front();
                }
            }
            if (!s) {
                ++idle;
                std::this_thread::yield();
                continue;
            }
            if (!Intact(*s)) ++broken;
            s.reset();
            // Settings made here reuse what others made and this one freed.
            auto again = Make(static_cast<std::int32_t>(idle) + 7);
            if (!Intact(*again)) ++broken;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(maker, t * 100000);
    for (int t = 0; t < 2; ++t) threads.emplace_back(freer);
    for (auto& t : threads) t.join();
    for (auto& s : handed)
        if (!Intact(*s)) ++broken;
    EXPECT_EQ(broken.load(), 0);
}

}  // namespace
}  // namespace model
