/*
 * Holds an entry's three statement lists back to back in one pointer block taken from the entry's
 * memory resource. Reserve and Grow both end in Relayout, which moves the lists into a block with
 * the new room. A moved-from entry keeps no block and zero room.
 */
#include "model/ppdparser/entry.h"

#include <algorithm>
#include <utility>

namespace PPDParser {

CPPDEntry::~CPPDEntry() {
    if (statements_ != nullptr) {
        // The block is freed with the size it was allocated with, because room_ still holds the
        // room of this block.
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
    // No list's room ever shrinks: room {8,0,0} and Reserve(2,3,0) give {8,3,0}.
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
        // List reads the old layout, so room_ changes only after the copy; new room {4,2,1} puts
        // params at 4+2 = 6.
        std::copy(from.begin(), from.end(), moved + Start(room, list));
    }
    if (statements_ != nullptr) {
        memory_->deallocate(statements_, Room() * sizeof(*statements_), alignof(PPDStatement*));
    }
    statements_ = moved;
    room_ = room;
}

void CPPDEntry::Grow(std::size_t list) {
    Counts room = room_;
    // A full empty list gets room 4, and after that each growth doubles it: 8, 16.
    room[list] = std::max<std::uint32_t>(4, room[list] * 2);
    Relayout(room);
}

void CPPDEntry::AddStatement(const PPDStatement* statement) {
    if (statement != nullptr) AddStatement(*statement, ListOf(*statement));
}

}  // namespace PPDParser
