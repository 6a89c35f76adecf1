// One parsed PPD line (with the continuation lines of a multi-line value).
#pragma once

#include <cstdint>
#include <string>

#include "model/ppdparser/keywords.h"

namespace PPDParser {

struct PPDStatement {
    const PPDKeywordRow* row = nullptr;  // of the keyword as written; null when unknown
    std::int32_t valueKind = kValueUnset;
    std::int32_t prefixClass = 0;  // 1 "*Default", 2 "*?", 3 "*Param"
    std::int32_t listIndex = 0;
    std::int32_t validity = 0;  // 0 valid, 2 option missing, 3 value kind differs from the row's
    std::int32_t valueParts = 0;
    std::u16string keyword;         // prefix reduced: "*DefaultPageSize" -> "*PageSize"
    std::u16string keywordWritten;  // after the hidden-prefix rewrite
    std::u16string option;
    std::u16string optionTranslation;
    std::u16string value;
    std::u16string valueTranslation;

    bool HasValue() const { return valueParts != 0; }
    // The row's id when the statement is valid, else 0: only valid statements
    // carry structure meaning.
    std::int32_t Id() const { return row != nullptr && validity == 0 ? row->id : 0; }
};

}  // namespace PPDParser
