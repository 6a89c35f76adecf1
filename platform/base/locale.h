// Locale information, Win32-shaped: only what the system asks for.
#pragma once

#include "platform/base/win32.h"

using LCID = DWORD;
using LCTYPE = DWORD;

inline constexpr WORD SORT_DEFAULT = 0;
inline constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;

constexpr LCID MAKELCID(WORD language, WORD sort) {
    return (static_cast<DWORD>(sort) << 16) | static_cast<DWORD>(language);
}

// Two-call protocol: with dataChars 0 the characters needed (NUL included),
// else the characters written. Supported: LOCALE_IDEFAULTANSICODEPAGE, the
// ANSI code page of the locale as decimal text. 0 with ERROR_INVALID_PARAMETER
// for a locale we do not know, ERROR_INVALID_FLAGS for another type and
// ERROR_INSUFFICIENT_BUFFER for a short buffer.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int dataChars);
