// Locale information, Win32-shaped: only what the system asks for.
#pragma once

#include "platform/base/win32.h"

using LCID = DWORD;
using LCTYPE = DWORD;

inline constexpr WORD SORT_DEFAULT = 0;
inline constexpr LCTYPE LOCALE_IMEASURE = 0x000D;
inline constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

constexpr LCID MAKELCID(WORD language, WORD sort) {
    return (static_cast<DWORD>(sort) << 16) | static_cast<DWORD>(language);
}

// The user's locale: English (United States), 0x0409, unless the environment
// variable QZX_USER_LOCALE names another LCID (hexadecimal, "0407" or
// "0x0407"), read anew on each call. The system's locale is the user's.
LCID GetUserDefaultLCID();

// Two-call protocol: with dataChars 0 the characters needed (NUL included),
// else the characters written. Supported: LOCALE_IDEFAULTANSICODEPAGE, the
// ANSI code page of the locale as decimal text, and LOCALE_IMEASURE, "1" for
// the locales that measure in inches (the United States) and "0" (metric) for
// the others. LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT stand for
// GetUserDefaultLCID. 0 with ERROR_INVALID_PARAMETER for a locale we do not
// know, ERROR_INVALID_FLAGS for another type and ERROR_INSUFFICIENT_BUFFER for
// a short buffer.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int dataChars);
