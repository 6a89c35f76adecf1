// The PNG loader over arbitrary bytes: libpng's errors must come back through
// the loader's error callback (never end the process) and every bitmap
// returned must be a whole 32-bit DIB.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "integration/pictures/imageload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<BYTE> bytes(data, data + size);
    HBITMAP bitmap = DecodePngBitmap(bytes.data(), bytes.size());
    if (!bitmap) return 0;
    BITMAP info{};
    if (GetObjectW(bitmap, sizeof info, &info) != static_cast<int>(sizeof info) ||
        info.bmBitsPixel != 32 || !info.bmBits)
        std::abort();
    DeleteObject(bitmap);
    return 0;
}
