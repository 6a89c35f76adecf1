/*
 * Builds the PostScript feature blocks that wrap one setting's code in %%BeginFeature and
 * %%EndFeature, as templates shared by the narrow (char) and wide (char16_t) entry points at the
 * end. SubstituteAndWrap sizes and fills the invocation through the model's placeholder
 * substitution into a heap buffer, then hands it to FormatFeature. FormatFeature strips control
 * characters from the key and option before they enter the comment line. Both follow the two-call
 * rule: first ask the size, then fill a buffer of that size.
 */
#include "settings/feature.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "model/strutil.h"

namespace settings {
namespace {

template <class Char>
std::basic_string<Char> Ascii(std::string_view text) {
    // Widens each byte of a literal to Char. It is only fed plain ASCII literals, so each byte
    // maps to the same character.
    return std::basic_string<Char>(text.begin(), text.end());
}

template <class Char>
std::size_t Length(const Char* text) {
    // The text must not be null; callers replace or reject null first.
    return std::basic_string_view<Char>(text).size();
}

// A DSC comment line ends at CR or LF; supplied texts lose their control
// characters there.
template <class Char>
std::basic_string<Char> CommentSafe(const Char* text) {
    std::basic_string<Char> out;
    for (const Char* p = text; *p != 0; ++p) {
        // Casting through the unsigned type keeps a byte such as 0xE9 at 233, so it is kept. CR
        // (13), LF (10), tab (9) and DEL (127) are dropped, turning "A\r\nB" into "AB".
        const auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(*p));
        if (c >= 0x20 && c != 0x7F) out.push_back(*p);
    }
    return out;
}

template <class Char>
std::size_t FormatFeature(const Char* key, const Char* option, const Char* invocation, Char* out,
                          std::size_t size) {
    static const Char kEmpty[] = {0};
    // A null invocation counts as empty, which produces the "%%EmptyOption" line.
    if (invocation == nullptr) invocation = kEmpty;
    // An empty option is allowed; only a null one is refused.
    if (key == nullptr || *key == 0 || option == nullptr) return 0;
    // Raw lengths are used, before control characters are removed, so removing them only shortens
    // the text and the estimate stays an upper bound.
    const std::size_t estimate = Length(key) + Length(option) + 1 + Length(invocation) + 61;
    // A short or null buffer returns the estimate rather than 0, so the caller retries with that
    // many characters.
    if (out == nullptr || size < estimate) return estimate;
    std::basic_string<Char> text = Ascii<Char>("%%BeginFeature: ");
    text += CommentSafe(key);
    text += Char(' ');
    text += CommentSafe(option);
    text += Ascii<Char>("\r\n  ");
    // The invocation goes in unfiltered on its own line because it is the PostScript code itself,
    // not part of the comment.
    if (*invocation != 0) {
        text += invocation;
    } else {
        text += Ascii<Char>("%%EmptyOption");
    }
    text += Ascii<Char>("\r\n%%EndFeature\r\n");
    // The copy includes the terminator; size >= estimate guarantees it fits.
    std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
    // The real length plus one, which can be below the estimate that sized the buffer.
    return text.size() + 1;
}

// These overloads let the template pick the narrow or wide model routine by character type.
std::size_t Substitute(const char* key, const char* value, const char* templ, char* out,
                       std::size_t size) {
    return model::SubstitutePlaceholders(key, value, templ, out, size, true);
}
std::size_t Substitute(const char16_t* key, const char16_t* value, const char16_t* templ,
                       char16_t* out, std::size_t size) {
    return model::SubstitutePlaceholdersW(key, value, templ, out, size, true);
}

template <class Char>
std::size_t SubstituteAndWrap(const Char* key, const Char* value, const Char* templ, Char* out,
                              std::size_t size, bool suppress) {
    static const Char kEmpty[] = {0};
    if (value == nullptr) value = kEmpty;
    if (templ == nullptr) templ = kEmpty;
    // Suppression returns 0 before any substitution work.
    if (suppress) return 0;
    // A template with text but no value yields no block, e.g. a non-empty template with value "".
    // An empty template with an empty value still goes on.
    if (*templ != 0 && *value == 0) return 0;
    // The first call passes no buffer and gets the needed length; 0 means substitution failed.
    const std::size_t needed = Substitute(key, value, templ, nullptr, 0);
    if (needed == 0) return 0;
    // With nothrow, a failed allocation gives 0 instead of throwing.
    std::unique_ptr<Char[]> code(new (std::nothrow) Char[needed]());
    if (!code || Substitute(key, value, templ, code.get(), needed) == 0) return 0;
    // The substituted code becomes the invocation and the value is the option name in the comment
    // line. The value is never null here, so FormatFeature accepts it.
    return FormatFeature(key, value, code.get(), out, size);
}

}  // namespace

std::string CommentSafeA(const char* text) {
    // A null text gives an empty string rather than reaching CommentSafe.
    return text != nullptr ? CommentSafe(text) : std::string();
}
std::u16string CommentSafeW(const char16_t* text) {
    return text != nullptr ? CommentSafe(text) : std::u16string();
}

std::size_t FormatFeatureA(const char* key, const char* option, const char* invocation, char* out,
                           std::size_t size) {
    return FormatFeature(key, option, invocation, out, size);
}
std::size_t FormatFeatureW(const char16_t* key, const char16_t* option, const char16_t* invocation,
                           char16_t* out, std::size_t size) {
    return FormatFeature(key, option, invocation, out, size);
}
std::size_t SubstituteAndWrapA(const char* key, const char* value, const char* templ, char* out,
                               std::size_t size, bool suppress) {
    return SubstituteAndWrap(key, value, templ, out, size, suppress);
}
std::size_t SubstituteAndWrapW(const char16_t* key, const char16_t* value, const char16_t* templ,
                               char16_t* out, std::size_t size, bool suppress) {
    return SubstituteAndWrap(key, value, templ, out, size, suppress);
}

}  // namespace settings
