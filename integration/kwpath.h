// Where the properties library lives: in a folder beside the UI plug-in that
// bears the plug-in's base name, so that two plug-ins in one folder never
// share a library.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/kernel/module.h"

namespace integration {

// <folder of module>/<base name of module>/<fileName> into path (size in
// characters, terminator included). 1 on success; 0 when the module has no
// file name or the result does not fit (path then empty).
int ModuleSubfolderPath(HMODULE module, const char16_t* fileName, char16_t* path, std::size_t size);

// <folder of module>/<fileName>: beside the module itself. Same results.
int ModuleFolderPath(HMODULE module, const char16_t* fileName, char16_t* path, std::size_t size);

// A new MAX_PATH buffer with the properties library's path for the plug-in
// module, or null.
std::unique_ptr<char16_t[]> GetKWLibraryPath(HMODULE module);

}  // namespace integration
