// Message windows: text drawn over a page's own background picture without
// flicker, optionally with its first line bold, text that scrolls upwards by
// itself and stops while the mouse rests on it, and text that opens a link
// when clicked. Each takes over an existing static control of the page's
// template (its window procedure and GWLP_USERDATA) and paints it from two
// memory surfaces: the backdrop (the page background behind the control) and
// the text surface.
//
// A message window belongs to its page and must be deleted before its
// control; should the control go first, the message window lets go of it at
// the control's WM_NCDESTROY (its scrolling stops and nothing is put back).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "integration/pictures/memorydc.h"
#include "platform/window/window.h"

// What a message window needs of its page: the page's background surface.
class PageBackground {
  public:
    virtual HDC GetBackgroundDC() = 0;

  protected:
    ~PageBackground() = default;
};

class CMessageWnd {
  public:
    // Flag bit 0: the first line (up to the first '\n') is drawn bold.
    static constexpr int kBoldFirstLine = 1;

    CMessageWnd(HWND dialog, int controlId, PageBackground* page, std::u16string text, int flags);
    virtual ~CMessageWnd();
    CMessageWnd(const CMessageWnd&) = delete;
    CMessageWnd& operator=(const CMessageWnd&) = delete;

    HWND Window() const { return window_; }
    int ScrollOffset() const;
    int TextHeight() const;
    bool IsScrolling() const;

  protected:
    virtual bool CreateSurfaces();
    virtual void FreeSurfaces();
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    LRESULT CallPrevious(UINT message, WPARAM wParam, LPARAM lParam);
    void Paint();
    void DrawText();
    void StartScrolling();
    void StopScrolling();
    bool Inside(POINT client) const;

    std::unique_ptr<CMemoryDC> backdrop_;
    std::unique_ptr<CMemoryDC> surface_;
    RECT rect_{};
    std::u16string text_;
    int textHeight_ = 0;
    int scrollOffset_ = 0;
    WNDPROC previous_ = nullptr;
    HWND window_ = nullptr;
    PageBackground* page_ = nullptr;
    int flags_ = 0;
    int interval_ = 0;

  private:
    friend LRESULT MessageWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Release();
    void ScrollLoop();

    mutable std::mutex scrollMutex_;  // the scroll offset and text height
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stop_ = false;
    std::thread scroller_;
};

class CScrollWnd : public CMessageWnd {
  public:
    CScrollWnd(HWND dialog, int controlId, PageBackground* page, std::u16string text,
               int intervalMs, int flags);

  protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void Hover(POINT client);
};

class CLinkWnd : public CMessageWnd {
  public:
    CLinkWnd(HWND dialog, int controlId, PageBackground* page, std::u16string text,
             std::u16string target, bool enabled, int flags);

  protected:
    bool CreateSurfaces() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void Hover(POINT client);

    std::u16string target_;
    HCURSOR savedCursor_ = nullptr;
    bool enabled_ = false;
};

// The procedure installed on the control: the object's WindowProc; 1 when the
// control has no object.
LRESULT MessageWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Whether a link may be opened: an http or https address with more after
// the scheme (letters of the scheme in either case).
bool IsWebAddress(const std::u16string& target);
