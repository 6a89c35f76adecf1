#include "model/ppdparser/statement.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PPDParser {

void PPDText::CopyTo(char16_t* out) const {
    if (!narrow_) {
        WideView().copy(out, size_);
        return;
    }
    // Texts are widened where they are used, values of many kilobytes among
    // them: sixteen bytes at a time.
    const auto* bytes = static_cast<const unsigned char*>(data_);
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= size_; i += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(sixteen, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(sixteen, zero));
    }
#endif
    for (; i < size_; ++i) out[i] = bytes[i];
}

}  // namespace PPDParser
