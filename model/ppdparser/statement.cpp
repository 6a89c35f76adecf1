#include "model/ppdparser/statement.h"

#include <cstdint>
#include <cstring>

#include "platform/base/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PPDParser {

#if defined(__SSE2__)
namespace {

// Widens sixteen, eight or four bytes at p into as many characters at out.
void Widen16(const unsigned char* p, char16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(sixteen, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(sixteen, zero));
}
void Widen8(const unsigned char* p, char16_t* out) {
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_unpacklo_epi8(eight, _mm_setzero_si128()));
}
void Widen4(const unsigned char* p, char16_t* out) {
    std::int32_t four;
    std::memcpy(&four, p, sizeof four);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128()));
}

}  // namespace
#endif

void PPDText::CopyTo(char16_t* out) const {
    if (!narrow_) {
        WideView().copy(out, size_);
        return;
    }
    // A single-byte page makes a character of every byte.
    if (codePage_ != 0) {
        if (size_ != 0) {
            MultiByteToWideChar(codePage_, 0, static_cast<const char*>(data_),
                                static_cast<int>(size_), out, static_cast<int>(size_));
        }
        return;
    }
    // Texts are widened where they are used, values of many kilobytes among
    // them, but mostly names and short values: sixteen bytes at a time, and
    // the rest as the last sixteen, eight or four bytes again (overlapping
    // those done) instead of one at a time.
    const auto* bytes = static_cast<const unsigned char*>(data_);
    const std::size_t n = size_;
#if defined(__SSE2__)
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) Widen16(bytes + i, out + i);
        if (i < n) Widen16(bytes + n - 16, out + n - 16);
        return;
    }
    if (n >= 8) {
        Widen8(bytes, out);
        Widen8(bytes + n - 8, out + n - 8);
        return;
    }
    if (n >= 4) {
        Widen4(bytes, out);
        Widen4(bytes + n - 4, out + n - 4);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = bytes[i];
}

char16_t PPDText::DecodedAt(std::size_t i) const {
    char16_t c = 0;
    MultiByteToWideChar(codePage_, 0, static_cast<const char*>(data_) + i, 1, &c, 1);
    return c;
}

}  // namespace PPDParser
