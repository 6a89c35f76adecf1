// Message windows: scrolling that pauses under the mouse, links that open
// only when enabled, and a control that goes before its message window.
#include "ui/msgwnd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/base/text.h"
#include "platform/window/gdi.h"
#include "platform/window/shell.h"
#include "platform/window/testing/dlgbuilder.h"
#include "platform/window/testing/uidriver.h"

namespace {

using platform::testing::DialogBuilder;
namespace drive = platform::testing;

// A page whose background is a plain surface.
class Background : public PageBackground {
  public:
    Background() {
        SIZE size{400, 300};
        surface_ = std::make_unique<CMemoryDC>(24, &size);
    }
    HDC GetBackgroundDC() override { return surface_->GetHDC(); }

  private:
    std::unique_ptr<CMemoryDC> surface_;
};

// Handles nothing; answering TRUE only to WM_INITDIALOG lets the system set the default focus.
INT_PTR Quiet(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

class MessageWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DialogBuilder b(WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, u"About");
        // Two empty static controls, ids 300 and 301, that the tests turn into message windows.
        b.Static(SS_LEFT, 10, 10, 100, 40, 300, u"").Static(SS_LEFT, 10, 60, 100, 10, 301, u"");
        dialog_ = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, Quiet, 0);
        ASSERT_NE(dialog_, nullptr);
        // Empties the record of shell executions, so each later TakeShellExecutions sees only this
        // test's calls.
        platform::TakeShellExecutions();
    }
    void TearDown() override {
        // A test may already have destroyed the dialog, so it is destroyed here only if it still
        // exists.
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
        drive::Pump();
    }
    // Waits until the condition holds, pumping the queue (at most 5 s).
    template <class F>
    bool WaitFor(F condition) {
        for (int i = 0; i < 500; ++i) {
            drive::Pump();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    Background page_;
    HWND dialog_ = nullptr;
};

TEST_F(MessageWindowTest, ScrollerMovesOnATimerAndPausesUnderTheMouse) {
    CScrollWnd scroller(dialog_, 300, &page_, u"Line one\nLine two", 5,
                        CMessageWnd::kBoldFirstLine);
    HWND control = GetDlgItem(dialog_, 300);
    // Building the scroller replaces the control's window procedure with MessageWndProc.
    EXPECT_EQ(GetWindowLongPtrW(control, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(MessageWndProc));
    EXPECT_TRUE(scroller.IsScrolling());
    drive::Render(dialog_);  // the first paint measures the text and starts below the control
    RECT r{};
    GetClientRect(control, &r);
    EXPECT_GT(scroller.TextHeight(), 0);
    int start = scroller.ScrollOffset();
    // A negative offset means the text starts below the control's top, but never lower than the
    // client height.
    EXPECT_GE(start, -r.bottom);
    // More than two past the start rules out a single step being taken for movement.
    ASSERT_TRUE(WaitFor([&] { return scroller.ScrollOffset() > start + 2; }));

    // The mouse on the text stops it; leaving restarts from where it stopped.
    drive::MoveTo(control, 5, 5);
    // The control takes the mouse capture while the pointer is over the text, which is how leaving
    // is noticed.
    EXPECT_EQ(GetCapture(), control);
    EXPECT_FALSE(scroller.IsScrolling());
    int paused = scroller.ScrollOffset();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(scroller.ScrollOffset(), paused);
    drive::MoveTo(control, r.right + 20, 5);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(scroller.IsScrolling());
    ASSERT_TRUE(WaitFor([&] { return scroller.ScrollOffset() > paused; }));
}

TEST_F(MessageWindowTest, ScrollerStartsAgainFromTheBottomOnceTheTextHasLeft) {
    CScrollWnd scroller(dialog_, 301, &page_, u"x", 1, 0);
    drive::Render(dialog_);
    int height = scroller.TextHeight();
    RECT r{};
    GetClientRect(GetDlgItem(dialog_, 301), &r);
    // The offset climbs until the whole text height has passed, then wraps to a negative start
    // again, still no lower than the client height.
    ASSERT_TRUE(WaitFor([&] { return scroller.ScrollOffset() >= height; }));
    ASSERT_TRUE(WaitFor([&] { return scroller.ScrollOffset() < 0; }));
    EXPECT_GE(scroller.ScrollOffset(), -r.bottom);
}

TEST_F(MessageWindowTest, LinksOpenOnlyWhenEnabled) {
    HWND control = GetDlgItem(dialog_, 301);
    {
        CLinkWnd link(dialog_, 301, &page_, u"Home page", u"https://example.invalid/", true, 0);
        // The cursor in use is saved to be put back at the end; setting null lets the test see the
        // hand appear and the null come back.
        HCURSOR before = SetCursor(nullptr);
        drive::MoveTo(control, 3, 3);
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
        drive::Click(control);
        auto calls = platform::TakeShellExecutions();
        ASSERT_EQ(calls.size(), 1u);
        // The link is opened through the shell with the verb open, the exact target and
        // SW_SHOWNORMAL.
        EXPECT_EQ(calls[0].verb, u"open");
        EXPECT_EQ(calls[0].file, u"https://example.invalid/");
        EXPECT_EQ(calls[0].show, SW_SHOWNORMAL);
        // Moving well outside the control releases the capture and puts back the cursor the hand
        // replaced.
        drive::MoveTo(dialog_, 300, 250);
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(GetCursor(), nullptr);  // the cursor it replaced is back
        SetCursor(before);
    }
    // Deleting the object put the control's own procedure back.
    EXPECT_NE(GetWindowLongPtrW(control, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(MessageWndProc));
    // The user data is cleared too, so the control keeps no pointer to the deleted object.
    EXPECT_EQ(GetWindowLongPtrW(control, GWLP_USERDATA), 0);

    // A disabled link shows no hand, and a click on it starts nothing.
    CLinkWnd disabled(dialog_, 301, &page_, u"Home page", u"https://example.invalid/", false, 0);
    SetCursor(nullptr);
    drive::MoveTo(control, 3, 3);
    EXPECT_EQ(GetCursor(), nullptr);  // no hand
    drive::Click(control);
    EXPECT_TRUE(platform::TakeShellExecutions().empty());
}

TEST_F(MessageWindowTest, OnlyWebAddressesAreOpened) {
    struct Case {
        const char16_t* target;
        bool opened;
    };
    // In these cases only http and https, in any case, with text after the slashes, are accepted;
    // a leading space, a bare scheme, other schemes and plain file names are refused.
    const Case cases[] = {
        {u"http://zarna.example/about", true}, {u"HTTPS://zarna.example/", true},
        {u"file:///etc/passwd", false},        {u"calc.exe", false},
        {u"javascript:alert(1)", false},       {u"http://", false},
        {u" http://zarna.example/", false},    {u"httpx://zarna.example/", false},
    };
    HWND control = GetDlgItem(dialog_, 301);
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.target));
        EXPECT_EQ(IsWebAddress(c.target), c.opened);
        CLinkWnd link(dialog_, 301, &page_, u"Home page", c.target, true, 0);
        drive::MoveTo(control, 3, 3);
        drive::Click(control);
        // Moving out first releases the capture before the next case's link takes over the same
        // control.
        drive::MoveTo(dialog_, 300, 250);
        EXPECT_EQ(platform::TakeShellExecutions().size(), c.opened ? 1u : 0u);
    }
}

TEST_F(MessageWindowTest, AControlThatGoesFirstIsLetGo) {
    auto scroller = std::make_unique<CScrollWnd>(dialog_, 300, &page_, u"text", 5, 0);
    EXPECT_TRUE(scroller->IsScrolling());
    // Destroying the dialog destroys the control first; the scroller notices, stops scrolling and
    // forgets the window.
    DestroyWindow(dialog_);
    EXPECT_FALSE(scroller->IsScrolling());
    EXPECT_EQ(scroller->Window(), nullptr);
    scroller.reset();  // nothing is put back into a window that is gone

    // Without a dialog or page the object stays inert.
    CMessageWnd inert(nullptr, 300, &page_, u"text", 0);
    EXPECT_EQ(inert.Window(), nullptr);
}

}  // namespace
