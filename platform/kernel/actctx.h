// Activation contexts, Win32-shaped: a context names a module's manifest
// resource. Nothing here switches libraries (there is one set of controls);
// a context is a checked handle that proves the manifest was found, so the
// callers' bookkeeping runs as on the platform. The functions are also
// reachable at run time, as exports of the pseudo-module "KERNEL32"
// (GetModuleHandleW / GetProcAddress).
#pragma once

#include "platform/base/win32.h"
#include "platform/kernel/module.h"

struct ACTCTXW {
    ULONG cbSize;
    DWORD dwFlags;
    LPCWSTR lpSource;
    USHORT wProcessorArchitecture;
    LANGID wLangId;
    LPCWSTR lpAssemblyDirectory;
    LPCWSTR lpResourceName;
    LPCWSTR lpApplicationName;
    HMODULE hModule;
};
static_assert(sizeof(ACTCTXW) == 56);

inline constexpr DWORD ACTCTX_FLAG_PROCESSOR_ARCHITECTURE_VALID = 0x001;
inline constexpr DWORD ACTCTX_FLAG_LANGID_VALID = 0x002;
inline constexpr DWORD ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID = 0x004;
inline constexpr DWORD ACTCTX_FLAG_RESOURCE_NAME_VALID = 0x008;
inline constexpr DWORD ACTCTX_FLAG_SET_PROCESS_DEFAULT = 0x010;
inline constexpr DWORD ACTCTX_FLAG_APPLICATION_NAME_VALID = 0x020;
inline constexpr DWORD ACTCTX_FLAG_HMODULE_VALID = 0x080;

// The manifest is lpSource's resource lpResourceName (with
// ACTCTX_FLAG_RESOURCE_NAME_VALID, else 1) of type RT_MANIFEST, or of
// hModule with ACTCTX_FLAG_HMODULE_VALID. INVALID_HANDLE_VALUE on failure:
// ERROR_INVALID_PARAMETER (no structure, a cbSize below 56, no source),
// the module's own loading errors, ERROR_RESOURCE_TYPE_NOT_FOUND /
// ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_INVALID_DATA (an empty manifest).
HANDLE CreateActCtxW(const ACTCTXW* context);
void ReleaseActCtx(HANDLE context);

using PFN_CreateActCtxW = HANDLE (*)(const ACTCTXW*);
using PFN_ReleaseActCtx = void (*)(HANDLE);
