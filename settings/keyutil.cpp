/*
 * Helpers that let settings code read and change a job's settings by predefined id or by slot.
 * CKeyUtility turns ids into slots, and CKeyOptionUtility asks the option forest whether a value
 * is listed for a key. CKeySettingUtility reads the current setting, falling back to the PPD
 * default, and builds new settings from the default's class so they match the key's kind. The two
 * constructors taking a DrvStateView attach to that state's containers and mark themselves valid
 * only when all of them exist. ParseKeyValueLines turns "option list" strings into option-list
 * entries.
 */
#include "settings/keyutil.h"

#include <algorithm>
#include <string>

#include "model/optutil.h"
#include "settings/note.h"
#include "settings/optsetting.h"
#include "settings/range.h"

namespace settings {

SoupSlotID CKeyUtility::Slot(std::int32_t id) const {
    // Without a soup, every id maps to SoupSlotID(-1), which later lookups do not find.
    return soup_ != nullptr ? soup_->GetPredefinedSlot(id, true) : SoupSlotID(-1);
}

void CKeyOptionUtility::Attach(OptionForest* forest, CBaseSoup* soup) {
    soup_ = soup;
    // A forest is kept only together with a soup, so the option utility never holds a forest
    // without its strings.
    forest_ = forest != nullptr && soup != nullptr ? forest : nullptr;
}

bool CKeyOptionUtility::HasListedValue(std::int32_t keyId, std::int32_t optionId,
                                       std::int32_t valueId) const {
    return HasListedValueBySlots(Slot(keyId), Slot(optionId), Slot(valueId));
}

bool CKeyOptionUtility::HasListedValueBySlots(SoupSlotID key, SoupSlotID option,
                                              SoupSlotID value) const {
    return model::COptionUtil(soup_, forest_).HasListedValue(key, option, value);
}

// valid_ and state_ are set only when the state supplies a soup and a forest; otherwise nothing is
// attached.
CQZXOptionUtility::CQZXOptionUtility(const DrvStateView* state) {
    if (state == nullptr || state->GetSoup() == nullptr || state->GetOptionForest() == nullptr) {
        return;
    }
    Attach(state->GetOptionForest(), state->GetSoup());
    valid_ = true;
    state_ = state;
}

void CKeySettingUtility::Attach(model::KVCache* current, model::KVCache* defaults,
                                CBaseSoup* soup) {
    // All three are attached or none. FindSettingBySlot can then test current_ alone and still
    // rely on defaults_.
    const bool all = current != nullptr && defaults != nullptr && soup != nullptr;
    current_ = all ? current : nullptr;
    defaults_ = all ? defaults : nullptr;
    soup_ = all ? soup : nullptr;
}

model::CKeySetting* CKeySettingUtility::FindSettingBySlot(SoupSlotID key) const {
    if (current_ == nullptr) return nullptr;
    model::CKeySetting* setting = current_->Find(key);
    // The job's setting wins; the PPD default answers for a key the job has not set.
    return setting != nullptr ? setting : defaults_->Find(key);
}

model::CKeySetting* CKeySettingUtility::FindDefaultSettingBySlot(SoupSlotID key) const {
    return defaults_ != nullptr ? defaults_->Find(key) : nullptr;
}

bool CKeySettingUtility::HasSettingBySlot(SoupSlotID key) const {
    // soup_ is null exactly when current_ is, so this amounts to a plain lookup.
    return soup_ != nullptr && FindSettingBySlot(key) != nullptr;
}

namespace {

SoupSlotID OptionOf(const model::CKeySetting* setting) {
    // Only option settings carry an option; a range, a note or no setting at all gives
    // SoupSlotID(-1).
    return dynamic_cast<const CKeyOptSetting*>(setting) != nullptr ? setting->GetOption()
                                                                   : SoupSlotID(-1);
}

std::unique_ptr<char16_t[]> ValueText(const model::KVCache* cache, CBaseSoup* soup,
                                      SoupSlotID key) {
    const model::CKeySetting* setting = cache != nullptr ? cache->Find(key) : nullptr;
    if (setting == nullptr) return nullptr;
    // GetText returns the character count with terminators, so the first call sizes the buffer and
    // the second must report the same count.
    const unsigned count = setting->GetText(soup, nullptr, 0);
    if (count == 0) return nullptr;
    std::u16string record(count, u'\0');
    if (setting->GetText(soup, record.data(), count) != count) return nullptr;
    // The result is the part after the first terminator: "A\0B\0" gives "B". If the text holds
    // only one string, the string's own terminator makes the value empty.
    const std::u16string value(record.c_str() + std::u16string(record.c_str()).size() + 1);
    auto out = std::make_unique<char16_t[]>(value.size() + 1);
    std::copy(value.c_str(), value.c_str() + value.size() + 1, out.get());
    return out;
}

bool Store(model::KVCache& cache, std::unique_ptr<model::CKeySetting> setting) {
    // A null setting, from a missing or wrongly typed default, stores nothing and reports false.
    if (!setting) return false;
    cache.Set(setting.get(), false);
    return true;
}

}  // namespace

SoupSlotID CKeySettingUtility::GetOptionBySlot(SoupSlotID key) const {
    return OptionOf(FindSettingBySlot(key));
}

SoupSlotID CKeySettingUtility::GetDefaultOptionBySlot(SoupSlotID key) const {
    return OptionOf(FindDefaultSettingBySlot(key));
}

bool CKeySettingUtility::IsOptionBySlots(SoupSlotID key, SoupSlotID option) const {
    const model::CKeySetting* setting = FindSettingBySlot(key);
    // A key with no setting, or a setting that is not an option setting, never matches.
    return setting != nullptr && OptionOf(setting) == option;
}

const char16_t* CKeySettingUtility::GetNoteTextBySlot(SoupSlotID key) const {
    // Any other class of setting gives null.
    const auto* note = dynamic_cast<const CKeyNoteSetting*>(FindSettingBySlot(key));
    return note != nullptr ? note->GetString() : nullptr;
}

std::unique_ptr<char16_t[]> CKeySettingUtility::GetCurrentValueTextBySlot(SoupSlotID key) const {
    return ValueText(current_, soup_, key);
}

std::unique_ptr<char16_t[]> CKeySettingUtility::GetDefaultValueTextBySlot(SoupSlotID key) const {
    return ValueText(defaults_, soup_, key);
}

std::unique_ptr<model::CKeySetting> CKeySettingUtility::MakeOptionSetting(SoupSlotID key,
                                                                          SoupSlotID option) const {
    // The default must be an option setting, since its key is reused. The new option is not
    // checked against the key's list.
    const auto* base =
        dynamic_cast<const CKeyOptSetting*>(defaults_ != nullptr ? defaults_->Find(key) : nullptr);
    if (base == nullptr) return nullptr;
    return std::make_unique<CKeyOptSetting>(base->GetKey(), option);
}

std::unique_ptr<model::CKeySetting> CKeySettingUtility::MakeRangeSetting(SoupSlotID key,
                                                                         double number,
                                                                         std::int32_t unit) const {
    const auto* base = dynamic_cast<const CKeyRangeSetting*>(
        defaults_ != nullptr ? defaults_->Find(key) : nullptr);
    if (base == nullptr) return nullptr;
    // The clone keeps the default's other fields and only the number and unit change. The cast
    // relies on Clone returning the same class.
    std::unique_ptr<model::CKeySetting> made = base->Clone();
    static_cast<CKeyRangeSetting&>(*made).SetValue(number, unit);
    return made;
}

std::unique_ptr<model::CKeySetting> CKeySettingUtility::MakeNoteSetting(
    SoupSlotID key, const char16_t* text) const {
    const auto* base =
        dynamic_cast<const CKeyNoteSetting*>(defaults_ != nullptr ? defaults_->Find(key) : nullptr);
    if (base == nullptr) return nullptr;
    std::unique_ptr<model::CKeySetting> made = base->Clone();
    // As with ranges, the cast relies on Clone keeping the note class.
    static_cast<CKeyNoteSetting&>(*made).SetString(text);
    return made;
}

bool CKeySettingUtility::SetOptionBySlots(model::KVCache& cache, SoupSlotID key,
                                          SoupSlotID option) const {
    // The result goes into the cache given, which need not be the attached current settings.
    return Store(cache, MakeOptionSetting(key, option));
}

bool CKeySettingUtility::SetOption(model::KVCache& cache, std::int32_t keyId,
                                   SoupSlotID option) const {
    return SetOptionBySlots(cache, Slot(keyId), option);
}

bool CKeySettingUtility::SetOptionById(model::KVCache& cache, std::int32_t keyId,
                                       std::int32_t optionId) const {
    // Both ids go through Slot, so a missing soup makes the lookup fail and nothing is stored.
    return SetOptionBySlots(cache, Slot(keyId), Slot(optionId));
}

bool CKeySettingUtility::SetRangeBySlot(model::KVCache& cache, SoupSlotID key, double number,
                                        std::int32_t unit) const {
    return Store(cache, MakeRangeSetting(key, number, unit));
}

bool CKeySettingUtility::SetNoteBySlot(model::KVCache& cache, SoupSlotID key,
                                       const char16_t* text) const {
    return Store(cache, MakeNoteSetting(key, text));
}

// As with the option utility, valid_ and state_ are set only when current settings, defaults and
// soup all exist.
CKeySettingsUtility::CKeySettingsUtility(const DrvStateView* state) {
    if (state == nullptr || state->GetCurrentSettings() == nullptr ||
        state->GetDefaultSettings() == nullptr || state->GetSoup() == nullptr) {
        return;
    }
    Attach(state->GetCurrentSettings(), state->GetDefaultSettings(), state->GetSoup());
    valid_ = true;
    state_ = state;
}

// Each option string is "name rest": leading blanks are stripped, the name up to the first blank
// becomes the option and the rest becomes the list. For example, "  A4 x y" gives option "A4" and
// list "x y".
bool ParseKeyValueLines(CBaseSoup* soup, SoupSlotID key, OptionList* out,
                        const std::vector<SoupSlotID>* options) {
    if (soup == nullptr || out == nullptr || options == nullptr || key.IsInvalid()) return false;
    for (SoupSlotID slot : *options) {
        const char16_t* text = soup->GetString(slot);
        if (text == nullptr) continue;
        // The PPD reader keeps the blanks between the colon and the line.
        std::u16string line(text);
        line.erase(0, line.find_first_not_of(u" \t"));
        const std::size_t blank = line.find_first_of(u" \t\r\n\f\v");
        // A string with no blank after its name, such as "A4", has no list and is skipped.
        if (blank == std::u16string::npos) continue;
        // Unlike KnowsIds, this interns, so new strings are added to the soup.
        const SoupSlotID option = soup->Intern(line.substr(0, blank));
        const SoupSlotID list = soup->Intern(line.substr(blank + 1));
        // A line whose list cannot be interned is skipped; the option slot is not checked.
        if (list.IsInvalid()) continue;
        const CKeyOptSetting setting(key, option);
        out->emplace_back(&setting, -1, -1, list);
    }
    // True even when no line produced an entry; false only for missing inputs.
    return true;
}

}  // namespace settings
