/*
 * The base of the driver's property-sheet pages. It maps the PPD's companion modules as data, adds
 * the page to the sheet from a dialog template in the language module, and routes dialog messages
 * through one static procedure to virtual handlers. On activation Refresh loads the settings,
 * updates control states and writes the values to the controls. A thread idle hook then posts
 * WM_ENTERIDLE while the controls differ from the settings, and OnEnterIdle applies them through
 * ApplySettings, which saves, validates and reports the user's changes to the owner. The
 * file-level globals name one hooked window at a time, so each installation replaces the previous
 * one.
 */
#include "ui/basetab.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "integration/pictures/imageload.h"
#include "model/callcontext.h"
#include "model/cfgmanager.h"
#include "model/entryguard.h"
#include "model/optutil.h"
#include "model/resolver.h"
#include "model/resources.h"
#include "model/strutil.h"
#include "platform/kernel/file.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/shell.h"
#include "settings/keyutil.h"
#include "settings/oemmodule.h"
#include "ui/cfghold.h"
#include "ui/drvstateui.h"
#include "ui/propsheets.h"
#include "ui/validation.h"

namespace ui {

using model::KVCache;
using model::SoupSlotID;

namespace {

// Extended-style bit of the sheet's caption help button; ClearSheetContextHelp removes it from the
// sheet, never from a page.
constexpr LONG_PTR kContextHelpStyle = 0x400;  // WS_EX_CONTEXTHELP
// Pixels kept free above the desktop's bottom edge when the sheet grows. For example, with a
// desktop bottom of 1080, a sheet bottom of 1000 and dy of 60, 1060 is past 1040, so the sheet
// moves up by 20.
constexpr int kBottomMargin = 40;

// Key and option ids of the print-size choice that selects a table.
constexpr int kKeyPrintSize = 5096;
// SelectConstraintTable picks table 1 when the print size is this option or is absent.
constexpr int kOptionSameAsPageSize = 5097;
// IsOptionPageHidden shows a page only when this value is listed for its key and option.
constexpr int kOptionTrue = 5056;

// modules_[i] is loaded from the PPD path with extension i, so this order must match the module
// index constants used with modules_.
constexpr const char16_t* kModuleExtensions[kPageModules] = {u".DLL", u".LAN", u".OEM", u".QSI"};

// The one page window of the process whose idle hook is installed, and the
// idle handler's guard against re-entry.
HWND g_hookedWindow = nullptr;
// IdleHookProc needs this handle to pass each call on to the next hook in the chain.
HHOOK g_idleHook = nullptr;
bool g_idleBusy = false;

// The fallback settings for pages built without their own. It is constructed on first use and
// shared, so settings_ is never null after construction.
DummySettings& Dummy() {
    static DummySettings dummy;
    return dummy;
}

// Runs when the thread's foreground window goes idle. A negative code must be passed on untouched.
// An exception from HasChanged counts as no change, because GuardEntry returns false.
LRESULT IdleHookProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code >= 0 && g_hookedWindow != nullptr) {
        CBaseDriverTab* page = CBaseDriverTab::FromWindow(g_hookedWindow);
        SubclassRecord* kit = CBaseDriverTab::KitRecord(g_hookedWindow);
        // Only a real change is worth a message: a page whose last apply
        // failed stays pending without posting on every idle round.
        if (page != nullptr && kit != nullptr &&
            model::GuardEntry(false, [&] { return page->HasChanged(kit, g_hookedWindow); })) {
            page->MarkPending();
            // The posted message reaches WindowProc as WM_ENTERIDLE and so OnEnterIdle, which does
            // the apply.
            PostMessageW(g_hookedWindow, WM_ENTERIDLE, 0, 0);
        }
    }
    // The hooks installed before this one still run.
    return CallNextHookEx(g_idleHook, code, wParam, lParam);
}

// Width and Height of a rectangle in its own units; both are negative for an inverted rectangle.
int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

}  // namespace

// ---- strings of the page's modules ------------------------------------------

std::unique_ptr<char16_t[]> LoadModuleString(const CBaseDriverTab* page, int index, UINT id) {
    // Null when there is no page, owner or module at that index. Otherwise the string is loaded in
    // the owner's language and code page.
    if (page == nullptr || page->GetOwner() == nullptr) return nullptr;
    HMODULE module = page->GetModule(index);
    if (module == nullptr) return nullptr;
    return model::LoadResString(module, id, page->GetOwner()->GetLangId(),
                                page->GetOwner()->GetCodePage());
}

std::unique_ptr<char16_t[]> LoadPageString(const CBaseDriverTab* page, UINT id) {
    // The first module holding the id wins, so an OEM string overrides the language module's,
    // which overrides the images module's.
    for (int index : {kModuleOem, kModuleLanguage, kModuleImages}) {
        std::unique_ptr<char16_t[]> text = LoadModuleString(page, index, id);
        if (text != nullptr) return text;
    }
    return nullptr;
}

// ---- construction -------------------------------------------------------------

CBaseDriverTab::CBaseDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info, int dialogId,
                               BaseSettings* settings)
    : dialogId_(dialogId), owner_(owner), settings_(settings != nullptr ? settings : &Dummy()) {
    (void)info;
    // Without a PPD path no module is mapped, and owner_ is then cleared below.
    const char16_t* ppd = owner_ != nullptr ? owner_->GetDataFile() : nullptr;
    std::unique_ptr<char16_t[]> oemPath;
    if (ppd != nullptr) {
        for (int i = 0; i < kPageModules; ++i) {
            std::unique_ptr<char16_t[]> path =
                model::NewPathWithExtension(ppd, kModuleExtensions[i]);
            if (path == nullptr) continue;
            // The pages only read resources from these modules and call
            // nothing in them (the server-access library's presence is all
            // that is asked of it): mapped as data, none of them runs code in
            // the sheet's process, and opening a sheet maps no code.
            modules_[i] = LoadLibraryExW(path.get(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
            // The OEM path is kept for binding below, even if LoadLibraryExW failed on it.
            if (i == kModuleOem) oemPath = std::move(path);
        }
    }
    // These three modules are required. Clearing owner_ makes AddPage add nothing, GetDriverState
    // and GetPPDPath return null, and most handlers return early.
    if (modules_[kModuleImages] == nullptr || modules_[kModuleLanguage] == nullptr ||
        modules_[kModuleQsi] == nullptr) {
        owner_ = nullptr;
    }
    // The lock and unlock are paired on the same path, so no lock is held once construction ends.
    if (owner_ != nullptr && oemPath != nullptr) {
        // The first page of the process binds the OEM module manager here.
        settings::UnlockOEMInterface(oemPath.get(), settings::LockOEMInterface(oemPath.get()));
    }
}

// The hook goes first, since it can reach this page through g_hookedWindow. Each module is freed
// once and its slot reset.
CBaseDriverTab::~CBaseDriverTab() {
    RemoveIdleHook();
    for (HMODULE& module : modules_) {
        if (module != nullptr) FreeLibrary(module);
        module = nullptr;
    }
}

CDrvStateUI* CBaseDriverTab::GetDriverState() const {
    return owner_ != nullptr ? owner_->GetDriverState() : nullptr;
}

// Any index outside 0..kPageModules-1 gives null instead of reading past modules_.
HMODULE CBaseDriverTab::GetModule(int index) const {
    return index >= 0 && index < kPageModules ? modules_[index] : nullptr;
}

const char16_t* CBaseDriverTab::GetPPDPath() const {
    return owner_ != nullptr ? owner_->GetDataFile() : nullptr;
}

// ---- adding the page ------------------------------------------------------------

DialogTemplateEx CBaseDriverTab::GetDialogTemplate(HMODULE module, int id) {
    // An empty template means AddPage adds no page. The template is looked up in the owner's
    // language.
    if (module == nullptr || owner_ == nullptr) return {};
    return ::GetDialogTemplate(module, static_cast<WORD>(id), owner_->GetLangId());
}

// Returns the sheet's result for the added page, or 0 when nothing is added: no callback, no
// owner, a hidden page or no template. The activation context is unlocked on every path.
LONG_PTR CBaseDriverTab::AddPage(PROPSHEETUI_INFO* info) {
    ActivationContext* context = LockActivationContext();
    LONG_PTR result = 0;
    if (info != nullptr && info->pfnComPropSheet != nullptr && owner_ != nullptr && !IsHidden()) {
        DialogTemplateEx tmpl = GetDialogTemplate(modules_[kModuleLanguage], dialogId_);
        const char16_t* title = GetTitle();
        if (!tmpl.empty()) {
            HANDLE act = context != nullptr ? context->Handle() : nullptr;
            PROPSHEETPAGEW page{};
            page.dwSize = sizeof page;
            page.dwFlags = PSP_DLGINDIRECT | PSP_HASHELP;
            if (title != nullptr) page.dwFlags |= PSP_USETITLE;
            // Only a real activation context handle is handed to the sheet; a null or invalid one
            // leaves the flag off.
            if (act != nullptr && act != INVALID_HANDLE_VALUE) page.dwFlags |= PSP_USEFUSIONCONTEXT;
            page.hInstance = modules_[kModuleLanguage];
            // pResource points into template_, so the member and not the local must own the bytes
            // for as long as the sheet may create the page's dialog from them.
            template_ = std::move(tmpl);
            page.pResource = reinterpret_cast<const DLGTEMPLATE*>(template_.data());
            page.pszTitle = title;
            page.pfnDlgProc = &CBaseDriverTab::PageDialogProc;
            // This pointer comes back as the PROPSHEETPAGEW's lParam in WM_INITDIALOG, where
            // PageDialogProc binds the page to its window.
            page.lParam = reinterpret_cast<LPARAM>(this);
            page.hActCtx = act;
            result = info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                           reinterpret_cast<LPARAM>(&page), 0);
        }
    }
    UnlockActivationContext(context);
    return result;
}

// ---- the dialog procedure ----------------------------------------------------------

CBaseDriverTab* CBaseDriverTab::FromWindow(HWND window) {
    // The page pointer is stored as subclass data keyed by PageDialogProc, so a window not bound
    // by PageDialogProc yields null.
    if (window == nullptr || !IsWindow(window)) return nullptr;
    return static_cast<CBaseDriverTab*>(
        GetSubclassData(window, reinterpret_cast<WNDPROC>(&CBaseDriverTab::PageDialogProc)));
}

// The record of the ReflectNotifications subclass that PageDialogProc installs at WM_INITDIALOG;
// the settings object works through it.
SubclassRecord* CBaseDriverTab::KitRecord(HWND window) {
    if (window == nullptr || !IsWindow(window)) return nullptr;
    return FindSubclassRecord(window, reinterpret_cast<WNDPROC>(ReflectNotifications));
}

// Messages before WM_INITDIALOG find no page and return FALSE. At WM_INITDIALOG, lParam is the
// PROPSHEETPAGEW built by AddPage, and its lParam is the page.
INT_PTR CBaseDriverTab::PageDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CBaseDriverTab* page = FromWindow(window);
    if (message == WM_INITDIALOG && page == nullptr) {
        const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        page =
            sheetPage != nullptr ? reinterpret_cast<CBaseDriverTab*>(sheetPage->lParam) : nullptr;
        if (page != nullptr) {
            SubclassWindow(window, reinterpret_cast<WNDPROC>(ReflectNotifications), DWLP_DLGPROC);
            SetSubclassData(window, reinterpret_cast<WNDPROC>(&CBaseDriverTab::PageDialogProc),
                            page);
        }
    }
    if (page == nullptr) return FALSE;
    // The page's work ends here whatever it throws: the message counts as
    // not handled, and the page is still let go of at WM_DESTROY.
    const INT_PTR result = model::GuardEntry<INT_PTR>(
        FALSE, [&] { return page->WindowProc(window, message, wParam, lParam); });
    // Handled after WindowProc so that OnDestroy still sees a bound page. Afterwards the window
    // has no page, no hook and no kit, and later messages return FALSE.
    if (message == WM_DESTROY) {
        if (g_hookedWindow == window) page->RemoveIdleHook();
        if (SubclassRecord* kit = KitRecord(window)) {
            SetSubclassData(window, reinterpret_cast<WNDPROC>(&CBaseDriverTab::PageDialogProc),
                            nullptr);
            UnsubclassWindow(kit);
        }
    }
    return result;
}

// Unlisted messages return 0, so the dialog manager does its default processing.
INT_PTR CBaseDriverTab::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            OnDestroy(window);
            return 0;
        case WM_ERASEBKGND:
            return OnEraseBackground(window, reinterpret_cast<HDC>(wParam));
        case WM_NOTIFY:
            return OnNotify(window, wParam, reinterpret_cast<NMHDR*>(lParam));
        case WM_INITDIALOG:
            return OnInitDialog(window, wParam, lParam);
        case WM_ENTERIDLE:
            OnEnterIdle(window);
            return 0;
        default:
            return 0;
    }
}

// Returning FALSE from WM_INITDIALOG tells the dialog manager not to set the default focus.
INT_PTR CBaseDriverTab::OnInitDialog(HWND, WPARAM, LPARAM) {
    return 0;
}

// Returning 0 lets the default erase happen; pages with a picture background override this.
INT_PTR CBaseDriverTab::OnEraseBackground(HWND, HDC) {
    return 0;
}

// ---- notifications -------------------------------------------------------------

INT_PTR CBaseDriverTab::OnNotify(HWND window, WPARAM, NMHDR* header) {
    if (window == nullptr || header == nullptr) return 0;
    switch (header->code) {
        case PSN_SETACTIVE: {
            // The controls are reloaded from the settings on every activation, so a change made on
            // another page shows here.
            Refresh(KitRecord(window), window);
            FitToSheet(window);
            InstallIdleHook(window);
            ClearSheetContextHelp(window);
            return 0;
        }
        case PSN_KILLACTIVE: {
            // The page is left with what its controls show: a text typed into
            // the edit that still has the focus (OK pressed from the keyboard
            // takes none from it) counts as if the edit had lost it.
            CommitFocusedEdit(window);
            // Called for what ReadControlsAndCompare does with the controls; its result is not
            // used.
            if (settings_ != nullptr) HasChanged(KitRecord(window), window);
            // The page's values are applied once: a choice the user refused
            // in the validation dialog is not asked again.
            const bool stay = CannotLeave(window);
            // pending_ of 1 marks a failed apply, and OnEnterIdle retries while it stays 1.
            pending_ = stay ? 1 : 0;
            if (stay) {
                // A TRUE result keeps the sheet on this page; returning 1 says the notification
                // was handled.
                SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
                return 1;
            }
            Refresh(KitRecord(window), window);
            // The page being left gives up the idle hook, and the next active page installs its
            // own.
            RemoveIdleHook();
            return 0;
        }
        case PSN_APPLY: {
            if (owner_ == nullptr || owner_->GetComPropSheetFunction() == nullptr ||
                GetPPDPath() == nullptr) {
                // Returning 0 without setting a result leaves the sheet's default handling.
                return 0;
            }
            // The configuration for the PPD is held only for this scope; SaveSettings must finish
            // with it before the scope ends.
            const CfgHold cfg(GetPPDPath());
            if (cfg.Get() == nullptr) return 0;
            // Only a save that happened is reported as applied; a failed one
            // keeps the sheet open on this page.
            if (owner_->SaveSettings(cfg.Get(), this)) {
                // Tells the common property sheet that the settings were accepted.
                owner_->GetComPropSheetFunction()(owner_->GetComPropSheet(), CPSFUNC_SET_RESULT, 0,
                                                  CPSUI_OK);
                SetWindowLongPtrW(window, DWLP_MSGRESULT, PSNRET_NOERROR);
            } else {
                SetWindowLongPtrW(window, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
            }
            return 1;
        }
        case PSN_RESET:
            return 0;
        case PSN_HELP: {
            if (owner_ == nullptr || owner_->GetComPropSheetFunction() == nullptr ||
                GetPPDPath() == nullptr) {
                return 0;
            }
            std::unique_ptr<char16_t[]> help = model::NewPathWithExtension(GetPPDPath(), u".CHM");
            // The help file is the PPD path with a .CHM extension.
            if (help == nullptr) return 0;
            // Opened with no access only to test that it exists; no help is shown when it is
            // missing.
            HANDLE file = CreateFileW(help.get(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return 0;
            CloseHandle(file);
            // A positive helpId_ opens that context topic, and anything else opens the default
            // topic.
            if (helpId_ >= 1)
                HtmlHelpW(window, help.get(), HH_HELP_CONTEXT, static_cast<DWORD_PTR>(helpId_));
            else
                HtmlHelpW(window, help.get(), HH_DISPLAY_TOPIC, 0);
            // Reset so the next request shows the default topic unless a handler sets an id again.
            helpId_ = 0;
            return 1;
        }
        default:
            return 0;
    }
}

// ---- the settings cycle ---------------------------------------------------------

int CBaseDriverTab::Activate(HWND window) {
    // Always returns 1.
    InstallIdleHook(window);
    return 1;
}

// Null input gives null and subclasses nothing.
SubclassRecord* CBaseDriverTab::SubclassControl(HWND window, WNDPROC procedure) {
    if (window == nullptr || procedure == nullptr) return nullptr;
    return SubclassWindow(window, procedure, DWLP_DLGPROC);
}

void CBaseDriverTab::RemoveSubclass(HWND window, SubclassRecord* record, WNDPROC procedure) {
    // The data is cleared before the subclass goes, so a lookup during removal finds nothing.
    SetSubclassData(window, procedure, nullptr);
    UnsubclassWindow(record);
}

int CBaseDriverTab::UpdateControlStates(HWND window) {
    // settings_ is never null here, because the constructor substitutes Dummy().
    settings_->UpdateControlStates(this, KitRecord(window));
    return 1;
}

bool CBaseDriverTab::LoadSettings() {
    return settings_->Load(this);
}

// Returns only Save's result, and true when there is no configuration, state or soup. changed
// keeps the saved entries that differ from the current settings. After validation, taken keeps
// those whose current value now equals the saved one. For example, if the user picks long-edge
// duplex over none and the current settings then show long-edge, it is reported; if they still
// show none, it is not.
bool CBaseDriverTab::ApplySettings(HWND window) {
    KVCache scratch;
    bool ok = true;
    const CfgHold cfg(GetPPDPath());
    CDrvStateUI* state = GetDriverState();
    if (cfg.Get() != nullptr && state != nullptr && state->GetSoup() != nullptr) {
        // The constraint table follows the current print size; see SelectConstraintTable.
        ok = settings_->Save(this, &scratch, SelectConstraintTable(cfg.Get(), state));
        // What the user really changed, to tell it from the server's defaults
        // when the sheet saves.
        KVCache changed;
        for (auto it = scratch.MapBegin(); it != scratch.MapEnd(); ++it) {
            const model::CKeySetting* setting = scratch.GetAt(it);
            const model::CKeySetting* now = state->GetCurrentSettings()->FindMatching(setting);
            if (setting != nullptr && now != nullptr && *setting != *now) changed.Set(setting);
        }
        ValidateProposed(cfg.Get(), state, &scratch, window);
        KVCache taken;
        for (auto it = changed.MapBegin(); it != changed.MapEnd(); ++it) {
            const model::CKeySetting* setting = changed.GetAt(it);
            const model::CKeySetting* now = state->GetCurrentSettings()->FindMatching(setting);
            if (now != nullptr && !(*setting != *now)) taken.Set(now);
        }
        if (owner_ != nullptr) owner_->NoteUserChanges(taken);
    }
    return ok;
}

bool CBaseDriverTab::ValidateProposed(model::CfgSettings* cfg, CDrvStateUI* state,
                                      const KVCache* proposed, HWND window) {
    // False when there is no configuration, state or soup, and no validation runs.
    if (cfg == nullptr || state == nullptr || state->GetSoup() == nullptr) return false;
    CValidationUtility validation(state, cfg->GetOptionForest(), SelectConstraintTable(cfg, state),
                                  model::GetPluginInstance());
    bool merged = false;
    // The merge flag is the only result returned; ApplySettings ignores it.
    validation.Validate(proposed, window, nullptr, &merged);
    return merged;
}

bool CBaseDriverTab::CannotLeave(HWND window) {
    // True only when ApplySettings fails, which happens only when Save reports failure.
    return settings_ != nullptr && !ApplySettings(window);
}

bool CBaseDriverTab::HasChanged(SubclassRecord* kit, HWND window) {
    // False without a kit or a window, so an unbound page never counts as changed.
    return kit != nullptr && window != nullptr &&
           settings_->ReadControlsAndCompare(this, kit, window);
}

// Control states are updated before the values are written, so controls receive their values in
// their new enabled state.
void CBaseDriverTab::Refresh(SubclassRecord* kit, HWND window) {
    LoadSettings();
    UpdateControlStates(window);
    if (kit != nullptr && window != nullptr) settings_->ToControls(this, kit, window);
}

// ---- the idle hook ---------------------------------------------------------------

void CBaseDriverTab::InstallIdleHook(HWND window) {
    // A page's earlier hook is dropped first, so the page holds at most one hook. The hook is
    // thread-specific, on the calling thread.
    RemoveIdleHook();
    g_hookedWindow = window;
    hook_ = SetWindowsHookExW(WH_FOREGROUNDIDLE, IdleHookProc, nullptr, GetCurrentThreadId());
    // Read by IdleHookProc for CallNextHookEx.
    g_idleHook = hook_;
}

void CBaseDriverTab::RemoveIdleHook() {
    // The globals are cleared only when this page held a hook, so a page without one leaves
    // another page's values alone.
    if (hook_ != nullptr) {
        UnhookWindowsHookEx(hook_);
        g_hookedWindow = nullptr;
        g_idleHook = nullptr;
    }
    hook_ = nullptr;
}

void CBaseDriverTab::OnEnterIdle(HWND window) {
    SubclassRecord* kit = KitRecord(window);
    // Without a kit the page is unbound. g_idleBusy keeps a nested call from applying while the
    // validation dialog or PSM_CHANGED is still running.
    if (kit == nullptr || g_idleBusy) return;
    g_idleBusy = true;
    // pending_ of 1 retries a failed apply even when the controls match the settings.
    if (HasChanged(kit, window) || pending_ == 1) {
        DebugTrace(u"Settings Changed\n");
        pending_ = CannotLeave(window) ? 1 : 0;
        Refresh(kit, window);
        // Tells the sheet that this page changed, so it can enable Apply.
        SendMessageW(GetParent(window), PSM_CHANGED, reinterpret_cast<WPARAM>(window), 0);
    }
    g_idleBusy = false;
}

// ---- titles and visibility --------------------------------------------------------

const char16_t* CBaseDriverTab::GetOptionTitle(int keyId, int optionId) const {
    // Null without a state, PPD, soup or configuration. Otherwise it is the option string for the
    // predefined key and option slots.
    CDrvStateUI* state = GetDriverState();
    if (state == nullptr || GetPPDPath() == nullptr || state->GetSoup() == nullptr) return nullptr;
    const CfgHold cfg(GetPPDPath());
    if (cfg.Get() == nullptr) return nullptr;
    model::CBaseSoup* soup = state->GetSoup();
    const model::CKeyOptUtility util(soup, cfg.Get()->GetOptionForest());
    return util.GetOptionString(soup->GetPredefinedSlot(keyId, true),
                                soup->GetPredefinedSlot(optionId, true));
}

bool CBaseDriverTab::IsOptionPageHidden(int keyId, int optionId) const {
    CDrvStateUI* state = GetDriverState();
    // An absent or invalid state shows the page, since false means not hidden.
    if (state == nullptr || !state->IsValid()) return false;
    settings::CQZXOptionUtility util(state);
    return !util.HasListedValue(keyId, optionId, kOptionTrue);
}

const model::ConstraintTable* CBaseDriverTab::SelectConstraintTable(model::CfgSettings* cfg,
                                                                    settings::CDrvState* state) {
    // Null when any input is missing.
    if (cfg == nullptr || state == nullptr || state->GetSoup() == nullptr) return nullptr;
    settings::CKeySettingUtility util;
    util.Attach(state->GetCurrentSettings(), state->GetDefaultSettings(), state->GetSoup());
    // A PPD without a print size prints at the page size: its constraints on
    // the page size stay where the PPD put them.
    const SoupSlotID printSize = util.GetOption(kKeyPrintSize);
    // Table 1 is used when the print size is unset or same-as-page-size, and table 0 for any other
    // size. For example, a PPD with a fixed print size gets table 0.
    const bool same = printSize.IsInvalid() ||
                      printSize == state->GetSoup()->GetPredefinedSlot(kOptionSameAsPageSize, true);
    return cfg->GetConstraints(same ? 1 : 0);
}

// ---- combos ----------------------------------------------------------------------

void CBaseDriverTab::ClearCombo(HWND dialog, int controlId) {
    // Handles a missing combo by doing nothing; a combo without the kit gets only CB_RESETCONTENT.
    HWND combo = GetDlgItem(dialog, controlId);
    if (combo == nullptr) return;
    // The items' records sit below the kit, in the combo's own item data.
    if (SubclassRecord* kit = FindSubclassRecord(combo, KitComboProc)) {
        // kit->previous bypasses the kit's procedure, so the counts and item data come straight
        // from the combo under it, where each item's data is its ComboItem pointer.
        const LRESULT count = CallWindowProcW(kit->previous, combo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const auto index = static_cast<WPARAM>(i);
            const LRESULT data = CallWindowProcW(kit->previous, combo, CB_GETITEMDATA, index, 0);
            if (data != 0 && data != CB_ERR) FreeComboItem(reinterpret_cast<ComboItem*>(data));
            // Each slot is zeroed after its item is freed, so no freed pointer stays in the combo.
            CallWindowProcW(kit->previous, combo, CB_SETITEMDATA, index, 0);
        }
    }
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
}

// The combo is cleared only after every check passes, so an early return keeps the old items. A
// text of 0x10000 or more is taken as a string pointer, a smaller nonzero one as a string resource
// id, and 0 selects the option's translation.
void CBaseDriverTab::FillComboFromTable(HWND dialog, int controlId, int keyId,
                                        const ComboTableEntry* entries, int count) {
    CDrvStateUI* state = GetDriverState();
    if (state == nullptr || state->GetSoup() == nullptr) return;
    const CfgHold cfg(GetPPDPath());
    HWND combo = GetDlgItem(dialog, controlId);
    // Items are the kit's records: a combo the kit does not own (a template
    // without an owner-drawn combo) would never free them.
    if (cfg.Get() == nullptr || cfg.Get()->GetOptionForest() == nullptr || combo == nullptr ||
        FindSubclassRecord(combo, KitComboProc) == nullptr) {
        return;
    }
    model::CBaseSoup* soup = state->GetSoup();
    const SoupSlotID key = soup->GetPredefinedSlot(keyId, true);
    ClearCombo(dialog, controlId);
    const model::CKeyOptUtility util(soup, cfg.Get()->GetOptionForest());
    for (int i = 0; entries != nullptr && i < count; ++i) {
        const ComboTableEntry& entry = entries[i];
        const SoupSlotID option =
            entry.option >= 0 ? soup->GetPredefinedSlot(entry.option, true) : SoupSlotID();
        std::u16string text;
        if (entry.text >= 0x10000) {
            text = reinterpret_cast<const char16_t*>(entry.text);
        } else if (entry.text != 0) {
            char16_t buffer[256] = {};
            if (LoadStringW(model::GetPluginInstance(), static_cast<UINT>(entry.text), buffer,
                            256) > 0)
                text = buffer;
        } else if (const char16_t* translation = util.GetOptionString(key, option)) {
            text = translation;
        }
        ComboItem* item = CreateComboItem(text.c_str());
        // An item that cannot be created is skipped, so the combo may hold fewer items than
        // entries.
        if (item == nullptr) continue;
        const LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        // On CB_ERR the combo did not take the item, so it is freed here.
        if (index == CB_ERR) {
            FreeComboItem(item);
            continue;
        }
        if (entry.separator != 0)
            SendMessageW(combo, KIT_SETSEPARATOR, static_cast<WPARAM>(index), 1);
        SendMessageW(combo, KIT_SETVALUE, static_cast<WPARAM>(index),
                     option.IsValid() ? option.Value() : entry.option);
    }
}

// Appends the PPD's options for the key without clearing the combo first. Options in excluded, and
// options without text, are skipped.
void CBaseDriverTab::FillOptionCombo(HWND dialog, int controlId, int keyId, const int* excluded,
                                     int count) {
    CDrvStateUI* state = GetDriverState();
    if (state == nullptr || state->GetSoup() == nullptr) return;
    model::CBaseSoup* soup = state->GetSoup();
    const SoupSlotID key = soup->GetPredefinedSlot(keyId, true);
    HWND combo = GetDlgItem(dialog, controlId);
    if (combo == nullptr || key.IsInvalid() || FindSubclassRecord(combo, KitComboProc) == nullptr)
        return;
    std::vector<SoupSlotID> skip;
    for (int i = 0; excluded != nullptr && i < count; ++i)
        skip.push_back(soup->GetPredefinedSlot(excluded[i], true));
    const CfgHold cfg(GetPPDPath());
    if (cfg.Get() == nullptr || cfg.Get()->GetOptionForest() == nullptr) return;
    const model::OptionForest::List* list = cfg.Get()->GetOptionForest()->FindList(key);
    if (list == nullptr) return;
    for (const model::COptData& option : *list) {
        const SoupSlotID slot = option.GetOption();
        // Exclusions are compared as predefined slots, matching how each option is identified.
        if (slot.IsInvalid() || std::find(skip.begin(), skip.end(), slot) != skip.end()) continue;
        // The translation, else the option's own keyword.
        const SoupSlotID textSlot = option.Translation().IsValid() ? option.Translation() : slot;
        const char16_t* text = textSlot.IsValid() ? soup->GetString(textSlot) : nullptr;
        if (text == nullptr) continue;
        ComboItem* item = CreateComboItem(text);
        if (item == nullptr) continue;
        const LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        if (index == CB_ERR) {
            FreeComboItem(item);
            continue;
        }
        // The item's value is the option's slot value, which MarkConstrainedItems reads back.
        SendMessageW(combo, KIT_SETVALUE, static_cast<WPARAM>(index), slot.Value());
    }
}

// Always returns 1. It sets each item's data to 1 when the current settings constrain its option
// and to 0 otherwise; negative values are never greyed.
int CBaseDriverTab::MarkConstrainedItems(HWND dialog, int controlId, int keyId) {
    CDrvStateUI* state = GetDriverState();
    if (state == nullptr || state->GetSoup() == nullptr || dialog == nullptr) return 1;
    const CfgHold cfg(GetPPDPath());
    if (cfg.Get() == nullptr) return 1;
    const model::ConstraintResolver resolver(state->GetCurrentSettings(),
                                             SelectConstraintTable(cfg.Get(), state),
                                             cfg.Get()->GetOptionForest());
    const SoupSlotID key = state->GetSoup()->GetPredefinedSlot(keyId, true);
    HWND combo = GetDlgItem(dialog, controlId);
    if (combo == nullptr) return 1;
    const LRESULT count = SendMessageW(combo, KIT_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const auto value =
            static_cast<int>(SendMessageW(combo, KIT_GETVALUE, static_cast<WPARAM>(i), 0));
        const int greyed = value >= 0 && resolver.IsConstrained(key, SoupSlotID(value)) ? 1 : 0;
        SendMessageW(combo, KIT_SETDATA, static_cast<WPARAM>(i), greyed);
    }
    return 1;
}

// ---- images and the background -------------------------------------------------------

void CBaseDriverTab::SetControlImages(HMODULE module, HWND dialog, const ControlImage* entries,
                                      int count) {
    // Each entry pairs a control id with an image resource in module; entries that cannot be used
    // are skipped.
    for (int i = 0; entries != nullptr && i < count; ++i) {
        HBITMAP bitmap = LoadImageResourceStraight(module, MAKEINTRESOURCEW(entries[i].image));
        if (bitmap == nullptr) continue;
        // The control owns the image: it deletes it when the next refresh
        // replaces it and when it goes. A control without the kit's picture
        // behaviour would keep nothing.
        HWND control = GetDlgItem(dialog, entries[i].control);
        if (control == nullptr || (FindSubclassRecord(control, PictureStaticProc) == nullptr &&
                                   FindSubclassRecord(control, PictureButtonProc) == nullptr)) {
            // The bitmap is deleted here because no control took it.
            DeleteObject(bitmap);
            continue;
        }
        KitImage image{bitmap, 1};
        SendMessageW(control, KIT_SETIMAGE, 0, reinterpret_cast<LPARAM>(&image));
    }
}

// The surface is built once and cached, so later calls ignore size and bitmapId. With no size it
// is a 24-bit, 1 by 1 surface.
HDC CBaseDriverTab::CreateBackground(const SIZE* size, WORD bitmapId) {
    if (background_ == nullptr) {
        const SIZE one{1, 1};
        auto surface = std::make_unique<CMemoryDC>(24, size != nullptr ? size : &one);
        if (modules_[kModuleImages] != nullptr) {
            const char16_t* ppd = GetPPDPath();
            std::unique_ptr<char16_t[]> oemPath =
                ppd != nullptr ? model::NewPathWithExtension(ppd, u".OEM") : nullptr;
            settings::COEMInterface* oem =
                oemPath != nullptr ? settings::LockOEMInterface(oemPath.get()) : nullptr;
            HBITMAP bitmap = nullptr;
            // An OEM module's bitmap takes precedence over the one in the images module.
            if (oem != nullptr && oem->GetModule() != nullptr)
                bitmap = LoadImageResourceStraight(oem->GetModule(), MAKEINTRESOURCEW(bitmapId));
            if (bitmap == nullptr)
                bitmap =
                    LoadImageResourceStraight(modules_[kModuleImages], MAKEINTRESOURCEW(bitmapId));
            // The white fill shows wherever the bitmap does not cover, and is the whole surface
            // when no bitmap loads.
            surface->FillBackground(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            if (bitmap != nullptr) surface->BlitBitmap(bitmap);
            if (oemPath != nullptr) settings::UnlockOEMInterface(oemPath.get(), oem);
            // The bitmap is drawn onto the surface, and the surface, not this handle, is what the
            // page keeps.
            if (bitmap != nullptr) DeleteObject(bitmap);
        }
        background_ = std::move(surface);
    }
    return background_->GetHDC();
}

// Null until CreateBackground has run.
HDC CBaseDriverTab::GetBackgroundDC() {
    return background_ != nullptr ? background_->GetHDC() : nullptr;
}

// ---- sizes -------------------------------------------------------------------------

void CBaseDriverTab::FitToSheet(HWND window) {
    RECT rect{};
    if (owner_ == nullptr || window == nullptr || !GetWindowRect(window, &rect)) return;
    // The first page to fit stores its own rectangle as the sheet's, and each page then copies it
    // once. For example, a stored 400 by 300 against a page of 380 by 290 gives dx 20 and dy 10.
    if (IsRectEmpty(&pageRect_)) {
        if (IsRectEmpty(&owner_->GetSheetRect())) owner_->SetSheetRect(rect);
        pageRect_ = owner_->GetSheetRect();
    }
    const int dx = Width(pageRect_) - Width(rect);
    const int dy = Height(pageRect_) - Height(rect);
    // The page takes the stored size, and the sheet grows by the same difference.
    SetWindowPos(window, nullptr, 0, 0, Width(rect) + dx, Height(rect) + dy,
                 SWP_NOZORDER | SWP_NOMOVE);
    GrowPropertySheet(window, dx, dy);
}

void ClearSheetContextHelp(HWND page) {
    HWND sheet = page != nullptr ? GetParent(page) : nullptr;
    if (sheet == nullptr) return;
    // The sheet is redrawn only when its "?" caption button really goes:
    // once it is gone, every later activation and Apply would repaint the
    // whole sheet for nothing.
    const LONG_PTR style = GetWindowLongPtrW(sheet, GWL_EXSTYLE);
    // Nothing is done when the bit is already clear.
    if ((style & kContextHelpStyle) == 0) return;
    SetWindowLongPtrW(sheet, GWL_EXSTYLE, style & ~kContextHelpStyle);
    InvalidateRect(sheet, nullptr, TRUE);
    UpdateWindow(sheet);
}

void GrowPropertySheet(HWND page, int dx, int dy) {
    HWND sheet = page != nullptr ? GetParent(page) : nullptr;
    // Nothing is done when there is no parent or nothing to grow.
    if (sheet == nullptr || (dx == 0 && dy == 0)) return;
    RECT desktop{};
    RECT outer{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(sheet, &outer);
    int moveX = 0;
    int moveY = 0;
    // The sheet moves left or up before growing, so its right edge stays on the desktop and its
    // bottom stays kBottomMargin above the desktop's bottom.
    if (outer.right + dx > desktop.right) moveX = desktop.right - (outer.right + dx);
    if (outer.bottom + dy > desktop.bottom - kBottomMargin)
        moveY = desktop.bottom - kBottomMargin - (outer.bottom + dy);
    if (moveX != 0 || moveY != 0)
        SetWindowPos(sheet, nullptr, outer.left + moveX, outer.top + moveY, 0, 0,
                     SWP_NOZORDER | SWP_NOSIZE);
    SetWindowPos(sheet, nullptr, 0, 0, Width(outer) + dx, Height(outer) + dy,
                 SWP_NOZORDER | SWP_NOMOVE);
    // Only the tab control grows and only buttons shift by dx and dy; other children keep their
    // places.
    for (HWND child = GetWindow(sheet, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const std::u16string kind = platform::ClassNameOf(child);
        RECT r{};
        GetWindowRect(child, &r);
        POINT at{r.left, r.top};
        ScreenToClient(sheet, &at);
        if (kind == u"SysTabControl32") {
            SetWindowPos(child, nullptr, 0, 0, Width(r) + dx, Height(r) + dy,
                         SWP_NOZORDER | SWP_NOMOVE);
        } else if (kind == u"Button") {
            SetWindowPos(child, nullptr, at.x + dx, at.y + dy, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
        }
    }
}

}  // namespace ui
