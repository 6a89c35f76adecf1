#include "model/records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/constraints.h"
#include "model/ppdparser/entry.h"
#include "model/ppdparser/reader.h"
#include "platform/base/wstr.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace model {

double ReadF64(const std::uint8_t* bytes, std::size_t offset) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[offset + i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}
void WriteF64(std::uint8_t* bytes, std::size_t offset, double value) {
    static_assert(sizeof(double) == 8);
    std::uint64_t v;
    std::memcpy(&v, &value, sizeof v);
    for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

KeyRecord KeyRecord::InBlock(const std::uint8_t* block, std::size_t blockSize, std::size_t offset) {
    if (block == nullptr || offset + RecordLayout::kHeadSize > blockSize) return {nullptr, 0};
    std::size_t length = ReadU16(block, offset + RecordLayout::kSize);
    length = std::min(length, blockSize - offset);
    return {block + offset, length};
}

SoupSlotID InternRecordText(CBaseSoup* soup, std::u16string_view text) {
    if (soup == nullptr || text.empty()) return -1;
    return soup->InternText(text);
}

namespace {

using PPDParser::CPPDEntry;
using PPDParser::PPDStatement;

// Longest number or token that is read; the rest of a longer one is ignored.
constexpr std::size_t kMaxToken = 254;

// Interns record texts and narrows the slots to the 16-bit fields of a
// record. A slot beyond 16 bits is stored as -1 and flags the whole build.
class FieldInterner {
  public:
    FieldInterner(RecordInternFn fn, CBaseSoup* soup, bool* overflow)
        : fn_(fn),
          soup_(soup),
          overflow_(overflow),
          texts_(fn == StatementTexts::Intern ? StatementTexts::For(soup) : nullptr) {}

    // A statement's text, narrow or not, is interned in UTF-16; the plain
    // interning takes a narrow text as it stands (the soup widens it once,
    // when it is new).
    std::int16_t operator()(const PPDParser::PPDText& text) const {
        if (text.IsNarrow() && fn_ == InternRecordText) {
            return Field(soup_ == nullptr || text.empty() ? SoupSlotID()
                                                          : soup_->InternNarrow(text.NarrowView()));
        }
        return (*this)(text.Widen(wide_));
    }
    std::int16_t operator()(std::u16string_view text) const { return Field(fn_(soup_, text)); }
    // A narrow text given also widened: the plain interning takes the
    // bytes, a callback the units.
    std::int16_t operator()(std::string_view narrow, std::u16string_view wide) const {
        if (texts_ != nullptr) return Field(texts_->InternNarrow(narrow, wide));
        if (fn_ == InternRecordText) return (*this)(PPDParser::PPDText(narrow));
        return (*this)(wide);
    }

  private:
    std::int16_t Field(SoupSlotID slot) const {
        if (slot.Value() > kMaxRecordSlot) {
            *overflow_ = true;
            return -1;
        }
        return slot.IsValid() ? static_cast<std::int16_t>(slot.Value()) : std::int16_t{-1};
    }

    RecordInternFn fn_;
    CBaseSoup* soup_;
    bool* overflow_;
    // The memory of statement texts that fn_ would ask, asked directly.
    StatementTexts* texts_;
    mutable std::u16string wide_;
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::size_t SkipBlanks(std::u16string_view text, std::size_t pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    return pos;
}

std::u16string Token(std::u16string_view text) {
    return std::u16string(text.substr(0, kMaxToken));
}

// Lengths, sizes and counts of the PPD go into unsigned use later: never
// negative, never wrapped into a 16-bit field.
std::int16_t ClampCount(int value) {
    return static_cast<std::int16_t>(std::clamp(value, 0, static_cast<int>(kMaxRecordSlot)));
}

void WriteHead(std::uint8_t* out, std::int16_t kind, std::size_t size, std::int16_t key,
               std::int16_t translation) {
    WriteI16(out, RecordLayout::kKind, kind);
    WriteU16(out, RecordLayout::kSize, static_cast<std::uint16_t>(size));
    WriteI16(out, RecordLayout::kKey, key);
    WriteI16(out, RecordLayout::kTranslation, translation);
}

std::size_t BuildOptionRecord(const CPPDEntry& entry, const FieldInterner& intern,
                              std::uint8_t* out, std::size_t size) {
    const std::int16_t key = intern(entry.Name());
    const std::int16_t translation = intern(entry.Translation());
    const std::size_t listed = entry.Options().size();
    const std::size_t r = entry.Related().size();
    // The most the record takes: a row for a default that names no option.
    const std::size_t largest =
        RecordLayout::kOptRows + RecordLayout::kOptRowSize * (listed + 1) + 2 * r;
    // Built in place when the room holds the most it takes (a build's case),
    // else in a record of its own that is copied out when it fits.
    std::vector<std::uint8_t> own;
    std::uint8_t* record = out;
    if (out == nullptr || size < largest || largest > 0xFFFF) {
        own.resize(largest);
        record = own.data();
    }
    std::size_t pos = RecordLayout::kOptRows;
    for (const PPDStatement* option : entry.Options()) {
        const std::int16_t id = intern(option->Option());
        const std::int16_t optionTranslation = intern(option->OptionTranslation());
        const std::int16_t invocation = intern(option->Value());
        for (std::int16_t field : {id, optionTranslation, invocation, invocation}) {
            WriteI16(record, pos, field);
            pos += 2;
        }
    }
    std::size_t n = listed;
    std::int16_t defaultId = -1;
    if (entry.Default() != nullptr) {
        defaultId = intern(entry.Default()->Value());
        bool named = false;
        for (std::size_t row = 0; row < listed && !named; ++row) {
            named = ReadI16(record, RecordLayout::kOptRows + RecordLayout::kOptRowSize * row) ==
                    defaultId;
        }
        if (!named) {
            for (std::int16_t field :
                 {defaultId, std::int16_t{-1}, std::int16_t{-1}, std::int16_t{-1}}) {
                WriteI16(record, pos, field);
                pos += 2;
            }
            ++n;
        }
    }
    for (const PPDStatement* statement : entry.Related()) {
        WriteI16(record, pos, intern(statement->Value()));
        pos += 2;
    }

    const std::size_t needed = pos;
    if (needed > 0xFFFF) return 0;  // the size field is 16 bits
    // The size pass answers as if the extra default row were needed.
    if (out == nullptr) return largest;
    if (size < needed) return 0;
    WriteHead(record, kRecordOption, needed, key, translation);
    WriteI16(record, RecordLayout::kValueList, -1);
    WriteI16(record, RecordLayout::kOptDefault, defaultId);
    WriteI16(record, RecordLayout::kOptCount, static_cast<std::int16_t>(n));
    WriteI16(record, RecordLayout::kOptRelatedCount, static_cast<std::int16_t>(r));
    if (record != out) std::memcpy(out, record, needed);
    return needed;
}

// "(" numbers separated by ";" ")" blanks ":" code. Fails on any other
// separator, on a missing ":", and on numbers that are not finite (a range
// whose bounds are infinite or NaN has no meaning and would reach integer
// conversions later) or a precision outside the int range.
std::size_t BuildRangeRecord(const CPPDEntry& entry, const FieldInterner& intern, std::uint8_t* out,
                             std::size_t size) {
    if (entry.Related().empty()) return 0;
    std::u16string wide;
    const std::u16string_view value = entry.Related().front()->Value().Widen(wide);
    std::size_t pos = SkipBlanks(value, 0);
    if (pos >= value.size() || value[pos] != u'(') return 0;
    ++pos;
    std::array<double, 5> numbers{};
    std::size_t count = 0;
    for (;;) {
        const std::size_t start = pos;
        while (pos < value.size() && value[pos] != u';' && value[pos] != u')' &&
               value[pos] != u':' && value[pos] != u'\r' && value[pos] != u'\n') {
            ++pos;
        }
        if (count < numbers.size()) {
            numbers[count++] = _wtof(Token(value.substr(start, pos - start)).c_str());
        }
        if (pos < value.size() && value[pos] == u';') {
            ++pos;
            continue;
        }
        if (pos < value.size() && value[pos] == u')') {
            ++pos;
            break;
        }
        return 0;
    }
    pos = SkipBlanks(value, pos);
    if (pos >= value.size() || value[pos] != u':') return 0;
    const std::u16string_view code = value.substr(pos + 1);

    double defaultValue = numbers[3];
    if (entry.Default() != nullptr) defaultValue = _wtof(entry.Default()->Value().Str().c_str());
    for (double d : {numbers[0], numbers[1], numbers[2], numbers[4], defaultValue}) {
        if (!std::isfinite(d)) return 0;
    }
    if (numbers[4] <= static_cast<double>(INT_MIN) - 1.0 ||
        numbers[4] >= static_cast<double>(INT_MAX) + 1.0) {
        return 0;
    }

    const std::int16_t key = intern(entry.Name());
    const std::int16_t translation = intern(entry.Translation());
    const std::int16_t invocation = intern(code);
    if (out == nullptr) return RecordLayout::kRangeSize;
    if (size < RecordLayout::kRangeSize) return 0;
    WriteHead(out, static_cast<std::int16_t>(entry.Kind()), RecordLayout::kRangeSize, key,
              translation);
    WriteI16(out, RecordLayout::kValueList, 0);
    WriteI16(out, RecordLayout::kRangeInvocation, invocation);
    WriteI16(out, RecordLayout::kRangeMarker, 3);
    WriteF64(out, RecordLayout::kRangeMin, numbers[0]);
    WriteF64(out, RecordLayout::kRangeMax, numbers[1]);
    WriteF64(out, RecordLayout::kRangeThird, numbers[2]);
    WriteF64(out, RecordLayout::kRangeDefault, defaultValue);
    WriteI32(out, RecordLayout::kRangePrecision, static_cast<std::int32_t>(numbers[4]));
    return RecordLayout::kRangeSize;
}

// "number blanks : text": the number and the text after the colon (blanks
// skipped). False without a colon or for an empty value.
bool SplitNumberAndText(const CPPDEntry& entry, int* number, std::u16string_view* text,
                        std::u16string& wide) {
    if (entry.Related().empty()) return false;
    const std::u16string_view value = entry.Related().front()->Value().Widen(wide);
    const std::size_t colon = value.find(u':');
    if (value.empty() || colon == std::u16string_view::npos) return false;
    *number = _wtoi(Token(value.substr(0, colon)).c_str());
    *text = value.substr(SkipBlanks(value, colon + 1));
    return true;
}

std::size_t BuildNoteRecord(const CPPDEntry& entry, const FieldInterner& intern, std::uint8_t* out,
                            std::size_t size) {
    int maxLength = 0;
    std::u16string_view text;
    std::u16string wide;
    if (!SplitNumberAndText(entry, &maxLength, &text, wide)) return 0;
    const auto& related = entry.Related();
    const std::int16_t key = intern(entry.Name());
    const std::int16_t translation = intern(entry.Translation());
    const std::int16_t list = intern(text);
    std::int16_t invocation = -1;
    std::int16_t comment = -1;
    if (related.size() >= 3) {
        invocation = intern(related[2]->Value());
        comment = intern(related[1]->Value());
    } else if (related.size() == 2) {
        invocation = intern(related[1]->Value());
    }
    const std::int16_t defaultId =
        entry.Default() != nullptr ? intern(entry.Default()->Value()) : std::int16_t{-1};
    if (out == nullptr) return RecordLayout::kNoteSize;
    if (size < RecordLayout::kNoteSize) return 0;
    WriteHead(out, kRecordNote, RecordLayout::kNoteSize, key, translation);
    WriteI16(out, RecordLayout::kValueList, list);
    WriteI16(out, RecordLayout::kNoteInvocation, invocation);
    WriteI16(out, RecordLayout::kNoteComment, comment);
    WriteI16(out, RecordLayout::kNoteDefault, defaultId);
    WriteI16(out, RecordLayout::kNoteMaxLength, ClampCount(maxLength));
    return RecordLayout::kNoteSize;
}

std::size_t BuildSoupRecord(const CPPDEntry& entry, const FieldInterner& intern, std::uint8_t* out,
                            std::size_t size) {
    int area = 0;
    std::u16string_view text;
    std::u16string wide;
    if (!SplitNumberAndText(entry, &area, &text, wide)) return 0;
    const std::int16_t key = intern(entry.Name());
    const std::int16_t translation = intern(entry.Translation());
    const std::int16_t list = intern(text);
    if (out == nullptr) return RecordLayout::kSoupSize;
    if (size < RecordLayout::kSoupSize) return 0;
    WriteHead(out, kRecordSoup, RecordLayout::kSoupSize, key, translation);
    WriteI16(out, RecordLayout::kValueList, list);
    WriteI16(out, RecordLayout::kSoupArea, ClampCount(area));
    return RecordLayout::kSoupSize;
}

// "rows;columns: text"; always written, unreadable numbers stay 0.
std::size_t BuildMixedMediaRecord(const CPPDEntry& entry, const FieldInterner& intern,
                                  std::uint8_t* out, std::size_t size) {
    std::array<int, 2> numbers{};
    std::int16_t list = -1;
    if (!entry.Related().empty()) {
        std::u16string wide;
        const std::u16string_view value = entry.Related().front()->Value().Widen(wide);
        std::size_t pos = 0;
        for (int& number : numbers) {
            const std::size_t start = pos;
            while (pos < value.size() && value[pos] != u';' && value[pos] != u')' &&
                   value[pos] != u':') {
                ++pos;
            }
            number = _wtoi(Token(value.substr(start, pos - start)).c_str());
            if (pos >= value.size() || value[pos] == u':') break;
            ++pos;
        }
        const std::size_t colon = value.find(u':', pos);
        if (colon != std::u16string_view::npos) {
            list = intern(value.substr(SkipBlanks(value, colon + 1)));
        }
    }
    const std::int16_t key = intern(entry.Name());
    const std::int16_t translation = intern(entry.Translation());
    if (out == nullptr) return RecordLayout::kMMediaSize;
    if (size < RecordLayout::kMMediaSize) return 0;
    WriteHead(out, kRecordMixedMedia, RecordLayout::kMMediaSize, key, translation);
    WriteI16(out, RecordLayout::kValueList, list);
    WriteI16(out, RecordLayout::kMMediaRows, ClampCount(numbers[0]));
    WriteI16(out, RecordLayout::kMMediaColumns, ClampCount(numbers[1]));
    return RecordLayout::kMMediaSize;
}

using RecordBuilder = std::size_t (*)(const CPPDEntry&, const FieldInterner&, std::uint8_t*,
                                      std::size_t);

struct BuilderRow {
    std::int32_t kind;
    RecordBuilder build;
    std::size_t size;  // of every record of the kind; 0: per entry
};

constexpr std::array<BuilderRow, 7> kBuilders{{
    {kRecordOption, BuildOptionRecord, 0},
    {kRecordRange, BuildRangeRecord, RecordLayout::kRangeSize},
    {kRecordFloatRange, BuildRangeRecord, RecordLayout::kRangeSize},
    {kRecordNote, BuildNoteRecord, RecordLayout::kNoteSize},
    {kRecordSoup, BuildSoupRecord, RecordLayout::kSoupSize},
    {kRecordMixedMedia, BuildMixedMediaRecord, RecordLayout::kMMediaSize},
    {kRecordConstraintsEntry, nullptr, 0},
}};

// The first unit from at on that is a blank or below (end when none), four
// units at a time: a unit below 0x21 borrows into its own top bit, which it
// does not have set, and the lowest such unit is the first one (a borrow only
// reaches units after it). Callers look at the unit found before they take
// it for a separator.
const char16_t* NextLowUnit(const char16_t* at, const char16_t* end) {
    for (; end - at >= 4; at += 4) {
        std::uint64_t units;
        std::memcpy(&units, at, sizeof units);
        const std::uint64_t low = (units - 0x0021002100210021ull) & ~units & 0x8000800080008000ull;
        if (low != 0) return at + std::countr_zero(low) / 16;
    }
    while (at != end && *at > u' ') ++at;
    return at;
}

// One constraint from a value: two to four blank-separated tokens, each of
// which must intern.
bool ParseConstraint(std::u16string_view value, const FieldInterner& intern,
                     std::array<std::int16_t, 4>* ids) {
    ids->fill(-1);
    std::size_t pos = 0;
    std::size_t count = 0;
    // Blanks and line ends are all below '!': a token's characters are out
    // at one compare.
    const auto separates = [](char16_t c) {
        return c <= u' ' && (IsBlank(c) || c == u'\r' || c == u'\n');
    };
    const char16_t* const end = value.data() + value.size();
    while (count < ids->size()) {
        while (pos < value.size() && separates(value[pos])) ++pos;
        if (pos >= value.size()) break;
        const std::size_t start = pos;
        // A token ends at the first blank or line end; another unit below
        // the blank belongs to it.
        const char16_t* at = value.data() + pos;
        while ((at = NextLowUnit(at, end)) != end && !separates(*at)) ++at;
        pos = static_cast<std::size_t>(at - value.data());
        const std::int16_t id = intern(value.substr(start, pos - start).substr(0, kMaxToken));
        if (id < 0) return false;
        (*ids)[count++] = id;
    }
    return count >= 2;
}

// Values shorter than this take ParseShortConstraint.
constexpr std::size_t kShortValue = 64;

// Bit k set: byte k of the text (shorter than kShortValue) is a blank or a
// line end, or lies past its end. wide gets the text's units.
std::uint64_t SeparatorBits(std::string_view text, char16_t* wide) {
    std::uint64_t bits = ~std::uint64_t{0} << text.size();
#if defined(__SSE2__)
    // Sixteen bytes at a compare, never past the text's end: a text shorter
    // than that is copied out first (its padding is no separator: the bits
    // above say so).
    const auto see = [wide, &bits](__m128i bytes, std::size_t at) {
        const __m128i blanks = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
        bits |= static_cast<std::uint64_t>(
                    static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(blanks, ends))))
                << at;
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + at), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + at + 8), _mm_unpackhi_epi8(bytes, zero));
    };
    std::size_t at = 0;
    for (; at + 16 <= text.size(); at += 16)
        see(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at)), at);
    if (at < text.size() && text.size() >= 16) {
        // The last sixteen bytes again: what they share with the pieces
        // before gives the same bits and units.
        at = text.size() - 16;
        see(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at)), at);
    } else if (at < text.size()) {
        alignas(16) std::array<char, 16> rest{};
        std::memcpy(rest.data(), text.data() + at, text.size() - at);
        see(_mm_load_si128(reinterpret_cast<const __m128i*>(rest.data())), at);
    }
#else
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') bits |= std::uint64_t{1} << k;
        wide[k] = static_cast<unsigned char>(c);
    }
#endif
    return bits;
}

// ParseConstraint of a short narrow value: its tokens are read off the bits
// of its separators, a few instructions each, and the value is widened on
// the stack in the same pass.
bool ParseShortConstraint(std::string_view value, const FieldInterner& intern,
                          std::array<std::int16_t, 4>* ids) {
    ids->fill(-1);
    std::array<char16_t, kShortValue> units;
    // The top bit is always a separator's (the value is shorter than 64
    // bytes): every token ends below it.
    std::uint64_t tokens = ~SeparatorBits(value, units.data());
    const std::u16string_view wide(units.data(), value.size());
    std::size_t count = 0;
    while (tokens != 0 && count < ids->size()) {
        const auto start = static_cast<std::size_t>(std::countr_zero(tokens));
        const auto length = static_cast<std::size_t>(std::countr_one(tokens >> start));
        const std::int16_t id = intern(value.substr(start, length), wide.substr(start, length));
        if (id < 0) return false;
        (*ids)[count++] = id;
        tokens &= ~std::uint64_t{0} << (start + length);
    }
    return count >= 2;
}

}  // namespace

namespace {

// The most bytes the entry's record can take: a list block's room is the
// sum, so that it is allocated once and at its size.
std::size_t RecordRoom(const CPPDEntry& entry) {
    const std::int32_t kind = entry.Kind();
    if (kind < 0 || kind >= static_cast<std::int32_t>(kBuilders.size())) return 0;
    if (kind != kRecordOption) return kBuilders[static_cast<std::size_t>(kind)].size;
    // A row per option and one for a default that names none of them, a
    // field per related statement; no more than the 16-bit size field holds.
    const std::size_t room = RecordLayout::kOptRows +
                             RecordLayout::kOptRowSize * (entry.Options().size() + 1) +
                             2 * entry.Related().size();
    return std::min<std::size_t>(room, 0xFFFF);
}

}  // namespace

std::size_t BuildRecord(const CPPDEntry& entry, RecordInternFn intern, CBaseSoup* soup,
                        std::uint8_t* out, std::size_t size, bool* overflow) {
    const std::int32_t kind = entry.Kind();
    if (kind < 0 || kind >= static_cast<std::int32_t>(kBuilders.size())) return 0;
    const BuilderRow& row = kBuilders[static_cast<std::size_t>(kind)];
    if (row.kind != kind || row.build == nullptr || intern == nullptr) return 0;
    bool ignored = false;
    return row.build(entry, FieldInterner(intern, soup, overflow ? overflow : &ignored), out, size);
}

namespace {

using ConstraintRows = std::vector<std::array<std::int16_t, 4>>;

// Calls row(ids) for each related statement of the entry that reads as a
// constraint, in order.
template <class Row>
void ForEachConstraint(const CPPDEntry& entry, const FieldInterner& fields, Row&& row) {
    std::u16string wide;
    for (const PPDStatement* statement : entry.Related()) {
        std::array<std::int16_t, 4> ids;
        const PPDParser::PPDText value = statement->Value();
        const bool parsed = value.IsNarrow() && value.size() < kShortValue
                                ? ParseShortConstraint(value.NarrowView(), fields, &ids)
                                : ParseConstraint(value.Widen(wide), fields, &ids);
        if (parsed) row(ids);
    }
}

ConstraintRows ParseConstraints(const CPPDEntry& entry, const FieldInterner& fields) {
    ConstraintRows constraints;
    constraints.reserve(entry.Related().size());
    ForEachConstraint(entry, fields,
                      [&constraints](const auto& ids) { constraints.push_back(ids); });
    return constraints;
}

void WriteConstraintRow(const std::array<std::int16_t, 4>& ids, std::uint8_t* out) {
    for (std::size_t k = 0; k < ids.size(); ++k) WriteI16(out, 2 * k, ids[k]);
}

std::size_t ConstraintRecordSize(const ConstraintRows& constraints) {
    return RecordLayout::kConstraintRows + RecordLayout::kConstraintRowSize * constraints.size() +
           RecordLayout::kConstraintTail;
}

std::size_t WriteConstraintRecord(const ConstraintRows& constraints, std::int16_t kind,
                                  std::uint8_t* out, std::size_t size) {
    const std::size_t needed = ConstraintRecordSize(constraints);
    if (out == nullptr) return needed;
    if (size < needed) return 0;
    WriteI16(out, RecordLayout::kKind, kind);
    WriteU32(out, RecordLayout::kConstraintCount, static_cast<std::uint32_t>(constraints.size()));
    std::size_t pos = RecordLayout::kConstraintRows;
    for (const auto& ids : constraints) {
        WriteConstraintRow(ids, out + pos);
        pos += RecordLayout::kConstraintRowSize;
    }
    std::memset(out + pos, 0, RecordLayout::kConstraintTail);
    return needed;
}

}  // namespace

std::size_t BuildConstraintRecord(const CPPDEntry& entry, std::int16_t kind, RecordInternFn intern,
                                  CBaseSoup* soup, std::uint8_t* out, std::size_t size,
                                  bool* overflow) {
    if (intern == nullptr) return 0;
    bool ignored = false;
    const FieldInterner fields(intern, soup, overflow ? overflow : &ignored);
    return WriteConstraintRecord(ParseConstraints(entry, fields), kind, out, size);
}

namespace {

// The fields of a list block's header once its records are in place.
void FinishListBlock(std::uint8_t* block, int listIndex, std::size_t total, std::uint32_t records,
                     const std::array<std::uint32_t, BlockHeader::kKindCount>& kinds) {
    WriteU16(block, BlockHeader::kTag, static_cast<std::uint16_t>(listIndex));
    WriteU32(block, BlockHeader::kTableOffset, BlockHeader::kSize);
    WriteU32(block, BlockHeader::kTotal, static_cast<std::uint32_t>(total));
    WriteU32(block, BlockHeader::kEntries, records);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        WriteU32(block, BlockHeader::kKindCounts + 4 * k, kinds[k]);
    }
}

bool IsListRequest(int listIndex, RecordInternFn intern, const CBaseSoup* soup) {
    return listIndex >= 0 && listIndex < PPDParser::kPPDListCount && intern != nullptr &&
           soup != nullptr;
}

}  // namespace

std::size_t WriteListBlock(const PPDParser::CPPDSettings& ppd, int listIndex, RecordInternFn intern,
                           CBaseSoup* soup, std::uint8_t* buffer, std::size_t size) {
    if (!IsListRequest(listIndex, intern, soup)) return 0;
    const auto& list = ppd.List(listIndex);
    const std::size_t tableEnd = BlockHeader::kSize + 4 * list.size();
    bool overflow = false;
    if (buffer == nullptr) {
        std::size_t total = tableEnd;
        for (const auto& entry : list)
            total += BuildRecord(*entry, intern, soup, nullptr, 0, &overflow);
        return overflow ? 0 : total;
    }
    if (size < tableEnd) return 0;
    std::memset(buffer, 0, tableEnd);
    std::size_t pos = tableEnd;
    std::uint32_t records = 0;
    std::array<std::uint32_t, BlockHeader::kKindCount> kinds{};
    for (const auto& entry : list) {
        const std::size_t written =
            BuildRecord(*entry, intern, soup, buffer + pos, size - pos, &overflow);
        if (written == 0) continue;
        WriteU32(buffer, BlockHeader::kSize + 4 * records, static_cast<std::uint32_t>(pos));
        ++records;
        ++kinds[static_cast<std::size_t>(entry->Kind())];
        pos += written;
    }
    if (overflow) return 0;
    FinishListBlock(buffer, listIndex, pos, records, kinds);
    return pos;
}

std::vector<std::uint8_t> BuildListBlock(const PPDParser::CPPDSettings& ppd, int listIndex,
                                         RecordInternFn intern, CBaseSoup* soup) {
    if (!IsListRequest(listIndex, intern, soup)) return {};
    const auto& list = ppd.List(listIndex);
    const std::size_t tableEnd = BlockHeader::kSize + 4 * list.size();
    std::size_t room = tableEnd;
    for (const auto& entry : list) room += RecordRoom(*entry);
    std::vector<std::uint8_t> block;
    block.reserve(room);
    block.resize(tableEnd);
    bool overflow = false;
    std::uint32_t records = 0;
    std::array<std::uint32_t, BlockHeader::kKindCount> kinds{};
    for (const auto& entry : list) {
        // Each record is built once, in place at the block's end, in room
        // for the most it can take.
        const std::size_t at = block.size();
        block.resize(at + RecordRoom(*entry));
        const std::size_t written =
            BuildRecord(*entry, intern, soup, block.data() + at, block.size() - at, &overflow);
        block.resize(at + written);
        if (written == 0) continue;
        WriteU32(block.data(), BlockHeader::kSize + 4 * records, static_cast<std::uint32_t>(at));
        ++records;
        ++kinds[static_cast<std::size_t>(entry->Kind())];
    }
    if (overflow || block.size() > 0xFFFFFFFFu) return {};
    FinishListBlock(block.data(), listIndex, block.size(), records, kinds);
    return block;
}

namespace {

using ConstraintSources = std::array<std::pair<const PPDParser::CPPDEntry*, std::int16_t>, 2>;
constexpr std::size_t kConstraintTableEnd = BlockHeader::kSize + 8;

// Each entry is parsed (and its texts interned) once for both the size and
// the records. 0 when a slot overflowed.
ConstraintSources SourcesOf(const PPDParser::CPPDSettings& ppd) {
    return {{
        {ppd.UIConstraintsEntry(), kRecordUIConstraints},
        {ppd.NonUIConstraintsEntry(), kRecordNonUIConstraints},
    }};
}

std::size_t ParseConstraintSources(const PPDParser::CPPDSettings& ppd, RecordInternFn intern,
                                   CBaseSoup* soup, ConstraintSources& sources,
                                   std::array<ConstraintRows, 2>& rows) {
    sources = SourcesOf(ppd);
    bool overflow = false;
    const FieldInterner fields(intern, soup, &overflow);
    std::size_t total = kConstraintTableEnd;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].first == nullptr) continue;
        rows[i] = ParseConstraints(*sources[i].first, fields);
        total += ConstraintRecordSize(rows[i]);
    }
    return overflow ? 0 : total;
}

std::size_t WriteParsedConstraints(const ConstraintSources& sources,
                                   const std::array<ConstraintRows, 2>& rows, std::uint8_t* buffer,
                                   std::size_t size) {
    std::memset(buffer, 0, size);
    WriteU32(buffer, BlockHeader::kTableOffset, BlockHeader::kSize);
    WriteU32(buffer, BlockHeader::kEntries, 2);
    std::size_t pos = kConstraintTableEnd;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto& [entry, kind] = sources[i];
        if (entry == nullptr) continue;
        const std::size_t written = WriteConstraintRecord(rows[i], kind, buffer + pos, size - pos);
        if (written == 0) continue;
        WriteU32(buffer, BlockHeader::kSize + 4 * i, static_cast<std::uint32_t>(pos));
        pos += written;
    }
    WriteU32(buffer, BlockHeader::kTotal, static_cast<std::uint32_t>(pos));
    return pos;
}

}  // namespace

std::size_t WriteConstraintsBlock(const PPDParser::CPPDSettings& ppd, RecordInternFn intern,
                                  CBaseSoup* soup, std::uint8_t* buffer, std::size_t size) {
    if (intern == nullptr || soup == nullptr) return 0;
    ConstraintSources sources;
    std::array<ConstraintRows, 2> rows;
    const std::size_t total = ParseConstraintSources(ppd, intern, soup, sources, rows);
    if (total == 0) return 0;
    if (buffer == nullptr) return total;
    if (size < total) return 0;
    return WriteParsedConstraints(sources, rows, buffer, size);
}

std::vector<std::uint8_t> BuildConstraintsBlock(const PPDParser::CPPDSettings& ppd,
                                                RecordInternFn intern, CBaseSoup* soup) {
    if (intern == nullptr || soup == nullptr) return {};
    const ConstraintSources sources = SourcesOf(ppd);
    // Room for a row per statement: the rows go straight into the block (no
    // list of them beside it), and what statements that read as no
    // constraint leave unused is cut off the end.
    std::size_t room = kConstraintTableEnd;
    for (const auto& [entry, kind] : sources) {
        if (entry == nullptr) continue;
        room += RecordLayout::kConstraintRows +
                RecordLayout::kConstraintRowSize * entry->Related().size() +
                RecordLayout::kConstraintTail;
    }
    std::vector<std::uint8_t> block(room);
    bool overflow = false;
    const FieldInterner fields(intern, soup, &overflow);
    WriteU32(block.data(), BlockHeader::kTableOffset, BlockHeader::kSize);
    WriteU32(block.data(), BlockHeader::kEntries, 2);
    std::size_t pos = kConstraintTableEnd;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto& [entry, kind] = sources[i];
        if (entry == nullptr) continue;
        std::uint8_t* record = block.data() + pos;
        std::uint32_t count = 0;
        ForEachConstraint(*entry, fields, [record, &count](const auto& ids) {
            WriteConstraintRow(ids, record + RecordLayout::kConstraintRows +
                                        RecordLayout::kConstraintRowSize * count++);
        });
        // The tail after the rows is still zero.
        WriteI16(record, RecordLayout::kKind, kind);
        WriteU32(record, RecordLayout::kConstraintCount, count);
        WriteU32(block.data(), BlockHeader::kSize + 4 * i, static_cast<std::uint32_t>(pos));
        pos += RecordLayout::kConstraintRows + RecordLayout::kConstraintRowSize * count +
               RecordLayout::kConstraintTail;
    }
    if (overflow) return {};
    WriteU32(block.data(), BlockHeader::kTotal, static_cast<std::uint32_t>(pos));
    block.resize(pos);
    return block;
}

bool MoveConstraintsBlockSlots(std::vector<std::uint8_t>& block, const CBaseSoup& texts,
                               CBaseSoup* soup) {
    if (soup == nullptr || block.size() < kConstraintTableEnd) return false;
    std::vector<SoupSlotID> to;
    texts.InternEachInto(*soup, to);
    // In the block's byte order.
    std::vector<std::uint16_t> moved(to.size());
    for (std::size_t slot = 0; slot < to.size(); ++slot) {
        if (to[slot].IsInvalid() || to[slot].Value() > kMaxRecordSlot) return false;
        WriteU16(reinterpret_cast<std::uint8_t*>(&moved[slot]), 0,
                 static_cast<std::uint16_t>(to[slot].Value()));
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = ReadU32(block.data(), BlockHeader::kSize + 4 * i);
        if (at == 0) continue;
        if (at > block.size() || block.size() - at < RecordLayout::kConstraintRows) return false;
        const std::size_t rows = ReadU32(block.data() + at, RecordLayout::kConstraintCount);
        if ((block.size() - at - RecordLayout::kConstraintRows) / RecordLayout::kConstraintRowSize <
            rows) {
            return false;
        }
        // A row is four slots, -1 where none (the only slot past the table
        // as unsigned).
        // (The table's place and size held apart: the bytes written may
        // alias anything.)
        const std::uint16_t* const table = moved.data();
        const std::size_t count = moved.size();
        std::uint8_t* field = block.data() + at + RecordLayout::kConstraintRows;
        for (std::uint8_t* const end = field + rows * RecordLayout::kConstraintRowSize; field < end;
             field += 2) {
            const std::uint16_t id = ReadU16(field, 0);
            if (id < count) {
                std::memcpy(field, table + id, sizeof(std::uint16_t));
            } else if (id != 0xFFFF) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace model
