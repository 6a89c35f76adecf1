// The PostScript driver's common property sheet, as far as a UI plug-in meets
// it: a plug-in adds its pages through the common property-sheet function
// (CPSFUNC_ADD_PROPSHEETPAGEW) and reports its result (CPSFUNC_SET_RESULT);
// the sheet creates each page when it is first activated and talks to the
// pages with the platform's notifications in the platform's order:
//
// - activating a page: PSN_KILLACTIVE to the page being left (a non-zero
//   answer keeps it), then PSN_SETACTIVE to the new one (-1 skips to the
//   next page);
// - OK / Apply: PSN_KILLACTIVE to the current page, then PSN_APPLY (lParam
//   TRUE for OK) to every page created so far, in order; PSNRET_INVALID makes
//   that page current and stops, PSNRET_INVALID_NOCHANGEPAGE stops; Apply
//   then sends PSN_SETACTIVE to the current page again;
// - Cancel: PSN_QUERYCANCEL to the current page (non-zero keeps the sheet
//   open), then PSN_RESET to every created page;
// - Help: PSN_HELP to the current page (the button exists when a page has
//   PSP_HASHELP and is enabled for such a page).
//
// A page answers through DWLP_MSGRESULT; PSM_CHANGED from a page enables
// Apply until the next successful apply.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/print/cpsui.h"
#include "platform/window/propsheet.h"

namespace peers {

class PropertySheet {
  public:
    explicit PropertySheet(std::u16string caption = u"Printing Preferences");
    ~PropertySheet();
    PropertySheet(const PropertySheet&) = delete;
    PropertySheet& operator=(const PropertySheet&) = delete;

    // What a plug-in is handed: the sheet's handle and function.
    HANDLE Handle() const { return handle_; }
    static LONG_PTR ComPropSheet(HANDLE sheet, UINT function, LPARAM lParam1, LPARAM lParam2);

    // Opens the sheet (modeless) and activates a page; null when there is no
    // page or the window cannot be made.
    HWND Open(HWND owner = nullptr, int start = 0);
    // Opens the sheet and runs it until it closes; the result is CPSUI_OK
    // after OK, CPSUI_CANCEL otherwise.
    LONG_PTR Run(HWND owner = nullptr);

    bool IsOpen() const;
    HWND Window() const { return window_; }
    HWND TabStrip() const { return tab_; }
    int PageCount() const { return static_cast<int>(pages_.size()); }
    HWND PageWindow(int index) const;
    int CurrentPage() const { return current_; }
    std::u16string PageTitle(int index) const;
    const PROPSHEETPAGEW* Page(int index) const;
    bool ApplyEnabled() const;
    // The last result a plug-in set (CPSFUNC_SET_RESULT) and how often.
    LONG_PTR Result() const { return result_; }
    int ResultCalls() const { return resultCalls_; }

    // The user's actions. Select is a click on the page's tab; Ok, Apply and
    // Cancel return whether they took effect.
    bool Select(int index);
    bool Ok();
    bool Apply();
    bool Cancel();
    void Help();

  private:
    struct PageEntry;

    static INT_PTR SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT TabProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static PropertySheet* FromWindow(HWND window);

    LONG_PTR AddPage(const PROPSHEETPAGEW* page);
    LRESULT Notify(int index, UINT code, LPARAM lParam);
    bool CreatePage(int index);
    bool Activate(int index);
    bool KillActive();
    bool ApplyPages(bool ok);
    void Close(LONG_PTR result);
    int TabAt(int x) const;
    void PaintTabs(HWND tab);
    void UpdateButtons();

    HANDLE handle_;
    std::u16string caption_;
    std::vector<std::unique_ptr<PageEntry>> pages_;
    HWND window_ = nullptr;
    HWND tab_ = nullptr;
    int current_ = -1;
    LONG_PTR result_ = CPSUI_CANCEL;
    int resultCalls_ = 0;
    LONG_PTR closedWith_ = CPSUI_CANCEL;
    RECT pageArea_{};
};

}  // namespace peers
