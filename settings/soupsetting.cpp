/*
 * Keeps a nested soup as a fixed-size binary area of area_ 16-bit units inside the setting's
 * binary form. GetBinary serialises the given soup into that area, zero-padding it, or leaves it
 * all zero when the blob does not fit. SetBinary clears the given soup and rebuilds it from the
 * area, reading an all-zero area as empty. Both return the area's byte count, so a null or short
 * buffer works as a size query.
 */
#include "settings/soupsetting.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace settings {

CKeySoupSetting::CKeySoupSetting(SoupSlotID key, std::int32_t area)
    : CKeyBaseSetting(key, -1), area_(std::max<std::int32_t>(area, 0)) {}

std::unique_ptr<CKeyBaseSetting> CKeySoupSetting::Create(CBaseSoup*, const KeyRecord* record) {
    if (record == nullptr || record->Kind() != model::kRecordSoup) return nullptr;
    return std::make_unique<CKeySoupSetting>(record->Key(),
                                             record->I16(model::RecordLayout::kSoupArea));
}

std::unique_ptr<model::CKeySetting> CKeySoupSetting::Clone() const {
    auto clone = std::make_unique<CKeySoupSetting>(key_, area_);
    // The clone gets the same key and area, and a copy of own_'s contents appended to its own.
    clone->own_.AppendSoup(own_);
    return clone;
}

unsigned CKeySoupSetting::GetBinary(CBaseSoup* soup, void* out, unsigned size) const {
    // The area is counted in 2-byte units: an area of 512 takes 1024 bytes.
    const unsigned bytes = static_cast<unsigned>(area_) * 2;
    if (out == nullptr || size < bytes) return bytes;
    auto* area = static_cast<std::uint8_t*>(out);
    std::memset(area, 0, bytes);
    if (soup != nullptr) {
        const std::size_t blob = soup->Serialize(nullptr, 0);
        // A blob larger than the area, or one whose second pass returns a different size, is
        // dropped and the area stays all zero.
        if (blob != 0 && blob <= bytes) {
            std::vector<std::uint8_t> serialised(blob);
            if (soup->Serialize(serialised.data(), blob) == blob) {
                std::memcpy(area, serialised.data(), blob);
            }
        }
    }
    return bytes;
}

unsigned CKeySoupSetting::SetBinary(CBaseSoup* soup, const void* in, unsigned size) {
    const unsigned bytes = static_cast<unsigned>(area_) * 2;
    if (in == nullptr || size < bytes || soup == nullptr) return bytes;
    // A zero area (the blob did not fit, even a blob's header) reads as an
    // empty soup; a refused one leaves no texts behind either.
    soup->Clear();
    const auto* area = static_cast<const std::uint8_t*>(in);
    // An all-zero area is read as an empty soup.
    if (std::all_of(area, area + bytes, [](std::uint8_t b) { return b == 0; })) return bytes;
    // If deserialising fails, 0 is returned and the soup stays cleared.
    return soup->Deserialize(area, bytes) != 0 ? bytes : 0;
}

bool CKeySoupSetting::CollectOptions(const KeyRecord* record, OptionList&) const {
    return record != nullptr;
}

}  // namespace settings
