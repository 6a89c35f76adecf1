/*
 * Loads a plug-in library for the driver hosts, keeping it only when it exports both COM server
 * entry points, and frees it on unload only when its DllCanUnloadNow agrees.
 */
#include "peers/coredriver/pluginmodule.h"

#include "platform/print/com.h"

namespace peers {

HMODULE LoadPluginModule(const std::u16string& path, std::string* error) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        *error = "the plug-in does not load";
        return nullptr;
    }
    if (GetProcAddress(module, "DllGetClassObject") == nullptr ||
        GetProcAddress(module, "DllCanUnloadNow") == nullptr) {
        *error = "the plug-in lacks DllGetClassObject or DllCanUnloadNow";
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

void UnloadPluginModule(HMODULE module) {
    if (module == nullptr) return;
    auto canUnload =
        reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(module, "DllCanUnloadNow"));
    // A library lacking DllCanUnloadNow is freed outright; one answering anything but S_OK stays
    // loaded and its handle is simply dropped.
    if (canUnload == nullptr || canUnload() == S_OK) FreeLibrary(module);
}

}  // namespace peers
