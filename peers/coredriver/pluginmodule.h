// A driver plug-in's library as both driver hosts load it: an in-process COM
// server that exports DllGetClassObject and DllCanUnloadNow.
#pragma once

#include <string>

#include "platform/kernel/module.h"

namespace peers {

// The loaded library; null (with *error saying why) when it does not load or
// lacks one of the two exports.
HMODULE LoadPluginModule(const std::u16string& path, std::string* error);
// Lets go of the library; it stays loaded while it holds objects.
void UnloadPluginModule(HMODULE module);

}  // namespace peers
