/*
 * Builds and keeps the plug-in's per-device state, along with text helpers the other files share.
 * OemPDev records the core driver's function pointers in the slot order of kSlotIndex. Initialize
 * then loads the data file's configuration, a CDrvStatePSR holding the job's settings, the
 * injection settings and the paths of three side modules. CDrvStatePSR fills its settings from the
 * job sections and overlays the option the core driver reports for each listed feature. The device
 * lives in the DEVOBJ's pdevOEM field: CreateOemPDev makes it, DeleteOemPDev frees it,
 * CopyOemPDevState carries job state to a new device, and FindOemPDev finds it from a device or a
 * surface.
 */
#include "psrender/oempdev.h"

#include <cstring>

#include "model/cfgmanager.h"
#include "model/keytable.h"
#include "model/strutil.h"
#include "platform/base/text.h"
#include "psrender/command.h"
#include "psrender/texts.h"
#include "settings/devmode.h"
#include "settings/keyutil.h"
#include "settings/note.h"
#include "settings/optsetting.h"

namespace psrender {

// An entry's position is its slot in functions_. The constructor stores each driver function at
// the slot whose entry equals its index, so reordering changes which slot each function lands in.
const std::array<ULONG, kDriverSlots> kSlotIndex = {
    INDEX_DrvRealizeBrush,
    INDEX_DrvCopyBits,
    INDEX_DrvBitBlt,
    INDEX_DrvStretchBlt,
    INDEX_DrvStretchBltROP,
    INDEX_DrvPlgBlt,
    INDEX_DrvTransparentBlt,
    INDEX_DrvAlphaBlend,
    INDEX_DrvGradientFill,
    INDEX_DrvTextOut,
    INDEX_DrvStrokePath,
    INDEX_DrvFillPath,
    INDEX_DrvStrokeAndFillPath,
    INDEX_DrvStartPage,
    INDEX_DrvSendPage,
    INDEX_DrvEscape,
    INDEX_DrvStartDoc,
    INDEX_DrvEndDoc,
    INDEX_DrvQueryFont,
    INDEX_DrvQueryFontTree,
    INDEX_DrvQueryFontData,
    INDEX_DrvQueryAdvanceWidths,
    INDEX_DrvFontManagement,
    INDEX_DrvGetGlyphMode,
    INDEX_DrvIcmCreateColorTransform,
    INDEX_DrvIcmDeleteColorTransform,
    INDEX_DrvQueryDeviceSupport,
};

namespace {

// The core driver answers a feature's option in a block of this size.
constexpr DWORD kDriverSettingBytes = 128;

// Example: u'a' (0x61) becomes u'A' (0x41), and é (0xE9) becomes É (0xC9); every other character
// is returned unchanged.
char16_t UpperChar(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    // Latin-1 small letters (not the division sign, not y with diaeresis).
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    return c;
}

std::unique_ptr<char[]> NarrowAnsi(const char16_t* text) {
    // With length -1 the count includes the terminator, so the buffer holds a zero-terminated
    // text.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return nullptr;
    auto out = std::make_unique<char[]>(static_cast<std::size_t>(bytes));
    // The two conversions must agree on the size, or the result is null.
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, out.get(), bytes, nullptr, nullptr) != bytes)
        return nullptr;
    return out;
}

}  // namespace

// Converts a zero-terminated text in the given code page. A count of 0 (failure) or 1 (only the
// terminator) gives the empty text.
std::u16string Widen(UINT codePage, const char* text) {
    const int chars = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (chars <= 1) return {};
    std::u16string out(static_cast<std::size_t>(chars), u'\0');
    MultiByteToWideChar(codePage, 0, text, -1, out.data(), chars);
    // Drops the terminator the conversion wrote, so the string's length equals the text's.
    out.pop_back();
    return out;
}

// Reads the current value, falling back to the default unless currentOnly is set; a key with
// neither gives the empty text.
std::u16string SettingText(const settings::CKeySettingsUtility& util, std::int32_t keyId,
                           bool currentOnly) {
    std::unique_ptr<char16_t[]> text = util.GetCurrentValueText(keyId);
    if (text == nullptr && !currentOnly) text = util.GetDefaultValueText(keyId);
    if (text == nullptr) return {};
    std::u16string out(text.get());
    // The text may be a password: its copy goes zeroed.
    for (char16_t* p = text.get(); *p != u'\0'; ++p) *static_cast<volatile char16_t*>(p) = 0;
    return out;
}

// The expected value is the soup's text for valueId. With no soup or no such text, the answer is
// false whatever the key holds.
bool SettingIs(const settings::CKeySettingsUtility& util, CBaseSoup* soup, std::int32_t keyId,
               std::int32_t valueId) {
    const char16_t* expected = soup != nullptr ? soup->GetString(util.Slot(valueId)) : nullptr;
    return expected != nullptr && SettingText(util, keyId) == expected;
}

std::u16string UpperCase(std::u16string text) {
    for (char16_t& c : text) c = UpperChar(c);
    return text;
}

// ---- CDrvStatePSR ---------------------------------------------------------

CDrvStatePSR::CDrvStatePSR(model::CfgSettings* cfg, IPrintOemDriverPS* driver, PDEVOBJ devobj)
    : CBaseDrvState(cfg) {
    // Attach decides whether the state is usable; callers check IsAttached afterwards.
    Attach(cfg, driver, devobj);
}

// On any failure the driver pointer is dropped and the state reset, so a half-loaded state is
// never left attached.
bool CDrvStatePSR::Attach(model::CfgSettings* cfg, IPrintOemDriverPS* driver, PDEVOBJ devobj) {
    if (IsValid() && driver != nullptr && devobj != nullptr) {
        driver_ = driver;
        // The driver's feature options go into the core snapshot first; only then are the job's
        // own settings loaded.
        if (ReadDriverFeatures(cfg, devobj, GetCoreSnapshot()) && LoadSettings(cfg, devobj))
            return true;
    }
    driver_ = nullptr;
    Reset();
    return false;
}

bool CDrvStatePSR::LoadSettings(model::CfgSettings* cfg, PDEVOBJ devobj) {
    if (!IsAttached() || cfg == nullptr || cfg->GetKVCache() == nullptr || devobj == nullptr)
        return false;
    // The job sections come first and the driver's options overlay them. The kept DEVMODE settings
    // are read only when the driver's options could be read.
    current_.Clear();
    if (!LoadJobSections(cfg, &current_)) return false;
    const settings::DevmodeSet set{devobj->pOEMDM, devobj->hPrinter, devobj->pPublicDM};
    if (ReadDriverFeatures(cfg, devobj, &current_)) ReadKeptSettings(cfg, set, &current_);
    return true;
}

bool CDrvStatePSR::ReadDriverFeatures(model::CfgSettings* cfg, PDEVOBJ devobj,
                                      model::KVCache* dest) {
    if (!IsAttached() || cfg == nullptr || devobj == nullptr || dest == nullptr) return false;
    CBaseSoup* soup = GetSoup();
    if (soup == nullptr) return false;
    model::KVCache scratch;
    // Section 3 lists the option keys whose values are asked of the driver.
    cfg->LoadKeySection(3, &scratch, nullptr, nullptr);
    for (auto it = scratch.MapBegin(); it != scratch.MapEnd(); ++it) {
        const model::CKeySetting* setting = scratch.GetAt(it);
        if (dynamic_cast<const settings::CKeyOptSetting*>(setting) == nullptr ||
            setting->GetKey().IsInvalid()) {
            continue;
        }
        const char16_t* keyText = soup->GetString(setting->GetKey());
        if (keyText == nullptr || keyText[0] == u'\0') continue;
        // The feature name sent to the driver is the key text without its first character,
        // converted to the ANSI code page.
        const std::unique_ptr<char[]> feature = NarrowAnsi(keyText + 1);
        if (feature == nullptr) continue;
        char option[kDriverSettingBytes] = {};
        DWORD needed = 0;
        DWORD options = 0;
        if (driver_->DrvGetDriverSetting(devobj, feature.get(), option, kDriverSettingBytes,
                                         &needed, &options) != S_OK) {
            continue;
        }
        // The driver's text is trusted no further than its block.
        option[kDriverSettingBytes - 1] = '\0';
        const std::u16string wide = Widen(CP_ACP, option);
        // The option text is interned into the soup, and an option that cannot be interned is
        // skipped.
        const model::SoupSlotID slot = soup->Intern(wide);
        if (slot.IsInvalid()) continue;
        dest->Adopt(std::make_unique<settings::CKeyOptSetting>(setting->GetKey(), slot));
    }
    // Returns true even when no option was read; false comes only from missing inputs or a missing
    // soup.
    return true;
}

// ---- OemPDev --------------------------------------------------------------

OemPDev::OemPDev(PDEVOBJ devobj, IPrintOemDriverPS* driver, const DRVENABLEDATA* driverFunctions)
    : GeneralInfo(devobj != nullptr ? devobj->hPrinter : nullptr, driver) {
    // Each driver function whose index appears in kSlotIndex is stored at that slot. Unlisted
    // functions are ignored, and a slot with no matching function keeps its initial value.
    if (driverFunctions != nullptr && driverFunctions->pdrvfn != nullptr) {
        for (ULONG i = 0; i < driverFunctions->c; ++i) {
            const DRVFN& fn = driverFunctions->pdrvfn[i];
            for (int slot = 0; slot < kDriverSlots; ++slot) {
                if (kSlotIndex[static_cast<std::size_t>(slot)] == fn.iFunc)
                    functions_[static_cast<std::size_t>(slot)] = fn.pfn;
            }
        }
    }
    Initialize(devobj);
}

OemPDev::~OemPDev() {
    FreeResources();
}

void OemPDev::Initialize(PDEVOBJ devobj) {
    // Host program: the executable's base name in upper case, left empty when the path does not
    // fit the buffer.
    char16_t program[model::kCallTextChars] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, model::kCallTextChars);
    if (length > 0 && length < model::kCallTextChars) {
        const std::unique_ptr<char16_t[]> base = model::GetBaseNamePart(program);
        if (base != nullptr) hostProgram_ = UpperCase(base.get());
    }

    const char16_t* ppd = GetDataFile();
    const model::CfgHold hold(ppd);
    model::CfgSettings* cfg = hold.Get();
    if (cfg != nullptr && devobj != nullptr && GetCore() != nullptr) {
        auto state = std::make_unique<CDrvStatePSR>(cfg, GetCore(), devobj);
        // A state that could not load the job's settings would write a job
        // without them; the device goes on without driver state instead.
        if (state->IsAttached()) drvState_ = std::move(state);
        // Code page and language are taken from the configuration only when a device and a core
        // driver exist too.
        codePage_ = cfg->GetCodePage();
        langId_ = cfg->GetLangId();
    }
    // Section 5 holds the injection settings that SecureTextsBuild later walks.
    if (cfg != nullptr) cfg->LoadKeySection(5, &injection_, nullptr, nullptr);

    // The array order gives each extension its module index, so it must follow the module index
    // constants. Each path is the data file's path with its extension replaced.
    static constexpr const char16_t* kExtensions[kModules] = {u".OEM", u".UAT", u".LAN"};
    for (int i = 0; i < kModules && ppd != nullptr; ++i) {
        Module& module = modules_[static_cast<std::size_t>(i)];
        // A path that cannot be formed is left empty, which marks the module as absent.
        if (!model::ReplaceExtension(module.path, model::kCallTextChars, ppd, kExtensions[i]))
            module.path[0] = u'\0';
    }
    // The language module gives the watermark's font names; read as data only.
    if (modules_[kModuleLAN].path[0] != u'\0') {
        modules_[kModuleLAN].handle =
            LoadLibraryExW(modules_[kModuleLAN].path, nullptr,
                           LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
}

void OemPDev::FreeResources() {
    // Driver state goes first; then each loaded module is released and its entry reset, so a
    // second call finds nothing to free.
    drvState_.reset();
    for (Module& module : modules_) {
        if (module.handle != nullptr) FreeLibrary(module.handle);
        module = Module{};
    }
}

int OemPDev::Command(PDEVOBJ devobj, DWORD index) {
    // Without driver state or a soup, or with EPS output, no command is written and 0 is returned.
    if (drvState_ == nullptr || drvState_->GetSoup() == nullptr) return 0;
    const settings::CKeySettingsUtility util(drvState_.get());
    if (util.IsOption(model::QZ_PROP_OUTPUTFORMAT, model::QZ_PROP_EPS)) return 0;
    CommandProcessor processor(this);
    return processor.Dispatch(devobj, index);
}

// True only when each non-empty injection note meets its flag's need, in narrow or wide form.
// Notes flagged for encryption must yield feature text; those flagged for secure print, member,
// resume or time-to-print must yield comment text. Other notes count as built.
bool OemPDev::SecureTextsBuild() const {
    if (drvState_ == nullptr) return false;
    const CDrvStatePSR* drv = drvState_.get();
    bool complete = true;
    ForEachInjectionSetting([&](const settings::CKeyBaseSetting& setting) {
        const auto* note = dynamic_cast<const settings::CKeyNoteSetting*>(&setting);
        if (note == nullptr || note->GetString()[0] == u'\0') return;
        const model::SoupSlotID key = note->GetKey();
        const auto flagged = [&](std::int32_t flag) {
            return settings::HasListedFlag(drv, key, flag);
        };
        bool built = true;
        if (flagged(model::QZ_PROP_ENCRYPT)) {
            // The value goes into the job only enciphered.
            built = !NarrowText([&](char* out, unsigned size) {
                         return note->GetFeatureA(drv, out, size);
                     }).empty() ||
                    !WideText([&](char16_t* out, unsigned count) {
                         return note->GetFeatureW(drv, out, count);
                     }).empty();
        } else if (flagged(model::QZ_PROP_SECPRINT) || flagged(model::QZ_PROP_MEMBER) ||
                   flagged(model::QZ_PROP_RESUME) || flagged(model::QZ_PROP_TIMETOPRINT)) {
            built = !NarrowText([&](char* out, unsigned size) {
                         return note->GetCommentA(drv, out, size);
                     }).empty() ||
                    !WideText([&](char16_t* out, unsigned count) {
                         return note->GetCommentW(drv, out, count);
                     }).empty();
        }
        // Every setting is visited; a failure marks the result but does not stop the walk.
        complete = complete && built;
    });
    return complete;
}

// Copies job progress and the cached identity texts. The domain tag, driver state and modules are
// not copied, so the new device keeps its own.
void OemPDev::CopyJobState(const OemPDev& from) {
    pageCounter_ = from.pageCounter_;
    documentName_ = from.documentName_;
    hostProgram_ = from.hostProgram_;
    lastOrientation_ = from.lastOrientation_;
    uatUserName_ = from.uatUserName_;
    ldapAuthTag_ = from.ldapAuthTag_;
    copierUserName_ = from.copierUserName_;
    copierAccessCode_ = from.copierAccessCode_;
}

// ---- device-state functions -----------------------------------------------

std::unique_ptr<OemPDev> CreateOemPDev(PDEVOBJ devobj, const char16_t* printerName,
                                       const DRVENABLEDATA* driverFunctions,
                                       IPrintOemDriverPS* driver) {
    // Any null device, printer name or function table yields no device.
    if (devobj == nullptr || printerName == nullptr || driverFunctions == nullptr) return nullptr;
    return std::make_unique<OemPDev>(devobj, driver, driverFunctions);
}

void DeleteOemPDev(PDEVOBJ devobj) {
    if (devobj == nullptr || devobj->pdevOEM == nullptr) return;
    // The pointer is cleared after the delete, so a second call does nothing.
    delete static_cast<OemPDev*>(devobj->pdevOEM);
    devobj->pdevOEM = nullptr;
}

bool CopyOemPDevState(PDEVOBJ oldDevobj, PDEVOBJ newDevobj) {
    if (oldDevobj == nullptr || newDevobj == nullptr || oldDevobj->pdevOEM == nullptr ||
        newDevobj->pdevOEM == nullptr) {
        // Having nothing to copy is not a failure: the call still reports success.
        return true;
    }
    static_cast<OemPDev*>(newDevobj->pdevOEM)
        ->CopyJobState(*static_cast<const OemPDev*>(oldDevobj->pdevOEM));
    return true;
}

OemPDev* FindOemPDev(DHPDEV device) {
    if (device == nullptr) return nullptr;
    // A DHPDEV here is the DEVOBJ itself, whose pdevOEM holds the device this file creates.
    return static_cast<OemPDev*>(reinterpret_cast<DEVOBJ*>(device)->pdevOEM);
}

OemPDev* FindOemPDev(const SURFOBJ* surface) {
    return surface != nullptr ? FindOemPDev(surface->dhpdev) : nullptr;
}

}  // namespace psrender
