// The question "Printing Preferences" asks once about the installable
// options the print server reported: a dialog of the PPD's language module
// that names the printer's driver, and a check box that records the answer.
#pragma once

#include "platform/window/window.h"

namespace ui {

class CBaseDriverTab;

class CMessageBox {
  public:
    static constexpr int kDialogId = 125;
    static constexpr int kCaptionString = 127;
    static constexpr int kMessageString = 126;
    static constexpr int kMessageControl = 1056;
    static constexpr int kDoNotAskControl = 1054;

    CMessageBox(CBaseDriverTab* page, HWND owner) : page_(page), owner_(owner) {}
    virtual ~CMessageBox() = default;
    CMessageBox(const CMessageBox&) = delete;
    CMessageBox& operator=(const CMessageBox&) = delete;

    INT_PTR Show();

  private:
    static INT_PTR ConfirmDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnInitDialog(HWND dialog);
    void OnCommand(HWND dialog, int id);

    CBaseDriverTab* page_;
    HWND owner_;
};

}  // namespace ui
