// The callbacks the properties library makes through the job-control record:
// the device XML, the pictures, the release of what they hand out, and fixed
// answers for the services the plug-in does not offer. The TQM forms take the
// TQM handle and find their KWInterface through the library's user data.
#pragma once

#include <cstdint>

#include "integration/kw/kwabi.h"

namespace integration {

int BuildTmqDataXml(void* context, char16_t** text);
int RewriteConfigurationXml(void* tqmHandle, char16_t** text);
bool GetBitmapCallback(void* context, HBITMAP* bitmap, std::int32_t* width, std::int32_t* height,
                       std::int32_t* fourth, std::int32_t which);
bool GetBitmapCallbackTQM(void* tqmHandle, HBITMAP* bitmap, std::int32_t* width,
                          std::int32_t* height, std::int32_t* fourth, std::int32_t which);
// Frees a document BuildTmqDataXml handed out and clears the pointer; 0.
int FreeAndClear(void** block);

}  // namespace integration
