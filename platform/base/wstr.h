// The C run-time's wide string helpers for char16_t text, and the bounded
// copies of its secure library, with the run-time's meaning.
#pragma once

#include <cstddef>

#include "platform/base/win32.h"

using errno_t = int;
inline constexpr std::size_t _TRUNCATE = static_cast<std::size_t>(-1);
inline constexpr errno_t STRUNCATE = 80;

// Compare ignoring the case of ASCII letters only; other characters compare by
// their UTF-16 value.
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t count);

// Leading blanks, an optional sign, then digits up to the first other
// character. Out of range, _wtoi gives INT_MAX or INT_MIN. _wtof always reads a
// point as the decimal separator, whatever the process locale. Null gives 0.
int _wtoi(const char16_t* text);
double _wtof(const char16_t* text);

// Copies that never overflow: EINVAL for a null or empty destination (or null
// source, which empties the destination), ERANGE (destination emptied) when the
// text does not fit. strncpy_s and wcsncpy_s take count _TRUNCATE to copy what
// fits and answer STRUNCATE.
errno_t wcscpy_s(char16_t* dst, std::size_t dstSize, const char16_t* src);
errno_t wcsncpy_s(char16_t* dst, std::size_t dstSize, const char16_t* src, std::size_t count);
errno_t strcpy_s(char* dst, std::size_t dstSize, const char* src);
errno_t strncpy_s(char* dst, std::size_t dstSize, const char* src, std::size_t count);

namespace platform {

std::size_t Wcslen(const char16_t* s);
int Wcscmp(const char16_t* a, const char16_t* b);
int Wcsncmp(const char16_t* a, const char16_t* b, std::size_t count);
const char16_t* Wcschr(const char16_t* s, char16_t c);
char16_t* Wcschr(char16_t* s, char16_t c);
const char16_t* Wcsrchr(const char16_t* s, char16_t c);
char16_t* Wcsrchr(char16_t* s, char16_t c);
const char16_t* Wcsstr(const char16_t* s, const char16_t* find);
char16_t* Wcsstr(char16_t* s, const char16_t* find);

}  // namespace platform
