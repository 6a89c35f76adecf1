// The COM shapes the plug-ins meet: IUnknown with its reference counting, and
// the core driver interfaces handed to each plug-in call. These are our own
// declarations; the core driver's methods are added as the plug-ins call them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/win32.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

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
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

inline constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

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

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IClassFactory : public IUnknown {
  public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

// The classes by which the PostScript driver loads its plug-ins.
// {6D6ABF26-9F38-11D1-882A-00C04FB961EC}
inline constexpr CLSID CLSID_OEMRENDER = {
    0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
// {ABCE80D7-9F46-11D1-882A-00C04FB961EC}
inline constexpr CLSID CLSID_OEMUI = {
    0xABCE80D7, 0x9F46, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
// {688342B5-8E1A-11D1-881F-00C04FB961EC}
inline constexpr IID IID_IPrintOemPS = {
    0x688342B5, 0x8E1A, 0x11D1, {0x88, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
// {D90060C7-8E1A-11D1-881F-00C04FB961EC}
inline constexpr IID IID_IPrintOemDriverPS = {
    0xD90060C7, 0x8E1A, 0x11D1, {0x88, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

// The exports of an in-process server, as the loader looks them up by name.
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using PFN_DllCanUnloadNow = HRESULT (*)();

// SetOptions: conflicting choices are kept as given, not resolved.
inline constexpr DWORD SETOPTIONS_FLAG_KEEP_CONFLICT = 2;

// {085CCFCA-3ADF-4C9E-B491-D851A6EDC997}
inline constexpr IID IID_IPrintCoreUI2 = {
    0x085CCFCA, 0x3ADF, 0x4C9E, {0xB4, 0x91, 0xD8, 0x51, 0xA6, 0xED, 0xC9, 0x97}};

// The core driver of the UI plug-in, its first three slots those of the
// older driver UI interface it extends. Feature/option lists are narrow
// multi-strings of pairs, "Feature\0Option\0...\0", the features being PPD
// keywords without their leading '*'. A buffer too small for GetOptions gives
// E_OUTOFMEMORY with the bytes needed.
//
// A core driver that does not offer a method answers E_NOTIMPL, so stand-ins
// implement only what they are asked.
class IPrintCoreUI2 : public IUnknown {
  public:
    virtual HRESULT DrvGetDriverSetting(LPVOID /*pci*/, LPCSTR /*Feature*/, LPVOID /*pOutput*/,
                                        DWORD /*cbSize*/, DWORD* /*pcbNeeded*/,
                                        DWORD* /*pdwOptionsReturned*/) {
        return E_NOTIMPL;
    }
    virtual HRESULT DrvUpgradeRegistrySetting(HANDLE /*hPrinter*/, LPCSTR /*pFeature*/,
                                              LPCSTR /*pOption*/) {
        return E_NOTIMPL;
    }
    virtual HRESULT DrvUpdateUISetting(LPVOID /*pci*/, LPVOID /*pOptItem*/,
                                       DWORD /*dwPreviousSelection*/, DWORD /*dwMode*/) {
        return E_NOTIMPL;
    }
    // The current options of the requested features (all for none).
    virtual HRESULT GetOptions(LPVOID /*poemuiobj*/, DWORD /*dwFlags*/,
                               LPCSTR /*pmszFeaturesRequested*/, DWORD /*cbIn*/,
                               LPSTR /*pmszFeatureOptionBuf*/, DWORD /*cbSize*/,
                               DWORD* /*pcbNeeded*/) {
        return E_NOTIMPL;
    }
    virtual HRESULT SetOptions(LPVOID /*poemuiobj*/, DWORD /*dwFlags*/,
                               LPCSTR /*pmszFeatureOptionBuf*/, DWORD /*cbIn*/,
                               DWORD* /*pdwResult*/) {
        return E_NOTIMPL;
    }
};

// The core driver of the rendering plug-in.
class IPrintOemDriverPS : public IUnknown {
  public:
    // The current option of one feature (a PPD keyword without its '*') as a
    // narrow text with its terminator.
    virtual HRESULT DrvGetDriverSetting(LPVOID /*pdriverobj*/, LPCSTR /*Feature*/,
                                        LPVOID /*pOutput*/, DWORD /*cbSize*/, DWORD* /*pcbNeeded*/,
                                        DWORD* /*pdwOptionsReturned*/) {
        return E_NOTIMPL;
    }
    // Appends bytes to the job's spool stream.
    virtual HRESULT DrvWriteSpoolBuf(LPVOID /*pdevobj*/, LPVOID /*pBuffer*/, DWORD /*cbSize*/,
                                     DWORD* /*pdwResult*/) {
        return E_NOTIMPL;
    }
};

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
