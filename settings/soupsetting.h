// The carrier of a key section's texts while the section is in binary form:
// the texts that the section's other settings keep as ids are stored here, so
// a private block or a stored section holds its own texts.
#pragma once

#include <cstdint>
#include <memory>

#include "model/soup.h"
#include "settings/keybase.h"

namespace settings {

class CKeySoupSetting : public CKeyBaseSetting {
  public:
    CKeySoupSetting(SoupSlotID key, std::int32_t area);
    // Null unless kind 4; the area (UTF-16 units) of the record.
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    std::unique_ptr<model::CKeySetting> Clone() const override;
    // Twice the area in bytes, zero-filled, opening with the section soup's
    // blob when it fits there (a larger blob leaves the area zero).
    unsigned GetBinary(CBaseSoup* soup, void* out, unsigned size) const override;
    // Fills the section soup from the area (a zero area: empty). The area is
    // outside input: one that holds no well-formed blob is refused with 0 and
    // leaves the section soup empty.
    unsigned SetBinary(CBaseSoup* soup, const void* in, unsigned size) override;
    unsigned GetText(CBaseSoup*, char16_t*, unsigned) const override { return 0; }
    bool SetText(CBaseSoup*, OptionForest*, const char16_t*, const char16_t*) override {
        return false;
    }
    bool CollectOptions(const KeyRecord* record, OptionList& list) const override;

    std::int32_t GetArea() const { return area_; }

  private:
    model::CStrSoup own_;
    std::int32_t area_;
};

}  // namespace settings
