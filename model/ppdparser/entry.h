// One entry of a filed PPD: a main keyword (or UI block, range, note, soup or
// mixed-media key) and the statements that belong to it. The entry does not
// own its statements nor its texts: the reader that files it does (or
// whoever builds one by hand), and must outlive it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

#include "model/ppdparser/statement.h"

namespace PPDParser {

enum PPDEntryKind : std::int32_t {
    kEntryOption = 0,
    kEntryRange = 1,
    kEntryFloatRange = 2,
    kEntryJobNote = 3,
    kEntryStringSoup = 4,
    kEntryMixedMedia = 5,
    kEntryConstraints = 6,
};

// One of an entry's statement lists, as long as the entry is not changed.
using PPDStatementList = std::span<const PPDStatement* const>;

class CPPDEntry {
  public:
    // The statement lists take their room from the given memory (the reader's
    // own, which frees it all at once).
    CPPDEntry(std::u16string_view name, std::int32_t kind,
              std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : kind_(kind),
          nameLength_(static_cast<std::uint32_t>(name.size())),
          name_(name.data()),
          memory_(memory) {}
    ~CPPDEntry();
    // A moved entry takes the lists with it; the one it leaves has none.
    CPPDEntry(CPPDEntry&& other) noexcept;
    CPPDEntry& operator=(CPPDEntry&&) = delete;

    // Files the statement by its prefix class: "*Default" and "*?" replace the
    // default and the query, "*Param" statements are kept apart, statements of
    // the entry's own keyword with an option are its options, and the rest
    // with a value are related statements (the others are dropped).
    void AddStatement(const PPDStatement* statement);

    // The list AddStatement puts the statement in: none for a default, a
    // query, or a statement it drops.
    enum Filed : std::uint8_t { kFiledNone, kFiledOption, kFiledRelated, kFiledParam };
    Filed ListOf(const PPDStatement& statement) const;
    // AddStatement for a statement whose list ListOf told already.
    void AddStatement(const PPDStatement& statement, Filed list);
    // Room for that many statements in each list: a reader that counts them
    // first files them without leaving what growth gives up in its memory.
    void Reserve(std::size_t options, std::size_t related, std::size_t params);
    // The room the lists hold, for as many statements.
    std::size_t Room() const { return room_[0] + room_[1] + room_[2]; }

    std::int32_t Kind() const { return kind_; }
    std::u16string_view Name() const { return {name_, nameLength_}; }
    PPDText Translation() const { return translation_; }
    PPDStatementList Options() const { return List(0); }
    PPDStatementList Related() const { return List(1); }
    PPDStatementList Params() const { return List(2); }
    const PPDStatement* Default() const { return default_; }
    const PPDStatement* Query() const { return query_; }

  private:
    // The three lists lie one after the other in one piece of room, each
    // with room of its own: an entry takes a fraction of what three vectors
    // would (a large PPD files hundreds of entries).
    using Counts = std::array<std::uint32_t, 3>;
    PPDStatementList List(std::size_t list) const {
        return {statements_ + Start(room_, list), size_[list]};
    }
    static std::size_t Start(const Counts& room, std::size_t list) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < list; ++i) start += room[i];
        return start;
    }
    // A reader that reserved the lists first never grows them: the append
    // is a store, inline where the statements are filed.
    void Append(std::size_t list, const PPDStatement* statement) {
        if (size_[list] == room_[list]) Grow(list);
        statements_[Start(room_, list) + size_[list]++] = statement;
    }
    [[gnu::noinline]] void Grow(std::size_t list);
    // Moves the lists into room of the given sizes (each at least its list).
    void Relayout(const Counts& room);

    std::int32_t kind_;
    Counts size_{};
    Counts room_{};
    // A name is a keyword or option, far shorter than 4 GiB.
    std::uint32_t nameLength_;
    const char16_t* name_;
    PPDText translation_;
    const PPDStatement** statements_ = nullptr;
    std::pmr::memory_resource* memory_;
    const PPDStatement* default_ = nullptr;
    const PPDStatement* query_ = nullptr;
};

// Entries are many in a large PPD (a multilingual one files one per
// language's translations of each key).
static_assert(sizeof(CPPDEntry) <= 88);

// Both are asked for every statement a reader files.
inline CPPDEntry::Filed CPPDEntry::ListOf(const PPDStatement& statement) const {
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
    if (!statement.Option().empty() && SameUnits(statement.KeywordWritten(), Name())) {
        return kFiledOption;
    }
    return statement.HasValue() ? kFiledRelated : kFiledNone;
}

inline void CPPDEntry::AddStatement(const PPDStatement& statement, Filed list) {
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
