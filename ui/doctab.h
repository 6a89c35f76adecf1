// The document page of "Printing Preferences": page size and orientation,
// mirrored and negative output where the PPD offers them, and a small
// picture of the resulting orientation.
#pragma once

#include "ui/basetab.h"
#include "ui/pagesettings.h"

namespace ui {

class CDocTabSettings : public CBasicSettings<SimpleData<DOCTABDATA>> {
  public:
    void UpdateControlStates(CBaseDriverTab* page, SubclassRecord* kit) override;
    bool Load(CBaseDriverTab* page) override;
    bool Save(CBaseDriverTab* page, model::KVCache* dest,
              const model::ConstraintTable* table) override;
    virtual void BindControls(SubclassRecord* kit);
};

class CDocDriverTab : public CBaseDriverTab {
  public:
    static constexpr int kDialogId = 1271;
    enum Control : int {
        kPageSize = 1388,
        kOrientation = 1389,
        kMirror = 1412,
        kNegative = 1413,
        kPreview = 1051,
    };

    CDocDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info);

    const char16_t* GetTitle() override;
    bool IsHidden() override;
    INT_PTR WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnNotify(HWND window, WPARAM controlId, NMHDR* header) override;
    INT_PTR OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) override;
    int UpdateControlStates(HWND window) override;

    CDocTabSettings& Settings() { return docSettings_; }
    void FillCombos(HWND window);
    void UpdatePreview(HWND window);
    // The preview image of an orientation state (landscape, rotated by 180
    // degrees, mirrored, negative).
    static WORD PreviewImage(bool landscape, bool rotated, bool mirrored, bool negative);
    // Whether the PPD lets a job set a page size of its own (*CustomPageSize).
    static bool HasCustomPageSize(CDrvStateUI* state);

  private:
    CDocTabSettings docSettings_;
};

}  // namespace ui
