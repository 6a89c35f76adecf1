#include "platform/kernel/fileshare.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/base/root.h"

namespace {

using platform::ShareMode;

constexpr ShareMode kReader{true, false, false, true};          // reads, shares reading
constexpr ShareMode kWriter{false, true, true, false};          // writes, shares writing
constexpr ShareMode kSharingWriter{false, true, false, false};  // writes, shares both
constexpr ShareMode kSharingReader{true, false, false, false};  // reads, shares both
constexpr ShareMode kLoneReader{true, false, true, true};       // reads, shares nothing

struct Claim {
    ShareMode mode;
    bool writable;       // the descriptor may take an exclusive lock
    std::uint64_t slot;  // the slot tried first
    bool granted;
};

struct Case {
    const char* what;
    std::vector<Claim> claims;  // in order, each on an open file description of its own
};

// A slot another handle already holds (the same process's count come round,
// another pid namespace) is skipped, without letting in what conflicts; a part
// of a mode the descriptor cannot lock is still checked.
TEST(FileShare, HeldSlotsAreSkippedAndConflictsStillRefused) {
    const std::string dir = platform::PlatformDir("fileshare");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/share.bin";
    std::ofstream(path) << "data";
    const Case cases[] = {
        {"writers on one slot, then a reader",
         {{kWriter, true, 7, true}, {kWriter, true, 7, true}, {kReader, true, 9, false}}},
        {"sharing writers on one slot, then readers",
         {{kSharingWriter, true, 7, true},
          {kSharingWriter, true, 7, true},
          {kSharingReader, true, 9, true},
          {kReader, true, 9, false}}},
        {"lone reader that cannot lock its slot, after a reader",
         {{kSharingReader, true, 1, true}, {kLoneReader, false, 3, false}}},
        {"lone readers that cannot lock their slots",
         {{kLoneReader, false, 3, true}, {kLoneReader, false, 3, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> fds;
        for (const Claim& claim : c.claims) {
            const int fd = ::open(path.c_str(), (claim.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            fds.push_back(fd);
            EXPECT_EQ(platform::ClaimShare(fd, claim.mode, true, claim.writable, claim.slot),
                      claim.granted)
                << "claim " << fds.size();
        }
        for (int fd : fds) ::close(fd);
    }
}

}  // namespace
