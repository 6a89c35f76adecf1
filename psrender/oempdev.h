// The rendering plug-in's state of one device context: the driver's own DDI
// functions behind the hooks, the job's settings (CDrvStatePSR), the settings
// that write PostScript at the injection points, the job's running values and
// the identity texts gathered at document start.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "model/callcontext.h"
#include "model/cfgsettings.h"
#include "model/kvcache.h"
#include "platform/kernel/module.h"
#include "platform/print/ddi.h"
#include "platform/print/oemps.h"
#include "settings/drvstate.h"
#include "settings/keyutil.h"

namespace psrender {

using model::CBaseSoup;

// Positions of the driver's functions in a device state's table.
enum DriverSlot : int {
    kSlotRealizeBrush,
    kSlotCopyBits,
    kSlotBitBlt,
    kSlotStretchBlt,
    kSlotStretchBltROP,
    kSlotPlgBlt,
    kSlotTransparentBlt,
    kSlotAlphaBlend,
    kSlotGradientFill,
    kSlotTextOut,
    kSlotStrokePath,
    kSlotFillPath,
    kSlotStrokeAndFillPath,
    kSlotStartPage,
    kSlotSendPage,
    kSlotEscape,
    kSlotStartDoc,
    kSlotEndDoc,
    kSlotQueryFont,
    kSlotQueryFontTree,
    kSlotQueryFontData,
    kSlotQueryAdvanceWidths,
    kSlotFontManagement,
    kSlotGetGlyphMode,
    kSlotIcmCreateColorTransform,
    kSlotIcmDeleteColorTransform,
    kSlotQueryDeviceSupport,
    kDriverSlots
};

// The DDI index of each slot.
extern const std::array<ULONG, kDriverSlots> kSlotIndex;

// The job's settings as the rendering plug-in loads them: the PPD's defaults,
// the core driver's current options, the private DEVMODE block, printer data
// and the public DEVMODE.
class CDrvStatePSR : public settings::CBaseDrvState {
  public:
    // Attached when the whole load succeeded; otherwise reset and detached.
    CDrvStatePSR(model::CfgSettings* cfg, IPrintOemDriverPS* driver, PDEVOBJ devobj);

    bool IsAttached() const { return driver_ != nullptr; }
    IPrintOemDriverPS* GetDriver() const { return driver_; }

    bool Attach(model::CfgSettings* cfg, IPrintOemDriverPS* driver, PDEVOBJ devobj);
    bool LoadSettings(model::CfgSettings* cfg, PDEVOBJ devobj);
    // The core driver's option of each ordinary UI key, as option settings
    // into dest; keys the driver does not answer are left alone.
    bool ReadDriverFeatures(model::CfgSettings* cfg, PDEVOBJ devobj, model::KVCache* dest);

  private:
    IPrintOemDriverPS* driver_ = nullptr;
};

enum ModuleIndex : int { kModuleOEM, kModuleUAT, kModuleLAN, kModules };

class OemPDev : public model::GeneralInfo<IPrintOemDriverPS> {
  public:
    OemPDev(PDEVOBJ devobj, IPrintOemDriverPS* driver, const DRVENABLEDATA* driverFunctions);
    ~OemPDev() override;

    // The driver's own function of a slot, or null.
    PFN GetDriverFunction(int slot) const { return functions_[static_cast<std::size_t>(slot)]; }
    CDrvStatePSR* GetDriverState() const { return drvState_.get(); }
    model::KVCache* GetInjectionSettings() { return &injection_; }
    const char16_t* GetModulePath(int index) const {
        return modules_[static_cast<std::size_t>(index)].path;
    }
    HMODULE GetModuleHandle(int index) const {
        return modules_[static_cast<std::size_t>(index)].handle;
    }
    const std::u16string& GetDocumentName() const { return documentName_; }
    void SetDocumentName(const char16_t* name) { documentName_ = name; }
    const std::u16string& GetHostProgram() const { return hostProgram_; }
    int GetPageCounter() const { return pageCounter_; }
    int RaisePageCounter() { return ++pageCounter_; }
    model::SoupSlotID GetLastOrientation() const { return lastOrientation_; }
    void SetLastOrientation(model::SoupSlotID orientation) { lastOrientation_ = orientation; }
    LANGID GetLangId() const { return langId_; }
    UINT GetCodePage() const { return codePage_; }

    // The injection of one point; 0 without driver state or soup and for
    // EPS jobs.
    int Command(PDEVOBJ devobj, DWORD index);

    // Writes the identity notes into the job's settings. False without driver
    // state, and when the job carries an identity key whose text could not be
    // formed (the job must not print without it).
    bool StoreIdentitySettings();
    const char16_t* GetDomainTag();
    const char16_t* GetLdapAuthTag();
    const char16_t* GetUatUserName();
    const char16_t* GetCopierUserName();
    const char16_t* GetCopierAccessCode();

    // Whether the job's settings can be honoured at document start: every
    // secure-print note that holds a value gives its text. A device without
    // driver state passes only when the job brought no private block of ours.
    bool SecureTextsBuild() const;

    // Visits the job's current setting of each key of the injection list, in
    // the list's order; keys the job lacks are skipped.
    template <class Visit>
    void ForEachInjectionSetting(Visit visit) const {
        if (drvState_ == nullptr) return;
        const model::KVCache* current = drvState_->GetCurrentSettings();
        for (auto it = injection_.MapBegin(); it != injection_.MapEnd(); ++it) {
            const auto* setting = dynamic_cast<const settings::CKeyBaseSetting*>(
                current->FindMatching(injection_.GetAt(it)));
            if (setting != nullptr) visit(*setting);
        }
    }

    // The running values and the first four identity texts.
    void CopyJobState(const OemPDev& from);

  private:
    struct Module {
        HMODULE handle = nullptr;
        char16_t path[model::kCallTextChars] = {};
    };
    // Identity caches; "formed" tells a computed empty text from none.
    struct Cached {
        std::u16string text;
        bool formed = false;
        const char16_t* Get() const { return formed ? text.c_str() : nullptr; }
        void Set(std::u16string value) {
            text = std::move(value);
            formed = true;
        }
    };

    void Initialize(PDEVOBJ devobj);
    void FreeResources();
    int CredentialMode() const;

    std::array<PFN, kDriverSlots> functions_{};
    std::unique_ptr<CDrvStatePSR> drvState_;
    std::array<Module, kModules> modules_{};
    model::KVCache injection_;
    int pageCounter_ = 0;
    std::u16string documentName_;
    std::u16string hostProgram_;
    model::SoupSlotID lastOrientation_{-1};
    Cached uatUserName_;
    Cached ldapAuthTag_;
    Cached copierUserName_;
    Cached copierAccessCode_;
    Cached domainTag_;
    LANGID langId_ = 0;
    UINT codePage_ = 0;
};

// A new device state, or null without device object, printer name or the
// driver's function table.
std::unique_ptr<OemPDev> CreateOemPDev(PDEVOBJ devobj, const char16_t* printerName,
                                       const DRVENABLEDATA* driverFunctions,
                                       IPrintOemDriverPS* driver);
void DeleteOemPDev(PDEVOBJ devobj);
bool CopyOemPDevState(PDEVOBJ oldDevobj, PDEVOBJ newDevobj);

// The device state a hook's surface or device handle leads to, or null.
OemPDev* FindOemPDev(const SURFOBJ* surface);
OemPDev* FindOemPDev(DHPDEV device);

// The part of a name after its first backslash (all of it without one), each
// backslash in it doubled.
std::u16string MakeUserNameText(const char16_t* name);

// The value text of a key's current setting, else (unless currentOnly) its
// default; empty when neither holds one.
std::u16string SettingText(const settings::CKeySettingsUtility& util, std::int32_t keyId,
                           bool currentOnly = false);
// Whether that text is the soup's text of the predefined value.
bool SettingIs(const settings::CKeySettingsUtility& util, CBaseSoup* soup, std::int32_t keyId,
               std::int32_t valueId);

// A narrow text of the code page, widened; empty for none.
std::u16string Widen(UINT codePage, const char* text);

// Upper case, character by character (ASCII and Latin-1 letters).
std::u16string UpperCase(std::u16string text);

}  // namespace psrender
