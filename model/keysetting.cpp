/*
 * Supplies CKeySetting's class-level allocation and its base behaviour. Outside AddressSanitizer,
 * objects of up to 256 bytes are drawn from and returned to per-thread free lists, one per 16-byte
 * size class. Larger objects, and any allocated or freed after the thread's cache has been
 * destroyed, go straight to the heap. The base methods write the option slot as 4 bytes, build the
 * key/value text record from the soup's strings, accept a new option only when the forest lists it
 * for the key, and export the key and option texts into a map.
 */
#include "model/keysetting.h"

#include <array>
#include <cstdint>
#include <new>
#include <typeinfo>

#include "model/forest.h"
#include "model/records.h"
#include "platform/base/wstr.h"

namespace model {

// Under AddressSanitizer every setting comes from the heap, so that a use
// after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
void* CKeySetting::operator new(std::size_t size) {
    return ::operator new(size);
}
void CKeySetting::operator delete(void* block, std::size_t) noexcept {
    ::operator delete(block);
}
#else
namespace {

// Freed settings of this thread by size (steps of 16 bytes), each list
// bounded by its bytes; a setting freed on another thread than the one that
// made it simply joins that thread's lists. Settings freed while the thread
// ends, after the lists are gone, go back to the heap.
class SettingCache {
  public:
    static constexpr std::size_t kStep = 16;
    static constexpr std::size_t kClasses = 16;
    static constexpr std::size_t kBytesPerClass = 64 * 1024;

    // Sets gone_ before draining, so frees that happen during or after teardown bypass the lists;
    // every cached block then goes back to the heap.
    ~SettingCache() {
        gone_ = true;
        for (FreeBlock*& head : heads_) {
            while (head != nullptr) {
                FreeBlock* next = head->next;
                ::operator delete(head);
                head = next;
            }
        }
    }

    // Rounds up to whole steps: a size of 40 gives class 3 (48 bytes), and a size of 16 gives
    // class 1.
    static std::size_t ClassOf(std::size_t size) { return (size + kStep - 1) / kStep; }

    // Pops the head of the class's list. An empty list yields a fresh block of the full class
    // size, so any block of a class fits every request that maps to it.
    void* Take(std::size_t sizeClass) {
        FreeBlock* block = heads_[sizeClass - 1];
        if (block == nullptr) return ::operator new(sizeClass* kStep);
        heads_[sizeClass - 1] = block->next;
        --counts_[sizeClass - 1];
        return block;
    }
    bool Keep(void* memory, std::size_t sizeClass) {
        // Refuses once the list holds its byte budget: for class 4 (64 bytes) that happens at 1024
        // blocks.
        if (counts_[sizeClass - 1] * sizeClass * kStep >= kBytesPerClass) return false;
        // The freed block's own memory becomes the list link, so the cache needs no extra storage.
        heads_[sizeClass - 1] = ::new (memory) FreeBlock{heads_[sizeClass - 1]};
        ++counts_[sizeClass - 1];
        return true;
    }
    static bool Gone() { return gone_; }

  private:
    struct FreeBlock {
        FreeBlock* next;
    };
    std::array<FreeBlock*, kClasses> heads_{};
    std::array<std::uint32_t, kClasses> counts_{};
    // Kept apart from settingCache so it can still be read after that object's destructor has run.
    static thread_local bool gone_;
};

thread_local bool SettingCache::gone_ = false;
thread_local SettingCache settingCache;

}  // namespace

void* CKeySetting::operator new(std::size_t size) {
    const std::size_t sizeClass = SettingCache::ClassOf(size);
    // Requests above 256 bytes bypass the cache entirely.
    if (sizeClass > SettingCache::kClasses) return ::operator new(size);
    // Always the whole class: a block may end in any thread's lists.
    if (SettingCache::Gone()) return ::operator new(sizeClass* SettingCache::kStep);
    return settingCache.Take(sizeClass);
}

void CKeySetting::operator delete(void* block, std::size_t size) noexcept {
    const std::size_t sizeClass = SettingCache::ClassOf(size);
    // Recomputes the class from the sized-delete size, so a block returns to the class it was
    // taken from.
    if (sizeClass > SettingCache::kClasses || SettingCache::Gone() ||
        !settingCache.Keep(block, sizeClass))
        ::operator delete(block);
}
#endif

bool CKeySetting::SameClassAndPair(const CKeySetting* other) const {
    // Comparing typeid means two objects of different classes never compare equal, even when they
    // share a pair.
    return other != nullptr && typeid(*this) == typeid(*other) && key_ == other->key_ &&
           option_ == other->option_;
}

bool CKeySetting::IsEqual(const CKeySetting* other) const {
    return SameClassAndPair(other);
}

unsigned CKeySetting::GetBinary(CBaseSoup*, void* out, unsigned size) const {
    if (out != nullptr && size >= 4) {
        // A missing or short buffer is left untouched, yet 4 is still answered, so a null buffer
        // can be used to query the size.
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
    // Falls back to an empty string when there is no soup, the slot is invalid, or the soup has no
    // string for it.
    const char16_t* text = soup != nullptr && slot.IsValid() ? soup->GetString(slot) : nullptr;
    return text != nullptr ? text : u"";
}

unsigned CKeySetting::PutTextRecord(const char16_t* key, const char16_t* value, char16_t* out,
                                    unsigned count) {
    if (key == nullptr || *key == 0) return 0;
    if (value == nullptr) value = u"";
    const std::size_t keyLength = platform::Wcslen(key);
    const std::size_t valueLength = platform::Wcslen(value);
    // Counts the key, its NUL, the value, its NUL and a closing NUL: key "ab" with value "c" needs
    // 6.
    const std::size_t needed = keyLength + valueLength + 3;
    if (needed > 0xFFFFFFFFu) return 0;
    if (out != nullptr && count >= needed) {
        std::copy(key, key + keyLength + 1, out);
        std::copy(value, value + valueLength + 1, out + keyLength + 1);
        // The closing NUL follows the value's own terminator and ends the record.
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
    // The forest is searched by slot, which is why the text is interned first.
    if (slot.IsInvalid() || forest->FindElement(key_, slot) == nullptr) return false;
    option_ = slot;
    return true;
}

void CKeySetting::ExportTo(ExportMap& map, const CfgContext* cfg) const {
    if (cfg == nullptr || cfg->GetSoup() == nullptr) return;
    // A later setting with the same key text overwrites an earlier entry in the map.
    map[TextOf(cfg->GetSoup(), key_)] = TextOf(cfg->GetSoup(), option_);
}

}  // namespace model
