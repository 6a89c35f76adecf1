// The job-option settings: one object per key of a PPD, holding the key's
// value with its binary, text and PostScript forms. Every setting the factory
// makes derives from CKeyBaseSetting.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "model/forest.h"
#include "model/keysetting.h"
#include "model/kvcache.h"
#include "model/records.h"
#include "platform/base/win32.h"

namespace model {
struct FactoryMemo;
}  // namespace model

namespace settings {

using model::CBaseSoup;
using model::COptData;
using model::KeyRecord;
using model::OptionForest;
using model::OptionList;
using model::SoupSlotID;

// What a setting reads of the driver state that asks it for PostScript.
class DrvStateView {
  public:
    virtual ~DrvStateView() = default;
    virtual CBaseSoup* GetSoup() const = 0;
    virtual OptionForest* GetOptionForest() const = 0;
    // The code page of narrow output.
    virtual UINT CodePage() const = 0;
    // The job's current setting of a key (not the PPD default), or null.
    virtual const model::CKeySetting* FindCurrentSetting(SoupSlotID key) const = 0;
    // The job's current settings and the PPD's defaults; null where the
    // state keeps none.
    virtual model::KVCache* GetCurrentSettings() const { return nullptr; }
    virtual model::KVCache* GetDefaultSettings() const { return nullptr; }
    // The PPD's path (the modules beside it are found from it); null when
    // unknown.
    virtual const char16_t* GetPPDPath() const { return nullptr; }
};

class CKeyBaseSetting : public model::CKeySetting {
  public:
    using CKeySetting::CKeySetting;

    // A narrow copy in the thread's ANSI code page (UTF-8 when the text holds
    // U+FEFF); null for a null or empty result.
    virtual std::unique_ptr<char[]> ToAnsi(const char16_t* text) const;
    // The invocation template of the value (owned by the soup), or null.
    virtual const char16_t* GetInvocation(const DrvStateView* state) const;
    virtual unsigned GetCommentW(const DrvStateView* state, char16_t* out, unsigned count) const;
    virtual unsigned GetCommentA(const DrvStateView* state, char* out, unsigned size) const;
    virtual unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const;
    virtual unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const;
    virtual unsigned GetPageSetupW(const DrvStateView* state, char16_t* out, unsigned count,
                                   int page) const;
    virtual unsigned GetShowPageW(const DrvStateView* state, char16_t* out, unsigned count,
                                  int page) const;
    // Adds the options a record lists for its key; false for a record of
    // another kind.
    virtual bool CollectOptions(const KeyRecord* record, OptionList& list) const = 0;
    virtual bool CollectSlots(const KeyRecord* record, std::set<SoupSlotID>& slots) const;
    // Whether every id the value holds names what the configuration knows: an
    // option its key lists (or none). A value read from outside (a document's
    // private block) is used only when this holds. Looks up, never interns.
    virtual bool KnowsIds(const CBaseSoup* soup, const OptionForest* forest) const;
};

// KnowsIds of any setting; a plain pair that no setting class made is judged
// by its option alone.
bool SettingKnowsIds(const model::CKeySetting& setting, const CBaseSoup* soup,
                     const OptionForest* forest);

// The setting of a compiled record: the classes of the predefined special keys
// first, then by record kind; null for kinds without a setting.
std::unique_ptr<CKeyBaseSetting> CreateKeySetting(CBaseSoup* soup, const KeyRecord* record);
// The class's Create that CreateKeySetting calls for a record, or null when it
// calls none. With a memo, the special keys' slots are kept there once all
// have resolved, for the next records of the same load.
using KeySettingMaker = std::unique_ptr<CKeyBaseSetting> (*)(CBaseSoup*, const KeyRecord*);
KeySettingMaker FindKeySettingMaker(CBaseSoup* soup, const KeyRecord* record,
                                    model::FactoryMemo* memo = nullptr);

// Whether the PPD flags this setting's key with the predefined value flagId:
// listed for the key in "*PPXFlags", or in the key's own value list.
bool HasListedFlag(const DrvStateView* state, SoupSlotID key, std::int32_t flagId);

// Narrow copy of a wide text with the code page (UTF-8 when it holds U+FEFF).
std::unique_ptr<char[]> ToNarrow(const char16_t* text, UINT codePage);

}  // namespace settings
