/*
 * Keeps a named set of values in memory as a map from name to wide string, and moves the whole set
 * between memory and either a printer-data key (CAdminStore) or a registry key (CUserStore). Load
 * clears the map, reads every value of the key and passes each one through TakeValue. TakeValue
 * cuts text at its terminator and packs binary data two bytes to a character. Save goes the other
 * way through ToValues, which writes every entry with the store's single value type. Each Save
 * path checks the key name through CanSave and holds a GPRegUtil guard while it writes.
 */
#include "settings/stores.h"

#include <cstring>

#include "model/regutil.h"
#include "platform/base/wstr.h"
#include "platform/print/spooler.h"

namespace settings {

namespace {

// A type of 0 means texts and is saved as REG_SZ; any other type, such as REG_BINARY, is written
// as given.
DWORD SavedType(DWORD type) {
    return type == 0 ? REG_SZ : type;
}

// Names the registry and the printer data treat as one (ASCII case ignored).
bool Holds(const std::vector<platform::RegistryValue>& values, const std::u16string& name) {
    // This is a linear scan of the new values for each old name, so Save's cleanup costs old count
    // times new count comparisons; the case-blind match keeps an old value whose name the new set
    // spells in other case.
    for (const auto& v : values)
        if (_wcsicmp(v.name.c_str(), name.c_str()) == 0) return true;
    return false;
}

}  // namespace

// Splits on backslashes and checks each part. For example "A\\B" passes, while "\\A", "A\\",
// "A\\\\B" and "A\\..\\B" are refused; a null or empty name is refused before the split.
bool IsConfinedKeyName(const char16_t* keyName) {
    if (!keyName || !*keyName) return false;
    const std::u16string path(keyName);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) end = path.size();
        const std::u16string part = path.substr(start, end - start);
        // An empty part catches a leading, trailing or doubled separator: "A\\" splits into "A"
        // and "" and is refused.
        if (part.empty() || part == u"." || part == u"..") return false;
        // The path is accepted only after its last part has passed; "A\\B" returns here on its
        // second part.
        if (end == path.size()) return true;
        start = end + 1;
    }
}

// A null source or self-assignment leaves the entries unchanged; otherwise the whole map is
// replaced by a copy of the other store's map.
void CBaseStore::AssignEntries(const CBaseStore* other) {
    if (other && other != this) entries_ = other->entries_;
}

// operator[] adds a default, empty-valued entry for a new name, so this both finds and creates; a
// null name returns null and adds nothing.
CStoreEntry* CBaseStore::EnsureEntry(const char16_t* name) {
    if (!name) return nullptr;
    return &entries_[name];
}

// A null text stores an empty value rather than failing; only a null name fails.
bool CBaseStore::SetString(const char16_t* name, const char16_t* text) {
    CStoreEntry* entry = EnsureEntry(name);
    if (!entry) return false;
    entry->SetValue(text ? text : u"");
    return true;
}

// Null data is refused only when characters are asked for; null data with chars 0 stores an empty
// value.
bool CBaseStore::SetBinary(const char16_t* name, const void* data, std::size_t chars) {
    if (!data && chars) return false;
    CStoreEntry* entry = EnsureEntry(name);
    if (!entry) return false;
    const auto* bytes = static_cast<const BYTE*>(data);
    std::u16string packed(chars, u'\0');
    // Reads 2 * chars bytes, packed low byte first: the bytes 0x34 0x12 become the character
    // 0x1234.
    for (std::size_t i = 0; i < chars; ++i)
        packed[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    entry->SetValue(std::move(packed));
    return true;
}

// The end iterator gives null instead of being dereferenced; the returned pointer lives only as
// long as the entry stays in the map.
const char16_t* CBaseStore::GetEntryName(Iterator it) const {
    return it == entries_.end() ? nullptr : it->first.c_str();
}

const CStoreEntry* CBaseStore::GetEntry(Iterator it) const {
    return it == entries_.end() ? nullptr : &it->second;
}

const char16_t* CBaseStore::GetEntryValue(Iterator it) const {
    return it == entries_.end() ? nullptr : it->second.Value().c_str();
}

// Positions are counted in map order, which is name order, so position is the entry's index from
// Begin. A null text matches nothing, returns End and leaves position untouched.
CBaseStore::Iterator CBaseStore::Find(const char16_t* text, std::size_t* position) const {
    std::size_t index = 0;
    for (auto it = entries_.begin(); it != entries_.end(); ++it, ++index) {
        if (text && it->second.Value() == text) {
            if (position) *position = index;
            return it;
        }
    }
    return entries_.end();
}

// Every entry is written with the store's one type, whatever type it was read with; each character
// goes out low byte first, the reverse of SetBinary's packing.
std::vector<platform::RegistryValue> CBaseStore::ToValues() const {
    std::vector<platform::RegistryValue> values;
    const DWORD type = SavedType(type_);
    for (const auto& [name, entry] : entries_) {
        const std::u16string& v = entry.Value();
        platform::RegistryValue value{name, type, {}};
        // Binary data goes as its bytes; a text with its terminator.
        const std::size_t chars = type == REG_BINARY ? v.size() : v.size() + 1;
        value.data.resize(chars * 2);
        for (std::size_t i = 0; i < chars; ++i) {
            const char16_t c = i < v.size() ? v[i] : u'\0';
            value.data[2 * i] = static_cast<BYTE>(c & 0xFF);
            value.data[2 * i + 1] = static_cast<BYTE>(c >> 8);
        }
        values.push_back(std::move(value));
    }
    return values;
}

// The type read decides the form, not the store's type, so a text value read into a binary store
// becomes a text entry.
void CBaseStore::TakeValue(const char16_t* name, DWORD type, const BYTE* data, std::size_t bytes) {
    if (type == REG_BINARY) {
        std::vector<BYTE> padded(data, data + bytes);
        // An odd byte count gets one zero byte added so it packs into whole characters: 5 bytes
        // become 6, which is 3 characters.
        padded.resize(bytes + (bytes & 1));
        SetBinary(name, padded.data(), padded.size() / 2);
        return;
    }
    // A text ends at its terminator or at the end of the data.
    std::u16string text;
    // The condition i + 1 < bytes drops a trailing odd byte, and the loop stops at the first zero
    // character, so anything after an embedded terminator is not kept.
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (c == u'\0') break;
        text.push_back(c);
    }
    SetString(name, text.c_str());
}

// Printer data.

namespace {

// The values of a printer-data key; false when it cannot be read (an absent
// key reads as none with ERROR_FILE_NOT_FOUND).
bool ReadPrinterKey(HANDLE printer, const char16_t* key, std::vector<BYTE>& buffer, DWORD* count,
                    DWORD* error) {
    // Makes two calls. The first, with no buffer, only reports the size and count; the second
    // fills a buffer of that size. A needed size of zero means a key with no values, which returns
    // true with an empty buffer.
    DWORD needed = 0;
    *count = 0;
    *error = EnumPrinterDataExW(printer, key, nullptr, 0, &needed, count);
    if (*error != ERROR_SUCCESS && *error != ERROR_MORE_DATA) return false;
    buffer.assign(needed, 0);
    if (needed == 0) return true;
    *error = EnumPrinterDataExW(printer, key, buffer.data(), needed, &needed, count);
    return *error == ERROR_SUCCESS;
}

// The buffer begins with count PRINTER_ENUM_VALUESW records whose name and data pointers point
// into the same buffer, so it must outlive every use of the result.
const PRINTER_ENUM_VALUESW* EnumValues(const std::vector<BYTE>& buffer) {
    return reinterpret_cast<const PRINTER_ENUM_VALUESW*>(buffer.data());
}

}  // namespace

// Clear runs first, so every failure leaves the store empty. A key with no values (an empty
// buffer) also returns false.
bool CAdminStore::Load() {
    Clear();
    if (!printer_ || !KeyName() || !IsConfinedKeyName(KeyName())) return false;
    std::vector<BYTE> buffer;
    DWORD count = 0;
    DWORD error = 0;
    if (!ReadPrinterKey(printer_, KeyName(), buffer, &count, &error) || buffer.empty())
        return false;
    const PRINTER_ENUM_VALUESW* values = EnumValues(buffer);
    // Each record is converted while the buffer that its pointers refer to is still alive.
    for (DWORD i = 0; i < count; ++i)
        TakeValue(values[i].pValueName, values[i].dwType, values[i].pData, values[i].cbData);
    return true;
}

bool CAdminStore::Save() {
    if (!printer_ || !CanSave()) return false;
    model::GPRegUtil guard(nullptr, nullptr);  // one saver at a time, in every process
    // When the guard cannot be taken, nothing is written and Save fails.
    if (!guard.Held()) return false;
    std::vector<platform::RegistryValue> values = ToValues();
    for (auto& v : values) {
        if (SetPrinterDataExW(printer_, KeyName(), v.name.c_str(), v.type, v.data.data(),
                              static_cast<DWORD>(v.data.size())) != ERROR_SUCCESS)
            return false;  // the values not written yet keep their old data
    }
    // The key is reread after the writes, so its list holds the new values plus any old ones; each
    // old name that the new set does not hold, case ignored, is then deleted.
    std::vector<BYTE> buffer;
    DWORD count = 0;
    DWORD error = 0;
    if (!ReadPrinterKey(printer_, KeyName(), buffer, &count, &error)) return false;
    bool removed = true;
    const PRINTER_ENUM_VALUESW* old = EnumValues(buffer);
    for (DWORD i = 0; i < count; ++i) {
        if (Holds(values, old[i].pValueName)) continue;
        // A failed delete does not stop the loop; the remaining deletes are still tried, and the
        // result reports false.
        if (DeletePrinterDataExW(printer_, KeyName(), old[i].pValueName) != ERROR_SUCCESS)
            removed = false;
    }
    return removed;
}

// The copy shares the unowned printer handle and key-name pointer, so both must outlive it as
// well; only the entries are copied.
std::unique_ptr<CBaseStore> CAdminStore::Clone() const {
    auto copy = std::make_unique<CAdminStore>(printer_, KeyName(), ValueType());
    copy->AssignEntries(this);
    return copy;
}

// Registry.

bool CUserStore::Load() {
    Clear();
    if (!root_ || !KeyName() || !IsConfinedKeyName(KeyName())) return false;
    std::vector<platform::RegistryValue> values;
    // Any status other than ERROR_SUCCESS fails, leaving the store empty because Clear has already
    // run.
    if (platform::ReadRegistryValues(root_, KeyName(), values) != ERROR_SUCCESS) return false;
    for (const auto& v : values) TakeValue(v.name.c_str(), v.type, v.data.data(), v.data.size());
    return true;
}

bool CUserStore::Save() {
    if (!root_ || !CanSave()) return false;
    model::GPRegUtil guard(nullptr, nullptr);  // one saver at a time, in every process
    if (!guard.Held()) return false;
    // The whole new set, the values it no longer holds gone, lands in one
    // change or nothing of it does.
    return platform::ReplaceRegistryValues(root_, KeyName(), ToValues()) == ERROR_SUCCESS;
}

bool CUserStore::Remove() {
    if (!root_ || !CanSave()) return false;
    // Because CanSave checked the name first, no path with an empty, "." or ".." part reaches the
    // delete.
    return RegDeleteKeyW(root_, KeyName()) == ERROR_SUCCESS;
}

// The copy shares the unowned root handle and key-name pointer; only the entries are copied.
std::unique_ptr<CBaseStore> CUserStore::Clone() const {
    auto copy = std::make_unique<CUserStore>(root_, KeyName(), ValueType());
    copy->AssignEntries(this);
    return copy;
}

}  // namespace settings
