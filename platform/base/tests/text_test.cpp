/*
 * Checks the platform's MultiByteToWideChar, WideCharToMultiByte and UTF-8 helpers against pinned
 * byte and character pairs, against glibc's iconv for every single-byte page, and for replacement
 * on invalid input, the size-then-convert protocol and the per-thread ANSI code page. Widen and
 * Narrow wrap that protocol, and most tests go through them. The thread code page tests change the
 * calling thread's setting and put back 1252, so later tests on that thread see the default.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"

namespace {

// Asks for the size first (no destination, zero room), then converts into a string of exactly that
// many units and expects the same count. A size of 0, from failure or empty output, returns an
// empty string without a second call. flags passes through so strict conversion can be tested.
std::u16string Widen(UINT cp, const std::string& bytes, DWORD flags = 0) {
    int n =
        MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()),
                                      out.data(), n),
                  n);
    }
    return out;
}

// The same two calls for narrowing. used goes to both calls, so the caller sees what the second
// call wrote. UTF-8 callers must pass null: the conversion rejects a used pointer for CP_UTF8.
std::string Narrow(UINT cp, const std::u16string& text, BOOL* used = nullptr) {
    int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, used);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      n, nullptr, used),
                  n);
    }
    return out;
}

// One page with a byte string and the UTF-16 text that must convert to it and back.
struct PageCase {
    UINT cp;
    std::string bytes;
    std::u16string text;
};

// Bytes and characters of every code page the system uses, both ways.
TEST(CodePages, ConvertBothWaysAsPinned) {
    const PageCase cases[] = {
        {1252, "A\x80\x9F\xE9\\", u"A\u20AC\u0178\u00E9\\"},
        // the five bytes 1252 leaves undefined
        {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
        {1250, "\x8A\xB9\xE8\x81", u"\u0160\u0105\u010D\u0081"},
        {1251, "\xC0\xFF\xA8\x98", u"\u0410\u044F\u0401\u0098"},
        {1254, "\xD0\xFD\xDD\x81", u"\u011E\u0131\u0130\u0081"},
        // 0x5C is a backslash, not a yen sign
        {932, "C:\\\x93\xFA\x96\x7B\x82\xA0\x81\x60\xB1", u"C:\\\u65E5\u672C\u3042\uFF5E\uFF71"},
        {936, "\xC4\xE3\xBA\xC3\x80", u"\u4F60\u597D\u20AC"},
        {949, "\xB0\xA1\xC7\xD1", u"\uAC00\uD55C"},
        {950, "\xA4\x40\xA4\xA4", u"\u4E00\u4E2D"},
        {65001, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
    };
    // Each case must widen to its text and narrow back to the very same bytes with no default
    // character used. For UTF-8 the used flag is not passed, since that page refuses it, so it
    // goes unchecked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(Widen(c.cp, c.bytes), c.text);
        // Starts TRUE so a call that never writes the flag fails the check below.
        BOOL used = TRUE;
        EXPECT_EQ(Narrow(c.cp, c.text, c.cp == CP_UTF8 ? nullptr : &used), c.bytes);
        if (c.cp != CP_UTF8) {
            EXPECT_FALSE(used);
        }
    }
}

// What iconv reads one byte of a page as; the same-valued code point when
// the page leaves the byte undefined. Each byte is flushed on its own: glibc
// holds back a base letter of 1255 and 1258 that a combining mark may follow.
char16_t IconvReads(iconv_t cd, unsigned char byte) {
    char in = static_cast<char>(byte);
    char* inp = &in;
    size_t inLeft = 1;
    unsigned char out[8];
    char* outp = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    // Clears shift state so nothing held from the previous byte carries into this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Converts the byte, then flushes with a null input. Anything other than exactly one UTF-16LE
    // unit (2 of the 8 output bytes used) counts as undefined, and the byte's own value is
    // returned.
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &outp, &outLeft) == static_cast<size_t>(-1) ||
        outLeft != sizeof out - 2) {
        return byte;
    }
    // Little-endian assembly: out bytes 0x34, 0x12 give 0x1234.
    return static_cast<char16_t>(out[0] | (out[1] << 8));
}

// Every byte of every single-byte page reads as iconv reads it and narrows
// back to itself, alone and amid others (runs of ASCII and other bytes at
// every offset), in a size query and into room for exactly the result.
TEST(CodePages, SingleBytePagesReadEveryByteAsIconvDoes) {
    const struct {
        UINT cp;
        const char* name;
    } pages[] = {{437, "CP437"},   {850, "CP850"},   {852, "CP852"},       {866, "CP866"},
                 {874, "CP874"},   {1250, "CP1250"}, {1251, "CP1251"},     {1252, "CP1252"},
                 {1253, "CP1253"}, {1254, "CP1254"}, {1255, "CP1255"},     {1256, "CP1256"},
                 {1257, "CP1257"}, {1258, "CP1258"}, {28591, "ISO-8859-1"}};
    // all holds bytes 1 to 255 (NUL is left out), so index b holds byte b + 1.
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Then bytes 1 to 127 again, 382 bytes in all.
    all += all.substr(0, 127);  // ASCII after the high bytes too
    for (const auto& page : pages) {
        SCOPED_TRACE(page.cp);
        iconv_t cd = iconv_open("UTF-16LE", page.name);
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        std::u16string expected;
        // One unit per byte, so expected lines up index for index with all.
        for (char b : all) expected.push_back(IconvReads(cd, static_cast<unsigned char>(b)));
        iconv_close(cd);
        // The ASCII half must read as itself on every page, e.g. index 64 is byte 65, which must
        // read as 65.
        for (size_t b = 0; b < 127; ++b) EXPECT_EQ(expected[b], b + 1);
        // Offsets 0, 3, ..., 39 shift where each 16-byte block of the widening code starts, so
        // both its all-ASCII and mixed blocks meet every alignment.
        for (size_t at = 0; at < 40; at += 3) {
            const std::string bytes = all.substr(at);
            ASSERT_EQ(Widen(page.cp, bytes), expected.substr(at)) << "from " << at;
        }
        // Index 110 is byte 111 and index 127 is byte 128, so lengths of 17 and more run from
        // ASCII into the high bytes.
        for (size_t length = 1; length <= 40; ++length) {  // across the ASCII's end
            ASSERT_EQ(Widen(page.cp, all.substr(110, length)), expected.substr(110, length))
                << length << " bytes";
        }
        // Each of the 255 bytes alone must widen as iconv reads it and narrow back to itself. That
        // holds only if no two bytes of a page read as one character.
        for (size_t b = 0; b < 255; ++b) {
            const std::u16string one(1, expected[b]);
            ASSERT_EQ(Widen(page.cp, all.substr(b, 1)), one) << b + 1;
            BOOL used = TRUE;
            ASSERT_EQ(Narrow(page.cp, one, &used), all.substr(b, 1)) << b + 1;
            EXPECT_FALSE(used);
        }
        // Strict widening still accepts the whole run: an undefined byte reads as its same-valued
        // code point and is not refused.
        EXPECT_EQ(Widen(page.cp, all, MB_ERR_INVALID_CHARS), expected);
        BOOL used = TRUE;
        EXPECT_EQ(Narrow(page.cp, expected, &used), all);
        EXPECT_FALSE(used);
    }
}

// Without flags, bad input is replaced. With MB_ERR_INVALID_CHARS, even the size query fails with
// ERROR_NO_UNICODE_TRANSLATION. In "\xE0\x80b", 0xE0 needs a second byte of 0xA0 to 0xBF, so it is
// replaced alone and 0x80 is replaced again. 932 replaces with U+30FB: a lone lead byte before a
// space is replaced by itself so the space is still read, and a trailing lead byte is cut short.
TEST(CodePages, InvalidInputIsReplacedNotRefused) {
    const PageCase cases[] = {
        {65001, "a\xC3", u"a\uFFFD"},
        {65001,
         "\xE0\x80"
         "b",
         u"\uFFFD\uFFFD"
         "b"},
        {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {65001, "\xFFx\xE2\x82", u"\uFFFDx\uFFFD"},
        {932, "\x82 x\x82", u"\u30FB x\u30FB"},
        {936, "\xFF", u"?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(Widen(c.cp, c.bytes), c.text);
        // Cleared first, so the check proves this call set the error.
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                      static_cast<int>(c.bytes.size()), nullptr, 0),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
}

// Characters a page lacks become '?', one mark per surrogate pair. The used flag must be set
// exactly when a '?' appears, which holds because no pinned output contains '?' for any other
// reason.
TEST(CodePages, NarrowingWritesQuestionMarkForWhatThePageLacks) {
    const struct {
        UINT cp;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {1252, u"a\u0410b", "a?b"},
        {1252, u"\U0001F600", "?"},  // one mark for the whole pair
        {1251, u"\u00E9", "?"},
        {932, u"x\u0410\U0001F600y", "x\x84\x40?y"},
        {936, u"\u00E9\u4F60", "\xA8\xA6\xC4\xE3"},
        {949, u"\u0E01", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        BOOL used = FALSE;
        std::string out = Narrow(c.cp, c.text, &used);
        EXPECT_EQ(out, c.bytes);
        EXPECT_EQ(used, out.find('?') != std::string::npos);
    }
    // A default character given by the caller replaces '?'.
    char out[8] = {};
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u0410", 1, out, sizeof out, "#", nullptr), 1);
    EXPECT_EQ(out[0], '#');
}

TEST(CodePages, Utf8SurrogatesBothWays) {
    // lone surrogates narrow to U+FFFD
    EXPECT_EQ(Narrow(CP_UTF8, std::u16string{u'a', char16_t(0xD800), u'b'}),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(Narrow(CP_UTF8, std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
    EXPECT_EQ(Widen(CP_UTF8, "\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
    // 0xF4 allows only 0x80 to 0x8F next, so 0xF4 alone is one U+FFFD and each of the three
    // continuation bytes is another: four in all.
    EXPECT_EQ(Widen(CP_UTF8, "\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");
}

TEST(CodePages, Utf8HelpersConvertWholeTexts) {
    // Sized by the text, not by a terminator: an inner NUL survives both ways.
    const std::u16string text{u'a', u'\0', u'\u00E9', char16_t(0xD83D), char16_t(0xDE00)};
    const std::string utf8 = platform::Utf16ToUtf8(text);
    EXPECT_EQ(utf8, std::string("a\0\xC3\xA9\xF0\x9F\x98\x80", 8));
    EXPECT_EQ(platform::Utf8ToUtf16(utf8), text);
    // A lone low surrogate encodes as U+FFFD.
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
    EXPECT_EQ(platform::Utf16ToUtf8(u""), "");
}

TEST(TwoCallProtocol, SizesTerminatorsAndErrors) {
    // A length of -1 counts the terminator: "abc" needs 4 units.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    char16_t wide[4];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    SetLastError(0);
    // Room for 3 is one short, so nothing is returned and the buffer error is set.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // Three characters of one byte each, plus the terminator, make 4.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u00E9t\u00E9", -1, nullptr, 0, nullptr, nullptr), 4);
    char narrow[4];
    // One character of two bytes plus the terminator needs 3, so room of 2 below fails.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u65E5", -1, narrow, 3, nullptr, nullptr), 3);
    EXPECT_STREQ(narrow, "\x93\xFA");
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u65E5", -1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // Mixed texts, whichever way they are converted: into room for as many
    // characters as bytes, into room just for the result, and one short,
    // which writes nothing.
    const PageCase mixed[] = {
        {65001, "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", u"ab\u00E9\u20AC\U0001F600z"},
        {1251, "ab\xC0\xFFz", u"ab\u0410\u044Fz"},
        {932, "ab\x93\xFAz", u"ab\u65E5z"},
    };
    // For the UTF-8 case, bytes is 12 and chars is 6 (the emoji takes two units), so rooms are 12,
    // 6 and 5. Room 12 lets UTF-8 decode in place. Room 6 goes through the general path. Room 5
    // must fail.
    for (const auto& c : mixed) {
        SCOPED_TRACE(c.cp);
        const int bytes = static_cast<int>(c.bytes.size());
        const int chars = static_cast<int>(c.text.size());
        EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.bytes.data(), bytes, nullptr, 0), chars);
        for (int room : {bytes, chars, chars - 1}) {
            // Filled with '#' so a refused call can be shown to have written nothing.
            std::u16string out(static_cast<size_t>(bytes), u'#');
            SetLastError(0);
            const int got = MultiByteToWideChar(c.cp, 0, c.bytes.data(), bytes, out.data(), room);
            if (room < chars) {
                EXPECT_EQ(got, 0);
                EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
                EXPECT_EQ(out, std::u16string(static_cast<size_t>(bytes), u'#'));
            } else {
                EXPECT_EQ(got, chars);
                EXPECT_EQ(out.substr(0, static_cast<size_t>(chars)), c.text);
            }
        }
    }

    // And back: into room for three bytes a character (UTF-8 then goes
    // straight into it), into room just for the result, and one short.
    for (const auto& c : mixed) {
        SCOPED_TRACE(c.cp);
        const int bytes = static_cast<int>(c.bytes.size());
        const int chars = static_cast<int>(c.text.size());
        EXPECT_EQ(WideCharToMultiByte(c.cp, 0, c.text.data(), chars, nullptr, 0, nullptr, nullptr),
                  bytes);
        // For the UTF-8 case the rooms are 18, 12 and 11. At 18, six units times three bytes fit,
        // so the encoder writes straight into the destination.
        for (int room : {3 * chars, bytes, bytes - 1}) {
            // Sized for the largest room tried, 3 * chars.
            const std::string untouched(static_cast<size_t>(3 * chars), '#');
            std::string out = untouched;
            SetLastError(0);
            const int got = WideCharToMultiByte(c.cp, 0, c.text.data(), chars, out.data(), room,
                                                nullptr, nullptr);
            if (room < bytes) {
                EXPECT_EQ(got, 0);
                EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
                EXPECT_EQ(out, untouched);
            } else {
                EXPECT_EQ(got, bytes);
                EXPECT_EQ(out.substr(0, static_cast<size_t>(bytes)), c.bytes);
            }
        }
    }
    // In room for the most: a lone surrogate is replaced, or refused when
    // strict; a terminator asked for is written too.
    const std::u16string lone{u'a', char16_t(0xD800), u'b'};
    char room[12] = {};
    // Three units in room 9 is three bytes a unit, so the direct path writes 5 bytes with U+FFFD
    // for the surrogate.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone.data(), 3, room, 9, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(room, 5),
              "a\xEF\xBF\xBD"
              "b");
    SetLastError(0);
    // Strict conversion takes the general path and refuses the lone surrogate.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 3, room, 9, nullptr,
                                  nullptr),
              0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // With -1, n is 2 (the character and the terminator); room 6 is three bytes a unit, so the
    // terminator lands as the third byte.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, room, 6, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(room, 3), std::string("\xC3\xA9", 3));

    // A zero or below -1 source length is a parameter error, as is an unknown page.
    for (int srcLen : {0, -2}) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", srcLen, nullptr, 0), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    BOOL used = FALSE;
    // UTF-8 refuses a used-default pointer.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ThreadAnsiCodePage, IsPerThreadAndDefaultsTo1252) {
    const std::string bytes = "\xC0";
    EXPECT_EQ(platform::GetThreadAnsiCodePage(), 1252u);
    platform::SetThreadAnsiCodePage(1251);
    // After the change, CP_THREAD_ACP and CP_ACP both resolve to 1251, where 0xC0 reads as U+0410.
    EXPECT_EQ(Widen(CP_THREAD_ACP, bytes), u"\u0410");
    EXPECT_EQ(Widen(CP_ACP, bytes), u"\u0410");
    std::u16string other;
    // A new thread starts at 1252, whatever this thread set.
    std::thread([&] {
        EXPECT_EQ(platform::GetThreadAnsiCodePage(), 1252u);
        other = Widen(CP_THREAD_ACP, bytes);
    }).join();
    EXPECT_EQ(other, u"\u00C0");
    // Puts the default back for later tests on this thread.
    platform::SetThreadAnsiCodePage(1252);
}

// Eight threads, two per page, each set their own page and round-trip 200 times. Each must agree
// with converting by the explicit page number. Characters a page lacks narrow to '?', but 'x' and
// 'y' must survive. Failures go to a slot per thread index, so no slot is shared, and are checked
// after all joins.
TEST(ThreadAnsiCodePage, ThreadsConvertAtOnce) {
    const UINT pages[] = {932, 936, 1251, 65001};
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            UINT cp = pages[t % 4];
            platform::SetThreadAnsiCodePage(cp);
            const std::u16string text = u"x\u0410\u4E2D\u65E5y";
            for (int i = 0; i < 200; ++i) {
                std::string bytes = Narrow(CP_THREAD_ACP, text);
                std::u16string back = Widen(CP_THREAD_ACP, bytes);
                if (back != Widen(cp, bytes) || back.front() != u'x' || back.back() != u'y') {
                    ++failures[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
