// The About page that ends both sheets: over its background picture the
// versions of the driver's pieces, the print server's properties (labels
// from the PPD, values from the server), a scrolling notice, a link to the
// server's web page and one more text. It changes no setting.
#pragma once

#include <memory>
#include <string>

#include "ui/basetab.h"
#include "ui/msgwnd.h"
#include "ui/pagesettings.h"

namespace ui {

class CAboutTabSettings : public CBasicSettings<SimpleData<DUMMYDATA>> {
  public:
    bool Load(CBaseDriverTab* page) override;
    bool Save(CBaseDriverTab* page, model::KVCache* dest,
              const model::ConstraintTable* table) override;
    virtual void BindControls(SubclassRecord* kit);
};

class CAboutDriverTab : public CBaseDriverTab {
  public:
    static constexpr int kDialogId = 1280;
    static constexpr WORD kBackgroundBitmap = 3640;
    enum Control : int {
        kVersion = 1407,
        kServerLabels = 1408,
        kServerValues = 1409,
        kNotice = 1050,
        kLink = 1410,
        kExtra = 1411,
    };

    CAboutDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info);
    ~CAboutDriverTab() override;

    const char16_t* GetTitle() override;
    bool IsHidden() override;
    INT_PTR WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnNotify(HWND window, WPARAM controlId, NMHDR* header) override;
    int UpdateControlStates(HWND window) override;
    INT_PTR OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnEraseBackground(HWND window, HDC dc) override;

    // The texts of the message windows; empty when a piece is missing.
    std::u16string BuildVersionText();
    std::u16string BuildServerLabels();
    std::u16string BuildServerValues();
    std::u16string BuildNotice();
    std::u16string BuildLinkText();
    // The web address of the print server: only an http or https address
    // with the server's address in place of its one %s; empty otherwise.
    std::u16string BuildLinkTarget();

  private:
    // The translation (or the invocation) of the option the defaults give
    // *QZAboutURL; null without one.
    const char16_t* AboutURLText(bool invocation) const;

    CAboutTabSettings aboutSettings_;
    std::unique_ptr<CMessageWnd> version_;
    std::unique_ptr<CMessageWnd> labels_;
    std::unique_ptr<CMessageWnd> values_;
    std::unique_ptr<CScrollWnd> notice_;
    std::unique_ptr<CLinkWnd> link_;
    std::unique_ptr<CMessageWnd> extra_;
};

// A file's version: with the string table its "FileVersion" text in its
// first language, else (or when that is missing) its product version as four
// numbers. Empty when the file has no version information.
std::u16string GetFileVersionText(const char16_t* path, bool useStringTable);

// The link of a *QZAboutURL invocation: its %s filled with the address as
// text (no other conversion), kept only when it is a web address.
std::u16string FillLinkTarget(const char16_t* invocation, const char16_t* address);

}  // namespace ui
