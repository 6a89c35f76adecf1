// The PPD main keywords the reader knows: the standard keywords of PPD 4.3 and
// our private ones, each with its id, structure class, expected value form,
// whether it takes an option keyword, and the entry list it belongs to.
#pragma once

#include <cstdint>
#include <string_view>

namespace PPDParser {

struct PPDStatement;

struct PPDKeywordRow {
    const char16_t* keyword;  // null for the three spare rows at the end
    std::int32_t id;
    std::int32_t keywordClass;  // 1 structure and private, 2 header and geometry, 0 the rest
    std::int32_t valueType;     // the value kind a valid statement has
    std::int32_t hasOption;     // written with an option keyword before the colon
    std::int32_t listIndex;     // 0, 2, 5, 6 or 7
    std::int32_t reserved;
};

inline constexpr int kPPDKeywordRowCount = 268;

// Ids the reader and the compiler act on.
enum PPDKeywordId : std::int32_t {
    kKwPPDAdobe = 1,
    kKwOpenUI = 2,
    kKwCloseUI = 3,
    kKwOpenGroup = 4,
    kKwCloseGroup = 5,
    kKwOpenSubGroup = 6,
    kKwCloseSubGroup = 7,
    kKwUIConstraints = 11,
    kKwNonUIConstraints = 12,
    kKwInclude = 13,
    kKwEnd = 14,
    kKwLanguageEncoding = 17,
    kKwLanguageVersion = 18,
    kKwInstalledMemory = 43,
    kKwJCLOpenUI = 64,
    kKwPageSize = 109,
    kKwQZXFlags = 253,
    kKwQZXGroup = 254,
    kKwRange = 258,
    kKwUnitRange = 259,
    kKwFloatRange = 260,
    kKwJobNote = 261,
    kKwStringSoup = 266,
    kKwMixedMedia = 267,
};

// Value kinds of a statement (and value types of a row).
enum PPDValueKind : std::int32_t {
    kValueUnset = 0,
    kValueNone = 1,
    kValueString = 2,
    kValueQuoted = 3,
    kValueSymbol = 4,
    kValueInvocation = 5,
    kValueRaw = 6,
    kValueRange = 7,
};

// _wcsicmp of the text and a C string: ASCII letters compare without case,
// the rest by UTF-16 value; the text ends where its view does.
int CompareIgnoringCase(std::u16string_view text, const char16_t* other);
// Whether two keywords are the same as FindPPDKeyword tells them: ASCII
// letters without case.
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b);

// Stateless: create one where a lookup is needed. The table and its index
// are made when the program is built, so any thread looks up at any time.
class CPPDStmtInfo {
  public:
    virtual ~CPPDStmtInfo() = default;

    // Case-insensitive match of the whole keyword; null when it has no row.
    const PPDKeywordRow* FindPPDKeyword(const char16_t* keyword) const;
    const PPDKeywordRow* FindPPDKeyword(std::u16string_view keyword) const;
    // The row of the statement's keyword as written.
    const PPDKeywordRow* FindPPDKeyword(const PPDStatement& statement) const;

    // All rows, sorted by keyword (the spare rows last).
    const PPDKeywordRow* Rows() const;
};

}  // namespace PPDParser
