/*
 * Implements numeric job options whose value is held in PostScript points and converted to and
 * from the key's display unit through two tables indexed by the unit number. Create picks the unit
 * for the key, scales the record's default, minimum and maximum into points and builds the
 * setting. Text, binary and export paths read or write that single point value, with numbers
 * always parsed and printed in the locale-free English form. Feature output fills the key's
 * invocation template with the value, then wraps it with the key. The scale and copies subclasses
 * only replace that feature step and, for copies, the export.
 */
#include "settings/range.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>

#include "model/keytable.h"
#include "model/strutil.h"
#include "settings/feature.h"

namespace settings {
namespace {

// Points per unit, indexed by the Unit value: an inch is 72 points and a millimetre 72/25.4 (about
// 2.835), so 10 mm becomes about 28.35 points. Units without a physical size use 1.
constexpr std::array<double, 6> kUnitScale = {1.0, 72.0, 72.0 / 25.4, 1.0, 0.1, 0.01};

// Each row sits at the index equal to its unit number; FindUnitInfo relies on that and checks it.
// decimals is the count of decimals for the unit, and ScaleFeature uses it.
constexpr std::array<UnitInfo, 6> kUnitInfo{{
    {kUnitNone, model::QZ_PROP_NO_UNITS, u"No Units", 0, 1.0},
    {kUnitInch, model::QZ_PROP_INCHES, u"Inches", 3, 0.005},
    {kUnitMillimetre, model::QZ_PROP_MM, u"MM", 1, 0.1},
    {kUnitPoint, model::QZ_PROP_POINTS, u"Points", 2, 0.01},
    {kUnitDeciPoint, model::QZ_PROP_DECIPOINTS, u"DeciPoints", 0, 1.0},
    {kUnitCentiPoint, model::QZ_PROP_CENTIPOINTS, u"CentiPoints", 0, 1.0},
}};

struct KeyUnit {
    std::int32_t id;
    std::int32_t unit;
};
// The keys shown in a unit other than points: copies and scale have no unit, and booklet margin
// and spine are in millimetres. A key is matched by comparing its slot with the soup's predefined
// slot for each id.
constexpr std::array<KeyUnit, 4> kKeyUnits{{
    {model::QZ_PROP_KWNUMCOPIES, kUnitNone},
    {model::QZ_PROP_BOOKLET_MARGIN, kUnitMillimetre},
    {model::QZ_LOCAL_PROP_SPINE, kUnitMillimetre},
    {model::QZ_LOCAL_PROP_SCALE, kUnitNone},
}};

// 10^exponent by repeated squaring; a negative exponent gives the reciprocal.
double Power10(std::int32_t exponent) {
    // Squaring the base at each bit of the exponent takes about log2 steps: for 3 (binary 11),
    // result becomes 10, then 10 x 100 = 1000.
    double result = 1.0;
    double base = 10.0;
    // The exponent is widened to 64 bits before it is negated, because negating INT32_MIN does not
    // fit in 32 bits.
    std::int64_t e = exponent < 0 ? -static_cast<std::int64_t>(exponent) : exponent;
    while (e > 0) {
        if (e & 1) result *= base;
        base *= base;
        e >>= 1;
    }
    // A negative exponent is applied as a reciprocal, so -2 gives 1/100 = 0.01.
    return exponent < 0 ? 1.0 / result : result;
}

}  // namespace

double GetUnitFactor(std::int32_t unit) {
    // An unknown unit uses a factor of 1, so values pass through unchanged instead of indexing
    // outside the table.
    return unit >= 0 && unit < static_cast<std::int32_t>(kUnitScale.size())
               ? kUnitScale[static_cast<std::size_t>(unit)]
               : 1.0;
}

const UnitInfo* FindUnitInfo(std::int32_t unit) {
    if (unit < 0 || unit >= static_cast<std::int32_t>(kUnitInfo.size())) return nullptr;
    const UnitInfo& row = kUnitInfo[static_cast<std::size_t>(unit)];
    // The row's own unit is compared as well, so a table row out of order yields null rather than
    // the wrong description.
    return row.unit == unit ? &row : nullptr;
}

std::int32_t UnitForKey(CBaseSoup* soup, SoupSlotID key) {
    // Without a soup no key can be matched, so every key falls back to points.
    if (soup == nullptr) return kUnitPoint;
    for (const KeyUnit& row : kKeyUnits) {
        // The first matching row wins. Any key not in the table is shown in points.
        if (soup->GetPredefinedSlot(row.id, true) == key) return row.unit;
    }
    return kUnitPoint;
}

double ParseEnglishNumber(const char16_t* text) {
    if (text == nullptr) return 0.0;
    while (*text == u' ' || *text == u'\t' || *text == u'\r' || *text == u'\n') ++text;
    // The number's characters are ASCII; anything else ends it.
    std::string ascii;
    // At most 400 characters are copied. The first non-ASCII character ends the copy, so a number
    // followed by a wide character still parses.
    for (const char16_t* p = text; *p != 0 && ascii.size() < 400; ++p) {
        if (*p > 0x7F) break;
        ascii.push_back(static_cast<char>(*p));
    }
    const char* begin = ascii.c_str();
    // A leading plus is skipped here because std::from_chars does not accept one. A leading minus
    // is left in place for from_chars to read.
    if (*begin == '+') ++begin;
    // Only a plain decimal number counts: no "inf", "nan" or hex forms.
    const char* digits = *begin == '-' ? begin + 1 : begin;
    // After an optional minus, the next character must be a digit, or a point followed by a digit.
    // Otherwise the text reads as 0, which rejects "inf", "nan", hex forms and empty text.
    if (!(std::isdigit(static_cast<unsigned char>(*digits)) ||
          (*digits == '.' && std::isdigit(static_cast<unsigned char>(digits[1]))))) {
        return 0.0;
    }
    double value = 0.0;
    // from_chars reads the longest number at the start and ignores what follows, so "12.5mm" gives
    // 12.5.
    const auto result =
        std::from_chars(begin, ascii.c_str() + ascii.size(), value, std::chars_format::general);
    // A number too large for a double, such as "1e999", is reported as out of range and reads as
    // 0.
    if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return value;
}

std::u16string FormatEnglishNumber(double value, int precision, std::size_t maxChars) {
    std::array<char, 400> buffer{};
    // Fixed notation with an explicit precision does not depend on the locale: 2.5 with precision
    // 2 prints as "2.50".
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, precision);
    // Fixed output of a huge value, such as 1e300, needs more than the 400-character buffer.
    // to_chars then fails and the result is empty.
    if (result.ec != std::errc()) return {};
    const std::size_t length = static_cast<std::size_t>(result.ptr - buffer.data());
    if (length > maxChars) return {};
    // The characters are all ASCII, so each char widens directly to one char16_t.
    return std::u16string(buffer.data(), result.ptr);
}

CKeyRangeSetting::CKeyRangeSetting(SoupSlotID key)
    : CKeyRangeSetting(key, kUnitPoint, -1, 0.0, 0.0, 0.0, true) {}

CKeyRangeSetting::CKeyRangeSetting(SoupSlotID key, std::int32_t unit, SoupSlotID invocation,
                                   double value, double minimum, double maximum, bool noClamp)
    : CKeyBaseSetting(key, -1),
      invocation_(invocation),
      unit_(unit),
      noClamp_(noClamp ? 1 : 0),
      value_(value),
      minimum_(minimum),
      maximum_(maximum) {}

std::unique_ptr<CKeyBaseSetting> CKeyRangeSetting::Create(CBaseSoup* soup,
                                                          const KeyRecord* record) {
    if (record == nullptr ||
        (record->Kind() != model::kRecordRange && record->Kind() != model::kRecordFloatRange)) {
        return nullptr;
    }
    using model::RecordLayout;
    // The record stores the default, minimum and maximum in the key's own unit. Multiplying by the
    // factor converts them to points: a booklet margin of 10 mm is stored as about 28.35.
    const std::int32_t unit = UnitForKey(soup, record->Key());
    const double factor = GetUnitFactor(unit);
    const double value = record->F64(RecordLayout::kRangeDefault) * factor;
    const double minimum = record->F64(RecordLayout::kRangeMin) * factor;
    const double maximum = record->F64(RecordLayout::kRangeMax) * factor;
    // A record from elsewhere than our own compiler may hold anything.
    if (!std::isfinite(value) || !std::isfinite(minimum) || !std::isfinite(maximum)) return nullptr;
    // Settings built from a record are clamped, unlike those from the one-argument constructor.
    return std::make_unique<CKeyRangeSetting>(record->Key(), unit,
                                              record->I16(RecordLayout::kRangeInvocation), value,
                                              minimum, maximum, false);
}

void CKeyRangeSetting::SetValue(double number, std::int32_t unit) {
    // The number is given in the unit passed, not the key's unit: SetValue(1, kUnitInch) stores 72
    // points. With a maximum of 50, clamping then makes it 50.
    const double value = number * GetUnitFactor(unit);
    if (!std::isfinite(value)) return;
    value_ = value;
    if (noClamp_ == 0) {
        if (value_ < minimum_) value_ = minimum_;
        if (value_ > maximum_) value_ = maximum_;
    }
}

double CKeyRangeSetting::GetValueInUnit(std::int32_t unit) const {
    // Dividing by the factor undoes the conversion to points: 72 points in inches gives 1.
    return value_ / GetUnitFactor(unit);
}

double CKeyRangeSetting::GetMinInUnit(std::int32_t unit) const {
    // With no clamping, the stored minimum is not used. A fixed double limit is returned instead,
    // whatever the unit.
    return noClamp_ != 0 ? std::numeric_limits<double>::min() : minimum_ / GetUnitFactor(unit);
}

double CKeyRangeSetting::GetMaxInUnit(std::int32_t unit) const {
    return noClamp_ != 0 ? std::numeric_limits<double>::max() : maximum_ / GetUnitFactor(unit);
}

double CKeyRangeSetting::RoundInUnit(double x, std::int32_t unit, std::int32_t decimals) {
    const double scale = Power10(decimals);
    // x is multiplied by the unit's factor, then rounded half up at the given number of decimals.
    // With points and 3 decimals, 1.23456 becomes floor(1234.56 + 0.5) / 1000 = 1.235.
    return std::floor(x * GetUnitFactor(unit) * scale + 0.5) / scale;
}

std::unique_ptr<model::CKeySetting> CKeyRangeSetting::Clone() const {
    return std::make_unique<CKeyRangeSetting>(*this);
}

bool CKeyRangeSetting::SameRange(const CKeyRangeSetting& other) const {
    // Values are compared only to a thousandth of a point, so 10.0001 and 10.0004 count as equal.
    // Bounds, the clamp flag and the unit must match exactly. The invocation is not compared.
    return RoundInUnit(value_, kUnitPoint, 3) == RoundInUnit(other.value_, kUnitPoint, 3) &&
           minimum_ == other.minimum_ && maximum_ == other.maximum_ && noClamp_ == other.noClamp_ &&
           unit_ == other.unit_;
}

bool CKeyRangeSetting::IsEqual(const model::CKeySetting* other) const {
    if (!SameClassAndPair(other)) return false;
    // The static_cast is reached only after SameClassAndPair has returned true for other.
    return SameRange(static_cast<const CKeyRangeSetting&>(*other));
}

unsigned CKeyRangeSetting::GetBinary(CBaseSoup*, void* out, unsigned size) const {
    // The value is written as an 8-byte double only when the buffer can hold it. The return is
    // always 8, so a null or small buffer works as a size query.
    if (out != nullptr && size >= 8) model::WriteF64(static_cast<std::uint8_t*>(out), 0, value_);
    return 8;
}

unsigned CKeyRangeSetting::SetBinary(CBaseSoup*, const void* in, unsigned size) {
    if (in == nullptr || size < 8) return 0;
    const double value = model::ReadF64(static_cast<const std::uint8_t*>(in), 0);
    if (!std::isfinite(value)) return 0;
    // A value loaded from binary is stored without clamping to the minimum and maximum.
    value_ = value;
    return 8;
}

std::u16string CKeyRangeSetting::ValueText() const {
    const double number = GetValueInUnit(unit_);
    // A whole number is printed without decimals and any other with six. For an inch key, 72
    // points gives "1" and 100 points gives "1.388889".
    return FormatEnglishNumber(number, std::trunc(number) == number ? 0 : 6, 63);
}

unsigned CKeyRangeSetting::GetText(CBaseSoup* soup, char16_t* out, unsigned count) const {
    if (soup == nullptr) return 0;
    const std::u16string value = ValueText();
    if (value.empty()) return 0;
    // The value text is paired with the key's text, and nothing is returned when either the soup
    // or the formatted value is missing.
    return PutTextRecord(TextOf(soup, key_), value.c_str(), out, count);
}

bool CKeyRangeSetting::SetText(CBaseSoup* soup, OptionForest*, const char16_t*,
                               const char16_t* valueText) {
    if (soup == nullptr || valueText == nullptr) return false;
    // Text that holds no number parses as 0, which SetValue then clamps. The call still returns
    // true. The key text is not used.
    SetValue(ParseEnglishNumber(valueText), unit_);
    return true;
}

void CKeyRangeSetting::ExportTo(model::ExportMap& map, const model::CfgContext* cfg) const {
    if (cfg == nullptr || cfg->GetSoup() == nullptr) return;
    // The exported number is the stored value in points, not in the key's unit: a 10 mm margin
    // exports as 28.346457, while ValueText gives "10".
    map[TextOf(cfg->GetSoup(), key_)] =
        FormatEnglishNumber(value_, std::trunc(value_) == value_ ? 0 : 6, 63);
}

const char16_t* CKeyRangeSetting::GetInvocation(const DrvStateView* state) const {
    if (state == nullptr || state->GetSoup() == nullptr || invocation_.IsInvalid()) return nullptr;
    return state->GetSoup()->GetString(invocation_);
}

namespace {

std::size_t SubstitutePlain(const char* key, const char* value, const char* templ, char* out,
                            std::size_t size) {
    return model::SubstitutePlaceholders(key, value, templ, out, size, false);
}
std::size_t SubstitutePlain(const char16_t* key, const char16_t* value, const char16_t* templ,
                            char16_t* out, std::size_t size) {
    return model::SubstitutePlaceholdersW(key, value, templ, out, size, false);
}
std::size_t Wrap(const char* key, const char* option, const char* code, char* out,
                 std::size_t size) {
    return FormatFeatureA(key, option, code, out, size);
}
std::size_t Wrap(const char16_t* key, const char16_t* option, const char16_t* code, char16_t* out,
                 std::size_t size) {
    // These overloads let the Feature templates choose the narrow or wide helper from the output
    // character type.
    return FormatFeatureW(key, option, code, out, size);
}

// A text in the output's character type: wide as it stands, narrow converted.
template <class Char>
struct OutText;
template <>
struct OutText<char16_t> {
    OutText(const char16_t* text, UINT) : text_(text) {}
    const char16_t* Get() const { return text_; }
    const char16_t* text_;
};
template <>
struct OutText<char> {
    // The narrow form owns a copy converted with the job's code page. If conversion fails, the
    // text is read as empty.
    OutText(const char16_t* text, UINT codePage) : text_(ToNarrow(text, codePage)) {}
    const char* Get() const { return text_ ? text_.get() : ""; }
    std::unique_ptr<char[]> text_;
};

}  // namespace

template <class Char>
unsigned CKeyRangeSetting::Feature(const DrvStateView* state, Char* out, unsigned size) const {
    if (state == nullptr || state->GetSoup() == nullptr || state->GetOptionForest() == nullptr) {
        return 0;
    }
    const char16_t* key = state->GetSoup()->GetString(key_);
    if (key == nullptr || *key == 0) return 0;
    // If the value is not above the minimum and the key carries the NOMIN flag, no code is
    // emitted.
    if (GetMinInUnit(unit_) >= GetValueInUnit(unit_) &&
        HasListedFlag(state, key_, model::QZ_PROP_NOMIN)) {
        return 0;
    }
    const std::u16string valueText = ValueText();
    if (valueText.empty()) return 0;
    const char16_t* invocation = GetInvocation(state);
    const OutText<Char> keyOut(key, state->CodePage());
    const OutText<Char> value(valueText.c_str(), state->CodePage());
    // A key without an invocation still goes through substitution with an empty template.
    const OutText<Char> templ(invocation != nullptr ? invocation : u"", state->CodePage());
    // Substitution runs twice. The first pass, with no buffer, returns the size needed including
    // room for the end; the second pass fills a buffer of exactly that size. A zero from either
    // pass means failure.
    const std::size_t needed = SubstitutePlain(keyOut.Get(), value.Get(), templ.Get(), nullptr, 0);
    if (needed == 0) return 0;
    // The buffer is zero-filled, and a failed allocation returns 0 instead of throwing.
    std::unique_ptr<Char[]> code(new (std::nothrow) Char[needed]());
    if (!code || SubstitutePlain(keyOut.Get(), value.Get(), templ.Get(), code.get(), needed) == 0) {
        return 0;
    }
    // The filled code is wrapped together with the key and the value text, and the wrapper's count
    // into out is returned.
    return static_cast<unsigned>(Wrap(keyOut.Get(), value.Get(), code.get(), out, size));
}

unsigned CKeyRangeSetting::GetFeatureW(const DrvStateView* state, char16_t* out,
                                       unsigned count) const {
    return Feature(state, out, count);
}

unsigned CKeyRangeSetting::GetFeatureA(const DrvStateView* state, char* out, unsigned size) const {
    return Feature(state, out, size);
}

bool CKeyRangeSetting::CollectOptions(const KeyRecord* record, OptionList&) const {
    // A range adds no options; it only reports whether a record was given.
    return record != nullptr;
}

}  // namespace settings

namespace settings {

std::unique_ptr<CKeyBaseSetting> CKeyScaleRange::Create(CBaseSoup* soup, const KeyRecord* record) {
    const std::unique_ptr<CKeyBaseSetting> range = CKeyRangeSetting::Create(soup, record);
    if (!range) return nullptr;
    // The base Create only ever returns a CKeyRangeSetting, so the cast holds, and its fields are
    // copied into the subclass.
    return std::make_unique<CKeyScaleRange>(static_cast<const CKeyRangeSetting&>(*range));
}

std::unique_ptr<model::CKeySetting> CKeyScaleRange::Clone() const {
    return std::make_unique<CKeyScaleRange>(*this);
}

template <class Char>
unsigned CKeyScaleRange::ScaleFeature(const DrvStateView* state, Char* out, unsigned size) const {
    if (state == nullptr || state->GetSoup() == nullptr || state->GetOptionForest() == nullptr) {
        return 0;
    }
    const char16_t* invocation = GetInvocation(state);
    // Unlike the base feature, an empty or missing invocation produces nothing, since the fraction
    // has nowhere to go.
    if (invocation == nullptr || *invocation == 0) return 0;
    const char16_t* key = state->GetSoup()->GetString(key_);
    if (key == nullptr || *key == 0) return 0;
    const std::u16string valueText = ValueText();
    if (valueText.empty()) return 0;
    const UnitInfo* info = FindUnitInfo(unit_);
    // The template receives value/100 with two more decimals than the unit's own count: a unitless
    // scale of 85 gives "0.85".
    const std::u16string fraction = FormatEnglishNumber(
        GetValueInUnit(unit_) / 100.0, info != nullptr ? info->decimals + 2 : 6, 63);
    if (fraction.empty()) return 0;
    const OutText<Char> keyOut(key, state->CodePage());
    const OutText<Char> value(valueText.c_str(), state->CodePage());
    const OutText<Char> fractionOut(fraction.c_str(), state->CodePage());
    const OutText<Char> templ(invocation, state->CodePage());
    // The code is built in a buffer of the text form's count plus the
    // template's length; a longer result is refused.
    const std::size_t room = GetText(state->GetSoup(), nullptr, 0) +
                             std::basic_string_view<Char>(templ.Get()).size() + 1;
    // The fraction, not the value text, fills the template. The result is refused when it needs
    // more than the text form's count plus the template's length.
    const std::size_t needed =
        SubstitutePlain(keyOut.Get(), fractionOut.Get(), templ.Get(), nullptr, 0);
    if (needed == 0 || needed > room) return 0;
    std::unique_ptr<Char[]> code(new (std::nothrow) Char[needed]());
    if (!code ||
        SubstitutePlain(keyOut.Get(), fractionOut.Get(), templ.Get(), code.get(), needed) == 0) {
        return 0;
    }
    // The wrapper still receives the plain value text as the option, while the code carries the
    // fraction.
    return static_cast<unsigned>(Wrap(keyOut.Get(), value.Get(), code.get(), out, size));
}

unsigned CKeyScaleRange::GetFeatureW(const DrvStateView* state, char16_t* out,
                                     unsigned count) const {
    return ScaleFeature(state, out, count);
}

unsigned CKeyScaleRange::GetFeatureA(const DrvStateView* state, char* out, unsigned size) const {
    return ScaleFeature(state, out, size);
}

std::unique_ptr<CKeyBaseSetting> CKeyCopiesRange::Create(CBaseSoup* soup, const KeyRecord* record) {
    const std::unique_ptr<CKeyBaseSetting> range = CKeyRangeSetting::Create(soup, record);
    if (!range) return nullptr;
    return std::make_unique<CKeyCopiesRange>(static_cast<const CKeyRangeSetting&>(*range));
}

std::unique_ptr<model::CKeySetting> CKeyCopiesRange::Clone() const {
    return std::make_unique<CKeyCopiesRange>(*this);
}

void CKeyCopiesRange::ExportTo(model::ExportMap& map, const model::CfgContext* cfg) const {
    if (cfg == nullptr || cfg->GetSoup() == nullptr) return;
    const SoupSlotID slot = cfg->GetSoup()->GetPredefinedSlot(model::QZ_PROP_KWNUMCOPIES, true);
    // This override exports nothing of its own. It copies the entry for the "*num copies" key
    // already in the map, so it has effect only if that entry was exported earlier.
    const auto it = map.find(TextOf(cfg->GetSoup(), slot));
    if (it != map.end()) map[u"NumCopies"] = it->second;
}

template <class Char>
unsigned CKeyCopiesRange::CopiesFeature(const DrvStateView* state, Char* out, unsigned size) const {
    if (state == nullptr || state->GetSoup() == nullptr) return 0;
    // A null output is a size query and gets kFeatureSize, whatever the character type.
    if (out == nullptr) return kFeatureSize;
    if (size < kFeatureSize) return 0;
    // The count comes from the job's current setting for the "*num copies" key, which may be a
    // different object from this one. The dynamic_cast accepts only a range setting.
    const auto* copies = dynamic_cast<const CKeyRangeSetting*>(state->FindCurrentSetting(
        state->GetSoup()->GetPredefinedSlot(model::QZ_PROP_KWNUMCOPIES, true)));
    if (copies == nullptr) return 0;
    // The value may come from a DEVMODE payload: only a count that an int
    // holds is printed.
    const double count = copies->GetValue() / GetUnitFactor(unit_);
    // The bounds are exclusive and one past the int limits, so truncating by static_cast<int> is
    // defined: 2.7 prints as 2 and -0.5 prints as 0.
    if (!std::isfinite(count) || count <= static_cast<double>(INT32_MIN) - 1.0 ||
        count >= static_cast<double>(INT32_MAX) + 1.0) {
        return 0;
    }
    std::array<char, kFeatureSize> text{};
    // Each "%%%%" prints as "%%". The longest text, with "-2147483648", is 65 characters plus the
    // end, so it always fits the 81-character buffer.
    const int length =
        std::snprintf(text.data(), text.size(),
                      "%%%%BeginNonPPDFeature: NumCopies %d\r\n%%%%EndNonPPDFeature\r\n",
                      static_cast<int>(count));
    if (length < 0 || static_cast<std::size_t>(length) + 1 > size) return 0;
    // The terminating zero is copied as well, each char widened to Char. The returned count
    // includes it.
    std::copy(text.data(), text.data() + length + 1, out);
    return static_cast<unsigned>(length) + 1;
}

unsigned CKeyCopiesRange::GetFeatureW(const DrvStateView* state, char16_t* out,
                                      unsigned count) const {
    return CopiesFeature(state, out, count);
}

unsigned CKeyCopiesRange::GetFeatureA(const DrvStateView* state, char* out, unsigned size) const {
    return CopiesFeature(state, out, size);
}

}  // namespace settings
