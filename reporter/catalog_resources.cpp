/*
 * Finds the program's catalog resources in its own executable and hands each one's bytes to a
 * CatalogLoader, counting those it accepts.
 */
#include "platform/kernel/module.h"
#include "reporter/catalogs.h"

namespace reporter {

int RegisterProgramCatalogs(CatalogLoader& loader) {
    HMODULE self = GetModuleHandleW(nullptr);
    if (!self) return 0;
    int found = 0;
    for (const char16_t* name : kCatalogResources) {
        HRSRC resource = FindResourceW(self, name, RT_RCDATA);
        // Catalogs the executable does not carry are skipped, not counted.
        if (!resource) continue;
        const DWORD size = SizeofResource(self, resource);
        const void* data = LockResource(LoadResource(self, resource));
        wxString resourceName;  // the names are ASCII
        for (const char16_t* c = name; *c; ++c) resourceName += static_cast<wxUniChar>(*c);
        if (loader.RegisterCatalogResource(resourceName, data, size)) ++found;
    }
    return found;
}

}  // namespace reporter
