// The question about the installable options: its texts from the language
// module (hostile ones shown as they stand), and what OK and Cancel record.
#include <gtest/gtest.h>

#include <string>

#include "model/regutil.h"
#include "platform/base/text.h"
#include "platform/kernel/registry.h"
#include "platform/window/dialog.h"
#include "ui/confirmdlg.h"
#include "ui/tests/sheetfixture.h"

namespace {

// What Act does to the dialog and what it reads back: whether to tick the do-not-ask box, which
// button to press, and the caption and message it found.
struct Action {
    bool tick = false;
    int button = IDOK;
    std::string caption;
    std::string message;
};
// Shared with the timer callback, so each test resets it before calling Show.
Action g_action;

// Plays the user once the dialog runs its modal loop.
void Act(HWND, UINT, UINT_PTR id, DWORD) {
    // Killed first so the callback runs once per Show; the timer fires inside the modal loop, so
    // the active window is the message box.
    KillTimer(nullptr, id);
    HWND dialog = GetActiveWindow();
    char16_t text[512] = {};
    GetWindowTextW(dialog, text, 512);
    g_action.caption = platform::Utf16ToUtf8(text);
    GetDlgItemTextW(dialog, ui::CMessageBox::kMessageControl, text, 512);
    g_action.message = platform::Utf16ToUtf8(text);
    if (g_action.tick) CheckDlgButton(dialog, ui::CMessageBox::kDoNotAskControl, BST_CHECKED);
    // Queued rather than sent, so the modal loop handles the button press after the texts have
    // been read.
    PostMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(g_action.button), 0);
}

TEST(ConfirmDialog, OnlyOkWithTheBoxTickedIsRemembered) {
    struct Case {
        const char* name;
        bool tick;
        int button;
        DWORD recorded;
    };
    // Only OK with the box ticked stores 1; the other cases write nothing, so ReadDWORD falls back
    // to its default of -1.
    const Case cases[] = {{"ConfirmTickOk", true, IDOK, 1},
                          {"ConfirmOk", false, IDOK, static_cast<DWORD>(-1)},
                          {"ConfirmTickCancel", true, IDCANCEL, static_cast<DWORD>(-1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uitest::SheetFixture f(c.name);
        ASSERT_EQ(f.Init(), S_OK);
        const std::u16string key = ui::SheetKeyPath(f.ppd.c_str());
        // The key is the model's (by the PPD's name), shared by the cases.
        RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        g_action = Action{c.tick, c.button, {}, {}};
        // A one-shot thread timer with no window; it can only fire once Show has entered its modal
        // loop.
        SetTimer(nullptr, 0, 1, Act);
        ui::CMessageBox box(f.Context()->Pages().front().get(), nullptr);
        EXPECT_EQ(box.Show(), c.button);
        EXPECT_EQ(g_action.caption, "Installable options");
        EXPECT_EQ(g_action.message,
                  "The installable options of Zarna PS came from the print server. Check them on "
                  "the printer's Installed Options page of Zarna PS.");
        model::GPRegUtil reg(HKEY_CURRENT_USER, key.c_str());
        EXPECT_EQ(reg.ReadDWORD(u"QZConfirmInstallablesDialog", static_cast<DWORD>(-1)),
                  c.recorded);
    }
}

TEST(ConfirmDialog, HostileTextsAreShownAsTheyStand) {
    uitest::FolderSpec spec;
    spec.damagedLanguage = true;
    uitest::SheetFixture f("ConfirmDamaged", spec);
    ASSERT_EQ(f.Init(), S_OK);
    ASSERT_FALSE(f.Context()->Pages().empty());
    g_action = Action{false, IDCANCEL, {}, {}};
    SetTimer(nullptr, 0, 1, Act);
    ui::CMessageBox box(f.Context()->Pages().front().get(), nullptr);
    EXPECT_EQ(box.Show(), IDCANCEL);
    // The format specifiers reach the controls as literal text in both the caption and the
    // message.
    EXPECT_EQ(g_action.caption, "%n%n%n");
    EXPECT_EQ(g_action.message, "Zarna PS%nZarna PS%x%p %999999s");
}

}  // namespace
