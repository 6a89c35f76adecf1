// Byte sources the PPD reader and the configuration cache read and write
// through: a disk file, or a resource of a module loaded as a data file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/base/win32.h"
#include "platform/kernel/file.h"

namespace PPDParser {

// What tells one state of a file from another: when it was last written, in
// seconds since 1970 and the nanoseconds within that second (in the platform
// file time's steps of 100 ns), and its size in bytes. An edit that keeps the
// file's time in whole seconds (a copy that keeps it, an archive, an edit
// within the same second) mostly changes the rest.
struct FileStamp {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    std::uint64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

class CBaseIOPlugIn {
  public:
    // Open modes.
    static constexpr int kWrite = 0;
    static constexpr int kRead = 1;
    static constexpr int kReadWrite = 2;
    // Writing a file this open makes: never an existing file, and never a
    // link planted at its name (nor the file it points at).
    static constexpr int kCreateNew = 3;

    CBaseIOPlugIn() = default;
    CBaseIOPlugIn(const CBaseIOPlugIn&) = delete;
    CBaseIOPlugIn& operator=(const CBaseIOPlugIn&) = delete;
    virtual ~CBaseIOPlugIn() = default;

    virtual int Open(int mode) = 0;
    // Nonzero when something open was closed.
    virtual int Close() = 0;
    // Bytes transferred; 0 on failure or at the end.
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;
    virtual int Seek(std::uint32_t offset) = 0;
};

class CBaseFileIOPlugIn : public CBaseIOPlugIn {
  public:
    // A new source of the same kind for another name (how the reader opens the
    // main input and each include without knowing what it reads); null when
    // it cannot be made.
    virtual std::unique_ptr<CBaseFileIOPlugIn> CreateSibling(const char16_t* name,
                                                             LANGID language) const = 0;
    // What tells this open input from any other whatever name reached it (a
    // file's device and inode). False for a source without one: its name
    // tells it apart.
    virtual bool GetIdentity(std::uint64_t& /*device*/, std::uint64_t& /*inode*/) const {
        return false;
    }
    // Whether the input is there but failed to open or to read (an I/O
    // error, no room, a conflicting lock) since it was last opened: unlike a
    // missing input, what was read of it is not the input.
    virtual bool Broken() const { return false; }
    // The open input's size in bytes; 0 when it cannot be told.
    virtual std::uint64_t Size() const { return 0; }
    // When the open input was last written and its size; seconds 0 when it
    // cannot be told (or lies before 1970).
    virtual FileStamp WriteStamp() const { return {}; }
};

// A named disk file. A nameless one opens nothing but still makes siblings.
class CFileIOPlugIn : public CBaseFileIOPlugIn {
  public:
    explicit CFileIOPlugIn(const char16_t* name);
    ~CFileIOPlugIn() override;

    // Write creates or empties the file and shares only writing (create-new
    // the same for a file it makes); read shares only reading, so a reader and
    // a writer of one file keep each other out.
    // Opening an open source closes it and fails.
    int Open(int mode) override;
    int Close() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    int Seek(std::uint32_t offset) override;
    // Write of the pieces back to back, in one call.
    std::uint32_t WritePieces(std::span<const platform::WritePiece> pieces);
    std::unique_ptr<CBaseFileIOPlugIn> CreateSibling(const char16_t* name,
                                                     LANGID language) const override;
    bool GetIdentity(std::uint64_t& device, std::uint64_t& inode) const override;
    bool Broken() const override { return broken_; }

    // Null when nameless.
    const char16_t* Name() const { return hasName_ ? name_.c_str() : nullptr; }
    // The open file's size in bytes; 0 when nothing is open or it cannot be told.
    std::uint64_t Size() const override;
    FileStamp WriteStamp() const override;
    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

  private:
    std::u16string name_;  // whole: an over-long name is refused on open, never cut
    bool hasName_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool broken_ = false;
};

}  // namespace PPDParser
