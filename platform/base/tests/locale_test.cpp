/*
 * Tests GetLocaleInfoW's answers for the measurement system and the code page, both for explicit
 * locales and for the user's default as QZX_USER_LOCALE sets it. Info gives the text, or "(none)"
 * when the call fails.
 */
#include "platform/base/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::u16string Info(LCID locale, LCTYPE type) {
    char16_t text[16] = {};
    return GetLocaleInfoW(locale, type, text, 16) > 0 ? std::u16string(text) : u"(none)";
}

TEST(Locale, MeasurementSystemOfLocalesAndTheUsers) {
    struct Case {
        const char* userLocale;  // null: unset
        LCID locale;
        const char16_t* measure;
    } cases[] = {
        {nullptr, 0x0409, u"1"},
        {nullptr, 0x0407, u"0"},
        {nullptr, 0x0809, u"0"},  // English of the United Kingdom
        {nullptr, LOCALE_USER_DEFAULT, u"1"},
        {"0407", LOCALE_USER_DEFAULT, u"0"},
        {"0x040C", LOCALE_SYSTEM_DEFAULT, u"0"},
        {"not a locale", LOCALE_USER_DEFAULT, u"1"},
        {nullptr, 0x0000, u"(none)"},
    };
    // Each case sets or clears the variable first, because GetUserDefaultLCID reads it anew on
    // every call. "not a locale" fails to parse and falls back to 0x0409. 0x0000 has sublanguage
    // 0, so it has no code page and gets no answer.
    for (const Case& c : cases) {
        if (c.userLocale) {
            setenv("QZX_USER_LOCALE", c.userLocale, 1);
        } else {
            unsetenv("QZX_USER_LOCALE");
        }
        EXPECT_EQ(Info(c.locale, LOCALE_IMEASURE), c.measure)
            << std::hex << c.locale << " " << (c.userLocale ? c.userLocale : "-");
    }
    setenv("QZX_USER_LOCALE", "0411", 1);
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE), u"932");
    unsetenv("QZX_USER_LOCALE");
    // With no buffer and size 0 the call returns the room needed: "1" plus its terminator, 2.
    EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_IMEASURE, nullptr, 0), 2);
}

}  // namespace
