// One entry of a filed PPD: a main keyword (or UI block, range, note, soup or
// mixed-media key) and the statements that belong to it. The entry does not
// own its statements nor its texts: the reader that files it does (or
// whoever builds one by hand), and must outlive it.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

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

using PPDStatementList = std::pmr::vector<const PPDStatement*>;

class CPPDEntry {
  public:
    // The statement lists take their room from the given memory (the reader's
    // own, which frees it all at once).
    CPPDEntry(std::u16string_view name, std::int32_t kind,
              std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : kind_(kind), name_(name), options_(memory), related_(memory), params_(memory) {}
    virtual ~CPPDEntry() = default;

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
    void Reserve(std::size_t options, std::size_t related, std::size_t params) {
        options_.reserve(options);
        related_.reserve(related);
        params_.reserve(params);
    }

    std::int32_t Kind() const { return kind_; }
    std::u16string_view Name() const { return name_; }
    PPDText Translation() const { return translation_; }
    const PPDStatementList& Options() const { return options_; }
    const PPDStatementList& Related() const { return related_; }
    const PPDStatementList& Params() const { return params_; }
    const PPDStatement* Default() const { return default_; }
    const PPDStatement* Query() const { return query_; }

  private:
    std::int32_t kind_;
    std::u16string_view name_;
    PPDText translation_;
    PPDStatementList options_;
    PPDStatementList related_;
    PPDStatementList params_;
    const PPDStatement* default_ = nullptr;
    const PPDStatement* query_ = nullptr;
};

}  // namespace PPDParser
