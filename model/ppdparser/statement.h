// One parsed PPD line (with the continuation lines of a multi-line value).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "model/ppdparser/keywords.h"

namespace PPDParser {

// The same characters: a plain byte compare, where the standard equality of
// UTF-16 views orders unit by unit. The filing asks it of nearly every
// statement, mostly of texts that are the same where they lie.
inline bool SameUnits(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           (a.data() == b.data() || a.empty() ||
            std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}
struct SameUnitsEqual {
    bool operator()(std::u16string_view a, std::u16string_view b) const { return SameUnits(a, b); }
};

// A text as the reader met it: the bytes of its line, or UTF-16. Bytes are
// ASCII, which every page the system knows reads as the same characters, or
// bytes of the single-byte code page in force at their line, which reads
// each byte as one character: either way size() counts its characters, and
// the text is the same sequence of characters as its UTF-16.
class PPDText {
  public:
    constexpr PPDText() = default;
    // A statement's texts are shorter than 4 GiB (the reader takes in less).
    constexpr PPDText(std::u16string_view wide)
        : data_(wide.data()), size_(static_cast<std::uint32_t>(wide.size())), narrow_(false) {}
    constexpr PPDText(std::string_view narrow)
        : data_(narrow.data()), size_(static_cast<std::uint32_t>(narrow.size())), narrow_(true) {}
    // Bytes of a single-byte code page (0: ASCII).
    constexpr PPDText(std::string_view bytes, std::uint16_t codePage)
        : data_(bytes.data()),
          size_(static_cast<std::uint32_t>(bytes.size())),
          codePage_(codePage),
          narrow_(true) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // ASCII bytes: the bytes are the characters.
    bool IsNarrow() const { return narrow_ && codePage_ == 0; }
    // Bytes of either kind (ASCII or of a code page).
    bool IsBytes() const { return narrow_; }
    // The page of its bytes; 0 for ASCII and UTF-16.
    std::uint16_t CodePage() const { return codePage_; }
    char16_t operator[](std::size_t i) const {
        if (!narrow_) return static_cast<const char16_t*>(data_)[i];
        if (codePage_ != 0) return DecodedAt(i);
        return static_cast<char16_t>(static_cast<const unsigned char*>(data_)[i]);
    }
    // The text's own units (only of its own kind): bytes of either kind.
    std::string_view NarrowView() const { return {static_cast<const char*>(data_), size_}; }
    std::u16string_view WideView() const { return {static_cast<const char16_t*>(data_), size_}; }
    const void* Data() const { return data_; }

    // Its characters into out (room for size() of them).
    void CopyTo(char16_t* out) const;
    void AppendTo(std::u16string& out) const {
        const std::size_t at = out.size();
        out.resize(at + size_);
        CopyTo(out.data() + at);
    }
    // In UTF-16: the text itself when it is, else widened into the start of
    // scratch (which only grows, so a scratch used for many texts is filled
    // with zeros only as often as it grows).
    std::u16string_view Widen(std::u16string& scratch) const {
        if (!narrow_) return WideView();
        if (scratch.size() < size_) scratch.resize(size_);
        CopyTo(scratch.data());
        return {scratch.data(), size_};
    }
    std::u16string Str() const {
        std::u16string out;
        AppendTo(out);
        return out;
    }

    friend bool operator==(const PPDText& a, std::u16string_view b) {
        if (!a.narrow_) return a.WideView() == b;
        if (a.size_ != b.size()) return false;
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }

  private:
    char16_t DecodedAt(std::size_t i) const;

    const void* data_ = u"";
    std::uint32_t size_ = 0;
    std::uint16_t codePage_ = 0;
    bool narrow_ = false;
};

// Views of texts are passed around by value.
static_assert(sizeof(PPDText) <= 16);

// A keyword as a reader met it, shared by every statement of it: the text as
// written (after the hidden-prefix rewrite) and, reducedAt characters from
// its start, the text with its prefix reduced (the same text when it has
// none: reducedAt 0), each followed by a NUL; the keyword table's row of the
// written text, and the class of its prefix.
struct PPDKeyword {
    const char16_t* written = u"";
    const PPDKeywordRow* row = nullptr;  // null when unknown
    std::uint16_t writtenLength = 0;
    std::uint16_t reducedLength = 0;
    std::uint16_t reducedAt = 0;
    std::int8_t prefixClass = 0;  // 1 "*Default", 2 "*?", 3 "*Param"
};
// A PPD names hundreds of keywords.
static_assert(sizeof(PPDKeyword) <= 24);

// The texts are views: a statement the reader made borrows them from the
// reader's storage and is only good while that reader lives; whoever builds a
// statement by hand keeps its keyword and texts alive. Every text is followed
// by a NUL; a text never set is empty.
//
// A large PPD holds tens of thousands of statements at once, so a statement
// is kept small: its keyword, with the keyword table's row and the prefix
// class, is one pointer to what every statement of that keyword shares, and
// its own four texts lie one after the other in one piece of storage (option,
// option translation, value translation, value), found from one pointer and
// their lengths; they are the bytes of their lines when those were ASCII or
// of a single-byte code page (half the room of UTF-16), the page then kept in
// the two bytes before them. All but the value come from one line each, so
// their lengths fit a byte.
struct PPDStatement {
  private:
    const PPDKeyword* keyword_ = &kNoKeyword;
    const void* texts_ = kNoTexts;
    std::uint32_t valueLength_ = 0;

  public:
    std::int32_t valueParts = 0;

  private:
    std::uint8_t optionLength_ = 0;
    std::uint8_t optionTranslationLength_ = 0;
    std::uint8_t valueTranslationLength_ = 0;

  public:
    std::int8_t valueKind = kValueUnset;
    std::int8_t listIndex = 0;
    std::int8_t validity = 0;  // 0 valid, 2 option missing, 3 value kind differs from the row's
    // Read from a "*%" line that no hidden-keyword row rewrote: a comment
    // that may look like a statement.
    bool fromComment = false;

  private:
    // The four texts are bytes: 1 of ASCII lines, 2 of a code page.
    std::uint8_t narrow_ = 0;

  public:
    // Prefix reduced: "*DefaultPageSize" -> "*PageSize".
    std::u16string_view Keyword() const {
        return {keyword_->written + keyword_->reducedAt, keyword_->reducedLength};
    }
    // After the hidden-prefix rewrite.
    std::u16string_view KeywordWritten() const {
        return {keyword_->written, keyword_->writtenLength};
    }
    // The keyword table's row of the keyword as written; null when unknown.
    const PPDKeywordRow* Row() const { return keyword_->row; }
    // 1 "*Default", 2 "*?", 3 "*Param", else 0.
    std::int32_t PrefixClass() const { return keyword_->prefixClass; }
    // The statement's own texts, bytes when their lines were ASCII or of a
    // single-byte code page.
    PPDText Option() const { return Text(0, optionLength_); }
    PPDText OptionTranslation() const { return Text(optionLength_ + 1u, optionTranslationLength_); }
    PPDText ValueTranslation() const {
        return Text(optionLength_ + optionTranslationLength_ + 2u, valueTranslationLength_);
    }
    PPDText Value() const {
        return Text(optionLength_ + optionTranslationLength_ + valueTranslationLength_ + 3u,
                    valueLength_);
    }

    bool HasValue() const { return valueParts != 0; }
    // The row's id when the statement is valid, else 0: only valid statements
    // carry structure meaning.
    std::int32_t Id() const {
        const PPDKeywordRow* row = Row();
        return row != nullptr && validity == 0 ? row->id : 0;
    }

    // The keyword, living as long as the statement.
    void SetKeyword(const PPDKeyword& keyword) { keyword_ = &keyword; }

    // Units the four texts take, NULs included.
    static std::size_t TextsSize(const PPDText& option, const PPDText& optionTranslation,
                                 const PPDText& valueTranslation, const PPDText& value) {
        return option.size() + optionTranslation.size() + valueTranslation.size() + value.size() +
               4;
    }
    static std::size_t TextsSize(std::u16string_view option, std::u16string_view optionTranslation,
                                 std::u16string_view valueTranslation, std::u16string_view value) {
        return TextsSize(PPDText(option), PPDText(optionTranslation), PPDText(valueTranslation),
                         PPDText(value));
    }
    // Copies the four texts into room (TextsSize characters, living as long as
    // the statement). False (nothing set) when a text other than the value is
    // over 255 characters: those come from one line each, which is shorter.
    bool SetTexts(char16_t* room, std::u16string_view option, std::u16string_view optionTranslation,
                  std::u16string_view valueTranslation, std::u16string_view value) {
        if (value.size() > UINT32_MAX) return false;
        return SetTexts(room, PPDText(option), PPDText(optionTranslation),
                        PPDText(valueTranslation), PPDText(value));
    }
    bool SetTexts(char16_t* room, const PPDText& option, const PPDText& optionTranslation,
                  const PPDText& valueTranslation, const PPDText& value) {
        if (!SetLengths(option, optionTranslation, valueTranslation, value)) return false;
        char16_t* at = room;
        for (const PPDText* text : {&option, &optionTranslation, &valueTranslation, &value}) {
            text->CopyTo(at);
            at += text->size();
            *at++ = 0;
        }
        texts_ = room;
        narrow_ = 0;
        return true;
    }
    // The same into narrow room, for texts that are all bytes (IsBytes or
    // empty) of ASCII (codePage 0: TextsSize bytes) or of one code page (its
    // two bytes more, in front of them).
    bool SetTexts(char* room, const PPDText& option, const PPDText& optionTranslation,
                  const PPDText& valueTranslation, const PPDText& value,
                  std::uint16_t codePage = 0) {
        if (!SetLengths(option, optionTranslation, valueTranslation, value)) return false;
        char* at = room;
        if (codePage != 0) {
            std::memcpy(at, &codePage, sizeof codePage);
            at += sizeof codePage;
        }
        texts_ = at;
        for (const PPDText* text : {&option, &optionTranslation, &valueTranslation, &value}) {
            at = std::copy_n(static_cast<const char*>(text->Data()), text->size(), at);
            *at++ = 0;
        }
        narrow_ = codePage != 0 ? 2 : 1;
        return true;
    }

  private:
    bool SetLengths(const PPDText& option, const PPDText& optionTranslation,
                    const PPDText& valueTranslation, const PPDText& value) {
        if (option.size() > kMaxShortText || optionTranslation.size() > kMaxShortText ||
            valueTranslation.size() > kMaxShortText) {
            return false;
        }
        optionLength_ = static_cast<std::uint8_t>(option.size());
        optionTranslationLength_ = static_cast<std::uint8_t>(optionTranslation.size());
        valueTranslationLength_ = static_cast<std::uint8_t>(valueTranslation.size());
        valueLength_ = static_cast<std::uint32_t>(value.size());
        return true;
    }
    PPDText Text(std::size_t at, std::size_t length) const {
        if (narrow_ == 1) return std::string_view(static_cast<const char*>(texts_) + at, length);
        if (narrow_ == 2) {
            std::uint16_t codePage;
            std::memcpy(&codePage, static_cast<const char*>(texts_) - sizeof codePage,
                        sizeof codePage);
            return {std::string_view(static_cast<const char*>(texts_) + at, length), codePage};
        }
        return std::u16string_view(static_cast<const char16_t*>(texts_) + at, length);
    }

  private:
    static constexpr std::size_t kMaxShortText = UINT8_MAX;
    static constexpr char16_t kNoTexts[4] = {};
    static constexpr PPDKeyword kNoKeyword{};
};

// The reader keeps its statements in blocks it frees without visiting them.
static_assert(std::is_trivially_destructible_v<PPDStatement>);
// Tens of thousands of them are held at once.
static_assert(sizeof(PPDStatement) <= 32);

}  // namespace PPDParser
