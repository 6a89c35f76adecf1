// The control kit on a page-like dialog: the subclass chain, reflection of
// notifications (+2024), option groups, owner-drawn combo items, the edit's
// committed text and bindings to a settings record, driven by clicks and keys.
#include "ui/controlkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/debug.h"
#include "platform/window/testing/dlgbuilder.h"
#include "platform/window/testing/uidriver.h"

namespace {

using platform::testing::DialogBuilder;
namespace drive = platform::testing;

// Control ids of the page template; kRadio2 and kRadio3 follow on as 202 and 203, and kAddress
// takes the kit's server-address id so that edit gets the address filter.
enum : int {
    kRadio1 = 201,
    kRadio2,
    kRadio3,
    kCheck = 210,
    kCombo = 220,
    kShortCombo = 221,
    kEdit = 230,
    kAddress = kServerAddressEditId,
    kList = 1190,
    kPicture = 240,
};

// The page's record: what the bindings move to and from the controls.
struct Settings {
    int check = 0;
    int comboValue = 0;
    EditText text{};
};

// The page data passed as the dialog's init parameter; kit is the dialog's subclass record, and
// handled logs each command value OnListDoubleClick receives.
struct Page {
    SubclassRecord* kit = nullptr;
    std::vector<int> handled;
};

// Set by SetUp so the free handler can reach the fixture's page.
Page* g_page = nullptr;
int g_commandResult = 1;

// Records the whole WPARAM (control id in the low word, notification code in the high word) and
// returns g_commandResult.
int OnListDoubleClick(HWND, WPARAM wParam, LPARAM) {
    g_page->handled.push_back(static_cast<int>(wParam));
    return g_commandResult;
}

// Acts only on WM_INITDIALOG and WM_DESTROY and returns FALSE for everything, so every other
// message gets default handling.
INT_PTR PageProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // As the page base does: the kit's dialog procedure goes in front of
        // this one, which keeps the page as its data.
        SubclassRecord* kit =
            SubclassWindow(dialog, reinterpret_cast<WNDPROC>(ReflectNotifications), DWLP_DLGPROC);
        SetSubclassData(dialog, reinterpret_cast<WNDPROC>(PageProc),
                        reinterpret_cast<void*>(lParam));
        auto* page = reinterpret_cast<Page*>(lParam);
        page->kit = kit;
        // Subclasses each child according to its kind; InstallsByKindAndRemovesHeadFirst checks
        // which procedure each child got.
        InstallKitOnChildren(kit);
        return TRUE;
    }
    if (message == WM_DESTROY) {
        // After the kit has taken its records off the children.
        if (SubclassRecord* kit =
                FindSubclassRecord(dialog, reinterpret_cast<WNDPROC>(ReflectNotifications))) {
            // The page pointer is cleared before the dialog's record is removed.
            SetSubclassData(dialog, reinterpret_cast<WNDPROC>(PageProc), nullptr);
            UnsubclassWindow(kit);
        }
    }
    return FALSE;
}

class KitTest : public ::testing::Test {
  protected:
    // Builds three radio buttons forming one group, a check box that starts its own group, two
    // owner-drawn combos with different drop heights, two edits, a list and a bitmap static.
    void SetUp() override {
        g_page = &page_;
        g_commandResult = 1;
        DialogBuilder b(WS_CHILD | WS_VISIBLE | DS_CONTROL, 0, 0, 260, 200, u"Page");
        b.Button(BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 5, 5, 60, 10, kRadio1, u"One")
            .Button(BS_AUTORADIOBUTTON, 5, 17, 60, 10, kRadio2, u"Two")
            .Button(BS_AUTORADIOBUTTON, 5, 29, 60, 10, kRadio3, u"Three")
            .Button(BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 5, 45, 60, 10, kCheck, u"Check")
            .Combo(CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | WS_VSCROLL | WS_GROUP | WS_TABSTOP,
                   80, 5, 90, 180, kCombo)
            .Combo(CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | WS_TABSTOP, 180, 5, 70, 30,
                   kShortCombo)
            .Edit(ES_AUTOHSCROLL | WS_TABSTOP, 5, 60, 60, 12, kEdit)
            .Edit(ES_AUTOHSCROLL | WS_TABSTOP, 5, 75, 60, 12, kAddress)
            .List(LBS_NOTIFY | WS_TABSTOP, 5, 90, 60, 40, kList)
            .Static(SS_BITMAP, 180, 150, 20, 20, kPicture, u"");
        // The owner uses the dialog class #32770, so the page sits inside a dialog-like parent.
        HWND owner = CreateWindowExW(0, u"#32770", u"Sheet", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400,
                                     nullptr, nullptr, nullptr, nullptr);
        owner_ = owner;
        dialog_ = CreateDialogIndirectParamW(nullptr, b.Template(), owner, PageProc,
                                             reinterpret_cast<LPARAM>(&page_));
        ASSERT_NE(dialog_, nullptr);
        // Lets the queued creation messages run before the test acts.
        drive::Pump();
    }
    void TearDown() override {
        // Destroying the owner destroys the page as well, which runs PageProc's WM_DESTROY
        // teardown.
        DestroyWindow(owner_);
        drive::Pump();
        // The record owns the edit text's buffer, so the buffer is freed here.
        EditTextFree(&settings_.text);
    }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }

    // Fills the kit combo as the page base does.
    void Fill(int id, int count) {
        // Item i is named "Option " plus the letter A + i, a backslash and the digit i % 10; the
        // suffix becomes user data, as in the "Letter\7" case. Each item's kit value is set to
        // 5000 + i, so item 2 holds 5002.
        for (int i = 0; i < count; ++i) {
            std::u16string text = u"Option " + std::u16string(1, static_cast<char16_t>(u'A' + i)) +
                                  u"\\" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
            LRESULT at = SendMessageW(Item(id), CB_ADDSTRING, 0,
                                      reinterpret_cast<LPARAM>(CreateComboItem(text.c_str())));
            // The combo is unsorted, so each item must land at the next index.
            ASSERT_EQ(at, i);
            SendMessageW(Item(id), KIT_SETVALUE, static_cast<WPARAM>(at), 5000 + i);
        }
    }

    Page page_;
    Settings settings_;
    HWND owner_ = nullptr;
    HWND dialog_ = nullptr;
};

TEST_F(KitTest, InstallsByKindAndRemovesHeadFirst) {
    EXPECT_EQ(GetWindowLongPtrW(Item(kRadio1), GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(RadioGroupProc));
    EXPECT_EQ(GetWindowLongPtrW(Item(kCheck), GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(CheckBoxProc));
    EXPECT_EQ(GetWindowLongPtrW(Item(kCombo), GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(KitComboProc));
    EXPECT_EQ(GetWindowLongPtrW(Item(kEdit), GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(FilteredEditProc));
    EXPECT_EQ(GetWindowLongPtrW(Item(kPicture), GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(PictureStaticProc));
    // The list box gets no kit procedure: ClassifyControl returns null for it.
    EXPECT_EQ(ClassifyControl(Item(kList)), nullptr);
    EXPECT_EQ(GetSubclassData(dialog_, reinterpret_cast<WNDPROC>(PageProc)), &page_);

    // The kind's procedure goes first, then OptionGroupProc; the button's own
    // procedure is back.
    HWND radio = Item(kRadio2);
    // GWLP_USERDATA holds the head of the child's record chain.
    SubclassRecord* head =
        reinterpret_cast<SubclassRecord*>(GetWindowLongPtrW(radio, GWLP_USERDATA));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->procedure, RadioGroupProc);
    EXPECT_EQ(head->next->procedure, OptionGroupProc);
    // The last record's previous pointer holds the procedure the button had before the kit was
    // installed.
    WNDPROC own = head->next->previous;
    // Removing from the head unwinds the whole chain: the original procedure comes back and the
    // user data is cleared.
    head->removeAll(radio);
    EXPECT_EQ(GetWindowLongPtrW(radio, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(own));
    EXPECT_EQ(GetWindowLongPtrW(radio, GWLP_USERDATA), 0);
    EXPECT_EQ(FindSubclassRecord(radio, OptionGroupProc), nullptr);
}

TEST_F(KitTest, RadioGroupFollowsClicksAndDisablesMembersWithData) {
    HWND one = Item(kRadio1);
    // The count belongs to the group and can be asked of any member; the group ends where the
    // check box's WS_GROUP begins.
    EXPECT_EQ(SendMessageW(one, KIT_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(Item(kRadio3), KIT_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(one, KIT_GETMEMBERID, 2, 0), kRadio3);
    // Nothing is selected before any click.
    EXPECT_EQ(SendMessageW(one, KIT_GETSELECTED, 0, 0), -1);
    EXPECT_EQ(SendMessageW(Item(kCheck), KIT_GETCOUNT, 0, 0), 1);  // a group of its own

    // Data 1 on member 2 disables kRadio3; setting it back to 0 enables it again.
    SendMessageW(one, KIT_SETDATA, 2, 1);
    EXPECT_FALSE(IsWindowEnabled(Item(kRadio3)));
    EXPECT_EQ(SendMessageW(Item(kRadio2), KIT_GETDATA, 2, 0), 1);

    drive::Click(Item(kRadio1));
    drive::Click(Item(kRadio2));
    // 1 is the index of kRadio2 within the group.
    EXPECT_EQ(SendMessageW(one, KIT_GETSELECTED, 0, 0), 1);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kRadio2), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kRadio1), BST_UNCHECKED);
    drive::Click(Item(kRadio3));  // disabled: nothing happens
    EXPECT_EQ(SendMessageW(one, KIT_GETSELECTED, 0, 0), 1);

    // Values belong to the page; selecting by value or id goes through the group.
    SendMessageW(one, KIT_SETVALUE, 0, 5077);
    // Although kRadio3 is asked, the value 5077 was set on member 0, so member 0 is selected.
    SendMessageW(Item(kRadio3), KIT_SELECTVALUE, 0, 5077);
    EXPECT_EQ(SendMessageW(one, KIT_GETSELECTED, 0, 0), 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kRadio1), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kRadio2), BST_UNCHECKED);
    SendMessageW(one, KIT_SELECTID, kRadio2, 0);
    EXPECT_EQ(SendMessageW(one, KIT_GETSELECTED, 0, 0), 1);
    SendMessageW(one, KIT_SETSELECTED, 7, 0);  // out of range: ignored
    EXPECT_EQ(SendMessageW(one, KIT_GETSELECTED, 0, 0), 1);
    SendMessageW(one, KIT_SETDATA, 2, 0);
    EXPECT_TRUE(IsWindowEnabled(Item(kRadio3)));
}

TEST_F(KitTest, ComboItemsCarryValuesStatesAndSeparators) {
    // The text after the backslash becomes userData and is removed from the text.
    ComboItem* named = CreateComboItem(u"Letter\\7");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::u16string(named->text), u"Letter");
    EXPECT_EQ(named->userData, 7);
    EXPECT_EQ(CreateComboItem(nullptr), nullptr);

    HWND combo = Item(kCombo);
    Fill(kCombo, 9);
    ASSERT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(named)), 9);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 9, 0), 7);
    char16_t text[32];
    // The length comes from the item's own text: 6 for "Letter". Index 10 is past the end, so the
    // text query gives CB_ERR and KIT_GETVALUE gives -1.
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 9, reinterpret_cast<LPARAM>(text)), 6);
    EXPECT_EQ(std::u16string(text), u"Letter");
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 10, reinterpret_cast<LPARAM>(text)), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, KIT_GETVALUE, 10, 0), -1);

    SendMessageW(combo, KIT_SETDATA, 4, 2);
    EXPECT_EQ(SendMessageW(combo, KIT_GETDATA, 4, 0), 2);
    // Finds the item whose value is 5003, which Fill put at index 3.
    SendMessageW(combo, KIT_SELECTVALUE_COMBO, 0, 5003);
    EXPECT_EQ(SendMessageW(combo, KIT_GETSELECTED, 0, 0), 3);

    // Items 3 and 5 of ten become 3 pixels taller; ceiling(6 / 10) = 1 pixel
    // goes to the first item.
    auto base = SendMessageW(combo, CB_GETITEMHEIGHT, 1, 0);
    // Returns 1 every time, but repeating it on item 5 adds no further height.
    EXPECT_EQ(SendMessageW(combo, KIT_SETSEPARATOR, 3, 0), 1);
    EXPECT_EQ(SendMessageW(combo, KIT_SETSEPARATOR, 5, 0), 1);
    EXPECT_EQ(SendMessageW(combo, KIT_SETSEPARATOR, 5, 0), 1);  // once only
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 3, 0), base + 3);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 5, 0), base + 3);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0), base + 1);

    // A list too short for the spread keeps the first item as it was.
    HWND shortCombo = Item(kShortCombo);
    Fill(kShortCombo, 10);
    auto shortBase = SendMessageW(shortCombo, CB_GETITEMHEIGHT, 1, 0);
    // The spread's extra pixel would go to item 0, yet item 0 stays at its base height.
    SendMessageW(shortCombo, KIT_SETSEPARATOR, 3, 0);
    EXPECT_EQ(SendMessageW(shortCombo, CB_GETITEMHEIGHT, 0, 0), shortBase);
    EXPECT_EQ(SendMessageW(shortCombo, CB_GETITEMHEIGHT, 3, 0), shortBase + 3);
}

TEST_F(KitTest, CommandTablesMatchTheWholeCommandValue) {
    // The key is the whole WPARAM: kList (1190) in the low word and LBN_DBLCLK (2) in the high
    // word, 2 * 65536 + 1190 = 132262.
    KitCommandEntry entries[] = {
        {static_cast<int>(MAKEWPARAM(kList, LBN_DBLCLK)), OnListDoubleClick}};
    EXPECT_EQ(static_cast<int>(MAKEWPARAM(kList, LBN_DBLCLK)), 132262);
    AddCommandHandlers(page_.kit, entries, 1);
    HWND list = Item(kList);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"entry"));
    drive::SelectListItem(list, 0);  // LBN_SELCHANGE: not this entry
    EXPECT_TRUE(page_.handled.empty());
    // The posted double-click makes the list send LBN_DBLCLK through the dialog to the command
    // table.
    PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 2));
    drive::Pump();
    EXPECT_EQ(page_.handled, (std::vector<int>{132262}));
    // A command from another control with the same code is not matched.
    SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(kList + 1, LBN_DBLCLK),
                 reinterpret_cast<LPARAM>(list));
    EXPECT_EQ(page_.handled.size(), 1u);
}

// Counts how many times each binding's exchange function runs.
int g_exchanges[2];
void CountFirst(HWND, int, void*, int) {
    ++g_exchanges[0];
}
void CountSecond(HWND, int, void*, int) {
    ++g_exchanges[1];
}

TEST_F(KitTest, BindingsMoveASettingsRecordThroughClicksAndKeys) {
    g_exchanges[0] = g_exchanges[1] = 0;
    KitDataBinding first[] = {{kCheck, nullptr, CountFirst}};
    KitDataBinding second[] = {{kCheck, nullptr, CountSecond}};
    SetDataBindings(page_.kit, first, 1);
    SetDataBindings(page_.kit, second, 1);  // replaces the first array
    // Runs each binding of the current array once, so only the second array's function is counted.
    ExchangeData(page_.kit, dialog_, kFromControl);
    EXPECT_EQ(g_exchanges[0], 0);
    EXPECT_EQ(g_exchanges[1], 1);

    Fill(kCombo, 4);
    settings_.check = 1;
    settings_.comboValue = 5002;
    EditTextAssign(&settings_.text, u"server");
    // Each binding pairs a control id with a field and the function that moves it; kToControl
    // ticks the box, selects the combo item holding 5002 (index 2) and fills the edit.
    KitDataBinding bindings[] = {{kCheck, &settings_.check, ExchangeCheckBox},
                                 {kCombo, &settings_.comboValue, ExchangeComboValue},
                                 {kEdit, &settings_.text, ExchangeEditText}};
    SetDataBindings(page_.kit, bindings, 3);
    ExchangeData(page_.kit, dialog_, kToControl);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kCheck), BST_CHECKED);
    EXPECT_EQ(SendMessageW(Item(kCombo), KIT_GETSELECTED, 0, 0), 2);
    char16_t text[32];
    GetDlgItemTextW(dialog_, kEdit, text, 32);
    EXPECT_EQ(std::u16string(text), u"server");

    // The click unticks the box, combo item 3 holds 5003, and the typed "-2" is not yet committed.
    drive::Click(Item(kCheck));
    drive::SelectComboItem(Item(kCombo), 3);
    drive::Click(Item(kEdit));
    drive::Type(u"-2");
    // Typed but not committed: the record keeps the committed text.
    ExchangeData(page_.kit, dialog_, kFromControl);
    EXPECT_EQ(settings_.check, 0);
    EXPECT_EQ(settings_.comboValue, 5003);
    EXPECT_EQ(std::u16string(settings_.text.buffer), u"server");
    // Return commits (the edit never sees the key). In a dialog the dialog
    // manager takes Return for the default button, so it is sent directly.
    EXPECT_EQ(SendMessageW(Item(kEdit), WM_KEYDOWN, VK_RETURN, 0), 1);
    ExchangeData(page_.kit, dialog_, kFromControl);
    EXPECT_EQ(std::u16string(settings_.text.buffer), u"server-2");

    // Focus leaving commits too; key releases commit once asked to.
    drive::Type(u"x");
    drive::Tab();
    ExchangeData(page_.kit, dialog_, kFromControl);
    EXPECT_EQ(std::u16string(settings_.text.buffer), u"server-2x");
    // With commit-on-key-up turned on, releasing End commits the typed "y".
    SendMessageW(Item(kEdit), KIT_COMMITONKEYUP, 1, 0);
    SetFocus(Item(kEdit));
    drive::Type(u"y");
    drive::Key(VK_END);
    ExchangeData(page_.kit, dialog_, kFromControl);
    EXPECT_EQ(std::u16string(settings_.text.buffer), u"server-2xy");
}

TEST_F(KitTest, ServerAddressEditTakesOnlyAddressCharacters) {
    SetFocus(Item(kAddress));
    drive::Type(u"10.0.0.1:80 host-A");
    char16_t text[32];
    GetDlgItemTextW(dialog_, kAddress, text, 32);
    // The address edit drops ':' and spaces while digits, letters, '.' and '-' pass through; the
    // plain edit below keeps every character.
    EXPECT_EQ(std::u16string(text), u"10.0.0.180host-A");
    SetFocus(Item(kEdit));
    drive::Type(u"a:b");
    GetDlgItemTextW(dialog_, kEdit, text, 32);
    EXPECT_EQ(std::u16string(text), u"a:b");
}

TEST_F(KitTest, OwnerDrawingIsReflectedToTheCombo) {
    HWND combo = Item(kCombo);
    Fill(kCombo, 3);
    SendMessageW(combo, KIT_SETDATA, 1, 1);
    // The dialog's WM_DRAWITEM for the combo reaches the kit as 2067.
    DRAWITEMSTRUCT dis{ODT_COMBOBOX,       kCombo, 1, ODA_DRAWENTIRE, 0, combo, nullptr,
                       RECT{0, 0, 50, 14}, 0};
    dis.itemData =
        static_cast<std::uintptr_t>(SendMessageW(combo, CB_GETCURSEL, 0, 0) == CB_ERR ? 0 : 0);
    // A real device context of the combo gives the drawing a surface.
    HDC dc = GetDC(combo);
    dis.hDC = dc;
    dis.itemData = reinterpret_cast<std::uintptr_t>(CreateComboItem(u"x"));
    EXPECT_EQ(SendMessageW(dialog_, WM_DRAWITEM, kCombo, reinterpret_cast<LPARAM>(&dis)),
              0);  // DWLP_MSGRESULT
    // The item was created only for this call, so the test frees it.
    FreeComboItem(reinterpret_cast<ComboItem*>(dis.itemData));
    ReleaseDC(combo, dc);
    // Measuring takes the same reflected path and must produce a nonzero height.
    MEASUREITEMSTRUCT mis{ODT_COMBOBOX, kCombo, 0, 0, 0, 0};
    SendMessageW(dialog_, WM_MEASUREITEM, kCombo, reinterpret_cast<LPARAM>(&mis));
    EXPECT_GT(mis.itemHeight, 0u);
}

TEST_F(KitTest, DebugTraceFormatsIntoTheDebuggerChannel) {
    // Drains earlier output, so the second call returns only these two lines.
    platform::TakeDebugOutput();
    DebugTrace(u"Settings Changed\n");
    // The format follows printf, with %s taking a wide string.
    DebugTrace(u"%d-%s", 42, u"x");
    EXPECT_EQ(platform::TakeDebugOutput(),
              (std::vector<std::u16string>{u"Settings Changed\n", u"42-x"}));
}

}  // namespace
