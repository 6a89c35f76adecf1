/*
 * Exports the in-process COM entry points and implements the IOemUI plug-in object. A module
 * constructor calls DllMain so the instance handle is kept; the first DllGetClassObject for
 * CLSID_OEMUI runs StartModule once, then the class factory serves objects, each counted in
 * Counts() for DllCanUnloadNow. The object keeps the core driver interface from
 * PublishDriverInterface and passes it to the property sheet and devmode handlers. Calls that do
 * work run inside GuardEntry with a failure code as fallback, and the rest answer E_NOTIMPL.
 */
#include "ui/plugin.h"

#include "integration/driverevents.h"
#include "integration/printerevents.h"
#include "model/callcontext.h"
#include "model/cfgmanager.h"
#include "model/entryguard.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"
#include "settings/oemfactory.h"
#include "ui/propsheets.h"

namespace ui {

namespace {

// The module's instance handle, kept by DllMain at process attach.
HINSTANCE g_instance = nullptr;

// The plug-in's own module, as the loader hands it at process attach.
HMODULE SelfModule() {
    // Asks for the module that holds SelfModule's own code; because of the unchanged-refcount
    // flag, the handle needs no FreeLibrary.
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&SelfModule), &self);
    return self;
}

// The loader here runs no entry point of its own: the module's constructor
// makes the process-attach call.
[[gnu::constructor]] void AttachModule() {
    DllMain(SelfModule(), DLL_PROCESS_ATTACH, nullptr);
}

}  // namespace

// What the first request for the class factory sets up once: the module
// handle the call contexts carry and the setting classes of the factory.
void StartModule() {
    // A function-local static runs its initialiser once, even with concurrent callers, and tries
    // again on the next call if it throws. g_instance is already set, because AttachModule ran at
    // load.
    static const bool started = [] {
        model::SetPluginInstance(g_instance);
        settings::InstallSettingClasses();
        return true;
    }();
    (void)started;
}

void KeepInstance(HINSTANCE instance) {
    g_instance = instance;
}

settings::ModuleCounts& Counts() {
    static settings::ModuleCounts counts;
    return counts;
}

// ---- IOemUI ---------------------------------------------------------------

IOemUI::IOemUI() {
    Counts().ObjectMade();
}

IOemUI::~IOemUI() {
    if (core_ != nullptr) core_->Release();
    core_ = nullptr;
    Counts().ObjectGone();
}

// All three interface IDs hand out the same IPrintOemUI2 pointer with a reference added; any other
// ID sets *object to null.
HRESULT IOemUI::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPrintOemUI2 || iid == IID_IPrintOemUI) {
        *object = static_cast<IPrintOemUI2*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT IOemUI::GetInfo(DWORD dwMode, void* pBuffer, DWORD cbSize, DWORD* pcbNeeded) {
    return model::GuardEntry(
        E_FAIL, [&] { return settings::OemGetInfo(dwMode, pBuffer, cbSize, pcbNeeded); });
}

HRESULT IOemUI::DevMode(DWORD dwMode, OEMDMPARAM* pOemDMParam) {
    return model::GuardEntry(E_FAIL,
                             [&] { return settings::AnswerDevMode(dwMode, pOemDMParam, core_); });
}

// The first core interface obtained is kept for the object's life and released in the destructor.
// Later calls return S_OK without asking again, while a failed query leaves core_ null so a later
// call can retry.
HRESULT IOemUI::PublishDriverInterface(IUnknown* pIUnknown) {
    if (core_ != nullptr) return S_OK;
    if (pIUnknown == nullptr) return E_FAIL;
    void* core = nullptr;
    const HRESULT hr = pIUnknown->QueryInterface(IID_IPrintCoreUI2, &core);
    core_ = SUCCEEDED(hr) ? static_cast<IPrintCoreUI2*>(core) : nullptr;
    return hr;
}

HRESULT IOemUI::CommonUIProp(DWORD, OEMCUIPPARAM*) {
    return E_NOTIMPL;
}

HRESULT IOemUI::DocumentPropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) {
    return OnDocumentPropertySheets(pPSUIInfo, lParam, core_);
}

HRESULT IOemUI::DevicePropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) {
    return OnDevicePropertySheets(pPSUIInfo, lParam, core_);
}

HRESULT IOemUI::DevQueryPrintEx(POEMUIOBJ, DEVQUERYPRINT_INFO*, DEVMODEW*, void*) {
    return E_NOTIMPL;
}

HRESULT IOemUI::DeviceCapabilities(POEMUIOBJ, HANDLE, LPWSTR, WORD, void*, DEVMODEW*, void*, DWORD,
                                   DWORD*) {
    return E_NOTIMPL;
}

HRESULT IOemUI::UpgradePrinter(DWORD, BYTE*) {
    return E_NOTIMPL;
}

HRESULT IOemUI::PrinterEvent(LPWSTR printerName, INT event, DWORD flags, LPARAM lParam) {
    return model::GuardEntry(
        E_FAIL, [&] { return integration::OnPrinterEvent(printerName, event, flags, lParam); });
}

HRESULT IOemUI::DriverEvent(DWORD event, DWORD level, BYTE* driverInfo, LPARAM lParam) {
    return model::GuardEntry(
        E_FAIL, [&] { return integration::OnDriverEvent(event, level, driverInfo, lParam); });
}

HRESULT IOemUI::QueryColorProfile(HANDLE, POEMUIOBJ, DEVMODEW*, void*, ULONG, void*, ULONG*,
                                  FLONG*) {
    return E_NOTIMPL;
}

HRESULT IOemUI::FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) {
    return E_NOTIMPL;
}

HRESULT IOemUI::UpdateExternalFonts(HANDLE, HANDLE, LPWSTR) {
    return E_NOTIMPL;
}

HRESULT IOemUI::QueryJobAttributes(HANDLE, DEVMODEW*, DWORD, BYTE*) {
    return E_NOTIMPL;
}

HRESULT IOemUI::HideStandardUI(DWORD dwMode) {
    // The standard UI is hidden for both document and printer property sheets; any other mode
    // answers E_NOTIMPL.
    return dwMode == OEMCUIP_DOCPROP || dwMode == OEMCUIP_PRNPROP ? S_OK : E_NOTIMPL;
}

HRESULT IOemUI::DocumentEvent(HANDLE, HDC, INT, ULONG, void*, ULONG, void*, INT*) {
    return E_NOTIMPL;
}

}  // namespace ui

extern "C" {

__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) ui::KeepInstance(instance);
    return TRUE;
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                 void** object) {
    // *object is cleared before the class check, so a wrong class leaves it null.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_OEMUI)) return CLASS_E_CLASSNOTAVAILABLE;
    // StartModule runs inside the guard, so a throw from it or from the factory answers
    // E_OUTOFMEMORY.
    return model::GuardEntry(E_OUTOFMEMORY, [&] {
        ui::StartModule();
        return settings::OemClassFactory<ui::IOemUI>::Serve(&ui::Counts(), iid, object);
    });
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // Answers from the live object and server lock counts alone.
    return ui::Counts().CanUnloadNow();
}
}
