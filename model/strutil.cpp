/*
 * Text helpers: copies, code-page conversion between narrow text and UTF-16, finding and filling
 * "<name>" placeholders in templates, PostScript octal escaping of bytes, printf-style formatting,
 * hex decoding and splitting paths into parts. Most functions report a size and answer 0 or null
 * on failure. Many follow a two-call pattern: a null output asks for the size needed (terminator
 * included), and a second call with a buffer writes. Memory comes from a nothrow Allocate, so
 * running out shows as a 0 or null result rather than an exception. Wide texts are escaped by
 * first converting them to narrow bytes, then escaping those bytes.
 */
#include "model/strutil.h"

#include <climits>
#include <cstdarg>
#include <new>

#include "platform/base/format.h"
#include "platform/base/path.h"
#include "platform/base/text.h"

namespace model {

namespace {

// Uses nothrow new, so a failed allocation returns null and every caller checks it instead of
// catching std::bad_alloc.
template <class Ch>
std::unique_ptr<Ch[]> Allocate(size_t count) {
    return std::unique_ptr<Ch[]>(new (std::nothrow) Ch[count]);
}

// Returns the units copied, 0 for a null text or a failed allocation, and leaves out untouched on
// failure.
template <class Ch>
size_t CopyText(std::unique_ptr<Ch[]>& out, const Ch* text, size_t count) {
    if (!text) return 0;
    // A count of 0 means the text is terminated: its length plus one, so the copy includes the
    // terminator, and one more unit is still allocated and zeroed.
    if (count == 0) count = StrLen(text) + 1;
    auto copy = Allocate<Ch>(count + 1);
    if (!copy) return 0;
    std::memcpy(copy.get(), text, count * sizeof(Ch));
    copy[count] = 0;
    out = std::move(copy);
    return count;
}

// Checks for the UTF-8 byte-order mark at the start of the text.
bool HasUtf8Mark(const char* text, size_t bytes) {
    static const char mark[] = "\xEF\xBB\xBF";
    // A byte count of 0 means a terminated text; strncmp stops at a NUL, so a text shorter than
    // the mark is not read past its end.
    if (bytes == 0) return std::strncmp(text, mark, 3) == 0;
    return bytes >= 3 && std::memcmp(text, mark, 3) == 0;
}

}  // namespace

// Two passes of the same conversion: the first sizes the result, the second writes it into room
// with one extra unit for a terminator.
size_t StrConvert::ToWide(std::unique_ptr<char16_t[]>& out, const char* text, size_t bytes,
                          bool detect) const {
    // The conversion API takes an int length, so longer inputs are refused rather than truncated.
    if (!text || bytes > INT_MAX) return 0;
    UINT cp = detect && HasUtf8Mark(text, bytes) ? CP_UTF8 : static_cast<UINT>(codePage_);
    // -1 makes the API convert through the terminator, so the returned count then includes it; a
    // positive byte count converts exactly those bytes and adds none.
    int srcBytes = bytes == 0 ? -1 : static_cast<int>(bytes);
    int n = MultiByteToWideChar(cp, 0, text, srcBytes, nullptr, 0);
    if (n <= 0) return 0;
    auto wide = Allocate<char16_t>(static_cast<size_t>(n) + 1);
    if (!wide) return 0;
    n = MultiByteToWideChar(cp, 0, text, srcBytes, wide.get(), n);
    if (n <= 0) return 0;
    wide[static_cast<size_t>(n)] = 0;
    out = std::move(wide);
    return static_cast<size_t>(n);
}

size_t StrConvert::ToNarrow(std::unique_ptr<char[]>& out, const char16_t* text, bool detect) const {
    if (!text) return 0;
    // Detection here looks for U+FEFF anywhere in the text, not only at its start; the -1 length
    // below makes the count include the terminator.
    UINT cp = detect && platform::Wcschr(text, u'\uFEFF') ? CP_UTF8 : static_cast<UINT>(codePage_);
    int n = WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return 0;
    auto narrow = Allocate<char>(static_cast<size_t>(n) + 1);
    if (!narrow) return 0;
    n = WideCharToMultiByte(cp, 0, text, -1, narrow.get(), n, nullptr, nullptr);
    if (n <= 0) return 0;
    narrow[static_cast<size_t>(n)] = 0;
    out = std::move(narrow);
    return static_cast<size_t>(n);
}

size_t StrConvert::CopyNarrow(std::unique_ptr<char[]>& out, const char* text, size_t count) {
    return CopyText(out, text, count);
}

size_t StrConvert::CopyWide(std::unique_ptr<char16_t[]>& out, const char16_t* text, size_t count) {
    return CopyText(out, text, count);
}

namespace {

// Returns a pointer to the '<' of the first "<name>" in text, else null; for name "x" in "a<x>b",
// the pointer to index 1.
template <class Ch>
const Ch* FindIn(const Ch* name, const Ch* text) {
    if (!name || !text) return nullptr;
    size_t length = StrLen(name);
    for (const Ch* p = text; *p;) {
        const Ch* open = StrChr(p, Ch('<'));
        if (!open) return nullptr;
        // Both the name's characters and a closing '>' right after them must match, so "<xy>" does
        // not match name "x".
        if (StrNCmp(open + 1, name, length) == 0 && open[1 + length] == Ch('>')) return open;
        // A '<' at the very end of text ends the search; stepping two units past it would run
        // beyond the terminator.
        if (!open[1]) return nullptr;
        p = open + 2;
    }
    return nullptr;
}

// With a null out, returns the room needed: one per safe byte, four per escaped byte, plus a
// terminator.
template <class Ch>
size_t EscapeInto(const char* bytes, size_t length, Ch* out, size_t outSize) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    if (!in) length = 0;
    if (!out) {
        size_t needed = 1;
        for (size_t i = 0; i < length; ++i) needed += IsPSSafeChar(in[i]) ? 1 : 4;
        return needed;
    }
    Ch* pos = out;
    Ch* const end = out + outSize;
    size_t i = 0;
    for (; i < length && pos < end; ++i) {
        unsigned char b = in[i];
        if (IsPSSafeChar(b)) {
            *pos++ = static_cast<Ch>(b);
            continue;
        }
        if (end - pos < 5) break;  // the escape and room for the terminator
        pos[0] = Ch('\\');
        // Three octal digits, high to low; for byte 0xE9 (233): 233>>6 = 3, (233>>3)&7 = 5, 233&7
        // = 1, giving \351.
        pos[1] = static_cast<Ch>('0' + (b >> 6));
        pos[2] = static_cast<Ch>('0' + ((b >> 3) & 7));
        pos[3] = static_cast<Ch>('0' + (b & 7));
        pos += 4;
    }
    // A return of outSize tells the caller the output was cut short; a full result returns its
    // length plus the terminator.
    if (i < length || pos >= end) {
        // Cut short: still hand back a terminated text where there is room.
        if (pos < end) *pos = 0;
        return outSize;
    }
    *pos = 0;
    return static_cast<size_t>(pos - out) + 1;
}

// Replaces every "<name>" in templ with value (escaped when asked). A null out returns the size
// needed; otherwise returns 0 when the result does not fit. For name "n", value "ab" and templ
// "x<n>y": copies "x", then "ab", moves past "<n>" to "y", and returns 4 + 1 = 5.
template <class Ch>
size_t Substitute(const Ch* name, const Ch* value, const Ch* templ, Ch* out, size_t outSize,
                  bool escape) {
    if (!name || !templ) return 0;
    static const Ch empty[1] = {0};
    if (!value) value = empty;
    // The placeholder's length: the name plus its two angle brackets.
    const size_t skip = StrLen(name) + 2;
    const size_t valueLength = StrLen(value);
    // An empty value is never escaped, since EscapePSText answers 0 for it.
    const bool escaped = escape && valueLength > 0;
    const size_t counted = escaped ? EscapePSText(value, nullptr, 0) : valueLength;
    size_t left = outSize;
    size_t total = 0;
    for (const Ch* p = templ;;) {
        const Ch* found = FindIn(name, p);
        const bool last = found == nullptr;
        const size_t count = last ? StrLen(p) : static_cast<size_t>(found - p);
        const size_t d = last ? 0 : counted;
        if (out) {
            // Room is checked before copying each piece, so a result that does not fit leaves a
            // partial but terminated output and returns 0.
            if (count + d >= left) return 0;
            std::memcpy(out, p, count * sizeof(Ch));
            size_t written = count;
            if (!last && escaped) {
                size_t n = EscapePSText(value, out + count, left - count);
                written += n > 0 ? n - 1 : 0;
            } else if (!last) {
                std::memcpy(out + count, value, valueLength * sizeof(Ch));
                written += valueLength;
            }
            out[written] = 0;
            out += written;
            left -= written;
        }
        total += count + d;
        // The final piece has no placeholder after it; the result counts the terminator.
        if (last) return total + 1;
        p += count + skip;
    }
}

}  // namespace

const char16_t* FindPlaceholder(const char16_t* name, const char16_t* text) {
    return FindIn(name, text);
}

const char* FindPlaceholder(const char* name, const char* text) {
    return FindIn(name, text);
}

size_t SubstitutePlaceholdersW(const char16_t* name, const char16_t* value, const char16_t* templ,
                               char16_t* out, size_t outSize, bool escape) {
    return Substitute(name, value, templ, out, outSize, escape);
}

size_t SubstitutePlaceholders(const char* name, const char* value, const char* templ, char* out,
                              size_t outSize, bool escape) {
    return Substitute(name, value, templ, out, outSize, escape);
}

// Printable ASCII except the parentheses and backslash that delimit and escape PostScript string
// literals.
bool IsPSSafeChar(uint32_t c) {
    return c >= 32 && c <= 126 && c != '(' && c != ')' && c != '\\';
}

size_t EscapePSBytes(const char* bytes, size_t length, char16_t* out, size_t outSize) {
    return EscapeInto(bytes, length, out, outSize);
}

size_t EscapePSBytes(const char* bytes, size_t length, char* out, size_t outSize) {
    return EscapeInto(bytes, length, out, outSize);
}

size_t EscapePSText(const char16_t* value, char16_t* out, size_t outSize) {
    if (!value || !*value) return 0;
    std::unique_ptr<char[]> bytes;
    // Converted with detection, so a text holding U+FEFF is escaped as UTF-8 and any other text in
    // the default code page.
    size_t n = StrConvert().ToNarrow(bytes, value, true);
    // n counts the terminator: below 2 means no bytes, and n - 1 passes only the text's bytes.
    if (n < 2) return 0;
    return EscapePSBytes(bytes.get(), n - 1, out, outSize);
}

size_t EscapePSText(const char* value, char* out, size_t outSize) {
    if (!value || !*value) return 0;
    return EscapePSBytes(value, std::strlen(value), out, outSize);
}

namespace {

// Answers the formatted length, or -1; with a buffer, formats into it too.
template <class Ch>
int FormatV(Ch* buffer, size_t size, const Ch* format, va_list args) {
    if (!format) return -1;
    if (buffer) return platform::FormatInto(buffer, size, format, args);
    return platform::FormattedLength(format, args);
}

template <class Ch>
std::unique_ptr<Ch[]> AllocV(const Ch* format, va_list args) {
    if (!format) return nullptr;
    va_list copy;
    // The length pass consumes a va_list, so it reads a copy and the original stays usable for the
    // formatting pass.
    va_copy(copy, args);
    int n = platform::FormattedLength(format, copy);
    va_end(copy);
    if (n < 0) return nullptr;
    auto out = Allocate<Ch>(static_cast<size_t>(n) + 1);
    // A formatting pass that writes a length other than the one measured is treated as failure.
    if (!out || platform::FormatInto(out.get(), static_cast<size_t>(n) + 1, format, args) != n)
        return nullptr;
    return out;
}

}  // namespace

size_t FormatToBufferW(char16_t* buffer, size_t size, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = FormatV(buffer, size, format, args);
    va_end(args);
    if (n < 0) return 0;
    return buffer ? static_cast<size_t>(n) : static_cast<size_t>(n) + 1;
}

size_t FormatToBufferA(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = FormatV(buffer, size, format, args);
    va_end(args);
    return n < 0 ? 0 : static_cast<size_t>(n) + 1;
}

std::unique_ptr<char16_t[]> FormatAllocW(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    auto out = AllocV(format, args);
    va_end(args);
    return out;
}

std::unique_ptr<char[]> FormatAllocA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto out = AllocV(format, args);
    va_end(args);
    if (out && !out[0]) return nullptr;  // the narrow form has no empty result
    return out;
}

namespace {

template <class Ch>
int HexDigit(Ch c) {
    // Lowercase letters fold to uppercase, then 'A' - 55 = 10; for 'f': 'F' is 70, and 70 - 55 =
    // 15.
    if (c >= Ch('0') && c <= Ch('9')) return c - Ch('0');
    if (c >= Ch('a') && c <= Ch('z')) c -= Ch('a' - 'A');
    return static_cast<int>(c) - 55;
}

template <class Ch>
size_t Unhex(const Ch* hex, uint8_t* buffer, size_t bufferSize) {
    if (!hex) return 0;
    // Two digits per byte; an odd trailing digit is ignored, and a null buffer asks only for this
    // count.
    size_t count = StrLen(hex) / 2;
    if (!buffer) return count;
    if (bufferSize < count) return 0;
    for (size_t i = 0; i < count; ++i) {
        buffer[i] = static_cast<uint8_t>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]));
    }
    return count;
}

// Each buffer is sized by the C runtime's limit for its part, as _wsplitpath_s requires.
struct PathParts {
    char16_t drive[_MAX_DRIVE];
    char16_t dir[_MAX_DIR];
    char16_t fname[_MAX_FNAME];
    char16_t ext[_MAX_EXT];
};

// False for a null path or one the runtime cannot split.
bool Split(const char16_t* path, PathParts& parts) {
    return path && _wsplitpath_s(path, parts.drive, _MAX_DRIVE, parts.dir, _MAX_DIR, parts.fname,
                                 _MAX_FNAME, parts.ext, _MAX_EXT) == 0;
}

std::unique_ptr<char16_t[]> Join(const char16_t* first, const char16_t* second) {
    size_t a = StrLen(first), b = StrLen(second);
    auto out = Allocate<char16_t>(a + b + 1);
    if (!out) return nullptr;
    std::memcpy(out.get(), first, a * sizeof(char16_t));
    std::memcpy(out.get() + a, second, b * sizeof(char16_t));
    out[a + b] = 0;
    return out;
}

}  // namespace

size_t HexToBytes(const char16_t* hex, uint8_t* buffer, size_t bufferSize) {
    return Unhex(hex, buffer, bufferSize);
}

size_t HexToBytes(const char* hex, uint8_t* buffer, size_t bufferSize) {
    return Unhex(hex, buffer, bufferSize);
}

bool ReplaceExtension(char16_t* out, size_t outSize, const char16_t* path,
                      const char16_t* extension) {
    if (!out || outSize == 0) return false;
    PathParts parts;
    // The output is left empty rather than uninitialised, so callers that ignore the result still
    // read a terminated text.
    if (!Split(path, parts)) {
        out[0] = 0;
        return false;
    }
    return _wmakepath_s(out, outSize, parts.drive, parts.dir, parts.fname, extension) == 0;
}

std::unique_ptr<char16_t[]> NewPathWithExtension(const char16_t* path, const char16_t* extension) {
    if (!path || !extension) return nullptr;
    // The result must fit in MAX_PATH units; a longer one fails and yields null.
    auto out = Allocate<char16_t>(MAX_PATH);
    if (!out || !ReplaceExtension(out.get(), MAX_PATH, path, extension)) return nullptr;
    return out;
}

std::unique_ptr<char16_t[]> GetDirectoryPart(const char16_t* path) {
    PathParts parts;
    return Split(path, parts) ? Join(parts.drive, parts.dir) : nullptr;
}

std::unique_ptr<char16_t[]> GetFileNamePart(const char16_t* path) {
    PathParts parts;
    return Split(path, parts) ? Join(parts.fname, parts.ext) : nullptr;
}

std::unique_ptr<char16_t[]> GetBaseNamePart(const char16_t* path) {
    PathParts parts;
    // Joining with an empty text yields a terminated copy of the file name without its extension.
    return Split(path, parts) ? Join(parts.fname, u"") : nullptr;
}

}  // namespace model
