// A file's version resource (RT_VERSION, name 1), Win32-shaped: its size, a
// copy of it, and values looked up in the copy by path.
//
// The resource is a tree of nodes: each node is wLength (bytes of the node
// with its children), wValueLength (bytes of a binary value, characters of a
// text value), wType (1 text, 0 binary), its key as a terminated UTF-16 text,
// padding to 32 bits, the value, padding to 32 bits, then its children. The
// root's key is "VS_VERSION_INFO" and its value the VS_FIXEDFILEINFO.
#pragma once

#include <cstddef>

#include "platform/base/win32.h"

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
static_assert(offsetof(VS_FIXEDFILEINFO, dwProductVersionMS) == 16);

// Bytes of the file's version information; 0 when the file is no module
// (its loading error) or has none (ERROR_RESOURCE_TYPE_NOT_FOUND). *handle
// is set to 0 when given.
DWORD GetFileVersionInfoSizeW(LPCWSTR file, DWORD* handle);
// Copies at most len bytes of it into data. FALSE as above, or
// ERROR_INVALID_PARAMETER for a null data or a len of 0.
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD len, LPVOID data);
// In a block that GetFileVersionInfoW filled: "\" gives the fixed file
// information, "\VarFileInfo\Translation" the language and code page pairs,
// "\StringFileInfo\<lang><cp>\<name>" a text (*len then in characters, its
// terminator included). Keys compare ASCII case-insensitively. The value
// points into the block. FALSE when the path is not there, or the block is
// damaged; nothing outside the block's root node is read.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* len);
