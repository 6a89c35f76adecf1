// A rendering plug-in for the host's own tests: small and predictable. It
// hooks DrvStartDoc and DrvTextOut (forwarding them), answers DrvRealizeBrush
// itself, keeps a 16-byte private block, writes one PostScript comment line
// per injection point and replaces the driver's %%Orientation comment.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "peers/pshost/ddicast.h"
#include "platform/print/oemps.h"

namespace {

// Counts live Plugin objects; factories are not counted, and DllCanUnloadNow gives S_OK only at
// zero.
std::atomic<long> g_objects{0};

// Per-PDEV state, made in EnablePDEV and hung on pdevOEM, then freed in DisablePDEV; it keeps the
// core driver's StartDoc and TextOut for the hooks to forward to.
struct State {
    PFN_DrvStartDoc startDoc = nullptr;
    PFN_DrvTextOut textOut = nullptr;
    int pages = 0;
    int startDocs = 0;
};

// Null when the surface or its PDEV is missing, so the hooks return FALSE instead of reaching
// through a null pointer.
State* StateOf(SURFOBJ* pso) {
    if (pso == nullptr || pso->dhpdev == nullptr) return nullptr;
    return static_cast<State*>(reinterpret_cast<DEVOBJ*>(pso->dhpdev)->pdevOEM);
}

BOOL HookStartDoc(SURFOBJ* pso, LPWSTR name, DWORD job) {
    State* s = StateOf(pso);
    if (s == nullptr || s->startDoc == nullptr) return FALSE;
    // A document named "refuse" is refused, as a plug-in refuses a job it
    // cannot print safely.
    if (name != nullptr && std::u16string_view(name) == u"refuse") return FALSE;
    // Counts only the documents passed on to the core driver.
    ++s->startDocs;
    return s->startDoc(pso, name, job);
}

BOOL HookTextOut(SURFOBJ* pso, STROBJ* a, FONTOBJ* b, CLIPOBJ* c, RECTL* d, RECTL* e, BRUSHOBJ* f,
                 BRUSHOBJ* g, POINTL* h, MIX i) {
    State* s = StateOf(pso);
    // FALSE when there is no state or no core TextOut to forward to.
    return s && s->textOut ? s->textOut(pso, a, b, c, d, e, f, g, h, i) : FALSE;
}

// Answered without drawing anything; it succeeds only when the target belongs to a PDEV.
BOOL HookRealizeBrush(BRUSHOBJ*, SURFOBJ* target, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
    return StateOf(target) != nullptr;
}

// The hook table handed out by EnableDriver, whose count of 3 must match these entries.
DRVFN g_hooks[] = {
    {INDEX_DrvStartDoc, peers::ToPfn(&HookStartDoc)},
    {INDEX_DrvTextOut, peers::ToPfn(&HookTextOut)},
    {INDEX_DrvRealizeBrush, peers::ToPfn(&HookRealizeBrush)},
};

// An object of one interface, counted, gone at its last Release.
template <class Interface, const IID& kIid>
class Counted : public Interface {
  public:
    // Only IUnknown and the one interface are answered; out is cleared first, so a refusal leaves
    // it null.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == kIid)) return E_NOINTERFACE;
        *out = this;
        this->AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // The count starts at 1 for the creator, and the object deletes itself when it reaches 0.
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

class Plugin : public Counted<IPrintOemPS, IID_IPrintOemPS> {
  public:
    Plugin() { ++g_objects; }
    // Only the signature query with a buffer of at least 4 bytes succeeds.
    HRESULT GetInfo(DWORD mode, void* buffer, DWORD size, DWORD* needed) override {
        if (mode != OEMGI_GETSIGNATURE || needed == nullptr || buffer == nullptr || size < 4)
            return E_FAIL;
        const DWORD signature = 0x54584946;  // "FIXT"
        std::memcpy(buffer, &signature, 4);
        *needed = 4;
        return S_OK;
    }
    HRESULT DevMode(DWORD mode, OEMDMPARAM* p) override {
        if (p == nullptr) return E_FAIL;
        if (mode == OEMDM_SIZE) {
            p->cbBufSize = 16;
            return S_OK;
        }
        // Every mode other than the size query needs an output of at least 16 bytes.
        if (p->pOEMDMOut == nullptr || p->cbBufSize < 16) return E_FAIL;
        auto* out = static_cast<OEM_DMEXTRAHEADER*>(p->pOEMDMOut);
        if (mode == OEMDM_DEFAULT) {
            std::memset(out, 0, 16);
            *out = OEM_DMEXTRAHEADER{16, 0x54584946, 1};
            return S_OK;
        }
        // A merge copies the input only when its header has the same size and signature; otherwise
        // the output is left as it was.
        if (mode == OEMDM_MERGE && p->pOEMDMIn != nullptr) {
            OEM_DMEXTRAHEADER in;
            std::memcpy(&in, p->pOEMDMIn, sizeof in);
            if (in.dwSize != 16 || in.dwSignature != 0x54584946) return E_FAIL;
            std::memcpy(out, p->pOEMDMIn, 16);
            return S_OK;
        }
        return E_FAIL;
    }
    HRESULT EnableDriver(DWORD, DWORD, DRVENABLEDATA* ded) override {
        *ded = DRVENABLEDATA{PRINTER_OEMINTF_VERSION, 3, g_hooks};
        return S_OK;
    }
    HRESULT DisableDriver() override {
        if (driver_ != nullptr) driver_->Release();
        driver_ = nullptr;
        return S_OK;
    }
    HRESULT EnablePDEV(PDEVOBJ devobj, LPWSTR, ULONG, HSURF*, ULONG, GDIINFO*, ULONG, DEVINFO* info,
                       DRVENABLEDATA* ded, PDEVOEM* out) override {
        if (info != nullptr) info->flGraphicsCaps |= GCAPS_DONTJOURNAL;
        auto* state = new (std::nothrow) State;
        // delete on null does nothing; on failure out is set to null, so no state hangs on the
        // PDEV.
        if (state == nullptr || devobj == nullptr || ded == nullptr) {
            delete state;
            *out = nullptr;
            return E_FAIL;
        }
        // Keeps the core driver's StartDoc and TextOut from the table it is given and ignores the
        // other entries.
        for (ULONG i = 0; i < ded->c; ++i) {
            if (ded->pdrvfn[i].iFunc == INDEX_DrvStartDoc)
                state->startDoc = peers::FromPfn<PFN_DrvStartDoc>(ded->pdrvfn[i].pfn);
            if (ded->pdrvfn[i].iFunc == INDEX_DrvTextOut)
                state->textOut = peers::FromPfn<PFN_DrvTextOut>(ded->pdrvfn[i].pfn);
        }
        *out = state;
        return S_OK;
    }
    HRESULT DisablePDEV(PDEVOBJ devobj) override {
        delete static_cast<State*>(devobj->pdevOEM);
        devobj->pdevOEM = nullptr;
        return S_OK;
    }
    // The page count carries over to the new PDEV, so comment numbers continue across a ResetPDEV.
    HRESULT ResetPDEV(PDEVOBJ from, PDEVOBJ to) override {
        auto* a = static_cast<State*>(from->pdevOEM);
        auto* b = static_cast<State*>(to->pdevOEM);
        if (a != nullptr && b != nullptr) b->pages = a->pages;
        return S_OK;
    }
    // Only the first interface is kept; QueryInterface adds the reference that DisableDriver
    // releases.
    HRESULT PublishDriverInterface(IUnknown* unknown) override {
        if (driver_ != nullptr) return S_OK;
        return unknown->QueryInterface(IID_IPrintOemDriverPS, reinterpret_cast<void**>(&driver_));
    }
    // Without state or a driver interface nothing is written and the point is reported as not
    // supported.
    HRESULT Command(PDEVOBJ devobj, DWORD point, void*, DWORD, DWORD* result) override {
        auto* state = static_cast<State*>(devobj->pdevOEM);
        if (state == nullptr || driver_ == nullptr) {
            *result = ERROR_NOT_SUPPORTED;
            return S_OK;
        }
        // Raised before the text is made, so the first page's begin-page-setup line already says
        // page 1.
        if (point == PSINJECT_BEGINPAGESETUP) ++state->pages;
        // Nothing outside the document: its first line stays the DSC header.
        if (point == PSINJECT_BEGINSTREAM || point == PSINJECT_PSADOBE ||
            point == PSINJECT_ENDSTREAM) {
            *result = ERROR_NOT_SUPPORTED;
            return S_OK;
        }
        // 96 bytes hold the longest line, even with a 10-digit point and an 11-character page
        // number.
        char text[96];
        if (point == PSINJECT_ORIENTATION) {
            std::snprintf(text, sizeof text, "%%%%Orientation: Portrait\r\n");
        } else {
            std::snprintf(text, sizeof text, "%% fixture %u page %d\r\n", point, state->pages);
        }
        DWORD written = 0;
        // The line goes out through the core driver's spool buffer; only the orientation and
        // begin-page-setup points are then reported handled, so only the %%Orientation comment is
        // replaced by the plug-in's line.
        driver_->DrvWriteSpoolBuf(devobj, text, static_cast<DWORD>(std::strlen(text)), &written);
        *result = point == PSINJECT_ORIENTATION || point == PSINJECT_BEGINPAGESETUP
                      ? ERROR_SUCCESS
                      : ERROR_NOT_SUPPORTED;
        // The HRESULT is S_OK in every case here; whether the point was handled travels in
        // *result.
        return S_OK;
    }

    // Releases the driver interface if DisableDriver has not already done so.
    ~Plugin() override {
        DisableDriver();
        --g_objects;
    }

  private:
    IPrintOemDriverPS* driver_ = nullptr;
};

class Factory : public Counted<IClassFactory, IID_IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* plugin = new (std::nothrow) Plugin;
        if (plugin == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = plugin->QueryInterface(iid, out);
        // Drops the creation reference: if QueryInterface failed the plug-in is deleted, otherwise
        // the caller holds its only reference.
        plugin->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID iid,
                                                                            void** out) {
    // Only CLSID_OEMRENDER is served.
    if (!(clsid == CLSID_OEMRENDER)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory;
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    // As in CreateInstance, the caller ends up holding the factory's only reference, or it is
    // gone.
    factory->Release();
    return hr;
}

// S_FALSE while any Plugin is still alive.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_objects == 0 ? S_OK : S_FALSE;
}
