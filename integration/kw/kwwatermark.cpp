/*
 * Converts the watermark store to and from the numbered pair list that the properties library
 * edits. PrepareWatermarkList works on a clone of the store: it adds the job's text, sorts the
 * entries by the number in their names, renumbers them from "0" and writes the job's 1-based place
 * into the watermark range. After the dialog, StoreWatermarkList rewrites the store from the
 * returned list, and ApplyWatermarkSelection turns the range's place back into text and number.
 */
#include "integration/kw/kwwatermark.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "integration/kw/kwpairs.h"
#include "model/keytable.h"
#include "platform/base/wstr.h"
#include "settings/keyutil.h"
#include "settings/note.h"
#include "settings/range.h"

namespace integration {
namespace {

using model::KVCache;

// _wtoi reads leading decimal digits, so a name without digits counts as 0.
long long NameNumber(const std::u16string& name) {
    return _wtoi(name.c_str());
}

// The job's text joins the store when no entry holds it, under a name one
// above the largest, so that it never takes the place of another entry.
void AddCurrentWatermark(settings::CBaseStore& store, const char16_t* text) {
    if (text == nullptr || text[0] == 0) return;
    if (store.Find(text, nullptr) != store.End()) return;
    long long largest = 0;
    for (auto it = store.Begin(); it != store.End(); ++it)
        largest = std::max(largest, NameNumber(it->first));
    // With names "2" and "7", the text is stored under largest + 1, which is 8.
    store.SetString(DecimalText(largest + 1).c_str(), text);
}

// The place (1-based) of the job's watermark: the pair with its text, the
// one at the stored place first; else the stored place itself, which holds
// whether the names count from 0 or from 1. 0 for none.
std::int64_t SelectWatermarkIndex(const KWPairTexts& pairs, const char16_t* text, double stored) {
    // The stored place counts only when it is finite and within 1..size, and a fraction truncates:
    // 2.7 with three pairs gives 2.
    const std::int64_t place =
        std::isfinite(stored) && stored >= 1 && stored <= static_cast<double>(pairs.size())
            ? static_cast<std::int64_t>(stored)
            : 0;
    // Checking the stored place first keeps that pair when the same text appears more than once.
    if (place > 0 && pairs[static_cast<std::size_t>(place - 1)].second == text) return place;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].second == text) return static_cast<std::int64_t>(i) + 1;
    return place;
}

}  // namespace

KWPairList* PrepareWatermarkList(CBaseSoup* soup, KVCache* settings,
                                 const settings::CBaseStore* store, HANDLE printer) {
    if (soup == nullptr || settings == nullptr || store == nullptr) return nullptr;
    // The clone leaves the caller's store untouched while text is added and entries are filtered.
    std::unique_ptr<settings::CBaseStore> copy = store->Clone();
    if (!copy) return nullptr;
    if (copy->GetCount() == 0) {
        auto machine = std::make_unique<settings::CAdminStore>(printer, u"Watermark", 0);
        // The printer's store replaces the empty clone only if it loads.
        if (machine->Load()) copy = std::move(machine);
    }
    settings::CKeySettingUtility utility;
    utility.Attach(settings, settings, soup);
    const char16_t* text = utility.GetNoteText(model::QZ_PROP_WATERMARKSTR);
    AddCurrentWatermark(*copy, text);

    KWPairTexts pairs;
    for (auto it = copy->Begin(); it != copy->End(); ++it) {
        const char16_t* value = copy->GetEntryValue(it);
        if (it->first.empty() || value == nullptr || value[0] == 0) continue;
        pairs.emplace_back(it->first, value);
    }
    // A stable sort keeps store order among names that read as the same number, such as two names
    // without digits.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return NameNumber(a.first) < NameNumber(b.first);
    });

    const auto* range = dynamic_cast<const settings::CKeyRangeSetting*>(
        settings->Find(utility.Slot(model::QZ_PROP_WATERMARK)));
    // The range is rewritten only when the job has a watermark text, through a modified clone
    // passed to Set.
    if (range != nullptr && text != nullptr && text[0] != 0) {
        auto selected = range->Clone();
        static_cast<settings::CKeyRangeSetting&>(*selected).SetValue(
            static_cast<double>(SelectWatermarkIndex(pairs, text, range->GetValueInUnit(0))), 0);
        settings->Set(selected.get());
    }
    // Renumbering comes after the place was chosen, so place p matches key p-1: names 3, 5 and 9
    // become "0", "1" and "2", and text under 5 sits at place 2.
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i].first = DecimalText(i);
    return MakePairList(pairs);
}

int StoreWatermarkList(const KWPairList* list, settings::CBaseStore* store) {
    if (list == nullptr || store == nullptr) return 0;
    // Clearing first drops every entry missing from the returned list.
    store->Clear();
    ForEachPair(list, [&](std::u16string_view key, std::u16string_view value) {
        if (key.empty()) return;
        store->SetString(std::u16string(key).c_str(), std::u16string(value).c_str());
    });
    store->SetString(u"WMInitialized", u"");
    return 1;
}

int ApplyWatermarkSelection(CBaseSoup* soup, KVCache* current, KVCache* defaults,
                            const KWPairList* list) {
    if (soup == nullptr || current == nullptr || defaults == nullptr || list == nullptr) return 0;
    settings::CKeySettingUtility utility;
    utility.Attach(current, defaults, soup);
    const auto* note = dynamic_cast<const settings::CKeyNoteSetting*>(
        defaults->Find(utility.Slot(model::QZ_PROP_WATERMARKSTR)));
    const auto* range = dynamic_cast<const settings::CKeyRangeSetting*>(
        utility.FindSetting(model::QZ_PROP_WATERMARK));
    if (note == nullptr || range == nullptr) return 1;

    KWPairTexts pairs;
    ForEachPair(list, [&](std::u16string_view key, std::u16string_view value) {
        pairs.emplace_back(key, value);
    });
    const double value = range->GetValueInUnit(0);
    std::u16string text;
    double number = 0;
    // A place outside 1..size leaves the text empty and the number 0, which clears the job's
    // choice.
    if (std::isfinite(value) && value >= 1 && value - 1 < static_cast<double>(pairs.size())) {
        const auto& pair = pairs[static_cast<std::size_t>(value - 1)];
        text = pair.second;
        // The number is the selected key plus one: place 2 with key "1" gives 2.
        number = static_cast<double>(_wtoi(pair.first.c_str())) + 1;
    }
    auto noteClone = note->Clone();
    static_cast<settings::CKeyNoteSetting&>(*noteClone).SetString(text.c_str());
    auto rangeClone = range->Clone();
    static_cast<settings::CKeyRangeSetting&>(*rangeClone).SetValue(number, 0);
    current->Set(noteClone.get());
    current->Set(rangeClone.get());
    return 1;
}

}  // namespace integration
