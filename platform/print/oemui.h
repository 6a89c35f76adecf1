// The interface by which the PostScript driver drives its UI plug-in, with its
// bases in slot order, and what the driver hands it: the parameter block of
// the property-sheet calls (OEMUIPSPARAM) and the class the plug-in serves.
//
// The few window-system values in the signatures (a dialog procedure's window
// and message parameters, a device context) are the opaque handles of
// platform/graphics, so the print system stays below the window system.
#pragma once

#include <cstddef>

#include "platform/base/win32.h"
#include "platform/graphics/gditypes.h"
#include "platform/print/com.h"
#include "platform/print/cpsui.h"
#include "platform/print/devmode.h"
#include "platform/print/oemcommon.h"

// {C6A7A9D0-774C-11D1-947F-00A0C90640B8}
inline constexpr IID IID_IPrintOemUI = {
    0xC6A7A9D0, 0x774C, 0x11D1, {0x94, 0x7F, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};
// {292515F9-B54B-489B-9275-BAB56821395E}
inline constexpr IID IID_IPrintOemUI2 = {
    0x292515F9, 0xB54B, 0x489B, {0x92, 0x75, 0xBA, 0xB5, 0x68, 0x21, 0x39, 0x5E}};

// The core driver's UI object: every IPrintCoreUI2 call names it. Its bytes
// are the core driver's own; a plug-in only passes the pointer on.
struct OEMUIOBJ {
    DWORD cbSize;
    void* pOemUIProcs;
};
using POEMUIOBJ = OEMUIOBJ*;

// The parameter block of DocumentPropertySheets and DevicePropertySheets:
// PROPSHEETUI_INFO::lParamInit points at it during PROPSHEETUI_REASON_INIT.
// pOEMDM is the plug-in's own private DEVMODE block (its OEM_DMEXTRAHEADER
// first), pPublicDM the job's public DEVMODE; either may be null in the
// printer-properties sheet.
struct OEMUIPSPARAM {
    DWORD cbSize;
    POEMUIOBJ poemuiobj;
    HANDLE hPrinter;
    LPWSTR pPrinterName;
    HANDLE hModule;
    HANDLE hOEMHeap;
    DEVMODEW* pPublicDM;
    void* pOEMDM;
    DWORD dwFlags;
    void* pOEMUserData;
};
static_assert(sizeof(OEMUIPSPARAM) == 80);
static_assert(offsetof(OEMUIPSPARAM, poemuiobj) == 8);
static_assert(offsetof(OEMUIPSPARAM, hPrinter) == 16);
static_assert(offsetof(OEMUIPSPARAM, pPublicDM) == 48);
static_assert(offsetof(OEMUIPSPARAM, pOEMDM) == 56);
static_assert(offsetof(OEMUIPSPARAM, dwFlags) == 64);
static_assert(offsetof(OEMUIPSPARAM, pOEMUserData) == 72);
using POEMUIPSPARAM = OEMUIPSPARAM*;

// OEMUIPSPARAM::dwFlags: the sheet edits the user's default settings
// ("Printing Preferences"), not one application's document.
inline constexpr DWORD DM_USER_DEFAULT = 0x00000040;

// HideStandardUI modes: the document sheet and the printer-properties sheet.
inline constexpr DWORD OEMCUIP_DOCPROP = 1;
inline constexpr DWORD OEMCUIP_PRNPROP = 2;

// Parameter blocks of slots no plug-in of ours answers; they pass as
// pointers only.
struct OEMCUIPPARAM;
struct DEVQUERYPRINT_INFO;

class IPrintOemUI : public IPrintOemCommon {
  public:
    // The driver's IUnknown, to be asked for IID_IPrintCoreUI2.
    virtual HRESULT PublishDriverInterface(IUnknown* pIUnknown) = 0;
    virtual HRESULT CommonUIProp(DWORD dwMode, OEMCUIPPARAM* pOemCUIPParam) = 0;
    // The sheet callbacks: pPSUIInfo->Reason tells what is asked; lParam is
    // the reason's record (PROPSHEETUI_INFO_HEADER, SETRESULT_INFO).
    virtual HRESULT DocumentPropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) = 0;
    virtual HRESULT DevicePropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam) = 0;
    virtual HRESULT DevQueryPrintEx(POEMUIOBJ poemuiobj, DEVQUERYPRINT_INFO* pDQPInfo,
                                    DEVMODEW* pPublicDM, void* pOEMDM) = 0;
    virtual HRESULT DeviceCapabilities(POEMUIOBJ poemuiobj, HANDLE hPrinter, LPWSTR pDeviceName,
                                       WORD wCapability, void* pOutput, DEVMODEW* pPublicDM,
                                       void* pOEMDM, DWORD dwOld, DWORD* dwResult) = 0;
    virtual HRESULT UpgradePrinter(DWORD dwLevel, BYTE* pDriverUpgradeInfo) = 0;
    virtual HRESULT PrinterEvent(LPWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags,
                                 LPARAM lParam) = 0;
    virtual HRESULT DriverEvent(DWORD dwDriverEvent, DWORD dwLevel, BYTE* pDriverInfo,
                                LPARAM lParam) = 0;
    virtual HRESULT QueryColorProfile(HANDLE hPrinter, POEMUIOBJ poemuiobj, DEVMODEW* pPublicDM,
                                      void* pOEMDM, ULONG ulQueryMode, void* pvProfileData,
                                      ULONG* pcbProfileData, FLONG* pflProfileData) = 0;
    virtual HRESULT FontInstallerDlgProc(HWND hWnd, UINT usMsg, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT UpdateExternalFonts(HANDLE hPrinter, HANDLE hHeap, LPWSTR pwstrCartridges) = 0;
};

class IPrintOemUI2 : public IPrintOemUI {
  public:
    virtual HRESULT QueryJobAttributes(HANDLE hPrinter, DEVMODEW* pDevmode, DWORD dwLevel,
                                       BYTE* lpAttributeInfo) = 0;
    // S_OK leaves out the driver's own standard pages of that sheet
    // (OEMCUIP_*); E_NOTIMPL keeps them.
    virtual HRESULT HideStandardUI(DWORD dwMode) = 0;
    virtual HRESULT DocumentEvent(HANDLE hPrinter, HDC hdc, INT iEsc, ULONG cbIn, void* pvIn,
                                  ULONG cbOut, void* pvOut, INT* piResult) = 0;
};
