#include "model/ppdparser/reader.h"

#include <algorithm>
#include <unordered_map>

#include "model/ppdparser/ppdio.h"
#include "model/ppdparser/ppdsource.h"
#include "platform/locale.h"
#include "platform/text.h"
#include "platform/wstr.h"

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

// Character classes of the tokenizer. Every class is made of characters up
// to ':', so the letters that make up most of a line are out at one compare.
constexpr char16_t kLastDelimiter = u':';
bool IsLineEnd(char16_t c) {
    return c <= u'\r' && (c == 0 || c == u'\n' || c == u'\r');
}
bool IsBlank(char16_t c) {
    return c == u'\t' || c == u' ';
}
bool EndsKeyword(char16_t c) {
    return c <= kLastDelimiter && (IsLineEnd(c) || IsBlank(c) || c == u':');
}
bool EndsOption(char16_t c) {
    return c <= kLastDelimiter && (EndsKeyword(c) || c == u'/');
}
bool EndsQuote(char16_t c) {
    return c <= kLastDelimiter && (IsLineEnd(c) || c == u'"');
}
bool EndsString(char16_t c) {
    return c <= kLastDelimiter && (IsLineEnd(c) || c == u'/');
}
bool EndsRange(char16_t c) {
    return c <= kLastDelimiter && (IsLineEnd(c) || c == u':');
}
bool EndsTranslation(char16_t c) {
    return c <= kLastDelimiter && (IsLineEnd(c) || c == u':');
}

template <class Ends>
const char16_t* Scan(const char16_t* p, Ends ends) {
    while (!ends(*p)) ++p;
    return p;
}

const char16_t* SkipBlanks(const char16_t* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The narrow bytes of a run, widened with the code page.
void AppendBytes(const std::string& bytes, UINT codePage, std::u16string& out) {
    if (bytes.empty()) return;
    const int size = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (needed <= 0) return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(needed));
    const int written =
        MultiByteToWideChar(codePage, 0, bytes.data(), size, out.data() + at, needed);
    out.resize(at + static_cast<std::size_t>(written > 0 ? written : 0));
}

// Text outside "<" ... ">" is copied; inside, hex digit pairs are bytes in the
// code page (an odd last digit is dropped, other characters are ignored). A
// run without ">" runs to the end.
std::u16string DecodeHexSubstrings(const char16_t* begin, const char16_t* end, UINT codePage) {
    std::u16string out;
    out.reserve(static_cast<std::size_t>(end - begin));
    const char16_t* p = begin;
    while (p < end) {
        const char16_t* run = std::find(p, end, u'<');
        out.append(p, run);
        if (run == end) break;
        p = run + 1;
        std::string bytes;
        int high = -1;
        for (; p < end && *p != u'>'; ++p) {
            const int digit = HexDigit(*p);
            if (digit < 0) continue;
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<char>((high << 4) | digit));
                high = -1;
            }
        }
        if (p < end) ++p;  // the ">"
        AppendBytes(bytes, codePage, out);
    }
    return out;
}

// Reading state of one statement: the current line (replaced by each
// continuation line) and the stream to read continuations from.
struct StatementReader {
    CBaseIO& io;
    UINT codePage;
    PPDStatement& s;
    bool rangeHead = true;

    // Reads the quoted value from just after its opening quote.
    int ReadQuotedValue(const char16_t* p, char16_t* line) {
        for (;;) {
            const char16_t* q = Scan(p, EndsQuote);
            if (*q == u'"') {
                s.value.append(p, q);
                ++s.valueParts;
                q = SkipBlanks(q + 1);
                if (*q == u'/') {
                    s.valueTranslation.assign(q + 1, Scan(q + 1, IsLineEnd));
                } else if (!IsLineEnd(*q)) {
                    return 0;  // garbage after the closing quote
                }
                s.valueKind = kValueInvocation;
                return 1;
            }
            // The value goes on: keep this line with its own line end.
            const char16_t* end = q;
            while (*end != 0) ++end;
            s.value.append(p, end);
            ++s.valueParts;
            std::int32_t length = 0;
            if (!io.ReadLine(line, kPPDLineBytes, &length, codePage)) return 0;
            p = line;
        }
    }

    int ParseValue(const char16_t* p, char16_t* line) {
        p = SkipBlanks(p);
        if (IsLineEnd(*p)) return 1;
        if (rangeHead && s.row != nullptr && s.row->valueType == kValueRange) {
            rangeHead = false;
            const char16_t* q = Scan(p, EndsRange);
            if (*q != u':') {
                s.value.assign(p, q);
                s.valueParts = 1;
                return 1;
            }
            s.value.assign(p, q + 1);
            s.valueParts = 1;
            if (!ParseValue(q + 1, line)) return 0;
            if (s.valueKind == kValueInvocation) s.valueKind = kValueRange;
            return 1;
        }
        if (*p == u'"') {
            if (!ReadQuotedValue(p + 1, line)) return 0;
            s.valueKind = !s.option.empty() || s.prefixClass == 2 ? kValueInvocation : kValueQuoted;
            return 1;
        }
        if (*p == u'^') {
            s.value.append(p + 1, Scan(p + 1, IsLineEnd));
            ++s.valueParts;
            s.valueKind = kValueSymbol;
            return 1;
        }
        const char16_t* q = Scan(p, EndsString);
        s.value.append(p, q);
        ++s.valueParts;
        if (*q == u'/') s.valueTranslation.assign(q + 1, Scan(q + 1, IsLineEnd));
        s.valueKind = kValueString;
        return 1;
    }

    int ParseOptionAndValue(const char16_t* p, char16_t* line) {
        p = SkipBlanks(p);
        const char16_t* optionEnd = Scan(p, EndsOption);
        const char16_t* translation = nullptr;
        const char16_t* end = optionEnd;
        if (*end == u'/') {
            translation = end + 1;
            end = Scan(translation, EndsTranslation);
        }
        if (*end != u':') return 1;  // only the keyword counts
        s.option = DecodeHexSubstrings(p, optionEnd, codePage);
        if (translation != nullptr) {
            s.optionTranslation = DecodeHexSubstrings(translation, end, codePage);
        }
        if (IsLineEnd(end[1])) {
            s.valueKind = kValueNone;
            return 1;
        }
        return ParseValue(end + 1, line);
    }
};

const KeywordPrefix* FindKeywordPrefix(std::u16string_view keyword) {
    for (const KeywordPrefix& prefix : kKeywordPrefixTable) {
        if (StartsWith(keyword, prefix.prefix)) return &prefix;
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

void ReduceKeyword(PPDStatement& s) {
    const KeywordPrefix* prefix = FindKeywordPrefix(s.keywordWritten);
    s.prefixClass = prefix != nullptr ? prefix->prefixClass : 0;
    ReduceName(s.keywordWritten, prefix, s.keyword);
}

}  // namespace

CPPDSettings::CPPDSettings(CBaseFileIOPlugIn* source) {
    if (source != nullptr) {
        template_ = source->CreateSibling(nullptr, 0);
    } else {
        template_ = std::make_unique<CFileIOPlugIn>(nullptr);
    }
}

CPPDSettings::~CPPDSettings() = default;

int CPPDSettings::Parse(const char16_t* name, CBaseFileIOPlugIn* source) {
    if (name == nullptr) return 0;
    return ParseFile(name, source != nullptr ? source : template_.get(), 0);
}

bool CPPDSettings::IsBeingRead(const std::u16string& name) const {
    for (const std::u16string& open : reading_) {
        if (open == name) return true;
    }
    return false;
}

int CPPDSettings::ParseFile(const char16_t* name, CBaseFileIOPlugIn* source, int depth) {
    if (source == nullptr) return 0;
    std::unique_ptr<CBaseFileIOPlugIn> input = source->CreateSibling(name, langId_);
    if (!input) return 0;
    CFunctIO io(input.get());
    reading_.emplace_back(name);
    int ok = 1;
    while (ok && io.GetStatus() == 0) {
        std::unique_ptr<PPDStatement> statement;
        ok = ParseStatement(io, statement);
        if (!ok || !statement) continue;
        const std::int32_t id = statement->row != nullptr ? statement->row->id : 0;
        if (id == kKwInclude && statement->valueKind == kValueQuoted && statement->validity == 0) {
            std::u16string path;
            // Includes nest only so deep and never re-enter an input being read.
            if (depth + 1 < kMaxIncludeDepth && MakeIncludePath(name, statement->value, path) &&
                !IsBeingRead(path)) {
                ParseFile(path.c_str(), source, depth + 1);
            }
            continue;
        }
        if (id == kKwLanguageEncoding && statement->valueKind == kValueString) {
            languageEncoding_ = statement->value;
            continue;
        }
        if (id == kKwLanguageVersion && statement->valueKind == kValueString) {
            SetLanguage(statement->value.c_str());
        }
        statements_.push_back(std::move(statement));
    }
    reading_.pop_back();
    return ok || io.GetStatus() == 7 ? 1 : 0;
}

int CPPDSettings::ParseStatement(CBaseIO& io, std::unique_ptr<PPDStatement>& statement) {
    statement.reset();
    char16_t line[kPPDLineChars];
    std::int32_t length = 0;
    if (!io.ReadLine(line, kPPDLineBytes, &length, codePage_)) return 1;
    if (length < 2 || line[0] != u'*') return 1;

    // "*%" lines: our hidden keywords become plain ones, other private ones
    // keep their name in list 7, and "*%" with a blank is a comment.
    std::u16string text;
    const char16_t* start = line;
    std::int32_t hiddenList = 0;
    if (line[1] == u'%') {
        const std::u16string_view view(line);
        const HiddenKeyword* hidden = nullptr;
        for (const HiddenKeyword& row : kHiddenKeywordTable) {
            if (StartsWith(view, row.prefix)) {
                hidden = &row;
                break;
            }
        }
        if (hidden != nullptr) {
            text.assign(hidden->replacement);
            text.append(view.substr(hidden->prefix.size()));
            hiddenList = hidden->listIndex;
        } else if (line[2] != 0 && !IsBlank(line[2]) && !IsLineEnd(line[2])) {
            text.assign(u"*");
            text.append(view.substr(2));
            hiddenList = 7;
        } else {
            return 1;
        }
        start = text.c_str();
    }

    auto s = std::make_unique<PPDStatement>();
    const char16_t* keywordEnd = Scan(start, EndsKeyword);
    const char16_t ended = *keywordEnd;
    s->keywordWritten.assign(start, keywordEnd);
    ReduceKeyword(*s);
    // Runs of one keyword are common (thousands of *UIConstraints lines): the
    // row of the last keyword is kept.
    if (s->keywordWritten != lastKeyword_) {
        lastKeyword_ = s->keywordWritten;
        lastRow_ = CPPDStmtInfo().FindPPDKeyword(*s);
    }
    s->row = lastRow_;
    s->listIndex = s->row != nullptr ? s->row->listIndex : 0;

    StatementReader reader{io, codePage_, *s};
    int ok = 1;
    const char16_t* rest = ended != 0 ? keywordEnd + 1 : keywordEnd;
    if (s->row != nullptr && s->row->valueType == kValueRaw) {
        s->value.assign(rest, Scan(rest, IsLineEnd));
        s->valueParts = 1;
        s->valueKind = kValueRaw;
    } else if (ended == u':') {
        ok = reader.ParseValue(rest, line);
    } else if (IsLineEnd(ended)) {
        s->valueKind = kValueNone;
    } else {
        ok = reader.ParseOptionAndValue(rest, line);
    }
    if (!ok) return 0;
    if (s->listIndex == 0) s->listIndex = hiddenList;
    if (s->row != nullptr) {
        if (s->row->hasOption && s->option.empty()) {
            s->validity = 2;
        } else if (s->valueKind != s->row->valueType) {
            s->validity = 3;
        }
    }
    statement = std::move(s);
    return 1;
}

void CPPDSettings::SetLanguage(const char16_t* value) {
    if (value == nullptr) return;
    const Language* language = nullptr;
    for (const Language& row : kLanguageTable) {
        if (_wcsicmp(row.value, value) == 0) {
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
    const std::u16string_view exact(value);
    if (exact == u"Chinese" && languageEncoding_ == u"BIG5") {
        languageCode_ = u"zh_TW";
        codePage_ = 950;
        langId_ = 1028;
    }
    if (exact == u"Czech" || exact == u"Korean" || exact == u"Polish") codePage_ = CP_UTF8;
}

namespace {

// The entries of each list by name, and the inputs and answer of the last
// lookup: runs of one keyword (thousands of *UIConstraints lines) find their
// entry again without building the name. Only the last lookup may have made
// an entry since, so its answer still holds.
struct EntryIndex {
    std::array<std::unordered_map<std::u16string, CPPDEntry*>, kPPDListCount> byName;
    std::u16string lastSource;
    std::u16string name;
    std::int32_t lastListIndex = -1;
    int lastCurrent = -1;
    CPPDEntry* last = nullptr;
};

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

// The entry a statement outside UI blocks belongs to, made when missing.
CPPDEntry* FileEntry(const PPDStatement& s, int current,
                     std::array<std::vector<std::unique_ptr<CPPDEntry>>, kPPDListCount>& lists,
                     EntryIndex& index) {
    const std::int32_t id = s.Id();
    const std::int32_t kind = EntryKindOf(id);
    const bool namedByOption = id == kKwOpenUI || (kind >= kEntryRange && kind <= kEntryMixedMedia);
    std::int32_t listIndex = s.listIndex;
    if (id == kKwOpenUI) {
        // A UI block goes where its own keyword's row says, else to the group
        // it is in, and outside groups to list 5.
        const PPDKeywordRow* row = CPPDStmtInfo().FindPPDKeyword(s.option.c_str());
        listIndex = row != nullptr ? row->listIndex : 0;
        if (current == 1) current = 5;
    }
    const std::u16string& source = namedByOption ? s.option : s.keyword;
    // The same text, list and group give the same name and list.
    if (index.last != nullptr && index.lastListIndex == listIndex && index.lastCurrent == current &&
        index.lastSource == source) {
        return index.last;
    }
    // The name is built in the index's own text, whose room outlives each
    // lookup: a name already listed costs no allocation.
    std::u16string& name = index.name;
    ReduceName(source, FindKeywordPrefix(source), name);
    int target = listIndex != 0 ? listIndex : current;
    if (target == 7 && index.byName[6].count(name) != 0) target = 6;
    auto& byName = index.byName[target];
    auto found = byName.find(name);
    if (found == byName.end()) {
        lists[target].push_back(std::make_unique<CPPDEntry>(name, kind));
        found = byName.emplace(name, lists[target].back().get()).first;
    }
    CPPDEntry* entry = found->second;
    index.last = entry;
    index.lastSource = source;
    index.lastListIndex = listIndex;
    index.lastCurrent = current;
    return entry;
}

}  // namespace

int CPPDSettings::BuildLists() {
    for (auto& list : lists_) list.clear();
    uiConstraints_ = nullptr;
    nonUIConstraints_ = nullptr;
    EntryIndex index;
    int current = 1;
    CPPDEntry* block = nullptr;
    for (const std::unique_ptr<PPDStatement>& owned : statements_) {
        const PPDStatement& s = *owned;
        const std::int32_t id = s.Id();
        if (id == kKwOpenGroup) {
            // Groups do not nest: a group opened inside another is ignored.
            if (current == 1) {
                current = s.value == u"InstallableOptions" ? 2
                          : s.value == u"DriverProperties" ? 3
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
            block = nullptr;
            continue;
        }
        // Inside a UI block every statement belongs to the block.
        CPPDEntry* entry = block != nullptr ? block : FileEntry(s, current, lists_, index);
        if (id == kKwOpenUI && block == nullptr) block = entry;
        entry->AddStatement(&s);
        if (id == kKwUIConstraints && uiConstraints_ == nullptr) uiConstraints_ = entry;
        if (id == kKwNonUIConstraints && nonUIConstraints_ == nullptr) nonUIConstraints_ = entry;
    }
    return 1;
}

bool MakeIncludePath(const char16_t* including, const std::u16string& included,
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
