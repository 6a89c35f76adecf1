// printf into char16_t and narrow buffers with the Windows run-time's rules.
//
// In a wide format %s and %c take a wide (char16_t) argument, %hs/%hc a narrow
// one, %ls/%lc (and %ws/%wc) a wide one, and %S/%C the other width than the
// format's. Text of the other width is converted with the thread's ANSI code
// page. Size prefixes: hh, h, l (32-bit, as on Windows), ll, I64, I32, I, z, j,
// t, L (long double). Numbers always use a point as the decimal separator,
// whatever the process locale. %p prints 16 upper-case hex digits. A null
// string argument prints "(null)". %n is refused. (No compiler format
// checking: its rules are glibc's, e.g. for %ld and %I64d.)
//
// The _s forms answer the characters written without the terminator, or -1
// (the buffer emptied) when the format is bad or the result does not fit.
// _vscwprintf and _vscprintf answer the length the result needs, or -1.
#pragma once

#include <locale.h>

#include <cstdarg>
#include <cstddef>

int vswprintf_s(char16_t* buffer, std::size_t size, const char16_t* format, va_list args);
int swprintf_s(char16_t* buffer, std::size_t size, const char16_t* format, ...);
int vsprintf_s(char* buffer, std::size_t size, const char* format, va_list args);
int sprintf_s(char* buffer, std::size_t size, const char* format, ...);
int _vscwprintf(const char16_t* format, va_list args);
int _vscprintf(const char* format, va_list args);
int _scwprintf(const char16_t* format, ...);
int _scprintf(const char* format, ...);

namespace platform {

// Overloads for code written once for both widths: _vscwprintf/_vscprintf and
// vswprintf_s/vsprintf_s.
int FormattedLength(const char16_t* format, va_list args);
int FormattedLength(const char* format, va_list args);
int FormatInto(char16_t* buffer, std::size_t size, const char16_t* format, va_list args);
int FormatInto(char* buffer, std::size_t size, const char* format, va_list args);

// The "C" locale, for reading and writing numbers in the fixed English form.
locale_t ClassicLocale();

}  // namespace platform
