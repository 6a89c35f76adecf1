/*
 * Wraps registry access in objects that hold a mutex shared across processes for as long as they
 * live. Nested objects on one thread are counted, so only the outermost takes the lock and only
 * the last destroyed releases it. Instance methods work on the key opened at construction and
 * create it on demand before writing. The static helpers open their own keys and take no lock.
 * Strings come back as owned, terminated buffers, falling back to a copy of the default.
 */
#include "model/regutil.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "model/locks.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"

namespace model {
namespace {

constexpr const char16_t* kRegistryMutexName = u"{897005EF-D0F2-4b06-BF93-E43FABAFD5D5}";

// GPRegUtil objects alive on this thread. The registry mutex counts no nested
// holds, so only the outermost object locks it and only the last one
// destroyed releases it: an inner object never leaves an outer one unguarded.
thread_local int t_holds = 0;
// Whether the outermost of them holds the mutex.
thread_local bool t_held = false;

// Copies the terminator too; null for a null text or a failed allocation.
std::unique_ptr<char16_t[]> Copy(const char16_t* text) {
    if (!text) return nullptr;
    std::size_t length = platform::Wcslen(text);
    std::unique_ptr<char16_t[]> copy(new (std::nothrow) char16_t[length + 1]);
    if (copy) std::memcpy(copy.get(), text, (length + 1) * sizeof(char16_t));
    return copy;
}

}  // namespace

AutoMutex* RegistryMutex() {
    static constinit HolderSite<AutoMutex> site;
    return site.Get([] {
        // The nothrow allocation makes a failed build yield null rather than throw, which is what
        // callers of RegistryMutex test for.
        return std::unique_ptr<AutoMutex>(new (std::nothrow) AutoMutex(kRegistryMutexName));
    });
}

GPRegUtil::GPRegUtil(HKEY parent, const char16_t* subkey) : parent_(parent), subkey_(subkey) {
    // Post-increment: only the first object on this thread locks. t_held records whether that lock
    // succeeded, so Held on nested objects reports the outer result.
    if (t_holds++ == 0) {
        AutoMutex* mutex = RegistryMutex();
        t_held = mutex && mutex->Lock();
    }
    // The open happens after the lock, under the mutex. A missing key leaves key_ null, so reads
    // give defaults and writes create it through Create.
    if (parent_ && subkey_ && RegOpenKeyW(parent_, subkey_, &key_) != ERROR_SUCCESS) key_ = nullptr;
}

GPRegUtil::~GPRegUtil() {
    if (key_) RegCloseKey(key_);
    // The last object on the thread releases the mutex and clears t_held for the next outermost
    // object.
    if (--t_holds == 0) {
        if (AutoMutex* mutex = RegistryMutex()) mutex->Unlock();
        t_held = false;
    }
}

bool GPRegUtil::Held() const {
    return t_held;
}

bool GPRegUtil::Create() {
    if (!key_ && parent_ && subkey_ && RegCreateKeyW(parent_, subkey_, &key_) != ERROR_SUCCESS)
        key_ = nullptr;
    return key_ != nullptr;
}

DWORD GPRegUtil::ReadDWORD(const char16_t* name, DWORD dflt) {
    if (!key_ || !name) return dflt;
    // The 4-byte buffer makes a longer value fail the query, which returns dflt. A shorter one
    // fills only the low bytes, e.g. a 2-byte value reads with its upper two bytes zero.
    BYTE data[4] = {0, 0, 0, 0};
    DWORD size = sizeof data;
    if (RegQueryValueExW(key_, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS) return dflt;
    DWORD value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

std::unique_ptr<char16_t[]> GPRegUtil::ReadString(const char16_t* name, const char16_t* dflt) {
    DWORD size = 0;
    // The first query, with no buffer, only learns the value's size in bytes.
    if (!key_ || !name ||
        RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0)
        return Copy(dflt);
    // size / 2 characters, the terminator, and room for an odd last byte.
    std::unique_ptr<char16_t[]> text(new (std::nothrow) char16_t[size / 2 + 1]());
    if (!text || RegQueryValueExW(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.get()),
                                  &size) != ERROR_SUCCESS)
        return Copy(dflt);
    // Terminates at the character count of the read's size, so a value stored without a terminator
    // still ends: 8 bytes puts 0 at index 4.
    text[size / 2] = 0;
    return text;
}

bool GPRegUtil::WriteValue(const char16_t* name, DWORD type, const BYTE* data, DWORD bytes) {
    if (!Create()) return false;
    char16_t number[16];
    if (!name) {
        // The count is taken before the write and includes named values: a key with 3 values gets
        // the name "3".
        swprintf_s(number, 16, u"%d", static_cast<int>(ValueCount()));
        name = number;
    }
    return RegSetValueExW(key_, name, 0, type, data, bytes) == ERROR_SUCCESS;
}

bool GPRegUtil::WriteDWORD(const char16_t* name, DWORD value) {
    BYTE data[4];
    std::memcpy(data, &value, sizeof data);
    return WriteValue(name, REG_DWORD, data, sizeof data);
}

bool GPRegUtil::WriteString(const char16_t* name, const char16_t* text) {
    if (!text) return false;
    auto bytes = static_cast<DWORD>((platform::Wcslen(text) + 1) * sizeof(char16_t));
    return WriteValue(name, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

DWORD GPRegUtil::Increment(const char16_t* name) {
    if (!Create()) return 0;
    // A missing value reads as 0, so the first call writes and returns 1. A failed write also
    // returns 0, indistinguishable from a failed create.
    DWORD value = ReadDWORD(name, 0) + 1;
    return WriteDWORD(name, value) ? value : 0;
}

DWORD GPRegUtil::ValueCount() {
    DWORD values = 0;
    if (!key_ || RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    return values;
}

bool GPRegUtil::CreateKey(HKEY parent, const char16_t* subkey) {
    platform::ScopedKey key;
    return RegCreateKeyW(parent, subkey, key.Out()) == ERROR_SUCCESS;
}

bool GPRegUtil::DeleteKeyTree(HKEY parent, const char16_t* subkey) {
    if (!subkey) return false;
    platform::ScopedKey key;
    if (RegOpenKeyW(parent, subkey, key.Out()) != ERROR_SUCCESS) return false;
    DWORD count = 0, longest = 0;
    LONG rc = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &count, &longest, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return false;
    // The longest subkey name excludes its terminator, hence the extra character.
    std::vector<char16_t> name(longest + 1);
    std::vector<std::u16string> paths;
    // Names are gathered before any deletion because deleting during index-based enumeration would
    // shift the indexes. Subkey failures are ignored; the final delete then fails if any subkey
    // remains.
    for (DWORD i = 0; i < count; ++i) {
        if (RegEnumKeyW(key.get(), i, name.data(), longest + 1) == ERROR_SUCCESS)
            paths.push_back(std::u16string(subkey) + u"\\" + name.data());
    }
    for (const auto& path : paths) DeleteKeyTree(parent, path.c_str());
    return RegDeleteKeyW(parent, subkey) == ERROR_SUCCESS;
}

bool GPRegUtil::DeleteRegValue(HKEY parent, const char16_t* subkey, const char16_t* name) {
    platform::ScopedKey key;
    return RegOpenKeyW(parent, subkey, key.Out()) == ERROR_SUCCESS &&
           RegDeleteValueW(key.get(), name) == ERROR_SUCCESS;
}

}  // namespace model
