// The plug-in's picture of one printer and one job: the PPD's defaults, the
// current settings, the option model of the sections that matter to a job and
// the PPD's soup, with the exchanges that move the current settings to and
// from the places where the driver keeps them: the private DEVMODE block, the
// printer's data, the public DEVMODE and the core driver's feature/option
// list. The plug-ins' own states derive from CBaseDrvState and choose the
// order in which those places are read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "model/cfgsettings.h"
#include "model/forest.h"
#include "model/kvcache.h"
#include "platform/print/devmode.h"
#include "settings/keybase.h"
#include "settings/stores.h"

namespace settings {

// What the driver's call hands over for one exchange; nothing is owned.
struct DevmodeSet {
    void* privateBlock = nullptr;  // the plug-in's private DEVMODE block, or null
    HANDLE printer = nullptr;
    DEVMODEW* publicDevmode = nullptr;
};

// One option of a key and the value of its public DEVMODE field.
struct DevmodeValueRow {
    std::int32_t option;  // predefined property id
    SHORT value;
};

// A public DEVMODE field, the key whose options it carries and their rows.
struct DevmodeValueMap {
    SHORT DEVMODEW::*field;
    std::int32_t key;  // predefined property id
    // Mapped only for a PPD that names "*UpdatePublicDevmode".
    bool onlyWhenPpdAsks;
    std::span<const DevmodeValueRow> rows;
};

// dmTTOption, dmOrientation, dmDuplex and dmColor, in that order.
std::span<const DevmodeValueMap> DevmodeValueMaps();

// The registry path of the per-user watermark store, terminator included.
inline constexpr std::size_t kStorePathChars = 128;

class CDrvState : public DrvStateView {
  public:
    // Loads the configuration's model; without one (or when it cannot be
    // loaded) the state holds no soup and is not valid.
    explicit CDrvState(model::CfgSettings* cfg);
    ~CDrvState() override;
    CDrvState(const CDrvState&) = delete;
    CDrvState& operator=(const CDrvState&) = delete;

    virtual bool IsValid() const { return soup_ != nullptr; }

    // Key sections 0, 2, 3, 6 and 5 into the forests, the defaults and the
    // soup; a failure leaves the state reset.
    void LoadFromSettings(model::CfgSettings* cfg);
    // Empties the caches and forests and forgets the soup.
    void ResetState();
    // The settings of cache for keys the current settings already hold; false
    // for a null cache.
    bool MergeKVCache(const model::KVCache* cache);

    CBaseSoup* GetSoup() const override { return soup_; }
    OptionForest* GetOptionForest() const override { return &options_; }
    model::SlotForest* GetSlotForest() const { return &slots_; }
    UINT CodePage() const override { return codePage_; }
    const model::CKeySetting* FindCurrentSetting(SoupSlotID key) const override {
        return current_.Find(key);
    }
    model::KVCache* GetCurrentSettings() const override { return &current_; }
    model::KVCache* GetDefaultSettings() const override { return &defaults_; }
    const char16_t* GetPPDPath() const override {
        return ppdPath_.empty() ? nullptr : ppdPath_.c_str();
    }

  protected:
    // The views hand out the state's containers from const accessors.
    mutable model::KVCache defaults_;
    mutable model::KVCache current_;
    mutable OptionForest options_;
    mutable model::SlotForest slots_;
    CBaseSoup* soup_ = nullptr;
    UINT codePage_ = 3;
    std::u16string ppdPath_;
};

class CBaseDrvState : public CDrvState {
  public:
    // The model, then the watermark store of the PPD's printer model; a state
    // whose store cannot be opened is not valid.
    explicit CBaseDrvState(model::CfgSettings* cfg);
    ~CBaseDrvState() override;

    bool IsValid() const override { return CDrvState::IsValid() && store_ != nullptr; }
    // Empties the core snapshot and closes the watermark store.
    void Reset();

    CUserStore* GetWatermarkStore() const { return store_.get(); }
    // Empty when no store is open.
    const char16_t* GetStorePath() const { return storePath_; }
    // The core driver's options as last read.
    model::KVCache* GetCoreSnapshot() { return &core_; }

    // Key sections 1, 2, 5, 3 and 4, in that order, into cache (defaults of
    // the PPD); true when all five loaded.
    static bool LoadJobSections(model::CfgSettings* cfg, model::KVCache* cache);

    // After the PPD's defaults and the core driver's options: what the driver
    // keeps of the printer and the job, read into dest so that a later place
    // wins: the private block (with one), the printer's data, the public
    // DEVMODE (with one), then the watermark store. A read that fails ends
    // the chain; what was read stands.
    void ReadKeptSettings(model::CfgSettings* cfg, const DevmodeSet& set, model::KVCache* dest);

    // Each exchange answers false when an input is missing.
    bool PrivateDevmodeToSettings(model::CfgSettings* cfg, void** block, model::KVCache* dest);
    // Writes every setting of the block's key section, a key src lacks in its
    // default's form; false, the block untouched, when the forms do not fill
    // the block exactly.
    bool SettingsToPrivateDevmode(model::CfgSettings* cfg, void** block, const model::KVCache* src);
    // The printer-scoped settings ("DriverProperties") in the printer-data key
    // named by the printer's client id. No client id: true, nothing moved.
    bool PrinterDataToSettings(model::CfgSettings* cfg, const DevmodeSet* set,
                               model::KVCache* dest);
    // False when any value could not be written; the others are still written.
    bool SettingsToPrinterData(model::CfgSettings* cfg, const DevmodeSet* set,
                               const model::KVCache* src);
    bool PublicDevmodeToSettings(model::CfgSettings* cfg, const DevmodeSet* set,
                                 model::KVCache* dest);
    bool SettingsToPublicDevmode(model::CfgSettings* cfg, const DevmodeSet* set,
                                 const model::KVCache* src);
    // The core driver's list "Feature\0Option\0...\0" of the option settings
    // of cache (null: none), in key order. Without a buffer: the bytes
    // needed; with one: the bytes written, 0 when it is too small. 0 when
    // there is no pair.
    DWORD BuildFeatureOptionList(CBaseSoup* soup, const model::KVCache* cache, char* buffer,
                                 DWORD length) const;

  private:
    bool OpenWatermarkStore();
    void AddFlagOptions();
    // Sets the note of key in dest to text, starting from dest's setting of
    // the key or else the PPD default.
    void SetNoteIn(model::KVCache* dest, SoupSlotID key, const char16_t* text) const;

    model::KVCache core_;
    char16_t storePath_[kStorePathChars] = {};
    // Declared after the path it points at, so destroyed before it.
    std::unique_ptr<CUserStore> store_;
};

// The printer's client id: the printer-data key that holds its printer-scoped
// settings. Read from the machine's storage entry that the printer data
// "PrinterStorage" names, which must lie below "Software\QZX\PrinterProps\";
// with validate, only while that entry has its "ValidationKey". Null when
// there is none or it is not a key name confined to the printer's data.
std::unique_ptr<char16_t[]> ReadClientID(HANDLE printer, bool validate);

}  // namespace settings
