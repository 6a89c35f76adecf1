// The rendering plug-in as the PostScript driver loads it: an in-process COM
// server whose class factory makes IQzxPS objects.
#pragma once

#include <atomic>

#include "platform/kernel/module.h"
#include "platform/print/oemps.h"
#include "settings/oemfactory.h"

namespace psrender {

// The module's live plug-in objects and server locks.
settings::ModuleCounts& Counts();

// The plug-in's own module (found from an address inside it).
HMODULE PluginModule();

class IQzxPS : public IPrintOemPS {
  public:
    IQzxPS();
    ~IQzxPS() override;
    IQzxPS(const IQzxPS&) = delete;
    IQzxPS& operator=(const IQzxPS&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetInfo(DWORD dwMode, void* pBuffer, DWORD cbSize, DWORD* pcbNeeded) override;
    HRESULT DevMode(DWORD dwMode, OEMDMPARAM* pOemDMParam) override;
    HRESULT EnableDriver(DWORD DriverVersion, DWORD cbSize, DRVENABLEDATA* pded) override;
    HRESULT DisableDriver() override;
    HRESULT EnablePDEV(PDEVOBJ pdevobj, LPWSTR pPrinterName, ULONG cPatterns, HSURF* phsurfPatterns,
                       ULONG cjGdiInfo, GDIINFO* pGdiInfo, ULONG cjDevInfo, DEVINFO* pDevInfo,
                       DRVENABLEDATA* pded, PDEVOEM* pDevOem) override;
    HRESULT DisablePDEV(PDEVOBJ pdevobj) override;
    HRESULT ResetPDEV(PDEVOBJ pdevobjOld, PDEVOBJ pdevobjNew) override;
    HRESULT PublishDriverInterface(IUnknown* pIUnknown) override;
    HRESULT Command(PDEVOBJ pdevobj, DWORD dwIndex, void* pData, DWORD cbSize,
                    DWORD* pdwResult) override;

  private:
    std::atomic<LONG> refs_{1};
    IPrintOemDriverPS* driver_ = nullptr;
};

}  // namespace psrender

extern "C" {
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT DllCanUnloadNow();
}
