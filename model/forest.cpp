/*
 * Reads value lists of the form "A|B"Display"|C" into a map from each interned value slot to its
 * display text, and builds a key's value set lazily from its list slot. ParseValueList splits the
 * text at each '|' and hands every item to ParseItem. LazyValueSet::Has parses on the first query
 * and answers every later one from that set.
 */
#include "model/forest.h"

namespace model {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// One item: the value up to CR, LF or a double quote, then an optional quoted
// display text; nothing but the item's end may follow.
bool ParseItem(CBaseSoup* soup, std::u16string_view item, ValueSet* set) {
    std::size_t pos = 0;
    while (pos < item.size() && item[pos] != u'\r' && item[pos] != u'\n' && item[pos] != u'"')
        ++pos;
    const std::u16string value(item.substr(0, pos));
    std::u16string display;
    if (pos < item.size() && item[pos] == u'"') {
        const std::size_t start = ++pos;
        while (pos < item.size() && item[pos] != u'"' && item[pos] != u'\r' && item[pos] != u'\n') {
            ++pos;
        }
        display.assign(item.substr(start, pos - start));
        if (pos < item.size() && item[pos] == u'"') ++pos;
    }
    while (pos < item.size() && IsBlank(item[pos])) ++pos;
    // Only blanks may follow the value or its quoted display text; any other leftover rejects the
    // item.
    if (pos != item.size()) return false;
    const SoupSlotID slot = soup->Intern(value);
    if (slot.IsInvalid()) return false;
    (*set)[slot] = display;
    return true;
}

}  // namespace

bool ParseValueList(CBaseSoup* soup, const char16_t* text, ValueSet* set) {
    set->clear();
    if (soup == nullptr || text == nullptr) return false;
    const std::u16string_view list(text);
    std::size_t pos = 0;
    for (;;) {
        while (pos < list.size() && IsBlank(list[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < list.size() && !IsBlank(list[pos]) && list[pos] != u'|') ++pos;
        const std::u16string_view item = list.substr(start, pos - start);
        while (pos < list.size() && IsBlank(list[pos])) ++pos;
        const bool more = pos < list.size() && list[pos] == u'|';
        // Text after an item that is not a '|' fails the list: "A B" fails, "A | B" gives A and B.
        if ((!more && pos < list.size()) || !ParseItem(soup, item, set)) {
            set->clear();
            return false;
        }
        if (!more) return true;
        ++pos;
    }
}

bool LazyValueSet::Has(CBaseSoup* soup, SoupSlotID list, SoupSlotID value) {
    if (!values_) {
        if (soup == nullptr || list.IsInvalid()) return false;
        const char16_t* text = soup->GetString(list);
        if (text == nullptr) return false;
        values_ = std::make_unique<ValueSet>();
        // A list that fails to parse leaves an empty set, which is kept, so later queries answer
        // false without parsing again.
        ParseValueList(soup, text, values_.get());
    }
    return values_->count(value) != 0;
}

void ResetKeyData(OptionForest& forest, SoupSlotID key) {
    const CKeyData* data = forest.FindData(key);
    if (data == nullptr) return;
    // The new data keeps the key, translation and list slots, with fixed set to 1.
    const CKeyData fixed(data->Key(), data->Translation(), data->ValueList(), 1);
    forest.SetData(key, fixed);
}

}  // namespace model
