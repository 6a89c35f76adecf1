// The properties library page: the whole page is the outside library's own
// interface for the job's options. The page makes the sheet wide enough for
// it, builds the session record the library starts from, has the library's
// session create the interface inside the page, takes the library's values
// back when the user leaves the page or confirms, and closes the interface
// when the sheet is cancelled, keeping a picture of the page meanwhile.
#pragma once

#include <memory>

#include "integration/kw/kwabi.h"
#include "integration/pictures/memorydc.h"
#include "ui/basetab.h"

namespace ui {

class CKWDriverTab : public CBaseDriverTab {
  public:
    static constexpr int kDialogId = 101;
    static constexpr int kHelpId = 101;
    // The text shown when the library's interface could not be made.
    static constexpr int kFallbackText = 1397;
    // The width the sheet takes for the library's interface.
    static constexpr int kSheetWidth = 750;

    CKWDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info, int suppress = 0);
    ~CKWDriverTab() override;

    const char16_t* GetTitle() override;
    bool IsHidden() override;
    INT_PTR OnNotify(HWND window, WPARAM controlId, NMHDR* header) override;
    INT_PTR OnEraseBackground(HWND window, HDC dc) override;
    void OnDestroy(HWND window) override;

    int CreateKWUI(HWND window);
    void DestroyKWUI();
    // The library's verdict; its values reach the driver state through the
    // PPD's constraints, asked about in window.
    int ApplyKWUI(HWND window);
    // The session record for the library when two-way communication is on,
    // else null (also when a text does not fit its field).
    std::unique_ptr<integration::KWSessionInfo> NewSessionInfo(model::CfgSettings* cfg) const;

    int IsCreated() const { return created_; }
    const RECT& InterfaceRect() const { return interfaceRect_; }

  private:
    int suppress_;
    int created_ = 0;
    RECT beforeFit_{};
    RECT interfaceRect_{};
    std::unique_ptr<CMemoryDC> snapshot_;
};

// The sheet sizing helpers of the page.
int FitPageToScreen(HWND page, RECT* before);
void SizeWindowBy(HWND window, int dx, int dy);
void MoveWindowBy(bool inParent, HWND window, int dx, int dy);
SIZE RectSizeDelta(const RECT& a, const RECT& b);
SIZE RectSize(const RECT& r);

}  // namespace ui
