/*
 * Converts between the settings caches and the pair lists exchanged with kw2 and the TQM library,
 * and moves custom page size, orientation and mirror/negative values between their driver and PPD
 * forms. BuildJobKeyValueList walks the settings into one pair per name and hands them to
 * MakePairList, which packs them into a single calloc block that FreePairList releases.
 * ApplyInstalledOptionValues goes the other way, matching each pair against cloned defaults under
 * its plain, "*", "**" and "*~" keys. ApplyQueueAttributes chooses which of two lists to apply.
 * PrepareCustomPageSize copies driver-side values one way and FinishCustomPageSize copies them
 * back.
 */
#include "integration/kw/kwpairs.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "model/keytable.h"
#include "settings/keyutil.h"
#include "settings/mmedia.h"
#include "settings/note.h"
#include "settings/printsize.h"

namespace integration {
namespace {

using model::CKeySetting;
using model::KVCache;

// The copy is malloc'd and NUL-ended, so FreePairList can hand each text to std::free. It answers
// null when allocation fails.
char16_t* CopyText(std::u16string_view text) {
    auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    if (copy == nullptr) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = 0;
    return copy;
}

// The pair's name: a leading '*' and, behind it, one '~' or '*' go.
std::u16string_view PairName(std::u16string_view key) {
    // Examples: "*~Foo", "**Foo" and "*Foo" all become "Foo", "Foo" stays as it is, and "***Foo"
    // becomes "*Foo", since only one character behind the star goes.
    if (key.empty() || key.front() != u'*') return key;
    key.remove_prefix(1);
    if (!key.empty() && (key.front() == u'~' || key.front() == u'*')) key.remove_prefix(1);
    return key;
}

bool IsDoubleStar(std::u16string_view key) {
    return key.size() > 1 && key.substr(0, 2) == u"**";
}

// The default setting stored under a text, when the soup knows the text.
CKeySetting* FindByText(CBaseSoup* soup, const KVCache* cache, const std::u16string& text) {
    // Find, not Intern, so a text the soup has never seen answers null and adds nothing to the
    // soup.
    const SoupSlotID slot = soup->Find(text.c_str());
    return slot.IsValid() ? cache->Find(slot) : nullptr;
}

std::unique_ptr<CKeySetting> CloneOf(const CKeySetting* setting) {
    return setting != nullptr ? setting->Clone() : nullptr;
}

}  // namespace

std::size_t BoundedLength(const char16_t* text, std::size_t limit) {
    // Reads at most limit characters. The result is the index of the first NUL, or npos for a null
    // pointer or no NUL within the limit.
    if (text == nullptr) return std::u16string_view::npos;
    for (std::size_t i = 0; i < limit; ++i)
        if (text[i] == 0) return i;
    return std::u16string_view::npos;
}

KWPairList* MakePairList(const KWPairTexts& pairs) {
    // An empty list and one above kKWMaxPairs are both refused with null.
    if (pairs.empty() || pairs.size() > kKWMaxPairs) return nullptr;
    // Example: three pairs take 16 + 3 * 16 = 64 bytes, with the pairs right behind the header as
    // kwabi.h describes.
    const std::size_t bytes = sizeof(KWPairList) + sizeof(KWPair) * pairs.size();
    auto* list = static_cast<KWPairList*>(std::calloc(1, bytes));
    if (list == nullptr) return nullptr;
    list->pairs =
        reinterpret_cast<KWPair*>(reinterpret_cast<unsigned char*>(list) + sizeof(KWPairList));
    for (const auto& [key, value] : pairs) {
        // count is raised before the texts are copied, so a failed copy is still counted and
        // freed. calloc left the other pointer null, which std::free accepts.
        KWPair& pair = list->pairs[list->count++];
        pair.key = CopyText(key);
        pair.value = CopyText(value);
        if (pair.key == nullptr || pair.value == nullptr) {
            FreePairList(list);
            return nullptr;
        }
    }
    return list;
}

void FreePairList(KWPairList* list) {
    if (list == nullptr) return;
    // Matches MakePairList's layout: the pairs live inside the list's own block, so only the texts
    // and that one block are freed.
    for (std::uint64_t i = 0; list->pairs != nullptr && i < list->count; ++i) {
        std::free(const_cast<char16_t*>(list->pairs[i].key));
        std::free(const_cast<char16_t*>(list->pairs[i].value));
    }
    std::free(list);
}

bool SettingValueText(const CKeySetting* setting, CBaseSoup* soup, std::u16string& value) {
    if (setting == nullptr) return false;
    // The first call passes no buffer and only measures; the second fills a buffer of that size
    // and must report the same count.
    const unsigned count = setting->GetText(soup, nullptr, 0);
    if (count == 0) return false;
    std::u16string record(count, u'\0');
    if (setting->GetText(soup, record.data(), count) != count) return false;
    const std::size_t keyEnd = record.find(u'\0');
    // The record is the key, a NUL, then the value. Example: "PageSize\0A4\0" has 12 characters,
    // keyEnd is 8 and the value is "A4". A record ending right after the key's NUL gives false.
    if (keyEnd == std::u16string::npos || keyEnd + 1 >= record.size()) return false;
    value.assign(record.c_str() + keyEnd + 1);
    return true;
}

KWPairList* BuildJobKeyValueList(CBaseSoup* soup, KVCache* settings, KVCache* defaults,
                                 OptionForest* forest, bool useCompanions,
                                 bool skipDynamicDefaults) {
    if (soup == nullptr || settings == nullptr || defaults == nullptr || forest == nullptr)
        return nullptr;
    const SoupSlotID flags = soup->GetPredefinedSlot(model::QZ_PROP_FLAGS, true);
    const SoupSlotID dynamic = soup->Intern(u"Dynamic");
    settings::CKeyOptionUtility options;
    options.Attach(forest, soup);
    settings::CKeySettingUtility values;
    values.Attach(settings, defaults, soup);

    KWPairTexts pairs;
    // Where each name's pair stands, and whether it came from a "**" key.
    std::map<std::u16string, std::pair<std::size_t, bool>, std::less<>> placed;
    for (auto it = settings->MapBegin(); it != settings->MapEnd(); ++it) {
        const CKeySetting* setting = settings->GetAt(it);
        if (setting == nullptr) continue;
        const char16_t* keyText = soup->GetString(setting->GetKey());
        if (keyText == nullptr || keyText[0] == 0) continue;
        const std::u16string_view key(keyText);
        // Companion "*~" keys are never listed themselves; they only supply values for their main
        // key below.
        if (key.substr(0, 2) == u"*~") continue;

        std::u16string value;
        bool haveValue = false;
        if (useCompanions) {
            // Example: key "*Foo" looks for "*~Foo". A non-empty companion value is sent instead
            // of the key's own value. If the companion exists but its text cannot be read, the
            // whole key is left out.
            const CKeySetting* companion =
                FindByText(soup, settings, u"*~" + std::u16string(key.substr(1)));
            if (companion != nullptr) {
                if (!SettingValueText(companion, soup, value)) continue;
                haveValue = !value.empty();
            }
        }
        if (!haveValue) {
            if (!SettingValueText(setting, soup, value)) continue;
            // With both flags set, a key whose option lists Dynamic under its flags and still
            // holds its default text is left out of the list.
            if (skipDynamicDefaults && useCompanions &&
                options.HasListedValueBySlots(flags, setting->GetKey(), dynamic)) {
                const auto defaultText = values.GetDefaultValueTextBySlot(setting->GetKey());
                if (defaultText && value == defaultText.get()) continue;
            }
        }

        // One pair per name: a "**" key's pair, which the plug-in prepares
        // for the library, wins over the plain key's.
        const std::u16string name(PairName(key));
        const bool doubleStar = IsDoubleStar(key);
        auto found = placed.find(name);
        if (found == placed.end()) {
            // placed keeps each name's index, so pairs stay in the order the settings were walked.
            placed.emplace(name, std::make_pair(pairs.size(), doubleStar));
            pairs.emplace_back(name, std::move(value));
        } else if (doubleStar && !found->second.second) {
            pairs[found->second.first].second = std::move(value);
            found->second.second = true;
        }
    }
    // MakePairList answers null when no pair survived.
    return MakePairList(pairs);
}

int ApplyInstalledOptionValues(const KWPairList* list, CBaseSoup* soup, OptionForest* forest,
                               KVCache* destination, KVCache* defaults) {
    if (list == nullptr || soup == nullptr || forest == nullptr || destination == nullptr ||
        defaults == nullptr)
        return 0;
    // A cleared copy of the default mixed-media grid, so only pairs in this list fill it.
    std::unique_ptr<settings::CKeyMMediaSetting> mixed;
    if (const auto* grid = dynamic_cast<const settings::CKeyMMediaSetting*>(
            defaults->Find(soup->GetPredefinedSlot(model::QZ_PROP_MIXEDMEDIA, true)))) {
        mixed = std::make_unique<settings::CKeyMMediaSetting>(*grid);
        mixed->Clear();
    }
    bool mixedReached = false;
    const SoupSlotID pageSize = soup->GetPredefinedSlot(model::QZ_PROP_PAGESIZE, true);

    ForEachPair(list, [&](std::u16string_view keyView, std::u16string_view valueView) {
        const std::u16string key(keyView);
        const std::u16string value(valueView);
        // Defaults are tried under the plain key, then "*" plus key. "**" and "*~" forms are
        // looked up too, and each is cloned so the defaults themselves are never changed.
        CKeySetting* plainDefault = FindByText(soup, defaults, key);
        if (plainDefault == nullptr) plainDefault = FindByText(soup, defaults, u"*" + key);
        auto plain = CloneOf(plainDefault);
        auto doubled = CloneOf(FindByText(soup, defaults, u"**" + key));
        CKeySetting* companionDefault = FindByText(soup, defaults, u"*~" + key);
        auto companion = CloneOf(companionDefault);

        CKeySetting* chosen = nullptr;
        if (plain && plain->SetText(soup, forest, key.c_str(), value.c_str())) {
            chosen = plain.get();
        } else if (doubled && doubled->SetText(soup, forest, key.c_str(), value.c_str())) {
            chosen = doubled.get();
        }
        // If neither the plain nor the "**" setting takes the value, the "*~" companion may take
        // it as free text.
        if (chosen == nullptr) {
            if (companion && companion->SetText(soup, forest, key.c_str(), value.c_str())) {
                destination->Set(companion.get());
                return;
            }
        } else {
            // The companion is stored emptied alongside the chosen value. BuildJobKeyValueList
            // prefers a non-empty companion, so a stale companion text would otherwise win the
            // next time the list is built. If emptying fails, the default companion is stored as
            // it is.
            auto emptied = CloneOf(companionDefault);
            if (emptied && emptied->SetText(soup, forest, key.c_str(), u"")) {
                destination->Set(emptied.get());
            } else if (companionDefault != nullptr) {
                destination->Set(companionDefault);
            }
            destination->Set(chosen);
            return;
        }
        // A page-size value none of the settings accepted turns the page size into CustomPageSize.
        // Any other unplaced pair is offered to the mixed-media grid.
        if (plain && plain->GetKey() == pageSize) {
            if (plain->SetText(soup, forest, u"*PageSize", u"CustomPageSize"))
                destination->Set(plain.get());
        } else if (mixed && mixed->SetText(soup, forest, key.c_str(), value.c_str())) {
            mixedReached = true;
        }
    });
    // A grid no pair reached would clear the job's mixed-media choices.
    if (mixed && mixedReached) destination->Set(mixed.get());
    // 1 whenever all inputs were given, whatever each pair did; 0 only for a null input.
    return 1;
}

void ApplyQueueAttributes(const KWPairList* listA, const KWPairList* listB, CBaseSoup* soup,
                          KVCache* settings, OptionForest* forest) {
    // Both lists must be present even though only one may be applied.
    if (listA == nullptr || listB == nullptr || soup == nullptr || settings == nullptr ||
        forest == nullptr)
        return;
    settings::CKeySettingUtility utility;
    utility.Attach(settings, settings, soup);
    const CKeySetting* useDefaults =
        settings->Find(utility.Slot(model::QZ_PROP_USEDEFAULTSETTINGS));
    KVCache applied;
    // List A applies when the use-default-settings key is missing or true; otherwise list B
    // applies.
    if (useDefaults == nullptr || useDefaults->GetOption() == utility.Slot(model::QZ_PROP_TRUE)) {
        ApplyInstalledOptionValues(listA, soup, forest, &applied, settings);
    } else {
        ApplyInstalledOptionValues(listB, soup, forest, &applied, settings);
        const SoupSlotID mixedSlot = utility.Slot(model::QZ_PROP_MIXEDMEDIA);
        // B's mixed-media grid is dropped. When B sets the mixed-media-in-use key, the grid is
        // taken from list A instead; if A yields no grid, Find answers null and that is what Set
        // receives.
        if (const CKeySetting* mixed = applied.Find(mixedSlot)) applied.Remove(mixed);
        if (applied.Find(utility.Slot(model::QZ_PROP_MMINUSE)) != nullptr) {
            KVCache fromA;
            ApplyInstalledOptionValues(listA, soup, forest, &fromA, settings);
            applied.Set(fromA.Find(mixedSlot));
        }
    }
    settings->Merge(applied, false);
}

void PrepareCustomPageSize(KVCache* settings, CBaseSoup* soup) {
    if (settings == nullptr || soup == nullptr) return;
    settings::CKeySettingUtility utility;
    utility.Attach(settings, settings, soup);
    // For a custom page size, a default note that is present, non-empty and not "False" is
    // normalised and kept. Otherwise the comment note's normalised text becomes the default. A
    // failed normalisation leaves the note as it was.
    if (utility.IsOption(model::QZ_PROP_PAGESIZE, model::QZ_PROP_CUSTOMPAGESIZE)) {
        const auto normalised = settings::FormatPrintSize(
            utility.GetNoteText(model::QZ_PROP_CUSTOMPAGESIZE_COMMENT), nullptr, true, true);
        const char16_t* own = utility.GetNoteText(model::QZ_PROP_CUSTOMPAGESIZE_DEFAULT);
        if (own != nullptr && own[0] != 0 && std::u16string_view(own) != u"False") {
            const auto ownNormalised = settings::FormatPrintSize(own, nullptr, true, true);
            if (ownNormalised)
                utility.SetNote(*settings, model::QZ_PROP_CUSTOMPAGESIZE_DEFAULT,
                                ownNormalised.get());
        } else if (normalised) {
            utility.SetNote(*settings, model::QZ_PROP_CUSTOMPAGESIZE_DEFAULT, normalised.get());
        }
    } else {
        // "False" in the default note marks that no custom size is in use; FinishCustomPageSize
        // writes the same marker.
        utility.SetNote(*settings, model::QZ_PROP_CUSTOMPAGESIZE_DEFAULT, u"False");
    }
    // The driver orientation takes the DEVMODE orientation's option. Mirror and negative are
    // written back at their own options.
    if (utility.HasSetting(model::QZ_PROP_DMORIENTATION))
        utility.SetOption(*settings, model::QZ_PROP_DRVORIENTATION,
                          utility.GetOption(model::QZ_PROP_DMORIENTATION));
    for (const std::int32_t id : {model::QZ_PROP_DRVMIRROR, model::QZ_PROP_DRVNEGATIVE})
        if (utility.HasSetting(id)) utility.SetOption(*settings, id, utility.GetOption(id));
}

void FinishCustomPageSize(KVCache* current, CBaseSoup* soup, KVCache* defaults) {
    if (current == nullptr || soup == nullptr || defaults == nullptr) return;
    settings::CKeySettingUtility utility;
    utility.Attach(current, defaults, soup);
    // For a custom page size, both notes are rewritten only when both formats succeed: the long
    // form into the comment note and the short form into the default note, with commas read and
    // written as dots.
    if (!utility.IsOption(model::QZ_PROP_PAGESIZE, model::QZ_PROP_CUSTOMPAGESIZE)) {
        utility.SetNote(*current, model::QZ_PROP_CUSTOMPAGESIZE_DEFAULT, u"False");
    } else {
        const auto* typed = dynamic_cast<const settings::CKeyNoteSetting*>(
            current->Find(utility.Slot(model::QZ_PROP_CUSTOMPAGESIZE_DEFAULT)));
        const auto* fallback = dynamic_cast<const settings::CKeyNoteSetting*>(
            defaults->Find(utility.Slot(model::QZ_PROP_CUSTOMPAGESIZE_COMMENT)));
        if (typed != nullptr && fallback != nullptr) {
            const auto text = CommaToDot(typed->GetString());
            const auto defaultText = CommaToDot(fallback->GetString());
            const auto longForm =
                settings::FormatPrintSize(text.get(), defaultText.get(), false, false);
            const auto shortForm =
                settings::FormatPrintSize(text.get(), defaultText.get(), true, true);
            if (longForm && shortForm) {
                utility.SetNote(*current, model::QZ_PROP_CUSTOMPAGESIZE_COMMENT,
                                CommaToDot(longForm.get()).get());
                utility.SetNote(*current, model::QZ_PROP_CUSTOMPAGESIZE_DEFAULT,
                                CommaToDot(shortForm.get()).get());
            }
        }
    }
    // The reverse of PrepareCustomPageSize: the driver orientation goes back to the DEVMODE
    // orientation, but only when its option has non-empty text.
    const CKeySetting* orientation = utility.FindSetting(model::QZ_PROP_DRVORIENTATION);
    if (orientation != nullptr) {
        const char16_t* option = soup->GetString(orientation->GetOption());
        if (option != nullptr && option[0] != 0)
            utility.SetOption(*current, model::QZ_PROP_DMORIENTATION, orientation->GetOption());
    }
    const std::pair<std::int32_t, std::int32_t> flags[] = {
        {model::QZ_PROP_DRVMIRROR, model::QZ_PROP_MIRRORING},
        {model::QZ_PROP_DRVNEGATIVE, model::QZ_PROP_NEGATIVE}};
    for (const auto& [drv, ppd] : flags) {
        if (!utility.HasSetting(drv)) continue;
        // Any driver option other than TRUE, including one never set, becomes FALSE in the PPD
        // key.
        utility.SetOptionById(*current, ppd,
                              utility.IsOption(drv, model::QZ_PROP_TRUE) ? model::QZ_PROP_TRUE
                                                                         : model::QZ_PROP_FALSE);
    }
}

std::u16string DecimalText(long long number) {
    // std::to_string only writes ASCII digits and '-', so widening byte by byte is exact. Example:
    // -42 becomes u"-42".
    const std::string narrow = std::to_string(number);
    return std::u16string(narrow.begin(), narrow.end());
}

std::unique_ptr<char16_t[]> CommaToDot(const char16_t* text) {
    if (text == nullptr) return nullptr;
    // Leading and trailing commas are dropped first, then inner commas become dots. Example:
    // ",12,5," becomes "12.5", and a text of only commas becomes empty rather than null.
    std::u16string_view view(text);
    while (!view.empty() && view.front() == u',') view.remove_prefix(1);
    while (!view.empty() && view.back() == u',') view.remove_suffix(1);
    auto out = std::make_unique<char16_t[]>(view.size() + 1);
    for (std::size_t i = 0; i < view.size(); ++i) out[i] = view[i] == u',' ? u'.' : view[i];
    out[view.size()] = 0;
    return out;
}

}  // namespace integration
