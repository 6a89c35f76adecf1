// The PostScript page: output format, language level, TrueType download
// format, TrueType font handling and the error handler, with a button that
// puts the five back to the PPD's defaults.
#pragma once

#include "ui/basetab.h"
#include "ui/pagesettings.h"

namespace ui {

class CPSTabSettings : public CBasicSettings<SimpleData<PSTABDATA>> {
  public:
    bool Load(CBaseDriverTab* page) override;
    bool Save(CBaseDriverTab* page, model::KVCache* dest,
              const model::ConstraintTable* table) override;
    virtual void BindControls(SubclassRecord* kit);
};

class CPSDriverTab : public CBaseDriverTab {
  public:
    static constexpr int kDialogId = 1010;
    static constexpr int kHelpId = 387;
    enum Control : int {
        kOutputFormat = 1037,
        kPSLevel = 1064,
        kTTDownloadFormat = 1091,
        kTTFont = 1109,
        kErrorHandler = 1046,
        kDefaults = 1055,
    };

    CPSDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info);

    const char16_t* GetTitle() override;
    bool IsHidden() override;
    INT_PTR WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnNotify(HWND window, WPARAM controlId, NMHDR* header) override;
    INT_PTR OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) override;

    CPSTabSettings& Settings() { return psSettings_; }
    void FillCombos(HWND window);
    static int OnPSDefaults(HWND window, WPARAM wParam, LPARAM lParam);

  private:
    CPSTabSettings psSettings_;
};

}  // namespace ui
