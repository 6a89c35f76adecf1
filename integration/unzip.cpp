/*
 * Reads ZIP archives through minizip, with its I/O routed to a Source that serves bytes from
 * memory or from a file opened read-only and remembers any failed read. Open or OpenMemory builds
 * the Source, hands it to minizip and takes the entry count. GetEntry moves minizip's cursor to an
 * entry and keeps a copy of its details in entry_, which ReadEntry and ExtractEntry then act on.
 * ReadEntry streams the current entry's bytes while holding them to the stated size and the
 * caller's budget. ExtractEntry vets the name, the kind and the folders on the way, then writes
 * through ReadEntry.
 */
#include "integration/unzip.h"

#include <sys/stat.h>
#include <unzip.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/base/text.h"
#include "platform/kernel/fd.h"
#include "platform/kernel/file.h"
#include "platform/kernel/folder.h"
#include "platform/kernel/sysio.h"

namespace integration {

namespace {

// Bytes asked of minizip per read; ReadEntry allocates one buffer of this size for each entry.
constexpr std::size_t kChunk = 64 * 1024;
// General purpose flag: the name and comment are UTF-8.
constexpr uLong kUtf8Flag = 0x800;
// Host value, in the high byte of the "version made by" field, under which the top 16 bits of the
// external attributes hold a Unix mode.
constexpr uLong kHostUnix = 3;
// File-type bits of that mode, and the type value of a symbolic link.
constexpr uLong kUnixTypeMask = 0170000;
constexpr uLong kUnixLink = 0120000;
// The reparse-point attribute bit as stored in the low bits of the external attributes.
constexpr uLong kDosReparsePoint = 0x400;

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

unzFile Zip(void* zip) {
    return static_cast<unzFile>(zip);
}

// A real folder (no link) at path.
bool IsPlainFolder(const std::u16string& path) {
    // FindFirstFileW reports the attributes of the entry itself, so a junction or symbolic link to
    // a folder shows its reparse-point bit and is not taken as plain.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Closes the handle on each return path of ExtractEntry.
class ScopedFile {
  public:
    explicit ScopedFile(HANDLE file) : file_(file) {}
    ~ScopedFile() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    HANDLE get() const { return file_; }

  private:
    HANDLE file_;
};

}  // namespace

// The archive's bytes as minizip reads them: in memory, or a file read
// through the platform's file calls, so that a failed read is told as one.
struct UnzipArchive::Source {
    const std::uint8_t* data = nullptr;
    platform::Fd file;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool failed = false;

    // minizip passes the last field of the I/O table, the Source itself, as opaque; returning it
    // makes it the stream every other callback receives, and the name is ignored.
    static voidpf ZCALLBACK Open(voidpf opaque, const void*, int) { return opaque; }
    static uLong ZCALLBACK Read(voidpf, voidpf stream, void* buffer, uLong size) {
        auto* m = static_cast<Source*>(stream);
        // Reads are clamped to what is left: with size 100 and position 90, a request for 64
        // returns at most 10, and a request at the end returns 0.
        const std::uint64_t left = m->position < m->size ? m->size - m->position : 0;
        uLong n = static_cast<uLong>(std::min<std::uint64_t>(size, left));
        if (n && m->data) {
            std::copy_n(m->data + m->position, n, static_cast<std::uint8_t*>(buffer));
        } else if (n) {
            const ssize_t got =
                platform::sysio::PRead(m->file.get(), buffer, n, static_cast<off_t>(m->position));
            // A failed read sticks for Error and is handed to minizip as zero bytes.
            m->failed = m->failed || got < 0;
            n = got < 0 ? 0 : static_cast<uLong>(got);
        }
        m->position += n;
        return n;
    }
    static uLong ZCALLBACK Write(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T ZCALLBACK Tell(voidpf, voidpf stream) {
        return static_cast<Source*>(stream)->position;
    }
    static long ZCALLBACK Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
        auto* m = static_cast<Source*>(stream);
        std::uint64_t base = 0;
        if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = m->position;
        if (origin == ZLIB_FILEFUNC_SEEK_END) base = m->size;
        // The first test keeps base + offset from wrapping, and position never exceeds size. With
        // size 100, SEEK_END with offset 0 lands at 100, while offset 1 fails.
        if (offset > m->size || base + offset > m->size) return -1;
        m->position = base + offset;
        return 0;
    }
    static int ZCALLBACK CloseStream(voidpf, voidpf) { return 0; }
    static int ZCALLBACK Error(voidpf, voidpf stream) {
        return static_cast<Source*>(stream)->failed ? 1 : 0;
    }
};

bool IsConfinedEntryName(const std::u16string& name) {
    // Checks each part between separators: "a/../b" fails on "..", "a//b" on an empty part and
    // "C:x" on the colon. "dir/" passes because the walk ends at the trailing separator.
    if (name.empty() || IsSeparator(name.front())) return false;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        const std::u16string_view part(name.data() + start, end - start);
        if (part.empty() || part == u"." || part == u"..") return false;
        for (char16_t c : part)
            if (c < 0x20 || c == u':') return false;
        start = end + 1;
    }
    return true;
}

UnzipArchive::UnzipArchive() = default;

UnzipArchive::~UnzipArchive() {
    Close();
}

void UnzipArchive::Close() {
    if (zip_) unzClose(Zip(zip_));
    zip_ = nullptr;
    count_ = 0;
    positioned_ = false;
}

int UnzipArchive::Open(const char16_t* path) {
    // Any open archive is closed first, so one object can read several in turn.
    Close();
    std::string posix;
    if (!path || !platform::PosixPath(path, posix)) return 0;
    auto source = std::make_unique<Source>();
    source->file = platform::Fd(platform::sysio::Open(posix.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    // Only a regular file is read, and its size at open time bounds every Read and Seek.
    if (source->file.get() < 0 || fstat(source->file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    source->size = static_cast<std::uint64_t>(info.st_size);
    return OpenSource(std::move(source));
}

int UnzipArchive::TakeOpened() {
    unz_global_info64 info;
    // A null zip_ means unzOpen2_64 found no archive; Close then resets the count and the cursor.
    if (!zip_ || unzGetGlobalInfo64(Zip(zip_), &info) != UNZ_OK) {
        Close();
        return 0;
    }
    count_ = info.number_entry;
    return 1;
}

int UnzipArchive::OpenMemory(const std::uint8_t* data, std::size_t size) {
    Close();
    auto source = std::make_unique<Source>();
    source->data = data;
    source->size = size;
    return OpenSource(std::move(source));
}

int UnzipArchive::OpenSource(std::unique_ptr<Source> source) {
    source_ = std::move(source);
    zlib_filefunc64_def io = {Source::Open, Source::Read,        Source::Write, Source::Tell,
                              Source::Seek, Source::CloseStream, Source::Error, source_.get()};
    // The name only reaches Source::Open, which ignores it.
    zip_ = unzOpen2_64("archive", &io);
    return TakeOpened();
}

int UnzipArchive::GetEntry(std::uint64_t index, UnzipEntry& entry) {
    if (!zip_ || index >= count_) return 0;
    // minizip's cursor only moves forward, so an index behind the current one restarts at entry 0.
    // From entry 5, asking for 3 goes to 0 and steps three times, while asking for 6 steps once.
    if (!positioned_ || index < current_) {
        if (unzGoToFirstFile(Zip(zip_)) != UNZ_OK) return 0;
        positioned_ = true;
        current_ = 0;
    }
    for (; current_ < index; ++current_)
        if (unzGoToNextFile(Zip(zip_)) != UNZ_OK) {
            // After a failed step the cursor's entry is unknown, so the next call starts over.
            positioned_ = false;
            return 0;
        }
    unz_file_info64 info;
    // The first call learns the name's length, and the second fills a buffer one byte longer.
    if (unzGetCurrentFileInfo64(Zip(zip_), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return 0;
    std::vector<char> name(info.size_filename + 1, '\0');
    if (unzGetCurrentFileInfo64(Zip(zip_), &info, name.data(), static_cast<uLong>(name.size()),
                                nullptr, 0, nullptr, 0) != UNZ_OK)
        return 0;
    // Every stored byte counts: a NUL inside the name becomes U+0000 and the
    // name is refused, never cut short.
    const std::string_view stored(name.data(), info.size_filename);
    entry = UnzipEntry{};
    // Bit 11 selects UTF-8; otherwise the ANSI code page is measured, then converted. A failed
    // conversion leaves an empty name, which IsConfinedEntryName refuses.
    if (info.flag & kUtf8Flag) {
        entry.name = platform::Utf8ToUtf16(stored);
    } else if (!stored.empty()) {
        const int size = static_cast<int>(stored.size());
        const int chars = MultiByteToWideChar(CP_ACP, 0, stored.data(), size, nullptr, 0);
        entry.name.resize(static_cast<std::size_t>(std::max(chars, 0)));
        if (chars > 0)
            MultiByteToWideChar(CP_ACP, 0, stored.data(), size, entry.name.data(), chars);
    }
    entry.size = info.uncompressed_size;
    entry.compressedSize = info.compressed_size;
    entry.crc = static_cast<std::uint32_t>(info.crc);
    entry.isFolder = !entry.name.empty() && IsSeparator(entry.name.back());
    // A link when a Unix-made entry's mode has the link type, or when an entry's DOS attributes
    // carry the reparse-point bit.
    entry.isLink = (((info.version >> 8) == kHostUnix) &&
                    ((info.external_fa >> 16) & kUnixTypeMask) == kUnixLink) ||
                   (info.external_fa & kDosReparsePoint) != 0;
    entry_ = entry;
    return 1;
}

UnzipResult UnzipArchive::ReadEntry(const std::function<bool(const void*, std::size_t)>& sink,
                                    std::uint64_t* budget) {
    if (!zip_ || !positioned_ || !budget) return UnzipResult::kFailed;
    // The stated size is weighed against the budget before any byte is inflated; the loop below
    // then holds the data to that size.
    if (entry_.size > *budget) return UnzipResult::kTooLarge;
    if (unzOpenCurrentFile(Zip(zip_)) != UNZ_OK) return UnzipResult::kBadData;
    std::vector<std::uint8_t> chunk(kChunk);
    std::uint64_t total = 0;
    UnzipResult result = UnzipResult::kOk;
    for (;;) {
        const int n = unzReadCurrentFile(Zip(zip_), chunk.data(), static_cast<unsigned>(kChunk));
        if (n < 0) {
            result = UnzipResult::kBadData;
            break;
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Data running past the stated size stops at the chunk that crosses it, before that chunk
        // reaches the sink.
        if (total > entry_.size) {
            result = UnzipResult::kBadData;
            break;
        }
        if (!sink(chunk.data(), static_cast<std::size_t>(n))) {
            result = UnzipResult::kFailed;
            break;
        }
    }
    // Closed on every path. After a full read minizip checks the CRC here, so a mismatch turns kOk
    // into kBadData, as does a short total.
    const int closed = unzCloseCurrentFile(Zip(zip_));
    if (result == UnzipResult::kOk && (total != entry_.size || closed != UNZ_OK))
        result = UnzipResult::kBadData;
    *budget -= std::min(total, *budget);
    return result;
}

UnzipResult UnzipArchive::ExtractEntry(const std::u16string& folder, std::uint64_t* budget) {
    if (!zip_ || !positioned_) return UnzipResult::kFailed;
    // Name and kind are vetted before anything is made on disk.
    if (entry_.isLink || !IsConfinedEntryName(entry_.name)) return UnzipResult::kRefused;
    std::u16string relative = entry_.name;
    std::replace(relative.begin(), relative.end(), u'/', u'\\');
    const std::u16string target = folder + relative;
    if (target.size() >= MAX_PATH) return UnzipResult::kRefused;

    // The folders on the way: made here, or already there as real folders.
    for (std::size_t at = relative.find(u'\\'); at != std::u16string::npos;
         at = relative.find(u'\\', at + 1)) {
        const std::u16string sub = folder + relative.substr(0, at);
        if (CreateDirectoryW(sub.c_str(), nullptr)) continue;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return UnzipResult::kFailed;
        // An existing part that is a link could lead outside the folder.
        if (!IsPlainFolder(sub)) return UnzipResult::kRefused;
    }
    if (entry_.isFolder) return UnzipResult::kOk;

    // CREATE_NEW never overwrites; an existing file fails the call and becomes kRefused.
    ScopedFile file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS
                   ? UnzipResult::kRefused
                   : UnzipResult::kFailed;
    UnzipResult result = ReadEntry(
        [&](const void* data, std::size_t size) {
            DWORD written = 0;
            // A short write counts as failure and ends the read with kFailed.
            return WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr) &&
                   written == size;
        },
        budget);
    if (result != UnzipResult::kOk) DeleteFileW(target.c_str());
    return result;
}

}  // namespace integration
