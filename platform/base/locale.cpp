#include "platform/base/locale.h"

#include <cstdlib>
#include <string>

namespace {

constexpr WORD kPrimaryMask = 0x3ff;

// The ANSI code page of a language id; 0 for one we do not know.
UINT AnsiCodePage(WORD language) {
    const WORD primary = language & kPrimaryMask;
    const WORD sub = language >> 10;
    if (sub == 0) return 0;  // neutral sublanguages name no locale
    switch (primary) {
        case 0x04:  // Chinese: traditional (Taiwan, Hong Kong, Macau) or simplified
            switch (sub) {
                case 1:
                case 3:
                case 5:
                    return 950;
                case 2:
                case 4:
                    return 936;
                default:
                    return 0;
            }
        case 0x11:  // Japanese
            return 932;
        case 0x12:  // Korean
            return 949;
        case 0x1e:  // Thai
            return 874;
        case 0x2a:  // Vietnamese
            return 1258;
        case 0x05:  // Czech
        case 0x0e:  // Hungarian
        case 0x15:  // Polish
        case 0x18:  // Romanian
        case 0x1a:  // Croatian
        case 0x1b:  // Slovak
        case 0x24:  // Slovenian
            return 1250;
        case 0x02:  // Bulgarian
        case 0x19:  // Russian
        case 0x22:  // Ukrainian
        case 0x23:  // Belarusian
            return 1251;
        case 0x08:  // Greek
            return 1253;
        case 0x1f:  // Turkish
            return 1254;
        case 0x0d:  // Hebrew
            return 1255;
        case 0x01:  // Arabic
            return 1256;
        case 0x25:  // Estonian
        case 0x26:  // Latvian
        case 0x27:  // Lithuanian
            return 1257;
        case 0x03:  // Catalan
        case 0x06:  // Danish
        case 0x07:  // German
        case 0x09:  // English
        case 0x0a:  // Spanish
        case 0x0b:  // Finnish
        case 0x0c:  // French
        case 0x0f:  // Icelandic
        case 0x10:  // Italian
        case 0x13:  // Dutch
        case 0x14:  // Norwegian
        case 0x16:  // Portuguese
        case 0x1d:  // Swedish
            return 1252;
        default:
            return 0;
    }
}

// Languages whose users measure in inches: English and Spanish of the
// United States.
bool MeasuresInInches(WORD language) {
    return language == 0x0409 || language == 0x540A;
}

}  // namespace

LCID GetUserDefaultLCID() {
    constexpr LCID kEnglishUs = 0x0409;
    const char* named = std::getenv("QZX_USER_LOCALE");
    if (named == nullptr || *named == 0) return kEnglishUs;
    char* end = nullptr;
    const unsigned long value = std::strtoul(named, &end, 16);
    if (*end != 0 || value == 0 || value > 0xFFFF) return kEnglishUs;
    return static_cast<LCID>(value);
}

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int dataChars) {
    if (type != LOCALE_IDEFAULTANSICODEPAGE && type != LOCALE_IMEASURE) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT)
        locale = GetUserDefaultLCID();
    const WORD language = static_cast<WORD>(locale & 0xffff);
    const UINT codePage = AnsiCodePage(language);
    if (codePage == 0 || (locale >> 16) != SORT_DEFAULT || dataChars < 0 ||
        (dataChars > 0 && data == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string digits = type == LOCALE_IMEASURE
                                   ? std::string(MeasuresInInches(language) ? "1" : "0")
                                   : std::to_string(codePage);
    const int needed = static_cast<int>(digits.size()) + 1;
    if (dataChars == 0) return needed;
    if (dataChars < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i < digits.size(); ++i) data[i] = static_cast<char16_t>(digits[i]);
    data[digits.size()] = 0;
    return needed;
}
