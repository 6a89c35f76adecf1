/*
 * Switches the calling thread to the spooler's own identity through spoolss.dll's
 * RevertToPrinterSelf, and switches it back through ImpersonatePrinterClient with the token that
 * call returned. The two deletion helpers hold a PrnRegUtil on the same path, so GPRegUtil's
 * static deletion runs while that key's hold and the spooler identity are both in place.
 */
#include "integration/prnregutil.h"

namespace integration {
namespace {

using RevertToPrinterSelfFn = HANDLE (*)();
using ImpersonatePrinterClientFn = BOOL (*)(HANDLE);

}  // namespace

SpoolerContext::SpoolerContext() {
    spoolss_ = LoadLibraryW(u"spoolss.dll");
    if (!spoolss_) return;
    auto revert =
        reinterpret_cast<RevertToPrinterSelfFn>(GetProcAddress(spoolss_, "RevertToPrinterSelf"));
    if (!revert) {
        FreeLibrary(spoolss_);
        spoolss_ = nullptr;
        return;
    }
    // The returned token is kept for the destructor. When it is null, the destructor makes no
    // switch back.
    token_ = revert();
}

SpoolerContext::~SpoolerContext() {
    if (!spoolss_) return;
    auto impersonate = reinterpret_cast<ImpersonatePrinterClientFn>(
        GetProcAddress(spoolss_, "ImpersonatePrinterClient"));
    if (impersonate && token_) impersonate(token_);
    FreeLibrary(spoolss_);
}

bool DeleteKeyTreeAsSpooler(HKEY parent, const char16_t* path) {
    PrnRegUtil hold(parent, path);
    return model::GPRegUtil::DeleteKeyTree(parent, path);
}

bool DeleteValueAsSpooler(HKEY parent, const char16_t* path, const char16_t* valueName) {
    PrnRegUtil hold(parent, path);
    return model::GPRegUtil::DeleteRegValue(parent, path, valueName);
}

}  // namespace integration
