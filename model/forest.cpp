#include "model/forest.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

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
    if (pos != item.size()) return false;
    const SoupSlotID slot = soup->Intern(value);
    if (slot.IsInvalid()) return false;
    (*set)[slot] = display;
    return true;
}

}  // namespace

namespace {

// Every holder's extras, by its address: a few entries (options whose value
// list was asked for, settings held by options made apart), shared by every
// thread's forests. Never destroyed: a holder may go after static objects do.
struct ExtrasByHolder {
    std::mutex mutex;
    std::map<const void*, PackExtras::Owned> extras;
    // Moved on whenever an entry goes or changes holder: what a thread found
    // before is then looked up again.
    std::atomic<std::uint64_t> generation{1};
};
ExtrasByHolder& Registry() {
    static auto* registry = new ExtrasByHolder;
    return *registry;
}

// What this thread found last for a few holders: a caller that asks the
// value list of the same options again and again (a job's settings, one by
// one) takes no lock.
struct FoundExtras {
    const void* holder = nullptr;
    void* extras = nullptr;
    std::uint64_t generation = 0;
};
thread_local std::array<FoundExtras, 64> found;

FoundExtras& FoundFor(const void* holder) {
    return found[(reinterpret_cast<std::uintptr_t>(holder) / alignof(std::int16_t)) % found.size()];
}

}  // namespace

void* PackExtras::Add(const void* holder, Owned extras) {
    ExtrasByHolder& registry = Registry();
    void* added = extras.get();
    const std::lock_guard lock(registry.mutex);
    // No thread holds a stale answer for holder: it had no extras (what it
    // had before went by Move or Drop, which moved the generation on), and
    // its extras are only looked up while it has some.
    registry.extras.insert_or_assign(holder, std::move(extras));
    return added;
}

void* PackExtras::Find(const void* holder) noexcept {
    ExtrasByHolder& registry = Registry();
    FoundExtras& last = FoundFor(holder);
    if (last.holder == holder &&
        last.generation == registry.generation.load(std::memory_order_acquire)) {
        return last.extras;
    }
    const std::lock_guard lock(registry.mutex);
    const auto it = registry.extras.find(holder);
    void* extras = it != registry.extras.end() ? it->second.get() : nullptr;
    last = {holder, extras, registry.generation.load(std::memory_order_relaxed)};
    return extras;
}

void PackExtras::Move(const void* from, const void* to) noexcept {
    ExtrasByHolder& registry = Registry();
    const std::lock_guard lock(registry.mutex);
    // The entry itself moves: nothing is allocated.
    auto entry = registry.extras.extract(from);
    if (entry.empty()) return;
    entry.key() = to;
    registry.extras.insert(std::move(entry));
    registry.generation.fetch_add(1, std::memory_order_release);
}

void PackExtras::Drop(const void* holder) noexcept {
    ExtrasByHolder& registry = Registry();
    Owned gone(nullptr, nullptr);
    {
        const std::lock_guard lock(registry.mutex);
        const auto it = registry.extras.find(holder);
        if (it == registry.extras.end()) return;
        gone = std::move(it->second);
        registry.extras.erase(it);
        registry.generation.fetch_add(1, std::memory_order_release);
    }
    // Freed outside the lock: a setting's destructor may hold options too.
}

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
        ParseValueList(soup, text, values_.get());
    }
    return values_->count(value) != 0;
}

void ResetKeyData(OptionForest& forest, SoupSlotID key) {
    const CKeyData* data = forest.FindData(key);
    if (data == nullptr) return;
    const CKeyData fixed(data->Key(), data->Translation(), data->ValueList(), 1);
    forest.SetData(key, fixed);
}

}  // namespace model
