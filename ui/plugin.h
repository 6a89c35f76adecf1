// The UI plug-in as the PostScript driver loads it: an in-process COM server
// whose class factory makes IOemUI objects. The object keeps only its
// reference count and the core driver's interface; every method answers at
// once or hands the call to the part that owns the work.
#pragma once

#include "platform/kernel/module.h"
#include "platform/print/oemui.h"
#include "settings/oemfactory.h"

namespace ui {

// The module's instance handle, as DllMain receives it.
void KeepInstance(HINSTANCE instance);
void StartModule();

// The module's live plug-in objects and server locks.
settings::ModuleCounts& Counts();

class IOemUI : public platform::RefCounted<IPrintOemUI2> {
  public:
    IOemUI();
    ~IOemUI() override;
    IOemUI(const IOemUI&) = delete;
    IOemUI& operator=(const IOemUI&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetInfo(DWORD dwMode, void* pBuffer, DWORD cbSize, DWORD* pcbNeeded) override;
    HRESULT DevMode(DWORD dwMode, OEMDMPARAM* pOemDMParam) override;
    HRESULT PublishDriverInterface(IUnknown* pIUnknown) override;
    HRESULT CommonUIProp(DWORD dwMode, OEMCUIPPARAM* pOemCUIPParam) override;
    HRESULT DocumentPropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) override;
    HRESULT DevicePropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) override;
    HRESULT DevQueryPrintEx(POEMUIOBJ poemuiobj, DEVQUERYPRINT_INFO* pDQPInfo, DEVMODEW* pPublicDM,
                            void* pOEMDM) override;
    HRESULT DeviceCapabilities(POEMUIOBJ poemuiobj, HANDLE hPrinter, LPWSTR pDeviceName,
                               WORD wCapability, void* pOutput, DEVMODEW* pPublicDM, void* pOEMDM,
                               DWORD dwOld, DWORD* dwResult) override;
    HRESULT UpgradePrinter(DWORD dwLevel, BYTE* pDriverUpgradeInfo) override;
    HRESULT PrinterEvent(LPWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags,
                         LPARAM lParam) override;
    HRESULT DriverEvent(DWORD dwDriverEvent, DWORD dwLevel, BYTE* pDriverInfo,
                        LPARAM lParam) override;
    HRESULT QueryColorProfile(HANDLE hPrinter, POEMUIOBJ poemuiobj, DEVMODEW* pPublicDM,
                              void* pOEMDM, ULONG ulQueryMode, void* pvProfileData,
                              ULONG* pcbProfileData, FLONG* pflProfileData) override;
    HRESULT FontInstallerDlgProc(HWND hWnd, UINT usMsg, WPARAM wParam, LPARAM lParam) override;
    HRESULT UpdateExternalFonts(HANDLE hPrinter, HANDLE hHeap, LPWSTR pwstrCartridges) override;
    HRESULT QueryJobAttributes(HANDLE hPrinter, DEVMODEW* pDevmode, DWORD dwLevel,
                               BYTE* lpAttributeInfo) override;
    HRESULT HideStandardUI(DWORD dwMode) override;
    HRESULT DocumentEvent(HANDLE hPrinter, HDC hdc, INT iEsc, ULONG cbIn, void* pvIn, ULONG cbOut,
                          void* pvOut, INT* piResult) override;

    IPrintCoreUI2* GetCore() const { return core_; }

  private:
    IPrintCoreUI2* core_ = nullptr;
};

}  // namespace ui

extern "C" {
BOOL DllMain(HINSTANCE instance, DWORD reason, void* reserved);
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT DllCanUnloadNow();
}
