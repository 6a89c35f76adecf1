#include "model/ppdparser/ppdsource.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/kernel/file.h"

namespace PPDParser {
namespace {

struct FileOpenMode {
    DWORD creation;
    DWORD access;
    DWORD sharing;
};

constexpr FileOpenMode kFileOpenModeTable[] = {
    {CREATE_ALWAYS, GENERIC_WRITE, FILE_SHARE_WRITE},
    {OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ},
    {OPEN_EXISTING, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
    {CREATE_NEW, GENERIC_WRITE, FILE_SHARE_WRITE},
};

}  // namespace

namespace {

// A refusal means "a folder" too, so a refused name is an input refused by
// its permissions only when it is a regular file, or when not even that can
// be told because a folder on its way cannot be entered: what lies behind
// such a folder may be the input as well as anything else.
bool RefusedByPermission(const char16_t* name) {
    std::string path;
    if (!platform::PosixPath(name, path)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    return errno == EACCES;
}

}  // namespace

CFileIOPlugIn::CFileIOPlugIn(const char16_t* name) : hasName_(name != nullptr) {
    if (name) name_ = name;
}

CFileIOPlugIn::~CFileIOPlugIn() {
    Close();
}

int CFileIOPlugIn::Open(int mode) {
    if (!hasName_) return 0;
    if (IsOpen()) {
        Close();
        return 0;
    }
    if (mode < kWrite || mode > kCreateNew) return 0;
    const FileOpenMode& row = kFileOpenModeTable[mode];
    file_ = CreateFileW(name_.c_str(), row.access, row.sharing, nullptr, row.creation,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    broken_ = false;
    if (!IsOpen()) {
        // Missing, or nothing a file can be (a folder, a FIFO, a device, a
        // name past the limits), is no input; any other refusal is a broken
        // one.
        const DWORD error = GetLastError();
        broken_ = error == ERROR_ACCESS_DENIED
                      ? RefusedByPermission(name_.c_str())
                      : error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
                            error != ERROR_FILENAME_EXCED_RANGE && error != ERROR_INVALID_NAME &&
                            error != ERROR_INVALID_PARAMETER;
        return 0;
    }
    return 1;
}

int CFileIOPlugIn::Close() {
    if (!IsOpen()) return 0;
    if (!CloseHandle(file_)) return 0;
    file_ = INVALID_HANDLE_VALUE;
    return 1;
}

std::uint32_t CFileIOPlugIn::Read(void* buffer, std::uint32_t count) {
    DWORD done = 0;
    if (!IsOpen()) return 0;
    if (!ReadFile(file_, buffer, count, &done, nullptr)) {
        broken_ = true;
        return 0;
    }
    return done;
}

std::uint32_t CFileIOPlugIn::Write(const void* buffer, std::uint32_t count) {
    DWORD done = 0;
    if (!IsOpen() || !WriteFile(file_, buffer, count, &done, nullptr)) return 0;
    return done;
}

std::uint32_t CFileIOPlugIn::WritePieces(std::span<const platform::WritePiece> pieces) {
    DWORD done = 0;
    if (!IsOpen() || !platform::WriteFilePieces(file_, pieces, &done)) return 0;
    return done;
}

std::uint64_t CFileIOPlugIn::Size() const {
    if (!IsOpen()) return 0;
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(file_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return 0;
    return std::uint64_t{high} << 32 | low;
}

FileStamp CFileIOPlugIn::WriteStamp() const {
    FILETIME written{};
    if (!IsOpen() || !GetFileTime(file_, nullptr, nullptr, &written)) return {};
    const struct timespec time = platform::FromFileTime(written);
    if (time.tv_sec <= 0) return {};
    return {static_cast<std::uint64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec),
            Size()};
}

int CFileIOPlugIn::Seek(std::uint32_t offset) {
    if (!IsOpen()) return 0;
    LONG high = 0;
    DWORD low = SetFilePointer(file_, static_cast<LONG>(offset), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

std::unique_ptr<CBaseFileIOPlugIn> CFileIOPlugIn::CreateSibling(const char16_t* name,
                                                                LANGID) const {
    return std::unique_ptr<CBaseFileIOPlugIn>(new (std::nothrow) CFileIOPlugIn(name));
}

bool CFileIOPlugIn::GetIdentity(std::uint64_t& device, std::uint64_t& inode) const {
    return IsOpen() && platform::GetFileIdentity(file_, device, inode);
}

}  // namespace PPDParser
