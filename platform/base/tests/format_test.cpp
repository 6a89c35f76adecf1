/*
 * Tests the platform's printf-style formatting against the Windows conventions: the width letters
 * of strings and characters, size prefixes, flags, floating forms, the failures of the secure and
 * counting forms, and independence from the thread's locale. Run drives the two-call protocol
 * through FormattedLength and FormatInto. W and A are the wide and narrow variadic entry points
 * that feed it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/format.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include "platform/base/root.h"
#include "platform/base/text.h"

namespace {

// The two-call protocol: the length, then the formatting into exactly that room.
template <class Ch>
std::basic_string<Ch> Run(const Ch* format, va_list args) {
    va_list copy;
    // FormattedLength consumes the list it gets, so it reads a copy and args still starts at the
    // first argument for FormatInto.
    va_copy(copy, args);
    int n = platform::FormattedLength(format, copy);
    va_end(copy);
    // A refused format becomes "!", so it shows up in the failed comparison instead of sizing a
    // string from a negative length.
    if (n < 0) return std::basic_string<Ch>(1, Ch('!'));
    // Room for n characters and the terminator; given exactly that, FormatInto must return n
    // again.
    std::basic_string<Ch> out(static_cast<size_t>(n) + 1, Ch(0));
    EXPECT_EQ(platform::FormatInto(out.data(), out.size(), format, args), n);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::u16string W(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string out = Run(format, args);
    va_end(args);
    return out;
}

std::string A(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = Run(format, args);
    va_end(args);
    return out;
}

TEST(Format, StringWidthsFollowTheWindowsRules) {
    // In a wide format %s is wide and %S narrow; in a narrow format it is the other way round. %hs
    // is always narrow, and %ls and %ws are always wide.
    EXPECT_EQ(W(u"[%s|%hs|%ls|%S|%ws]", u"w1", "n2", u"w3", "n4", u"w5"), u"[w1|n2|w3|n4|w5]");
    EXPECT_EQ(A("[%s|%hs|%ls|%S]", "n1", "n2", u"w3", u"w4"), "[n1|n2|w3|w4]");
    EXPECT_EQ(W(u"%c%hc%lc%C", u'\u00E9', 'x', u'y', 'z'), u"\u00E9xyz");
    EXPECT_EQ(A("%c%lc%C", 'a', u'b', u'\u00E9'), "ab\xE9");
    // the other width goes through the thread's code page
    EXPECT_EQ(W(u"%hs", "\xE9t\xE9"), u"\u00E9t\u00E9");
    // U+00E9 narrows to the byte E9, and U+0410 has no narrow form there, so it comes out as '?'.
    EXPECT_EQ(A("%ls", u"\u00E9\u0410"), "\xE9?");
    EXPECT_EQ(
        W(u"%s|%hs", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
        u"(null)|(null)");
    // %*.*s takes width 4 and precision 1 from the arguments, so "xyz" is cut to "x" and padded to
    // "   x".
    EXPECT_EQ(W(u"[%5s][%-4s][%.2s][%*.*s]", u"ab", u"ab", u"abcdef", 4, 1, u"xyz"),
              u"[   ab][ab  ][ab][   x]");
    // precision never reads past its count
    const char16_t unterminated[2] = {u'p', u'q'};
    // The array has no terminator; %.2s must stop after two characters.
    EXPECT_EQ(W(u"%.2s", unterminated), u"pq");
}

TEST(Format, NumbersAndSizePrefixes) {
    const struct {
        const char* format;
        std::string expected;
        long long value;
    } ints[] = {
        {"%d", "-42", -42},     {"%5d|", "  -42|", -42}, {"%-5d|", "-42  |", -42},
        {"%05d", "-0042", -42}, {"%+d", "+7", 7},        {"% d", " 7", 7},
        {"%x", "ff", 255},      {"%#X", "0XFF", 255},    {"%o", "17", 15},
        {"%.3u", "009", 9},
    };
    for (const auto& c : ints) {
        EXPECT_EQ(A(c.format, static_cast<int>(c.value)), c.expected) << c.format;
    }
    // l is 32 bits as on Windows; ll, I64, z and I take 64
    EXPECT_EQ(W(u"%ld %lu %hd %hhu", -1, 0xFFFFFFFFu, 70000, 257), u"-1 4294967295 4464 1");
    EXPECT_EQ(W(u"%lld %I64d %I64X %zu %Iu %I32d", -5000000000LL, 5000000000LL, 0xABCDEF0123LL,
                size_t{1} << 40, size_t{7}, 3),
              u"-5000000000 5000000000 ABCDEF0123 1099511627776 7 3");
    EXPECT_EQ(W(u"%*d|%-*d|%.*d", 4, 1, -4, 2, 3, 5), u"   1|2   |005");
    EXPECT_EQ(W(u"%f %.2f %e %g %G %8.3f", 1.5, 2.345, 12345.678, 0.0001, 1e20, -3.14159),
              u"1.500000 2.35 1.234568e+04 0.0001 1E+20   -3.142");
    EXPECT_EQ(W(u"100%% %c", u'!'), u"100% !");
    // %p prints sixteen uppercase hex digits, padded with zeros.
    EXPECT_EQ(A("%p", reinterpret_cast<void*>(0x12AB)), "00000000000012AB");
}

TEST(Format, BadFormatsAndSmallBuffersGiveMinusOne) {
    char16_t buffer[6] = u"xxxxx";
    // "abcdef" needs 7 characters with its terminator but the buffer has 6, so the result is -1
    // and the buffer is emptied; "abcde" fills it exactly.
    EXPECT_EQ(swprintf_s(buffer, 6, u"%s", u"abcdef"), -1);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(swprintf_s(buffer, 6, u"%s", u"abcde"), 5);
    EXPECT_EQ(std::u16string(buffer), u"abcde");
    int count = 0;
    // %n is refused, as are a lone %, an unknown letter and a size prefix with no conversion after
    // it.
    for (const char* bad : {"%n", "%", "%y", "abc%l"}) {
        char narrow[16] = "zz";
        EXPECT_EQ(sprintf_s(narrow, sizeof narrow, bad, &count), -1) << bad;
        EXPECT_EQ(narrow[0], '\0');
    }
    EXPECT_EQ(sprintf_s(nullptr, 4, "x"), -1);
    char one[1];
    EXPECT_EQ(sprintf_s(one, 0, "x"), -1);
    EXPECT_EQ(sprintf_s(one, 1, nullptr), -1);
    // The counting forms leave out the terminator: "12" plus "abc" is 5, and é is one wide
    // character.
    EXPECT_EQ(_scprintf("%d%s", 12, "abc"), 5);
    EXPECT_EQ(_scwprintf(u"%s", u"\u00E9"), 1);
    EXPECT_EQ(_scprintf(nullptr), -1);
}

// Numbers keep the point even when the thread's locale uses a comma.
TEST(Format, PointWhateverTheLocale) {
    // Needs a locale with a decimal comma. When the system has none, one is built with localedef
    // under the state root, and LOCPATH is pointed at it.
    locale_t german = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    if (!german) {
        std::string dir = platform::PlatformRoot() + "/locale";
        std::string command = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                              "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", dir.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
            // Leak checking is held off while the C library fills its cache, which it keeps on
            // purpose.
            __lsan::ScopedDisabler keptByTheCLibrary;  // its cache of locale paths
#endif
            german = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
        }
    }
    if (!german) GTEST_SKIP() << "no locale with a decimal comma here";
    locale_t previous = ::uselocale(german);
    char probe[16];
    // snprintf follows the thread's locale, so "1,5" proves the comma is in force before the
    // formatting functions are checked.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the locale is really in force
    EXPECT_EQ(W(u"%.2f|%g|%e", 1.25, 0.5, 2.0), u"1.25|0.5|2.000000e+00");
    EXPECT_EQ(A("%.1f", 1.5), "1.5");
    ::uselocale(previous);
    ::freelocale(german);
}

}  // namespace
