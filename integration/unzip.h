// A small reader of ZIP archives over minizip, as the driver-event code uses
// it: open an archive, count its entries, tell an entry's name and kind, and
// write an entry out.
//
// Every entry's bytes are checked while they are read: no more than the
// entry's stated size, exactly that size at its end, its CRC, and no more than
// what the caller's budget still allows; a failed entry leaves no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace integration {

struct UnzipEntry {
    std::u16string name;     // as stored (UTF-8 when the entry says so, else the ANSI code page)
    std::uint64_t size = 0;  // stated uncompressed size
    std::uint64_t compressedSize = 0;  // stated compressed size
    std::uint32_t crc = 0;
    bool isFolder = false;  // the name ends with a separator
    bool isLink = false;    // a symbolic link or a reparse point where it was made
};

enum class UnzipResult {
    kOk,
    kRefused,   // an entry that may not be written (name, kind, path length)
    kBadData,   // the entry's data is damaged: bad CRC, short, longer than stated
    kTooLarge,  // over the caller's budget
    kFailed,    // the archive could not be read or the file not written
};

// Upper bounds of one extraction; an archive that passes them stops with
// kTooLarge.
struct UnzipLimits {
    std::uint64_t maxEntries = 10000;
    std::uint64_t maxTotalBytes = 64ull << 20;
};

// A relative path that stays below the folder it is joined to: not empty, no
// leading separator, no drive or stream colon, no empty, "." or ".." part, no
// control characters. '/' and '\' are both separators; a trailing separator
// (a folder entry) is allowed.
bool IsConfinedEntryName(const std::u16string& name);

class UnzipArchive {
  public:
    UnzipArchive();
    ~UnzipArchive();
    UnzipArchive(const UnzipArchive&) = delete;
    UnzipArchive& operator=(const UnzipArchive&) = delete;

    // 1 when the archive opened; the data of OpenMemory must outlive the object.
    int Open(const char16_t* path);
    int OpenMemory(const std::uint8_t* data, std::size_t size);
    std::uint64_t GetEntryCount() const { return count_; }

    // Entries are visited in order from 0; an index before the current one
    // starts over from the first. 0 when there is no such entry.
    int GetEntry(std::uint64_t index, UnzipEntry& entry);
    // The bytes of the entry last given by GetEntry, to `sink` in pieces (a
    // false from it fails the read), checked as above; *budget (bytes) is
    // lowered by what was read.
    UnzipResult ReadEntry(const std::function<bool(const void*, std::size_t)>& sink,
                          std::uint64_t* budget);
    // Writes that entry below folder (ending with a separator) under its own
    // name, making the folders in its name; refuses what would land outside
    // the folder, a path of MAX_PATH characters or more, an existing file and
    // a link on the way.
    UnzipResult ExtractEntry(const std::u16string& folder, std::uint64_t* budget);

  private:
    struct Source;
    void Close();
    int OpenSource(std::unique_ptr<Source> source);
    // The entry count of the archive just opened; closes it when unreadable.
    int TakeOpened();

    void* zip_ = nullptr;
    std::unique_ptr<Source> source_;
    std::uint64_t count_ = 0;
    std::uint64_t current_ = 0;
    bool positioned_ = false;
    UnzipEntry entry_;
};

}  // namespace integration
