// Counts that several processes raise and lower together, where what a
// holder added is taken back when its process dies.
//
// A tally is a file under PlatformDir("tally"): one record per holder (an open
// tally object), two little-endian 32-bit shares. A holder keeps a write lock
// on its record's own lock byte while it lives; the kernel drops that lock
// when the holder's process ends in any way, and the next reader of the sums
// finds the record unlocked and clears it. Counts kept this way cannot stay
// raised by a crashed process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class SharedTally {
  public:
    static constexpr int kColumns = 2;
    static constexpr std::uint32_t kMaxHolders = 4096;

    // The tally of that name (created when missing); null on failure.
    static std::unique_ptr<SharedTally> Open(const std::u16string& name);
    ~SharedTally();
    SharedTally(const SharedTally&) = delete;
    SharedTally& operator=(const SharedTally&) = delete;

    // Adds `delta` to this holder's own share of `column`; a share never goes
    // below 0. False when the tally is full or the file cannot be written.
    bool Add(int column, int delta);
    // This holder's own share of `column`.
    std::uint32_t Share(int column) const;
    // The sums of the living holders' shares; records of dead holders are
    // cleared on the way. False when the file cannot be read.
    bool Sums(std::uint32_t (&sums)[kColumns]);

  private:
    explicit SharedTally(int fd) : fd_(fd) {}

    int fd_;
    std::int64_t slot_ = -1;  // this holder's record, claimed on the first Add
    std::uint32_t shares_[kColumns] = {};
};

}  // namespace platform
