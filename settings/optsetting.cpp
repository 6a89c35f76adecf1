#include "settings/optsetting.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/base/wstr.h"

namespace settings {

using model::RecordLayout;

std::unique_ptr<CKeyBaseSetting> CKeyOptSetting::Create(CBaseSoup*, const KeyRecord* record) {
    if (record == nullptr || record->Kind() != model::kRecordOption) return nullptr;
    return std::make_unique<CKeyOptSetting>(record->Key(), record->I16(RecordLayout::kOptDefault));
}

std::unique_ptr<model::CKeySetting> CKeyOptSetting::Clone() const {
    return std::make_unique<CKeyOptSetting>(key_, option_);
}

unsigned CKeyOptSetting::SetBinary(CBaseSoup* soup, const void* in, unsigned size) {
    if (in == nullptr || size < 4) return 0;
    const std::int32_t id = model::ReadI32(static_cast<const std::uint8_t*>(in), 0);
    if (id < -1 || id > model::kMaxRecordSlot) return 0;
    return CKeyBaseSetting::SetBinary(soup, in, size);
}

const char16_t* CKeyOptSetting::GetInvocation(const DrvStateView* state) const {
    if (state == nullptr || state->GetOptionForest() == nullptr || state->GetSoup() == nullptr ||
        option_.IsInvalid()) {
        return nullptr;
    }
    const COptData* data = state->GetOptionForest()->FindElement(key_, option_);
    if (data == nullptr || data->Invocation().IsInvalid()) return nullptr;
    return state->GetSoup()->GetString(data->Invocation());
}

unsigned CKeyOptSetting::GetFeatureW(const DrvStateView* state, char16_t* out,
                                     unsigned count) const {
    const char16_t* invocation = GetInvocation(state);
    if (invocation == nullptr || *invocation == 0) return 0;
    const std::size_t needed = platform::Wcslen(invocation) + 1;
    if (out == nullptr) return static_cast<unsigned>(needed);
    if (count < needed) return 0;
    std::copy(invocation, invocation + needed, out);
    return static_cast<unsigned>(needed);
}

unsigned CKeyOptSetting::GetFeatureA(const DrvStateView* state, char* out, unsigned size) const {
    const char16_t* invocation = GetInvocation(state);
    if (invocation == nullptr || *invocation == 0) return 0;
    const std::unique_ptr<char[]> text = ToNarrow(invocation, state->CodePage());
    if (!text) return 0;
    const std::size_t needed = std::strlen(text.get()) + 1;
    if (out == nullptr) return static_cast<unsigned>(needed);
    if (size < needed) return 0;
    std::memcpy(out, text.get(), needed);
    return static_cast<unsigned>(needed);
}

bool CKeyOptSetting::CollectOptions(const KeyRecord* record, OptionList& list) const {
    if (record == nullptr || record->Kind() != model::kRecordOption) return false;
    CollectRecordOptions(*record, list);
    return true;
}

bool CKeyOptSetting::CollectSlots(const KeyRecord* record, std::set<SoupSlotID>& slots) const {
    if (record == nullptr || record->Kind() != model::kRecordOption) return false;
    CollectRecordSlots(*record, slots);
    return true;
}

void CKeyOptSetting::CollectRecordOptions(const KeyRecord& record, OptionList& list) {
    const std::size_t rows = record.OptionRows();
    // Every row lies inside the record (OptionRows): read without a check each.
    const std::uint8_t* bytes = record.Bytes();
    const auto field = [bytes](std::size_t i, std::size_t at) {
        return SoupSlotID(
            model::ReadI16(bytes, RecordLayout::kOptRows + RecordLayout::kOptRowSize * i + at));
    };
    // An option named twice keeps its first row. A row is compared with the
    // rows before it only when one of them may name its option: outright for
    // the few rows of most keys; past those, when a bit per id (its low
    // twelve bits, which tell apart every id of a soup of up to 4096 texts) is
    // set already. A warm load collects the options of every key, some of
    // hundreds, where comparing every row would cost their count squared.
    constexpr std::size_t kRowsComparedOutright = 8;
    constexpr std::size_t kIdBits = 4096;
    const bool outright = rows <= kRowsComparedOutright;
    // Cleared only for the keys that use it.
    std::array<std::uint64_t, kIdBits / 64> seen;
    if (!outright) seen.fill(0);
    list.reserve(list.size() + rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const SoupSlotID option = field(i, 0);
        if (option.IsInvalid()) continue;
        bool maybeNamed = outright;
        if (!outright) {
            const std::size_t id = static_cast<std::uint16_t>(option.Value()) % kIdBits;
            const std::uint64_t bit = std::uint64_t{1} << (id % 64);
            maybeNamed = (seen[id / 64] & bit) != 0;
            seen[id / 64] |= bit;
        }
        bool named = false;
        for (std::size_t j = 0; maybeNamed && !named && j < i; ++j) named = field(j, 0) == option;
        if (named) continue;
        SoupSlotID translation = field(i, 2);
        const SoupSlotID invocation = field(i, 4);
        SoupSlotID second = field(i, 6);
        if (translation.IsInvalid()) translation = option;
        if (second.IsInvalid()) second = invocation;
        list.emplace_back(option, translation, invocation, second);
    }
}

void CKeyOptSetting::CollectRecordSlots(const KeyRecord& record, std::set<SoupSlotID>& slots) {
    const int n = std::max<int>(record.I16(RecordLayout::kOptCount), 0);
    const int m = std::max<int>(record.I16(RecordLayout::kOptRelatedCount), 0);
    const std::size_t first =
        RecordLayout::kOptRows + RecordLayout::kOptRowSize * static_cast<std::size_t>(n);
    for (int i = 0; i < m; ++i) {
        const std::size_t at = first + 2 * static_cast<std::size_t>(i);
        if (!record.Has(at, 2)) break;
        slots.insert(record.I16(at));
    }
}

}  // namespace settings
