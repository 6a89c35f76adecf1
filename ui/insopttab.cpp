/*
 * Runs the installable-options page: an "available" and an "installed" list built from the PPD's
 * installable section overlaid with the current settings, plus two-way and e-mail controls fed
 * from a print server. CInsOptTabSettings carries the page record between the key settings and the
 * controls: Load fills it from the state and the printer's port, BindControls binds it and routes
 * the buttons and list notifications, UpdateControlStates enables and shows the controls, and Save
 * writes options and notes back and records the user's confirmation under HKEY_CURRENT_USER. The
 * page builds its dialog from three merged templates and draws a printer picture over a white
 * background made at the first paint. Install, Remove and Defaults each validate a choice and then
 * go through AfterChange, which rebuilds the controls and lists in a fixed order.
 */
#include "ui/insopttab.h"

#include <algorithm>
#include <cstring>

#include "integration/portinfo.h"
#include "model/callcontext.h"
#include "model/optutil.h"
#include "model/regutil.h"
#include "model/strutil.h"
#include "platform/kernel/identity.h"
#include "platform/print/spooler.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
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

constexpr int kKeySpecialOption = 5011;
constexpr int kKeyTwoWayComm = 5016;
constexpr int kKeyUpdateZarna = 5017;
constexpr int kKeyEnableEmail = 5018;
constexpr int kKeyEmailAddress = 5019;
constexpr int kKeyAddress = 5020;
constexpr int kOptionYes = 5026;
constexpr int kKeyEmailReady = 5027;
constexpr int kOptionNone = 5036;
constexpr int kOptionTrue = 5056;
constexpr int kOptionFalse = 5057;
constexpr int kKeyPropPage = 5073;
constexpr int kOptionInstallablePage = 5075;
constexpr int kKeyUpdatedProps = 5107;
constexpr int kOptionDefaultBiDiStateOff = 5149;
constexpr int kOptionBasicXps = 5151;
// The key section that both lists and the Defaults button load.
constexpr int kInstallableSection = 1;
constexpr std::size_t kHostChars = 256;
// Language-module strings for the message box shown when the server cannot be reached.
constexpr UINT kStringUpdateFailed = 119;
constexpr UINT kStringUpdateCaption = 120;

// Value written at every save of this page under the PPD's sheet key.
constexpr char16_t kConfirmInstallables[] = u"QZConfirmInstallablesDialog";
// Options of this key are listed under the key's display name, not under their own.
constexpr char16_t kClearCoatKey[] = u"*QZClearCoatOpt";

// Lookups read the current settings first and fall back to the defaults.
settings::CKeySettingUtility SettingUtility(const CDrvStateUI* state) {
    settings::CKeySettingUtility util;
    util.Attach(state->GetCurrentSettings(), state->GetDefaultSettings(), state->GetSoup());
    return util;
}

// False for a missing or invalid state; otherwise true only when the special-option key lists
// optionId with the true option.
bool HasSpecialOption(const CDrvStateUI* state, int optionId) {
    if (state == nullptr || !state->IsValid()) return false;
    const settings::CQZXOptionUtility util(state);
    return util.IsValid() && util.HasListedValue(kKeySpecialOption, optionId, kOptionTrue);
}

// A state without a soup counts as false.
bool IsTrue(const CDrvStateUI* state, int keyId) {
    return state != nullptr && state->GetSoup() != nullptr &&
           SettingUtility(state).IsOption(keyId, kOptionTrue);
}

// Null when the page, its owner or the owner's parameters are missing.
HANDLE PagePrinter(const CBaseDriverTab* page) {
    PropSheetsInfo* owner = page != nullptr ? page->GetOwner() : nullptr;
    return owner != nullptr && owner->GetParam() != nullptr ? owner->GetParam()->hPrinter : nullptr;
}

// The print server's host the port resolves to; empty when none.
std::u16string PortHost(integration::CPortInfo& port) {
    char16_t host[kHostChars] = {};
    char16_t queue[kHostChars] = {};
    // A nonzero result means the host was resolved; the queue name is filled in but dropped.
    return port.ResolveServerHost(host, kHostChars, queue, kHostChars) != 0 ? host : u"";
}

// The print server's address of a printer that is a connection: the stored
// "QZTwoWayServer" unless it names no server, else the host the port
// resolves to.
std::u16string ConnectionAddress(HANDLE printer, integration::CPortInfo& port) {
    std::u16string stored;
    // An empty value, "(null)" and "localhost" all count as no stored server; for example a stored
    // "localhost" falls through to the port's host.
    if (ReadTwoWayServerValue(printer, &stored) && !stored.empty() && stored != u"(null)" &&
        stored != u"localhost") {
        return stored;
    }
    return PortHost(port);
}

// 1 when the user may not administer the printer the driver passed.
int LacksPrinterAdminAccess(const CBaseDriverTab* page) {
    PropSheetsInfo* owner = page != nullptr ? page->GetOwner() : nullptr;
    OEMUIPSPARAM* param = owner != nullptr ? owner->GetParam() : nullptr;
    // No printer name counts as lacking access.
    if (param == nullptr || param->pPrinterName == nullptr) return 1;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE printer = nullptr;
    // Opening with administer rights is only a test: the handle is closed at once, and any failure
    // to open counts as lacking access.
    if (!OpenPrinterW(param->pPrinterName, &printer, &defaults)) return 1;
    ClosePrinter(printer);
    return 0;
}

// 1 when the calling token is a member of the built-in Administrators group; failing to build the
// SID or to check membership gives 0.
int IsAdministratorsMember() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID group = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &group)) {
        return 0;
    }
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, group, &member)) member = FALSE;
    FreeSid(group);
    return member ? 1 : 0;
}

// Null when the window has no page or its page is of another class.
CInsOptDriverTab* PageOf(HWND window) {
    return dynamic_cast<CInsOptDriverTab*>(CBaseDriverTab::FromWindow(window));
}

}  // namespace

// ---- StrSetting ----------------------------------------------------------------

StrSetting::StrSetting() {
    SetText(nullptr);
}

StrSetting::StrSetting(const char16_t* text) {
    SetText(text);
}

StrSetting::StrSetting(const StrSetting& other) {
    Assign(other);
}

StrSetting& StrSetting::operator=(const StrSetting& other) {
    // Guards self-assignment, where SetText would be handed the text it is about to replace.
    if (this != &other) Assign(other);
    return *this;
}

StrSetting::~StrSetting() {
    EditTextFree(&text_);
}

void StrSetting::Assign(const StrSetting& other) {
    SetText(other.GetText());
}

// Two null texts compare unequal, as does a null text against any other.
bool StrSetting::Equals(const StrSetting& other) const {
    return GetText() != nullptr && other.GetText() != nullptr &&
           std::u16string_view(GetText()) == std::u16string_view(other.GetText());
}

// A null text is stored as an empty one; the result is 1 when EditTextAssign succeeds, else 0.
int StrSetting::SetText(const char16_t* text) {
    return EditTextAssign(&text_, text != nullptr ? text : u"") != 0 ? 1 : 0;
}

bool InsOptTabDataWrapper::operator==(const InsOptTabDataWrapper& other) const {
    return twoWay == other.twoWay && updateFromServer == other.updateFromServer &&
           email == other.email && emailReady == other.emailReady &&
           updatedProps == other.updatedProps && serverAddress.Equals(other.serverAddress) &&
           emailAddress.Equals(other.emailAddress);
}

// ---- CInsOptTabSettings ---------------------------------------------------------

bool CInsOptTabSettings::Load(CBaseDriverTab* page) {
    CDrvStateUI* state = page != nullptr ? page->GetDriverState() : nullptr;
    // Without a state or soup the old record stays and the load still reports success.
    if (state == nullptr || state->GetSoup() == nullptr) return true;
    InsOptTabDataWrapper data;
    const settings::CKeySettingUtility util = SettingUtility(state);
    HANDLE printer = PagePrinter(page);
    integration::CPortInfo port(printer);
    std::u16string address;
    // A connection is a printer whose port names a server; its address comes from the stored value
    // or the port, while a local printer's comes from its note.
    const bool connection = printer != nullptr && port.HasServerName() != 0;
    if (connection) {
        address = ConnectionAddress(printer, port);
    } else if (const char16_t* note = util.GetNoteText(kKeyAddress)) {
        address = note;
    }
    data.updatedProps = util.IsOption(kKeyUpdatedProps, kOptionTrue) ? 1 : 0;
    data.twoWay = util.IsOption(kKeyTwoWayComm, kOptionTrue) ? 1 : 0;
    data.updateFromServer = util.IsOption(kKeyUpdateZarna, kOptionTrue) ? 1 : 0;
    data.email = util.IsOption(kKeyEnableEmail, kOptionTrue) ? 1 : 0;
    // The e-mail-ready flag tests a yes option, not the true option the other flags use.
    data.emailReady = util.IsOption(kKeyEmailReady, kOptionYes) ? 1 : 0;
    // Reset at each load, so only this load's findings make the address read-only.
    addressFollowsPort_ = false;
    // Only before any save has set *UpdatedProps, and only for a local printer: then a host the
    // port resolves to replaces the stored note.
    if (data.updatedProps == 0 && printer != nullptr && !connection) {
        const std::u16string host = PortHost(port);
        if (!host.empty()) {
            address = host;
            // Without *UpdatedProps nothing can note that an address typed
            // here is the user's own: it would give way to the port's at the
            // next load.
            addressFollowsPort_ = !HasUpdatedPropsKey(state);
        }
    }
    // With no address both texts keep their empty defaults, so the e-mail address is loaded only
    // alongside a server address.
    if (!address.empty()) {
        data.serverAddress.SetText(LastTwoWayAddress(address.c_str()).c_str());
        data.emailAddress.SetText(util.GetNoteText(kKeyEmailAddress));
    }
    record_ = data;
    return true;
}

bool CInsOptTabSettings::Save(CBaseDriverTab* page, KVCache* dest, const model::ConstraintTable*) {
    CDrvStateUI* state = page != nullptr ? page->GetDriverState() : nullptr;
    // Without a state, soup or destination no option is written, but the confirmation below is
    // still recorded.
    if (state != nullptr && state->GetSoup() != nullptr && dest != nullptr) {
        const settings::CKeySettingUtility util = SettingUtility(state);
        const InsOptTabDataWrapper& data = record_;
        // A nonzero flag maps to the true option, zero to the false one.
        const auto onOff = [](int flag) { return flag != 0 ? kOptionTrue : kOptionFalse; };
        util.SetOptionById(*dest, kKeyTwoWayComm, onOff(data.twoWay));
        util.SetOptionById(*dest, kKeyUpdateZarna, onOff(data.updateFromServer));
        util.SetOptionById(*dest, kKeyEnableEmail, onOff(data.email));
        // Set true at every save, so later loads keep the stored address instead of taking the
        // port's host.
        util.SetOptionById(*dest, kKeyUpdatedProps, kOptionTrue);
        util.SetNote(*dest, kKeyAddress, data.serverAddress.GetText());
        util.SetNote(*dest, kKeyEmailAddress, data.emailAddress.GetText());
    }
    // Saving the page is the user's confirmation of the installable options:
    // the document sheet asks no more.
    if (page != nullptr && page->GetPPDPath() != nullptr) {
        // The value is per user, under a key derived from the PPD path.
        const std::u16string path = SheetKeyPath(page->GetPPDPath());
        model::GPRegUtil key(HKEY_CURRENT_USER, path.c_str());
        if (key.Create()) key.WriteDWORD(kConfirmInstallables, 1);
    }
    return true;
}

void CInsOptTabSettings::BindControls(SubclassRecord* kit) {
    InsOptTabDataWrapper& data = record_;
    // Each binding pairs a control ID with the record field its exchange function works on.
    const KitDataBinding bindings[] = {
        {CInsOptDriverTab::kTwoWay, &data.twoWay, ExchangeCheckBox},
        {CInsOptDriverTab::kUpdateMode, &data.updateFromServer, ExchangeCheckBox},
        {CInsOptDriverTab::kEmail, &data.email, ExchangeCheckBox},
        {CInsOptDriverTab::kServerAddress, data.serverAddress.Edit(), ExchangeEditText},
        {CInsOptDriverTab::kEmailAddress, data.emailAddress.Edit(), ExchangeEditText},
    };
    SetDataBindings(kit, bindings, static_cast<int>(std::size(bindings)));
    // The control ID goes in the low word and the notification code in the high word, as in a
    // WM_COMMAND wParam.
    const auto command = [](int control, WORD code) {
        return static_cast<int>(MAKELONG(control, code));
    };
    // Double-clicking an entry in a list does what the matching button does: available installs,
    // installed removes.
    const KitCommandEntry commands[] = {
        {command(CInsOptDriverTab::kDefaults, BN_CLICKED), &CInsOptDriverTab::OnInsOptDefaults},
        {command(CInsOptDriverTab::kInstall, BN_CLICKED), &CInsOptDriverTab::OnInsOptInstall},
        {command(CInsOptDriverTab::kRemove, BN_CLICKED), &CInsOptDriverTab::OnInsOptRemove},
        {command(CInsOptDriverTab::kUpdateNow, BN_CLICKED),
         &CInsOptDriverTab::OnInsOptUpdateFromServer},
        {command(CInsOptDriverTab::kAvailable, LBN_SELCHANGE),
         &CInsOptDriverTab::OnInsOptListSelChange},
        {command(CInsOptDriverTab::kInstalled, LBN_SELCHANGE),
         &CInsOptDriverTab::OnInsOptListSelChange},
        {command(CInsOptDriverTab::kAvailable, LBN_DBLCLK), &CInsOptDriverTab::OnInsOptInstall},
        {command(CInsOptDriverTab::kInstalled, LBN_DBLCLK), &CInsOptDriverTab::OnInsOptRemove},
    };
    AddCommandHandlers(kit, commands, static_cast<int>(std::size(commands)));
}

void CInsOptTabSettings::UpdateControlStates(CBaseDriverTab* page, SubclassRecord* kit) {
    auto* insOpt = dynamic_cast<CInsOptDriverTab*>(page);
    // Pages of another class and a missing kit are left untouched.
    if (insOpt == nullptr || kit == nullptr) return;
    HANDLE printer = PagePrinter(page);
    integration::CPortInfo port(printer);
    const bool connection = printer != nullptr && port.HasServerName() != 0;
    const bool lacksAdmin = LacksPrinterAdminAccess(page) != 0;
    const bool controller = printer != nullptr && port.IsConnectionToController(printer) != 0;
    // Every control in the table is enabled only if the user is an administrator or may administer
    // this printer.
    const bool mayChange = IsAdministratorsMember() != 0 || !lacksAdmin;
    const bool basicXps = insOpt->IsBasicXps();
    // A connection the user may not administer keeps every server-related control disabled.
    const bool locked = connection && lacksAdmin;
    const InsOptTabDataWrapper& data = record_;
    const bool twoWay = data.twoWay != 0;
    const bool hasAddress =
        data.serverAddress.GetText() != nullptr && data.serverAddress.GetText()[0] != u'\0';
    const bool email = data.email != 0;
    const bool ready = data.emailReady != 0;
    struct Row {
        int control;
        bool enable;
        bool show;
        bool applies;
    };
    // Each row gives enable, show and whether it applies; rows that do not apply are skipped. So
    // Install and Remove are disabled here only while two-way is on, and the e-mail controls
    // appear only when the e-mail-ready flag is set.
    const Row rows[] = {
        {CInsOptDriverTab::kDefaults, !twoWay && !locked && !controller, !basicXps, true},
        {CInsOptDriverTab::kAvailable, true, !basicXps, true},
        {CInsOptDriverTab::kInstalled, true, !basicXps, true},
        {CInsOptDriverTab::kTwoWay, !locked && !controller, true, true},
        {CInsOptDriverTab::kUpdateMode, !locked && twoWay && hasAddress && !controller, true, true},
        {CInsOptDriverTab::kServerAddress, !locked && twoWay && !controller, true, true},
        {CInsOptDriverTab::kServerAddressLabel, !locked && twoWay && !controller, true, true},
        {CInsOptDriverTab::kUpdateNow, !locked && twoWay && hasAddress && !controller, true, true},
        {CInsOptDriverTab::kEmail, twoWay, ready, true},
        {CInsOptDriverTab::kEmailAddressLabel, twoWay && email, ready, true},
        {CInsOptDriverTab::kEmailAddress, twoWay && email, ready, true},
        {CInsOptDriverTab::kInstall, false, !basicXps, twoWay},
        {CInsOptDriverTab::kRemove, false, !basicXps, twoWay},
    };
    for (const Row& row : rows) {
        if (!row.applies) continue;
        EnableDlgControl(kit, row.control, row.enable && mayChange ? 1 : 0);
        ShowDlgControl(kit, row.control, row.show ? 1 : 0);
    }
    // The address that follows the port is shown, never taken from the user.
    SendDlgItemMessageW(kit->window, CInsOptDriverTab::kServerAddress, EM_SETREADONLY,
                        addressFollowsPort_ ? TRUE : FALSE, 0);
}

// ---- the page ------------------------------------------------------------------

CInsOptDriverTab::CInsOptDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info)
    : CBaseDriverTab(owner, info, kDialogId, &insOptSettings_) {
    // The printer picture needs the PPD's ".OEM" companion; without it printerImage_ stays null
    // and no picture is drawn.
    CDrvStateUI* state = GetDriverState();
    const char16_t* ppd = GetPPDPath();
    if (state == nullptr || state->GetSoup() == nullptr || ppd == nullptr) return;
    std::unique_ptr<char16_t[]> oemPath = model::NewPathWithExtension(ppd, u".OEM");
    if (oemPath == nullptr) return;
    settings::COEMInterface* oem = settings::LockOEMInterface(oemPath.get());
    if (oem != nullptr) printerImage_ = std::make_unique<PrinterImage>(oem, state->GetSoup());
    // Unlock is called with the same path whether or not the lock returned an interface.
    settings::UnlockOEMInterface(oemPath.get(), oem);
}

CInsOptDriverTab::~CInsOptDriverTab() {
    // picture_ is the bitmap the page keeps after handing it to the picture control, so the page
    // deletes it.
    if (picture_ != nullptr) DeleteObject(picture_);
    picture_ = nullptr;
    FreeItemData();
}

DialogTemplateEx CInsOptDriverTab::GetDialogTemplate(HMODULE module, int id) {
    const DialogTemplateEx main = CBaseDriverTab::GetDialogTemplate(module, id);
    // Any other template ID is returned unmerged.
    if (id != kDialogId) return main;
    const DialogTemplateEx twoWay = CBaseDriverTab::GetDialogTemplate(module, kTwoWayTemplateId);
    const DialogTemplateEx email = CBaseDriverTab::GetDialogTemplate(module, kEmailTemplateId);
    // The page is whole or not there at all.
    if (main.empty() || twoWay.empty() || email.empty()) return {};
    // The two-way part is merged first and the e-mail part into that result, each at its own
    // anchor; a failed step yields no page at all.
    const DialogTemplateEx first = MergeDialogTemplates(main.data(), main.size(), twoWay.data(),
                                                        twoWay.size(), kTwoWayAnchor, 0);
    if (first.empty()) return {};
    return MergeDialogTemplates(first.data(), first.size(), email.data(), email.size(),
                                kEmailAnchor, 0);
}

const char16_t* CInsOptDriverTab::GetTitle() {
    return GetOptionTitle(kKeyPropPage, kOptionInstallablePage);
}

bool CInsOptDriverTab::IsHidden() {
    return IsOptionPageHidden(kKeyPropPage, kOptionInstallablePage);
}

INT_PTR CInsOptDriverTab::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Activation with a nonzero low word (active or click-active) runs Activate before the base
    // handles the message.
    if (message == WM_ACTIVATE && LOWORD(wParam) != 0) Activate(window);
    if (message == WM_PAINT) {
        // The base paints first so the picture's setup in OnPaint happens after the dialog itself
        // is drawn.
        CBaseDriverTab::WindowProc(window, message, wParam, lParam);
        OnPaint(window);
        return 0;
    }
    return CBaseDriverTab::WindowProc(window, message, wParam, lParam);
}

INT_PTR CInsOptDriverTab::OnNotify(HWND window, WPARAM controlId, NMHDR* header) {
    // The page's help ID is set before the base handles the help request.
    if (header != nullptr && header->code == PSN_HELP) SetHelpId(kHelpId);
    return CBaseDriverTab::OnNotify(window, controlId, header);
}

INT_PTR CInsOptDriverTab::OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) {
    // Children are subclassed before the lists are filled and the controls bound, because both use
    // the kit's controls.
    CBaseDriverTab::OnInitDialog(window, wParam, lParam);
    if (SubclassRecord* kit = KitRecord(window)) {
        InstallKitOnChildren(kit);
        RefreshOptionLists(window);
        insOptSettings_.BindControls(kit);
    }
    return 1;
}

bool CInsOptDriverTab::IsBasicXps() const {
    return HasSpecialOption(GetDriverState(), kOptionBasicXps);
}

int CInsOptDriverTab::UpdateControlStates(HWND window) {
    SubclassRecord* kit = KitRecord(window);
    // Outside basic XPS, Install is enabled only while the available list has a selection and
    // Remove only while the installed list has one.
    if (!IsBasicXps()) {
        const auto selected = [&](int list) {
            return SendDlgItemMessageW(window, list, LB_GETCURSEL, 0, 0) != LB_ERR ? 1 : 0;
        };
        EnableDlgControl(kit, kInstall, selected(kAvailable));
        EnableDlgControl(kit, kRemove, selected(kInstalled));
        // The available label is hidden in both branches.
        ShowDlgControl(kit, kAvailableLabel, 0);
    } else {
        for (int control :
             {kInstall, kRemove, kAvailableLabel, kDefaults, kEmailReadyLabel, kInstalledLabel})
            ShowDlgControl(kit, control, 0);
    }
    return CBaseDriverTab::UpdateControlStates(window);
}

// An invalid slot when the key showed neither off option during the last rebuild; Remove then does
// nothing.
SoupSlotID CInsOptDriverTab::OffOption(SoupSlotID key) const {
    const auto found = offOptions_.find(key);
    return found != offOptions_.end() ? found->second : SoupSlotID();
}

void CInsOptDriverTab::FreeItemData() {
    itemData_.clear();
}

void CInsOptDriverTab::SetListExtent(HWND list, const std::vector<ListText>& texts) {
    if (list == nullptr) return;
    HDC dc = GetDC(list);
    if (dc == nullptr) return;
    HGDIOBJ previous = nullptr;
    auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0));
    if (font != nullptr) previous = SelectObject(dc, font);
    // A text keeps its width in one font: the lists are rebuilt at every
    // change, and a group of thousands of options is measured once.
    if (font != widthFont_) {
        textWidths_.clear();
        widthFont_ = font;
    }
    int widest = 0;
    for (const ListText& text : texts) {
        // Widths are cached by soup slot: slot N indexes textWidths_, and -1 marks a width not yet
        // measured. For example slot 7 with a cache of 3 grows it to 8, the new entries -1.
        if (text.first.IsInvalid()) continue;
        const auto slot = static_cast<std::size_t>(text.first.Value());
        if (slot >= textWidths_.size()) textWidths_.resize(slot + 1, -1);
        if (textWidths_[slot] < 0) {
            SIZE size{};
            const auto length = static_cast<int>(std::char_traits<char16_t>::length(text.second));
            // A text that cannot be measured keeps -1 and does not count toward the widest.
            if (!GetTextExtentPoint32W(dc, text.second, length, &size)) continue;
            textWidths_[slot] = std::max<int>(0, size.cx);
        }
        widest = std::max(widest, textWidths_[slot]);
    }
    SIZE m{};
    // The margin is one "M" wide but at least 4, or 10 when it cannot be measured; for example
    // widest 180 and "M" 9 give an extent of 189.
    const int margin = GetTextExtentPoint32W(dc, u"M", 1, &m) ? std::max<int>(m.cx, 4) : 10;
    // The list's font is taken back out before the DC is released.
    if (previous != nullptr) SelectObject(dc, previous);
    ReleaseDC(list, dc);
    SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + margin), 0);
}

bool CInsOptDriverTab::AddOptionListItem(HWND list, const char16_t* text, const OptionPair& pair) {
    // The index comes from the list, so a sorted list may put the text anywhere; the item data is
    // set on that index.
    const LRESULT index = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (index == LB_ERR || index < 0) return false;
    itemData_.push_back(pair);
    // The item data is the address of the stored pair, read back by SelectedPair.
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&itemData_.back()));
    return true;
}

int CInsOptDriverTab::RefreshOptionLists(HWND window) {
    // Server data is merged into the state first, so the lists below show it.
    RefreshTwoWaySettings(kAllTopics);
    CDrvStateUI* state = GetDriverState();
    const CfgHold hold(GetPPDPath());
    model::CfgSettings* cfg = hold.Get();
    if (cfg == nullptr || state == nullptr || state->GetSoup() == nullptr) return 0;
    HANDLE printer = PagePrinter(this);
    // Only after *UpdatedProps is true, and only for a connection the user may not administer, are
    // the settings reloaded from the sheet's sources.
    if (printer != nullptr && owner_ != nullptr && IsTrue(state, kKeyUpdatedProps)) {
        integration::CPortInfo port(printer);
        // A user who may not change the printer sees what its administrator
        // stored.
        if (port.HasServerName() != 0 && port.LacksAdminAccess() != 0)
            state->LoadSettings(cfg, owner_->GetParam(), owner_->GetCoreObject());
    }
    SendDlgItemMessageW(window, kServerAddress, KIT_COMMITONKEYUP, 1, 0);
    const bool basicXps = IsBasicXps();
    HWND installed = GetDlgItem(window, kInstalled);
    HWND available = GetDlgItem(window, kAvailable);
    // Without the installed list nothing is built; a missing available list only loses its
    // entries.
    if (installed == nullptr) return 0;

    KVCache scratch;
    // The installable section's defaults overlaid with the current settings give every installable
    // key exactly one chosen option.
    cfg->LoadKeySection(kInstallableSection, &scratch, nullptr, nullptr);
    scratch.Merge(*state->GetCurrentSettings(), true);
    SendMessageW(installed, LB_RESETCONTENT, 0, 0);
    if (available != nullptr) SendMessageW(available, LB_RESETCONTENT, 0, 0);
    // The picture is redrawn only once the first paint has made its background.
    if (pictureBackground_ != nullptr && printerImage_ != nullptr) DrawPrinterPicture(window);
    if (!basicXps) {
        const ControlImage images[] = {{kAvailableImage, 101}, {kInstalledImage, 102}};
        SetControlImages(GetModule(kModuleImages), window, images,
                         static_cast<int>(std::size(images)));
    }
    // Both lists were emptied above, so no list item still points into the data cleared here.
    FreeItemData();

    model::CBaseSoup* soup = state->GetSoup();
    model::OptionForest* forest = cfg->GetOptionForest();
    const model::COptionUtil names(soup, forest);
    // Options equal to false or none are never listed; each is recorded per key as the option
    // Remove chooses.
    const SoupSlotID offFalse = soup->GetPredefinedSlot(kOptionFalse, true);
    const SoupSlotID offNone = soup->GetPredefinedSlot(kOptionNone, true);
    // The items in order, found with the soup held once (each of its calls
    // would take its lock), then added outside it.
    struct Item {
        OptionPair pair;
        ListText text;
        bool installed;
    };
    std::vector<Item> items;
    {
        const model::CBaseSoup::Hold held(*soup);
        for (auto it = scratch.MapBegin(); it != scratch.MapEnd(); ++it) {
            const model::CKeySetting* setting = scratch.GetAt(it);
            if (setting == nullptr || setting->GetKey().IsInvalid() ||
                setting->GetOption().IsInvalid() || forest == nullptr) {
                continue;
            }
            const SoupSlotID key = setting->GetKey();
            const model::OptionForest::List* options = forest->FindList(key);
            if (options == nullptr) continue;
            const char16_t* keyText = soup->GetString(key);
            const char16_t* keyDisplay = names.GetKeyString(key);
            if (keyText == nullptr || keyDisplay == nullptr) continue;
            const bool clearCoat = std::u16string_view(keyText) == kClearCoatKey;
            for (const model::COptData& option : *options) {
                const SoupSlotID slot = option.GetOption();
                const SoupSlotID textSlot =
                    option.Translation().IsValid() ? option.Translation() : slot;
                const char16_t* display = textSlot.IsValid() ? soup->GetString(textSlot) : nullptr;
                if (slot.IsInvalid() || display == nullptr) continue;
                if (slot == offFalse || slot == offNone) {
                    offOptions_[key] = slot;
                    continue;
                }
                items.push_back(
                    {{key, slot},
                     clearCoat ? ListText{key, keyDisplay} : ListText{textSlot, display},
                     slot == setting->GetOption()});
            }
        }
    }
    // The texts of each list as added, measured once both are filled.
    std::vector<ListText> installedTexts;
    std::vector<ListText> availableTexts;
    for (const Item& item : items) {
        HWND list = item.installed ? installed : available;
        if (list != nullptr && AddOptionListItem(list, item.text.second, item.pair))
            (item.installed ? installedTexts : availableTexts).push_back(item.text);
    }
    // Extents are set after both lists are filled, from the texts that were actually added.
    SetListExtent(available, availableTexts);
    SetListExtent(installed, installedTexts);
    return 0;
}

int CInsOptDriverTab::RefreshTwoWaySettings(int topics) {
    CDrvStateUI* state = GetDriverState();
    // Returns 1 only when server data was requested and merged; a local printer (no server name)
    // returns 0 without touching the state.
    if (state == nullptr || state->GetSoup() == nullptr) return 0;
    const bool updated = IsTrue(state, kKeyUpdatedProps);
    const bool twoWay = IsTrue(state, kKeyTwoWayComm);
    const bool offByDefault = HasSpecialOption(state, kOptionDefaultBiDiStateOff);
    HANDLE printer = PagePrinter(this);
    if (printer == nullptr) return 0;
    integration::CPortInfo port(printer);
    if (port.HasServerName() == 0) return 0;
    const std::u16string address = ConnectionAddress(printer, port);
    // The printer's own name is the one whose administration matters (the
    // control states ask the same).
    const bool lacksAdmin = port.LacksAdminAccess() != 0;
    const settings::CKeySettingUtility util = SettingUtility(state);
    KVCache scratch;
    const std::u16string last = LastTwoWayAddress(address.c_str());
    // The address note is written only when an address was found.
    if (!address.empty()) util.SetNote(scratch, kKeyAddress, last.c_str());
    // For a user without admin rights before any save: two-way starts on unless the special option
    // asks for it off, and updating from the server is forced on.
    if (lacksAdmin && !updated) {
        util.SetOptionById(scratch, kKeyTwoWayComm, offByDefault ? kOptionFalse : kOptionTrue);
        util.SetOptionById(scratch, kKeyUpdateZarna, kOptionTrue);
    }
    // Merged before the request, so the request's results overwrite these values.
    state->MergeKVCache(&scratch);
    // The server is asked when the user lacks admin rights, or when two-way is on and the
    // properties were saved before.
    if ((lacksAdmin || (twoWay && updated)) &&
        RequestServerData(last.empty() ? nullptr : last.c_str(), topics)) {
        return 1;
    }
    return 0;
}

bool CInsOptDriverTab::RequestServerData(const char16_t* address, int topics) {
    CDrvStateUI* state = GetDriverState();
    const CfgHold hold(GetPPDPath());
    if (hold.Get() == nullptr || address == nullptr || address[0] == u'\0' || owner_ == nullptr ||
        state == nullptr) {
        return false;
    }
    // Inside the sheet host process nothing is fetched, yet this counts as success.
    if (integration::IsSheetHostProcess() != 0) return true;
    owner_->CreateBiDiClient(hold.Get(), nullptr, 0);
    // Only the second call's result counts; fetching starts only after it succeeds.
    if (!owner_->CreateBiDiClient(hold.Get(), address, topics)) return false;
    KVCache fetched;
    if (!owner_->FetchServerTopics(hold.Get(), topics, &fetched)) return false;
    // The fetched topics reach the state only through this merge, whose result is the result.
    return state->MergeKVCache(&fetched);
}

void CInsOptDriverTab::OnPaint(HWND window) {
    // The background is made once; every later paint returns here at once.
    if (pictureBackground_ != nullptr) return;
    HWND control = GetDlgItem(window, kPicture);
    if (control == nullptr) return;
    RECT rect{};
    GetWindowRect(control, &rect);
    POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    // The control's screen rectangle is turned into dialog client coordinates to get its size.
    ScreenToClient(window, &corners[0]);
    ScreenToClient(window, &corners[1]);
    pictureWidth_ = corners[1].x - corners[0].x;
    pictureHeight_ = corners[1].y - corners[0].y;
    // With an empty control no background is made, so the next paint tries again.
    if (pictureWidth_ <= 0 || pictureHeight_ <= 0) return;
    const SIZE size{pictureWidth_, pictureHeight_};
    auto surface = std::make_unique<CMemoryDC>(24, &size);
    if (surface->GetHDC() == nullptr) return;
    // WHITENESS fills the whole surface white; no source DC is needed.
    BitBlt(surface->GetHDC(), 0, 0, size.cx, size.cy, nullptr, 0, 0, WHITENESS);
    pictureBackground_ = std::move(surface);
    DrawPrinterPicture(window);
}

void CInsOptDriverTab::DrawPrinterPicture(HWND window) {
    CDrvStateUI* state = GetDriverState();
    HWND control = GetDlgItem(window, kPicture);
    if (pictureBackground_ == nullptr || printerImage_ == nullptr || state == nullptr ||
        control == nullptr) {
        return;
    }
    const SIZE size{pictureWidth_, pictureHeight_};
    // Each draw starts on a fresh surface with the background copied in, so earlier images never
    // pile up.
    CMemoryDC surface(24, &size);
    if (surface.GetHDC() == nullptr) return;
    BitBlt(surface.GetHDC(), 0, 0, size.cx, size.cy, pictureBackground_->GetHDC(), 0, 0, SRCCOPY);
    printerImage_->Draw(surface.GetHDC(), size, state->GetCurrentSettings());
    if (picture_ != nullptr) DeleteObject(picture_);
    // The new bitmap replaces the one before, which is deleted first; picture_ owns it from here
    // on.
    picture_ = surface.DetachBitmap();
    KitImage image{picture_, 0};
    SendMessageW(control, KIT_SETIMAGE, 0, reinterpret_cast<LPARAM>(&image));
    InvalidateRect(control, nullptr, FALSE);
    ShowWindow(control, SW_SHOW);
}

// ---- commands --------------------------------------------------------------------

void CInsOptDriverTab::AfterChange(HWND window) {
    // The controls are refreshed from the record, then the lists rebuilt, then enabling updated,
    // and only then is the sheet told of a change, which lets it enable Apply.
    Refresh(KitRecord(window), window);
    RefreshOptionLists(window);
    UpdateControlStates(window);
    SendMessageW(GetParent(window), PSM_CHANGED, reinterpret_cast<WPARAM>(window), 0);
}

int CInsOptDriverTab::OnInsOptDefaults(HWND window, WPARAM, LPARAM) {
    CInsOptDriverTab* page = PageOf(window);
    CDrvStateUI* state = page != nullptr ? page->GetDriverState() : nullptr;
    // Every path returns 1, marking the command as handled.
    if (state == nullptr || state->GetDefaultSettings() == nullptr || KitRecord(window) == nullptr)
        return 1;
    KVCache defaults;
    {
        const CfgHold hold(page->GetPPDPath());
        if (hold.Get() == nullptr) return 1;
        // The installable section overlaid with the default settings is the choice that
        // ValidateSettings then applies.
        hold.Get()->LoadKeySection(kInstallableSection, &defaults, nullptr, nullptr);
        defaults.Merge(*state->GetDefaultSettings(), true);
    }
    ValidateSettings(page, &defaults, window);
    page->AfterChange(window);
    return 1;
}

const CInsOptDriverTab::OptionPair* CInsOptDriverTab::SelectedPair(HWND window, int list) {
    const LRESULT index = SendDlgItemMessageW(window, list, LB_GETCURSEL, 0, 0);
    if (index == LB_ERR || index < 0) return nullptr;
    const LRESULT data =
        SendDlgItemMessageW(window, list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    // The data is the pair AddOptionListItem stored for that entry.
    return data == LB_ERR ? nullptr : reinterpret_cast<const OptionPair*>(data);
}

int CInsOptDriverTab::OnInsOptInstall(HWND window, WPARAM, LPARAM) {
    CInsOptDriverTab* page = PageOf(window);
    const OptionPair* pair = page != nullptr ? SelectedPair(window, kAvailable) : nullptr;
    if (pair != nullptr) page->ApplyInstallableChoice(window, *pair);
    return 1;
}

int CInsOptDriverTab::OnInsOptRemove(HWND window, WPARAM, LPARAM) {
    CInsOptDriverTab* page = PageOf(window);
    const OptionPair* pair = page != nullptr ? SelectedPair(window, kInstalled) : nullptr;
    if (pair == nullptr) return 1;
    const SoupSlotID off = page->OffOption(pair->first);
    // Removing installs the key's off option; a key without one stays installed.
    if (off.IsValid()) page->ApplyInstallableChoice(window, {pair->first, off});
    return 1;
}

bool CInsOptDriverTab::ApplyInstallableChoice(HWND window, const OptionPair& pair) {
    CDrvStateUI* state = GetDriverState();
    if (state == nullptr || state->GetSoup() == nullptr) return false;
    // While the server reports the installed options, the user does not
    // choose them.
    if (IsTrue(state, kKeyTwoWayComm) && IsTrue(state, kKeyUpdateZarna)) return false;
    KVCache choice;
    // The choice holds only this one key.
    if (!SettingUtility(state).SetOptionBySlots(choice, pair.first, pair.second)) return false;
    ValidateSettings(this, &choice, window);
    AfterChange(window);
    return true;
}

int CInsOptDriverTab::OnInsOptListSelChange(HWND window, WPARAM wParam, LPARAM) {
    // Selecting in one list clears the other's selection, so Install and Remove are never both
    // enabled.
    const int other = LOWORD(wParam) == kAvailable ? kInstalled : kAvailable;
    SendDlgItemMessageW(window, other, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    if (CInsOptDriverTab* page = PageOf(window)) page->UpdateControlStates(window);
    return 1;
}

int CInsOptDriverTab::OnInsOptUpdateFromServer(HWND window, WPARAM, LPARAM) {
    CInsOptDriverTab* page = PageOf(window);
    if (page == nullptr) return 1;
    const InsOptTabDataWrapper& data = page->insOptSettings_.Record();
    // The address is the record's text, as last taken from the edit control.
    if (!page->RequestServerData(data.serverAddress.GetText(), kAllTopics)) {
        std::unique_ptr<char16_t[]> text =
            LoadModuleString(page, kModuleLanguage, kStringUpdateFailed);
        std::unique_ptr<char16_t[]> caption =
            LoadModuleString(page, kModuleLanguage, kStringUpdateCaption);
        if (text != nullptr && caption != nullptr)
            MessageBoxW(window, text.get(), caption.get(), MB_ICONWARNING);
        else
            MessageBoxW(window, u"Unable to connect to server", nullptr, MB_ICONWARNING);
    }
    // Runs whether or not the request worked, so the page always shows what the state now holds.
    page->AfterChange(window);
    return 1;
}

}  // namespace ui
