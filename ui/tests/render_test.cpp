// What the user sees: a demo dialog with every control kind rendered to PNG
// and compared with its golden image, and the kit combo's items drawn with
// their states and separators, checked by pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/window/gdi.h"
#include "platform/window/testing/dlgbuilder.h"
#include "platform/window/testing/uidriver.h"
#include "ui/controlkit.h"
#include "ui/tests/goldenpng.h"

namespace {

using platform::testing::DialogBuilder;
namespace drive = platform::testing;

// A bitmap's pixels read back row-major, one 32-bit value per pixel.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    std::uint32_t At(int x, int y) const {
        // Masks to 0xRRGGBB, the form Rgb gives, so the top byte never affects a comparison.
        return argb[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF;
    }
};

Pixels Read(HBITMAP bitmap) {
    Pixels p;
    EXPECT_TRUE(platform::ReadBitmapPixels(bitmap, p.width, p.height, p.argb));
    return p;
}

std::uint32_t Rgb(COLORREF c) {
    // COLORREF keeps red in its low byte. This reorders it to 0xRRGGBB, e.g. RGB(255, 0, 0)
    // becomes 0xFF0000.
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// The surface position of a point in a window's client area.
POINT OnSurface(HWND window, int x, int y) {
    // Client coordinates go to screen coordinates, then become an offset from the top-level
    // window's corner, which is the origin that the pixel checks read from.
    POINT p{x, y};
    ClientToScreen(window, &p);
    RECT top{};
    GetWindowRect(GetAncestor(window, GA_ROOT), &top);
    return POINT{p.x - top.left, p.y - top.top};
}

INT_PTR DemoProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG) return FALSE;
    // Fills the combo (105) and the list (106) with the same three names, then picks A4 in the
    // combo and Legal in the list.
    for (const char16_t* s : {u"Letter", u"A4", u"Legal"}) {
        SendDlgItemMessageW(dialog, 105, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendDlgItemMessageW(dialog, 106, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    SendDlgItemMessageW(dialog, 105, CB_SETCURSEL, 1, 0);
    SendDlgItemMessageW(dialog, 106, LB_SETCURSEL, 2, 0);
    CheckRadioButton(dialog, 101, 102, 102);
    CheckDlgButton(dialog, 103, BST_CHECKED);
    SetDlgItemTextW(dialog, 107, u"Edit text");
    return FALSE;  // no focus: the image does not depend on it
}

TEST(RenderTest, DemoDialogMatchesItsGoldenImage) {
    // Sizes are in dialog units. Class 0x80 is the button class, which a group box belongs to.
    DialogBuilder b(WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 230, 160, u"Demo dialog");
    b.Item(0x80, u"", BS_GROUPBOX | WS_CHILD | WS_VISIBLE, 7, 7, 216, 50, 100, u"Orientation")
        .Button(BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 14, 19, 80, 10, 101, u"Portrait")
        .Button(BS_AUTORADIOBUTTON, 14, 31, 80, 10, 102, u"Landscape")
        .Button(BS_AUTOCHECKBOX | WS_TABSTOP, 110, 19, 80, 10, 103, u"Collate")
        .Static(SS_LEFT, 7, 66, 50, 8, 104, u"Paper size:")
        .Combo(CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, 60, 64, 100, 80, 105)
        .List(LBS_NOTIFY | WS_TABSTOP, 7, 82, 80, 40, 106)
        .Edit(ES_AUTOHSCROLL | WS_TABSTOP, 95, 82, 90, 12, 107)
        .Static(SS_ETCHEDHORZ, 7, 130, 216, 1, 108, u"")
        .Button(BS_DEFPUSHBUTTON | WS_TABSTOP, 118, 139, 50, 14, IDOK, u"OK")
        .Button(BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 173, 139, 50, 14, IDCANCEL, u"Cancel");
    HWND dialog = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, DemoProc, 0);
    ASSERT_NE(dialog, nullptr);
    uitest::ExpectMatchesGolden(dialog, "demo_dialog.png");
    DestroyWindow(dialog);
    // Drains the messages the destroyed dialog left, so the next test starts with an empty queue.
    drive::Pump();
}

INT_PTR KitPage(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        // Subclassing the dialog procedure routes child notifications through
        // ReflectNotifications, so the kit controls installed next get their own messages back.
        SubclassRecord* kit =
            SubclassWindow(dialog, reinterpret_cast<WNDPROC>(ReflectNotifications), DWLP_DLGPROC);
        InstallKitOnChildren(kit);
        return FALSE;
    }
    if (message == WM_DESTROY) {
        // Removes the subclass the dialog set up, so no record outlives the window it was made
        // for.
        if (SubclassRecord* kit =
                FindSubclassRecord(dialog, reinterpret_cast<WNDPROC>(ReflectNotifications))) {
            UnsubclassWindow(kit);
        }
    }
    return FALSE;
}

TEST(RenderTest, KitComboItemsShowTheirStatesAndSeparators) {
    DialogBuilder b(WS_POPUP | WS_VISIBLE, 0, 0, 200, 160, u"Kit");
    b.Combo(CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | WS_TABSTOP, 10, 10, 120, 120, 50);
    HWND dialog = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, KitPage, 0);
    ASSERT_NE(dialog, nullptr);
    HWND combo = GetDlgItem(dialog, 50);
    const char16_t* names[] = {u"Normal", u"Greyed", u"Red", u"Chosen"};
    for (int i = 0; i < 4; ++i) {
        // Each item is a kit combo item made by CreateComboItem, given values 100 to 103 in order.
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(CreateComboItem(names[i])));
        SendMessageW(combo, KIT_SETVALUE, static_cast<WPARAM>(i), 100 + i);
    }
    // Item 1 is given data 1 and item 2 data 2. The checks below expect these to draw as greyed
    // text and red text.
    SendMessageW(combo, KIT_SETDATA, 1, 1);
    SendMessageW(combo, KIT_SETDATA, 2, 2);
    SendMessageW(combo, KIT_SETSEPARATOR, 2, 0);
    // Selects by value, not by index: 103 is item 3, Chosen, which the list then shows
    // highlighted.
    SendMessageW(combo, KIT_SELECTVALUE_COMBO, 0, 103);
    drive::Click(combo);  // the list drops down over the dialog
    ASSERT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    Pixels p = Read(drive::Render(dialog));
    std::string out = (std::filesystem::temp_directory_path() / "qzx-kit-combo.png").string();
    platform::SaveBitmapPng(platform::GetWindowSurface(dialog), out);

    RECT client{};
    GetClientRect(combo, &client);
    // How much taller item 0's row is than item 1's. Counting skips that top part of row 0, so
    // only text-height rows are compared.
    int extra = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0)) -
                static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 1, 0));
    // Item rows of the list, in the combo's client coordinates.
    std::vector<std::pair<int, int>> rows;
    // The dropped list is taken to start one pixel below the combo's client area. Rows are stacked
    // from each item's own height, e.g. bottom 20 with heights 16 gives rows 21 to 37, 37 to 53,
    // and so on.
    int y = client.bottom + 1;
    for (int i = 0; i < 4; ++i) {
        int h = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(i), 0));
        rows.emplace_back(y, y + h);
        y += h;
    }
    auto count = [&](int item, auto match) {
        int n = 0;
        // Item 2's last three rows are left out, because the separator is drawn there. The x range
        // from 2 to right - 2 keeps clear of the list's borders.
        int bottom = rows[item].second - (item == 2 ? 3 : 0);
        for (int yy = rows[item].first + (item == 0 ? extra : 0); yy < bottom; ++yy) {
            for (int x = 2; x < client.right - 2; ++x) {
                POINT s = OnSurface(combo, x, yy);
                if (match(p.At(s.x, s.y))) ++n;
            }
        }
        return n;
    };
    std::uint32_t black = Rgb(GetSysColor(COLOR_WINDOWTEXT));
    std::uint32_t grey = Rgb(GetSysColor(COLOR_GRAYTEXT));
    std::uint32_t highlight = Rgb(GetSysColor(COLOR_HIGHLIGHT));
    auto is = [](std::uint32_t want) { return [want](std::uint32_t c) { return c == want; }; };
    auto reddish = [](std::uint32_t c) {
        return (c >> 16 & 255) > 200 && (c >> 8 & 255) < 80 && (c & 255) < 80;
    };
    EXPECT_GT(count(0, is(black)), 0);
    EXPECT_GT(count(1, is(grey)), 0);
    EXPECT_EQ(count(1, is(black)), 0);
    EXPECT_GT(count(2, reddish), 0);
    EXPECT_EQ(count(2, is(black)), 0);
    EXPECT_EQ(count(0, reddish), 0);
    // The highlight must cover more than four full rows of the scanned width, which text pixels
    // alone would not reach.
    EXPECT_GT(count(3, is(highlight)), (client.right - 4) * 4);  // the selected item's background
    // The separator: one grey line across, one pixel below the shortened item.
    int line = rows[2].second - 3 + 1;
    int greyPixels = 0;
    for (int x = 2; x < client.right - 2; ++x) {
        POINT s = OnSurface(combo, x, line);
        if (p.At(s.x, s.y) == grey) ++greyPixels;
    }
    // Every scanned pixel on that row must be the grey text colour, so the separator runs unbroken
    // from one side to the other.
    EXPECT_EQ(greyPixels, client.right - 4) << "see " << out;
    // Escape closes the dropped list before the dialog is destroyed.
    drive::Key(VK_ESCAPE);
    DestroyWindow(dialog);
    drive::Pump();
}

}  // namespace

namespace {

// Posts itself a message for every message it gets: a queue that never
// settles.
LRESULT RestlessProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Each WM_USER it handles posts another one, so the queue is never empty while the window
    // lives.
    if (message == WM_USER) PostMessageW(window, WM_USER, 0, 0);
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

TEST(RenderTest, APumpThatNeverSettlesSaysSo) {
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = RestlessProc;
    kind.lpszClassName = u"QzxRestless";
    RegisterClassExW(&kind);
    HWND window = CreateWindowExW(0, u"QzxRestless", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The first pump only clears the window's creation messages and must settle, showing the cap
    // is not reached in ordinary use.
    drive::Pump();
    EXPECT_FALSE(drive::PumpHitCap());
    PostMessageW(window, WM_USER, 0, 0);
    // Once the chain starts, Pump handles over 1000 messages and stops at its cap instead of
    // looping forever.
    EXPECT_GT(drive::Pump(), 1000);
    EXPECT_TRUE(drive::PumpHitCap());
    // Destroying the window drops its pending WM_USER, so the next pump settles and the flag
    // clears.
    DestroyWindow(window);
    drive::Pump();
    EXPECT_FALSE(drive::PumpHitCap());
}
