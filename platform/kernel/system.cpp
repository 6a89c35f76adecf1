/*
 * Implements three Win32-shaped calls on top of the platform's registry, file attribute and text
 * conversion calls. GetVersionExW starts from a fixed 6.2 build 9200 answer and lets the registry
 * replace major and minor only together. PathIsDirectoryW is a bit test on GetFileAttributesW.
 * GetSystemDirectoryW converts the platform's "system32" folder from UTF-8 to UTF-16 and answers
 * size queries with the length including the terminator.
 */
#include "platform/kernel/system.h"

#include <cstring>
#include <string>

#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/file.h"
#include "platform/kernel/registry.h"

namespace {

// Succeeds only when the value exists, has type REG_DWORD and fills exactly four bytes, so a value
// of another type or length never reaches the caller.
bool ReadDword(HKEY key, const char16_t* name, DWORD& value) {
    DWORD type = 0;
    DWORD bytes = sizeof value;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && bytes == sizeof value;
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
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
        // Both must read before either is used, so a key holding only a major number of 10 keeps
        // 6.2 rather than giving 10.2.
        if (ReadDword(key.get(), u"CurrentMajorVersionNumber", major) &&
            ReadDword(key.get(), u"CurrentMinorVersionNumber", minor)) {
            info->dwMajorVersion = major;
            info->dwMinorVersion = minor;
        }
    }
    return TRUE;
}

BOOL PathIsDirectoryW(LPCWSTR path) {
    if (path == nullptr) return FALSE;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? TRUE
               : FALSE;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    const std::string folder = platform::PlatformDir("system32");
    const int n = folder.empty() ? 0
                                 : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                                       folder.c_str(), -1, nullptr, 0);
    // n counts the terminator, so 1 means an empty folder and 0 a failed conversion or empty
    // string; each gives ERROR_PATH_NOT_FOUND.
    if (n <= 1) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::u16string wide(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder.c_str(), -1, wide.data(), n);
    // Drops the terminator that the -1 length made the conversion write, so wide.size() is the
    // character count.
    wide.pop_back();
    // A 20-character folder needs 21 units: size 20 gets 21 back and nothing copied, size 21 gets
    // all 21 copied and 20 returned.
    if (buffer == nullptr || size < wide.size() + 1) return static_cast<UINT>(wide.size() + 1);
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return static_cast<UINT>(wide.size());
}
