// Folders, Win32-shaped: searching a folder's entries, creating and removing
// folders, and the C run-time's file removal.
//
// Paths are taken as platform/kernel/file.h takes them (UTF-16, backslashes as
// separators, MAX_PATH characters or more refused, never shortened).
//
// Links are never followed: a symbolic link is found as an entry of its own
// with FILE_ATTRIBUTE_REPARSE_POINT (and FILE_ATTRIBUTE_DIRECTORY when it
// points at a folder, as a folder link is on the platform), _wremove removes
// the link itself, and RemoveDirectoryW refuses a link.
#pragma once

#include "platform/base/win32.h"
#include "platform/kernel/file.h"

inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];  // always empty: there are no short names
};

// pattern: a folder path and a last part with the wildcards '*' and '?'
// ("*.*" and "*" match every name, as on the platform). The folder's entries
// are taken at this call, in name order, "." and ".." first; a name longer
// than MAX_PATH - 1 characters is left out. INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND when the
// folder is missing.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found);
BOOL FindClose(HANDLE search);

// securityAttributes is accepted only as null (the default security: the
// process's umask). ERROR_ALREADY_EXISTS when the path exists,
// ERROR_PATH_NOT_FOUND when its folder is missing.
BOOL CreateDirectoryW(LPCWSTR path, void* securityAttributes);
// ERROR_DIR_NOT_EMPTY for a folder with entries, ERROR_DIRECTORY for what is
// no folder (a link included).
BOOL RemoveDirectoryW(LPCWSTR path);

// Removes a file (or a link, never what it points at); 0, or -1 with errno
// set as the C run-time does.
int _wremove(const char16_t* path);
