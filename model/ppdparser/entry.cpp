#include "model/ppdparser/entry.h"

namespace PPDParser {

CPPDEntry::Filed CPPDEntry::ListOf(const PPDStatement& statement) const {
    switch (statement.prefixClass) {
        case 1:
        case 2:
            return kFiledNone;
        case 3:
            return kFiledParam;
        default:
            break;
    }
    // The entry's name is mostly its statements' own stored keyword: the
    // same text where it lies is the same text.
    const std::u16string_view written = statement.KeywordWritten();
    if (!statement.Option().empty() &&
        ((written.data() == name_.data() && written.size() == name_.size()) || written == name_)) {
        return kFiledOption;
    }
    return statement.HasValue() ? kFiledRelated : kFiledNone;
}

void CPPDEntry::AddStatement(const PPDStatement* statement) {
    if (statement != nullptr) AddStatement(*statement, ListOf(*statement));
}

void CPPDEntry::AddStatement(const PPDStatement& statement, Filed list) {
    switch (list) {
        case kFiledOption:
            options_.push_back(&statement);
            return;
        case kFiledParam:
            params_.push_back(&statement);
            return;
        default:
            break;
    }
    if (statement.prefixClass == 1) {
        default_ = &statement;
    } else if (statement.prefixClass == 2) {
        query_ = &statement;
    } else {
        if (!statement.Option().empty()) translation_ = statement.OptionTranslation();
        if (list == kFiledRelated) related_.push_back(&statement);
    }
}

}  // namespace PPDParser
