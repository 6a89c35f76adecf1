/*
 * Builds the PostScript feature blocks of two note settings. Each is written once as a template
 * over the output character type, so the wide and narrow entry points share one body. The custom
 * print size is checked and reformatted before it is placed inside the controller's
 * page-properties call. The colour-management values repair a misread byte-order mark when they
 * are set and restore a real mark when they are written. They then go through either secure-print
 * encipherment or plain substitution into the invocation template.
 */
#include "settings/colournote.h"

#include <string>
#include <string_view>
#include <type_traits>

#include "model/keytable.h"
#include "platform/base/text.h"
#include "settings/feature.h"
#include "settings/printsize.h"

namespace settings {

namespace {

// A wide text in the output's character type, narrow ones in the code page.
std::u16string As(const std::u16string& text, UINT, char16_t) {
    return text;
}
// The third parameter only picks the overload by output character type; a failed conversion gives
// an empty text rather than null.
std::string As(const std::u16string& text, UINT codePage, char) {
    const std::unique_ptr<char[]> narrow = ToNarrow(text.c_str(), codePage);
    return narrow ? std::string(narrow.get()) : std::string();
}

// Copies each byte of a literal into one character of the output type, so it is meant for the
// ASCII literals below.
template <class Char>
std::basic_string<Char> Ascii(std::string_view text) {
    return std::basic_string<Char>(text.begin(), text.end());
}

// The letters that stand in a stored value for a byte-order mark.
constexpr std::u16string_view kMarker = u"EFBBBF";
// A byte-order mark read one byte per code unit: its three bytes became three characters.
constexpr std::u16string_view kMisreadMark = u"\u00EF\u00BB\u00BF";

}  // namespace

// A plain note setting is made first, so the note's own checks decide whether the record
// qualifies; it is then copied into this class.
std::unique_ptr<CKeyBaseSetting> CKeyCustPrintSz::Create(CBaseSoup* soup, const KeyRecord* record) {
    const std::unique_ptr<CKeyBaseSetting> note = CKeyNoteSetting::Create(soup, record);
    if (!note) return nullptr;
    return std::make_unique<CKeyCustPrintSz>(static_cast<const CKeyNoteSetting&>(*note));
}

std::unique_ptr<model::CKeySetting> CKeyCustPrintSz::Clone() const {
    return std::make_unique<CKeyCustPrintSz>(*this);
}

template <class Char>
unsigned CKeyCustPrintSz::PrintSizeFeature(const DrvStateView* state, Char* out,
                                           unsigned size) const {
    // Any missing piece of state gives an empty feature (0).
    if (state == nullptr || state->GetSoup() == nullptr || state->GetOptionForest() == nullptr) {
        return 0;
    }
    CBaseSoup* soup = state->GetSoup();
    const SoupSlotID textId = soup->Intern(text_);
    const SoupSlotID falseId = soup->GetPredefinedSlot(model::QZ_PROP_FALSE, true);
    const char16_t* keyText = soup->GetString(key_);
    // Both the interned text and the false slot must be valid, and the key must be a non-empty
    // text, or nothing is written.
    if (keyText == nullptr || *keyText == 0 || textId.IsInvalid() || falseId.IsInvalid()) return 0;
    const char16_t* falseText = soup->GetString(falseId);
    // An empty text, or one equal to the false text, means no print size applies.
    if (text_.empty() || (falseText != nullptr && text_ == falseText)) return 0;
    PrintSizeRecord record{};
    // A text that parses to no size is dropped; only the form FormatPrintSize produces is written,
    // never the text as stored.
    if (ParsePrintSize(&record, nullptr, text_.c_str()) == 0) return 0;
    const std::unique_ptr<char16_t[]> normal = FormatPrintSize(text_.c_str(), nullptr, true, true);
    if (!normal) return 0;
    // The formatted size converts through UTF-8 whatever the state's code page, since it holds
    // only digits, points and a space.
    const std::basic_string<Char> printSize = As(normal.get(), CP_UTF8, Char());
    // For the key "*CustomPrintSize" and size "612.00 792.00", the block opens "%%BeginFeature:
    // *CustomPrintSize 612.00 792.00" and calls the procedure with [ 612.00 792.00 0 0 1 ]; the
    // "known" test skips the call on a controller without the procedure.
    std::basic_string<Char> text = Ascii<Char>("%%BeginFeature: ");
    text += As(keyText, state->CodePage(), Char());
    text += Char(' ');
    text += printSize;
    text += Ascii<Char>(
        "\r\n   userdict /YKXQZXsetpageproperties known\r\n    {<< /YKXsetPrintSize [ ");
    text += printSize;
    text += Ascii<Char>(" 0 0 1 ] >> YKXQZXsetpageproperties} if\r\n%%EndFeature\r\n");
    return EmitText(text, out, size);
}

unsigned CKeyCustPrintSz::GetFeatureW(const DrvStateView* state, char16_t* out,
                                      unsigned count) const {
    return PrintSizeFeature(state, out, count);
}

unsigned CKeyCustPrintSz::GetFeatureA(const DrvStateView* state, char* out, unsigned size) const {
    return PrintSizeFeature(state, out, size);
}

std::unique_ptr<CKeyBaseSetting> CKeyTintsureBiDi::Create(CBaseSoup* soup,
                                                          const KeyRecord* record) {
    const std::unique_ptr<CKeyBaseSetting> note = CKeyNoteSetting::Create(soup, record);
    if (!note) return nullptr;
    return std::make_unique<CKeyTintsureBiDi>(static_cast<const CKeyNoteSetting&>(*note));
}

std::unique_ptr<model::CKeySetting> CKeyTintsureBiDi::Clone() const {
    return std::make_unique<CKeyTintsureBiDi>(*this);
}

bool CKeyTintsureBiDi::SetText(CBaseSoup* soup, OptionForest* forest, const char16_t* keyText,
                               const char16_t* valueText) {
    // A value that starts with the misread mark is stored with the marker letters in its place;
    // for example, the three characters followed by "abc" become "EFBBBFabc".
    if (valueText != nullptr && std::u16string_view(valueText).starts_with(kMisreadMark)) {
        const std::u16string marked = std::u16string(kMarker) + (valueText + kMisreadMark.size());
        return CKeyNoteSetting::SetText(soup, forest, keyText, marked.c_str());
    }
    return CKeyNoteSetting::SetText(soup, forest, keyText, valueText);
}

// Each code unit is cut to its low byte, so a value stored one byte per unit comes back as those
// bytes; units above 0xFF lose their high byte.
std::unique_ptr<char[]> CKeyTintsureBiDi::ToAnsi(const char16_t* text) const {
    if (text == nullptr) return nullptr;
    const std::u16string_view wide(text);
    auto narrow = std::make_unique<char[]>(wide.size() + 1);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        narrow[i] = static_cast<char>(static_cast<unsigned char>(wide[i] & 0xFF));
    }
    narrow[wide.size()] = 0;
    return narrow;
}

template <class Char>
unsigned CKeyTintsureBiDi::BiDiFeature(const DrvStateView* state, Char* out, unsigned size) const {
    if (state == nullptr || state->GetSoup() == nullptr || state->GetOptionForest() == nullptr) {
        return 0;
    }
    const char16_t* keyText = state->GetSoup()->GetString(key_);
    const char16_t* invocation = GetInvocation(state);
    // Without a key, a value or an invocation template there is nothing to write.
    if (keyText == nullptr || *keyText == 0 || text_.empty() || invocation == nullptr) return 0;
    // The server's key carries a "~" behind the "*" that the job's does not.
    std::u16string featureKey(keyText);
    // Dropping the second character turns "*~QZSimulation" into "*QZSimulation"; a key of one
    // character is left unchanged.
    if (featureKey.size() >= 2) featureKey.erase(1, 1);
    std::u16string value = text_;
    // The stored marker letters become a real U+FEFF again before conversion.
    if (std::u16string_view(value).starts_with(kMarker)) {
        value = u"\uFEFF" + value.substr(kMarker.size());
    }
    // A value holding the mark converts as UTF-8.
    const UINT codePage = state->CodePage();
    const std::basic_string<Char> key = As(featureKey, codePage, Char());
    const std::basic_string<Char> narrowValue = As(value, codePage, Char());
    const std::basic_string<Char> templ = As(invocation, codePage, Char());
    // The secure-print rows are those of the server's key.
    const std::int32_t secure = SecureFeatureFlag(state, key_);
    // Without an output buffer the wrap functions receive a room of 0 whatever size says.
    const std::size_t room = out != nullptr ? size : 0;
    if (secure == model::QZ_PROP_ENCRYPT) {
        // if constexpr picks the narrow or wide function at compile time, as each takes only its
        // own character type.
        if constexpr (std::is_same_v<Char, char>) {
            return static_cast<unsigned>(EncipherAndWrapA(state, key.c_str(), narrowValue.c_str(),
                                                          templ.c_str(), out, room));
        } else {
            return static_cast<unsigned>(EncipherAndWrapW(state, key.c_str(), narrowValue.c_str(),
                                                          templ.c_str(), out, room));
        }
    }
    if (secure != 0) return 0;  // the value goes into the comment only
    // The no-setup-text flag listed for the server's key is passed on to the substitution.
    const bool suppress = HasListedFlag(state, key_, model::QZ_PROP_NOSETUPTXT);
    if constexpr (std::is_same_v<Char, char>) {
        return static_cast<unsigned>(SubstituteAndWrapA(key.c_str(), narrowValue.c_str(),
                                                        templ.c_str(), out, room, suppress));
    } else {
        return static_cast<unsigned>(SubstituteAndWrapW(key.c_str(), narrowValue.c_str(),
                                                        templ.c_str(), out, room, suppress));
    }
}

unsigned CKeyTintsureBiDi::GetFeatureW(const DrvStateView* state, char16_t* out,
                                       unsigned count) const {
    return BiDiFeature(state, out, count);
}

unsigned CKeyTintsureBiDi::GetFeatureA(const DrvStateView* state, char* out, unsigned size) const {
    return BiDiFeature(state, out, size);
}

}  // namespace settings
