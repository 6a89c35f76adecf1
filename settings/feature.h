// The %%BeginFeature wrapper that every setting's feature code goes through.
#pragma once

#include <cstddef>
#include <string>

namespace settings {

// "%%BeginFeature: key option", the invocation (or "%%EmptyOption"),
// "%%EndFeature", each line ended by CR LF. Null buffer or one below the
// estimate: the estimate (an upper bound); else the length + 1. 0 for an empty
// key or a null option. Control characters of key and option are dropped from
// the comment line so that a supplied text never ends it.
std::size_t FormatFeatureA(const char* key, const char* option, const char* invocation, char* out,
                           std::size_t size);
std::size_t FormatFeatureW(const char16_t* key, const char16_t* option, const char16_t* invocation,
                           char16_t* out, std::size_t size);

// The text without its control characters, so that a supplied text never ends
// a DSC comment line.
std::string CommentSafeA(const char* text);
std::u16string CommentSafeW(const char16_t* text);

// The value escaped for a PostScript string into every <key> of the template,
// then wrapped. 0 when suppressed, or when a template waits for an empty value.
std::size_t SubstituteAndWrapA(const char* key, const char* value, const char* templ, char* out,
                               std::size_t size, bool suppress);
std::size_t SubstituteAndWrapW(const char16_t* key, const char16_t* value, const char16_t* templ,
                               char16_t* out, std::size_t size, bool suppress);

// A finished text under the two-call rules: the length with its terminator;
// a null buffer asks for it, a smaller one gets nothing.
template <class Char>
unsigned EmitText(const std::basic_string<Char>& text, Char* out, unsigned size) {
    const auto needed = static_cast<unsigned>(text.size() + 1);
    if (out == nullptr) return needed;
    if (size < needed) return 0;
    text.copy(out, text.size());
    out[text.size()] = Char(0);
    return needed;
}

}  // namespace settings
