// Print-size texts: two numbers in points ("595.00 842.00"), optionally
// followed by two integers the controller carries through and the feed edge
// ("595.00 842.00 0 0 ShortEdge"). Numbers are read and written in the fixed
// English form whatever the user's locale.
#pragma once

#include <cstdint>
#include <memory>

namespace settings {

inline constexpr std::size_t kPrintSizeEdgeChars = 39;

struct PrintSizeRecord {
    float width;
    float height;
    std::uint32_t first;
    std::uint32_t second;
    char16_t edge[kPrintSizeEdgeChars + 1];
};

// 612 x 792 (US Letter), integers 0, "ShortEdge".
const PrintSizeRecord& DefaultPrintSizeRecord();

// Reads "width height first second edge" (5), else "width height" (2, the
// rest from the fallback), else nothing (0, the fallback whole). A null
// fallback stands for the default record. Only decimal sizes from 0 to below
// 2^32 points count (NaN, infinities, negative and oversized sizes read as
// nothing); an edge longer than kPrintSizeEdgeChars is not read.
int ParsePrintSize(PrintSizeRecord* record, const PrintSizeRecord* fallback, const char16_t* text);

// The text normalised: read over the default text (itself read over the
// default record); an empty edge becomes "ShortEdge" and a width not below the
// height (whole points) makes it "LongEdge". Written as "%.2f %.2f" (floats,
// two fields), "%.2f %.2f %u %u %s" (floats), "%u %u" (two fields) or
// "%u %u %u %u %s". Null only when the text cannot be written.
std::unique_ptr<char16_t[]> FormatPrintSize(const char16_t* text, const char16_t* defaultText,
                                            bool twoFields, bool floats);

}  // namespace settings
