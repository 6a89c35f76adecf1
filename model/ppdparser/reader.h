// Reads a PPD (PPD 4.3 statement syntax with "*Include") and the extension
// statements of the language module into one statement list, following the
// PPD's language while it reads, and files the statements into the entry lists
// by UI block, group and our private comment prefixes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/ppdparser/entry.h"
#include "model/ppdparser/ppdsource.h"
#include "model/ppdparser/statement.h"
#include "model/ppdparser/store.h"
#include "platform/base/win32.h"

namespace PPDParser {

class CBaseIO;
class CBaseIOPlugIn;
class CBaseFileIOPlugIn;

inline constexpr int kPPDListCount = 8;
// Line reads: bytes per line and the wide buffer that holds one.
inline constexpr int kPPDLineBytes = 256;
inline constexpr int kPPDLineChars = kPPDLineBytes + 2;
// "*Include" nests at most this deep; deeper includes are not read.
inline constexpr int kMaxIncludeDepth = 8;
// What one reader takes in at most, over all its inputs: some twenty-five
// times the largest real PPD. Includes may bring in a file many times over
// (each inclusion is read whole), so a PPD that asks for more is refused
// rather than read into gigabytes.
inline constexpr std::uint64_t kMaxPPDBytes = 16u << 20;
inline constexpr std::size_t kMaxPPDStatements = 250000;

class CPPDSettings {
  public:
    // The source is the template for every input (a sibling of it is created
    // per name); without one, inputs are files.
    explicit CPPDSettings(CBaseFileIOPlugIn* source = nullptr);
    virtual ~CPPDSettings();
    CPPDSettings(const CPPDSettings&) = delete;
    CPPDSettings& operator=(const CPPDSettings&) = delete;

    // Reads the named input and what it includes, appending to the statements.
    // Without a source the template is used. 1, or 0 when a statement broke
    // before the end of an input's data, or when the reader failed (below).
    int Parse(const char16_t* name, CBaseFileIOPlugIn* source = nullptr);
    // Files every statement into the entry lists. 1 on success.
    int BuildLists();
    // Whether the inputs asked for more than kMaxPPDBytes or
    // kMaxPPDStatements, or memory ran out: the reading stopped there, and
    // every later Parse and BuildLists fails.
    bool Failed() const { return failed_; }

    // Reads one statement from the stream. 1 with a statement, 1 without one
    // (null) for a line that holds none (or when no line could be read: the
    // stream status tells), 0 when the statement broke. The statement is in
    // this reader's storage, good until the next ParseStatement or Parse;
    // only Parse keeps the statements it files.
    int ParseStatement(CBaseIO& io, const PPDStatement*& statement);

    // Applies a "*LanguageVersion" value.
    void SetLanguage(std::u16string_view value);
    void SetLanguage(const char16_t* value);

    UINT CodePage() const { return codePage_; }
    LANGID LangId() const { return langId_; }
    const char16_t* LanguageCode() const { return languageCode_; }
    const std::u16string& LanguageEncoding() const { return languageEncoding_; }
    // When the first file given to Parse was last written, and its size, as
    // its open found them; seconds 0 when its source cannot tell.
    const FileStamp& InputStamp() const { return inputStamp_; }

    // Every view a statement or entry holds lives as long as this reader.
    PPDStatementRange Statements() const { return store_.Statements(); }
    const std::vector<CPPDEntry*>& List(int index) const { return lists_[index]; }
    CPPDEntry* UIConstraintsEntry() const { return uiConstraints_; }
    CPPDEntry* NonUIConstraintsEntry() const { return nonUIConstraints_; }

  private:
    // An input being read: its identity where its source has one, else its
    // name.
    struct OpenInput {
        std::u16string name;
        bool identified = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };

    int ParseFile(const char16_t* name, CBaseFileIOPlugIn* source, int depth);
    // ParseStatement, inline where the inputs are read.
    [[gnu::always_inline]] int ReadStatement(CBaseIO& io, const PPDStatement*& statement);
    bool IsBeingRead(const OpenInput& input) const;
    int FileStatements();
    void DestroyEntries();

    std::unique_ptr<CBaseFileIOPlugIn> template_;
    // Holds the statements; declared before the entries that live in it, so
    // it goes after them.
    CPPDStore store_;
    CPPDEntry* uiConstraints_ = nullptr;
    CPPDEntry* nonUIConstraints_ = nullptr;
    // The entries live in the store; the lists own them (DestroyEntries).
    std::array<std::vector<CPPDEntry*>, kPPDListCount> lists_;
    std::uint16_t codePage_ = 3;  // CP_THREAD_ACP until the PPD names its language
    LANGID langId_ = 0;
    const char16_t* languageCode_ = u"en";
    std::u16string languageEncoding_;
    // The inputs being read, outermost first: an include of one of them,
    // under whatever name, is a cycle and is not followed.
    std::vector<OpenInput> reading_;
    // What the inputs may still bring in.
    std::uint64_t bytesLeft_ = kMaxPPDBytes;
    FileStamp inputStamp_;
    bool inputStampTaken_ = false;
    bool failed_ = false;
    // The keywords met so far, by a hash of their text. A PPD names a few
    // hundred keywords in thousands of statements (runs of one keyword, keys
    // whose statements alternate): a keyword met before finds its stored
    // texts, row and prefix class here without a lookup. A slot holds
    // the last keyword that hashed to it (a new keyword goes to its first and
    // second slot, one found in its second goes back to its first); only the
    // lengths start out zeroed (a slot is read only when its length is the
    // keyword's, which is never 0).
    struct SeenKeyword {
        const PPDKeyword* keyword;
        // The written text, when its units are the bytes of an ASCII line
        // (no copy of the bytes is kept: a multilingual PPD names hundreds
        // of keywords); else null.
        const char16_t* ascii;
    };
    static constexpr std::size_t kSeenKeywords = 256;  // a power of two
    std::array<std::uint16_t, kSeenKeywords> seenLength_{};
    std::array<SeenKeyword, kSeenKeywords> seen_;

  public:
    // Scratch texts, reused from statement to statement: the value as it
    // grows over its lines, and the option and its translation, decoded or
    // moved out of a line that a continuation line replaces; narrow while
    // their lines are.
    struct Scratch {
        std::u16string value;
        std::u16string option;
        std::u16string translation;
        // The current ASCII line; what follows its NUL may be read (never
        // used) by scans that take sixteen bytes at a time, so it is room
        // that was written once.
        std::array<char, kPPDLineChars + 16> narrowLine{};
        std::string narrowValue;
        std::string narrowOption;
        std::string narrowTranslation;
    };

  private:
    // Reads the statement of a line, narrow or wide (the two buffers take
    // its continuation lines).
    template <class Char>
    int ParseLine(CBaseIO& io, Char* line, char16_t* wideLine, char* narrowLine,
                  std::uint16_t linePage, const PPDStatement*& statement);
    // Fills the keyword's first slot, holding another, from its second slot
    // or by keeping it anew (apart from the reading of every line: most
    // statements find their keyword in its first slot).
    template <class Char>
    [[gnu::noinline]] void KeepSeen(const Char* keyword, std::size_t n, std::size_t slot,
                                    std::uint16_t linePage);
    // The stored text of a keyword as written that the seen keywords hold;
    // empty when they do not.
    std::u16string_view KeptKeyword(std::u16string_view text) const;
    // Whether the slot, holding a keyword of the same length, holds this one.
    static bool IsSeen(const SeenKeyword& seen, const char16_t* keyword, std::size_t n);
    static bool IsSeen(const SeenKeyword& seen, const char* keyword, std::size_t n);

    Scratch scratch_;
};

// The path an "*Include" names: a bare name is taken from the including
// input's folder, anything with a drive or folder as written. False (path
// untouched) when the result would not fit in MAX_PATH.
bool MakeIncludePath(const char16_t* including, std::u16string_view included, std::u16string& path);

}  // namespace PPDParser
