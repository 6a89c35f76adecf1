/*
 * Tests the model string helpers: placeholder substitution with optional octal escaping, byte
 * escaping, code-page and UTF-8 conversion through StrUtil and StrConvert, printf-style formatting
 * into buffers or allocations, hex decoding, and path splitting. Many helpers are called first
 * with a null buffer to get a size, then again with a buffer, so most checks compare the size
 * query, the return of the writing call and the text actually written. Only the Escape test
 * changes shared state, the thread code page, and it sets it back to 1252 before returning.
 */
#include "model/strutil.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/text.h"

namespace {

using model::StrUtil;

// Size query, one buffer of that size, then the writing call.
struct Substituted {
    // Size the first call reported as needed.
    size_t query;
    // Return of the second call, which writes into a buffer of exactly query characters.
    size_t result;
    // Written text up to its first terminator, so unwritten padding past it is dropped.
    std::u16string text;
};

// Pre-fills the buffer with '#' so a missing terminator or a short write shows up in text instead
// of passing unnoticed.
Substituted SubstituteW(const char16_t* name, const char16_t* value, const char16_t* templ,
                        bool escape) {
    size_t query = model::SubstitutePlaceholdersW(name, value, templ, nullptr, 0, escape);
    std::u16string out(query, u'#');
    size_t result =
        model::SubstitutePlaceholdersW(name, value, templ, out.data(), out.size(), escape);
    // c_str() cuts at the first terminator, which drops the spare slot an escaped query reserves
    // per placeholder.
    return {query, result, out.c_str()};
}

TEST(Substitution, FillsPlaceholdersPlainAndEscaped) {
    Substituted plain = SubstituteW(u"Name", u"a(b", u"(<Name>) exec", false);
    EXPECT_EQ(plain.text, u"(a(b) exec");
    // "(a(b) exec" is 10 characters, so the unescaped query is 11: text plus terminator, with
    // nothing extra.
    EXPECT_EQ(plain.query, plain.text.size() + 1);
    EXPECT_EQ(plain.result, plain.query);

    Substituted escaped = SubstituteW(u"Name", u"a(b", u"(<Name>) exec", true);
    // '(' becomes a backslash and three octal digits, turning one character into four.
    EXPECT_EQ(escaped.text, u"(a\\050b) exec");
    // one more than written per replaced placeholder
    EXPECT_EQ(escaped.query, escaped.text.size() + 1 + 1);

    // The value replaces each placeholder separately, so two placeholders add two spare slots to
    // the query.
    Substituted twice = SubstituteW(u"N", u"\\", u"<N>-<N>", true);
    EXPECT_EQ(twice.text, u"\\134-\\134");
    EXPECT_EQ(twice.query, twice.text.size() + 1 + 2);
    EXPECT_EQ(twice.result, twice.query);
}

TEST(Substitution, TemplatesAndEdges) {
    const struct {
        const char16_t *name, *value, *templ, *expected;
    } cases[] = {
        {u"Name", u"v", u"no placeholder here", u"no placeholder here"},
        {u"Name", u"v", u"<<Name>", u"<<Name>"},  // the search skips past "<<"
        {u"Name", u"v", u"x <Name>", u"x v"},
        {u"Name", u"v", u"<Name><Name>", u"vv"},
        {u"Name", u"v", u"<name> <Name", u"<name> <Name"},
        {u"Name", u"v", u"trailing <", u"trailing <"},
        {u"Name", u"<Name>", u"<Name>", u"<Name>"},  // not recursive
        {u"Name", nullptr, u"[<Name>]", u"[]"},
        {u"Name", u"", u"[<Name>]", u"[]"},
    };
    for (const auto& c : cases) {
        // Traces the case index, so a failure names the row in cases.
        SCOPED_TRACE(&c - cases);
        Substituted s = SubstituteW(c.name, c.value, c.templ, false);
        EXPECT_EQ(s.text, c.expected);
        // Unescaped queries reserve only the terminator, whether or not a placeholder matched.
        EXPECT_EQ(s.query, s.text.size() + 1);
    }
    // A null name or a null template gives 0 even on the size query.
    EXPECT_EQ(model::SubstitutePlaceholdersW(nullptr, u"v", u"<x>", nullptr, 0, false), 0u);
    EXPECT_EQ(model::SubstitutePlaceholdersW(u"x", u"v", nullptr, nullptr, 0, false), 0u);
}

TEST(Substitution, BufferOneTooSmallGivesZero) {
    char16_t out[8];
    // "abXYcd" is 6 characters, plus the terminator, gives 7.
    EXPECT_EQ(model::SubstitutePlaceholdersW(u"N", u"XY", u"ab<N>cd", nullptr, 0, false), 7u);
    // A buffer one short of the query fails outright with 0 rather than truncating.
    EXPECT_EQ(model::SubstitutePlaceholdersW(u"N", u"XY", u"ab<N>cd", out, 6, false), 0u);
    EXPECT_EQ(model::SubstitutePlaceholdersW(u"N", u"XY", u"ab<N>cd", out, 7, false), 7u);
    EXPECT_EQ(std::u16string(out), u"abXYcd");

    char narrow[16];
    size_t query = model::SubstitutePlaceholders("N", "a)b", "(<N>)", nullptr, 0, true);
    // "(a\051b)" is 8 characters, plus the terminator and one spare slot for the single
    // placeholder, gives 10.
    EXPECT_EQ(query, 10u);
    EXPECT_EQ(model::SubstitutePlaceholders("N", "a)b", "(<N>)", narrow, query - 2, true), 0u);
    // On success the escaped form returns the full query (10), not the 9 slots it filled.
    EXPECT_EQ(model::SubstitutePlaceholders("N", "a)b", "(<N>)", narrow, query, true), query);
    EXPECT_STREQ(narrow, "(a\\051b)");
}

TEST(Escape, NonAsciiUsesTheThreadCodePageOrUtf8WithAMark) {
    Substituted ansi = SubstituteW(u"V", u"\u00E9", u"(<V>)", true);
    // With code page 1252, é maps to the single byte 0xE9, which is octal 351.
    EXPECT_EQ(ansi.text, u"(\\351)");
    Substituted utf8 = SubstituteW(u"V", u"\u00E9\uFEFF", u"(<V>)", true);
    // Adding U+FEFF makes the whole value come out as UTF-8 bytes, é included, with the mark's
    // bytes last where it sits.
    EXPECT_EQ(utf8.text, u"(\\303\\251\\357\\273\\277)");
    platform::SetThreadAnsiCodePage(1251);
    // Under code page 1251, U+0410 maps to one byte, escaped as \300.
    EXPECT_EQ(SubstituteW(u"V", u"\u0410", u"<V>", true).text, u"\\300");
    // Sets 1252 back so later code in this thread sees the same mapping as the checks above.
    platform::SetThreadAnsiCodePage(1252);
}

TEST(Escape, SafeCharsAndBufferLimits) {
    int safe = 0;
    for (uint32_t c = 0; c < 0x400; ++c) safe += model::IsPSSafeChar(c);
    // 92 of the first 0x400 code points pass as safe; '(' and every value from 0x80 checked here
    // are excluded.
    EXPECT_EQ(safe, 92);
    EXPECT_FALSE(model::IsPSSafeChar('('));
    EXPECT_FALSE(model::IsPSSafeChar(0x80));

    const char bytes[] = "a(\xE9";
    // 'a' takes 1 slot, then '(' and 0xE9 take 4 slots each, plus the terminator, so 10.
    EXPECT_EQ(model::EscapePSBytes(bytes, 3, static_cast<char*>(nullptr), 0), 10u);
    char out[16];
    EXPECT_EQ(model::EscapePSBytes(bytes, 3, out, 10), 10u);
    EXPECT_STREQ(out, "a\\050\\351");
    // an escape needs room for itself and the terminator
    EXPECT_EQ(model::EscapePSBytes(bytes, 3, out, 9), 9u);
    EXPECT_STREQ(out, "a\\050");
    // When the output does not fit, these calls return the buffer size they were given.
    EXPECT_EQ(model::EscapePSBytes("abc", 3, out, 3), 3u);  // no room for the terminator
    char16_t wide[4];
    // The wide overload behaves the same: the 4-slot escape of 0x01 fills the buffer and 4 comes
    // back.
    EXPECT_EQ(model::EscapePSBytes("\x01", 1, wide, 4), 4u);
    EXPECT_EQ(model::EscapePSText(u"", wide, 4), 0u);
}

TEST(Conversion, Utf8MarkRoundTrip) {
    const char bytes[] = "\xEF\xBB\xBF\xC3\xA9";
    StrUtil<char16_t, char> wide(bytes, 1252, 0);
    ASSERT_NE(wide.Get(), nullptr);
    EXPECT_EQ(std::u16string(wide.Get()), u"\uFEFF\u00E9");
    StrUtil<char, char16_t> back(wide.Get());
    ASSERT_NE(back.Get(), nullptr);
    EXPECT_STREQ(back.Get(), bytes);

    std::unique_ptr<char16_t[]> out;
    model::StrConvert convert(1252);
    // Each of the 5 bytes maps to one UTF-16 unit under 1252, plus the terminator, gives 6.
    EXPECT_EQ(convert.ToWide(out, bytes, 0, false), 6u);  // terminator counted
    EXPECT_EQ(std::u16string(out.get()), u"\u00EF\u00BB\u00BF\u00C3\u00A9");
    // With the flag set and a length of 3, only the UTF-8 mark is read, yielding U+FEFF and a
    // count of 1.
    EXPECT_EQ(convert.ToWide(out, bytes, 3, true), 1u);
    EXPECT_EQ(std::u16string(out.get()), u"\uFEFF");  // terminated though not converted
    std::unique_ptr<char[]> narrow;
    // é fits in one 1252 byte, and the count includes the terminator.
    EXPECT_EQ(convert.ToNarrow(narrow, u"\u00E9", true), 2u);
    EXPECT_STREQ(narrow.get(), "\xE9");
}

TEST(Conversion, CopiesAndFailures) {
    StrUtil<char16_t, char16_t> whole(u"abc");
    EXPECT_EQ(std::u16string(whole.Get()), u"abc");
    // Copies two characters and keeps 3 as the code page without using it for a same-type copy.
    StrUtil<char16_t, char16_t> part(u"abcdef", 3, 2);
    EXPECT_EQ(std::u16string(part.Get()), u"ab");
    EXPECT_EQ(part.CodePage(), 3);
    StrUtil<char, char> narrow("xyz", 2);
    EXPECT_STREQ(narrow.Get(), "xy");

    using Narrow = StrUtil<char, char>;
    using Widened = StrUtil<char16_t, char>;
    EXPECT_EQ(Narrow(nullptr).Get(), nullptr);
    EXPECT_EQ(Widened(nullptr).Get(), nullptr);
    EXPECT_EQ(Widened("abc", 12345, 0).Get(), nullptr);  // unknown code page
    std::unique_ptr<char16_t[]> kept(new char16_t[1]{u'k'});
    // A failed conversion returns 0 and leaves the caller's existing buffer in place.
    EXPECT_EQ(model::StrConvert(12345).ToWide(kept, "a", 1, false), 0u);
    EXPECT_EQ(kept[0], u'k');  // untouched on failure
}

TEST(Formatting, BufferAndAllocatedForms) {
    EXPECT_EQ(model::FormatToBufferW(nullptr, 0, u"%d-%s", 12, u"ab"), 6u);
    char16_t wide[8];
    // The wide writer returns characters written without the terminator (5), while its query (6)
    // includes it.
    EXPECT_EQ(model::FormatToBufferW(wide, 8, u"%d-%s", 12, u"ab"), 5u);
    EXPECT_EQ(std::u16string(wide), u"12-ab");
    // 5 slots cannot hold "12-ab" plus the terminator, so the call fails with 0.
    EXPECT_EQ(model::FormatToBufferW(wide, 5, u"%d-%s", 12, u"ab"), 0u);
    char narrow[8];
    EXPECT_EQ(model::FormatToBufferA(nullptr, 0, "%.1f", 2.25), 4u);
    EXPECT_EQ(model::FormatToBufferA(narrow, 8, "%.1f", 2.25), 4u);  // bytes + 1
    EXPECT_STREQ(narrow, "2.2");
    EXPECT_EQ(model::FormatToBufferA(narrow, 8, nullptr), 0u);

    auto w = model::FormatAllocW(u"%s=%u", u"copies", 3u);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w.get()), u"copies=3");
    // An empty result still allocates a wide buffer holding just the terminator, unlike the narrow
    // form below, which returns null.
    auto emptyW = model::FormatAllocW(u"%s", u"");
    ASSERT_NE(emptyW, nullptr);
    EXPECT_EQ(emptyW[0], u'\0');
    EXPECT_EQ(model::FormatAllocA("%s", ""), nullptr);
    // %hs takes a narrow argument and %ls a wide one, both written into the narrow result.
    auto a = model::FormatAllocA("%hs|%ls", "n", u"w");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a.get(), "n|w");
    EXPECT_EQ(model::FormatAllocW(nullptr), nullptr);
    EXPECT_EQ(model::FormatAllocA("%n", nullptr), nullptr);
}

TEST(Hex, DecodesPairsAndChecksRoom) {
    uint8_t buffer[3] = {0x11, 0x22, 0x33};
    // An odd trailing digit is ignored: "0aFf3" decodes to two bytes.
    EXPECT_EQ(model::HexToBytes(u"0aFf3", nullptr, 0), 2u);
    // Too little room fails with 0 before any byte is written.
    EXPECT_EQ(model::HexToBytes(u"0aFf3", buffer, 1), 0u);
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(model::HexToBytes(u"0aFf3", buffer, 2), 2u);
    EXPECT_EQ(buffer[0], 0x0A);
    EXPECT_EQ(buffer[1], 0xFF);
    // Only two bytes are written, so the third keeps its earlier value.
    EXPECT_EQ(buffer[2], 0x33);
    EXPECT_EQ(model::HexToBytes("7e80C1", buffer, 3), 3u);
    EXPECT_EQ(buffer[2], 0xC1);
}

TEST(Paths, PartsAndNewExtension) {
    const char16_t* path = u"C:\\Drivers\\qzx.v2.PPD";
    EXPECT_EQ(std::u16string(model::GetDirectoryPart(path).get()), u"C:\\Drivers\\");
    EXPECT_EQ(std::u16string(model::GetFileNamePart(path).get()), u"qzx.v2.PPD");
    // Only the last extension is removed.
    EXPECT_EQ(std::u16string(model::GetBaseNamePart(path).get()), u"qzx.v2");
    EXPECT_EQ(std::u16string(model::GetDirectoryPart(u"/opt/ppd/a.ppd").get()), u"/opt/ppd/");
    // The extension may be given with or without its leading dot.
    for (const char16_t* ext : {u".LAN", u"LAN"}) {
        auto lan = model::NewPathWithExtension(path, ext);
        ASSERT_NE(lan, nullptr);
        EXPECT_EQ(std::u16string(lan.get()), u"C:\\Drivers\\qzx.v2.LAN");
    }
    char16_t out[16] = u"zz";
    // "C:\Drivers\qzx.v2.OEM" is 22 characters, more than the 16 available, and the output is left
    // empty.
    EXPECT_FALSE(model::ReplaceExtension(out, 16, path, u".OEM"));  // does not fit
    EXPECT_EQ(out[0], u'\0');

    // A 263-character path makes the name helpers return null and ReplaceExtension fail.
    std::u16string longName = u"C:\\" + std::u16string(256, u'n') + u".PPD";
    EXPECT_EQ(model::GetBaseNamePart(longName.c_str()), nullptr);
    EXPECT_EQ(model::NewPathWithExtension(longName.c_str(), u".OEM"), nullptr);
    EXPECT_FALSE(model::ReplaceExtension(out, 16, longName.c_str(), u".OEM"));
    EXPECT_EQ(out[0], u'\0');
    EXPECT_EQ(model::NewPathWithExtension(nullptr, u".OEM"), nullptr);
    EXPECT_EQ(model::NewPathWithExtension(path, nullptr), nullptr);
    EXPECT_EQ(model::GetDirectoryPart(nullptr), nullptr);
}

}  // namespace
