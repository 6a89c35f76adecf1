#include "settings/drvstate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/keytable.h"
#include "model/regutil.h"
#include "model/strutil.h"
#include "platform/base/format.h"
#include "platform/print/spooler.h"
#include "settings/devmode.h"
#include "settings/keyutil.h"
#include "settings/note.h"
#include "settings/optsetting.h"
#include "settings/printsize.h"
#include "settings/range.h"

namespace settings {
namespace {

using model::CfgSettings;
using model::KVCache;

// Key sections of the option model and of a job's settings.
constexpr int kModelSections[] = {0, 2, 3, 6, 5};
constexpr int kJobSections[] = {1, 2, 5, 3, 4};
constexpr int kDriverPropertiesSection = 2;
constexpr int kPrivateSection = 5;

constexpr DevmodeValueRow kTrueTypeRows[] = {
    {model::QZ_PROP_DMTT_BITMAP, DMTT_BITMAP},
    {model::QZ_PROP_DMTT_DOWNLOAD, DMTT_DOWNLOAD},
    {model::QZ_PROP_DMTT_DOWNLOAD_OUTLINE, DMTT_DOWNLOAD_OUTLINE},
    {model::QZ_PROP_DMTT_SUBDEV, DMTT_SUBDEV},
};
constexpr DevmodeValueRow kOrientationRows[] = {
    {model::QZ_PROP_PORTRAIT, DMORIENT_PORTRAIT},
    {model::QZ_PROP_LANDSCAPE, DMORIENT_LANDSCAPE},
};
constexpr DevmodeValueRow kDuplexRows[] = {
    {model::QZ_PROP_FALSE, DMDUP_SIMPLEX},
    {model::QZ_PROP_TOPTOP, DMDUP_VERTICAL},
    {model::QZ_PROP_TOPBOTTOM, DMDUP_HORIZONTAL},
};
constexpr DevmodeValueRow kColorRows[] = {
    {model::QZ_PROP_GRAYSCALE, DMCOLOR_MONOCHROME},
    {model::QZ_PROP_CMYK, DMCOLOR_COLOR},
};
const DevmodeValueMap kValueMaps[] = {
    {&DEVMODEW::dmTTOption, model::QZ_PROP_DMTTOPTION, false, kTrueTypeRows},
    {&DEVMODEW::dmOrientation, model::QZ_PROP_DMORIENTATION, false, kOrientationRows},
    {&DEVMODEW::dmDuplex, model::QZ_PROP_DUPLEX, true, kDuplexRows},
    {&DEVMODEW::dmColor, model::QZ_PROP_COLORMODE, true, kColorRows},
};

constexpr char16_t kStorePathHead[] = u"Software\\QZX\\Task Ledger\\LocalWaterMarkData\\Printers\\";
constexpr char16_t kStorePathTail[] = u"\\WaterMark";
// Every printer's storage entry lies below this key of the machine.
constexpr char16_t kStorageRoot[] = u"Software\\QZX\\PrinterProps\\";
constexpr DWORD kStoragePathBytes = 520;

bool StartsWithNoCase(const char16_t* text, const char16_t* prefix) {
    for (; *prefix != 0; ++text, ++prefix) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(*text) != lower(*prefix)) return false;
    }
    return true;
}

// A storage path that names an entry inside the maker's key and nothing above
// it: a client id read from anywhere else could make a save replace another
// printer-data key.
bool IsStoragePath(const char16_t* path) {
    const std::size_t root = std::char_traits<char16_t>::length(kStorageRoot);
    return path != nullptr && StartsWithNoCase(path, kStorageRoot) && path[root] != 0 &&
           IsConfinedKeyName(path);
}

std::unique_ptr<char16_t[]> CopyText(const std::u16string& text) {
    auto out = std::make_unique<char16_t[]>(text.size() + 1);
    std::copy(text.c_str(), text.c_str() + text.size() + 1, out.get());
    return out;
}

// The printer's data value as bytes; empty when it is missing or empty.
std::vector<BYTE> ReadPrinterValue(HANDLE printer, const char16_t* name, DWORD* type) {
    std::u16string valueName(name);
    DWORD needed = 0;
    DWORD found = 0;
    const DWORD rc = GetPrinterDataW(printer, valueName.data(), &found, nullptr, 0, &needed);
    if ((rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) || needed == 0) return {};
    std::vector<BYTE> bytes(needed);
    if (GetPrinterDataW(printer, valueName.data(), &found, bytes.data(), needed, &needed) !=
        ERROR_SUCCESS) {
        return {};
    }
    bytes.resize(std::min<std::size_t>(needed, bytes.size()));
    if (type != nullptr) *type = found;
    return bytes;
}

// A REG_SZ value's text: the bytes as whole characters, ending at the first NUL.
std::u16string TextOfBytes(const std::vector<BYTE>& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

// The client id the printer data itself holds (a REG_SZ "ClientID").
std::unique_ptr<char16_t[]> PrinterDataClientID(HANDLE printer) {
    DWORD type = 0;
    const std::vector<BYTE> bytes = ReadPrinterValue(printer, u"ClientID", &type);
    if (bytes.empty() || type != REG_SZ) return nullptr;
    const std::u16string id = TextOfBytes(bytes);
    if (!IsConfinedKeyName(id.c_str())) return nullptr;
    return CopyText(id);
}

// A store entry's bytes: each character holds two, the first in its low half.
std::vector<BYTE> EntryBytes(const std::u16string& value) {
    std::vector<BYTE> bytes;
    bytes.reserve(value.size() * 2);
    for (char16_t c : value) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
}

// The values the printer also keeps at the top of its data, where the two-way
// link reads them without knowing the client id.
bool IsTopLevelValue(const char16_t* name) {
    const std::u16string_view text(name);
    return text == u"*TwoWayComm" || text == u"*UpdateZarna";
}

// The printer-scoped settings ("DriverProperties") with the PPD's defaults,
// each of the kind of the key's effective setting: a key that a later
// section declares again (the print server's address, a plain keyword of the
// group and a note of the job) is that note, as the job holds it. So what is
// written to the printer's data is read back as the same setting, and a
// note's bytes never become an option.
bool LoadDriverProperties(CfgSettings* cfg, KVCache* scratch) {
    const KVCache* defaults = cfg->GetKVCache();
    if (defaults == nullptr ||
        !cfg->LoadKeySection(kDriverPropertiesSection, scratch, nullptr, nullptr)) {
        return false;
    }
    scratch->Merge(*defaults, true);
    return true;
}

const CKeyOptSetting* AsOption(const model::CKeySetting* setting) {
    return dynamic_cast<const CKeyOptSetting*>(setting);
}

// Appends one NUL-ended narrow pair while it fits before the list's final
// NUL; a pair that does not fit stops all writing.
class PairWriter {
  public:
    PairWriter(char* buffer, DWORD length)
        : buffer_(length != 0 ? buffer : nullptr), left_(buffer_ != nullptr ? length : 0) {}

    void Add(const char16_t* feature, const char16_t* option) {
        const model::StrUtil<char, char16_t> narrowFeature(feature);
        const model::StrUtil<char, char16_t> narrowOption(option);
        if (narrowFeature.Get() == nullptr || narrowOption.Get() == nullptr) return;
        const std::size_t featureBytes = std::strlen(narrowFeature.Get()) + 1;
        const std::size_t optionBytes = std::strlen(narrowOption.Get()) + 1;
        const std::size_t pair = featureBytes + optionBytes;
        if (buffer_ != nullptr) {
            if (pair < left_) {
                std::memcpy(buffer_ + count_, narrowFeature.Get(), featureBytes);
                std::memcpy(buffer_ + count_ + featureBytes, narrowOption.Get(), optionBytes);
                left_ -= pair;
            } else {
                left_ = 0;
                cut_ = true;
            }
        }
        count_ += pair;
    }

    DWORD Finish() {
        if (count_ == 0) return 0;
        // Every written pair left room for the final NUL.
        if (buffer_ != nullptr && !cut_) buffer_[count_] = 0;
        ++count_;
        if (buffer_ != nullptr && cut_) return 0;
        return count_ > UINT32_MAX ? 0 : static_cast<DWORD>(count_);
    }

  private:
    char* buffer_;
    std::size_t left_;
    std::size_t count_ = 0;
    bool cut_ = false;
};

}  // namespace

std::span<const DevmodeValueMap> DevmodeValueMaps() {
    return kValueMaps;
}

// ---------------------------------------------------------------------------

CDrvState::CDrvState(CfgSettings* cfg) {
    LoadFromSettings(cfg);
}

CDrvState::~CDrvState() = default;

void CDrvState::LoadFromSettings(CfgSettings* cfg) {
    ResetState();
    // The defaults make sure every key section is at hand.
    const KVCache* defaults = cfg != nullptr ? cfg->GetKVCache() : nullptr;
    CBaseSoup* soup = cfg != nullptr ? cfg->GetSoup() : nullptr;
    if (defaults == nullptr || soup == nullptr) return;
    for (int id : kModelSections) {
        if (!cfg->LoadKeySection(id, nullptr, &options_, &slots_)) {
            ResetState();
            return;
        }
    }
    defaults_ = *defaults;
    soup_ = soup;
    codePage_ = cfg->GetCodePage();
    ppdPath_ = cfg->GetPPDPath() != nullptr ? cfg->GetPPDPath() : u"";
}

void CDrvState::ResetState() {
    defaults_.Clear();
    current_.Clear();
    options_.Clear();
    slots_.Clear();
    soup_ = nullptr;
    ppdPath_.clear();
}

bool CDrvState::MergeKVCache(const KVCache* cache) {
    if (cache == nullptr) return false;
    current_.Merge(*cache, true);
    return true;
}

// ---------------------------------------------------------------------------

CBaseDrvState::CBaseDrvState(CfgSettings* cfg) : CDrvState(cfg) {
    if (!OpenWatermarkStore()) {
        Reset();
        return;
    }
    AddFlagOptions();
}

CBaseDrvState::~CBaseDrvState() {
    Reset();
}

void CBaseDrvState::Reset() {
    core_.Clear();
    store_.reset();
    storePath_[0] = 0;
}

bool CBaseDrvState::OpenWatermarkStore() {
    if (soup_ == nullptr) return false;
    // The statement's value is the text its key refers to. The soup holds a
    // text once, so the value need not follow its keyword there (the model
    // name often comes first with the same text); only without the keyword is
    // the text after it, the soup's first, taken.
    const SoupSlotID keyword = soup_->Find(u"*ShortNickName");
    const std::vector<SoupSlotID>* values = keyword.IsValid() ? slots_.FindList(keyword) : nullptr;
    const SoupSlotID value =
        values != nullptr && !values->empty() ? values->front() : SoupSlotID(keyword.Value() + 1);
    const char16_t* name = soup_->GetString(value);
    if (name == nullptr) return false;
    const std::u16string path = std::u16string(kStorePathHead) + name + kStorePathTail;
    // A path that does not fit is not cut: a cut path could name another
    // model's store.
    if (path.size() >= kStorePathChars) return false;
    std::copy(path.c_str(), path.c_str() + path.size() + 1, storePath_);
    store_ = std::make_unique<CUserStore>(HKEY_CURRENT_USER, storePath_, 0);
    return true;
}

void CBaseDrvState::AddFlagOptions() {
    if (!IsValid()) return;
    const SoupSlotID flags = soup_->GetPredefinedSlot(model::QZ_PROP_FLAGS, true);
    const model::CKeyData* data = slots_.FindData(flags);
    const std::vector<SoupSlotID>* lines = slots_.FindList(flags);
    if (data == nullptr || lines == nullptr) return;
    OptionList entries;
    if (!ParseKeyValueLines(soup_, flags, &entries, lines)) return;
    options_.SetData(flags, *data);
    options_.AppendElements(flags, entries);
}

bool CBaseDrvState::LoadJobSections(CfgSettings* cfg, KVCache* cache) {
    if (cfg == nullptr || cache == nullptr || cfg->GetKVCache() == nullptr) return false;
    bool all = true;
    for (int id : kJobSections) all = cfg->LoadKeySection(id, cache, nullptr, nullptr) != 0 && all;
    return all;
}

void CBaseDrvState::ReadKeptSettings(CfgSettings* cfg, const DevmodeSet& set, KVCache* dest) {
    void* block = set.privateBlock;
    // The printer's data after the private block: a key that the printer's
    // group and the job's block both keep (the print server's address) is
    // the printer's. A block of defaults, as a device sheet or a new job is
    // handed, would otherwise wipe what the printer keeps.
    if (block != nullptr && !PrivateDevmodeToSettings(cfg, &block, dest)) return;
    if (!PrinterDataToSettings(cfg, &set, dest)) return;
    if (set.publicDevmode != nullptr && !PublicDevmodeToSettings(cfg, &set, dest)) return;
    if (store_ != nullptr) store_->Load();
}

// ---------------------------------------------------------------------------
// Private DEVMODE block

bool CBaseDrvState::PrivateDevmodeToSettings(CfgSettings* cfg, void** block, KVCache* dest) {
    if (cfg == nullptr || soup_ == nullptr || dest == nullptr || block == nullptr ||
        *block == nullptr) {
        return false;
    }
    CfgDevmodeConfig config(cfg);
    const CDevmode view(*block, GetPrivateDevmodeSize(&config), &config);
    if (view.GetPayload() != nullptr) {
        cfg->ReadSettingsBinary(dest, kPrivateSection, view.GetPayload(), view.GetPayloadSize());
    }
    return true;
}

bool CBaseDrvState::SettingsToPrivateDevmode(CfgSettings* cfg, void** block, const KVCache* src) {
    if (cfg == nullptr || soup_ == nullptr || src == nullptr || block == nullptr ||
        *block == nullptr) {
        return false;
    }
    CfgDevmodeConfig config(cfg);
    CDevmode view(*block, GetPrivateDevmodeSize(&config), &config);
    if (view.GetPayload() == nullptr) return true;
    // Every setting of the block in its place: a key the source lacks in its
    // default's form, or the settings after it would move and the block's old
    // tail would be sealed as valid.
    const KVCache* defaults = cfg->GetKVCache();
    if (defaults == nullptr) return false;
    KVCache whole(*defaults);
    whole.Merge(*src);
    // Forms that do not fill the payload exactly leave the block as it was.
    const std::uint32_t size = view.GetPayloadSize();
    std::vector<std::uint8_t> payload(size);
    if (cfg->WriteSettingsBinary(&whole, kPrivateSection, payload.data(), size) != size) {
        return false;
    }
    std::memcpy(view.GetPayload(), payload.data(), size);
    view.UpdateChecksum();
    return true;
}

// ---------------------------------------------------------------------------
// Printer data

std::unique_ptr<char16_t[]> ReadClientID(HANDLE printer, bool validate) {
    if (printer == nullptr) return nullptr;
    DWORD type = 0;
    std::vector<BYTE> bytes = ReadPrinterValue(printer, u"PrinterStorage", &type);
    if (bytes.empty() || bytes.size() > kStoragePathBytes || type != REG_SZ) return nullptr;
    const std::u16string storage = TextOfBytes(bytes);
    if (!IsStoragePath(storage.c_str())) return nullptr;
    if (validate) {
        const std::u16string validation = storage + u"\\ValidationKey";
        const model::GPRegUtil key(HKEY_LOCAL_MACHINE, validation.c_str());
        if (key.Key() == nullptr) return nullptr;
    }
    model::GPRegUtil entry(HKEY_LOCAL_MACHINE, storage.c_str());
    std::unique_ptr<char16_t[]> id = entry.ReadString(u"ClientID", nullptr);
    if (id == nullptr || !IsConfinedKeyName(id.get())) return nullptr;
    return id;
}

bool CBaseDrvState::PrinterDataToSettings(CfgSettings* cfg, const DevmodeSet* set, KVCache* dest) {
    if (cfg == nullptr || soup_ == nullptr || dest == nullptr || set == nullptr) return false;
    std::unique_ptr<char16_t[]> clientId = ReadClientID(set->printer, true);
    const bool fromStorage = clientId != nullptr;
    if (!fromStorage) {
        clientId = PrinterDataClientID(set->printer);
        if (clientId == nullptr) return true;
    }
    KVCache scratch;
    if (!LoadDriverProperties(cfg, &scratch)) return !fromStorage;
    CAdminStore store(set->printer, clientId.get(), REG_BINARY);
    store.Load();
    for (auto it = store.Begin(); it != store.End(); ++it) {
        const char16_t* name = store.GetEntryName(it);
        const std::u16string& value = store.GetEntry(it)->Value();
        if (value.empty()) continue;
        std::vector<BYTE> bytes;
        if (IsTopLevelValue(name)) bytes = ReadPrinterValue(set->printer, name, nullptr);
        // The length is that of the bytes used: a top-level value shorter than
        // the entry is never read past its end.
        if (bytes.empty()) bytes = EntryBytes(value);
        const SoupSlotID key = soup_->Find(name);
        const model::CKeySetting* setting = key.IsValid() ? scratch.Find(key) : nullptr;
        if (setting == nullptr) continue;
        std::unique_ptr<model::CKeySetting> clone = setting->Clone();
        if (clone->SetBinary(nullptr, bytes.data(), static_cast<unsigned>(bytes.size())) != 0) {
            scratch.Set(clone.get());
        }
    }
    CfgSettings::ResolveSettingTexts(nullptr, nullptr, &scratch);
    dest->Merge(scratch, true);
    return true;
}

bool CBaseDrvState::SettingsToPrinterData(CfgSettings* cfg, const DevmodeSet* set,
                                          const KVCache* src) {
    if (cfg == nullptr || soup_ == nullptr || src == nullptr || set == nullptr) return false;
    const std::unique_ptr<char16_t[]> clientId = ReadClientID(set->printer, false);
    if (clientId == nullptr) return true;
    KVCache scratch;
    if (!LoadDriverProperties(cfg, &scratch)) return false;
    scratch.Merge(*src, true);
    CfgSettings::InternSettingTexts(nullptr, nullptr, &scratch);
    CAdminStore store(set->printer, clientId.get(), REG_BINARY);
    bool written = true;
    for (auto it = scratch.MapBegin(); it != scratch.MapEnd(); ++it) {
        const model::CKeySetting* setting = scratch.GetAt(it);
        const char16_t* name = setting != nullptr ? soup_->GetString(setting->GetKey()) : nullptr;
        if (name == nullptr || *name == 0) continue;
        const unsigned size = setting->GetBinary(nullptr, nullptr, 0);
        std::vector<BYTE> bytes(std::size_t{size} + 2, 0);
        const unsigned n = setting->GetBinary(nullptr, bytes.data(), size + 2);
        if (n == 0 || n > size + 2) continue;
        store.SetBinary(name, bytes.data(), (n + 1) / 2);
        if (IsTopLevelValue(name)) {
            std::u16string valueName(name);
            // One value that cannot be written does not keep the others back.
            if (SetPrinterDataW(set->printer, valueName.data(), REG_BINARY, bytes.data(), n) !=
                ERROR_SUCCESS) {
                written = false;
            }
        }
    }
    if (!store.Save()) written = false;
    return written;
}

// ---------------------------------------------------------------------------
// Public DEVMODE

void CBaseDrvState::SetNoteIn(KVCache* dest, SoupSlotID key, const char16_t* text) const {
    const model::CKeySetting* held = dest->Find(key);
    const auto* note =
        dynamic_cast<const CKeyNoteSetting*>(held != nullptr ? held : defaults_.Find(key));
    if (note == nullptr) return;
    std::unique_ptr<model::CKeySetting> made = note->Clone();
    static_cast<CKeyNoteSetting&>(*made).SetString(text);
    dest->Set(made.get());
}

bool CBaseDrvState::PublicDevmodeToSettings(CfgSettings*, const DevmodeSet* set, KVCache* dest) {
    if (soup_ == nullptr || dest == nullptr || set == nullptr || set->publicDevmode == nullptr) {
        return false;
    }
    const DEVMODEW& dm = *set->publicDevmode;
    const CKeySettingsUtility state(this);
    if (state.IsOption(model::QZ_PROP_PAGESIZE, model::QZ_PROP_CUSTOMPAGESIZE)) {
        // Tenths of a millimetre to points, in single precision as the driver does.
        const float width = static_cast<float>(dm.dmPaperWidth) * 72.0f / 254.0f;
        const float length = static_cast<float>(dm.dmPaperLength) * 72.0f / 254.0f;
        char16_t text[64];
        if (swprintf_s(text, 64, u"%.2f %.2f", static_cast<double>(width),
                       static_cast<double>(length)) > 0) {
            const std::unique_ptr<char16_t[]> size = FormatPrintSize(text, nullptr, true, true);
            if (size != nullptr) {
                SetNoteIn(dest,
                          soup_->GetPredefinedSlot(model::QZ_PROP_CUSTOMPAGESIZE_COMMENT, true),
                          size.get());
            }
        }
    }
    const bool ppdAsks = soup_->Find(u"*UpdatePublicDevmode").IsValid();
    for (const DevmodeValueMap& map : kValueMaps) {
        if (map.onlyWhenPpdAsks && !ppdAsks) continue;
        const SoupSlotID key = soup_->GetPredefinedSlot(map.key, true);
        if (AsOption(dest->Find(key)) == nullptr) continue;
        const auto row = std::find_if(map.rows.begin(), map.rows.end(),
                                      [&](const auto& r) { return r.value == dm.*map.field; });
        if (row == map.rows.end()) continue;
        const CKeyOptSetting made(key, soup_->GetPredefinedSlot(row->option, true));
        dest->Set(&made);
    }
    const SoupSlotID copies = soup_->GetPredefinedSlot(model::QZ_PROP_KWNUMCOPIES, true);
    if (const auto* range = dynamic_cast<const CKeyRangeSetting*>(dest->Find(copies))) {
        std::unique_ptr<model::CKeySetting> made = range->Clone();
        static_cast<CKeyRangeSetting&>(*made).SetValue(dm.dmCopies, kUnitNone);
        dest->Set(made.get());
    }
    return true;
}

bool CBaseDrvState::SettingsToPublicDevmode(CfgSettings*, const DevmodeSet* set,
                                            const KVCache* src) {
    if (soup_ == nullptr || src == nullptr || set == nullptr || set->publicDevmode == nullptr) {
        return false;
    }
    DEVMODEW& dm = *set->publicDevmode;
    const bool ppdAsks = soup_->Find(u"*UpdatePublicDevmode").IsValid();
    for (const DevmodeValueMap& map : kValueMaps) {
        if (map.onlyWhenPpdAsks && !ppdAsks) continue;
        const CKeyOptSetting* option = AsOption(src->Find(soup_->GetPredefinedSlot(map.key, true)));
        if (option == nullptr) continue;
        for (const DevmodeValueRow& row : map.rows) {
            if (soup_->GetPredefinedSlot(row.option, true) == option->GetOption()) {
                dm.*map.field = row.value;
                break;
            }
        }
    }
    const SoupSlotID copies = soup_->GetPredefinedSlot(model::QZ_PROP_KWNUMCOPIES, true);
    if (const auto* range = dynamic_cast<const CKeyRangeSetting*>(src->Find(copies))) {
        // The field holds a short: a count beyond it is held at its limit.
        const double count = std::trunc(range->GetValueInUnit(kUnitNone));
        dm.dmCopies = static_cast<SHORT>(std::clamp(count, double{SHRT_MIN}, double{SHRT_MAX}));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Core driver list

DWORD CBaseDrvState::BuildFeatureOptionList(CBaseSoup* soup, const KVCache* cache, char* buffer,
                                            DWORD length) const {
    if (soup == nullptr || cache == nullptr) return 0;
    const SoupSlotID pageSize = soup->GetPredefinedSlot(model::QZ_PROP_PAGESIZE, true);
    const SoupSlotID custom = soup->GetPredefinedSlot(model::QZ_PROP_CUSTOMPAGESIZE, true);
    const CKeySettingsUtility state(this);
    PairWriter list(buffer, length);
    for (auto it = cache->MapBegin(); it != cache->MapEnd(); ++it) {
        const CKeyOptSetting* option = AsOption(cache->GetAt(it));
        if (option == nullptr || option->GetKey().IsInvalid() || option->GetOption().IsInvalid()) {
            continue;
        }
        const char16_t* keyText = soup->GetString(option->GetKey());
        const char16_t* optionText = soup->GetString(option->GetOption());
        if (keyText == nullptr || optionText == nullptr) continue;
        list.Add(*keyText == u'*' ? keyText + 1 : keyText, optionText);
        if (option->GetKey() == pageSize && option->GetOption() == custom) {
            // An empty option would read as the end of the list.
            const char16_t* size = state.GetNoteText(model::QZ_PROP_CUSTOMPAGESIZE_COMMENT);
            if (size != nullptr && *size != 0) list.Add(u"%CustomPageSize", size);
        }
    }
    return list.Finish();
}

}  // namespace settings
