// The common property sheet stand-in: pages made on activation and the
// notifications in the platform's order, answered through DWLP_MSGRESULT.
#include "peers/propsheet/sheet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/window/testing/dlgbuilder.h"
#include "platform/window/testing/uidriver.h"

namespace {

using platform::testing::DialogBuilder;
namespace drive = platform::testing;

// One message a page received, kept in arrival order; WM_INITDIALOG records 0, and a notification
// records PSHNOTIFY::lParam, so OK (TRUE) and Apply (FALSE) can be told apart.
struct Event {
    int page;
    UINT code;  // PSN_* or WM_INITDIALOG
    LPARAM lParam;
    bool operator==(const Event&) const = default;
};

// Lets gtest print an Event by its fields when an expected sequence differs.
void PrintTo(const Event& e, std::ostream* os) {
    *os << "page " << e.page << " code " << static_cast<int>(e.code) << " lParam " << e.lParam;
}

// What a page writes to DWLP_MSGRESULT for each notification; the defaults let every page be
// activated, left, applied and cancelled.
struct Answers {
    LRESULT setActive = 0;
    LRESULT killActive = 0;
    LRESULT apply = PSNRET_NOERROR;
    LRESULT queryCancel = 0;
};

// A dialog procedure gets no test object, so PageProc and the tests share these, each indexed by
// the page's PROPSHEETPAGEW lParam, 0 to 2.
std::vector<Event> g_events;
Answers g_answers[3];
HWND g_pages[3];

// Serves all three pages. The sheet passes the page's PROPSHEETPAGEW as WM_INITDIALOG's lParam;
// storing its lParam in DWLP_USER lets each later WM_NOTIFY find the page index from the window
// alone.
INT_PTR PageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        SetWindowLongPtrW(page, DWLP_USER, psp->lParam);
        g_pages[psp->lParam] = page;
        g_events.push_back({static_cast<int>(psp->lParam), WM_INITDIALOG, 0});
        return TRUE;
    }
    // Any other message is left to the default dialog handling.
    if (message != WM_NOTIFY) return FALSE;
    auto* n = reinterpret_cast<const PSHNOTIFY*>(lParam);
    int index = static_cast<int>(GetWindowLongPtrW(page, DWLP_USER));
    g_events.push_back({index, n->hdr.code, n->lParam});
    const Answers& a = g_answers[index];
    LRESULT answer = 0;
    switch (n->hdr.code) {
        case PSN_SETACTIVE:
            answer = a.setActive;
            break;
        case PSN_KILLACTIVE:
            answer = a.killActive;
            break;
        case PSN_APPLY:
            answer = a.apply;
            break;
        case PSN_QUERYCANCEL:
            answer = a.queryCancel;
            break;
        default:
            break;
    }
    // Returning TRUE marks the notification handled, so the sheet reads this answer; codes without
    // an Answers field, such as PSN_HELP and PSN_RESET, get 0.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, answer);
    return TRUE;
}

class SheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_events.clear();
        for (auto& a : g_answers) a = Answers{};
        for (int i = 0; i < 3; ++i) {
            // Widths grow 150, 170, 190, so the last page is the widest; captions are Page A, B
            // and C.
            builders_.emplace_back(WS_POPUP | WS_CAPTION, 0, 0, 150 + 20 * i, 90,
                                   u"Page " + std::u16string(1, u'A' + i));
            builders_.back()
                .Edit(WS_TABSTOP, 5, 5, 60, 12, 100)
                .Button(BS_AUTOCHECKBOX | WS_TABSTOP, 5, 25, 60, 10, 101, u"Box");
        }
        for (int i = 0; i < 3; ++i) {
            PROPSHEETPAGEW psp{};
            psp.dwSize = sizeof psp;
            // Only the middle page uses pszTitle and has help; the others keep their template
            // captions.
            psp.dwFlags = PSP_DLGINDIRECT | (i == 1 ? PSP_USETITLE | PSP_HASHELP : 0u);
            psp.pResource = builders_[static_cast<std::size_t>(i)].Template();
            psp.pszTitle = u"Second";
            psp.pfnDlgProc = PageProc;
            psp.lParam = i;
            psp.hActCtx = reinterpret_cast<HANDLE>(0x55);
            // Each add answers with the page count so far: 1, 2, then 3.
            EXPECT_EQ(
                peers::PropertySheet::ComPropSheet(sheet_.Handle(), CPSFUNC_ADD_PROPSHEETPAGEW,
                                                   reinterpret_cast<LPARAM>(&psp), 0),
                i + 1);
        }
    }
    void TearDown() override { drive::Pump(); }

    // Declared before sheet_, so the sheet is destroyed first and the page templates outlive it.
    std::vector<DialogBuilder> builders_;
    peers::PropertySheet sheet_;
};

TEST_F(SheetTest, PagesAreMadeOnActivationAndLeftOnlyWhenTheyAgree) {
    EXPECT_EQ(sheet_.PageTitle(0), u"Page A");
    EXPECT_EQ(sheet_.PageTitle(1), u"Second");
    EXPECT_EQ(sheet_.Page(1)->hActCtx, reinterpret_cast<HANDLE>(0x55));
    ASSERT_NE(sheet_.Open(), nullptr);
    // Opening creates and activates only page 0; pages 1 and 2 stay without windows.
    EXPECT_EQ(g_events, (std::vector<Event>{{0, WM_INITDIALOG, 0}, {0, PSN_SETACTIVE, 0}}));
    EXPECT_EQ(sheet_.PageWindow(1), nullptr);
    EXPECT_EQ(GetParent(sheet_.PageWindow(0)), sheet_.Window());
    EXPECT_TRUE(GetWindowLongW(sheet_.PageWindow(0), GWL_STYLE) & WS_CHILD);
    // Every page area holds the largest page.
    RECT r{};
    GetClientRect(sheet_.Window(), &r);
    // The client area must be wider than MulDiv(190, 6, 4) = 285.
    EXPECT_GT(r.right, MulDiv(190, 6, 4));

    g_events.clear();
    drive::ClickAt(sheet_.TabStrip(), 60, 8);  // the second tab
    EXPECT_EQ(sheet_.CurrentPage(), 1);
    EXPECT_EQ(g_events, (std::vector<Event>{
                            {0, PSN_KILLACTIVE, 0}, {1, WM_INITDIALOG, 0}, {1, PSN_SETACTIVE, 0}}));
    EXPECT_FALSE(IsWindowVisible(sheet_.PageWindow(0)));
    EXPECT_TRUE(IsWindowVisible(sheet_.PageWindow(1)));
    // Help is enabled because page 1 has PSP_HASHELP.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet_.Window(), IDHELP)));

    g_answers[1].killActive = TRUE;
    g_events.clear();
    // Page 1's non-zero PSN_KILLACTIVE answer keeps it current, so page 0 gets nothing.
    EXPECT_FALSE(sheet_.Select(0));
    EXPECT_EQ(sheet_.CurrentPage(), 1);
    EXPECT_EQ(g_events, (std::vector<Event>{{1, PSN_KILLACTIVE, 0}}));

    // A page that asks to be skipped passes the activation on.
    g_answers[1].killActive = 0;
    g_answers[2].setActive = -1;
    g_events.clear();
    // Page 2 answers -1 and is the last page, so page 1 stays current.
    EXPECT_FALSE(sheet_.Select(2));
    EXPECT_EQ(sheet_.CurrentPage(), 1);

    g_events.clear();
    sheet_.Help();
    drive::Click(GetDlgItem(sheet_.Window(), IDHELP));
    // Help() and a click on the Help button each notify only the current page.
    EXPECT_EQ(g_events, (std::vector<Event>{{1, PSN_HELP, 0}, {1, PSN_HELP, 0}}));
}

TEST_F(SheetTest, ApplyOkAndCancelNotifyEveryCreatedPageInOrder) {
    ASSERT_NE(sheet_.Open(), nullptr);
    ASSERT_TRUE(sheet_.Select(1));
    EXPECT_FALSE(sheet_.ApplyEnabled());
    SendMessageW(sheet_.Window(), PSM_CHANGED, reinterpret_cast<WPARAM>(g_pages[1]), 0);
    EXPECT_TRUE(sheet_.ApplyEnabled());

    g_events.clear();
    drive::Click(GetDlgItem(sheet_.Window(), IDC_APPLY_BUTTON));
    // Page 2 was never created, so it gets no PSN_APPLY.
    EXPECT_EQ(g_events, (std::vector<Event>{{1, PSN_KILLACTIVE, 0},
                                            {0, PSN_APPLY, FALSE},
                                            {1, PSN_APPLY, FALSE},
                                            {1, PSN_SETACTIVE, 0}}));
    EXPECT_FALSE(sheet_.ApplyEnabled());

    // A page whose settings are invalid becomes current and keeps the sheet open.
    g_answers[0].apply = PSNRET_INVALID;
    g_events.clear();
    EXPECT_FALSE(sheet_.Ok());
    EXPECT_TRUE(sheet_.IsOpen());
    EXPECT_EQ(sheet_.CurrentPage(), 0);
    // Page 0 fails validation, so page 1 is not applied and page 0 becomes current.
    EXPECT_EQ(g_events, (std::vector<Event>{
                            {1, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}, {0, PSN_SETACTIVE, 0}}));

    g_answers[0].apply = PSNRET_NOERROR;
    g_events.clear();
    // Page 0 is now current, so it is the one left before every created page applies and the sheet
    // closes.
    drive::Click(GetDlgItem(sheet_.Window(), IDOK));
    EXPECT_FALSE(sheet_.IsOpen());
    EXPECT_EQ(g_events, (std::vector<Event>{
                            {0, PSN_KILLACTIVE, 0}, {0, PSN_APPLY, TRUE}, {1, PSN_APPLY, TRUE}}));
}

TEST_F(SheetTest, CancelAsksTheCurrentPageThenResetsEveryCreatedPage) {
    ASSERT_NE(sheet_.Open(), nullptr);
    ASSERT_TRUE(sheet_.Select(1));
    g_answers[1].queryCancel = TRUE;
    g_events.clear();
    // Page 1 vetoes through PSN_QUERYCANCEL, so the sheet stays open.
    EXPECT_FALSE(sheet_.Cancel());
    EXPECT_TRUE(sheet_.IsOpen());
    g_answers[1].queryCancel = 0;
    g_events.clear();
    // Escape acts as Cancel: the current page is asked, then pages 0 and 1 are reset with lParam
    // FALSE.
    drive::Key(VK_ESCAPE);
    EXPECT_FALSE(sheet_.IsOpen());
    EXPECT_EQ(g_events,
              (std::vector<Event>{
                  {1, PSN_QUERYCANCEL, 0}, {0, PSN_RESET, FALSE}, {1, PSN_RESET, FALSE}}));
}

TEST_F(SheetTest, ResultsAndStaleHandles) {
    EXPECT_EQ(peers::PropertySheet::ComPropSheet(sheet_.Handle(), CPSFUNC_SET_RESULT, 0, CPSUI_OK),
              1);
    EXPECT_EQ(sheet_.Result(), CPSUI_OK);
    EXPECT_EQ(sheet_.ResultCalls(), 1);
    PROPSHEETPAGEW small{};
    // An add whose dwSize is 8 is refused with 0.
    small.dwSize = 8;
    EXPECT_EQ(peers::PropertySheet::ComPropSheet(sheet_.Handle(), CPSFUNC_ADD_PROPSHEETPAGEW,
                                                 reinterpret_cast<LPARAM>(&small), 0),
              0);
    HANDLE stale;
    {
        peers::PropertySheet other;
        stale = other.Handle();
    }
    // A handle kept past its sheet's destruction answers 0.
    EXPECT_EQ(peers::PropertySheet::ComPropSheet(stale, CPSFUNC_SET_RESULT, 0, CPSUI_OK), 0);
}

}  // namespace
