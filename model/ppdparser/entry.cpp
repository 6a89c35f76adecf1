#include "model/ppdparser/entry.h"

#include <algorithm>
#include <utility>

namespace PPDParser {

CPPDEntry::~CPPDEntry() {
    if (statements_ != nullptr) {
        memory_->deallocate(statements_, Room() * sizeof(*statements_), alignof(PPDStatement*));
    }
}

CPPDEntry::CPPDEntry(CPPDEntry&& other) noexcept
    : kind_(other.kind_),
      size_(std::exchange(other.size_, {})),
      room_(std::exchange(other.room_, {})),
      nameLength_(other.nameLength_),
      name_(other.name_),
      translation_(other.translation_),
      statements_(std::exchange(other.statements_, nullptr)),
      memory_(other.memory_),
      default_(other.default_),
      query_(other.query_) {}

void CPPDEntry::Reserve(std::size_t options, std::size_t related, std::size_t params) {
    const Counts wanted{static_cast<std::uint32_t>(std::max<std::size_t>(options, room_[0])),
                        static_cast<std::uint32_t>(std::max<std::size_t>(related, room_[1])),
                        static_cast<std::uint32_t>(std::max<std::size_t>(params, room_[2]))};
    if (wanted != room_) Relayout(wanted);
}

void CPPDEntry::Relayout(const Counts& room) {
    const std::size_t total = std::size_t{room[0]} + room[1] + room[2];
    auto* moved = static_cast<const PPDStatement**>(
        memory_->allocate(total * sizeof(*statements_), alignof(PPDStatement*)));
    for (std::size_t list = 0; list < room.size(); ++list) {
        const PPDStatementList from = List(list);
        std::copy(from.begin(), from.end(), moved + Start(room, list));
    }
    if (statements_ != nullptr) {
        memory_->deallocate(statements_, Room() * sizeof(*statements_), alignof(PPDStatement*));
    }
    statements_ = moved;
    room_ = room;
}

void CPPDEntry::Append(std::size_t list, const PPDStatement* statement) {
    if (size_[list] == room_[list]) {
        Counts room = room_;
        room[list] = std::max<std::uint32_t>(4, room[list] * 2);
        Relayout(room);
    }
    statements_[Start(room_, list) + size_[list]++] = statement;
}

CPPDEntry::Filed CPPDEntry::ListOf(const PPDStatement& statement) const {
    switch (statement.PrefixClass()) {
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
        ((written.data() == name_ && written.size() == nameLength_) || written == Name())) {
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
            Append(0, &statement);
            return;
        case kFiledParam:
            Append(2, &statement);
            return;
        default:
            break;
    }
    if (statement.PrefixClass() == 1) {
        default_ = &statement;
    } else if (statement.PrefixClass() == 2) {
        query_ = &statement;
    } else {
        if (!statement.Option().empty()) translation_ = statement.OptionTranslation();
        if (list == kFiledRelated) Append(1, &statement);
    }
}

}  // namespace PPDParser
