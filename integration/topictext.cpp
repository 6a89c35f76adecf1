/*
 * Walks the received topic text record by record, each a key and a value both closed by a NUL,
 * with one more NUL closing the record. A record applies only when the PPD's defaults hold a
 * setting for its key. A clone of that setting then takes the value text and, if it accepts it,
 * moves into the destination.
 */
#include "integration/topictext.h"

#include <algorithm>
#include <memory>
#include <string>

namespace integration {

bool ApplyTopicText(model::CfgSettings* cfg, model::OptionForest* forest,
                    model::KVCache* destination, const char16_t* text, std::size_t count) {
    model::CBaseSoup* soup = cfg != nullptr ? cfg->GetSoup() : nullptr;
    model::KVCache* defaults = cfg != nullptr ? cfg->GetKVCache() : nullptr;
    if (soup == nullptr || defaults == nullptr || forest == nullptr || destination == nullptr ||
        text == nullptr) {
        return false;
    }
    // Every search stops at end, so no character past the count received is read.
    const char16_t* const end = text + count;
    const char16_t* at = text;
    while (at < end && *at != u'\0') {
        // A record cut off by the end of what was received is not applied.
        const char16_t* keyEnd = std::find(at, end, u'\0');
        if (keyEnd == end) break;
        const char16_t* value = keyEnd + 1;
        const char16_t* valueEnd = std::find(value, end, u'\0');
        if (valueEnd == end) break;
        const std::u16string key(at, keyEnd);
        const std::u16string valueText(value, valueEnd);
        const model::SoupSlotID slot = soup->Intern(key);
        const model::CKeySetting* setting = slot.IsValid() ? defaults->Find(slot) : nullptr;
        if (setting != nullptr) {
            std::unique_ptr<model::CKeySetting> clone = setting->Clone();
            if (clone && clone->SetText(soup, forest, key.c_str(), valueText.c_str())) {
                destination->Adopt(std::move(clone));
            }
        }
        // Behind the value's NUL and the record's closing NUL.
        at = valueEnd + 1 < end ? valueEnd + 2 : end;
    }
    return true;
}

}  // namespace integration
