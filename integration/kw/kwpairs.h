// Job settings as the properties library and the TQM library see them: lists
// of text pairs, key and value. Which settings are offered (with their
// companions and without dynamic defaults), how returned pairs become
// settings again, the queue defaults of the TQM library, and the custom page
// size and driver keys prepared before and finished after the library's
// dialog.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integration/kw/kwabi.h"
#include "model/kvcache.h"

namespace integration {

using model::CBaseSoup;
using model::OptionForest;
using model::SoupSlotID;

// What is read of a list the libraries hand back: at most this many pairs,
// each text ending within this many characters.
inline constexpr std::size_t kKWMaxPairs = 65536;
inline constexpr std::size_t kKWMaxTextChars = 32768;

// The length of a text that ends within limit characters; npos for null or
// a text that does not.
std::size_t BoundedLength(const char16_t* text, std::size_t limit = kKWMaxTextChars);

// Visits (key, value) of every usable pair of a list from a library: a null
// list or pair array gives none, at most kKWMaxPairs are read, and a pair
// whose key or value is null or unterminated within kKWMaxTextChars is
// skipped.
template <class Visit>
void ForEachPair(const KWPairList* list, Visit&& visit) {
    if (list == nullptr || list->pairs == nullptr) return;
    const std::size_t count =
        list->count < kKWMaxPairs ? static_cast<std::size_t>(list->count) : kKWMaxPairs;
    for (std::size_t i = 0; i < count; ++i) {
        const KWPair& pair = list->pairs[i];
        const std::size_t keyLength = BoundedLength(pair.key);
        const std::size_t valueLength = BoundedLength(pair.value);
        if (keyLength == std::u16string_view::npos || valueLength == std::u16string_view::npos)
            continue;
        visit(std::u16string_view(pair.key, keyLength),
              std::u16string_view(pair.value, valueLength));
    }
}

// Lists the plug-in makes: one block of 16 + 16 x count bytes, every text
// allocated apart. Null for no pairs or when memory runs out.
using KWPairTexts = std::vector<std::pair<std::u16string, std::u16string>>;
KWPairList* MakePairList(const KWPairTexts& pairs);
// Frees a list MakePairList made: every text, then the block. Null does
// nothing.
void FreePairList(KWPairList* list);
struct PairListFree {
    void operator()(KWPairList* list) const { FreePairList(list); }
};
using OwnedPairList = std::unique_ptr<KWPairList, PairListFree>;

// The settings offered to the libraries, one pair per key: "*X", "*~X" and
// "**X" all become "X"; with use-companions a setting's "*~" companion with
// a value gives that value; where both "*X" and "**X" are held, "**X" is
// offered. With skip-dynamic-defaults and use-companions a key listed as
// "Dynamic" under *QZXFlags is left out while it holds its default. Null
// without any argument or without a pair.
KWPairList* BuildJobKeyValueList(CBaseSoup* soup, model::KVCache* settings,
                                 model::KVCache* defaults, OptionForest* forest, bool useCompanions,
                                 bool skipDynamicDefaults);

// Returned pairs into settings of destination (clones of the defaults): a
// pair the key or its "**" form accepts, with its "*~" companion; a page size
// no option accepts becomes CustomPageSize; other pairs go to the mixed-media
// grid, which is stored only when a pair reached it. 1, or 0 without an
// argument.
int ApplyInstalledOptionValues(const KWPairList* list, CBaseSoup* soup, OptionForest* forest,
                               model::KVCache* destination, model::KVCache* defaults);

// The TQM library's queue attributes (list A the queue's defaults, list B its
// fixed values) into settings: list A alone when *QZUseDefaultSettings is
// missing or True, else list B with list A's mixed media when *QZMMInUse came
// with it.
void ApplyQueueAttributes(const KWPairList* listA, const KWPairList* listB, CBaseSoup* soup,
                          model::KVCache* settings, OptionForest* forest);

// Before the dialog, on the copy of the current settings (both caches): the
// custom size normalised into **CustomPageSize ("False" unless the page size
// is custom), the orientation into *QZDrvOrientation and the mirror and
// negative keys made explicit.
void PrepareCustomPageSize(model::KVCache* settings, CBaseSoup* soup);
// After the dialog: the custom size back into *%CustomPageSize and
// **CustomPageSize with decimal points, the orientation, mirror and negative
// keys back into the driver's.
void FinishCustomPageSize(model::KVCache* current, CBaseSoup* soup, model::KVCache* defaults);

// Commas inside the text become points, those at its ends are dropped. Null
// for null.
std::unique_ptr<char16_t[]> CommaToDot(const char16_t* text);

// A whole number as decimal text.
std::u16string DecimalText(long long number);

// The value part of a setting's text form; false when the form cannot be
// made.
bool SettingValueText(const model::CKeySetting* setting, CBaseSoup* soup, std::u16string& value);

}  // namespace integration
