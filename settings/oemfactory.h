// The in-process COM server part both plug-ins share: the class factory that
// makes a plug-in object, the module's counts of live objects and server
// locks that DllCanUnloadNow answers from, and the DevMode answer over the
// printer's PPD.
#pragma once

#include <atomic>
#include <new>

#include "model/callcontext.h"
#include "model/cfgmanager.h"
#include "platform/print/com.h"
#include "settings/devmode.h"

namespace settings {

class ModuleCounts {
  public:
    void ObjectMade() { ++objects_; }
    void ObjectGone() { --objects_; }
    void Lock(BOOL lock) {
        if (lock)
            ++locks_;
        else
            --locks_;
    }
    LONG Objects() const { return objects_.load(); }
    LONG Locks() const { return locks_.load(); }
    HRESULT CanUnloadNow() const { return Objects() != 0 || Locks() != 0 ? S_FALSE : S_OK; }

  private:
    std::atomic<LONG> objects_{0};
    std::atomic<LONG> locks_{0};
};

// Makes Object (whose constructor counts itself in the module's counts).
template <class Object>
class OemClassFactory : public IClassFactory {
  public:
    explicit OemClassFactory(ModuleCounts* counts) : counts_(counts) {}

    // DllGetClassObject's work: a new factory, asked for iid.
    static HRESULT Serve(ModuleCounts* counts, REFIID iid, void** object) {
        auto* factory = new (std::nothrow) OemClassFactory(counts);
        if (factory == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = factory->QueryInterface(iid, object);
        factory->Release();
        return hr;
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        const LONG left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* plugin = new (std::nothrow) Object;
        if (plugin == nullptr) return E_OUTOFMEMORY;
        // The query takes its own reference; the creator's goes, so a failed
        // query frees the object.
        const HRESULT hr = plugin->QueryInterface(iid, object);
        plugin->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        counts_->Lock(lock);
        return S_OK;
    }

  private:
    ModuleCounts* counts_;
    std::atomic<LONG> refs_{1};
};

// IPrintOemCommon::DevMode of a plug-in holding the core interface core:
// the call's context from the printer, the PPD's configuration for the call.
template <class Core>
HRESULT AnswerDevMode(DWORD mode, OEMDMPARAM* param, Core* core) {
    if (param == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    const model::DevmodeInfo<Core> call(param->hPrinter, core, param);
    const char16_t* ppd = call.GetDataFile();
    if (ppd == nullptr) return E_FAIL;
    const model::CfgHold hold(ppd);
    if (hold.Get() == nullptr) return E_FAIL;
    CfgDevmodeConfig config(hold.Get());
    return OemDevMode(mode, param, &config);
}

}  // namespace settings
