/*
 * Implements printf formatting into narrow and char16_t strings with one template. Format copies
 * literal characters and, at each '%', has ParseSpec read flags, width, precision and size prefix,
 * then has Convert take the matching argument. Numbers are rebuilt as a narrow format with an "ll"
 * or "L" length and handed to snprintf under the "C" locale. Strings and characters are converted
 * to the output width with the thread's ANSI code page and padded by hand. FormatBuffer and
 * LengthOf wrap Format for the _s and _sc entry points and for the platform overloads.
 */
#include "platform/base/format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "platform/base/text.h"
#include "platform/base/wstr.h"

namespace platform {

// Made once, on the first call, and kept for the process, so every number formatted afterwards
// switches to the same locale object.
locale_t ClassicLocale() {
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return classic;
}

}  // namespace platform

namespace {

// A va_list that can be handed on by reference.
struct Args {
    // Wrapping the list lets every helper take it by reference and advance one shared position,
    // whatever type va_list has on the platform.
    va_list ap;
};

// Long and Int32 fall to the default case of SignedArg and UnsignedArg and read an int, since l is
// 32-bit here.
enum class Size { None, Char, Short, Long, LongLong, SizeT, Int32, LongDouble };

// A precision of -1 means none was given; conversion stays 0 until ParseSpec has read it.
struct Spec {
    std::string flags;
    int width = 0;
    int precision = -1;
    Size size = Size::None;
    char conversion = 0;
    bool LeftAlign() const { return flags.find('-') != std::string::npos; }
};

// Text of the other width, converted with the thread's ANSI code page.
std::u16string ToUtf16(const char* s, std::size_t n) {
    // Two passes, a size query and then the conversion; a conversion that fails gives empty text
    // rather than an error.
    std::u16string out;
    if (n == 0) return out;
    int chars = MultiByteToWideChar(CP_THREAD_ACP, 0, s, static_cast<int>(n), nullptr, 0);
    if (chars <= 0) return out;
    out.resize(static_cast<std::size_t>(chars));
    MultiByteToWideChar(CP_THREAD_ACP, 0, s, static_cast<int>(n), out.data(), chars);
    return out;
}

std::string ToNarrow(const char16_t* s, std::size_t n) {
    std::string out;
    if (n == 0) return out;
    int bytes =
        WideCharToMultiByte(CP_THREAD_ACP, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return out;
    out.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_THREAD_ACP, 0, s, static_cast<int>(n), out.data(), bytes, nullptr,
                        nullptr);
    return out;
}

// Picks, at compile time, a plain copy when the text already has the output width, else a
// code-page conversion.
template <class Ch>
std::basic_string<Ch> InOutputWidth(const char* s, std::size_t n) {
    if constexpr (std::is_same_v<Ch, char>) {
        return std::string(s, n);
    } else {
        return ToUtf16(s, n);
    }
}

template <class Ch>
std::basic_string<Ch> InOutputWidth(const char16_t* s, std::size_t n) {
    if constexpr (std::is_same_v<Ch, char16_t>) {
        return std::u16string(s, n);
    } else {
        return ToNarrow(s, n);
    }
}

template <class Ch>
void AppendPadded(std::basic_string<Ch>& out, const std::basic_string<Ch>& text, const Spec& spec) {
    // Width 5 and text "ab" give 3 spaces, before the text unless '-' is set; a width that is 0 or
    // under the text's length gives none, and the '0' flag is not used here.
    std::size_t pad =
        static_cast<std::size_t>(spec.width) > text.size() ? spec.width - text.size() : 0;
    if (!spec.LeftAlign()) out.append(pad, Ch(' '));
    out += text;
    if (spec.LeftAlign()) out.append(pad, Ch(' '));
}

template <class Ch>
void AppendAscii(std::basic_string<Ch>& out, const std::string& ascii) {
    for (char c : ascii) out.push_back(static_cast<Ch>(c));
}

// Formats one number with the C library under the "C" locale.
template <class T>
bool FormatNumber(std::string& out, const Spec& spec, const char* length, T value) {
    // Flags "-", width 8, precision 2 and conversion 'd' with length "ll" build "%-8.2lld";
    // snprintf then does the padding itself.
    std::string fmt = "%" + spec.flags;
    if (spec.width > 0) fmt += std::to_string(spec.width);
    if (spec.precision >= 0) fmt += "." + std::to_string(spec.precision);
    fmt += length;
    fmt += spec.conversion;
    // uselocale changes only this thread and is restored after both snprintf calls, so the decimal
    // separator is a point whatever the process locale.
    locale_t previous = ::uselocale(platform::ClassicLocale());
    // The first call measures; the buffer gets room for the terminator, and the second call's
    // count trims it off again.
    int n = std::snprintf(nullptr, 0, fmt.c_str(), value);
    if (n >= 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        n = std::snprintf(out.data(), out.size(), fmt.c_str(), value);
        out.resize(n >= 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::uselocale(previous);
    return n >= 0;
}

// Char and short arguments arrive promoted to int, so an int is read and narrowed: %hhd with 300
// reads 300 and gives 44.
long long SignedArg(Args& args, Size size) {
    switch (size) {
        case Size::Char:
            return static_cast<signed char>(va_arg(args.ap, int));
        case Size::Short:
            return static_cast<short>(va_arg(args.ap, int));
        case Size::LongLong:
            return va_arg(args.ap, long long);
        case Size::SizeT:
            return va_arg(args.ap, std::ptrdiff_t);
        default:
            return va_arg(args.ap, int);
    }
}

unsigned long long UnsignedArg(Args& args, Size size) {
    switch (size) {
        case Size::Char:
            return static_cast<unsigned char>(va_arg(args.ap, unsigned));
        case Size::Short:
            return static_cast<unsigned short>(va_arg(args.ap, unsigned));
        case Size::LongLong:
            return va_arg(args.ap, unsigned long long);
        case Size::SizeT:
            return va_arg(args.ap, std::size_t);
        default:
            return va_arg(args.ap, unsigned);
    }
}

template <class Ch>
bool ParseNumber(const Ch*& p, int& value) {
    long long v = 0;
    while (*p >= Ch('0') && *p <= Ch('9')) {
        v = v * 10 + (*p++ - Ch('0'));
        // The cap refuses a number above INT_MAX / 2 (1073741823): a width of 2000000000 fails the
        // whole format instead of overflowing.
        if (v > INT_MAX / 2) return false;
    }
    value = static_cast<int>(v);
    return true;
}

template <class Ch>
bool ParseSpec(const Ch*& p, Args& args, Spec& spec) {
    for (; *p; ++p) {
        char c = static_cast<char>(*p);
        // The check on 0x80 and above keeps a wide character from passing as a flag once
        // truncated: 0x012D would otherwise become '-'.
        if (*p >= 0x80 || (c != '-' && c != '+' && c != ' ' && c != '#' && c != '0')) break;
        if (spec.flags.find(c) == std::string::npos) spec.flags += c;
    }
    if (*p == Ch('*')) {
        ++p;
        int w = va_arg(args.ap, int);
        // A negative '*' width means left alignment with its magnitude, as in printf; INT_MIN has
        // no positive counterpart and fails.
        if (w < 0) {
            if (w == INT_MIN) return false;
            spec.flags += '-';
            w = -w;
        }
        spec.width = w;
    } else if (!ParseNumber(p, spec.width)) {
        return false;
    }
    if (*p == Ch('.')) {
        ++p;
        if (*p == Ch('*')) {
            ++p;
            int precision = va_arg(args.ap, int);
            // A negative '*' precision counts as none given.
            spec.precision = precision < 0 ? -1 : precision;
        } else if (!ParseNumber(p, spec.precision)) {
            return false;
        }
    }
    // The longer prefixes are tried first: hh before h, ll before l, and I64 and I32 before a bare
    // I.
    auto next = [&](char a, char b) { return p[0] == Ch(a) && p[1] == Ch(b); };
    if (next('h', 'h')) {
        spec.size = Size::Char, p += 2;
    } else if (*p == Ch('h')) {
        spec.size = Size::Short, ++p;
    } else if (next('l', 'l')) {
        spec.size = Size::LongLong, p += 2;
    } else if (*p == Ch('l') || *p == Ch('w')) {
        spec.size = Size::Long, ++p;
    } else if (*p == Ch('L')) {
        spec.size = Size::LongDouble, ++p;
    } else if (*p == Ch('I') && p[1] == Ch('6') && p[2] == Ch('4')) {
        spec.size = Size::LongLong, p += 3;
    } else if (*p == Ch('I') && p[1] == Ch('3') && p[2] == Ch('2')) {
        spec.size = Size::Int32, p += 3;
    } else if (*p == Ch('I') || *p == Ch('z') || *p == Ch('t')) {
        spec.size = Size::SizeT, ++p;
    } else if (*p == Ch('j')) {
        spec.size = Size::LongLong, ++p;
    }
    // A format ending after the prefix, or a non-ASCII conversion character, is a bad format.
    if (!*p || *p >= 0x80) return false;
    spec.conversion = static_cast<char>(*p++);
    return true;
}

// One conversion; false when the format is bad.
template <class Ch>
bool Convert(std::basic_string<Ch>& out, Spec& spec, Args& args) {
    constexpr bool wideFormat = std::is_same_v<Ch, char16_t>;
    char c = spec.conversion;
    switch (c) {
        case 'c':
        case 'C':
        case 's':
        case 'S': {
            // A conversion matching the format's width ('s' in a wide format) reads a wide
            // argument, the other letter a narrow one; h then forces narrow and l forces wide, so
            // narrow "%S" reads char16_t text.
            bool wideArg = (c == 'c' || c == 's') == wideFormat;
            if (spec.size == Size::Short) wideArg = false;
            if (spec.size == Size::Long) wideArg = true;
            std::basic_string<Ch> text;
            if (c == 'c' || c == 'C') {
                // A character argument arrives promoted to int and is cut down to the width
                // chosen.
                int value = va_arg(args.ap, int);
                if (wideArg) {
                    char16_t ch = static_cast<char16_t>(value);
                    text = InOutputWidth<Ch>(&ch, 1);
                } else {
                    char ch = static_cast<char>(value);
                    text = InOutputWidth<Ch>(&ch, 1);
                }
            } else {
                const void* arg = va_arg(args.ap, const void*);
                // The precision bounds how many characters are read, so "%.3s" with a null
                // argument prints "(nu".
                std::size_t limit = spec.precision < 0 ? SIZE_MAX : spec.precision;
                if (!arg) {
                    text = InOutputWidth<Ch>("(null)", std::min<std::size_t>(6, limit));
                } else if (wideArg) {
                    auto s = static_cast<const char16_t*>(arg);
                    std::size_t n = 0;
                    while (n < limit && s[n]) ++n;
                    text = InOutputWidth<Ch>(s, n);
                } else {
                    auto s = static_cast<const char*>(arg);
                    std::size_t n = 0;
                    while (n < limit && s[n]) ++n;
                    text = InOutputWidth<Ch>(s, n);
                }
            }
            AppendPadded(out, text, spec);
            return true;
        }
        case 'd':
        case 'i': {
            std::string digits;
            // snprintf's digits are ASCII, so widening them char by char is all the wide output
            // needs.
            if (!FormatNumber(digits, spec, "ll", SignedArg(args, spec.size))) return false;
            AppendAscii(out, digits);
            return true;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            std::string digits;
            if (!FormatNumber(digits, spec, "ll", UnsignedArg(args, spec.size))) return false;
            AppendAscii(out, digits);
            return true;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            std::string digits;
            // Floats arrive promoted to double, so only the L prefix changes what is read.
            bool ok = spec.size == Size::LongDouble
                          ? FormatNumber(digits, spec, "L", va_arg(args.ap, long double))
                          : FormatNumber(digits, spec, "", va_arg(args.ap, double));
            if (!ok) return false;
            AppendAscii(out, digits);
            return true;
        }
        case 'p': {
            char digits[32];
            // Always 16 digits, zero-filled by the inner format; only the width and '-' apply
            // here, through AppendPadded.
            std::snprintf(digits, sizeof digits, "%016llX",
                          static_cast<unsigned long long>(
                              reinterpret_cast<std::uintptr_t>(va_arg(args.ap, const void*))));
            std::basic_string<Ch> text;
            AppendAscii(text, digits);
            AppendPadded(out, text, spec);
            return true;
        }
        default:
            // Any other conversion character fails the whole format.
            return false;  // includes %n
    }
}

template <class Ch>
bool Format(std::basic_string<Ch>& out, const Ch* format, va_list source) {
    Args args;
    va_copy(args.ap, source);
    bool ok = true;
    // Stops at the first failure; the text built so far is dropped by the callers.
    for (const Ch* p = format; ok && *p;) {
        if (*p != Ch('%')) {
            out.push_back(*p++);
            continue;
        }
        ++p;
        // "%%" gives a single '%'.
        if (*p == Ch('%')) {
            out.push_back(*p++);
            continue;
        }
        Spec spec;
        ok = ParseSpec(p, args, spec) && Convert(out, spec, args);
    }
    va_end(args.ap);
    // The length must fit the int the entry points answer.
    return ok && out.size() < static_cast<std::size_t>(INT_MAX);
}

template <class Ch>
int FormatBuffer(Ch* buffer, std::size_t size, const Ch* format, va_list args) {
    // A null buffer or a size of 0 answers -1 and writes nothing.
    if (!buffer || size == 0) return -1;
    std::basic_string<Ch> out;
    // The terminator must fit too: size 4 and a result "abcd" fail, leaving the buffer empty.
    if (!format || !Format(out, format, args) || out.size() >= size) {
        buffer[0] = 0;
        return -1;
    }
    out.copy(buffer, out.size());
    buffer[out.size()] = 0;
    return static_cast<int>(out.size());
}

template <class Ch>
int LengthOf(const Ch* format, va_list args) {
    // The length answered leaves out the terminator.
    std::basic_string<Ch> out;
    if (!format || !Format(out, format, args)) return -1;
    return static_cast<int>(out.size());
}

}  // namespace

int vswprintf_s(char16_t* buffer, std::size_t size, const char16_t* format, va_list args) {
    return FormatBuffer(buffer, size, format, args);
}

// The variadic forms only bracket the list with va_start and va_end; Format works on its own copy.
int swprintf_s(char16_t* buffer, std::size_t size, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = FormatBuffer(buffer, size, format, args);
    va_end(args);
    return n;
}

int vsprintf_s(char* buffer, std::size_t size, const char* format, va_list args) {
    return FormatBuffer(buffer, size, format, args);
}

int sprintf_s(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = FormatBuffer(buffer, size, format, args);
    va_end(args);
    return n;
}

int _vscwprintf(const char16_t* format, va_list args) {
    return LengthOf(format, args);
}

int _vscprintf(const char* format, va_list args) {
    return LengthOf(format, args);
}

int _scwprintf(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = LengthOf(format, args);
    va_end(args);
    return n;
}

int _scprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = LengthOf(format, args);
    va_end(args);
    return n;
}

namespace platform {

// Overload resolution on the format's character type picks the width for code written once for
// both.
int FormattedLength(const char16_t* format, va_list args) {
    return LengthOf(format, args);
}
int FormattedLength(const char* format, va_list args) {
    return LengthOf(format, args);
}
int FormatInto(char16_t* buffer, std::size_t size, const char16_t* format, va_list args) {
    return FormatBuffer(buffer, size, format, args);
}
int FormatInto(char* buffer, std::size_t size, const char* format, va_list args) {
    return FormatBuffer(buffer, size, format, args);
}

}  // namespace platform
