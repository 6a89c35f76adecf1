#include "model/ppdparser/reader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <memory_resource>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/ppdparser/ppdio.h"
#include "model/ppdparser/ppdsource.h"
#include "platform/base/locale.h"
#include "platform/base/text.h"
#include "platform/base/wstr.h"

namespace PPDParser {
namespace {

// Rewrites of "*%" lines: the first row whose prefix starts the line applies.
struct HiddenKeyword {
    std::u16string_view prefix;
    std::u16string_view replacement;
    std::int32_t listIndex;
};

constexpr HiddenKeyword kHiddenKeywordTable[] = {
    {u"*%PS_Default", u"*Default", 4},
    {u"*%PS_", u"*", 4},
    {u"*%DM_Default", u"*Default", 4},
    {u"*%DM_", u"*", 4},
    {u"*%QZXUI_", u"*", 6},
    {u"*%QZXUI_Default", u"*Default", 6},
    {u"*%QZXNONUI_", u"*", 7},
    {u"*%QZXNONUI_Default", u"*Default", 7},
    {u"*%Range", u"*Range", 0},
    {u"*%UnitRange", u"*UnitRange", 0},
    {u"*%FloatRange", u"*FloatRange", 0},
    {u"*%JobNote", u"*JobNote", 0},
    {u"*%MixedMedia", u"*MixedMedia", 0},
};

// A rewrite never lengthens the line, so it is made in the line itself.
constexpr bool RewritesShorten() {
    for (const HiddenKeyword& row : kHiddenKeywordTable) {
        if (row.replacement.size() > row.prefix.size()) return false;
    }
    return true;
}
static_assert(RewritesShorten());

// Every prefix is "*%" and more, so its third character is there to compare.
constexpr bool PrefixesGoOnAfterThePercent() {
    for (const HiddenKeyword& row : kHiddenKeywordTable) {
        if (row.prefix.size() < 3 || row.prefix[2] == u' ' || row.prefix[2] == u'\t') return false;
    }
    return true;
}
static_assert(PrefixesGoOnAfterThePercent());

// Keyword prefixes reduced to "*", tested in this order.
struct KeywordPrefix {
    std::u16string_view prefix;
    std::int32_t prefixClass;
};

constexpr LANGID kSubLangDefault = 1;

constexpr KeywordPrefix kKeywordPrefixTable[] = {{u"*?", 2}, {u"*Default", 1}, {u"*Param", 3}};

struct Language {
    const char16_t* value;
    const char16_t* code;
    LANGID langId;
};

constexpr Language kLanguageTable[] = {
    {u"English", u"en", 0x0409},        {u"French", u"fr", 0x040C},
    {u"Italian", u"it", 0x0410},        {u"German", u"de", 0x0407},
    {u"Spanish", u"es", 0x040A},        {u"Portuguese", u"pt_BR", 0x0416},
    {u"Dutch", u"nl", 0x0413},          {u"Japanese", u"ja", 0x0411},
    {u"Chinese", u"zh_CN", 0x0804},     {u"SimpChinese", u"zh_hans", 0x0804},
    {u"TradChinese", u"zh_TW", 0x0404}, {u"Danish", u"da", 0x0406},
    {u"Finnish", u"fi", 0x040B},        {u"Norwegian", u"no", 0x0414},
    {u"Swedish", u"sv", 0x041D},        {u"Russian", u"ru", 0x0419},
    {u"Turkish", u"tr", 0x041F},        {u"Polish", u"pl", 0x0415},
    {u"Korean", u"ko_KR", 0x0412},      {u"Czech", u"cs_CZ", 0x0405},
};

// Character classes of the tokenizer, over the units of a narrow (ASCII) or a
// wide line alike: one bit per class in a table of the first 256 characters
// (no character above them is in any class).
enum CharClass : std::uint8_t {
    kLineEnd = 1,          // NUL, LF, CR: translations, symbol and raw values
    kBlank = 2,            // TAB, space (skipped)
    kKeywordEnd = 4,       // line end, blank, ":"
    kOptionEnd = 8,        // line end, blank, "/", ":"
    kQuoteEnd = 16,        // line end, '"'
    kStringEnd = 32,       // line end, "/"
    kTranslationEnd = 64,  // line end, ":" (also the numeric head of a range)
    kRunStart = 128,       // "<": a hex run in an option or its translation
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (const char c : {'\0', '\n', '\r'}) {
        classes[static_cast<unsigned char>(c)] |=
            kLineEnd | kKeywordEnd | kOptionEnd | kQuoteEnd | kStringEnd | kTranslationEnd;
    }
    for (const char c : {'\t', ' '})
        classes[static_cast<unsigned char>(c)] |= kBlank | kKeywordEnd | kOptionEnd;
    classes[':'] |= kKeywordEnd | kOptionEnd | kTranslationEnd;
    classes['/'] |= kOptionEnd | kStringEnd;
    classes['"'] |= kQuoteEnd;
    classes['<'] |= kRunStart;
    return classes;
}
constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

bool IsLineEnd(char16_t c) {
    return c <= u'\r' && (c == 0 || c == u'\n' || c == u'\r');
}
bool IsBlank(char16_t c) {
    return c == u'\t' || c == u' ';
}

// The character a unit of either kind of line stands for.
char16_t Unit(char c) {
    return static_cast<unsigned char>(c);
}
char16_t Unit(char16_t c) {
    return c;
}

// The first unit of a class from p; every line ends in one (its NUL).
// Narrow lines lie in room with sixteen bytes to spare behind their NUL:
// they are scanned sixteen bytes at a time, each compared with every member
// of the classes.
#if defined(__SSE2__)
template <std::uint8_t classes>
struct Members {
    static constexpr std::size_t Count() {
        std::size_t count = 0;
        for (std::size_t c = 0; c < 128; ++c) count += (kClasses[c] & classes) != 0;
        return count;
    }
    static constexpr std::array<char, Count()> List() {
        std::array<char, Count()> list{};
        std::size_t at = 0;
        for (std::size_t c = 0; c < 128; ++c) {
            if ((kClasses[c] & classes) != 0) list[at++] = static_cast<char>(c);
        }
        return list;
    }
};

template <std::uint8_t classes, std::size_t... I>
int MatchMask(__m128i bytes, std::index_sequence<I...>) {
    constexpr auto members = Members<classes>::List();
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(members[I])))), ...);
    return _mm_movemask_epi8(hits);
}

template <std::uint8_t classes>
const char* Scan(const char* p) {
    constexpr auto order = std::make_index_sequence<Members<classes>::Count()>{};
    for (;; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = MatchMask<classes>(bytes, order);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
}
#else
template <std::uint8_t classes>
const char* Scan(const char* p) {
    while ((kClasses[static_cast<unsigned char>(*p)] & classes) == 0) ++p;
    return p;
}
#endif
template <std::uint8_t classes>
const char16_t* Scan(const char16_t* p) {
    while (*p >= kClasses.size() || (kClasses[*p] & classes) == 0) ++p;
    return p;
}

// The same, noting whether a "<" came before it.
template <std::uint8_t classes, class Char>
const Char* ScanNotingRuns(const Char* p, bool& runs) {
    for (;;) {
        p = Scan<classes | kRunStart>(p);
        if (*p != Char{'<'}) return p;
        runs = true;
        ++p;
    }
}

template <class Char>
const Char* SkipBlanks(const Char* p) {
    while (IsBlank(Unit(*p))) ++p;
    return p;
}

// A text of a line: bytes of the line's page (0: ASCII), or UTF-16.
inline PPDText TextOf(const char* begin, const char* end, std::uint16_t page = 0) {
    return PPDText(std::string_view(begin, static_cast<std::size_t>(end - begin)), page);
}
inline PPDText TextOf(const char16_t* begin, const char16_t* end, std::uint16_t = 0) {
    return PPDText(std::u16string_view(begin, static_cast<std::size_t>(end - begin)));
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Whether a NUL-terminated line starts with the prefix (which holds no NUL).
template <class Char>
bool LineStartsWith(const Char* line, std::u16string_view prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Unit(line[i]) != prefix[i]) return false;
    }
    return true;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The narrow bytes of a run, widened with the code page. No page the system
// knows makes more characters than bytes, so one call into that much room
// does it.
void AppendBytes(const char* bytes, int size, UINT codePage, std::u16string& out) {
    if (size == 0) return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    const int written = MultiByteToWideChar(codePage, 0, bytes, size, out.data() + at, size);
    out.resize(at + static_cast<std::size_t>(written > 0 ? written : 0));
}

// Text outside "<" ... ">" is copied; inside, hex digit pairs are bytes in the
// code page (an odd last digit is dropped, other characters are ignored). A
// run without ">" runs to the end. A text without runs is the text as it
// stands; a decoded one is made in the scratch, in UTF-16.
template <class Char>
PPDText DecodeHexSubstrings(const Char* begin, const Char* end, UINT codePage,
                            std::uint16_t linePage, std::u16string& scratch) {
    const Char* run = std::find(begin, end, Char{'<'});
    if (run == end) return TextOf(begin, end, linePage);
    scratch.clear();
    const Char* p = begin;
    // A run holds at most half a line of bytes.
    char bytes[kPPDLineChars];
    for (;;) {
        TextOf(p, run, linePage).AppendTo(scratch);
        if (run == end) break;
        p = run + 1;
        int count = 0;
        int high = -1;
        for (; p < end && *p != Char{'>'}; ++p) {
            const int digit = HexDigit(Unit(*p));
            if (digit < 0) continue;
            if (high < 0) {
                high = digit;
            } else {
                bytes[count++] = static_cast<char>((high << 4) | digit);
                high = -1;
            }
        }
        if (p < end) ++p;  // the ">"
        AppendBytes(bytes, count, codePage, scratch);
        run = std::find(p, end, Char{'<'});
    }
    return std::u16string_view(scratch);
}

// Reading state of one statement: the current line (replaced by each
// continuation line, which may be of the other kind) and the stream to read
// continuations from. The texts are kept in the store together once the
// statement is whole; until then they are views, mostly into the line. Most
// values are one piece of one line, which stays where it is until then; a
// second piece, or a line about to be replaced, moves the value into a
// scratch text, where it grows (narrow while every piece is). The option and
// its translation move into scratch texts of their own before the line is
// replaced; the value translation is on the last line.
struct StatementReader {
    CBaseIO& io;
    UINT codePage;
    PPDStatement& s;
    CPPDSettings::Scratch& scratch;
    char16_t* wideLine;
    char* narrowLine;
    bool rangeHead = true;
    bool hasPiece = false;
    bool grown = false;
    bool grownNarrow = false;
    bool strayText = false;
    // The page of the current line's bytes when they are not ASCII (else 0),
    // and of the value's grown bytes.
    std::uint16_t linePage = 0;
    std::uint16_t grownPage = 0;
    // What the statement's texts are, known as they are made instead of
    // asked of each text at its end: a text in UTF-16 came in (a decoded hex
    // run, a widened continuation line), and the pages of its lines or-ed
    // (a statement's lines are read in one page: those not 0 are one).
    bool wide = false;
    std::uint16_t pages = 0;
    PPDText piece{};
    PPDText option{};
    PPDText optionTranslation{};
    PPDText valueTranslation{};

    static PPDText HoldText(const PPDText& text, std::u16string& wide, std::string& narrow) {
        if (text.IsBytes()) {
            if (text.Data() == narrow.data()) return text;
            return {narrow.assign(text.NarrowView()), text.CodePage()};
        }
        if (text.Data() == wide.data()) return text;
        return std::u16string_view(wide.assign(text.WideView()));
    }
    // Moves the option texts out of the line before it is replaced.
    void Hold() {
        option = HoldText(option, scratch.option, scratch.narrowOption);
        optionTranslation =
            HoldText(optionTranslation, scratch.translation, scratch.narrowTranslation);
    }

    void Append(const PPDText& text) {
        if (!grown && !hasPiece) {
            piece = text;
            hasPiece = true;
            return;
        }
        Grow(text);
    }
    // A second piece (rare): the value moves into the scratch.
    void Grow(const PPDText& text) {
        Spill();
        if (grownNarrow && text.IsBytes()) {
            scratch.narrowValue.append(text.NarrowView());
            // ASCII bytes read the same in the page of the others.
            grownPage = std::max(grownPage, text.CodePage());
            return;
        }
        if (grownNarrow) {
            // A piece in UTF-16: the value goes on in UTF-16.
            grownNarrow = false;
            scratch.value.clear();
            PPDText(scratch.narrowValue, grownPage).AppendTo(scratch.value);
        }
        text.AppendTo(scratch.value);
    }
    void Assign(const PPDText& text) {
        grown = false;
        piece = text;
        hasPiece = true;
    }
    void Spill() {
        if (grown) return;
        grown = true;
        grownNarrow = piece.IsBytes();
        grownPage = piece.CodePage();
        if (grownNarrow) {
            scratch.narrowValue.assign(piece.NarrowView());
        } else {
            scratch.value.assign(piece.WideView());
        }
    }
    PPDText Value() const {
        if (!grown) return piece;
        if (grownNarrow) return {scratch.narrowValue, grownPage};
        return std::u16string_view(scratch.value);
    }

    // One line of a quoted value from p: 1 when the closing quote is on it,
    // 2 when the value goes on past it.
    template <class Char>
    int QuotedLine(const Char* p) {
        const Char* q = Scan<kQuoteEnd>(p);
        if (*q == Char{'"'}) {
            Append(TextOf(p, q, linePage));
            ++s.valueParts;
            q = SkipBlanks(q + 1);
            if (*q == Char{'/'}) {
                valueTranslation = TextOf(q + 1, Scan<kLineEnd>(q + 1), linePage);
            } else if (!IsLineEnd(Unit(*q))) {
                // Text after the closing quote: the statement is not what
                // it says, and is dropped; the reading goes on behind it.
                strayText = true;
            }
            s.valueKind = kValueInvocation;
            return 1;
        }
        // The value goes on: keep this line with its own line end.
        const Char* end = q;
        while (*end != 0) ++end;
        Append(TextOf(p, end, linePage));
        ++s.valueParts;
        Spill();
        Hold();
        return 2;
    }

    // Reads the quoted value from just after its opening quote.
    template <class Char>
    int ReadQuotedValue(const Char* p) {
        if (QuotedLine(p) == 1) return 1;
        for (;;) {
            std::int32_t length = 0;
            bool narrow = false;
            if (!io.ReadLine(wideLine, narrowLine, kPPDLineBytes, &length, codePage, narrow,
                             &linePage))
                return 0;
            pages |= linePage;
            // A widened line turns the value UTF-16, which is not empty once
            // it goes on (its first line's end is in it).
            wide = wide || !narrow;
            if ((narrow ? QuotedLine(narrowLine) : QuotedLine(wideLine)) == 1) return 1;
        }
    }

    // Inline where every statement's value is read; a range's head (rare)
    // apart.
    template <class Char>
    [[gnu::always_inline]] int ParseValue(const Char* p) {
        p = SkipBlanks(p);
        if (IsLineEnd(Unit(*p))) return 1;
        if (rangeHead && s.Row() != nullptr && s.Row()->valueType == kValueRange)
            return ParseRange(p);
        if (*p == Char{'"'}) {
            if (!ReadQuotedValue(p + 1)) return 0;
            s.valueKind = !option.empty() || s.PrefixClass() == 2 ? kValueInvocation : kValueQuoted;
            return 1;
        }
        if (*p == Char{'^'}) {
            Append(TextOf(p + 1, Scan<kLineEnd>(p + 1), linePage));
            ++s.valueParts;
            s.valueKind = kValueSymbol;
            return 1;
        }
        const Char* q = Scan<kStringEnd>(p);
        Append(TextOf(p, q, linePage));
        ++s.valueParts;
        if (*q == Char{'/'}) valueTranslation = TextOf(q + 1, Scan<kLineEnd>(q + 1), linePage);
        s.valueKind = kValueString;
        return 1;
    }
    template <class Char>
    [[gnu::noinline]] int ParseRange(const Char* p) {
        rangeHead = false;
        const Char* q = Scan<kTranslationEnd>(p);
        if (*q != Char{':'}) {
            Assign(TextOf(p, q, linePage));
            s.valueParts = 1;
            return 1;
        }
        Assign(TextOf(p, q + 1, linePage));
        s.valueParts = 1;
        if (!ParseValue(q + 1)) return 0;
        if (s.valueKind == kValueInvocation) s.valueKind = kValueRange;
        return 1;
    }

    template <class Char>
    int ParseOptionAndValue(const Char* p) {
        p = SkipBlanks(p);
        bool optionRuns = false;
        const Char* optionEnd = ScanNotingRuns<kOptionEnd>(p, optionRuns);
        const Char* translation = nullptr;
        bool translationRuns = false;
        const Char* end = optionEnd;
        if (*end == Char{'/'}) {
            translation = end + 1;
            end = ScanNotingRuns<kTranslationEnd>(translation, translationRuns);
        }
        if (*end != Char{':'}) return 1;  // only the keyword counts
        option = optionRuns ? DecodeHexSubstrings(p, optionEnd, codePage, linePage, scratch.option)
                            : TextOf(p, optionEnd, linePage);
        if (translation != nullptr) {
            optionTranslation = translationRuns ? DecodeHexSubstrings(translation, end, codePage,
                                                                      linePage, scratch.translation)
                                                : TextOf(translation, end, linePage);
        }
        // A run decoded to nothing leaves an empty text, which any kind holds.
        if (optionRuns || translationRuns)
            wide = wide || (!option.IsBytes() && !option.empty()) ||
                   (!optionTranslation.IsBytes() && !optionTranslation.empty());
        if (IsLineEnd(Unit(end[1]))) {
            s.valueKind = kValueNone;
            return 1;
        }
        return ParseValue(end + 1);
    }
};

// The slot of a keyword among those met: a hash of its length and a few of
// its characters, cheap for every statement; keywords that share a slot take
// turns in it. A keyword gets the same slot from either kind of line.
template <class Char>
std::size_t SeenSlot(const Char* keyword, std::size_t n) {
    std::size_t h = n;
    if (n >= 2) {
        h = h * 31 + Unit(keyword[1]);
        h = h * 31 + Unit(keyword[n / 2]);
        h = h * 31 + Unit(keyword[n - 1]);
        h = h * 31 + Unit(keyword[n - 2]);
    }
    return h ^ (h >> 8);
}

// A keyword's second slot, tried when its first holds another: a hash of its
// quarters too, which tells apart the keywords that differ only near their
// start and so share a first slot, such as translations per language
// ("*de.Foo", "*fr.Foo", "*zh_CN.Foo", "*zh_TW.Foo"). Without it such
// keywords would be kept anew at nearly every turn.
template <class Char>
std::size_t SecondSeenSlot(const Char* keyword, std::size_t n) {
    std::size_t h = SeenSlot(keyword, n);
    if (n >= 4) {
        h = h * 31 + Unit(keyword[n / 4]);
        h = h * 31 + Unit(keyword[n * 3 / 4]);
    }
    return h ^ (h >> 8);
}

// What the four texts of a statement take when all are empty (their NULs).
constexpr std::size_t kNoTextsSize = 4;

// Keywords of the format's own structure: a "*%" line naming one of them is
// a commented-out statement.
bool IsStructure(std::int32_t id) {
    return id == kKwOpenUI || id == kKwCloseUI || id == kKwOpenGroup || id == kKwCloseGroup ||
           id == kKwUIConstraints || id == kKwNonUIConstraints;
}

const KeywordPrefix* FindKeywordPrefix(std::u16string_view keyword) {
    // Most keywords share no prefix's second character, and meet no compare.
    if (keyword.size() < 2) return nullptr;
    for (const KeywordPrefix& prefix : kKeywordPrefixTable) {
        if (keyword[1] == prefix.prefix[1] && StartsWith(keyword, prefix.prefix)) return &prefix;
    }
    return nullptr;
}

// "*DefaultPageSize", "*?PageSize" and "*ParamPageSize" all name "*PageSize".
void ReduceName(std::u16string_view name, const KeywordPrefix* prefix, std::u16string& out) {
    if (prefix == nullptr) {
        out.assign(name);
        return;
    }
    out.reserve(name.size() + 1 - prefix->prefix.size());
    out.assign(u"*");
    out.append(name.substr(prefix->prefix.size()));
}

// Hands an input's bytes on while the reader's allowance lasts. An input that
// goes on past it ends there, and the allowance is marked exceeded.
class AllowanceSource final : public CBaseIOPlugIn {
  public:
    AllowanceSource(CBaseIOPlugIn& input, std::uint64_t& left) : input_(input), left_(left) {}

    int Open(int mode) override { return input_.Open(mode); }
    int Close() override { return input_.Close(); }
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        std::uint32_t got = input_.Read(buffer, count);
        if (got > left_) {
            exceeded = true;
            got = static_cast<std::uint32_t>(left_);
        }
        left_ -= got;
        return got;
    }
    std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
    int Seek(std::uint32_t offset) override { return input_.Seek(offset); }

    bool exceeded = false;

  private:
    CBaseIOPlugIn& input_;
    std::uint64_t& left_;
};

// A text's name reduced as ReduceName does, in UTF-16: in the given memory
// unless the text is that name already.
std::u16string_view ReducedName(const PPDText& text, std::pmr::memory_resource* memory) {
    std::u16string wide;
    const std::u16string_view name = text.Widen(wide);
    const KeywordPrefix* prefix = FindKeywordPrefix(name);
    if (prefix == nullptr && !text.IsBytes()) return name;
    std::u16string reduced;
    ReduceName(name, prefix, reduced);
    auto* room = static_cast<char16_t*>(
        memory->allocate(reduced.size() * sizeof(char16_t), alignof(char16_t)));
    std::copy(reduced.begin(), reduced.end(), room);
    return {room, reduced.size()};
}

}  // namespace

CPPDSettings::CPPDSettings(CBaseFileIOPlugIn* source) {
    if (source != nullptr) {
        template_ = source->CreateSibling(nullptr, 0);
    } else {
        template_ = std::make_unique<CFileIOPlugIn>(nullptr);
    }
}

CPPDSettings::~CPPDSettings() {
    DestroyEntries();
}

void CPPDSettings::DestroyEntries() {
    for (auto& list : lists_) {
        for (CPPDEntry* entry : list) std::destroy_at(entry);
        list.clear();
    }
    uiConstraints_ = nullptr;
    nonUIConstraints_ = nullptr;
}

int CPPDSettings::Parse(const char16_t* name, CBaseFileIOPlugIn* source) {
    if (name == nullptr || failed_) return 0;
    // Memory running out fails the reading; nothing is thrown out of it.
    try {
        return ParseFile(name, source != nullptr ? source : template_.get(), 0);
    } catch (const std::exception&) {
        reading_.clear();
        failed_ = true;
        return 0;
    }
}

bool CPPDSettings::IsBeingRead(const OpenInput& input) const {
    for (const OpenInput& open : reading_) {
        if (input.identified && open.identified
                ? input.device == open.device && input.inode == open.inode
                : input.name == open.name) {
            return true;
        }
    }
    return false;
}

int CPPDSettings::ParseStatement(CBaseIO& io, const PPDStatement*& statement) {
    return ReadStatement(io, statement);
}

inline int CPPDSettings::ReadStatement(CBaseIO& io, const PPDStatement*& statement) {
    statement = nullptr;
    char16_t wide[kPPDLineChars];
    char* narrow = scratch_.narrowLine.data();
    std::int32_t length = 0;
    bool isNarrow = false;
    std::uint16_t page = 0;
    if (!io.ReadLine(wide, narrow, kPPDLineBytes, &length, codePage_, isNarrow, &page)) return 1;
    if (length < 2) return 1;
    return isNarrow ? ParseLine(io, narrow, wide, narrow, page, statement)
                    : ParseLine(io, wide, wide, narrow, 0, statement);
}

int CPPDSettings::ParseFile(const char16_t* name, CBaseFileIOPlugIn* source, int depth) {
    if (source == nullptr) return 0;
    // Without room for the source or the stream's buffer (memory ran out)
    // the reading fails; a source that does not open is an input missing,
    // unless it is there and broken (it fails the reading: a configuration
    // made without it would be cached as whole).
    std::unique_ptr<CBaseFileIOPlugIn> input = source->CreateSibling(name, langId_);
    if (!input) {
        failed_ = true;
        return 0;
    }
    AllowanceSource allowance(*input, bytesLeft_);
    CFunctIO io(&allowance);
    if ((io.GetState() != CBaseIO::kOpen && io.GetStatus() != CBaseIO::kSourceOpenFailed) ||
        input->Broken()) {
        failed_ = true;
        return 0;
    }
    OpenInput open{name};
    open.identified =
        io.GetState() == CBaseIO::kOpen && input->GetIdentity(open.device, open.inode);
    // An input being read is not read again inside itself, whatever name
    // reached it this time: that is a cycle.
    if (IsBeingRead(open)) return 1;
    // The first input tells how much the store will hold.
    if (store_.Statements().empty() && io.GetState() == CBaseIO::kOpen)
        store_.ExpectInput(input->Size());
    // The first file Parse is given (the PPD) tells when it was written: the
    // configuration's cache keeps that time.
    if (depth == 0 && !inputStampTaken_) {
        inputStampTaken_ = true;
        if (io.GetState() == CBaseIO::kOpen) inputStamp_ = input->WriteStamp();
    }
    reading_.push_back(std::move(open));
    int ok = 1;
    while (ok && io.GetStatus() == 0 && !failed_) {
        const PPDStatement* statement = nullptr;
        ok = ReadStatement(io, statement);
        if (!ok || statement == nullptr) continue;
        const PPDKeywordRow* const row = statement->Row();
        const std::int32_t id = row != nullptr ? row->id : 0;
        if (id == kKwInclude && statement->valueKind == kValueQuoted && statement->validity == 0) {
            std::u16string path;
            // Includes nest only so deep.
            std::u16string included;
            if (depth + 1 < kMaxIncludeDepth &&
                MakeIncludePath(name, statement->Value().Widen(included), path)) {
                ParseFile(path.c_str(), source, depth + 1);
            }
            continue;
        }
        if (id == kKwLanguageEncoding && statement->valueKind == kValueString) {
            languageEncoding_ = statement->Value().Str();
            continue;
        }
        if (id == kKwLanguageVersion && statement->valueKind == kValueString) {
            SetLanguage(statement->Value().Str());
        }
        if (store_.Statements().size() >= kMaxPPDStatements) {
            failed_ = true;
            break;
        }
        store_.KeepStatement();
    }
    reading_.pop_back();
    if (allowance.exceeded || input->Broken()) failed_ = true;
    if (failed_) return 0;
    return ok || io.GetStatus() == 7 ? 1 : 0;
}

namespace {

// Whether a line's bytes are the units of a stored ASCII keyword: asked for
// every statement, and short. Eight at a time, widened, the last eight
// overlapping those before (no byte past either text is read).
[[gnu::always_inline]] inline bool SameAsUnits(const char16_t* units, const char* bytes,
                                               std::size_t n) {
#if defined(__SSE2__)
    const auto same = [units, bytes](std::size_t at) {
        const __m128i widened = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at)), _mm_setzero_si128());
        const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
        return _mm_movemask_epi8(_mm_cmpeq_epi16(widened, stored)) == 0xFFFF;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (!same(i)) return false;
        }
        return same(n - 8);
    }
#endif
    for (std::size_t i = 0; i < n; ++i) {
        if (units[i] != static_cast<unsigned char>(bytes[i])) return false;
    }
    return true;
}

}  // namespace

inline bool CPPDSettings::IsSeen(const SeenKeyword& seen, const char* keyword, std::size_t n) {
    return seen.ascii != nullptr && SameAsUnits(seen.ascii, keyword, n);
}

template <class Char>
int CPPDSettings::ParseLine(CBaseIO& io, Char* line, char16_t* wideLine, char* narrowLine,
                            std::uint16_t linePage, const PPDStatement*& statement) {
    if (line[0] != Char{'*'}) return 1;

    // "*%" lines: our hidden keywords become plain ones, other private ones
    // keep their name in list 7, and "*%" with a blank is a comment. Every
    // rewrite is shorter than what it replaces: it is made in the line.
    Char* start = line;
    std::int32_t hiddenList = 0;
    bool commented = false;
    if (line[1] == Char{'%'}) {
        // No prefix has a blank third: a comment line ("*%" and a blank) is
        // out at once, and only rows of the line's third character are tried.
        const HiddenKeyword* hidden = nullptr;
        for (const HiddenKeyword& row : kHiddenKeywordTable) {
            if (row.prefix[2] == Unit(line[2]) && LineStartsWith(line, row.prefix)) {
                hidden = &row;
                break;
            }
        }
        if (hidden != nullptr) {
            start = line + (hidden->prefix.size() - hidden->replacement.size());
            for (std::size_t i = 0; i < hidden->replacement.size(); ++i)
                start[i] = static_cast<Char>(hidden->replacement[i]);
            hiddenList = hidden->listIndex;
        } else if (line[2] != 0 && !IsBlank(Unit(line[2])) && !IsLineEnd(Unit(line[2]))) {
            start = line + 1;
            *start = Char{'*'};
            hiddenList = 7;
            commented = true;
        } else {
            return 1;
        }
    }

    PPDStatement& s = store_.NextStatement();
    const Char* keywordEnd = Scan<kKeywordEnd>(start);
    const char16_t ended = Unit(*keywordEnd);
    const auto n = static_cast<std::size_t>(keywordEnd - start);
    const std::size_t slot = SeenSlot(start, n) & (kSeenKeywords - 1);
    SeenKeyword& seen = seen_[slot];
    if (seenLength_[slot] != n || !IsSeen(seen, start, n)) KeepSeen(start, n, slot, linePage);
    s.SetKeyword(*seen.keyword);
    const PPDKeywordRow* const row = seen.keyword->row;
    s.listIndex = row != nullptr ? row->listIndex : 0;

    StatementReader reader{io, codePage_, s, scratch_, wideLine, narrowLine};
    reader.linePage = linePage;
    reader.pages = linePage;
    int ok = 1;
    const Char* rest = ended != 0 ? keywordEnd + 1 : keywordEnd;
    if (row != nullptr && row->valueType == kValueRaw) {
        reader.Assign(TextOf(rest, Scan<kLineEnd>(rest), linePage));
        s.valueParts = 1;
        s.valueKind = kValueRaw;
    } else if (ended == u':') {
        ok = reader.ParseValue(rest);
    } else if (IsLineEnd(ended)) {
        s.valueKind = kValueNone;
    } else {
        ok = reader.ParseOptionAndValue(rest);
    }
    if (!ok) return 0;
    if (reader.strayText) return 1;
    // A commented-out statement of the format's own structure, or a default,
    // stays the comment it is: it never opens, closes or constrains anything,
    // nor replaces a default the PPD states in the open.
    if (commented && (s.PrefixClass() == 1 || (row != nullptr && IsStructure(row->id)))) {
        return 1;
    }
    s.fromComment = commented;
    const PPDText value = reader.Value();
    const std::size_t size = PPDStatement::TextsSize(reader.option, reader.optionTranslation,
                                                     reader.valueTranslation, value);
    // A statement without texts keeps the shared empty ones; texts of lines
    // read as bytes are kept as their bytes, with their page when one of them
    // was not ASCII (all of a statement's lines are read in one page, so the
    // pages that are not 0 are one).
    if (size > kNoTextsSize) {
        // A line read as bytes makes bytes of its page, but for what the
        // reader noted; a widened first line makes UTF-16 (its texts asked).
        bool bytes = !reader.wide;
        std::uint16_t page = reader.pages;
        if constexpr (!std::is_same_v<Char, char>) {
            bytes = (reader.option.IsBytes() || reader.option.empty()) &&
                    (reader.optionTranslation.IsBytes() || reader.optionTranslation.empty()) &&
                    (reader.valueTranslation.IsBytes() || reader.valueTranslation.empty()) &&
                    (value.IsBytes() || value.empty());
            page = static_cast<std::uint16_t>(
                reader.option.CodePage() | reader.optionTranslation.CodePage() |
                reader.valueTranslation.CodePage() | value.CodePage());
        }
        const bool set =
            bytes ? s.SetTexts(store_.AllocateBytes(size + (page != 0 ? sizeof page : 0)),
                               reader.option, reader.optionTranslation, reader.valueTranslation,
                               value, page)
                  : s.SetTexts(store_.Allocate(size), reader.option, reader.optionTranslation,
                               reader.valueTranslation, value);
        if (!set) return 0;
    }
    if (s.listIndex == 0) s.listIndex = hiddenList;
    if (row != nullptr) {
        if (row->hasOption && reader.option.empty()) {
            s.validity = 2;
        } else if (s.valueKind != row->valueType) {
            s.validity = 3;
        }
    }
    statement = &s;
    return 1;
}

template <class Char>
void CPPDSettings::KeepSeen(const Char* keyword, std::size_t n, std::size_t slot,
                            std::uint16_t linePage) {
    SeenKeyword& seen = seen_[slot];
    const std::size_t second = SecondSeenSlot(keyword, n) & (kSeenKeywords - 1);
    if (seenLength_[second] == n && IsSeen(seen_[second], keyword, n)) {
        seen = seen_[second];
    } else {
        // A keyword runs to the line's end at most: its length fits.
        char16_t widened[kPPDLineChars];
        TextOf(keyword, keyword + n, linePage).CopyTo(widened);
        const std::u16string_view written(widened, n);
        const KeywordPrefix* prefix = FindKeywordPrefix(written);
        seen.keyword = store_.KeepKeyword(written, prefix != nullptr ? prefix->prefix.size() : 0,
                                          CPPDStmtInfo().FindPPDKeyword(written),
                                          prefix != nullptr ? prefix->prefixClass : 0);
        // ASCII lines find it again by its bytes (bytes of a page are
        // another page's characters after a language switch), where the
        // stored units are those bytes.
        // An ASCII line's bytes are (page 0).
        bool ascii = std::is_same_v<Char, char> && linePage == 0;
        if (!ascii) {
            ascii = true;
            for (std::size_t i = 0; i < n && ascii; ++i)
                ascii = Unit(keyword[i]) < 0x80 && widened[i] == Unit(keyword[i]);
        }
        seen.ascii = ascii ? seen.keyword->written : nullptr;
        seen_[second] = seen;
        seenLength_[second] = static_cast<std::uint16_t>(n);
    }
    seenLength_[slot] = static_cast<std::uint16_t>(n);
}

std::u16string_view CPPDSettings::KeptKeyword(std::u16string_view text) const {
    const std::size_t n = text.size();
    if (n == 0 || n > UINT16_MAX) return {};
    for (const std::size_t slot : {SeenSlot(text.data(), n), SecondSeenSlot(text.data(), n)}) {
        const std::size_t at = slot & (kSeenKeywords - 1);
        if (seenLength_[at] == n && IsSeen(seen_[at], text.data(), n))
            return {seen_[at].keyword->written, n};
    }
    return {};
}

bool CPPDSettings::IsSeen(const SeenKeyword& seen, const char16_t* keyword, std::size_t n) {
    return std::memcmp(seen.keyword->written, keyword, n * sizeof(char16_t)) == 0;
}

void CPPDSettings::SetLanguage(const char16_t* value) {
    if (value != nullptr) SetLanguage(std::u16string_view(value));
}

void CPPDSettings::SetLanguage(std::u16string_view value) {
    const Language* language = nullptr;
    for (const Language& row : kLanguageTable) {
        if (CompareIgnoringCase(value, row.value) == 0) {
            language = &row;
            break;
        }
    }
    if (language == nullptr) return;
    char16_t codePage[10];
    LANGID langId = language->langId;
    if (!GetLocaleInfoW(MAKELCID(langId, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE, codePage,
                        10)) {
        langId = static_cast<LANGID>((kSubLangDefault << 10) | (langId & 0x3ff));
        if (!GetLocaleInfoW(MAKELCID(langId, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE, codePage,
                            10)) {
            return;
        }
    }
    codePage_ = static_cast<std::uint16_t>(_wtoi(codePage));
    langId_ = langId;
    languageCode_ = language->code;
    if (value == u"Chinese" && languageEncoding_ == u"BIG5") {
        languageCode_ = u"zh_TW";
        codePage_ = 950;
        langId_ = 1028;
    }
    if (value == u"Czech" || value == u"Korean" || value == u"Polish") codePage_ = CP_UTF8;
}

namespace {

// The entries of each list by name, and the inputs and answer of the last
// lookup: runs of one keyword (thousands of *UIConstraints lines) find their
// entry again without building the name. Only the last lookup may have made
// an entry since, so its answer still holds. Names are the entries' own
// texts, which live in the store. Entries are known by the order they were
// made in, which also finds how many statements each of their lists takes.
struct EntryIndex {
    static constexpr std::uint32_t kNone = UINT32_MAX;
    using ByName = std::pmr::unordered_map<std::u16string_view, std::uint32_t,
                                           std::hash<std::u16string_view>, SameUnitsEqual>;
    explicit EntryIndex(std::pmr::memory_resource* memory)
        : byName{ByName(memory), ByName(memory), ByName(memory), ByName(memory),
                 ByName(memory), ByName(memory), ByName(memory), ByName(memory)},
          made(memory),
          counts(memory) {}

    std::array<ByName, kPPDListCount> byName;
    std::pmr::vector<CPPDEntry*> made;
    // Per entry, the statements its lists take: options, related, parameters.
    std::pmr::vector<std::array<std::uint32_t, 3>> counts;
    std::u16string option;  // a narrow option, in UTF-16
    std::u16string_view lastSource;
    std::u16string name;
    std::int32_t lastListIndex = -1;
    int lastCurrent = -1;
    std::uint32_t last = kNone;
};
static_assert(kPPDListCount == 8, "one index per list");
// An entry's number and two bits of a list fit in a filed statement's place.
static_assert(kMaxPPDStatements < EntryIndex::kNone >> 2, "entries are fewer than statements");

// The filing's first piece of memory: a PPD of a few hundred statements
// files in it.
constexpr std::size_t kFilingMemory = 16 * 1024;

std::int32_t EntryKindOf(std::int32_t id) {
    switch (id) {
        case kKwRange:
        case kKwUnitRange:
            return kEntryRange;
        case kKwFloatRange:
            return kEntryFloatRange;
        case kKwJobNote:
            return kEntryJobNote;
        case kKwStringSoup:
            return kEntryStringSoup;
        case kKwMixedMedia:
            return kEntryMixedMedia;
        case kKwUIConstraints:
        case kKwNonUIConstraints:
            return kEntryConstraints;
        default:
            return kEntryOption;
    }
}

// The entry a statement outside UI blocks belongs to, made (in the store)
// when missing; keep gives a new entry's name a lasting copy.
template <class KeepName>
std::uint32_t FileEntry(const PPDStatement& s, int current,
                        std::array<std::vector<CPPDEntry*>, kPPDListCount>& lists,
                        EntryIndex& index, CPPDStore& store, KeepName&& keep) {
    const std::int32_t id = s.Id();
    const std::int32_t kind = EntryKindOf(id);
    const bool namedByOption = id == kKwOpenUI || (kind >= kEntryRange && kind <= kEntryMixedMedia);
    const PPDText option = s.Option();
    // A name widened into the index's scratch lasts only until the next one.
    const bool widened = namedByOption && option.IsBytes();
    const std::u16string_view source = namedByOption ? option.Widen(index.option) : s.Keyword();
    std::int32_t listIndex = s.listIndex;
    if (id == kKwOpenUI) {
        // A UI block goes where its own keyword's row says, else to the group
        // it is in, and outside groups to list 5.
        const PPDKeywordRow* row = CPPDStmtInfo().FindPPDKeyword(source);
        listIndex = row != nullptr ? row->listIndex : 0;
        if (current == 1) current = 5;
    }
    // The same text, list and group give the same name and list.
    if (index.last != EntryIndex::kNone && index.lastListIndex == listIndex &&
        index.lastCurrent == current && SameUnits(index.lastSource, source)) {
        return index.last;
    }
    // The name is built in the index's own text, whose room outlives each
    // lookup: a name already listed costs no allocation.
    const KeywordPrefix* prefix = FindKeywordPrefix(source);
    std::u16string& name = index.name;
    ReduceName(source, prefix, name);
    int target = listIndex != 0 ? listIndex : current;
    if (target == 7 && index.byName[6].count(name) != 0) target = 6;
    auto& byName = index.byName[target];
    auto found = byName.find(name);
    if (found == byName.end()) {
        // An unprefixed name is the statement's own text, already stored.
        const std::u16string_view kept = prefix == nullptr && !widened ? source : keep(name);
        CPPDEntry* made = std::pmr::polymorphic_allocator<>(store.Memory())
                              .new_object<CPPDEntry>(kept, kind, store.Memory());
        lists[target].push_back(made);
        found = byName.emplace(kept, static_cast<std::uint32_t>(index.made.size())).first;
        index.made.push_back(made);
        index.counts.push_back({});
    }
    const std::uint32_t entry = found->second;
    // The next statement compares its name with this one's only while it
    // stays where it is.
    index.last = widened ? EntryIndex::kNone : entry;
    index.lastSource = source;
    index.lastListIndex = listIndex;
    index.lastCurrent = current;
    return entry;
}

}  // namespace

int CPPDSettings::BuildLists() {
    // The texts reading grew in are not kept beside the entries.
    std::u16string().swap(scratch_.value);
    std::u16string().swap(scratch_.option);
    std::u16string().swap(scratch_.translation);
    std::string().swap(scratch_.narrowValue);
    std::string().swap(scratch_.narrowOption);
    std::string().swap(scratch_.narrowTranslation);
    DestroyEntries();
    if (failed_) return 0;
    // Memory running out fails the filing; nothing is thrown out of it.
    try {
        return FileStatements();
    } catch (const std::exception&) {
        DestroyEntries();
        failed_ = true;
        return 0;
    }
}

int CPPDSettings::FileStatements() {
    // What only the filing needs goes when it ends, and is not left in the
    // store beside the statements and entries that stay; its large pieces go
    // to the kept chunks, for the next build's filing.
    CKeptChunkMemory kept;
    std::pmr::monotonic_buffer_resource filing(kFilingMemory, &kept);
    EntryIndex index(&filing);
    // The keys the PPD opens in the open, in UI and job-control blocks alike:
    // a "*%" line naming one of them is a commented-out option, wherever it
    // stands. (A job-control block's opening line is never valid by its row,
    // whose value is quoted where the line's is a word: its row tells it.)
    std::pmr::unordered_set<std::u16string_view, std::hash<std::u16string_view>, SameUnitsEqual>
        opened(&filing);
    for (const PPDStatement* s : store_.Statements()) {
        const bool opens =
            s->Id() == kKwOpenUI || (s->Row() != nullptr && s->Row()->id == kKwJCLOpenUI);
        if (opens && !s->fromComment && !s->Option().empty())
            opened.insert(ReducedName(s->Option(), &filing));
    }
    // A name made of an option ("*OpenUI *PageSize") is mostly a keyword
    // of the PPD too, whose text the store holds already.
    const auto keepName = [this](std::u16string_view name) {
        const std::u16string_view kept = KeptKeyword(name);
        return kept.empty() ? store_.Keep(name) : kept;
    };
    // Each statement's entry and list are found first and the lists
    // counted, so that the lists are made at their size before they are
    // filled. A statement's place: its entry's number, then two bits of the
    // list.
    std::pmr::vector<std::uint32_t> filedTo(&filing);
    filedTo.reserve(store_.Statements().size());
    int current = 1;
    std::uint32_t block = EntryIndex::kNone;
    for (const PPDStatement* filed : store_.Statements()) {
        const PPDStatement& s = *filed;
        std::uint32_t& to = filedTo.emplace_back(EntryIndex::kNone);
        if (s.fromComment && opened.count(s.Keyword()) != 0) continue;
        const std::int32_t id = s.Id();
        if (id == kKwOpenGroup) {
            // Groups do not nest: a group opened inside another is ignored.
            if (current == 1) {
                current = s.Value() == u"InstallableOptions" ? 2
                          : s.Value() == u"DriverProperties" ? 3
                                                             : 5;
            }
            continue;
        }
        if (id == kKwCloseGroup) {
            current = 1;
            continue;
        }
        if (id == kKwOpenSubGroup || id == kKwCloseSubGroup) continue;
        if (id == kKwCloseUI) {
            block = EntryIndex::kNone;
            continue;
        }
        // Inside a UI block every statement belongs to the block, except a
        // default line of another key: a default names its own key, and is
        // filed as if it stood outside the block. Its key is the block's when
        // the names differ only in case, as keyword lookup compares them
        // (real PPDs write "*DefaultColorMODEL" in "*OpenUI *ColorModel").
        const bool ownDefault = s.PrefixClass() != 1 || block == EntryIndex::kNone ||
                                SameIgnoringCase(s.Keyword(), index.made[block]->Name());
        to = block != EntryIndex::kNone && ownDefault
                 ? block
                 : FileEntry(s, current, lists_, index, store_, keepName);
        if (id == kKwOpenUI && block == EntryIndex::kNone) block = to;
        CPPDEntry* entry = index.made[to];
        const CPPDEntry::Filed list = entry->ListOf(s);
        if (list != CPPDEntry::kFiledNone) ++index.counts[to][list - CPPDEntry::kFiledOption];
        to = to << 2 | list;
        if (id == kKwUIConstraints && uiConstraints_ == nullptr) uiConstraints_ = entry;
        if (id == kKwNonUIConstraints && nonUIConstraints_ == nullptr) nonUIConstraints_ = entry;
    }
    // The lists of entries grew by doubling: they keep just their entries.
    for (auto& list : lists_) list.shrink_to_fit();
    std::size_t filed = 0;
    for (const auto& [options, related, params] : index.counts) filed += options + related + params;
    store_.ExpectMore(filed * sizeof(const PPDStatement*));
    for (std::size_t i = 0; i < index.made.size(); ++i) {
        const auto& [options, related, params] = index.counts[i];
        index.made[i]->Reserve(options, related, params);
    }
    std::size_t at = 0;
    for (const PPDStatement* s : store_.Statements()) {
        const std::uint32_t to = filedTo[at++];
        if (to != EntryIndex::kNone)
            index.made[to >> 2]->AddStatement(*s, static_cast<CPPDEntry::Filed>(to & 3));
    }
    return 1;
}

bool MakeIncludePath(const char16_t* including, std::u16string_view included,
                     std::u16string& path) {
    auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    auto hasDrive = [](std::u16string_view name) { return name.size() >= 2 && name[1] == u':'; };
    if (included.empty()) return false;
    std::u16string result;
    bool bare = !hasDrive(included);
    for (char16_t c : included) bare = bare && !isSeparator(c);
    if (bare && including != nullptr) {
        const std::u16string_view from(including);
        std::size_t folderEnd = hasDrive(from) ? 2 : 0;
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (isSeparator(from[i])) folderEnd = i + 1;
        }
        result.assign(from.substr(0, folderEnd));
    }
    result.append(included);
    // A longer path is refused, never cut short into the name of another file.
    if (result.size() >= MAX_PATH) return false;
    path = std::move(result);
    return true;
}

}  // namespace PPDParser
