// Registry access made as the spooler itself rather than as the user whose
// call the spooler serves: the printer storage lives in keys that users may
// not change, and a printer event arrives on a thread that impersonates the
// user.
#pragma once

#include "model/regutil.h"
#include "platform/base/win32.h"
#include "platform/kernel/module.h"

namespace integration {

// While it lives, the calling thread runs as the spooler ("spoolss.dll"'s
// RevertToPrinterSelf); its destruction switches back to the client
// (ImpersonatePrinterClient) on the same thread. Without the library or the
// export the identity is left as it is.
class SpoolerContext {
  public:
    SpoolerContext();
    ~SpoolerContext();
    SpoolerContext(const SpoolerContext&) = delete;
    SpoolerContext& operator=(const SpoolerContext&) = delete;

  private:
    HMODULE spoolss_ = nullptr;
    HANDLE token_ = nullptr;
};

// A registry key opened like any GPRegUtil (the registry mutex held for the
// object's life, the key opened under the caller's identity), then the
// spooler's identity taken. Members are destroyed in reverse: the identity is
// given back before the key closes and the mutex is released.
class PrnRegUtil : public model::GPRegUtil {
  public:
    PrnRegUtil(HKEY parent, const char16_t* subkey) : model::GPRegUtil(parent, subkey) {}
    virtual ~PrnRegUtil() = default;

  private:
    SpoolerContext spooler_;
};

// The static deletions of GPRegUtil, made while a PrnRegUtil of the same path
// is held.
bool DeleteKeyTreeAsSpooler(HKEY parent, const char16_t* path);
bool DeleteValueAsSpooler(HKEY parent, const char16_t* path, const char16_t* valueName);

}  // namespace integration
