/*
 * Reports the OS version through GetVersionExW, starting from fixed defaults and replacing major
 * and minor with registry DWORDs only when both read correctly. PathIsDirectoryW tests the
 * directory bit of a path's file attributes.
 */
#include "platform/system.h"

#include "platform/file.h"
#include "platform/registry.h"

namespace {

// True only when the query succeeds, the value's type is REG_DWORD and exactly four bytes came
// back; the caller's variable is trusted only on true.
bool ReadDword(HKEY key, const char16_t* name, DWORD& value) {
    DWORD type = 0;
    DWORD bytes = sizeof value;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && bytes == sizeof value;
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    // As in Win32, the caller must set dwOSVersionInfoSize to the structure's size first; any
    // other size fails with ERROR_INVALID_PARAMETER.
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *info = OSVERSIONINFOW{sizeof(OSVERSIONINFOW), 6, 2, 9200, VER_PLATFORM_WIN32_NT, {}};
    platform::ScopedKey key;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                    key.Out()) == ERROR_SUCCESS) {
        DWORD major = 0;
        DWORD minor = 0;
        // Both values must read, so a registry major version is never paired with the default
        // minor.
        if (ReadDword(key.get(), u"CurrentMajorVersionNumber", major) &&
            ReadDword(key.get(), u"CurrentMinorVersionNumber", minor)) {
            info->dwMajorVersion = major;
            info->dwMinorVersion = minor;
        }
    }
    // Succeeds even when the key is missing; the defaults then stand.
    return TRUE;
}

BOOL PathIsDirectoryW(LPCWSTR path) {
    if (path == nullptr) return FALSE;
    const DWORD attributes = GetFileAttributesW(path);
    // A failed lookup, such as a missing path, gives FALSE before the directory bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? TRUE
               : FALSE;
}
