// The window manager and the dialog manager: message order, long values and
// subclassing, queues across threads, timers, hooks, focus and templates.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/window/dialog.h"
#include "platform/window/shell.h"
#include "platform/window/testing/dlgbuilder.h"
#include "platform/window/testing/uidriver.h"
#include "platform/window/window.h"

namespace {

using platform::testing::DialogBuilder;

// One logged message, compared by window name and message number; PrintTo makes gtest print a
// failing entry as name:0xmessage.
struct Entry {
    std::string who;
    UINT message;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.who << ":0x" << std::hex << e.message;
}

// Messages logged by LoggingProc and LoggingDialog in arrival order; tests clear it right before
// the step they check.
std::vector<Entry> g_log;
// Each window handle with the title it was created with, added at WM_NCCREATE and cleared by
// SetUp.
std::vector<std::pair<HWND, std::string>> g_names;
// Left out of the log so expected sequences need not list paint, hit-test, cursor, colour, font
// and text queries.
std::vector<UINT> g_ignored = {WM_NCHITTEST,   WM_SETCURSOR,    WM_GETTEXT,     WM_GETTEXTLENGTH,
                               WM_NCPAINT,     WM_ERASEBKGND,   WM_PAINT,       WM_CTLCOLORSTATIC,
                               WM_CTLCOLORBTN, WM_CTLCOLOREDIT, WM_CTLCOLORDLG, WM_CTLCOLORLISTBOX,
                               WM_GETDLGCODE,  WM_GETFONT};

// The name of the window being made, before its WM_NCCREATE names it.
std::string g_creating;

// A window not yet through WM_NCCREATE, such as the top window getting WM_GETMINMAXINFO, is logged
// under g_creating.
std::string NameOf(HWND w) {
    for (auto& [h, n] : g_names) {
        if (h == w) return n;
    }
    return g_creating;
}

bool Ignored(UINT message) {
    for (UINT m : g_ignored) {
        if (m == message) return true;
    }
    return false;
}

// Procedure of the QzxLogging class: names a window from its CREATESTRUCT title at WM_NCCREATE,
// logs each message not ignored and leaves all behaviour to DefWindowProcW; titles are narrowed
// one unit at a time, which keeps the ASCII names used here intact.
LRESULT LoggingProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        std::u16string name = cs->lpszName ? cs->lpszName : u"";
        g_names.emplace_back(w, std::string(name.begin(), name.end()));
    }
    if (!Ignored(message)) g_log.push_back({NameOf(w), message});
    return DefWindowProcW(w, message, wParam, lParam);
}

// Registers the class once per process; the static flag stops later fixtures registering again,
// and ASSERT_NE is allowed because the function returns void.
void RegisterLogging() {
    static bool done = false;
    if (done) return;
    done = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = u"QzxLogging";
    ASSERT_NE(RegisterClassExW(&wc), 0);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterLogging();
        g_log.clear();
        g_names.clear();
        // Drains message-box calls from earlier tests, so counts taken later start from nothing.
        platform::TakeMessageBoxCalls();
    }
    void TearDown() override { platform::testing::Pump(); }
};

// Turns a braced list into a vector so table rows can carry expected sequences.
std::vector<Entry> Expect(std::initializer_list<Entry> e) {
    return std::vector<Entry>(e);
}

TEST_F(WindowTest, CreationAndDestructionFollowThePlatformsOrder) {
    struct Case {
        const char* what;
        bool visible;
        std::vector<Entry> create;
        std::vector<Entry> destroy;
    };
    // The rows differ only in WS_VISIBLE on the top window: visible, it is shown, activated and
    // focused within its own creation, before the child exists, and is deactivated and loses focus
    // before WM_DESTROY; either way WM_DESTROY runs parent first and WM_NCDESTROY child first.
    const Case cases[] = {
        {"hidden top-level window with a child", false,
         Expect({{"top", WM_GETMINMAXINFO},
                 {"top", WM_NCCREATE},
                 {"top", WM_NCCALCSIZE},
                 {"top", WM_CREATE},
                 {"top", WM_SIZE},
                 {"top", WM_MOVE},
                 {"child", WM_NCCREATE},
                 {"child", WM_NCCALCSIZE},
                 {"child", WM_CREATE},
                 {"child", WM_SIZE},
                 {"child", WM_MOVE},
                 {"top", WM_PARENTNOTIFY},
                 {"child", WM_SHOWWINDOW},
                 {"child", WM_WINDOWPOSCHANGING},
                 {"child", WM_WINDOWPOSCHANGED}}),
         Expect({{"top", WM_DESTROY},
                 {"child", WM_DESTROY},
                 {"child", WM_NCDESTROY},
                 {"top", WM_NCDESTROY}})},
        {"visible top-level window with a child", true,
         Expect({{"top", WM_GETMINMAXINFO},
                 {"top", WM_NCCREATE},
                 {"top", WM_NCCALCSIZE},
                 {"top", WM_CREATE},
                 {"top", WM_SIZE},
                 {"top", WM_MOVE},
                 {"top", WM_SHOWWINDOW},
                 {"top", WM_WINDOWPOSCHANGING},
                 {"top", WM_ACTIVATEAPP},
                 {"top", WM_NCACTIVATE},
                 {"top", WM_ACTIVATE},
                 {"top", WM_SETFOCUS},
                 {"top", WM_WINDOWPOSCHANGED},
                 {"child", WM_NCCREATE},
                 {"child", WM_NCCALCSIZE},
                 {"child", WM_CREATE},
                 {"child", WM_SIZE},
                 {"child", WM_MOVE},
                 {"top", WM_PARENTNOTIFY},
                 {"child", WM_SHOWWINDOW},
                 {"child", WM_WINDOWPOSCHANGING},
                 {"child", WM_WINDOWPOSCHANGED}}),
         Expect({{"top", WM_WINDOWPOSCHANGING},
                 {"top", WM_WINDOWPOSCHANGED},
                 {"top", WM_NCACTIVATE},
                 {"top", WM_ACTIVATE},
                 {"top", WM_ACTIVATEAPP},
                 {"top", WM_KILLFOCUS},
                 {"top", WM_DESTROY},
                 {"child", WM_DESTROY},
                 {"child", WM_NCDESTROY},
                 {"top", WM_NCDESTROY}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_log.clear();
        // WM_GETMINMAXINFO reaches the top window before WM_NCCREATE names it, so the name is set
        // beforehand; the child's first logged message is WM_NCCREATE.
        g_creating = "top";
        HWND top = CreateWindowExW(0, u"QzxLogging", u"top",
                                   WS_POPUP | WS_CAPTION | (c.visible ? WS_VISIBLE : 0), 10, 10,
                                   200, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(top, nullptr);
        // The child's creation sends WM_PARENTNOTIFY to the top after its own WM_MOVE, and only
        // then is the child shown.
        HWND child = CreateWindowExW(0, u"QzxLogging", u"child", WS_CHILD | WS_VISIBLE, 5, 5, 50,
                                     20, top, reinterpret_cast<HMENU>(7), nullptr, nullptr);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(g_log, c.create);
        g_log.clear();
        EXPECT_TRUE(DestroyWindow(top));
        EXPECT_EQ(g_log, c.destroy);
        // Destroying the parent takes the child with it.
        EXPECT_FALSE(IsWindow(top));
        EXPECT_FALSE(IsWindow(child));
        EXPECT_EQ(GetActiveWindow(), nullptr);
        EXPECT_EQ(GetFocus(), nullptr);
    }
}

// A dialog procedure that logs what it is given and answers notifications
// through DWLP_MSGRESULT.
INT_PTR LoggingDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!Ignored(message)) g_log.push_back({"dlg", message});
    // TRUE lets the dialog manager give the focus to the first tab stop, the edit with id 100, as
    // checked after creation.
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_NOTIFY) {
        // A dialog procedure's return only says whether it handled the message; what SendMessageW
        // returns is taken from DWLP_MSGRESULT, here 1234.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1234);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) {
        EndDialog(dialog, 42);
        return TRUE;
    }
    (void)lParam;
    return FALSE;
}

TEST_F(WindowTest, DialogSeesInitActivateCommandNotifyAndDestroyInOrder) {
    DialogBuilder b(WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 160, 80, u"Dialog");
    b.Edit(WS_TABSTOP, 10, 10, 80, 12, 100)
        .Button(BS_DEFPUSHBUTTON | WS_TABSTOP, 10, 40, 50, 14, IDOK, u"OK");
    HWND dialog = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, LoggingDialog, 0);
    ASSERT_NE(dialog, nullptr);
    // WM_SETFONT comes before WM_INITDIALOG, and showing and activation follow initialisation,
    // ending with WM_WINDOWPOSCHANGED.
    EXPECT_EQ(g_log, Expect({{"dlg", WM_SETFONT},
                             {"dlg", WM_INITDIALOG},
                             {"dlg", WM_SHOWWINDOW},
                             {"dlg", WM_WINDOWPOSCHANGING},
                             {"dlg", WM_ACTIVATEAPP},
                             {"dlg", WM_NCACTIVATE},
                             {"dlg", WM_ACTIVATE},
                             {"dlg", WM_COMMAND},
                             {"dlg", WM_WINDOWPOSCHANGED}}));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 100));

    g_log.clear();
    // The notification code is arbitrary; LoggingDialog answers every WM_NOTIFY alike.
    NMHDR header{GetDlgItem(dialog, 100), 100, static_cast<UINT>(-2)};
    EXPECT_EQ(SendMessageW(dialog, WM_NOTIFY, 100, reinterpret_cast<LPARAM>(&header)), 1234);
    EXPECT_EQ(g_log, Expect({{"dlg", WM_NOTIFY}}));

    g_log.clear();
    platform::testing::Click(GetDlgItem(dialog, IDOK));
    std::vector<Entry> commands;
    // The click also brings focus traffic; only WM_COMMAND entries are counted.
    for (auto& e : g_log) {
        if (e.message == WM_COMMAND) commands.push_back(e);
    }
    // EN_KILLFOCUS of the edit, then the click.
    EXPECT_EQ(commands.size(), 2u);

    g_log.clear();
    EXPECT_TRUE(DestroyWindow(dialog));
    EXPECT_EQ(g_log, Expect({{"dlg", WM_WINDOWPOSCHANGING},
                             {"dlg", WM_WINDOWPOSCHANGED},
                             {"dlg", WM_NCACTIVATE},
                             {"dlg", WM_ACTIVATE},
                             {"dlg", WM_ACTIVATEAPP},
                             {"dlg", WM_DESTROY},
                             {"dlg", WM_NCDESTROY}}));
}

TEST_F(WindowTest, ModalDialogRunsUntilEndDialogAndFreesItsOwner) {
    HWND owner = CreateWindowExW(0, u"QzxLogging", u"owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0,
                                 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    DialogBuilder b(WS_POPUP | WS_CAPTION, 0, 0, 160, 80, u"Modal");
    b.Button(BS_DEFPUSHBUTTON | WS_TABSTOP, 10, 40, 50, 14, IDOK, u"OK");
    // The hook and the dialog procedure are captureless lambdas turned into function pointers, so
    // what they share with the test lives in function-level statics.
    static HWND s_owner;
    static bool s_ownerDisabled;
    static HHOOK s_hook;
    s_owner = owner;
    s_ownerDisabled = false;
    // Once the dialog's queue has gone idle (the owner has had WM_ENTERIDLE),
    // Return presses its default button, which ends it.
    s_hook = SetWindowsHookExW(
        WH_FOREGROUNDIDLE,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            // Fires while the modal loop waits; once the focus has left the owner for the dialog,
            // it posts Return to the focused control and unhooks itself so this happens once,
            // otherwise it passes the call down the chain.
            if (HWND focus = GetFocus(); focus && focus != s_owner) {
                PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 0);
                UnhookWindowsHookEx(s_hook);
                return 0;
            }
            return CallNextHookEx(s_hook, code, wParam, lParam);
        },
        nullptr, GetCurrentThreadId());
    DLGPROC proc = [](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            // Checked during WM_INITDIALOG because the owner is enabled again by the time
            // DialogBoxIndirectParamW returns.
            s_ownerDisabled = !IsWindowEnabled(s_owner);
            return TRUE;
        }
        if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
            EndDialog(dialog, 42);
            return TRUE;
        }
        return FALSE;
    };
    g_log.clear();
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, b.Template(), owner, proc, 0), 42);
    EXPECT_TRUE(s_ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Activation returns to the owner once the dialog ends.
    EXPECT_EQ(GetActiveWindow(), owner);
    bool idle = false;
    // The owner must have logged at least one WM_ENTERIDLE while the modal loop waited.
    for (auto& e : g_log) idle = idle || (e.who == "owner" && e.message == WM_ENTERIDLE);
    EXPECT_TRUE(idle);
    DestroyWindow(owner);
}

LRESULT Upper(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
// The procedure Upper replaced; everything Upper handles ends up passed to it.
WNDPROC g_previous = nullptr;

// On WM_SETTEXT it uppercases ASCII letters in a copy and passes the copy's pointer on, the copy
// living until that call returns; other messages pass through unchanged.
LRESULT Upper(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) {
        std::u16string text = reinterpret_cast<LPCWSTR>(lParam);
        for (auto& c : text) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        }
        return CallWindowProcW(g_previous, w, message, wParam,
                               reinterpret_cast<LPARAM>(text.c_str()));
    }
    return CallWindowProcW(g_previous, w, message, wParam, lParam);
}

TEST_F(WindowTest, LongValuesSubclassAndRefuseBadIndexes) {
    HWND w = CreateWindowExW(0, u"QzxLogging", u"w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    // Replacing GWLP_WNDPROC returns the class procedure, LoggingProc, which Upper then chains to.
    g_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Upper)));
    EXPECT_EQ(g_previous, &LoggingProc);
    SetWindowTextW(w, u"abc");
    char16_t text[8];
    EXPECT_EQ(GetWindowTextW(w, text, 8), 3);
    EXPECT_EQ(std::u16string(text), u"ABC");
    // A buffer of 2 holds one character and the terminator, so the text is cut to "A" and 1 is
    // returned.
    EXPECT_EQ(GetWindowTextW(w, text, 2), 1);
    EXPECT_EQ(std::u16string(text), u"A");
    // USERDATA starts at 0, which comes back as the previous value.
    EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 77), 0);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 77);
    // A failure returns 0 just like a stored 0, so only GetLastError tells them apart, hence
    // clearing it first.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(w, DWLP_USER), 0);  // a plain window has no extra bytes
    EXPECT_EQ(GetLastError(), 1413u);
    DestroyWindow(w);
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 0);
    EXPECT_EQ(GetLastError(), 1400u);  // a stale handle is refused
    EXPECT_EQ(SendMessageW(w, WM_GETTEXTLENGTH, 0, 0), 0);
}

TEST_F(WindowTest, PostedAndSentMessagesCrossThreads) {
    HWND w = CreateWindowExW(0, u"QzxLogging", u"w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    LRESULT sent = -1;
    // The other thread posts, sends and posts again; SendMessageW blocks it until this thread,
    // waiting in GetMessageW, handles the sent message there without returning it, so got holds
    // only the two WM_USER messages, in order.
    std::thread other([&] {
        PostMessageW(w, WM_USER + 1, 5, 6);
        sent = SendMessageW(w, WM_GETTEXTLENGTH, 0, 0);  // answered by the window's own thread
        PostMessageW(w, WM_USER + 2, 0, 0);
    });
    MSG msg;
    std::vector<UINT> got;
    while (got.size() < 2 && GetMessageW(&msg, nullptr, 0, 0)) {
        if (msg.message >= WM_USER) got.push_back(msg.message);
        DispatchMessageW(&msg);
    }
    other.join();
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    // The title is "w", so the text length is 1.
    EXPECT_EQ(sent, 1);
    PostQuitMessage(3);
    // GetMessageW returns FALSE for WM_QUIT, whose wParam carries the code given to
    // PostQuitMessage.
    EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 3u);
    DestroyWindow(w);
}

TEST_F(WindowTest, TimersAndIdleHooksRunFromTheQueue) {
    HWND w = CreateWindowExW(0, u"QzxLogging", u"w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    // For a window timer SetTimer returns the id passed in, and the first message retrieved is its
    // WM_TIMER once 10 ms have passed.
    EXPECT_EQ(SetTimer(w, 9, 10, nullptr), 9u);
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 9u);
    EXPECT_TRUE(KillTimer(w, 9));
    EXPECT_FALSE(KillTimer(w, 9));

    // Statics, because the hook lambdas cannot capture.
    static std::vector<int> calls;
    static HHOOK first;
    static HHOOK second;
    calls.clear();
    first = SetWindowsHookExW(
        WH_FOREGROUNDIDLE,
        [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
            calls.push_back(1);
            return CallNextHookEx(first, code, wp, lp);
        },
        nullptr, GetCurrentThreadId());
    second = SetWindowsHookExW(
        WH_FOREGROUNDIDLE,
        [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
            calls.push_back(2);
            return CallNextHookEx(second, code, wp, lp);
        },
        nullptr, GetCurrentThreadId());
    // Runs the WH_FOREGROUNDIDLE chain directly instead of waiting for an idle queue.
    platform::RunIdleHooks();
    EXPECT_EQ(calls, (std::vector<int>{2, 1}));  // the newest hook first, chained to the older
    EXPECT_TRUE(UnhookWindowsHookEx(second));
    EXPECT_TRUE(UnhookWindowsHookEx(first));
    // A hook already removed is refused.
    EXPECT_FALSE(UnhookWindowsHookEx(first));
    DestroyWindow(w);
}

TEST_F(WindowTest, FocusEnableAndGeometry) {
    HWND top = CreateWindowExW(0, u"QzxLogging", u"top", WS_POPUP | WS_VISIBLE, 100, 50, 200, 100,
                               nullptr, nullptr, nullptr, nullptr);
    HWND a = CreateWindowExW(0, u"QzxLogging", u"a", WS_CHILD | WS_VISIBLE, 10, 20, 30, 40, top,
                             nullptr, nullptr, nullptr);
    RECT r{};
    // The window rectangle is in screen coordinates: 100 + 10 = 110, 50 + 20 = 70, 110 + 30 = 140;
    // the top window's client area starts at its own origin.
    GetWindowRect(a, &r);
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.top, 70);
    EXPECT_EQ(r.right, 140);
    POINT p{0, 0};
    MapWindowPoints(a, top, &p, 1);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20);
    g_log.clear();
    // The visible top window took the focus when activated at creation, so it gets WM_KILLFOCUS
    // before a gets WM_SETFOCUS.
    SetFocus(a);
    EXPECT_EQ(g_log, Expect({{"top", WM_KILLFOCUS}, {"a", WM_SETFOCUS}}));
    g_log.clear();
    // EnableWindow returns whether the window was disabled before: FALSE here, TRUE on the second
    // call; disabling the focused window takes the focus away before WM_ENABLE.
    EXPECT_FALSE(EnableWindow(a, FALSE));
    EXPECT_EQ(GetFocus(), nullptr);  // a disabled window loses the focus
    EXPECT_EQ(g_log, Expect({{"a", WM_KILLFOCUS}, {"a", WM_ENABLE}}));
    EXPECT_TRUE(EnableWindow(a, TRUE));
    ShowWindow(top, SW_HIDE);
    // The child keeps WS_VISIBLE but is not visible once an ancestor is hidden.
    EXPECT_FALSE(IsWindowVisible(a));
    DestroyWindow(top);
}

TEST_F(WindowTest, TemplatesAreReadWithinTheirSize) {
    // Built without the extended flag, yet read below as the extended layout.
    DialogBuilder b(WS_POPUP, 1, 2, 100, 50, u"T");
    b.Button(BS_PUSHBUTTON, 1, 1, 10, 10, 0xFFFF, u"OK").Static(SS_LEFT, 1, 20, 30, 8, 5, u"Label");
    for (bool extended : {true, false}) {
        DialogBuilder t(WS_POPUP, 1, 2, 100, 50, u"T", extended);
        t.Button(BS_PUSHBUTTON, 1, 1, 10, 10, 0xFFFF, u"OK")
            .Static(SS_LEFT, 1, 20, 30, 8, 5, u"Label");
        std::vector<BYTE> bytes = t.Bytes();
        platform::DialogTemplate read;
        ASSERT_TRUE(platform::ReadDialogTemplate(bytes.data(), bytes.size(), read));
        EXPECT_EQ(read.extended, extended);
        ASSERT_EQ(read.items.size(), 2u);
        EXPECT_EQ(read.items[0].id, 0xFFFFu);  // a classic 16-bit id stays 65535
        EXPECT_EQ(read.items[0].className, u"Button");
        EXPECT_EQ(read.items[1].title, u"Label");
        EXPECT_EQ(read.typeface, u"MS Shell Dlg");
        // Every cut short of the whole is refused; nothing past the end is read.
        for (std::size_t n = 0; n + 2 < bytes.size(); ++n) {
            // Lengths run from 0 up to the full size minus 3.
            std::vector<BYTE> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_FALSE(platform::ReadDialogTemplate(cut.data(), cut.size(), read)) << n;
        }
    }
    // A template that claims more items than it holds.
    std::vector<BYTE> lying = b.Bytes();
    lying[16] = 9;  // item count of the extended header
    platform::DialogTemplate read;
    // The header claims 9 items while only 2 follow, so reading would run out of bytes and must
    // fail.
    EXPECT_FALSE(platform::ReadDialogTemplate(lying.data(), lying.size(), read));
}

TEST_F(WindowTest, MessageBoxesAnswerAsScripted) {
    // With nothing scripted the box answers with its default button, which MB_DEFBUTTON2 makes No.
    EXPECT_EQ(MessageBoxW(nullptr, u"Sure?", u"Q", MB_YESNO | MB_DEFBUTTON2), IDNO);
    platform::testing::AnswerNextMessageBox(IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, u"Sure?", u"Q", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, u"Hi", nullptr, MB_OK | MB_ICONWARNING), IDOK);
    // Returns the calls since the last take, oldest first; SetUp's take leaves exactly these
    // three.
    auto calls = platform::TakeMessageBoxCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].answer, IDYES);
    // A null caption is recorded as "Error".
    EXPECT_EQ(calls[2].caption, u"Error");
    EXPECT_EQ(calls[2].type, MB_OK | MB_ICONWARNING);
}

// A box is a real window over its disabled owner: a watcher sees its
// buttons and presses one; the owner's focus comes back afterwards.
TEST_F(WindowTest, MessageBoxesAreWindowsAWatcherPresses) {
    HWND owner = CreateWindowExW(0, u"QzxLogging", u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 5, 5, 80, 20, owner,
                                nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner && edit);
    // Each type with its buttons; the watcher clicks the last listed one, which MessageBoxW must
    // then return.
    const struct {
        UINT type;
        std::vector<int> buttons;
    } cases[] = {
        {MB_OK, {IDOK}},
        {MB_OKCANCEL, {IDOK, IDCANCEL}},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}},
        {MB_YESNO, {IDYES, IDNO}},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        SetFocus(edit);
        std::vector<int> seen;
        std::u16string text;
        bool ownerEnabled = true;
        // Runs while the box is open: it collects the ids from IDOK to IDNO that exist, in
        // ascending order, hence the sorted comparison below, and reads the text of children whose
        // control id is not positive, the last one read winning.
        platform::testing::WatchMessageBoxes([&](HWND box) {
            for (int id = IDOK; id <= IDNO; ++id)
                if (GetDlgItem(box, id) != nullptr) seen.push_back(id);
            char16_t buffer[32] = {};
            for (HWND child = GetWindow(box, GW_CHILD); child;
                 child = GetWindow(child, GW_HWNDNEXT))
                if (GetDlgCtrlID(child) <= 0) GetWindowTextW(child, buffer, 32);
            text = buffer;
            ownerEnabled = IsWindowEnabled(owner) != FALSE;
            platform::testing::Click(GetDlgItem(box, c.buttons.back()));
        });
        // The box is given the edit, a child, yet it is the top-level owner that is disabled while
        // it is open, and the edit has the focus back afterwards.
        EXPECT_EQ(MessageBoxW(edit, u"Sure?", u"Q", c.type), c.buttons.back());
        platform::testing::WatchMessageBoxes(nullptr);
        std::vector<int> sorted = c.buttons;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(seen, sorted);
        EXPECT_EQ(text, u"Sure?");
        EXPECT_FALSE(ownerEnabled);
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_EQ(GetFocus(), edit);
    }
    // A watcher that leaves the box open: the scripted answer closes it.
    platform::testing::WatchMessageBoxes([](HWND) {});
    platform::testing::AnswerNextMessageBox(IDNO);
    EXPECT_EQ(MessageBoxW(owner, u"Sure?", u"Q", MB_YESNO), IDNO);
    platform::testing::WatchMessageBoxes(nullptr);
    // Six watched boxes plus the scripted one.
    EXPECT_EQ(platform::TakeMessageBoxCalls().size(), std::size(cases) + 1);
    DestroyWindow(owner);
}

// A window that paints its client area in one colour and its child's in
// another, counting its paints.
int g_paints = 0;
// Top-level windows fill red and children blue, so pixels show which window painted them; the fill
// covers the whole client area, but BeginPaint's context limits it to what was invalid.
LRESULT PaintingProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(w, message, wParam, lParam);
    ++g_paints;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    RECT r{};
    GetClientRect(w, &r);
    HBRUSH brush = CreateSolidBrush(GetParent(w) ? RGB(0, 0, 255) : RGB(255, 0, 0));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    EndPaint(w, &ps);
    return 0;
}

// A painting window at (40, 30), 60 x 40, with a painting child at (10, 10),
// 20 x 10.
bool MakePaintingPair(HWND* top, HWND* child) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PaintingProc;
    wc.lpszClassName = u"QzxPainting";
    // The result is not checked, so calls after the class exists still go on to create the
    // windows.
    RegisterClassExW(&wc);
    *top = CreateWindowExW(0, u"QzxPainting", u"top", WS_POPUP | WS_VISIBLE, 40, 30, 60, 40,
                           nullptr, nullptr, nullptr, nullptr);
    *child = CreateWindowExW(0, u"QzxPainting", u"child", WS_CHILD | WS_VISIBLE, 10, 10, 20, 10,
                             *top, nullptr, nullptr, nullptr);
    return *top != nullptr && *child != nullptr;
}

TEST_F(WindowTest, PrintWindowPaintsAnewIntoTheGivenContext) {
    HWND top = nullptr, child = nullptr;
    ASSERT_TRUE(MakePaintingPair(&top, &child));
    platform::testing::Pump();
    HDC target = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 60;
    bi.bmiHeader.biHeight = -40;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    // Top-down, 32-bit and the size of the top window's client area, 60 x 40.
    HBITMAP picture = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(target, picture);
    g_paints = 0;
    ASSERT_TRUE(PrintWindow(top, target, PW_CLIENTONLY));
    // Both windows paint: the top and then the child, which appears in its place within the
    // picture.
    EXPECT_EQ(g_paints, 2);  // painted anew, though nothing was invalid
    EXPECT_EQ(GetPixel(target, 2, 2), RGB(255, 0, 0));
    // (15,15) lies in the child's area, x 10..30 by y 10..20; (35,15) lies right of it.
    EXPECT_EQ(GetPixel(target, 15, 15), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(target, 35, 15), RGB(255, 0, 0));
    EXPECT_FALSE(PrintWindow(nullptr, target, 0));
    EXPECT_FALSE(PrintWindow(top, nullptr, 0));
    SelectObject(target, old);
    DeleteObject(picture);
    DeleteDC(target);

    // Asking for a child makes its top-level window foreground and active.
    EXPECT_TRUE(SetForegroundWindow(child));
    EXPECT_EQ(GetForegroundWindow(), top);
    EXPECT_EQ(GetActiveWindow(), top);
    EXPECT_FALSE(SetForegroundWindow(nullptr));
    DestroyWindow(top);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

// Paints reach only what was invalidated, and a window "moved" to where it
// stands invalidates nothing.
TEST_F(WindowTest, PaintsStayInsideWhatWasInvalidated) {
    HWND top = nullptr, child = nullptr;
    ASSERT_TRUE(MakePaintingPair(&top, &child));
    platform::testing::Pump();
    HDC dc = GetDC(top);
    SetPixel(dc, 50, 30, RGB(0, 255, 0));  // a mark outside the area below
    SetPixel(dc, 5, 5, RGB(0, 255, 0));    // and one inside it
    ReleaseDC(top, dc);
    g_paints = 0;
    RECT area{0, 0, 8, 8};
    // Area 0..8 misses the child at (10,10), so only the top paints, and of the two marks only
    // (5,5) is painted over red.
    InvalidateRect(top, &area, FALSE);
    platform::testing::Pump();
    EXPECT_EQ(g_paints, 1);
    dc = GetDC(top);
    EXPECT_EQ(GetPixel(dc, 50, 30), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 0, 0));
    ReleaseDC(top, dc);

    g_paints = 0;
    // The same position and size as before invalidate nothing.
    SetWindowPos(child, nullptr, 10, 10, 20, 10, SWP_NOZORDER | SWP_NOACTIVATE);
    platform::testing::Pump();
    EXPECT_EQ(g_paints, 0);
    // Moving the child 2 pixels right invalidates the top where the child stood and the child in
    // its new place.
    SetWindowPos(child, nullptr, 12, 10, 20, 10, SWP_NOZORDER | SWP_NOACTIVATE);
    platform::testing::Pump();
    EXPECT_EQ(g_paints, 2);  // the top where the child was, the child where it is
    // Hidden, the child uncovers the top; shown again, it covers it.
    const struct { int show, paints; } shows[] = {{SW_HIDE, 1}, {SW_SHOW, 1}};
    for (const auto& c : shows) {
        g_paints = 0;
        ShowWindow(child, c.show);
        platform::testing::Pump();
        EXPECT_EQ(g_paints, c.paints) << c.show;
    }
    DestroyWindow(top);
}

TEST_F(WindowTest, HelpIsRecordedNeverOpened) {
    platform::TakeHtmlHelpCalls();
    // The call is recorded and answered with a non-null handle.
    EXPECT_NE(HtmlHelpW(nullptr, u"/drv/QZXZARNA.CHM", HH_HELP_CONTEXT, 387), nullptr);
    EXPECT_NE(HtmlHelpW(nullptr, u"/drv/QZXZARNA.CHM", HH_DISPLAY_TOPIC, 0), nullptr);
    // An empty file name fails with null and is not recorded, leaving two calls.
    EXPECT_EQ(HtmlHelpW(nullptr, u"", HH_DISPLAY_TOPIC, 0), nullptr);
    const auto calls = platform::TakeHtmlHelpCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].file, u"/drv/QZXZARNA.CHM");
    EXPECT_EQ(calls[0].command, HH_HELP_CONTEXT);
    EXPECT_EQ(calls[0].data, 387u);
    EXPECT_EQ(calls[1].command, HH_DISPLAY_TOPIC);
    // Taking the calls empties the record.
    EXPECT_TRUE(platform::TakeHtmlHelpCalls().empty());
}

}  // namespace

// Sheets keep themselves on the screen by the desktop's rectangle.
TEST(WindowDesktop, TheDesktopsRectangleIsTheVirtualScreen) {
    RECT desktop{};
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desktop));
    EXPECT_EQ(desktop.left, 0);
    EXPECT_EQ(desktop.top, 0);
    EXPECT_EQ(desktop.right, platform::kDesktopWidth);
    EXPECT_EQ(desktop.bottom, platform::kDesktopHeight);
}
