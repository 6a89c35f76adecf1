#include "model/keysetting.h"

#include <typeinfo>

#include "model/forest.h"
#include "model/records.h"
#include "platform/wstr.h"

namespace model {

bool CKeySetting::SameClassAndPair(const CKeySetting* other) const {
    return other != nullptr && typeid(*this) == typeid(*other) && key_ == other->key_ &&
           option_ == other->option_;
}

bool CKeySetting::IsEqual(const CKeySetting* other) const {
    return SameClassAndPair(other);
}

unsigned CKeySetting::GetBinary(CBaseSoup*, void* out, unsigned size) const {
    if (out != nullptr && size >= 4) {
        WriteI32(static_cast<std::uint8_t*>(out), 0, option_.Value());
    }
    return 4;
}

unsigned CKeySetting::SetBinary(CBaseSoup*, const void* in, unsigned size) {
    if (in == nullptr || size < 4) return 0;
    option_ = ReadI32(static_cast<const std::uint8_t*>(in), 0);
    return 4;
}

const char16_t* CKeySetting::TextOf(const CBaseSoup* soup, SoupSlotID slot) {
    const char16_t* text = soup != nullptr && slot.IsValid() ? soup->GetString(slot) : nullptr;
    return text != nullptr ? text : u"";
}

unsigned CKeySetting::PutTextRecord(const char16_t* key, const char16_t* value, char16_t* out,
                                    unsigned count) {
    if (key == nullptr || *key == 0) return 0;
    if (value == nullptr) value = u"";
    const std::size_t keyLength = platform::Wcslen(key);
    const std::size_t valueLength = platform::Wcslen(value);
    const std::size_t needed = keyLength + valueLength + 3;
    if (needed > 0xFFFFFFFFu) return 0;
    if (out != nullptr && count >= needed) {
        std::copy(key, key + keyLength + 1, out);
        std::copy(value, value + valueLength + 1, out + keyLength + 1);
        out[needed - 1] = 0;
    }
    return static_cast<unsigned>(needed);
}

unsigned CKeySetting::GetText(CBaseSoup* soup, char16_t* out, unsigned count) const {
    if (soup == nullptr) return 0;
    return PutTextRecord(TextOf(soup, key_), TextOf(soup, option_), out, count);
}

bool CKeySetting::SetText(CBaseSoup* soup, OptionForest* forest, const char16_t*,
                          const char16_t* valueText) {
    if (soup == nullptr || forest == nullptr || valueText == nullptr) return false;
    const SoupSlotID slot = soup->Intern(valueText);
    if (slot.IsInvalid() || forest->FindElement(key_, slot) == nullptr) return false;
    option_ = slot;
    return true;
}

void CKeySetting::ExportTo(ExportMap& map, const CfgContext* cfg) const {
    if (cfg == nullptr || cfg->GetSoup() == nullptr) return;
    map[TextOf(cfg->GetSoup(), key_)] = TextOf(cfg->GetSoup(), option_);
}

}  // namespace model
