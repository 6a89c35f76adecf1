// One parsed PPD line (with the continuation lines of a multi-line value).
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "model/ppdparser/keywords.h"

namespace PPDParser {

// The texts are views: a statement the reader made borrows them from the
// reader's storage (each one followed there by a NUL) and is only good while
// that reader lives; whoever builds a statement by hand keeps its texts alive.
// A text never set is empty (and NUL-terminated too).
struct PPDStatement {
    const PPDKeywordRow* row = nullptr;  // of the keyword as written; null when unknown
    std::int32_t valueKind = kValueUnset;
    std::int32_t prefixClass = 0;  // 1 "*Default", 2 "*?", 3 "*Param"
    std::int32_t listIndex = 0;
    std::int32_t validity = 0;  // 0 valid, 2 option missing, 3 value kind differs from the row's
    std::int32_t valueParts = 0;
    // Read from a "*%" line that no hidden-keyword row rewrote: a comment
    // that may look like a statement.
    bool fromComment = false;
    std::u16string_view keyword = u"";         // prefix reduced: "*DefaultPageSize" -> "*PageSize"
    std::u16string_view keywordWritten = u"";  // after the hidden-prefix rewrite
    std::u16string_view option = u"";
    std::u16string_view optionTranslation = u"";
    std::u16string_view value = u"";
    std::u16string_view valueTranslation = u"";

    bool HasValue() const { return valueParts != 0; }
    // The row's id when the statement is valid, else 0: only valid statements
    // carry structure meaning.
    std::int32_t Id() const { return row != nullptr && validity == 0 ? row->id : 0; }
};

// The reader keeps its statements in blocks it frees without visiting them.
static_assert(std::is_trivially_destructible_v<PPDStatement>);

}  // namespace PPDParser
