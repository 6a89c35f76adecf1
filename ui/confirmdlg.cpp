/*
 * Shows the one-time question about installable options as a modal dialog from the page's language
 * module, with its caption and message loaded from that module and the driver name put into the
 * message. OK closes it and, when the do-not-ask box is checked, first writes 1 under the per-user
 * key built from the PPD path; Cancel only closes it.
 */
#include "ui/confirmdlg.h"

#include <string>

#include "model/entryguard.h"
#include "model/regutil.h"
#include "model/strutil.h"
#include "platform/window/dialog.h"
#include "ui/basetab.h"
#include "ui/propsheets.h"
#include "ui/validation.h"

namespace ui {

INT_PTR CMessageBox::Show() {
    // Without a page or a loaded language module nothing is shown and -1 is returned; otherwise
    // the result is what DialogBoxParamW returns, IDOK or IDCANCEL when the dialog ends through
    // OnCommand.
    if (page_ == nullptr || page_->GetModule(kModuleLanguage) == nullptr) return -1;
    return DialogBoxParamW(page_->GetModule(kModuleLanguage), MAKEINTRESOURCEW(kDialogId), owner_,
                           &CMessageBox::ConfirmDlgProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CMessageBox::ConfirmDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* box = reinterpret_cast<CMessageBox*>(lParam);
        // The box pointer is kept in DWLP_USER so WM_COMMAND can find it; a WM_COMMAND arriving
        // before WM_INITDIALOG sees zero there and is ignored.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        return box != nullptr
                   ? model::GuardEntry<INT_PTR>(FALSE, [&] { return box->OnInitDialog(dialog); })
                   : TRUE;
    }
    if (message == WM_COMMAND) {
        auto* box = reinterpret_cast<CMessageBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
        if (box != nullptr) model::GuardEntry([&] { box->OnCommand(dialog, LOWORD(wParam)); });
    }
    return 0;
}

INT_PTR CMessageBox::OnInitDialog(HWND dialog) {
    if (std::unique_ptr<char16_t[]> caption =
            LoadModuleString(page_, kModuleLanguage, kCaptionString)) {
        SetWindowTextW(dialog, caption.get());
    }
    if (std::unique_ptr<char16_t[]> format =
            LoadModuleString(page_, kModuleLanguage, kMessageString)) {
        const char16_t* driver =
            page_->GetOwner() != nullptr ? page_->GetOwner()->GetDriverName() : nullptr;
        // The format comes from a module: only its %s are filled in.
        const std::u16string text = FormatTexts(format.get(), {driver, driver}, 4096);
        SetDlgItemTextW(dialog, kMessageControl, text.c_str());
    }
    SetForegroundWindow(dialog);
    return TRUE;
}

void CMessageBox::OnCommand(HWND dialog, int id) {
    if (id == IDOK) {
        // The box is read only on OK: cancelling never records the answer, whatever the box's
        // state.
        if (IsDlgButtonChecked(dialog, kDoNotAskControl) == BST_CHECKED) {
            const std::u16string path = SheetKeyPath(page_->GetPPDPath());
            model::GPRegUtil key(HKEY_CURRENT_USER, path.c_str());
            key.Create();
            key.WriteDWORD(u"QZConfirmInstallablesDialog", 1);
        }
        EndDialog(dialog, IDOK);
    } else if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
    }
}

}  // namespace ui
