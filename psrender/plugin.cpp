#include "psrender/plugin.h"

#include <cstring>
#include <new>

#include "model/callcontext.h"
#include "model/cfgmanager.h"
#include "psrender/hooks.h"
#include "psrender/oempdev.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"

namespace psrender {

namespace {

std::atomic<LONG> g_liveObjects{0};
std::atomic<LONG> g_serverLocks{0};

// What a load of the plug-in sets up once: the module handle the call
// contexts carry and the setting classes of the factory.
void StartModule() {
    static const bool started = [] {
        model::SetPluginInstance(PluginModule());
        settings::InstallSettingClasses();
        return true;
    }();
    (void)started;
}

}  // namespace

LONG LiveObjects() {
    return g_liveObjects.load();
}

LONG ServerLocks() {
    return g_serverLocks.load();
}

HMODULE PluginModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&PluginModule), &self);
    return self;
}

HRESULT OemGetInfo(DWORD mode, void* buffer, DWORD size, DWORD* needed) {
    DWORD answer = 0;
    bool valid = true;
    switch (mode) {
        case OEMGI_GETSIGNATURE:
            answer = settings::kDevmodeSignature;
            break;
        case OEMGI_GETVERSION:
            answer = 1;
            break;
        case OEMGI_GETPUBLISHERINFO:
            break;
        default:
            valid = false;
    }
    if (!valid || needed == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    if (buffer == nullptr || size < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return E_FAIL;
    }
    if (mode == OEMGI_GETPUBLISHERINFO) {
        SetLastError(ERROR_NOT_SUPPORTED);
        *needed = 0;
        return E_FAIL;
    }
    std::memcpy(buffer, &answer, sizeof answer);
    *needed = sizeof answer;
    return S_OK;
}

// ---- IOemCF ---------------------------------------------------------------

HRESULT IOemCF::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG IOemCF::AddRef() {
    return static_cast<ULONG>(++refs_);
}

ULONG IOemCF::Release() {
    if (--refs_ > 0) return static_cast<ULONG>(refs_.load());
    delete this;
    return 0;
}

HRESULT IOemCF::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* plugin = new (std::nothrow) IQzxPS;
    if (plugin == nullptr) return E_OUTOFMEMORY;
    // The query takes its own reference; the creator's goes, so a failed
    // query frees the object.
    const HRESULT hr = plugin->QueryInterface(iid, object);
    plugin->Release();
    return hr;
}

HRESULT IOemCF::LockServer(BOOL lock) {
    if (lock)
        ++g_serverLocks;
    else
        --g_serverLocks;
    return S_OK;
}

// ---- IQzxPS ---------------------------------------------------------------

IQzxPS::IQzxPS() {
    ++g_liveObjects;
}

IQzxPS::~IQzxPS() {
    if (driver_ != nullptr) driver_->Release();
    --g_liveObjects;
}

HRESULT IQzxPS::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPrintOemPS) {
        *object = static_cast<IPrintOemPS*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG IQzxPS::AddRef() {
    return static_cast<ULONG>(++refs_);
}

ULONG IQzxPS::Release() {
    if (--refs_ > 0) return static_cast<ULONG>(refs_.load());
    delete this;
    return 0;
}

HRESULT IQzxPS::GetInfo(DWORD dwMode, void* pBuffer, DWORD cbSize, DWORD* pcbNeeded) {
    return OemGetInfo(dwMode, pBuffer, cbSize, pcbNeeded);
}

HRESULT IQzxPS::DevMode(DWORD dwMode, OEMDMPARAM* pOemDMParam) {
    if (pOemDMParam == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    const model::DevmodeInfo<IPrintOemDriverPS> call(pOemDMParam->hPrinter, driver_, pOemDMParam);
    const char16_t* ppd = call.GetDataFile();
    if (ppd == nullptr) return E_FAIL;
    model::CfgSettings* cfg = model::AcquireCfgSettings(nullptr, ppd);
    if (cfg == nullptr) return E_FAIL;
    settings::CfgDevmodeConfig config(cfg);
    const HRESULT hr = settings::OemDevMode(dwMode, pOemDMParam, &config);
    model::ReleaseCfgSettings(nullptr, ppd, cfg);
    return hr;
}

HRESULT IQzxPS::EnableDriver(DWORD, DWORD, DRVENABLEDATA* pded) {
    if (pded == nullptr) return E_FAIL;
    pded->iDriverVersion = PRINTER_OEMINTF_VERSION;
    pded->c = kHookCount;
    pded->pdrvfn = const_cast<DRVFN*>(HookTable());
    return S_OK;
}

HRESULT IQzxPS::DisableDriver() {
    if (driver_ != nullptr) driver_->Release();
    driver_ = nullptr;
    return S_OK;
}

HRESULT IQzxPS::EnablePDEV(PDEVOBJ pdevobj, LPWSTR pPrinterName, ULONG, HSURF*, ULONG, GDIINFO*,
                           ULONG, DEVINFO* pDevInfo, DRVENABLEDATA* pded, PDEVOEM* pDevOem) {
    if (pDevInfo != nullptr) pDevInfo->flGraphicsCaps |= GCAPS_DONTJOURNAL;
    std::unique_ptr<OemPDev> state = CreateOemPDev(pdevobj, pPrinterName, pded, driver_);
    // The driver keeps the state in the device object's pdevOEM until
    // DisablePDEV gives it back.
    if (pDevOem == nullptr) return E_FAIL;
    *pDevOem = state.release();
    return *pDevOem != nullptr ? S_OK : E_FAIL;
}

HRESULT IQzxPS::DisablePDEV(PDEVOBJ pdevobj) {
    DeleteOemPDev(pdevobj);
    return S_OK;
}

HRESULT IQzxPS::ResetPDEV(PDEVOBJ pdevobjOld, PDEVOBJ pdevobjNew) {
    CopyOemPDevState(pdevobjOld, pdevobjNew);
    return S_OK;
}

HRESULT IQzxPS::PublishDriverInterface(IUnknown* pIUnknown) {
    if (driver_ != nullptr) return S_OK;
    if (pIUnknown == nullptr) return E_FAIL;
    void* driver = nullptr;
    const HRESULT hr = pIUnknown->QueryInterface(IID_IPrintOemDriverPS, &driver);
    driver_ = SUCCEEDED(hr) ? static_cast<IPrintOemDriverPS*>(driver) : nullptr;
    return hr;
}

HRESULT IQzxPS::Command(PDEVOBJ pdevobj, DWORD dwIndex, void*, DWORD, DWORD* pdwResult) {
    OemPDev* state = pdevobj != nullptr ? static_cast<OemPDev*>(pdevobj->pdevOEM) : nullptr;
    const int answer = state != nullptr ? state->Command(pdevobj, dwIndex) : 0;
    DWORD result = ERROR_SUCCESS;
    HRESULT hr = S_OK;
    if (answer == 0) {
        result = ERROR_NOT_SUPPORTED;
    } else if (answer < 0) {
        result = GetLastError();
        hr = E_FAIL;
    }
    if (pdwResult != nullptr) *pdwResult = result;
    return hr;
}

}  // namespace psrender

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                 void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_OEMRENDER)) return CLASS_E_CLASSNOTAVAILABLE;
    psrender::StartModule();
    auto* factory = new (std::nothrow) psrender::IOemCF;
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return psrender::LiveObjects() != 0 || psrender::ServerLocks() != 0 ? S_FALSE : S_OK;
}
}
