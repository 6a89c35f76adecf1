/*
 * Implements the rendering plug-in's COM object and the module's two exports. DllGetClassObject
 * runs the one-time module setup and serves a class factory for IQzxPS only. The driver then
 * publishes its IPrintOemDriverPS interface, which the object keeps one reference to and passes
 * into device creation and DevMode answers. EnablePDEV creates an OemPDev and leaves it in the
 * device object's pdevOEM, where Command finds it; ResetPDEV copies the running state to the new
 * device and DisablePDEV deletes it. Entry points that can fail inside run under GuardEntry, so
 * that a failure such as running out of memory ends in the fallback result given with it.
 */
#include "psrender/plugin.h"

#include <cstring>
#include <new>

#include "model/callcontext.h"
#include "model/cfgmanager.h"
#include "model/entryguard.h"
#include "psrender/hooks.h"
#include "psrender/oempdev.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"
#include "settings/oemfactory.h"

namespace psrender {

namespace {

// What a load of the plug-in sets up once: the module handle the call
// contexts carry and the setting classes of the factory.
void StartModule() {
    // A function-local static is initialised once per load, and thread-safely, so later class
    // requests skip the setup.
    static const bool started = [] {
        model::SetPluginInstance(PluginModule());
        settings::InstallSettingClasses();
        return true;
    }();
    (void)started;
}

}  // namespace

// Made on first use, so the counts exist before any object is made, whatever the order of static
// initialisation.
settings::ModuleCounts& Counts() {
    static settings::ModuleCounts counts;
    return counts;
}

HMODULE PluginModule() {
    // FROM_ADDRESS finds the module holding this function; UNCHANGED_REFCOUNT takes no reference,
    // so nothing must be freed. Null when the lookup fails.
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&PluginModule), &self);
    return self;
}

// ---- IQzxPS ---------------------------------------------------------------

IQzxPS::IQzxPS() {
    // Each live object keeps DllCanUnloadNow from answering yes.
    Counts().ObjectMade();
}

IQzxPS::~IQzxPS() {
    // Gives back the one reference PublishDriverInterface took.
    if (driver_ != nullptr) driver_->Release();
    Counts().ObjectGone();
}

HRESULT IQzxPS::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    // Both interfaces are answered with the same pointer; any other is refused with a null
    // out-pointer.
    if (iid == IID_IUnknown || iid == IID_IPrintOemPS) {
        *object = static_cast<IPrintOemPS*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG IQzxPS::AddRef() {
    // refs_ starts at 1, so a new object already belongs to whoever made it.
    return static_cast<ULONG>(++refs_);
}

ULONG IQzxPS::Release() {
    // The object deletes itself once the count drops to zero or below.
    if (--refs_ > 0) return static_cast<ULONG>(refs_.load());
    delete this;
    return 0;
}

HRESULT IQzxPS::GetInfo(DWORD dwMode, void* pBuffer, DWORD cbSize, DWORD* pcbNeeded) {
    return model::GuardEntry(
        E_FAIL, [&] { return settings::OemGetInfo(dwMode, pBuffer, cbSize, pcbNeeded); });
}

HRESULT IQzxPS::DevMode(DWORD dwMode, OEMDMPARAM* pOemDMParam) {
    return model::GuardEntry(E_FAIL,
                             [&] { return settings::AnswerDevMode(dwMode, pOemDMParam, driver_); });
}

// The versions passed in are not checked; the driver gets the plug-in's hook table.
HRESULT IQzxPS::EnableDriver(DWORD, DWORD, DRVENABLEDATA* pded) {
    if (pded == nullptr) return E_FAIL;
    pded->iDriverVersion = PRINTER_OEMINTF_VERSION;
    pded->c = kHookCount;
    pded->pdrvfn = const_cast<DRVFN*>(HookTable());
    return S_OK;
}

HRESULT IQzxPS::DisableDriver() {
    if (driver_ != nullptr) driver_->Release();
    // Cleared so that a later PublishDriverInterface queries again.
    driver_ = nullptr;
    return S_OK;
}

HRESULT IQzxPS::EnablePDEV(PDEVOBJ pdevobj, LPWSTR pPrinterName, ULONG, HSURF*, ULONG, GDIINFO*,
                           ULONG, DEVINFO* pDevInfo, DRVENABLEDATA* pded, PDEVOEM* pDevOem) {
    // Set before the guarded creation, so it holds even when the creation fails.
    if (pDevInfo != nullptr) pDevInfo->flGraphicsCaps |= GCAPS_DONTJOURNAL;
    return model::GuardEntry(E_FAIL, [&] {
        std::unique_ptr<OemPDev> state = CreateOemPDev(pdevobj, pPrinterName, pded, driver_);
        // The driver keeps the state in the device object's pdevOEM until
        // DisablePDEV gives it back.
        if (pDevOem == nullptr) return E_FAIL;
        *pDevOem = state.release();
        // CreateOemPDev answers null without device object, printer name or function table;
        // pdevOEM then stays null and the driver gets E_FAIL.
        return *pDevOem != nullptr ? S_OK : E_FAIL;
    });
}

HRESULT IQzxPS::DisablePDEV(PDEVOBJ pdevobj) {
    DeleteOemPDev(pdevobj);
    return S_OK;
}

HRESULT IQzxPS::ResetPDEV(PDEVOBJ pdevobjOld, PDEVOBJ pdevobjNew) {
    return model::GuardEntry(E_FAIL, [&] {
        // The copy's outcome is ignored: a reset fails only when the guard's fallback is taken.
        CopyOemPDevState(pdevobjOld, pdevobjNew);
        return S_OK;
    });
}

HRESULT IQzxPS::PublishDriverInterface(IUnknown* pIUnknown) {
    // The first interface published is kept; later calls succeed without querying.
    if (driver_ != nullptr) return S_OK;
    if (pIUnknown == nullptr) return E_FAIL;
    void* driver = nullptr;
    const HRESULT hr = pIUnknown->QueryInterface(IID_IPrintOemDriverPS, &driver);
    driver_ = SUCCEEDED(hr) ? static_cast<IPrintOemDriverPS*>(driver) : nullptr;
    return hr;
}

HRESULT IQzxPS::Command(PDEVOBJ pdevobj, DWORD dwIndex, void*, DWORD, DWORD* pdwResult) {
    // pdevOEM holds what EnablePDEV stored there.
    OemPDev* state = pdevobj != nullptr ? static_cast<OemPDev*>(pdevobj->pdevOEM) : nullptr;
    const int answer = state != nullptr
                           ? model::GuardEntry(-1, [&] { return state->Command(pdevobj, dwIndex); })
                           : 0;
    DWORD result = ERROR_SUCCESS;
    HRESULT hr = S_OK;
    // 0 (also a device without state) answers ERROR_NOT_SUPPORTED with S_OK; a negative answer,
    // including the guard's -1, answers the thread's last error with E_FAIL; a positive one
    // succeeds.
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
    // Cleared before any other check, so a refused or failed call never leaves a stale pointer.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_OEMRENDER)) return CLASS_E_CLASSNOTAVAILABLE;
    return model::GuardEntry(E_OUTOFMEMORY, [&] {
        // Module setup runs only once a request for the plug-in's class arrives.
        psrender::StartModule();
        return settings::OemClassFactory<psrender::IQzxPS>::Serve(&psrender::Counts(), iid, object);
    });
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // Unloading is allowed only once no object or server lock is left.
    return psrender::Counts().CanUnloadNow();
}
}
