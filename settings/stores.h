// Setting stores: a named set of values read completely into memory, changed
// there and written back completely, either to a printer-data key of a
// printer (CAdminStore) or to a registry key (CUserStore).
//
// A save runs under the machine-wide registry mutex, so two processes saving
// the same key one after the other leave the whole set of the later one. A
// registry key takes the new set in one change (a failure leaves the old set
// whole); printer data, written value by value, takes the new set first and
// only then loses the values it no longer holds: a failure midway leaves each
// value whole, old or new, and never loses a value of the previous set.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/win32.h"
#include "platform/kernel/registry.h"

namespace settings {

// One value as a wide string: a text as it is, binary data packed two bytes
// to a character (the first byte in the low half; an odd count is padded).
class CStoreEntry {
  public:
    virtual ~CStoreEntry() = default;
    const std::u16string& Value() const { return value_; }
    void SetValue(std::u16string value) { value_ = std::move(value); }

  private:
    std::u16string value_;
};

// True for a key path that stays below the key it is opened from: not empty,
// no empty, "." or ".." component, no leading or trailing separator.
bool IsConfinedKeyName(const char16_t* keyName);

class CBaseStore {
  public:
    using Entries = std::map<std::u16string, CStoreEntry>;
    using Iterator = Entries::const_iterator;

    // keyName is not copied and must outlive the store. valueType 0 stores
    // texts (as REG_SZ), REG_BINARY binary data.
    CBaseStore(const char16_t* keyName, DWORD valueType) : keyName_(keyName), type_(valueType) {}
    virtual ~CBaseStore() = default;
    CBaseStore(const CBaseStore&) = delete;
    CBaseStore& operator=(const CBaseStore&) = delete;

    virtual bool Load() = 0;
    virtual bool Save() = 0;
    virtual bool Remove() = 0;
    virtual std::unique_ptr<CBaseStore> Clone() const = 0;
    virtual void AssignEntries(const CBaseStore* other);

    void Clear() { entries_.clear(); }
    std::size_t GetCount() const { return entries_.size(); }
    CStoreEntry* EnsureEntry(const char16_t* name);
    bool SetString(const char16_t* name, const char16_t* text);
    // chars wide characters (2 * chars bytes) of data.
    bool SetBinary(const char16_t* name, const void* data, std::size_t chars);

    Iterator Begin() const { return entries_.begin(); }
    Iterator End() const { return entries_.end(); }
    const char16_t* GetEntryName(Iterator it) const;
    const CStoreEntry* GetEntry(Iterator it) const;
    const char16_t* GetEntryValue(Iterator it) const;
    // The first entry in name order whose value equals text, and its position.
    Iterator Find(const char16_t* text, std::size_t* position) const;

    const char16_t* KeyName() const { return keyName_; }
    DWORD ValueType() const { return type_; }

  protected:
    // The entries as the values to write (type and bytes as saved).
    std::vector<platform::RegistryValue> ToValues() const;
    // Takes one read value (binary or text by its type).
    void TakeValue(const char16_t* name, DWORD type, const BYTE* data, std::size_t bytes);
    bool CanSave() const { return keyName_ && IsConfinedKeyName(keyName_); }

  private:
    Entries entries_;
    const char16_t* keyName_;
    DWORD type_;
};

// A printer-data key of a printer; every user of the printer sees it.
class CAdminStore : public CBaseStore {
  public:
    CAdminStore(HANDLE printer, const char16_t* keyName, DWORD valueType)
        : CBaseStore(keyName, valueType), printer_(printer) {}
    bool Load() override;
    bool Save() override;
    // The key is left as it is; true when a printer is set.
    bool Remove() override { return printer_ != nullptr; }
    std::unique_ptr<CBaseStore> Clone() const override;

  private:
    HANDLE printer_;
};

// A registry key below a root key.
class CUserStore : public CBaseStore {
  public:
    CUserStore(HKEY root, const char16_t* keyName, DWORD valueType)
        : CBaseStore(keyName, valueType), root_(root) {}
    bool Load() override;
    bool Save() override;
    // Deletes the key; false when it has subkeys or is not there.
    bool Remove() override;
    std::unique_ptr<CBaseStore> Clone() const override;

  private:
    HKEY root_;
};

}  // namespace settings
