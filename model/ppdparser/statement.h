// One parsed PPD line (with the continuation lines of a multi-line value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "model/ppdparser/keywords.h"

namespace PPDParser {

// The texts are views: a statement the reader made borrows them from the
// reader's storage and is only good while that reader lives; whoever builds a
// statement by hand keeps its texts alive. Every text is followed by a NUL; a
// text never set is empty.
//
// A large PPD holds tens of thousands of statements at once, so a statement
// is kept small: its keyword texts are pointers with their lengths (a run of
// one keyword shares them), and its own four texts lie one after the other
// in one piece of storage (option, option translation, value translation,
// value), found from one pointer and their lengths.
struct PPDStatement {
    const PPDKeywordRow* row = nullptr;  // of the keyword as written; null when unknown

  private:
    const char16_t* keyword_ = u"";
    const char16_t* written_ = u"";
    const char16_t* texts_ = kNoTexts;
    std::uint32_t valueLength_ = 0;

  public:
    std::int32_t valueParts = 0;

  private:
    std::uint16_t keywordLength_ = 0;
    std::uint16_t writtenLength_ = 0;
    std::uint16_t optionLength_ = 0;
    std::uint16_t optionTranslationLength_ = 0;
    std::uint16_t valueTranslationLength_ = 0;

  public:
    std::int8_t valueKind = kValueUnset;
    std::int8_t prefixClass = 0;  // 1 "*Default", 2 "*?", 3 "*Param"
    std::int8_t listIndex = 0;
    std::int8_t validity = 0;  // 0 valid, 2 option missing, 3 value kind differs from the row's
    // Read from a "*%" line that no hidden-keyword row rewrote: a comment
    // that may look like a statement.
    bool fromComment = false;

    // Prefix reduced: "*DefaultPageSize" -> "*PageSize".
    std::u16string_view Keyword() const { return {keyword_, keywordLength_}; }
    // After the hidden-prefix rewrite.
    std::u16string_view KeywordWritten() const { return {written_, writtenLength_}; }
    std::u16string_view Option() const { return {texts_, optionLength_}; }
    std::u16string_view OptionTranslation() const {
        return {texts_ + optionLength_ + 1, optionTranslationLength_};
    }
    std::u16string_view ValueTranslation() const {
        return {texts_ + optionLength_ + optionTranslationLength_ + 2, valueTranslationLength_};
    }
    std::u16string_view Value() const {
        return {texts_ + optionLength_ + optionTranslationLength_ + valueTranslationLength_ + 3,
                valueLength_};
    }

    bool HasValue() const { return valueParts != 0; }
    // The row's id when the statement is valid, else 0: only valid statements
    // carry structure meaning.
    std::int32_t Id() const { return row != nullptr && validity == 0 ? row->id : 0; }

    // Both keyword texts, each followed by a NUL where they lie, and living as
    // long as the statement. False (nothing set) for a keyword over 65535
    // characters, which no line holds.
    bool SetKeywords(std::u16string_view keyword, std::u16string_view written) {
        if (keyword.size() > kMaxShortText || written.size() > kMaxShortText) return false;
        keyword_ = keyword.data();
        keywordLength_ = static_cast<std::uint16_t>(keyword.size());
        written_ = written.data();
        writtenLength_ = static_cast<std::uint16_t>(written.size());
        return true;
    }

    // Characters the four texts take, NULs included.
    static std::size_t TextsSize(std::u16string_view option, std::u16string_view optionTranslation,
                                 std::u16string_view valueTranslation, std::u16string_view value) {
        return option.size() + optionTranslation.size() + valueTranslation.size() + value.size() +
               4;
    }
    // Copies the four texts into room (TextsSize characters, living as long as
    // the statement). False (nothing set) when a text other than the value is
    // over 65535 characters: those come from one line each.
    bool SetTexts(char16_t* room, std::u16string_view option, std::u16string_view optionTranslation,
                  std::u16string_view valueTranslation, std::u16string_view value) {
        if (option.size() > kMaxShortText || optionTranslation.size() > kMaxShortText ||
            valueTranslation.size() > kMaxShortText || value.size() > UINT32_MAX) {
            return false;
        }
        char16_t* at = room;
        for (std::u16string_view text : {option, optionTranslation, valueTranslation, value}) {
            at += text.copy(at, text.size());
            *at++ = 0;
        }
        texts_ = room;
        optionLength_ = static_cast<std::uint16_t>(option.size());
        optionTranslationLength_ = static_cast<std::uint16_t>(optionTranslation.size());
        valueTranslationLength_ = static_cast<std::uint16_t>(valueTranslation.size());
        valueLength_ = static_cast<std::uint32_t>(value.size());
        return true;
    }

  private:
    static constexpr std::size_t kMaxShortText = UINT16_MAX;
    static constexpr char16_t kNoTexts[4] = {};
};

// The reader keeps its statements in blocks it frees without visiting them.
static_assert(std::is_trivially_destructible_v<PPDStatement>);
// Tens of thousands of them are held at once.
static_assert(sizeof(PPDStatement) <= 56);

}  // namespace PPDParser
