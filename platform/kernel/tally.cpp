/*
 * Keeps each holder's shares as a fixed-size record in a shared file, found by slot index, and
 * uses open-file-description locks placed far past the records as markers of living holders. One
 * table lock byte serializes every read-modify-write. A holder claims a slot on its first Add by
 * taking a non-blocking write lock on that slot's byte and keeps it until its descriptor closes.
 * Sums walks the records under the table lock, zeroing nonzero records that no other description
 * holds and adding the rest into saturated 32-bit totals.
 */
#include "platform/kernel/tally.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "platform/base/root.h"
#include "platform/kernel/filelock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/sysio.h"

namespace platform {
namespace {

// Each record is kColumns little-endian 32-bit values, 8 bytes for two columns, so slot n starts
// at byte n*8.
constexpr std::size_t kRecord = 4 * SharedTally::kColumns;
// Lock bytes lie far behind the records: one guards every read-modify-write
// of the file, then one per record marks its holder alive.
constexpr off_t kTableByte = off_t{1} << 40;
// With kMaxHolders 4096 the last holder byte is 2^40+4096, while records end by 4096*8 bytes, so
// lock bytes never overlap record data.
constexpr off_t kFirstHolderByte = kTableByte + 1;

off_t HolderByte(std::int64_t slot) {
    return kFirstHolderByte + slot;
}

// Least significant byte first: 0x01020304 is stored as 04 03 02 01, so the file's layout does not
// depend on the host's byte order.
void PutLE32(unsigned char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t GetLE32(const unsigned char* in) {
    return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
           std::uint32_t{in[3]} << 24;
}

// Holds the table lock for a scope.
class TableLock {
  public:
    // F_OFD_SETLKW waits for other descriptions to release the byte; held_ records whether the
    // lock was taken, so the destructor only unlocks one it owns.
    explicit TableLock(int fd)
        : fd_(fd), held_(RangeLock(fd, F_OFD_SETLKW, F_WRLCK, kTableByte) == 0) {}
    ~TableLock() {
        if (held_) RangeLock(fd_, F_OFD_SETLK, F_UNLCK, kTableByte);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    bool Held() const { return held_; }

  private:
    int fd_;
    bool held_;
};

// A short write counts as failure; a slot past the file's end grows the file.
bool WriteRecord(int fd, std::int64_t slot, const std::uint32_t (&shares)[SharedTally::kColumns]) {
    unsigned char bytes[kRecord];
    for (int c = 0; c < SharedTally::kColumns; ++c) PutLE32(bytes + 4 * c, shares[c]);
    return sysio::PWrite(fd, bytes, kRecord, static_cast<off_t>(slot * kRecord)) ==
           static_cast<ssize_t>(kRecord);
}

}  // namespace

std::unique_ptr<SharedTally> SharedTally::Open(const std::u16string& name) {
    std::string dir = PlatformDir("tally");
    if (dir.empty() || name.empty()) return nullptr;
    std::string path = dir + "/" + MutexFileName(name);
    int fd = sysio::Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    // When the allocation fails no object owns the descriptor, so it is closed here.
    std::unique_ptr<SharedTally> tally(new (std::nothrow) SharedTally(fd));
    if (!tally) ::close(fd);
    return tally;
}

SharedTally::~SharedTally() {
    // Only a holder that claimed a slot has a record; it zeroes it before closing. When the table
    // lock fails the record stays, and a later Sums clears it once the close has dropped the
    // holder lock.
    if (slot_ >= 0) {
        TableLock table(fd_);
        const std::uint32_t none[kColumns] = {};
        if (table.Held()) WriteRecord(fd_, slot_, none);
    }
    ::close(fd_);  // drops the holder lock
}

std::uint32_t SharedTally::Share(int column) const {
    return column >= 0 && column < kColumns ? shares_[column] : 0;
}

bool SharedTally::Add(int column, int delta) {
    if (column < 0 || column >= kColumns) return false;
    TableLock table(fd_);
    if (!table.Held()) return false;
    if (slot_ < 0) {
        // A record whose lock byte is free belongs to nobody (its holder
        // closed or died); claim it and clear what the dead holder left.
        for (std::int64_t slot = 0; slot < kMaxHolders && slot_ < 0; ++slot) {
            // The non-blocking lock fails where another description holds the byte, so the first
            // free slot is taken and the loop condition stops there.
            if (RangeLock(fd_, F_OFD_SETLK, F_WRLCK, HolderByte(slot)) == 0) slot_ = slot;
        }
        // Every one of the 4096 bytes is held elsewhere: the tally is full and nothing is written.
        if (slot_ < 0) return false;
    }
    std::uint32_t before = shares_[column];
    // Computed in 64 bits, then clamped: share 3 with delta -5 gives -2 and stores 0; 0xFFFFFFFF
    // plus 1 stays 0xFFFFFFFF.
    std::int64_t after = std::int64_t{before} + delta;
    shares_[column] = after < 0            ? 0
                      : after > 0xFFFFFFFF ? 0xFFFFFFFFu
                                           : static_cast<std::uint32_t>(after);
    // The whole record is written from shares_, overwriting whatever a former owner of the slot
    // left; on failure the share is rolled back so memory matches the file.
    if (!WriteRecord(fd_, slot_, shares_)) {
        shares_[column] = before;
        return false;
    }
    return true;
}

bool SharedTally::Sums(std::uint32_t (&sums)[kColumns]) {
    // Zeroed first, so every false return leaves all sums at 0.
    for (auto& sum : sums) sum = 0;
    TableLock table(fd_);
    if (!table.Held()) return false;
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    // Integer division drops a trailing partial record, e.g. a 20-byte file gives 2 records, and
    // no more than kMaxHolders are read.
    std::size_t records =
        std::min<std::size_t>(static_cast<std::size_t>(end) / kRecord, kMaxHolders);
    std::vector<unsigned char> bytes(records * kRecord);
    if (sysio::PRead(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return false;
    for (std::size_t slot = 0; slot < records; ++slot) {
        const unsigned char* record = bytes.data() + slot * kRecord;
        std::uint32_t shares[kColumns];
        bool any = false;
        for (int c = 0; c < kColumns; ++c) {
            shares[c] = GetLE32(record + 4 * c);
            any = any || shares[c] != 0;
        }
        // All-zero records add nothing and need no lock probe.
        if (!any) continue;
        auto index = static_cast<std::int64_t>(slot);
        // This holder's own slot is never probed; any other nonzero record whose byte OtherHolds
        // reports unheld is zeroed and left out of the sums.
        if (index != slot_ && !OtherHolds(fd_, HolderByte(index))) {
            const std::uint32_t none[kColumns] = {};
            WriteRecord(fd_, index, none);  // its holder is gone
            continue;
        }
        for (int c = 0; c < kColumns; ++c) {
            // Added in 64 bits and clamped, so totals saturate at 0xFFFFFFFF instead of wrapping.
            std::uint64_t sum = std::uint64_t{sums[c]} + shares[c];
            sums[c] = sum > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
        }
    }
    return true;
}

}  // namespace platform
