// Win32-shaped registry on files under the platform root.
//
// Storage: one file per hive in PlatformDir("registry") ("HKLM.hive",
// "HKCU.hive", and the spooler's own "SPOOLER.hive"). A change takes an
// open-file-description write lock on the hive's ".lock" file, reads the hive
// anew, changes it, writes the whole hive to a temporary file, fsyncs it and
// renames it over the hive, then fsyncs the folder; so every process sees
// either the old or the new hive, and two processes changing the same hive at
// once are serialised (neither loses the other's change). Reads take no lock:
// the rename makes each read a whole snapshot.
//
// Key and value names never become file names, so no name can reach outside
// the root. Names compare ignoring the case of ASCII letters and keep the case
// they were created with. Values keep their type and bytes exactly as given.
// Subkeys enumerate in name order, values in the order they were first set.
//
// An open key is a handle to a path: when the key is deleted (by any process)
// operations on the handle fail with ERROR_KEY_DELETED; a key created again
// under the same path is reached again through it.
//
// Like the platform's, these functions return their error code and leave the
// thread's last error alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/win32.h"
#include "platform/kernel/file.h"  // FILETIME

using HKEY = struct HKEY__*;

inline const HKEY HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// The hive file could not be read as a hive (it is left as it is).
inline constexpr DWORD ERROR_BADDB = 1009;

LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, HKEY* result);
LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, HKEY* result);
LONG RegCloseKey(HKEY key);
// Two-call protocol: without data the size is answered; data smaller than the
// value gives ERROR_MORE_DATA with the size needed in *dataBytes.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataBytes);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataBytes);
// Lengths of names are in characters without the terminator; classes and
// security descriptors are not kept (answered empty).
LONG RegQueryInfoKeyW(HKEY key, LPWSTR className, DWORD* classChars, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* maxClassChars, DWORD* values,
                      DWORD* maxValueNameChars, DWORD* maxValueBytes, DWORD* securityBytes,
                      FILETIME* lastWrite);
// nameChars counts the terminator; a smaller buffer gives ERROR_MORE_DATA.
LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameChars);
// *nameChars: the buffer's size in, the name's length (no terminator) out.
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataBytes);
// Refused with ERROR_ACCESS_DENIED while the key has subkeys.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes subKey with everything below it in one change; with no subKey the
// key's values and subkeys are deleted and the key stays.
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey);

namespace platform {

// The root of the spooler's own hive (printers and their data).
extern const HKEY kSpoolerHive;

// An open key, closed at the end of the scope.
class ScopedKey {
  public:
    ScopedKey() = default;
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    ~ScopedKey() {
        if (key_) RegCloseKey(key_);
    }
    HKEY* Out() { return &key_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

struct RegistryValue {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
};

// All values of key\subKey, read from one snapshot of the hive.
LONG ReadRegistryValues(HKEY key, LPCWSTR subKey, std::vector<RegistryValue>& values);
// Creates key\subKey and sets the values in one change, so no other process
// sees some of them without the others. With mustBeNew an existing key is
// left alone and ERROR_ALREADY_EXISTS answered.
LONG WriteRegistryValues(HKEY key, LPCWSTR subKey, const std::vector<RegistryValue>& values,
                         bool mustBeNew);
// Creates key\subKey when missing and makes its values exactly `values`, the
// others removed, in one change: a failure leaves the old set whole.
LONG ReplaceRegistryValues(HKEY key, LPCWSTR subKey, const std::vector<RegistryValue>& values);

}  // namespace platform
