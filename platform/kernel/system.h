// The system's version and a shell path test, Win32-shaped.
#pragma once

#include "platform/base/win32.h"

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128];
};

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// The version this platform plays: 6.2 unless the DWORD values
// "CurrentMajorVersionNumber" and "CurrentMinorVersionNumber" of HKLM
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion" say otherwise (both must be
// present). FALSE with ERROR_INVALID_PARAMETER when the size field is not the
// structure's size.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// TRUE when the path names an existing folder.
BOOL PathIsDirectoryW(LPCWSTR path);

// The system folder, where the system's own programs lie: the "system32"
// folder of the platform root (created on demand). Returns the characters
// written without the terminator; a buffer too small (or null) gets nothing
// and the answer is the size needed with the terminator; 0 with the last
// error set on failure.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
