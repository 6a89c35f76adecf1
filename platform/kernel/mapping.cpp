/*
 * Implements Win32 file mappings over POSIX files. Anonymous blocks are memfd files; named blocks
 * are files under PlatformDir("shm"), opened through RegisterUser so that a block nobody uses is
 * reset when it is next opened. One process-wide Registry maps each name to a weak Section, so
 * every handle and view of a name in this process shares one descriptor. It also maps each view's
 * base address to its Section and length. The create and open calls wrap a Section in a
 * MappingObject handle, MapViewOfFile maps it and records the view, and UnmapViewOfFile drops that
 * record.
 */
#include "platform/kernel/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/base/root.h"
#include "platform/kernel/filelock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/sysio.h"

namespace platform {
namespace {

// Users of a block file lock bytes far behind its data, which never reach
// them (blocks are capped below).
constexpr off_t kOpenByte = off_t{1} << 40;
// Passed with kOpenByte as the pair of lock offsets RegisterUser works on.
constexpr off_t kCreateByte = kOpenByte + 1;
// CreateFileMappingW refuses anything above 4 GiB, which keeps every block far below kOpenByte at
// 1 TiB.
constexpr std::uint64_t kMaxBlock = std::uint64_t{1} << 32;
// View offsets must be multiples of this: 0x10000 passes, 0x8000 fails with
// ERROR_MAPPED_ALIGNMENT.
constexpr std::uint64_t kGranularity = 65536;

// A block as this process uses it: shared by all handles and views of one
// name, so the process is one user of the block file.
class Section {
  public:
    // Takes ownership of fd and closes it on destruction. size_ is the size seen at open and is
    // never re-read; RestoreShortView grows a shortened file back to it.
    Section(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~Section() { ::close(fd_); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    int Fd() const { return fd_; }
    std::uint64_t Size() const { return size_; }

  private:
    int fd_;
    std::uint64_t size_;
};

// One handle: the shared Section plus whether it was created or opened writable. Two handles to
// one name share a Section even when their access differs.
class MappingObject : public KernelObject {
  public:
    MappingObject(std::shared_ptr<Section> section, bool writable)
        : section_(std::move(section)), writable_(writable) {}
    const std::shared_ptr<Section>& GetSection() const { return section_; }
    bool Writable() const { return writable_; }

  private:
    std::shared_ptr<Section> section_;
    bool writable_;
};

// named holds weak pointers, so it never keeps a block alive; expired entries stay until the name
// is opened again and overwritten. Each views entry holds a strong pointer, so a view outlives its
// handle. lock guards both maps.
struct Registry {
    std::mutex lock;
    std::map<std::u16string, std::weak_ptr<Section>> named;
    struct View {
        std::shared_ptr<Section> section;
        std::size_t length;
        std::uint64_t offset;
    };
    std::map<const void*, View> views;
};

Registry& Blocks() {
    static Registry* registry = new Registry;  // outlives static destructors
    return *registry;
}

// Any errno not listed, such as EACCES or EEXIST, becomes ERROR_ACCESS_DENIED.
DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

// Closes fd itself when allocation fails, so callers hand the descriptor over in every case and
// never close it afterwards.
std::shared_ptr<Section> MakeSection(int fd, std::uint64_t size) {
    auto section = std::shared_ptr<Section>(new (std::nothrow) Section(fd, size));
    if (!section) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return section;
}

std::shared_ptr<Section> NewAnonymousSection(std::uint64_t size) {
    // A memfd grown with Truncate reads as zeros. errno is read before close can change it.
    int fd = sysio::MemFd("qzx-section", MFD_CLOEXEC);
    if (fd < 0 || sysio::Truncate(fd, static_cast<off_t>(size)) != 0) {
        SetLastError(ErrorFromErrno(errno));
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return MakeSection(fd, size);
}

// Opens the named block, creating it with `size` bytes (when `size` is not 0)
// if no process uses it. Called with the registry locked.
std::shared_ptr<Section> OpenNamedSection(const std::u16string& name, std::uint64_t size,
                                          bool& existed) {
    // operator[] inserts an empty entry for a new name, and lock() on it returns null. A block
    // this process already uses skips the file and its lock entirely.
    if (auto section = Blocks().named[name].lock()) {
        existed = true;
        return section;
    }
    std::string dir = PlatformDir("shm");
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    std::string path = dir + "/" + MutexFileName(name);
    // O_CREAT only when a size is given, so OpenFileMappingW (size 0) never creates a block.
    // O_NOFOLLOW refuses a symlink at the path.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (size ? O_CREAT : 0);
    int fd = sysio::Open(path.c_str(), flags, 0600);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    std::uint64_t found = 0;
    DWORD error = ERROR_ACCESS_DENIED;
    // Truncating to 0 and then to size discards the earlier contents, so a reset block reads as
    // zeros. found comes from fstat, so an opener gets the file's real size: a 8192-byte block
    // requested again with 4096 still reports 8192.
    bool ok = RegisterUser(fd, kOpenByte, kCreateByte, existed, [&](bool inUse) {
        if (!inUse) {
            // Nobody uses the block: whatever the file holds is from an
            // earlier life of it.
            if (size == 0) {
                error = ERROR_FILE_NOT_FOUND;
                return false;
            }
            if (sysio::Truncate(fd, 0) != 0 || sysio::Truncate(fd, static_cast<off_t>(size)) != 0) {
                error = ErrorFromErrno(errno);
                return false;
            }
        }
        struct stat st {};
        // A failed fstat leaves error at ERROR_ACCESS_DENIED.
        if (::fstat(fd, &st) != 0) return false;
        found = static_cast<std::uint64_t>(st.st_size);
        return true;
    });
    if (!ok) {
        ::close(fd);
        SetLastError(error);
        return nullptr;
    }
    auto section = MakeSection(fd, found);
    // Stored only on success, so a failed open leaves the name empty or expired.
    if (section) Blocks().named[name] = section;
    return section;
}

// Sets the last error on success too: ERROR_ALREADY_EXISTS when existed is true, which lets
// callers tell a created block from an opened one.
HANDLE HandleFor(std::shared_ptr<Section> section, bool writable, bool existed) {
    auto object = std::shared_ptr<MappingObject>(new (std::nothrow)
                                                     MappingObject(std::move(section), writable));
    HANDLE handle = object ? RegisterHandle(std::move(object)) : nullptr;
    SetLastError(!handle ? ERROR_NOT_ENOUGH_MEMORY
                         : (existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS));
    return handle;
}

}  // namespace
}  // namespace platform

HANDLE CreateFileMappingW(HANDLE file, void*, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
    using namespace platform;
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // High 1 with low 0 gives 4294967296, exactly kMaxBlock and accepted; any larger value is
    // refused.
    std::uint64_t size = (std::uint64_t{maximumSizeHigh} << 32) | maximumSizeLow;
    if ((protect != PAGE_READWRITE && protect != PAGE_READONLY) || size == 0 || size > kMaxBlock) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool writable = protect == PAGE_READWRITE;
    try {
        bool existed = false;
        std::shared_ptr<Section> section;
        // An empty name makes an anonymous block. The lock is held across the open, so two threads
        // opening one name get the same Section.
        if (name && *name) {
            std::lock_guard guard(Blocks().lock);
            section = OpenNamedSection(name, size, existed);
        } else {
            section = NewAnonymousSection(size);
        }
        if (!section) return nullptr;
        return HandleFor(std::move(section), writable, existed);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL, LPCWSTR name) {
    using namespace platform;
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        bool existed = false;
        std::shared_ptr<Section> section;
        {
            std::lock_guard guard(Blocks().lock);
            section = OpenNamedSection(name, 0, existed);
        }
        if (!section) return nullptr;
        // existed is passed as false, so an open never reports ERROR_ALREADY_EXISTS.
        HANDLE handle = HandleFor(std::move(section), (desiredAccess & FILE_MAP_WRITE) != 0, false);
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap) {
    using namespace platform;
    auto object = LookupHandleAs<MappingObject>(mapping);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
    if (write && !object->Writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const auto& section = object->GetSection();
    std::uint64_t offset = (std::uint64_t{fileOffsetHigh} << 32) | fileOffsetLow;
    if (offset % kGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    // For a 131072-byte block at offset 65536: 0 bytes maps the remaining 65536, and 70000 exceeds
    // left and fails.
    if (offset >= section->Size()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::uint64_t left = section->Size() - offset;
    std::uint64_t length = numberOfBytesToMap ? numberOfBytesToMap : left;
    if (length > left) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int prot = PROT_READ | (write ? PROT_WRITE : 0);
    // MAP_SHARED makes writes visible to every process that maps the same file.
    void* base =
        sysio::Map(nullptr, length, prot, MAP_SHARED, section->Fd(), static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    try {
        std::lock_guard guard(Blocks().lock);
        // The view holds a copy of the Section pointer. If recording it throws, the mapping is
        // undone, so no view exists that the registry does not know.
        Blocks().views[base] = Registry::View{section, static_cast<std::size_t>(length), offset};
    } catch (const std::bad_alloc&) {
        ::munmap(base, length);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return base;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    using namespace platform;
    Registry::View view;  // the section may go only after the lock is dropped
    {
        std::lock_guard guard(Blocks().lock);
        auto it = Blocks().views.find(baseAddress);
        if (it == Blocks().views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        // Moving the view out keeps the Section alive until after the lock is dropped. munmap then
        // uses the recorded length. The last error is not set on success.
        view = std::move(it->second);
        Blocks().views.erase(it);
    }
    ::munmap(const_cast<void*>(baseAddress), view.length);
    return TRUE;
}

int platform::RestoreShortView(LPCVOID base) {
    using namespace platform;
    std::lock_guard guard(Blocks().lock);
    auto it = Blocks().views.find(base);
    if (it == Blocks().views.end()) return -1;
    const Registry::View& view = it->second;
    struct stat st {};
    if (::fstat(view.section->Fd(), &st) != 0) return -1;
    // A view at offset 65536 with length 65536 needs a file of at least 131072 bytes. A shorter
    // file is grown to the block size recorded at open, not just to the view's end.
    if (static_cast<std::uint64_t>(st.st_size) >= view.offset + view.length) return 1;
    return ::ftruncate(view.section->Fd(), static_cast<off_t>(view.section->Size())) == 0 ? 0 : -1;
}

DWORD GetTickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Monotonic clock in milliseconds; the DWORD cast keeps only the low 32 bits, which is where
    // the count wraps.
    auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
              static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}
