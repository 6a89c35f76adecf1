#include "platform/base/text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/base/codepages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

thread_local UINT t_ansiCodePage = 1252;

enum class PageKind { Unsupported, Utf8, SingleByte, DoubleByte };

struct PageInfo {
    PageKind kind = PageKind::Unsupported;
    const char* iconvName = nullptr;  // of a double-byte page
    char16_t invalidChar = u'?';      // what an undecodable byte becomes
    std::size_t table = 0;            // a single-byte page's tables
};

using platform::kSingleBytePages;
constexpr std::size_t kSingleBytePageCount = std::size(kSingleBytePages);

// A single-byte page's place among the tables, found while compiling.
consteval int TableOf(UINT codePage) {
    for (std::size_t i = 0; i < kSingleBytePageCount; ++i)
        if (kSingleBytePages[i].codePage == codePage) return static_cast<int>(i);
    throw "no table for this code page";
}

// Every byte's character, per single-byte page: widening is one look-up a byte.
constexpr auto kWideTables = [] {
    std::array<std::array<char16_t, 256>, kSingleBytePageCount> tables{};
    for (std::size_t p = 0; p < kSingleBytePageCount; ++p) {
        for (std::size_t b = 0; b < 128; ++b) tables[p][b] = static_cast<char16_t>(b);
        for (std::size_t b = 0; b < 128; ++b) tables[p][128 + b] = kSingleBytePages[p].high[b];
    }
    return tables;
}();

// The upper half of each page sorted by character, for narrowing by binary
// search (no two bytes of a page read as one character).
struct NarrowEntry {
    char16_t c;
    unsigned char byte;
};
constexpr auto kNarrowTables = [] {
    std::array<std::array<NarrowEntry, 128>, kSingleBytePageCount> tables{};
    for (std::size_t p = 0; p < kSingleBytePageCount; ++p) {
        for (std::size_t b = 0; b < 128; ++b)
            tables[p][b] = {kSingleBytePages[p].high[b], static_cast<unsigned char>(128 + b)};
        std::sort(tables[p].begin(), tables[p].end(),
                  [](const NarrowEntry& x, const NarrowEntry& y) { return x.c < y.c; });
    }
    return tables;
}();

// The byte for c in a single-byte page; -1 when the page has none.
int NarrowByte(std::size_t table, char16_t c) {
    if (c < 0x80) return c;
    const auto& entries = kNarrowTables[table];
    const auto it = std::lower_bound(entries.begin(), entries.end(), c,
                                     [](const NarrowEntry& e, char16_t v) { return e.c < v; });
    return it != entries.end() && it->c == c ? it->byte : -1;
}

// Widens n bytes through a page's table. Runs of 16 ASCII bytes (most of a
// line, even a translated one) are widened at once.
void WidenSingleByte(std::size_t table, const unsigned char* s, std::size_t n, char16_t* d) {
    const char16_t* const wide = kWideTables[table].data();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(v) != 0) {
            for (std::size_t k = i; k < i + 16; ++k) d[k] = wide[s[k]];
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < n; ++i) d[i] = wide[s[i]];
}

// The tables of a single-byte page; -1 for any other page.
int SingleByteTableOf(UINT codePage) {
    switch (codePage) {
        case 437:
            return TableOf(437);
        case 850:
            return TableOf(850);
        case 852:
            return TableOf(852);
        case 866:
            return TableOf(866);
        case 874:
            return TableOf(874);
        case 1250:
            return TableOf(1250);
        case 1251:
            return TableOf(1251);
        case 1252:
            return TableOf(1252);
        case 1253:
            return TableOf(1253);
        case 1254:
            return TableOf(1254);
        case 1255:
            return TableOf(1255);
        case 1256:
            return TableOf(1256);
        case 1257:
            return TableOf(1257);
        case 1258:
            return TableOf(1258);
        case 28591:
            return TableOf(28591);
        default:
            return -1;
    }
}

PageInfo Describe(UINT codePage) {
    if (const int table = SingleByteTableOf(codePage); table >= 0)
        return {PageKind::SingleByte, nullptr, u'?', static_cast<std::size_t>(table)};
    switch (codePage) {
        case CP_UTF8:
            return {PageKind::Utf8, nullptr, 0xFFFD};
        // The Japanese page is CP932, not SHIFT_JIS: 0x5C stays a backslash.
        case 932:
            return {PageKind::DoubleByte, "CP932", 0x30FB};
        case 936:
            return {PageKind::DoubleByte, "CP936"};
        case 949:
            return {PageKind::DoubleByte, "CP949"};
        case 950:
            return {PageKind::DoubleByte, "CP950"};
        default:
            return {};
    }
}

UINT Resolve(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_THREAD_ACP ? t_ansiCodePage : codePage;
}

// iconv descriptors keep conversion state, so each thread has its own.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Iconv() {
        if (Valid()) ::iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return cd_; }

  private:
    iconv_t cd_;
};

Iconv* ThreadIconv(UINT codePage, bool toWide, const char* name) {
    thread_local std::map<std::pair<UINT, bool>, std::unique_ptr<Iconv>> cache;
    auto& slot = cache[{codePage, toWide}];
    if (!slot) {
        slot = toWide ? std::make_unique<Iconv>("UTF-16LE", name)
                      : std::make_unique<Iconv>(name, "UTF-16LE");
    }
    if (!slot->Valid()) return nullptr;
    ::iconv(slot->Get(), nullptr, nullptr, nullptr, nullptr);  // reset shift state
    return slot.get();
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Characters written straight into a destination known to hold them all.
struct Cursor {
    char16_t* at;
    void push_back(char16_t c) { *at++ = c; }
};

// Characters only counted: the size query.
struct Counter {
    size_t count = 0;
    void push_back(char16_t) { ++count; }
};

template <class Out>
void AppendCodePoint(Out& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// UTF-8 decoding; each maximal invalid subsequence becomes one U+FFFD. It
// never makes more characters than it reads bytes.
template <class Out>
bool DecodeUtf8(const unsigned char* s, size_t n, Out& out) {
    bool clean = true;
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        size_t used = 1;
        bool ok = need > 0;
        for (size_t k = 0; ok && k < need; ++k) {
            if (i + used >= n) {
                ok = false;
                break;
            }
            unsigned char c = s[i + used];
            unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
            if (c < min || c > max) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
            ++used;
        }
        if (ok) {
            AppendCodePoint(out, cp);
        } else {
            out.push_back(0xFFFD);
            clean = false;
        }
        i += used;
    }
    return clean;
}

// Appends the UTF-8 of s to out (a string, or room known to be large enough).
template <class Out>
bool EncodeUtf8(const char16_t* s, size_t n, Out& out) {
    bool clean = true;
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        if (IsHighSurrogate(s[i]) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(s[i]) || IsLowSurrogate(s[i])) {
            cp = 0xFFFD;
            clean = false;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return clean;
}

// Runs iconv over the whole input. On a sequence the page cannot take, calls
// onBad(position, bytesLeft) which appends the replacement and answers how
// many input bytes to skip (0 stops).
template <class OnBad>
bool RunIconv(Iconv* cd, const char* in, size_t n, std::string& out, OnBad onBad) {
    char* inp = const_cast<char*>(in);
    size_t inLeft = n;
    char buffer[256];
    while (inLeft > 0) {
        char* outp = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = ::iconv(cd->Get(), &inp, &inLeft, &outp, &outLeft);
        out.append(buffer, outp);
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno != EILSEQ && errno != EINVAL) return false;
        size_t skip = onBad(inp, inLeft, out);
        if (skip == 0 || skip > inLeft) break;
        inp += skip;
        inLeft -= skip;
        ::iconv(cd->Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

void AppendUtf16Le(std::string& bytes, char16_t c) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
}

// Converts to UTF-16; false (with the last error set) when the page is
// unknown or, with strict set, the input had something to replace.
bool ToWide(UINT codePage, const char* src, size_t n, bool strict, std::u16string& out) {
    PageInfo page = Describe(codePage);
    bool clean = true;
    switch (page.kind) {
        case PageKind::Utf8:
            clean = DecodeUtf8(reinterpret_cast<const unsigned char*>(src), n, out);
            break;
        case PageKind::SingleByte: {
            const size_t at = out.size();
            out.resize(at + n);
            WidenSingleByte(page.table, reinterpret_cast<const unsigned char*>(src), n,
                            out.data() + at);
            break;
        }
        case PageKind::DoubleByte: {
            Iconv* cd = ThreadIconv(codePage, true, page.iconvName);
            if (!cd) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            std::string bytes;
            // A byte that starts nothing valid is replaced alone, so the byte after
            // it (often plain ASCII) is still read; a cut-short tail is replaced whole.
            bool ran = RunIconv(cd, src, n, bytes, [&](const char*, size_t left, std::string& o) {
                clean = false;
                AppendUtf16Le(o, page.invalidChar);
                return errno == EINVAL ? left : size_t{1};
            });
            if (!ran) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return false;
            }
            for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                out.push_back(
                    static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
            }
            break;
        }
        case PageKind::Unsupported:
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
    }
    if (strict && !clean) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return true;
}

bool ToNarrow(UINT codePage, const char16_t* src, size_t n, const char* defaultChar, bool strict,
              std::string& out, bool& usedDefault) {
    PageInfo page = Describe(codePage);
    std::string fallback = defaultChar ? std::string(defaultChar, ::strnlen(defaultChar, 2)) : "?";
    if (fallback.empty()) fallback = "?";
    switch (page.kind) {
        case PageKind::Utf8:
            if (!EncodeUtf8(src, n, out) && strict) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return false;
            }
            return true;
        case PageKind::SingleByte: {
            for (size_t i = 0; i < n; ++i) {
                if (const int byte = NarrowByte(page.table, src[i]); byte >= 0) {
                    out.push_back(static_cast<char>(byte));
                    continue;
                }
                if (IsHighSurrogate(src[i]) && i + 1 < n && IsLowSurrogate(src[i + 1])) ++i;
                out += fallback;
                usedDefault = true;
            }
            return true;
        }
        case PageKind::DoubleByte: {
            Iconv* cd = ThreadIconv(codePage, false, page.iconvName);
            if (!cd) break;
            std::string in;
            in.reserve(n * 2);
            for (size_t i = 0; i < n; ++i) AppendUtf16Le(in, src[i]);
            bool ran = RunIconv(
                cd, in.data(), in.size(), out, [&](const char* at, size_t left, std::string& o) {
                    o += fallback;
                    usedDefault = true;
                    char16_t c = static_cast<char16_t>(
                        static_cast<unsigned char>(at[0]) |
                        (left > 1 ? static_cast<unsigned char>(at[1]) << 8 : 0));
                    if (left >= 4 && IsHighSurrogate(c)) {
                        char16_t next =
                            static_cast<char16_t>(static_cast<unsigned char>(at[2]) |
                                                  (static_cast<unsigned char>(at[3]) << 8));
                        if (IsLowSurrogate(next)) return size_t{4};
                    }
                    return left < 2 ? left : size_t{2};
                });
            if (ran) return true;
            break;
        }
        case PageKind::Unsupported:
            break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

template <class Out>
int Deliver(const Out& converted, typename Out::value_type* dst, int dstSize) {
    if (converted.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    int size = static_cast<int>(converted.size());
    if (dstSize == 0) return size;
    if (size > dstSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, converted.data(), converted.size() * sizeof(typename Out::value_type));
    return size;
}

// MultiByteToWideChar but for its fast path.
int ConvertToWide(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars) {
    if (!src || srcBytes == 0 || srcBytes < -1 || dstChars < 0 || (dstChars > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = srcBytes == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcBytes);
    const UINT page = Resolve(codePage);
    const PageInfo info = Describe(page);
    const PageKind kind = info.kind;
    // A single-byte page makes one character of every byte, defined or not:
    // the size is the byte count and nothing is refused, strict or not.
    if (kind == PageKind::SingleByte && n <= static_cast<size_t>(INT32_MAX)) {
        if (dstChars == 0) return static_cast<int>(n);
        if (n > static_cast<size_t>(dstChars)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        WidenSingleByte(info.table, reinterpret_cast<const unsigned char*>(src), n, dst);
        return static_cast<int>(n);
    }
    // Every page the system knows reads bytes below 0x80 as ASCII, and PPD
    // lines nearly always are: widen those in place without iconv.
    if (kind != PageKind::Unsupported && n <= static_cast<size_t>(INT32_MAX)) {
        size_t ascii = 0;
        while (ascii < n && static_cast<unsigned char>(src[ascii]) < 0x80) ++ascii;
        if (ascii == n) {
            if (dstChars == 0) return static_cast<int>(n);
            if (n > static_cast<size_t>(dstChars)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char16_t>(src[i]);
            return static_cast<int>(n);
        }
        // UTF-8 makes at most one character of a byte: into room for n
        // characters it writes in place, without an intermediate copy (a
        // smaller destination goes the long way, which leaves it untouched
        // when the result does not fit). Strict conversions go the long way
        // too, so a refused input writes nothing.
        const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
        if (!strict && (dstChars == 0 || n <= static_cast<size_t>(dstChars))) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(src);
            if (kind == PageKind::Utf8) {
                if (dstChars == 0) {
                    Counter counter{ascii};
                    DecodeUtf8(bytes + ascii, n - ascii, counter);
                    return static_cast<int>(counter.count);
                }
                for (size_t i = 0; i < ascii; ++i) dst[i] = static_cast<char16_t>(src[i]);
                Cursor cursor{dst + ascii};
                DecodeUtf8(bytes + ascii, n - ascii, cursor);
                return static_cast<int>(cursor.at - dst);
            }
        }
    }
    std::u16string converted;
    if (!ToWide(page, src, n, (flags & MB_ERR_INVALID_CHARS) != 0, converted)) return 0;
    return Deliver(converted, dst, dstChars);
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst,
                        int dstChars) {
    // The reader's non-ASCII lines: bytes of a single-byte page into room for
    // them all, one character each, without the general path's set-up.
    if (src != nullptr && dst != nullptr && srcBytes > 0 && dstChars >= srcBytes) {
        if (const int table = SingleByteTableOf(Resolve(codePage)); table >= 0) {
            WidenSingleByte(static_cast<std::size_t>(table),
                            reinterpret_cast<const unsigned char*>(src),
                            static_cast<std::size_t>(srcBytes), dst);
            return srcBytes;
        }
    }
    return ConvertToWide(codePage, flags, src, srcBytes, dst, dstChars);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dst,
                        int dstBytes, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    codePage = Resolve(codePage);
    if (!src || srcChars == 0 || srcChars < -1 || dstBytes < 0 || (dstBytes > 0 && !dst) ||
        (codePage == CP_UTF8 && (defaultChar || usedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (srcChars == -1) {
        while (src[n]) ++n;
        ++n;
    } else {
        n = static_cast<size_t>(srcChars);
    }
    // UTF-8 into room for the most it can take, three bytes a unit (the soup's
    // texts come so): written where it goes, with nothing to size or copy.
    // Strict conversions keep the general path, which writes nothing when it
    // fails.
    if (codePage == CP_UTF8 && dst != nullptr && (flags & WC_ERR_INVALID_CHARS) == 0 &&
        n <= static_cast<size_t>(dstBytes) / 3) {
        struct {
            char* at;
            void push_back(char c) { *at++ = c; }
        } into{dst};
        EncodeUtf8(src, n, into);
        return static_cast<int>(into.at - dst);
    }
    std::string converted;
    bool usedDefault = false;
    if (!ToNarrow(codePage, src, n, defaultChar, (flags & WC_ERR_INVALID_CHARS) != 0, converted,
                  usedDefault)) {
        return 0;
    }
    if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
    return Deliver(converted, dst, dstBytes);
}

namespace platform {

UINT GetThreadAnsiCodePage() {
    return t_ansiCodePage;
}

void SetThreadAnsiCodePage(UINT codePage) {
    t_ansiCodePage = codePage;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(length > 0 ? length : 0), u'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

bool IsSupportedCodePage(UINT codePage) {
    return Describe(Resolve(codePage)).kind != PageKind::Unsupported;
}

}  // namespace platform
