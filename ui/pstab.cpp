/*
 * The PostScript page of a document sheet. CPSTabSettings keeps the page's five values in
 * record_.data: Load fills them from the driver state's options, BindControls points the dialog
 * kit's exchanges at them, and Save writes them into a key-value cache. CPSDriverTab owns these
 * settings. On init it prepares the child controls, fills the combos and only then binds the
 * values. Its defaults button merges the driver's default settings over the current values, runs
 * the constraint check and refreshes the page.
 */
#include "ui/pstab.h"

#include "model/callcontext.h"
#include "settings/keyutil.h"
#include "ui/cfghold.h"
#include "ui/drvstateui.h"
#include "ui/propsheets.h"
#include "ui/validation.h"

namespace ui {

namespace {

constexpr int kKeyPropPage = 5073;
constexpr int kOptionPostscriptPage = 5074;
constexpr int kKeyOutputFormat = 5010;
constexpr int kKeyErrorHandler = 5012;
constexpr int kKeyPSLevel = 5013;
constexpr int kKeyTTDownloadFormat = 5014;
constexpr int kKeyTTOption = 5015;
constexpr int kOptionTrue = 5056;
constexpr int kOptionFalse = 5057;

// Pairs each combo control with the setting key whose options fill it. The error handler is a
// check box, so it has no row here.
struct ComboRow {
    int control;
    int key;
};
constexpr ComboRow kComboRows[] = {
    {CPSDriverTab::kOutputFormat, kKeyOutputFormat},
    {CPSDriverTab::kPSLevel, kKeyPSLevel},
    {CPSDriverTab::kTTDownloadFormat, kKeyTTDownloadFormat},
    {CPSDriverTab::kTTFont, kKeyTTOption},
};

}  // namespace

// With no page, state or soup, every field stays zero and the load still reports success. The
// error handler counts as on for any option except the predefined false slot, so an unknown value
// also reads as 1.
bool CPSTabSettings::Load(CBaseDriverTab* page) {
    PSTABDATA data{};
    CDrvStateUI* state = page != nullptr ? page->GetDriverState() : nullptr;
    if (state != nullptr && state->GetSoup() != nullptr) {
        const settings::CKeySettingUtility util = SettingUtilityOf(state);
        data.outputFormat = util.GetOption(kKeyOutputFormat).Value();
        data.psLevel = util.GetOption(kKeyPSLevel).Value();
        data.ttDownloadFormat = util.GetOption(kKeyTTDownloadFormat).Value();
        data.ttFont = util.GetOption(kKeyTTOption).Value();
        data.errorHandler = util.GetOption(kKeyErrorHandler) !=
                                    state->GetSoup()->GetPredefinedSlot(kOptionFalse, true)
                                ? 1
                                : 0;
    }
    record_.data = data;
    return true;
}

// Returns true even when nothing is written, so a missing state or cache never blocks the sheet.
// The check box's 0 or 1 becomes the True or False option id.
bool CPSTabSettings::Save(CBaseDriverTab* page, model::KVCache* dest,
                          const model::ConstraintTable*) {
    CDrvStateUI* state = page != nullptr ? page->GetDriverState() : nullptr;
    if (state == nullptr || state->GetSoup() == nullptr || dest == nullptr) return true;
    const settings::CKeySettingUtility util = SettingUtilityOf(state);
    const PSTABDATA& data = record_.data;
    util.SetOption(*dest, kKeyOutputFormat, data.outputFormat);
    util.SetOption(*dest, kKeyPSLevel, data.psLevel);
    util.SetOption(*dest, kKeyTTDownloadFormat, data.ttDownloadFormat);
    util.SetOption(*dest, kKeyTTOption, data.ttFont);
    util.SetOptionById(*dest, kKeyErrorHandler,
                       data.errorHandler != 0 ? kOptionTrue : kOptionFalse);
    return true;
}

// The bindings hold addresses inside record_.data. The kit's exchanges therefore read and write
// the same record that Load fills and Save reads.
void CPSTabSettings::BindControls(SubclassRecord* kit) {
    PSTABDATA& data = record_.data;
    const KitDataBinding bindings[] = {
        {CPSDriverTab::kErrorHandler, &data.errorHandler, ExchangeCheckBox},
        {CPSDriverTab::kOutputFormat, &data.outputFormat, ExchangeComboValue},
        {CPSDriverTab::kPSLevel, &data.psLevel, ExchangeComboValue},
        {CPSDriverTab::kTTDownloadFormat, &data.ttDownloadFormat, ExchangeComboValue},
        {CPSDriverTab::kTTFont, &data.ttFont, ExchangeComboValue},
    };
    SetDataBindings(kit, bindings, static_cast<int>(std::size(bindings)));
    // The command key packs the control id in the low word and BN_CLICKED in the high word, the
    // same layout as a WM_COMMAND wParam.
    const KitCommandEntry commands[] = {
        {static_cast<int>(MAKELONG(CPSDriverTab::kDefaults, BN_CLICKED)),
         &CPSDriverTab::OnPSDefaults},
    };
    AddCommandHandlers(kit, commands, 1);
}

CPSDriverTab::CPSDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info)
    : CBaseDriverTab(owner, info, kDialogId, &psSettings_) {}

const char16_t* CPSDriverTab::GetTitle() {
    return GetOptionTitle(kKeyPropPage, kOptionPostscriptPage);
}

bool CPSDriverTab::IsHidden() {
    return IsOptionPageHidden(kKeyPropPage, kOptionPostscriptPage);
}

INT_PTR CPSDriverTab::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return CBaseDriverTab::WindowProc(window, message, wParam, lParam);
}

// On PSN_HELP, the page's help id is set before the base class handles the notification.
INT_PTR CPSDriverTab::OnNotify(HWND window, WPARAM controlId, NMHDR* header) {
    if (header != nullptr && header->code == PSN_HELP) SetHelpId(kHelpId);
    return CBaseDriverTab::OnNotify(window, controlId, header);
}

// Filling the combos comes before BindControls, so the combos already hold their items when the
// values are bound. The result is 1 whether or not a kit record exists.
INT_PTR CPSDriverTab::OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) {
    CBaseDriverTab::OnInitDialog(window, wParam, lParam);
    if (SubclassRecord* kit = KitRecord(window)) {
        InstallKitOnChildren(kit);
        FillCombos(window);
        psSettings_.BindControls(kit);
    }
    return 1;
}

// Each combo is filled twice for its row's key: first from the table, then from the option list.
void CPSDriverTab::FillCombos(HWND window) {
    for (const ComboRow& row : kComboRows) {
        FillComboFromTable(window, row.control, row.key, nullptr, 0);
        FillOptionCombo(window, row.control, row.key, nullptr, 0);
    }
}

// The handler finds its page through the window. If any needed piece is missing, it does nothing
// and still returns 1.
int CPSDriverTab::OnPSDefaults(HWND window, WPARAM, LPARAM) {
    auto* page = dynamic_cast<CPSDriverTab*>(FromWindow(window));
    CDrvStateUI* state = page != nullptr ? page->GetDriverState() : nullptr;
    SubclassRecord* kit = KitRecord(window);
    if (state == nullptr || state->GetSoup() == nullptr || state->GetDefaultSettings() == nullptr ||
        kit == nullptr || page->GetPPDPath() == nullptr) {
        return 1;
    }
    // The CfgHold must stay in scope while validation uses its option forest and constraint table.
    const CfgHold hold(page->GetPPDPath());
    if (hold.Get() == nullptr) return 1;
    model::KVCache defaults;
    // The page's current values go into the cache first, and the driver's defaults are merged over
    // them.
    page->psSettings_.Save(page, &defaults, nullptr);
    defaults.Merge(*state->GetDefaultSettings(), true);
    // The defaults are a choice like any other: they pass the constraint
    // check before they reach the driver state.
    CValidationUtility validation(state, hold.Get()->GetOptionForest(),
                                  SelectConstraintTable(hold.Get(), state),
                                  model::GetPluginInstance());
    validation.Validate(&defaults, window);
    // Refresh brings the controls back in line with the driver state after validation.
    page->Refresh(kit, window);
    return 1;
}

}  // namespace ui
