// The resource byte source: a named resource of a module loaded as a data
// file, e.g. the PPD extension statements of the language module beside a
// PPD. Read-only; the bytes are a private copy while the source is open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/ppdparser/ppdio.h"
#include "model/ppdparser/ppdsource.h"
#include "platform/kernel/module.h"

namespace PPDParser {

// A resource type or name: a string, or an integer id (MAKEINTRESOURCEW).
class CResName {
  public:
    explicit CResName(LPCWSTR name);
    LPCWSTR Get() const;  // null when absent
    bool Present() const { return isId_ || hasText_; }

  private:
    bool isId_ = false;
    bool hasText_ = false;
    WORD id_ = 0;
    std::u16string text_;
};

class CResIOPlugIn : public CBaseFileIOPlugIn {
  public:
    // The module is loaded on first open (as a data file) and freed here.
    CResIOPlugIn(LPCWSTR modulePath, LPCWSTR type, LPCWSTR name, LANGID language);
    // A module the caller keeps loaded.
    CResIOPlugIn(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language);
    ~CResIOPlugIn() override;

    // Read mode only. The resource is looked up in the language first, then
    // in any language.
    int Open(int mode) override;
    int Close() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    int Seek(std::uint32_t offset) override;
    std::unique_ptr<CBaseFileIOPlugIn> CreateSibling(const char16_t* name,
                                                     LANGID language) const override;
    // A module file that is there but could not be read: not a missing module.
    bool Broken() const override { return broken_; }

  private:
    // A sibling shares its source's path instead of copying it.
    CResIOPlugIn(std::shared_ptr<const char16_t[]> modulePath, LPCWSTR type, LPCWSTR name,
                 LANGID language);
    bool LoadBytes();

    HMODULE module_ = nullptr;
    bool broken_ = false;
    bool hasPath_;
    std::shared_ptr<const char16_t[]> modulePath_;
    CResName type_;
    CResName name_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::unique_ptr<CMemIO> stream_;
    LANGID language_;
};

}  // namespace PPDParser
