// Print-size texts come from the user and from the print server: any
// characters read as a size that fits the controller's 32-bit points, or as
// nothing, and the normalised text reads back as the same two numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "settings/printsize.h"

namespace {

bool Fits(float size) {
    return std::isfinite(size) && size >= 0.0f && static_cast<double>(size) < 4294967296.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // UTF-16 units, little-endian; the text ends at the data's end.
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    settings::PrintSizeRecord record{};
    const int fields = settings::ParsePrintSize(&record, nullptr, text.c_str());
    if (fields != 0 && fields != 2 && fields != 5) __builtin_trap();
    if (!Fits(record.width) || !Fits(record.height)) __builtin_trap();
    if (std::char_traits<char16_t>::length(record.edge) > settings::kPrintSizeEdgeChars)
        __builtin_trap();
    // The text also serves as another's default text.
    for (const bool twoFields : {false, true}) {
        for (const bool floats : {false, true}) {
            if (!settings::FormatPrintSize(text.c_str(), nullptr, twoFields, floats) ||
                !settings::FormatPrintSize(u"", text.c_str(), twoFields, floats)) {
                __builtin_trap();
            }
        }
    }
    const std::unique_ptr<char16_t[]> normal =
        settings::FormatPrintSize(text.c_str(), nullptr, true, true);
    settings::PrintSizeRecord again{};
    if (settings::ParsePrintSize(&again, nullptr, normal.get()) != 2) __builtin_trap();
    if (std::fabs(again.width - record.width) > 0.01f * (1.0f + record.width) ||
        std::fabs(again.height - record.height) > 0.01f * (1.0f + record.height)) {
        __builtin_trap();
    }
    return 0;
}
