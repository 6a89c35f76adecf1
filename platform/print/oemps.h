// The interface by which the PostScript driver drives its rendering plug-in,
// with its two bases in slot order: the calls common to every plug-in
// (information and the private DEVMODE block), the engine calls (the hook
// table and the device's life) and the PostScript calls (the driver's own
// service interface and the injection points).
#pragma once

#include "platform/print/com.h"
#include "platform/print/ddi.h"
#include "platform/print/devmode.h"
#include "platform/print/oemcommon.h"

class IPrintOemEngine : public IPrintOemCommon {
  public:
    // The plug-in's hook table: the DDI functions the driver calls through it.
    virtual HRESULT EnableDriver(DWORD DriverVersion, DWORD cbSize, DRVENABLEDATA* pded) = 0;
    virtual HRESULT DisableDriver() = 0;
    // A new device context; pded is the driver's own function table, *pDevOem
    // receives the plug-in's device state (the driver keeps it in pdevOEM).
    virtual HRESULT EnablePDEV(PDEVOBJ pdevobj, LPWSTR pPrinterName, ULONG cPatterns,
                               HSURF* phsurfPatterns, ULONG cjGdiInfo, GDIINFO* pGdiInfo,
                               ULONG cjDevInfo, DEVINFO* pDevInfo, DRVENABLEDATA* pded,
                               PDEVOEM* pDevOem) = 0;
    virtual HRESULT DisablePDEV(PDEVOBJ pdevobj) = 0;
    // The device context is replaced within a job (the application reset its
    // DEVMODE): both device objects are enabled.
    virtual HRESULT ResetPDEV(PDEVOBJ pdevobjOld, PDEVOBJ pdevobjNew) = 0;
};

class IPrintOemPS : public IPrintOemEngine {
  public:
    // The driver's IUnknown, to be asked for IID_IPrintOemDriverPS.
    virtual HRESULT PublishDriverInterface(IUnknown* pIUnknown) = 0;
    // One injection point (PSINJECT_*): what the plug-in writes goes into the
    // job through DrvWriteSpoolBuf; *pdwResult is ERROR_SUCCESS when it
    // handled the point, ERROR_NOT_SUPPORTED when the driver's own output
    // stands.
    virtual HRESULT Command(PDEVOBJ pdevobj, DWORD dwIndex, void* pData, DWORD cbSize,
                            DWORD* pdwResult) = 0;
};
