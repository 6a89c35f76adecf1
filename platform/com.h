// The COM shapes the plug-ins meet: IUnknown with its reference counting, and
// the core driver interfaces handed to each plug-in call. These are our own
// declarations; the core driver's methods are added as the plug-ins call them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
  public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    // Objects go away through Release only.
    virtual ~IUnknown() = default;
};

// The core driver of the UI plug-in.
class IPrintCoreUI2 : public IUnknown {};

// The core driver of the rendering plug-in.
class IPrintOemDriverPS : public IUnknown {};

namespace platform {

// The reference count of one COM object: starts at 1 for its creator; the
// object deletes itself when Release reaches 0.
template <class Base>
class RefCounted : public Base {
  public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    ULONG RefCount() const { return refs_.load(); }

  protected:
    ~RefCounted() override = default;

  private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace platform
