// The calls every PostScript driver plug-in answers, whichever side of the
// driver it serves: its information and its private DEVMODE block.
#pragma once

#include "platform/print/com.h"
#include "platform/print/devmode.h"

// {7F42285E-91D5-11D1-8820-00C04FB961EC}
inline constexpr IID IID_IPrintOemCommon = {
    0x7F42285E, 0x91D5, 0x11D1, {0x88, 0x20, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

class IPrintOemCommon : public IUnknown {
  public:
    // OEMGI_* answers: a 32-bit value in buffer (size bytes), its size in
    // *needed.
    virtual HRESULT GetInfo(DWORD dwMode, void* pBuffer, DWORD cbSize, DWORD* pcbNeeded) = 0;
    // OEMDM_* requests on the plug-in's private DEVMODE block.
    virtual HRESULT DevMode(DWORD dwMode, OEMDMPARAM* pOemDMParam) = 0;
};
