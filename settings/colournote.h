// Note settings with a feature block of their own: the custom print size,
// which calls the controller's page-properties procedure, and the colour
// management values that the print server reports over the two-way link.
#pragma once

#include <memory>

#include "settings/note.h"

namespace settings {

// "*CustomPrintSize": a print size in points, or "False" when none applies.
class CKeyCustPrintSz : public CKeyNoteSetting {
  public:
    explicit CKeyCustPrintSz(const CKeyNoteSetting& note) : CKeyNoteSetting(note) {}
    // Null unless kind 3.
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    std::unique_ptr<model::CKeySetting> Clone() const override;
    // Sets the size through the controller's procedure when it is defined.
    // Nothing for "False" or for a text that reads as no print size; the
    // numbers are written normalised ("%.2f %.2f"), never as the user typed
    // them, so no text of the user's reaches the PostScript.
    unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const override;

  private:
    template <class Char>
    unsigned PrintSizeFeature(const DrvStateView* state, Char* out, unsigned size) const;
};

// "*~QZSimulation", "*~QZRGBOverride", "*~QZColorRendDict", "*~QZOutProfile":
// a value received as UTF-8 whose byte-order mark arrived as three single-byte
// characters is stored behind the letters "EFBBBF" and written back as real
// UTF-8 with its mark, under the key without the "~".
class CKeyTintsureBiDi : public CKeyNoteSetting {
  public:
    explicit CKeyTintsureBiDi(const CKeyNoteSetting& note) : CKeyNoteSetting(note) {}
    // Null unless kind 3.
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    std::unique_ptr<model::CKeySetting> Clone() const override;
    bool SetText(CBaseSoup* soup, OptionForest* forest, const char16_t* keyText,
                 const char16_t* valueText) override;
    // The low byte of every code unit.
    std::unique_ptr<char[]> ToAnsi(const char16_t* text) const override;
    unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const override;

  private:
    template <class Char>
    unsigned BiDiFeature(const DrvStateView* state, Char* out, unsigned size) const;
};

}  // namespace settings
