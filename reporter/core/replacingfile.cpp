/*
 * Writes a file under a unique temporary name beside its target and renames it over the target on
 * Commit. Discard and the destructor close and delete the temporary file; a successful Commit
 * empties temp_, so nothing is deleted afterwards.
 */
#include "reporter/core/replacingfile.h"

#include <atomic>

#include "platform/base/text.h"
#include "platform/base/win32.h"
#include "platform/kernel/file.h"

namespace reporter {

ReplacingFile::ReplacingFile(const std::string& target) : target_(platform::Utf8ToUtf16(target)) {
    // The counter is shared by every object in the process; together with the process id it keeps
    // each suffix distinct.
    static std::atomic<unsigned> count{0};
    const std::string suffix = "." + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(count.fetch_add(1)) + ".tmp";
    temp_ = target_ + std::u16string(suffix.begin(), suffix.end());
    // CREATE_NEW fails when the name exists, so a file that is not ours is never opened or later
    // deleted. Sharing mode 0 keeps others out while the file is open.
    HANDLE file = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        handle_ = file;
    } else {
        temp_.clear();  // not ours to remove
    }
}

ReplacingFile::~ReplacingFile() {
    Discard();
}

bool ReplacingFile::Write(const void* data, std::size_t size) {
    DWORD done = 0;
    // WriteFile takes a 32-bit count, so larger sizes are refused rather than cut short.
    return handle_ && size <= 0xFFFFFFFFu &&
           WriteFile(handle_, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
}

bool ReplacingFile::Commit() {
    if (!handle_) return false;
    const bool closed = CloseHandle(handle_) != FALSE;
    // handle_ is nulled even when closing fails, so Discard does not close the handle a second
    // time.
    handle_ = nullptr;
    if (closed && MoveFileExW(temp_.c_str(), target_.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        temp_.clear();
        return true;
    }
    Discard();
    return false;
}

void ReplacingFile::Discard() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    if (!temp_.empty()) DeleteFileW(temp_.c_str());
    temp_.clear();
}

}  // namespace reporter
