/*
 * Gives the base setting class its default outputs: no invocation, no text, empty collection. It
 * also checks whether a setting's ids are known to the configuration, and looks up PPD flags. Its
 * main part is the factory that picks a setting class for a compiled PPD record. The factory first
 * tries a table of predefined special keys, then a table indexed by record kind. A FactoryMemo
 * passed for one load keeps the special keys' slots once every one has resolved, so later records
 * of that load skip the soup lookups.
 */
#include "settings/keybase.h"

#include <array>

#include "model/cfgsettings.h"
#include "model/keytable.h"
#include "model/optutil.h"
#include "model/strutil.h"
#include "settings/colournote.h"
#include "settings/mmedia.h"
#include "settings/note.h"
#include "settings/optsetting.h"
#include "settings/password.h"
#include "settings/range.h"
#include "settings/soupsetting.h"
#include "settings/watermark.h"

namespace settings {

std::unique_ptr<char[]> ToNarrow(const char16_t* text, UINT codePage) {
    if (text == nullptr) return nullptr;
    std::unique_ptr<char[]> out;
    // A conversion that returns 0 counts as failed and yields null.
    if (model::StrConvert(static_cast<std::int32_t>(codePage)).ToNarrow(out, text, true) == 0) {
        return nullptr;
    }
    return out;
}

std::unique_ptr<char[]> CKeyBaseSetting::ToAnsi(const char16_t* text) const {
    std::unique_ptr<char[]> out = ToNarrow(text, 3);
    // An empty conversion is also reported as null, so callers test for null alone.
    if (out && out[0] == 0) return nullptr;
    return out;
}

// The base class produces no PostScript: each getter here answers null or 0, so a subclass
// overrides only the outputs its key has.
const char16_t* CKeyBaseSetting::GetInvocation(const DrvStateView*) const {
    return nullptr;
}
unsigned CKeyBaseSetting::GetCommentW(const DrvStateView*, char16_t*, unsigned) const {
    return 0;
}
unsigned CKeyBaseSetting::GetCommentA(const DrvStateView*, char*, unsigned) const {
    return 0;
}
unsigned CKeyBaseSetting::GetFeatureW(const DrvStateView*, char16_t*, unsigned) const {
    return 0;
}
unsigned CKeyBaseSetting::GetFeatureA(const DrvStateView*, char*, unsigned) const {
    return 0;
}
unsigned CKeyBaseSetting::GetPageSetupW(const DrvStateView*, char16_t*, unsigned, int) const {
    return 0;
}
unsigned CKeyBaseSetting::GetShowPageW(const DrvStateView*, char16_t*, unsigned, int) const {
    return 0;
}
// Adds nothing and reports success, so keys without extra slots need no override.
bool CKeyBaseSetting::CollectSlots(const KeyRecord*, std::set<SoupSlotID>&) const {
    return true;
}

namespace {

bool OptionKnown(SoupSlotID key, SoupSlotID option, const CBaseSoup* soup,
                 const OptionForest* forest) {
    // An invalid option is accepted only when it is exactly SoupSlotID(-1), the "no option" value;
    // any other invalid id is rejected.
    if (option.IsInvalid()) return option == SoupSlotID(-1);
    // Both lookups must succeed: the option's string exists in the soup and the forest lists that
    // option under the key.
    return soup != nullptr && forest != nullptr && soup->GetString(option) != nullptr &&
           forest->FindElement(key, option) != nullptr;
}

}  // namespace

bool CKeyBaseSetting::KnowsIds(const CBaseSoup* soup, const OptionForest* forest) const {
    return OptionKnown(key_, option_, soup, forest);
}

bool SettingKnowsIds(const model::CKeySetting& setting, const CBaseSoup* soup,
                     const OptionForest* forest) {
    // Factory-made settings use their own override; a plain CKeySetting falls back to checking its
    // key and option.
    const auto* own = dynamic_cast<const CKeyBaseSetting*>(&setting);
    if (own != nullptr) return own->KnowsIds(soup, forest);
    return OptionKnown(setting.GetKey(), setting.GetOption(), soup, forest);
}

bool HasListedFlag(const DrvStateView* state, SoupSlotID key, std::int32_t flagId) {
    // Without a state or a soup, no flag can be listed, so the answer is false.
    if (state == nullptr || state->GetSoup() == nullptr) return false;
    CBaseSoup* soup = state->GetSoup();
    // Asks whether the flag's slot appears in the value list of the PPXFLAGS slot for this key.
    return model::COptionUtil(soup, state->GetOptionForest())
        .HasListedValue(soup->GetPredefinedSlot(model::QZ_PROP_PPXFLAGS, true), key,
                        soup->GetPredefinedSlot(flagId, true));
}

namespace {

// Pairs a predefined property id with the Create of the class its key needs.
struct SpecialRow {
    std::int32_t id;
    KeySettingMaker create;
};

// Keys with a class of their own, consulted before the record kind. Rows
// whose class is not yet built make nothing rather than a setting of the
// wrong class.
constexpr std::array<SpecialRow, 10> kSpecial{{
    {model::QZ_PROP_CUSTOMPRINTSIZE, CKeyCustPrintSz::Create},
    {model::QZ_PROP_SIMULATION, CKeyTintsureBiDi::Create},
    {model::QZ_PROP_RGBOVERRIDE, CKeyTintsureBiDi::Create},
    {model::QZ_PROP_COLORRENDDICT, CKeyTintsureBiDi::Create},
    {model::QZ_PROP_OUTPROFILE, CKeyTintsureBiDi::Create},
    {model::QZ_LOCAL_PROP_SCALE, CKeyScaleRange::Create},
    {model::QZ_NUMCOPIES, CKeyCopiesRange::Create},
    {model::QZ_PROP_WATERMARKSTR, CKeyWatermarkStr::Create},
    {model::QZ_PROP_USERAUTHPWD, CKeyPasswordStr::Create},
    {model::QZ_PROP_USERAUTHNAME, CKeyPasswordStr::Create},
}};

struct KindRow {
    std::int16_t kind;
    KeySettingMaker create;
};

// Row i must hold kind i, since FindKeySettingMaker indexes by kind and then checks row.kind. A
// row with a null maker, such as the constraints entry, gives no setting.
constexpr std::array<KindRow, 7> kByKind{{
    {model::kRecordOption, CKeyOptSetting::Create},
    {model::kRecordRange, CKeyRangeSetting::Create},
    {model::kRecordFloatRange, CKeyRangeSetting::Create},
    {model::kRecordNote, CKeyNoteSetting::Create},
    {model::kRecordSoup, CKeySoupSetting::Create},
    {model::kRecordMixedMedia, CKeyMMediaSetting::Create},
    {model::kRecordConstraintsEntry, nullptr},
}};

// Built at compile time from kSpecial's ids in the same order, so one soup call can test a key
// against all special keys.
constexpr CBaseSoup::PredefinedIds kSpecialIds{[] {
    std::array<std::int32_t, kSpecial.size()> ids{};
    for (std::size_t i = 0; i < kSpecial.size(); ++i) ids[i] = kSpecial[i].id;
    return ids;
}()};

// The memo needs one slot per special row.
static_assert(kSpecial.size() <= model::FactoryMemo{}.slots.size());

// Keeps the special keys' slots in memo once every one has resolved: resolved
// slots stay until the soup is cleared, which no load overlaps.
void RememberSpecialSlots(const CBaseSoup& soup, model::FactoryMemo& memo) {
    for (std::size_t i = 0; i < kSpecial.size(); ++i) {
        const SoupSlotID slot = soup.ResolvedPredefinedSlot(kSpecial[i].id);
        // The first unresolved key ends the walk with count untouched. The memo stays not ready,
        // and a later call tries again.
        if (slot.IsInvalid()) return;
        memo.Remember(i, slot);
    }
    // The count is set only after all rows were remembered; it is what marks the memo ready.
    memo.count = kSpecial.size();
}

// The special class of key, or null. Apart from the common case (a load's
// memo ready and its filter passing the key by), so that it costs that case
// nothing.
[[gnu::noinline]] KeySettingMaker SpecialMaker(CBaseSoup& soup, SoupSlotID key,
                                               model::FactoryMemo* memo) {
    // With a ready memo, the key is only compared against the remembered slots; no match means
    // null without touching the soup.
    if (memo != nullptr && memo->count == kSpecial.size()) {
        for (std::size_t i = 0; i < kSpecial.size(); ++i) {
            if (memo->slots[i] == key.Value()) return kSpecial[i].create;
        }
        return nullptr;
    }
    // Once the special keys are resolved, most keys are told apart from all
    // of them at once.
    if (!soup.ResolvedAndNoneIs(kSpecialIds, key)) {
        for (const SpecialRow& row : kSpecial) {
            SoupSlotID special = soup.ResolvedPredefinedSlot(row.id);
            // A special key whose slot has not resolved yet is looked up directly, so the
            // comparison can still match.
            if (special.IsInvalid()) special = soup.GetPredefinedSlot(row.id, true);
            if (special == key) return row.create;
        }
    }
    // Only reached for a key that is not special, so the memo is filled during records that need
    // no special class.
    if (memo != nullptr) RememberSpecialSlots(soup, *memo);
    return nullptr;
}

}  // namespace

KeySettingMaker FindKeySettingMaker(CBaseSoup* soup, const KeyRecord* record,
                                    model::FactoryMemo* memo) {
    if (record == nullptr || soup == nullptr) return nullptr;
    const SoupSlotID key = record->Key();
    // Every record of a load asks: the slots the special keys resolved to,
    // kept from its first records, tell most keys apart at once.
    if (memo == nullptr || memo->count != kSpecial.size() || memo->MaybeRemembered(key)) {
        if (const KeySettingMaker special = SpecialMaker(*soup, key, memo)) return special;
    }
    const std::int16_t kind = record->Kind();
    // A kind outside the table, e.g. -1 or 7, has no setting.
    if (kind < 0 || kind >= static_cast<std::int16_t>(kByKind.size())) return nullptr;
    const KindRow& row = kByKind[static_cast<std::size_t>(kind)];
    return row.kind == kind ? row.create : nullptr;
}

// Passes no memo, so each call does the full special-key lookup.
std::unique_ptr<CKeyBaseSetting> CreateKeySetting(CBaseSoup* soup, const KeyRecord* record) {
    const KeySettingMaker maker = FindKeySettingMaker(soup, record);
    return maker != nullptr ? maker(soup, record) : nullptr;
}

}  // namespace settings
