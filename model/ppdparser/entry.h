// One entry of a filed PPD: a main keyword (or UI block, range, note, soup or
// mixed-media key) and the statements that belong to it. The entry does not
// own its statements; the reader's statement list does.
#pragma once

#include <cstdint>
#include <string>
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

class CPPDEntry {
  public:
    CPPDEntry(std::u16string name, std::int32_t kind) : kind_(kind), name_(std::move(name)) {}
    virtual ~CPPDEntry() = default;

    // Files the statement by its prefix class: "*Default" and "*?" replace the
    // default and the query, "*Param" statements are kept apart, statements of
    // the entry's own keyword with an option are its options, and the rest
    // with a value are related statements (the others are dropped).
    void AddStatement(const PPDStatement* statement);

    std::int32_t Kind() const { return kind_; }
    const std::u16string& Name() const { return name_; }
    const std::u16string& Translation() const { return translation_; }
    const std::vector<const PPDStatement*>& Options() const { return options_; }
    const std::vector<const PPDStatement*>& Related() const { return related_; }
    const std::vector<const PPDStatement*>& Params() const { return params_; }
    const PPDStatement* Default() const { return default_; }
    const PPDStatement* Query() const { return query_; }

  private:
    std::int32_t kind_;
    std::u16string name_;
    std::u16string translation_;
    std::vector<const PPDStatement*> options_;
    std::vector<const PPDStatement*> related_;
    std::vector<const PPDStatement*> params_;
    const PPDStatement* default_ = nullptr;
    const PPDStatement* query_ = nullptr;
};

}  // namespace PPDParser
