/*
 * Checks the platform's wide-string helpers: case-insensitive comparison that folds ASCII only,
 * integer and double parsing that stops at the first character outside a number and clamps
 * integers, bounded copies that report errno-style codes, and the Wcs* search and compare
 * functions.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/base/wstr.h"

namespace {

TEST(WideStrings, CaseInsensitiveComparisonFoldsAsciiOnly) {
    EXPECT_EQ(_wcsicmp(u"Hello.PPD", u"hELLO.ppd"), 0);
    EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
    EXPECT_GT(_wcsicmp(u"abcd", u"ABC"), 0);
    EXPECT_NE(_wcsicmp(u"\u00E9", u"\u00C9"), 0);  // no folding beyond ASCII
    EXPECT_EQ(_wcsnicmp(u"PostScript", u"POSTfix", 4), 0);
    EXPECT_NE(_wcsnicmp(u"PostScript", u"POSTfix", 5), 0);
    // letters fold to lower case, so 'A' (as 'a', 0x61) sorts after '_' (0x5F)
    EXPECT_GT(_wcsicmp(u"A", u"_"), 0);
}

// _wtoi skips leading whitespace, takes an optional sign and stops at the first non-digit.
// Out-of-range values clamp to INT_MAX or INT_MIN, and empty or null text reads as 0.
TEST(WideStrings, ToIntegerAndDouble) {
    const struct {
        const char16_t* text;
        int value;
    } ints[] = {
        {u"  42abc", 42},
        {u"\t-17", -17},
        {u"+8", 8},
        {u"x12", 0},
        {u"", 0},
        {u"2147483647", INT_MAX},
        {u"-2147483648", INT_MIN},
        {u"99999999999999999999", INT_MAX},
        {u"-3000000000", INT_MIN},
    };
    for (const auto& c : ints) EXPECT_EQ(_wtoi(c.text), c.value);
    EXPECT_EQ(_wtoi(nullptr), 0);

    EXPECT_DOUBLE_EQ(_wtof(u" 3.25mm"), 3.25);
    EXPECT_DOUBLE_EQ(_wtof(u"-1e3"), -1000.0);
    EXPECT_DOUBLE_EQ(_wtof(u"2,5"), 2.0);  // a comma ends the number
    // A middle dot is not a decimal point, so parsing stops at 7.
    EXPECT_DOUBLE_EQ(_wtof(u"7\u00B78"), 7.0);
    EXPECT_DOUBLE_EQ(_wtof(nullptr), 0.0);
}

// dst holds 4 units, so three characters and a terminator. A source that does not fit ("abcd"
// needs 5) gives ERANGE and empties dst. _TRUNCATE copies what fits and gives STRUNCATE, while an
// explicit count of 4 does not fit and gives ERANGE.
TEST(WideStrings, BoundedCopies) {
    char16_t dst[4] = u"zzz";
    EXPECT_EQ(wcscpy_s(dst, 4, u"abc"), 0);
    EXPECT_EQ(std::u16string(dst), u"abc");
    EXPECT_EQ(wcscpy_s(dst, 4, u"abcd"), ERANGE);
    EXPECT_EQ(dst[0], u'\0');
    EXPECT_EQ(wcscpy_s(dst, 4, nullptr), EINVAL);
    EXPECT_EQ(wcscpy_s(nullptr, 4, u"a"), EINVAL);
    EXPECT_EQ(wcsncpy_s(dst, 4, u"abcdef", 2), 0);
    EXPECT_EQ(std::u16string(dst), u"ab");
    EXPECT_EQ(wcsncpy_s(dst, 4, u"abcdef", _TRUNCATE), STRUNCATE);
    EXPECT_EQ(std::u16string(dst), u"abc");
    EXPECT_EQ(wcsncpy_s(dst, 4, u"abcdef", 4), ERANGE);
    EXPECT_EQ(dst[0], u'\0');

    // The narrow copies follow the same rules: 3 bytes hold two characters.
    char narrow[3];
    EXPECT_EQ(strcpy_s(narrow, sizeof narrow, "ab"), 0);
    EXPECT_STREQ(narrow, "ab");
    EXPECT_EQ(strncpy_s(narrow, sizeof narrow, "xyz", _TRUNCATE), STRUNCATE);
    EXPECT_STREQ(narrow, "xy");
    EXPECT_EQ(strcpy_s(narrow, sizeof narrow, "abc"), ERANGE);
    EXPECT_STREQ(narrow, "");
}

TEST(WideStrings, SearchAndCompare) {
    const char16_t* path = u"C:\\dir\\file.ppd";
    EXPECT_EQ(platform::Wcslen(path), 15u);
    EXPECT_EQ(platform::Wcschr(path, u'\\'), path + 2);
    EXPECT_EQ(platform::Wcsrchr(path, u'\\'), path + 6);
    // The terminator counts as part of the string and can be found, and an empty needle matches at
    // the start.
    EXPECT_EQ(platform::Wcschr(path, u'\0'), path + 15);
    EXPECT_EQ(platform::Wcschr(path, u'x'), nullptr);
    EXPECT_EQ(platform::Wcsstr(path, u"file"), path + 7);
    EXPECT_EQ(platform::Wcsstr(path, u""), path);
    EXPECT_EQ(platform::Wcsstr(path, u"ppdx"), nullptr);
    EXPECT_EQ(platform::Wcscmp(u"abc", u"abc"), 0);
    EXPECT_LT(platform::Wcscmp(u"ab", u"abc"), 0);
    EXPECT_GT(platform::Wcscmp(u"\uFFFF", u"a"), 0);  // compares unsigned
    EXPECT_EQ(platform::Wcsncmp(u"abX", u"abY", 2), 0);
}

}  // namespace
