// Settings and listed values addressed by predefined property id: the current
// settings first, the PPD defaults second. Nothing here is owned.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/kvcache.h"
#include "settings/keybase.h"

namespace settings {

class CKeyUtility {
  public:
    explicit CKeyUtility(CBaseSoup* soup = nullptr) : soup_(soup) {}
    virtual ~CKeyUtility() = default;
    // The soup slot of a property id (added when missing); -1 without a soup.
    SoupSlotID Slot(std::int32_t id) const;

  protected:
    CBaseSoup* soup_;
};

class CKeyOptionUtility : public CKeyUtility {
  public:
    void Attach(OptionForest* forest, CBaseSoup* soup);
    bool HasListedValue(std::int32_t keyId, std::int32_t optionId, std::int32_t valueId) const;
    bool HasListedValueBySlots(SoupSlotID key, SoupSlotID option, SoupSlotID value) const;

  protected:
    OptionForest* forest_ = nullptr;
};

class CQZXOptionUtility : public CKeyOptionUtility {
  public:
    explicit CQZXOptionUtility(const DrvStateView* state);
    bool IsValid() const { return valid_; }

  private:
    bool valid_ = false;
    const DrvStateView* state_ = nullptr;
};

class CKeySettingUtility : public CKeyUtility {
  public:
    void Attach(model::KVCache* current, model::KVCache* defaults, CBaseSoup* soup);
    bool IsAttached() const { return current_ != nullptr; }

    // Each question by property id has a twin taking the soup slots.
    model::CKeySetting* FindSetting(std::int32_t keyId) const {
        return FindSettingBySlot(Slot(keyId));
    }
    model::CKeySetting* FindSettingBySlot(SoupSlotID key) const;
    model::CKeySetting* GetSetting(std::int32_t keyId) const { return FindSetting(keyId); }
    model::CKeySetting* GetSettingBySlot(SoupSlotID key) const { return FindSettingBySlot(key); }
    model::CKeySetting* FindDefaultSetting(std::int32_t keyId) const {
        return FindDefaultSettingBySlot(Slot(keyId));
    }
    model::CKeySetting* FindDefaultSettingBySlot(SoupSlotID key) const;
    bool HasSetting(std::int32_t keyId) const { return HasSettingBySlot(Slot(keyId)); }
    bool HasSettingBySlot(SoupSlotID key) const;
    SoupSlotID GetOption(std::int32_t keyId) const { return GetOptionBySlot(Slot(keyId)); }
    SoupSlotID GetOptionBySlot(SoupSlotID key) const;
    SoupSlotID GetDefaultOption(std::int32_t keyId) const {
        return GetDefaultOptionBySlot(Slot(keyId));
    }
    SoupSlotID GetDefaultOptionBySlot(SoupSlotID key) const;
    bool IsOption(std::int32_t keyId, std::int32_t optionId) const {
        return IsOptionBySlots(Slot(keyId), Slot(optionId));
    }
    bool IsOptionBySlots(SoupSlotID key, SoupSlotID option) const;
    // The note's text (not owned), or null.
    const char16_t* GetNoteText(std::int32_t keyId) const { return GetNoteTextBySlot(Slot(keyId)); }
    const char16_t* GetNoteTextBySlot(SoupSlotID key) const;
    // The value part of the text form, newly allocated; null when the cache
    // lacks the key or the form is empty.
    std::unique_ptr<char16_t[]> GetCurrentValueText(std::int32_t keyId) const {
        return GetCurrentValueTextBySlot(Slot(keyId));
    }
    std::unique_ptr<char16_t[]> GetCurrentValueTextBySlot(SoupSlotID key) const;
    std::unique_ptr<char16_t[]> GetDefaultValueText(std::int32_t keyId) const {
        return GetDefaultValueTextBySlot(Slot(keyId));
    }
    std::unique_ptr<char16_t[]> GetDefaultValueTextBySlot(SoupSlotID key) const;

    // Clones of the key's PPD default with a new value; null unless the
    // default is of the class asked for.
    std::unique_ptr<model::CKeySetting> MakeOptionSetting(SoupSlotID key, SoupSlotID option) const;
    std::unique_ptr<model::CKeySetting> MakeRangeSetting(SoupSlotID key, double number,
                                                         std::int32_t unit) const;
    std::unique_ptr<model::CKeySetting> MakeNoteSetting(SoupSlotID key, const char16_t* text) const;

    // Stores the made setting into the caller's cache; true when one was made.
    bool SetOptionBySlots(model::KVCache& cache, SoupSlotID key, SoupSlotID option) const;
    bool SetOption(model::KVCache& cache, std::int32_t keyId, SoupSlotID option) const;
    bool SetOptionById(model::KVCache& cache, std::int32_t keyId, std::int32_t optionId) const;
    bool SetRange(model::KVCache& cache, std::int32_t keyId, double number,
                  std::int32_t unit) const {
        return SetRangeBySlot(cache, Slot(keyId), number, unit);
    }
    bool SetRangeBySlot(model::KVCache& cache, SoupSlotID key, double number,
                        std::int32_t unit) const;
    bool SetNote(model::KVCache& cache, std::int32_t keyId, const char16_t* text) const {
        return SetNoteBySlot(cache, Slot(keyId), text);
    }
    bool SetNoteBySlot(model::KVCache& cache, SoupSlotID key, const char16_t* text) const;

  protected:
    model::KVCache* current_ = nullptr;
    model::KVCache* defaults_ = nullptr;
};

class CKeySettingsUtility : public CKeySettingUtility {
  public:
    explicit CKeySettingsUtility(const DrvStateView* state);
    bool IsValid() const { return valid_; }

  private:
    bool valid_ = false;
    const DrvStateView* state_ = nullptr;
};

// Turns the "*QZXFlags" option texts ("*QZFor SecPrint|Member") into option
// data whose second invocation is the value list.
bool ParseKeyValueLines(CBaseSoup* soup, SoupSlotID key, OptionList* out,
                        const std::vector<SoupSlotID>* options);

}  // namespace settings
