#include "settings/printsize.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/tests/testutil.h"

namespace settings {
namespace {

using settings::testing::Narrow;

std::string Format(const char16_t* text, const char16_t* defaultText, bool twoFields, bool floats) {
    const std::unique_ptr<char16_t[]> out = FormatPrintSize(text, defaultText, twoFields, floats);
    return out != nullptr ? Narrow(out.get()) : "<null>";
}

TEST(PrintSize, FormatNormalisesTheText) {
    struct Case {
        const char16_t* text;
        const char16_t* defaultText;
        bool twoFields;
        bool floats;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, true, true, "612.00 792.00"},
        {u"", nullptr, false, false, "612 792 0 0 ShortEdge"},
        {u"wide", nullptr, false, false, "612 792 0 0 ShortEdge"},
        {u"595 842", nullptr, true, true, "595.00 842.00"},
        {u"595 842", nullptr, true, false, "595 842"},
        {u"595.5 842.25 1 2 ShortEdge", nullptr, false, true, "595.50 842.25 1 2 ShortEdge"},
        // A width not below the height feeds the long edge, whatever the text says.
        {u"800 600 0 0 ShortEdge", nullptr, false, false, "800 600 0 0 LongEdge"},
        {u"612.9 612.1", nullptr, false, false, "612 612 0 0 LongEdge"},
        // Two numbers keep the default text's integers and edge.
        {u"595 842", u"100 200 7 8 Feed", false, false, "595 842 7 8 Feed"},
        {nullptr, u"100 200 7 8 Feed", false, true, "100.00 200.00 7 8 Feed"},
        // An edge too long for the record is not read: the two numbers still are.
        {u"595 842 1 2 EdgeNameLongerThanThirtyNineCharactersXXXX", nullptr, false, false,
         "595 842 0 0 ShortEdge"},
        // Only finite decimal numbers count.
        {u"inf 842", nullptr, true, true, "612.00 792.00"},
        {u"0x10 842", nullptr, true, false, "612 792"},
        {u"nan nan", u"300 400", true, false, "300 400"},
        // Negative and oversized sizes are not read either.
        {u"-1 5", nullptr, true, false, "612 792"},
        {u"1e30 5", nullptr, false, false, "612 792 0 0 ShortEdge"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format(c.text, c.defaultText, c.twoFields, c.floats), c.expected)
            << (c.text != nullptr ? Narrow(c.text) : "(null)");
    }
}

TEST(PrintSize, ParseCountsTheFieldsRead) {
    const PrintSizeRecord fallback = {10.0f, 20.0f, 3, 4, u"Edge"};
    struct Case {
        const char16_t* text;
        int fields;
        float width;
        std::uint32_t first;
        const char* edge;
    };
    const Case cases[] = {
        {u"1 2 5 6 Long", 5, 1.0f, 5, "Long"}, {u" 1.5\t2 ", 2, 1.5f, 3, "Edge"},
        {u"1 2 5", 2, 1.0f, 3, "Edge"},        {u"1 2 -1 0 E", 5, 1.0f, 4294967295u, "E"},
        {u"x", 0, 10.0f, 3, "Edge"},           {nullptr, 0, 10.0f, 3, "Edge"},
    };
    for (const Case& c : cases) {
        PrintSizeRecord record{};
        EXPECT_EQ(ParsePrintSize(&record, &fallback, c.text), c.fields);
        EXPECT_EQ(record.width, c.width);
        EXPECT_EQ(record.first, c.first);
        EXPECT_EQ(Narrow(record.edge), c.edge);
    }
    PrintSizeRecord record{};
    EXPECT_EQ(ParsePrintSize(&record, nullptr, u"junk"), 0);
    EXPECT_EQ(record.width, 612.0f);
    EXPECT_EQ(record.height, 792.0f);
}

// A size that is no number, or no number of points that fits 32 bits, never
// reaches an integer conversion: the whole text reads as nothing and the
// default record stands.
TEST(PrintSize, AbsurdSizesFallBackToTheDefaultRecord) {
    const PrintSizeRecord& standard = DefaultPrintSizeRecord();
    const char16_t* const texts[] = {
        u"nan 842",
        u"595 NaN",
        u"inf 842",
        u"595 -infinity",
        u"-595 842",
        u"595 -0.5",
        u"4294967296 842",
        u"595 4294967295",  // as a float it is 2^32
        u"1e30 1e30",
        u"1e39 842",
        u"595 842e400",
        u"-1e-50 842 0 0 LongEdge",
        u"nan nan 1 2 LongEdge",
    };
    for (const char16_t* text : texts) {
        PrintSizeRecord record{};
        EXPECT_EQ(ParsePrintSize(&record, nullptr, text), 0) << Narrow(text);
        EXPECT_EQ(record.width, standard.width) << Narrow(text);
        EXPECT_EQ(record.height, standard.height) << Narrow(text);
        EXPECT_EQ(record.first, standard.first) << Narrow(text);
        EXPECT_EQ(Narrow(record.edge), "ShortEdge") << Narrow(text);
        EXPECT_EQ(Format(text, nullptr, false, false), "612 792 0 0 ShortEdge") << Narrow(text);
        EXPECT_EQ(Format(text, nullptr, true, true), "612.00 792.00") << Narrow(text);
        // Given as the default text, the default record stands behind it.
        EXPECT_EQ(Format(u"wide", text, true, false), "612 792") << Narrow(text);
    }
    // The largest sizes that fit are read and written as they are.
    PrintSizeRecord record{};
    ASSERT_EQ(ParsePrintSize(&record, nullptr, u"4294967040 0"), 2);
    EXPECT_EQ(Format(u"4294967040 0", nullptr, true, false), "4294967040 0");
}

}  // namespace
}  // namespace settings
