/*
 * Parses and formats print-size strings of the form "width height first second edge".
 * ParsePrintSize starts from a fallback record, or the built-in default, and tries the five-field
 * form and then the two-size form. Both use FieldReader, which takes only finite, nonnegative
 * decimal sizes below 2^32. FormatPrintSize parses the default text first, then the given text
 * over that result. It sets the edge by comparing width and height in whole points, and prints
 * either two or five fields, as floats or as unsigned integers.
 */
#include "settings/printsize.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/base/format.h"

namespace settings {
namespace {

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Sizes from this many points on do not fit the controller's 32-bit values.
constexpr double kSizeLimit = 4294967296.0;

// Reads fields the way "%f %f %u %u %s" does, but only decimal sizes that
// fit the controller's unsigned 32-bit points: no "inf", "nan", hexadecimal,
// negative or oversized form reaches the sizes.
class FieldReader {
  public:
    explicit FieldReader(const char16_t* text) : p_(text) {}

    // Builds an ASCII copy of the sign, the digits, the point and further digits. At least one
    // digit is needed in all, so ".5" and "5." both count.
    bool Float(float* out) {
        SkipSpace();
        std::string ascii;
        const char16_t* q = p_;
        if (*q == u'+' || *q == u'-') ascii.push_back(static_cast<char>(*q++));
        std::size_t digits = 0;
        for (; IsDigit(*q); ++q, ++digits) ascii.push_back(static_cast<char>(*q));
        if (*q == u'.') {
            ascii.push_back('.');
            for (++q; IsDigit(*q); ++q, ++digits) ascii.push_back(static_cast<char>(*q));
        }
        if (digits == 0) return false;
        // An exponent is taken only when digits follow it. For example, "3e" reads as 3 and leaves
        // the "e" unread.
        if (*q == u'e' || *q == u'E') {
            const char16_t* e = q + 1;
            std::string exponent = "e";
            if (*e == u'+' || *e == u'-') exponent.push_back(static_cast<char>(*e++));
            if (IsDigit(*e)) {
                for (; IsDigit(*e); ++e) exponent.push_back(static_cast<char>(*e));
                ascii += exponent;
                q = e;
            }
        }
        const char* begin = ascii.c_str();
        // A leading '+' is skipped here because from_chars does not accept one.
        if (*begin == '+') ++begin;
        float value = 0.0f;
        const auto result = std::from_chars(begin, ascii.c_str() + ascii.size(), value);
        // On any failure, p_ stays where it was, so a rejected field consumes nothing.
        if (result.ec != std::errc() || !std::isfinite(value) || value < 0.0f ||
            static_cast<double>(value) >= kSizeLimit) {
            return false;
        }
        *out = value;
        p_ = q;
        return true;
    }

    // A sign is allowed; a negative number wraps as the run-time's %u does,
    // one too large for 32 bits reads as the largest.
    bool Unsigned(std::uint32_t* out) {
        SkipSpace();
        const char16_t* q = p_;
        const bool negative = *q == u'-';
        if (*q == u'+' || *q == u'-') ++q;
        if (!IsDigit(*q)) return false;
        std::uint64_t value = 0;
        for (; IsDigit(*q); ++q) {
            value = value * 10 + static_cast<std::uint64_t>(*q - u'0');
            // The value is capped one above UINT32_MAX, so a long run of digits cannot overflow 64
            // bits.
            if (value > UINT32_MAX) value = UINT32_MAX + std::uint64_t{1};
        }
        std::uint32_t n = value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
        // Negation wraps modulo 2^32. For example, "-1" reads as 4294967295.
        if (negative) n = 0u - n;
        *out = n;
        p_ = q;
        return true;
    }

    bool Word(char16_t* out, std::size_t maxChars) {
        SkipSpace();
        const char16_t* q = p_;
        while (*q != 0 && !IsSpace(*q)) ++q;
        const std::size_t length = static_cast<std::size_t>(q - p_);
        // An empty word, or one longer than maxChars, fails. out needs room for maxChars + 1
        // characters.
        if (length == 0 || length > maxChars) return false;
        std::memcpy(out, p_, length * sizeof(char16_t));
        out[length] = 0;
        p_ = q;
        return true;
    }

  private:
    void SkipSpace() {
        while (IsSpace(*p_)) ++p_;
    }
    const char16_t* p_;
};

// The size in whole points as the unsigned value the controller compares and
// prints. Read sizes lie inside 32 bits; a record made elsewhere is held there.
std::uint32_t WholePoints(float size) {
    // Truncates toward zero. For example, 611.9 gives 611.
    const double whole = std::trunc(static_cast<double>(size));
    if (whole >= 4294967295.0) return UINT32_MAX;
    // Values at or below -2^31 give 0x80000000. Negative values above that wrap to 32 bits, so -1
    // gives 4294967295.
    if (whole <= -2147483648.0) return 0x80000000u;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
}

}  // namespace

const PrintSizeRecord& DefaultPrintSizeRecord() {
    // Built once, on first use.
    static const PrintSizeRecord record = {612.0f, 792.0f, 0, 0, u"ShortEdge"};
    return record;
}

int ParsePrintSize(PrintSizeRecord* record, const PrintSizeRecord* fallback, const char16_t* text) {
    if (record == nullptr) return 0;
    const PrintSizeRecord& base = fallback != nullptr ? *fallback : DefaultPrintSizeRecord();
    *record = base;
    if (text == nullptr) return 0;
    // Fields are read into a scratch copy, so a partial parse never reaches the record.
    PrintSizeRecord read = base;
    FieldReader full(text);
    if (full.Float(&read.width) && full.Float(&read.height) && full.Unsigned(&read.first) &&
        full.Unsigned(&read.second) && full.Word(read.edge, kPrintSizeEdgeChars)) {
        *record = read;
        // Returns the number of fields taken: 5 here, or 2 below.
        return 5;
    }
    // The two-size form rereads the text from the start. For example, "600 800" fails the
    // five-field form at the third field, then gives 2, with first, second and edge taken from the
    // fallback.
    read = base;
    FieldReader pair(text);
    if (pair.Float(&read.width) && pair.Float(&read.height)) {
        *record = read;
        return 2;
    }
    return 0;
}

std::unique_ptr<char16_t[]> FormatPrintSize(const char16_t* text, const char16_t* defaultText,
                                            bool twoFields, bool floats) {
    PrintSizeRecord fallback;
    // Errors are not checked: a failed parse leaves the fallback values, and the given text is
    // then parsed over them.
    ParsePrintSize(&fallback, &DefaultPrintSizeRecord(), defaultText);
    PrintSizeRecord size;
    ParsePrintSize(&size, &fallback, text);
    // An empty edge becomes ShortEdge.
    if (size.edge[0] == 0) std::memcpy(size.edge, u"ShortEdge", sizeof(u"ShortEdge"));
    const std::uint32_t width = WholePoints(size.width);
    const std::uint32_t height = WholePoints(size.height);
    // When width is at least height, the edge becomes LongEdge whatever was read. For example, 792
    // by 612 gives LongEdge, while 612 by 792 keeps the edge as read.
    if (width >= height) std::memcpy(size.edge, u"LongEdge", sizeof(u"LongEdge"));

    // Two floats of at most 39 digits before the point, two integers and the edge.
    constexpr std::size_t kChars = 2 * 48 + 2 * 11 + kPrintSizeEdgeChars + 8;
    auto out = std::make_unique<char16_t[]>(kChars);
    int written = -1;
    if (floats && twoFields) {
        written = swprintf_s(out.get(), kChars, u"%.2f %.2f", static_cast<double>(size.width),
                             static_cast<double>(size.height));
    } else if (floats) {
        written =
            swprintf_s(out.get(), kChars, u"%.2f %.2f %u %u %s", static_cast<double>(size.width),
                       static_cast<double>(size.height), size.first, size.second, size.edge);
    } else if (twoFields) {
        written = swprintf_s(out.get(), kChars, u"%u %u", width, height);
    } else {
        written = swprintf_s(out.get(), kChars, u"%u %u %u %u %s", width, height, size.first,
                             size.second, size.edge);
    }
    // A formatting failure gives null.
    if (written < 0) return nullptr;
    return out;
}

}  // namespace settings
