/*
 * Creates an activation context by checking that a module holds a non-empty RT_MANIFEST resource.
 * The module is either the given handle or lpSource loaded as a data file. The context is then
 * registered as an empty kernel object in the handle table.
 */
#include "platform/kernel/actctx.h"

#include "platform/base/handle.h"

namespace {

// Adds nothing to KernelObject, so waiting on such a handle fails with ERROR_INVALID_HANDLE.
class ActCtx : public platform::KernelObject {};

// Frees a data-file module when it goes out of scope.
struct DataModule {
    HMODULE handle = nullptr;
    ~DataModule() {
        if (handle) FreeLibrary(handle);
    }
};

}  // namespace

HANDLE CreateActCtxW(const ACTCTXW* context) {
    if (!context || context->cbSize < sizeof(ACTCTXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    LPCWSTR name = (context->dwFlags & ACTCTX_FLAG_RESOURCE_NAME_VALID) ? context->lpResourceName
                                                                        : MAKEINTRESOURCEW(1);
    // Declared before any early return, so a module loaded here is freed on every path, success
    // included.
    DataModule owned;
    HMODULE module = nullptr;
    if (context->dwFlags & ACTCTX_FLAG_HMODULE_VALID) {
        module = context->hModule;
    } else {
        if (!context->lpSource) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        owned.handle = LoadLibraryExW(context->lpSource, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!owned.handle) return INVALID_HANDLE_VALUE;
        module = owned.handle;
    }
    // Reached only with ACTCTX_FLAG_RESOURCE_NAME_VALID set and a null lpResourceName.
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HRSRC manifest = FindResourceW(module, name, RT_MANIFEST);
    if (!manifest) return INVALID_HANDLE_VALUE;
    if (SizeofResource(module, manifest) == 0) {
        SetLastError(ERROR_INVALID_DATA);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = platform::RegisterHandle(std::make_shared<ActCtx>());
    return handle ? handle : INVALID_HANDLE_VALUE;
}

void ReleaseActCtx(HANDLE context) {
    // The type check keeps a handle of another kernel object from being closed here.
    if (platform::LookupHandleAs<ActCtx>(context)) CloseHandle(context);
}
