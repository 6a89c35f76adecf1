#include "model/ppdparser/entry.h"

namespace PPDParser {

void CPPDEntry::AddStatement(const PPDStatement* statement) {
    if (statement == nullptr) return;
    switch (statement->prefixClass) {
        case 1:
            default_ = statement;
            return;
        case 2:
            query_ = statement;
            return;
        case 3:
            params_.push_back(statement);
            return;
        default:
            break;
    }
    const bool hasOption = !statement->Option().empty();
    // The entry's name is mostly its statements' own stored keyword: the
    // same text where it lies is the same text.
    const std::u16string_view written = statement->KeywordWritten();
    if (hasOption &&
        ((written.data() == name_.data() && written.size() == name_.size()) || written == name_)) {
        options_.push_back(statement);
        return;
    }
    if (hasOption) translation_ = statement->OptionTranslation();
    if (statement->HasValue()) related_.push_back(statement);
}

}  // namespace PPDParser
