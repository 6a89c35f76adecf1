// The base of every page the plug-in adds to a property sheet: its resource
// modules beside the PPD, the page structure handed to the sheet, the page
// dialog procedure, and the life all pages share: loading the settings record
// from the driver state, pushing it into the controls, noticing a change on
// the foreground-idle hook, applying and validating it at once, keeping the
// user on a page that cannot be applied, saving on Apply and opening help.
#pragma once

#include <memory>

#include "integration/pictures/memorydc.h"
#include "model/cfgsettings.h"
#include "model/constraints.h"
#include "platform/kernel/module.h"
#include "platform/print/oemui.h"
#include "platform/window/propsheet.h"
#include "platform/window/window.h"
#include "ui/dlgtemplates.h"
#include "ui/msgwnd.h"
#include "ui/pagesettings.h"

namespace settings {
class CDrvState;
}

namespace ui {

class PropSheetsInfo;
class CDrvStateUI;

// The page's modules beside the PPD.
enum PageModule : int { kModuleImages, kModuleLanguage, kModuleOem, kModuleQsi, kPageModules };

// One row of a combo filled from a table: a text (a pointer when 0x10000 or
// more, else a string id of the plug-in module; 0: the option's
// translation), the option's property id (-1: none) and whether a separator
// follows the item.
struct ComboTableEntry {
    std::intptr_t text;
    int option;
    int separator;
};

struct ControlImage {
    int control;
    WORD image;
};

class CBaseDriverTab : public PageBackground {
  public:
    CBaseDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info, int dialogId,
                   BaseSettings* settings);
    virtual ~CBaseDriverTab();
    CBaseDriverTab(const CBaseDriverTab&) = delete;
    CBaseDriverTab& operator=(const CBaseDriverTab&) = delete;

    virtual LONG_PTR AddPage(PROPSHEETUI_INFO* info);
    virtual DialogTemplateEx GetDialogTemplate(HMODULE module, int id);
    virtual const char16_t* GetTitle() { return nullptr; }
    virtual bool IsHidden() { return false; }
    virtual INT_PTR WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual INT_PTR OnNotify(HWND window, WPARAM controlId, NMHDR* header);
    virtual int Activate(HWND window);
    virtual INT_PTR OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam);
    virtual void OnDestroy(HWND window) { (void)window; }
    virtual SubclassRecord* SubclassControl(HWND window, WNDPROC procedure);
    virtual void RemoveSubclass(HWND window, SubclassRecord* record, WNDPROC procedure);
    virtual int UpdateControlStates(HWND window);
    virtual bool LoadSettings();
    virtual bool ApplySettings(HWND window);
    // Resolves the PPD's constraints over values a page proposes, asks the
    // user about what they force or explains why they cannot be had, and
    // merges what was accepted into the driver state. True when the values
    // were merged.
    bool ValidateProposed(model::CfgSettings* cfg, CDrvStateUI* state,
                          const model::KVCache* proposed, HWND window);
    virtual bool CannotLeave(HWND window);
    virtual bool HasChanged(SubclassRecord* kit, HWND window);
    virtual void Refresh(SubclassRecord* kit, HWND window);
    virtual INT_PTR OnEraseBackground(HWND window, HDC dc);

    PropSheetsInfo* GetOwner() const { return owner_; }
    CDrvStateUI* GetDriverState() const;
    HMODULE GetModule(int index) const;
    const char16_t* GetPPDPath() const;
    int GetDialogId() const { return dialogId_; }
    int GetHelpId() const { return helpId_; }
    void SetHelpId(int id) { helpId_ = id; }
    int IsPending() const { return pending_; }
    void MarkPending() { pending_ = 1; }
    HHOOK GetHook() const { return hook_; }
    BaseSettings* GetSettings() const { return settings_; }
    const RECT& GetPageRect() const { return pageRect_; }
    void SetPageRect(const RECT& rect) { pageRect_ = rect; }

    const char16_t* GetOptionTitle(int keyId, int optionId) const;
    bool IsOptionPageHidden(int keyId, int optionId) const;
    static const model::ConstraintTable* SelectConstraintTable(model::CfgSettings* cfg,
                                                               settings::CDrvState* state);
    static void ClearCombo(HWND dialog, int controlId);
    void FillComboFromTable(HWND dialog, int controlId, int keyId, const ComboTableEntry* entries,
                            int count);
    void FillOptionCombo(HWND dialog, int controlId, int keyId, const int* excluded, int count);
    int MarkConstrainedItems(HWND dialog, int controlId, int keyId);
    static void SetControlImages(HMODULE module, HWND dialog, const ControlImage* entries,
                                 int count);
    HDC CreateBackground(const SIZE* size, WORD bitmapId);
    HDC GetBackgroundDC() override;
    void FitToSheet(HWND window);

    void InstallIdleHook(HWND window);
    void RemoveIdleHook();
    // The idle handler's work (WM_ENTERIDLE).
    void OnEnterIdle(HWND window);

    // The page dialog procedure the sheet calls.
    static INT_PTR PageDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The page that owns a page window, or null.
    static CBaseDriverTab* FromWindow(HWND window);
    // The kit record of a page window, or null.
    static SubclassRecord* KitRecord(HWND window);

  protected:
    int dialogId_;
    int helpId_ = 0;
    PropSheetsInfo* owner_;
    HHOOK hook_ = nullptr;
    int pending_ = 0;
    BaseSettings* settings_;
    DialogTemplateEx template_;
    std::unique_ptr<CMemoryDC> background_;
    HMODULE modules_[kPageModules] = {};
    RECT pageRect_{};
};

// A string of a module of the page, in the sheet's language; null when it
// is missing.
std::unique_ptr<char16_t[]> LoadModuleString(const CBaseDriverTab* page, int index, UINT id);
// From the ".OEM" module, else the ".LAN", else the ".DLL".
std::unique_ptr<char16_t[]> LoadPageString(const CBaseDriverTab* page, UINT id);

// Grows the sheet of a page by (dx, dy), moving it first where the growth
// would leave the desktop.
void GrowPropertySheet(HWND page, int dx, int dy);
// Takes the context-help button off the page's sheet and redraws it, as
// every page does when it becomes active.
void ClearSheetContextHelp(HWND page);

}  // namespace ui
