/*
 * Serves a module resource as a read-only byte source. CResName keeps a resource type or name
 * either as an integer id or as its own copy of the string. CResIOPlugIn loads the module on the
 * first open when it was given a path, finds the resource, copies its bytes and puts a CMemIO over
 * that copy. Read and Seek go to that stream. Close drops the stream and the copy; the module
 * stays loaded until destruction.
 */
#include "model/ppdparser/ppdresource.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace PPDParser {

CResName::CResName(LPCWSTR name) {
    if (!name) return;
    // A value that fits in the low 16 bits is an id, not a pointer; a string is copied, so the
    // caller's string need not outlive this object.
    if (IS_INTRESOURCE(name)) {
        isId_ = true;
        id_ = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    } else {
        hasText_ = true;
        text_ = name;
    }
}

LPCWSTR CResName::Get() const {
    if (isId_) return MAKEINTRESOURCEW(id_);
    return hasText_ ? text_.c_str() : nullptr;
}

CResIOPlugIn::CResIOPlugIn(LPCWSTR modulePath, LPCWSTR type, LPCWSTR name, LANGID language)
    : hasPath_(modulePath != nullptr), type_(type), name_(name), language_(language) {
    if (modulePath) {
        // The copy includes the terminating NUL.
        const std::size_t units = std::char_traits<char16_t>::length(modulePath) + 1;
        std::shared_ptr<char16_t[]> copy = std::make_shared_for_overwrite<char16_t[]>(units);
        std::char_traits<char16_t>::copy(copy.get(), modulePath, units);
        modulePath_ = std::move(copy);
    }
}

CResIOPlugIn::CResIOPlugIn(std::shared_ptr<const char16_t[]> modulePath, LPCWSTR type, LPCWSTR name,
                           LANGID language)
    : hasPath_(true),
      modulePath_(std::move(modulePath)),
      type_(type),
      name_(name),
      language_(language) {}

CResIOPlugIn::CResIOPlugIn(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language)
    : module_(module), hasPath_(false), type_(type), name_(name), language_(language) {}

CResIOPlugIn::~CResIOPlugIn() {
    Close();
    // The module is freed only when this object loaded it from a path; a module handed in stays
    // the caller's.
    if (hasPath_ && module_) FreeLibrary(module_);
}

bool CResIOPlugIn::LoadBytes() {
    // A failed load leaves module_ null, so the next open tries again; broken_ is set only for
    // errors other than a missing module or one that is not a module.
    if (!module_ && hasPath_) {
        module_ = LoadLibraryExW(modulePath_.get(), nullptr,
                                 LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_AS_DATAFILE);
        const DWORD error = module_ ? ERROR_SUCCESS : GetLastError();
        broken_ = error != ERROR_SUCCESS && error != ERROR_MOD_NOT_FOUND &&
                  error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
                  error != ERROR_BAD_EXE_FORMAT;
    }
    if (!module_) return false;
    HRSRC found = FindResourceExW(module_, type_.Get(), name_.Get(), language_);
    // FindResourceW takes the name before the type, unlike FindResourceExW.
    if (!found) found = FindResourceW(module_, name_.Get(), type_.Get());
    if (!found) return false;
    DWORD size = SizeofResource(module_, found);
    if (size == 0) return false;
    const void* data = LockResource(LoadResource(module_, found));
    if (!data) return false;
    bytes_.reset(new (std::nothrow) std::uint8_t[size]);
    if (!bytes_) return false;
    std::memcpy(bytes_.get(), data, size);
    stream_.reset(new (std::nothrow) CMemIO(bytes_.get(), size));
    return stream_ && stream_->GetState() == CBaseIO::kOpen;
}

int CResIOPlugIn::Open(int mode) {
    // A second open while a stream exists fails but leaves the open stream as it is.
    if (!name_.Present() || stream_ || mode != kRead) return 0;
    if (!LoadBytes()) {
        Close();
        return 0;
    }
    return 1;
}

int CResIOPlugIn::Close() {
    stream_.reset();
    bytes_.reset();
    return 1;
}

std::uint32_t CResIOPlugIn::Read(void* buffer, std::uint32_t count) {
    std::uint32_t got = 0;
    // Zero means failure and end of data alike.
    if (!stream_ || !stream_->Read(buffer, count, &got)) return 0;
    return got;
}

std::uint32_t CResIOPlugIn::Write(const void*, std::uint32_t) {
    return 0;
}

int CResIOPlugIn::Seek(std::uint32_t offset) {
    return stream_ ? stream_->Seek(offset) : 0;
}

std::unique_ptr<CBaseFileIOPlugIn> CResIOPlugIn::CreateSibling(const char16_t* name,
                                                               LANGID language) const {
    // A sibling shares the path, or gets the handle, which it will not free.
    if (hasPath_) {
        return std::unique_ptr<CBaseFileIOPlugIn>(
            new (std::nothrow) CResIOPlugIn(modulePath_, type_.Get(), name, language));
    }
    return std::unique_ptr<CBaseFileIOPlugIn>(
        new (std::nothrow) CResIOPlugIn(module_, type_.Get(), name, language));
}

}  // namespace PPDParser
