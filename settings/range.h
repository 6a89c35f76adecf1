// Numeric job options: a value between a minimum and a maximum, kept in
// PostScript points and shown in the key's unit.
#pragma once

#include <cstdint>

#include "settings/keybase.h"

namespace settings {

enum Unit : std::int32_t {
    kUnitNone = 0,
    kUnitInch = 1,
    kUnitMillimetre = 2,
    kUnitPoint = 3,
    kUnitDeciPoint = 4,
    kUnitCentiPoint = 5,
};

struct UnitInfo {
    std::int32_t unit;
    std::int32_t nameId;
    const char16_t* name;
    std::int32_t decimals;
    double step;
};

// Points per unit; 1 for an index outside the table.
double GetUnitFactor(std::int32_t unit);
// The description of a unit, or null.
const UnitInfo* FindUnitInfo(std::int32_t unit);
// The unit a key is shown in (points unless the key is one of the few others).
std::int32_t UnitForKey(CBaseSoup* soup, SoupSlotID key);

class CKeyRangeSetting : public CKeyBaseSetting {
  public:
    // Unit points, value, minimum and maximum 0, no invocation, not clamped.
    explicit CKeyRangeSetting(SoupSlotID key);
    CKeyRangeSetting(SoupSlotID key, std::int32_t unit, SoupSlotID invocation, double value,
                     double minimum, double maximum, bool noClamp);
    // Null unless kind 1 or 2; the record's numbers are in the key's unit.
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    // value = number x factor, clamped into [minimum, maximum] unless
    // no-clamp is set. A number whose product is not finite is ignored.
    void SetValue(double number, std::int32_t unit);
    double GetValueInUnit(std::int32_t unit) const;
    double GetMinInUnit(std::int32_t unit) const;
    double GetMaxInUnit(std::int32_t unit) const;
    static double RoundInUnit(double x, std::int32_t unit, std::int32_t decimals);

    std::int32_t GetUnit() const { return unit_; }
    double GetValue() const { return value_; }
    SoupSlotID GetInvocationId() const { return invocation_; }

    std::unique_ptr<model::CKeySetting> Clone() const override;
    bool IsEqual(const model::CKeySetting* other) const override;
    virtual bool operator==(const CKeyRangeSetting& other) const { return IsEqual(&other); }
    virtual bool operator!=(const CKeyRangeSetting& other) const { return !IsEqual(&other); }
    unsigned GetBinary(CBaseSoup* soup, void* out, unsigned size) const override;
    // Refuses (0, value unchanged) a stored number that is not finite.
    unsigned SetBinary(CBaseSoup* soup, const void* in, unsigned size) override;
    unsigned GetText(CBaseSoup* soup, char16_t* out, unsigned count) const override;
    bool SetText(CBaseSoup* soup, OptionForest* forest, const char16_t* keyText,
                 const char16_t* valueText) override;
    void ExportTo(model::ExportMap& map, const model::CfgContext* cfg) const override;
    const char16_t* GetInvocation(const DrvStateView* state) const override;
    unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const override;
    bool CollectOptions(const KeyRecord* record, OptionList& list) const override;

  protected:
    bool SameRange(const CKeyRangeSetting& other) const;
    // The value in the key's unit in the fixed English form: no decimals for
    // a whole number, else six. Empty when it does not fit 63 characters.
    std::u16string ValueText() const;
    template <class Char>
    unsigned Feature(const DrvStateView* state, Char* out, unsigned size) const;

    SoupSlotID invocation_;
    std::int32_t unit_;
    std::int32_t noClamp_;
    double value_;
    double minimum_;
    double maximum_;
};

// The scale key: its code carries the value as a fraction of 100.
class CKeyScaleRange : public CKeyRangeSetting {
  public:
    explicit CKeyScaleRange(const CKeyRangeSetting& range) : CKeyRangeSetting(range) {}
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    std::unique_ptr<model::CKeySetting> Clone() const override;
    unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const override;

  private:
    template <class Char>
    unsigned ScaleFeature(const DrvStateView* state, Char* out, unsigned size) const;
};

// The system's copies key: its code carries the job's current "*num copies".
class CKeyCopiesRange : public CKeyRangeSetting {
  public:
    static constexpr unsigned kFeatureSize = 81;

    explicit CKeyCopiesRange(const CKeyRangeSetting& range) : CKeyRangeSetting(range) {}
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    std::unique_ptr<model::CKeySetting> Clone() const override;
    // Exports the value of "*num copies" once more as "NumCopies".
    void ExportTo(model::ExportMap& map, const model::CfgContext* cfg) const override;
    // kFeatureSize for a size query; 0 below it, or when the job has no
    // current "*num copies" range or its count is not a whole int.
    unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const override;

  private:
    template <class Char>
    unsigned CopiesFeature(const DrvStateView* state, Char* out, unsigned size) const;
};

// Parses the leading number of a text in the fixed English form (blanks and a
// sign allowed, a point as decimal separator); 0 when there is none or it is
// not finite.
double ParseEnglishNumber(const char16_t* text);
// Prints a number with a point: precision decimals, or none with precision 0.
// Empty when the text would exceed maxChars.
std::u16string FormatEnglishNumber(double value, int precision, std::size_t maxChars);

}  // namespace settings
