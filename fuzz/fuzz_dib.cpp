// Bitmap resources (packed DIBs) over arbitrary bytes: a header, colour
// table or pixel block that runs past the resource must be refused.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/window/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<BYTE> bytes(data, data + size);
    HBITMAP bitmap = platform::CreateBitmapFromDib(bytes.data(), bytes.size());
    if (!bitmap) return 0;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    if (!platform::ReadBitmapPixels(bitmap, width, height, pixels) || width <= 0 || height <= 0)
        std::abort();
    DeleteObject(bitmap);
    return 0;
}
