// A file that replaces another only once it is whole: written under a name of
// its own beside the target, renamed over it on Commit, removed otherwise.
// Kept apart from the framework's headers (the system's file calls and the
// framework's toolkit define names alike).
#pragma once

#include <cstddef>
#include <string>

namespace reporter {

class ReplacingFile {
  public:
    // Creates the file beside `target` (UTF-8), never taking one that is
    // there already; Ok tells whether that worked.
    explicit ReplacingFile(const std::string& target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool Ok() const { return handle_ != nullptr; }
    // All of the bytes, or false.
    bool Write(const void* data, std::size_t size);
    // Closes the file and renames it over the target; false (and the file
    // removed) when either fails.
    bool Commit();
    // Removes the file; the target stays as it was.
    void Discard();

  private:
    std::u16string target_;
    std::u16string temp_;
    void* handle_ = nullptr;  // the open file, null when none
};

}  // namespace reporter
