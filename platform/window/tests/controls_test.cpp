// The standard controls driven as a user drives them: clicks, keys and
// typing through the test driver, checked by state and by the notifications
// their dialog receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/testing/dlgbuilder.h"
#include "platform/window/testing/uidriver.h"

namespace {

using platform::testing::DialogBuilder;
namespace drive = platform::testing;

// Holds one WM_COMMAND as the dialog saw it: the control id from the low word and the notification
// code from the high word.
struct Notice {
    int id;
    int code;
    bool operator==(const Notice&) const = default;
};

// Shared by the dialog procedure and the tests; SetUp empties all three before each test.
std::vector<Notice> g_notices;
std::vector<MEASUREITEMSTRUCT> g_measured;
std::vector<DRAWITEMSTRUCT> g_drawn;

INT_PTR Recorder(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Returning TRUE lets the dialog give the focus to its first tab stop, which the edit test
        // relies on.
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            g_notices.push_back({LOWORD(wParam), HIWORD(wParam)});
            // Commands are only recorded and never end the dialog, so Return and Escape leave it
            // open for the later steps.
            return TRUE;
        case WM_MEASUREITEM: {
            auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            g_measured.push_back(*mis);
            // Gives height 16 to the selection field (itemID -1) and 12 plus the index to each
            // item, so item 1 measures 13.
            mis->itemHeight = mis->itemID == static_cast<UINT>(-1) ? 16 : 12 + mis->itemID;
            return TRUE;
        }
        case WM_DRAWITEM:
            // Copies the structure because it lives only for the duration of the message.
            g_drawn.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        default:
            return FALSE;
    }
}

// Only the notifications of one kind.
std::vector<Notice> Codes(int id) {
    // Keeps the notices from the control with this id, in the order they arrived.
    std::vector<Notice> out;
    for (auto& n : g_notices) {
        if (n.id == id) out.push_back(n);
    }
    return out;
}

class ControlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_notices.clear();
        g_measured.clear();
        g_drawn.clear();
    }
    void TearDown() override {
        // Destroying the dialog and then pumping drains its queued messages, so they cannot reach
        // the next test's records.
        if (dialog_) DestroyWindow(dialog_);
        drive::Pump();
    }
    HWND Make(DialogBuilder& b) {
        // b must outlive this call because the template points into its buffer. Notices from
        // creation are cleared after the pump, so each test starts from user input only.
        dialog_ = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, Recorder, 0);
        drive::Pump();
        g_notices.clear();
        return dialog_;
    }
    HWND dialog_ = nullptr;
};

TEST_F(ControlsTest, RadioGroupsAndCheckBoxesFollowClicksAndArrows) {
    DialogBuilder b(WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, u"Options");
    b.Button(BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 5, 5, 60, 10, 11, u"One")
        .Button(BS_AUTORADIOBUTTON, 5, 20, 60, 10, 12, u"Two")
        .Button(BS_AUTORADIOBUTTON, 5, 35, 60, 10, 13, u"Three")
        .Button(BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 80, 5, 60, 10, 20, u"Check")
        .Button(BS_CHECKBOX | WS_TABSTOP, 80, 20, 60, 10, 21, u"Manual");
    HWND d = Make(b);
    // Starts the group with One checked, so the click on Three has a button to uncheck.
    CheckRadioButton(d, 11, 13, 11);
    EXPECT_EQ(IsDlgButtonChecked(d, 11), BST_CHECKED);

    drive::Click(GetDlgItem(d, 13));
    EXPECT_EQ(IsDlgButtonChecked(d, 11), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(d, 13), BST_CHECKED);
    EXPECT_EQ(Codes(13), (std::vector<Notice>{{13, BN_CLICKED}}));
    // Clicking a radio button also gives it the focus, which the arrow key below starts from.
    EXPECT_EQ(GetFocus(), GetDlgItem(d, 13));

    // An arrow key moves within the group and checks the radio it reaches.
    drive::Key(VK_UP);
    EXPECT_EQ(GetFocus(), GetDlgItem(d, 12));
    EXPECT_EQ(IsDlgButtonChecked(d, 12), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(d, 13), BST_UNCHECKED);

    drive::Click(GetDlgItem(d, 20));
    EXPECT_EQ(IsDlgButtonChecked(d, 20), BST_CHECKED);
    drive::Key(VK_SPACE);  // the focused check box toggles on the space bar
    EXPECT_EQ(IsDlgButtonChecked(d, 20), BST_UNCHECKED);
    drive::Click(GetDlgItem(d, 21));
    EXPECT_EQ(IsDlgButtonChecked(d, 21), BST_UNCHECKED);  // a manual box only notifies
    EXPECT_EQ(Codes(21), (std::vector<Notice>{{21, BN_CLICKED}}));

    // A disabled button is not clicked.
    EnableWindow(GetDlgItem(d, 11), FALSE);
    g_notices.clear();
    // ClickAt finds the target disabled and sends nothing, so there is no notice and no check.
    drive::Click(GetDlgItem(d, 11));
    EXPECT_TRUE(g_notices.empty());
    EXPECT_EQ(IsDlgButtonChecked(d, 11), BST_UNCHECKED);
}

TEST_F(ControlsTest, TabReturnAndEscapeGoThroughTheDialogManager) {
    DialogBuilder b(WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, u"Keys");
    b.Edit(WS_TABSTOP, 5, 5, 80, 12, 30)
        .Static(SS_LEFT, 5, 20, 80, 8, 31, u"Label")
        .Edit(WS_TABSTOP | ES_NUMBER, 5, 30, 80, 12, 32)
        .Button(BS_DEFPUSHBUTTON | WS_TABSTOP, 5, 60, 50, 14, IDOK, u"OK")
        .Button(BS_PUSHBUTTON | WS_TABSTOP, 60, 60, 50, 14, IDCANCEL, u"Cancel");
    HWND d = Make(b);
    EXPECT_EQ(GetFocus(), GetDlgItem(d, 30));
    drive::Type(u"ab");
    drive::Key(VK_BACK);
    char16_t text[16];
    GetDlgItemTextW(d, 30, text, 16);
    EXPECT_EQ(std::u16string(text), u"a");
    std::vector<Notice> three;
    // Typing a, then b, then Backspace changes the text three times, each change giving EN_UPDATE
    // then EN_CHANGE: six notices.
    for (int i = 0; i < 3; ++i) three.insert(three.end(), {{30, EN_UPDATE}, {30, EN_CHANGE}});
    EXPECT_EQ(Codes(30), three);

    drive::Tab();
    EXPECT_EQ(GetFocus(), GetDlgItem(d, 32));  // the static is no tab stop
    drive::Type(u"4x2");
    BOOL ok = FALSE;
    EXPECT_EQ(GetDlgItemInt(d, 32, &ok, FALSE), 42u);  // ES_NUMBER drops the letter
    EXPECT_TRUE(ok);
    drive::Tab(true);
    EXPECT_EQ(GetFocus(), GetDlgItem(d, 30));
    // Both start at 9, so the checks prove that EM_GETSEL wrote them.
    DWORD from = 9, to = 9;
    SendDlgItemMessageW(d, 30, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                        reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 0u);  // tabbing into an edit selects its text
    EXPECT_EQ(to, 1u);
    drive::Type(u"z");  // and typing replaces the selection
    GetDlgItemTextW(d, 30, text, 16);
    EXPECT_EQ(std::u16string(text), u"z");

    g_notices.clear();
    drive::Key(VK_RETURN);
    drive::Key(VK_ESCAPE);
    std::vector<Notice> commands;
    for (auto& n : g_notices) {
        if (n.id == IDOK || n.id == IDCANCEL) commands.push_back(n);
    }
    // Return clicks the default push button and Escape clicks Cancel, each reported as BN_CLICKED
    // from its id.
    EXPECT_EQ(commands, (std::vector<Notice>{{IDOK, BN_CLICKED}, {IDCANCEL, BN_CLICKED}}));

    // With a limit of 3 the fourth character is refused, and that refusal is the last notice.
    SendDlgItemMessageW(d, 30, EM_LIMITTEXT, 3, 0);
    SetDlgItemTextW(d, 30, u"");
    SetFocus(GetDlgItem(d, 30));
    g_notices.clear();
    drive::Type(u"abcd");
    GetDlgItemTextW(d, 30, text, 16);
    EXPECT_EQ(std::u16string(text), u"abc");
    EXPECT_EQ(Codes(30).back(), (Notice{30, EN_MAXTEXT}));
}

TEST_F(ControlsTest, ComboAndListSelectionsNotifyInOrder) {
    DialogBuilder b(WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, u"Lists");
    b.Combo(CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_TABSTOP, 5, 5, 100, 80, 40)
        .List(LBS_NOTIFY | WS_TABSTOP, 110, 5, 80, 60, 41);
    HWND d = Make(b);
    HWND combo = GetDlgItem(d, 40);
    for (const char16_t* s : {u"Alpha", u"Beta", u"Gamma"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 3);
    // An index past the end returns CB_ERR and leaves nothing selected, as the next check shows.
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 0, 0), 0);
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 7, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    // A search from -1 starts at the first item, and the match ignores case, so beta finds Beta at
    // index 1.
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(u"beta")),
              1);
    g_notices.clear();
    drive::SelectComboItem(combo, 2);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
    EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(Codes(40),
              (std::vector<Notice>{
                  {40, CBN_DROPDOWN}, {40, CBN_SELCHANGE}, {40, CBN_SELENDOK}, {40, CBN_CLOSEUP}}));
    char16_t text[16];
    // The answer is the text length without its terminator: 5 for Gamma.
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), 5);
    EXPECT_EQ(std::u16string(text), u"Gamma");
    // With the list closed, Up moves the selection from 2 to 1.
    drive::Key(VK_UP);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    // Opening the list and clicking elsewhere cancels it.
    drive::Click(combo);
    g_notices.clear();
    drive::ClickAt(d, 5, 140);
    EXPECT_EQ(Codes(40), (std::vector<Notice>{{40, CBN_SELENDCANCEL}, {40, CBN_CLOSEUP}}));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);

    HWND list = GetDlgItem(d, 41);
    for (const char16_t* s : {u"x", u"y"})
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    g_notices.clear();
    // LBS_NOTIFY is what makes the click report LBN_SELCHANGE.
    drive::SelectListItem(list, 1);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(Codes(41).back(), (Notice{41, LBN_SELCHANGE}));
}

TEST_F(ControlsTest, OwnerDrawnCombosAreMeasuredAndDrawnByTheirDialog) {
    DialogBuilder b(WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, u"Owner");
    b.Combo(CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | WS_TABSTOP, 5, 5, 100, 80, 50)
        .Button(BS_OWNERDRAW | WS_TABSTOP, 5, 100, 50, 14, 51, u"");
    HWND d = Make(b);
    HWND combo = GetDlgItem(d, 50);
    ASSERT_FALSE(g_measured.empty());
    EXPECT_EQ(g_measured.front().itemID, static_cast<UINT>(-1));  // the selection field first
    // 16 is Recorder's answer for itemID -1, kept as the selection field's height.
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 16);
    g_measured.clear();
    int dummy[2];
    // Without CBS_HASSTRINGS the pointer is stored as item data, and each add is measured at once
    // with that data.
    EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(&dummy[0])), 0);
    EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(&dummy[1])), 1);
    ASSERT_EQ(g_measured.size(), 2u);
    EXPECT_EQ(g_measured[1].itemData, reinterpret_cast<std::uintptr_t>(&dummy[1]));
    // Recorder gave item 1 a height of 12 + 1.
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 1, 0), 13);
    // Without CBS_HASSTRINGS an item's "text" is its data.
    std::uintptr_t data = 0;
    // The answer 8 matches the size of the pointer-sized data copied into data.
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(&data)), 8);
    EXPECT_EQ(data, reinterpret_cast<std::uintptr_t>(&dummy[1]));
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 0, 0), reinterpret_cast<LRESULT>(&dummy[0]));

    g_drawn.clear();
    // Render paints the whole tree, so the owner-drawn combo field and button each ask their
    // dialog to draw.
    drive::Render(d);
    bool field = false;
    bool button = false;
    for (auto& dis : g_drawn) {
        // ODS_COMBOBOXEDIT marks the selection field, as opposed to an item of the dropped list.
        if (dis.CtlID == 50 && (dis.itemState & ODS_COMBOBOXEDIT)) {
            field = true;
            EXPECT_EQ(dis.itemID, static_cast<UINT>(-1));
            EXPECT_EQ(dis.itemData, static_cast<std::uintptr_t>(-1));  // nothing selected
        }
        if (dis.CtlID == 51)
            button = button || (dis.CtlType == ODT_BUTTON && dis.itemAction == ODA_DRAWENTIRE);
    }
    EXPECT_TRUE(field);
    EXPECT_TRUE(button);

    // The dropped list draws every item, the selected one with ODS_SELECTED.
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    // Opens the list so that its items are painted as well.
    drive::Click(combo);
    g_drawn.clear();
    drive::Render(d);
    std::vector<std::pair<UINT, UINT>> items;
    for (auto& dis : g_drawn) {
        if (dis.CtlID == 50 && !(dis.itemState & ODS_COMBOBOXEDIT))
            items.emplace_back(dis.itemID, dis.itemState);
    }
    // Item 0 is drawn with no state bits, so only the selected item carries any.
    EXPECT_EQ(items, (std::vector<std::pair<UINT, UINT>>{{0u, 0u}, {1u, ODS_SELECTED}}));
    // Escape closes the dropped list without ending the dialog.
    drive::Key(VK_ESCAPE);
    EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
}

}  // namespace
