// The watermark: a note holding the description of the text drawn across the
// pages (text, font, size, angle, colour, offsets). The rendering plug-in has
// it build a PostScript resource once per job; the setting then writes that
// resource at setup and its call on the pages that carry the watermark.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "settings/note.h"

namespace settings {

// A parsed watermark description.
struct WatermarkDesc {
    std::u16string hexText;  // the text's narrow bytes, uppercase hexadecimal
    std::u16string font;     // a PostScript font name
    int size = 0;            // points
    int angle = 0;           // whole degrees, 0..359 (1..360 when given negative)
    int xOffset = 0;         // of the text centre from the page centre, points
    int yOffset = 0;
    std::uint32_t colour = 0;  // red | green << 8 | blue << 16
};

// Reads the 14 comma-separated fields of a description (the last runs to the
// first CR and may hold commas; empty fields do not count). False, with the
// description untouched, for fewer than 14 fields, for a font name that is
// not a plain PostScript name, or for a text that cannot be converted.
bool ParseWatermarkDesc(const char16_t* text, WatermarkDesc* desc);

// A font the rendering plug-in knows with its local display name.
struct WatermarkFontRow {
    const char16_t* fontName;
    const char16_t* localName;
};

// The resource that defines userdict /QZXWaterMark for the orientation and
// language; each line ends with CR LF.
std::u16string BuildWatermarkPS(const WatermarkDesc& desc, bool landscape, LANGID langId,
                                const char16_t* languageCode, const WatermarkFontRow* fonts,
                                unsigned count);

// "*QZ_WatermarkStr".
class CKeyWatermarkStr : public CKeyNoteSetting {
  public:
    explicit CKeyWatermarkStr(const CKeyNoteSetting& note) : CKeyNoteSetting(note) {}
    // Null unless kind 3.
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    std::unique_ptr<model::CKeySetting> Clone() const override;
    // Builds the resource from the description once; later calls keep the
    // first resource and its first-page-only flag. False when the description
    // does not parse.
    virtual bool BuildResource(bool landscape, LANGID langId, const char16_t* languageCode,
                               bool firstPageOnly, const WatermarkFontRow* fonts, unsigned count);
    // The resource as built; 0 before.
    unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const override;
    // The call that draws the watermark; 0 before the resource is built and on
    // pages after the first when only the first carries it.
    unsigned GetShowPageW(const DrvStateView* state, char16_t* out, unsigned count,
                          int page) const override;

    // The built resource, or null.
    const char16_t* GetResource() const { return resource_ ? resource_->c_str() : nullptr; }
    bool FirstPageOnly() const { return firstPageOnly_ != 0; }

  private:
    std::optional<std::u16string> resource_;
    std::int32_t firstPageOnly_ = 0;
};

}  // namespace settings
