// Conversion between UTF-16 and the narrow code pages, Win32-shaped.
//
// Both functions follow the two-call protocol: a size query (destination size
// 0) answers the elements needed, a second call converts. A source length of -1
// means a terminated source; the terminator is converted and counted too.
// Invalid input is never refused: it is replaced (U+FFFD for UTF-8), and
// narrowing writes "?" (or the caller's default character) for what the code
// page lacks. A destination that is too small gives 0 and
// ERROR_INSUFFICIENT_BUFFER.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/win32.h"

inline constexpr UINT CP_ACP = 0;  // here the same as CP_THREAD_ACP
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst,
                        int dstChars);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dst,
                        int dstBytes, LPCSTR defaultChar, BOOL* usedDefaultChar);

namespace platform {

// The calling thread's ANSI code page (what CP_ACP and CP_THREAD_ACP mean).
// Every thread starts with 1252.
UINT GetThreadAnsiCodePage();
void SetThreadAnsiCodePage(UINT codePage);

// True when the code page can be converted here.
bool IsSupportedCodePage(UINT codePage);

// UTF-8 (file names, arguments, the environment) as UTF-16; a byte that does
// not decode is carried as U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 as UTF-8 (messages, logs, file names); a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform
