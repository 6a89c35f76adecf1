// The core driver's answer to DrvGetDriverSetting in the plug-in's tests: the
// current option of each feature from a table.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "platform/print/com.h"

namespace psrender::testing {

class DriverOptions : public IPrintOemDriverPS {
  public:
    HRESULT DrvGetDriverSetting(LPVOID, LPCSTR feature, LPVOID output, DWORD size, DWORD* needed,
                                DWORD* returned) override {
        const auto found = options.find(feature);
        if (found == options.end()) return E_FAIL;
        *needed = static_cast<DWORD>(found->second.size() + 1);
        if (size < *needed) return E_FAIL;
        std::memcpy(output, found->second.c_str(), *needed);
        *returned = 1;
        return S_OK;
    }

    std::map<std::string, std::string> options;
};

}  // namespace psrender::testing
