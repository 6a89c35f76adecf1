/*
 * Implements the C run-time's wide string helpers for char16_t text and its bounded secure copies.
 * Each bounded copy, narrow or wide, goes through BoundedCopy, which measures the source up to
 * count or its terminator, then copies it whole, truncates it or empties the destination.
 * Comparisons fold ASCII letters only.
 */
#include "platform/base/wstr.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/base/format.h"

namespace {

char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c;
}

bool IsBlank(char16_t c) {
    // Blanks are the space and tab through carriage return: tab, line feed, vertical tab, form
    // feed and return.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Count for "the whole text": anything but _TRUNCATE that no text reaches.
constexpr std::size_t kWhole = SIZE_MAX - 1;

// Measures at most count units of src, stopping at its terminator. Example: dstSize 4, src
// "hello", count _TRUNCATE: n reaches 5, which is at least 4, so n becomes 3, dst holds "hel" and
// the result is STRUNCATE. Any other count gives an empty dst and ERANGE for the same input.
template <class Ch>
errno_t BoundedCopy(Ch* dst, std::size_t dstSize, const Ch* src, std::size_t count) {
    if (!dst || dstSize == 0) return EINVAL;
    if (!src) {
        dst[0] = 0;
        return count == 0 ? 0 : EINVAL;
    }
    std::size_t n = 0;
    while (n < count && src[n]) ++n;
    errno_t result = 0;
    if (n >= dstSize) {
        if (count != _TRUNCATE) {
            dst[0] = 0;
            return ERANGE;
        }
        n = dstSize - 1;
        result = STRUNCATE;
    }
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
    dst[n] = 0;
    return result;
}

}  // namespace

int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t count) {
    if (!a || !b) return INT_MAX;
    for (std::size_t i = 0; i < count; ++i) {
        char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
        // Equal units that are both zero mean both texts ended together, so nothing past them is
        // read.
        if (!x) break;
    }
    return 0;
}

int _wcsicmp(const char16_t* a, const char16_t* b) {
    return _wcsnicmp(a, b, SIZE_MAX);
}

int _wtoi(const char16_t* text) {
    if (!text) return 0;
    while (IsBlank(*text)) ++text;
    bool negative = *text == u'-';
    if (*text == u'-' || *text == u'+') ++text;
    long long value = 0;
    // The negative limit is 2147483648, one past INT_MAX, so INT_MIN parses without clamping.
    // Checking after each digit keeps value far below long long overflow.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + (*text - u'0');
        if (value > limit) {
            errno = ERANGE;
            return negative ? INT_MIN : INT_MAX;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

double _wtof(const char16_t* text) {
    if (!text) return 0;
    while (IsBlank(*text)) ++text;
    // Only ASCII can be part of a number; the rest ends it.
    std::string ascii;
    // Stops at the terminator, because *text > 0 fails there, or at the first non-ASCII unit.
    for (; *text > 0 && *text < 0x80; ++text) ascii.push_back(static_cast<char>(*text));
    return ::strtod_l(ascii.c_str(), nullptr, platform::ClassicLocale());
}

errno_t wcscpy_s(char16_t* dst, std::size_t dstSize, const char16_t* src) {
    return BoundedCopy(dst, dstSize, src, kWhole);
}

errno_t wcsncpy_s(char16_t* dst, std::size_t dstSize, const char16_t* src, std::size_t count) {
    // Asking for nothing with no destination succeeds; BoundedCopy alone would answer EINVAL for
    // the null destination.
    if (!dst && dstSize == 0 && count == 0) return 0;
    return BoundedCopy(dst, dstSize, src, count);
}

errno_t strcpy_s(char* dst, std::size_t dstSize, const char* src) {
    return BoundedCopy(dst, dstSize, src, kWhole);
}

errno_t strncpy_s(char* dst, std::size_t dstSize, const char* src, std::size_t count) {
    if (!dst && dstSize == 0 && count == 0) return 0;
    return BoundedCopy(dst, dstSize, src, count);
}

namespace platform {

std::size_t Wcslen(const char16_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int Wcsncmp(const char16_t* a, const char16_t* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (!a[i]) break;
    }
    return 0;
}

int Wcscmp(const char16_t* a, const char16_t* b) {
    return Wcsncmp(a, b, SIZE_MAX);
}

const char16_t* Wcschr(const char16_t* s, char16_t c) {
    for (;; ++s) {
        // Testing for a match before the terminator lets c == 0 find the terminator itself.
        if (*s == c) return s;
        if (!*s) return nullptr;
    }
}

char16_t* Wcschr(char16_t* s, char16_t c) {
    return const_cast<char16_t*>(Wcschr(static_cast<const char16_t*>(s), c));
}

const char16_t* Wcsrchr(const char16_t* s, char16_t c) {
    const char16_t* found = nullptr;
    for (;; ++s) {
        // found is overwritten on every match, so the last one wins; c == 0 yields the terminator.
        if (*s == c) found = s;
        if (!*s) return found;
    }
}

char16_t* Wcsrchr(char16_t* s, char16_t c) {
    return const_cast<char16_t*>(Wcsrchr(static_cast<const char16_t*>(s), c));
}

const char16_t* Wcsstr(const char16_t* s, const char16_t* find) {
    std::size_t n = Wcslen(find);
    for (;; ++s) {
        // Tried at every position including the terminator, so an empty find matches at s at once.
        if (Wcsncmp(s, find, n) == 0) return s;
        if (!*s) return nullptr;
    }
}

char16_t* Wcsstr(char16_t* s, const char16_t* find) {
    return const_cast<char16_t*>(Wcsstr(static_cast<const char16_t*>(s), find));
}

}  // namespace platform
