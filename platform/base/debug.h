// The debugger's output channel. Nothing is written anywhere (the system's
// deliverables are silent); the text is kept in the process so that tests can
// read what would have reached a debugger.
#pragma once

#include <string>
#include <vector>

#include "platform/base/win32.h"

void OutputDebugStringW(LPCWSTR text);

namespace platform {

// The texts passed to OutputDebugStringW since the last call, oldest first.
std::vector<std::u16string> TakeDebugOutput();

}  // namespace platform
