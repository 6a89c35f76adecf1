// Message boxes: a real modal window (its caption, its text, the buttons of
// its type), which a test may render and answer through its observer; a box
// nobody answered takes the next scripted answer, or its default button, the
// moment its thread has nothing else to do. There is no user here to wait for.
#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/window/dialog.h"
#include "platform/window/gdi.h"

namespace {

std::mutex g_boxMutex;
std::deque<int> g_boxAnswers;
std::vector<platform::MessageBoxCall> g_boxCalls;
std::function<void(HWND)> g_boxObserver;

constexpr int kMargin = 12;
constexpr int kTextWidth = 560;  // the widest a line runs before it wraps
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;

struct ButtonSpec {
    int id;
    const char16_t* text;
};

// The buttons of a box's type, left to right.
std::vector<ButtonSpec> ButtonsOf(UINT type) {
    switch (type & 0xF) {
        case MB_OKCANCEL:
            return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
        case MB_YESNOCANCEL:
            return {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
        case MB_YESNO:
            return {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
        case MB_RETRYCANCEL:
            return {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
        default:
            return {{IDOK, u"OK"}};
    }
}

// The button MB_DEFBUTTONn names, the first when the type has no such button.
int DefaultAnswer(UINT type) {
    const std::vector<ButtonSpec> buttons = ButtonsOf(type);
    const std::size_t index = (type >> 8) & 0xF;
    return buttons[index < buttons.size() ? index : 0].id;
}

// What closing the box answers: Cancel where it has one, else its only
// button (a box of OK alone), else nothing.
int CloseAnswer(UINT type) {
    const std::vector<ButtonSpec> buttons = ButtonsOf(type);
    for (const ButtonSpec& b : buttons)
        if (b.id == IDCANCEL) return IDCANCEL;
    return buttons.size() == 1 ? buttons.front().id : 0;
}

struct Box {
    const char16_t* text;
    UINT type;
};

// Lays the box out around its text once the dialog has its font.
void Layout(HWND box, const Box& spec) {
    auto font = reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0));
    const auto fontParam = reinterpret_cast<WPARAM>(font);
    RECT text{0, 0, kTextWidth, 0};
    const UINT format = DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;
    if (HDC dc = CreateCompatibleDC(nullptr)) {
        HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
        DrawTextW(dc, spec.text, -1, &text, format);
        if (old) SelectObject(dc, old);
        DeleteDC(dc);
    }
    const std::vector<ButtonSpec> buttons = ButtonsOf(spec.type);
    const int count = static_cast<int>(buttons.size());
    const int row = count * kButtonWidth + (count - 1) * kButtonGap;
    const int width = std::max<int>(text.right, row) + 2 * kMargin;
    const int height = kMargin + text.bottom + kMargin + kButtonHeight + kMargin;

    HWND label =
        CreateWindowExW(0, u"Static", spec.text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                        kMargin, kMargin, text.right, text.bottom, box, nullptr, nullptr, nullptr);
    SendMessageW(label, WM_SETFONT, fontParam, FALSE);
    const int defaultId = DefaultAnswer(spec.type);
    int x = width - kMargin - row;
    for (const ButtonSpec& b : buttons) {
        const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                            (b.id == defaultId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        HWND button = CreateWindowExW(
            0, u"Button", b.text, style, x, height - kMargin - kButtonHeight, kButtonWidth,
            kButtonHeight, box, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(b.id)), nullptr,
            nullptr);
        SendMessageW(button, WM_SETFONT, fontParam, FALSE);
        if (b.id == defaultId) {
            SendMessageW(box, DM_SETDEFID, static_cast<WPARAM>(b.id), 0);
            SetFocus(button);
        }
        x += kButtonWidth + kButtonGap;
    }
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(box, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(box, GWL_EXSTYLE)));
    SetWindowPos(box, nullptr, 40, 40, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* spec = reinterpret_cast<const Box*>(lParam);
            SetWindowLongPtrW(box, DWLP_USER, static_cast<LONG_PTR>(spec->type));
            Layout(box, *spec);
            return FALSE;  // the focus is on the default button already
        }
        case WM_COMMAND: {
            const auto type = static_cast<UINT>(GetWindowLongPtrW(box, DWLP_USER));
            int id = LOWORD(wParam);
            // Escape comes as IDCANCEL, which a box without Cancel answers
            // with its only button or not at all.
            if (id == IDCANCEL) id = CloseAnswer(type);
            if (id != 0 && GetDlgItem(box, id) != nullptr) EndDialog(box, id);
            return TRUE;
        }
        case WM_CLOSE: {
            const int id = CloseAnswer(static_cast<UINT>(GetWindowLongPtrW(box, DWLP_USER)));
            if (id != 0) EndDialog(box, id);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// The next scripted answer, or the box's default.
int TakeAnswer(UINT type) {
    std::lock_guard lock(g_boxMutex);
    if (g_boxAnswers.empty()) return DefaultAnswer(type);
    const int answer = g_boxAnswers.front();
    g_boxAnswers.pop_front();
    return answer;
}

// Delivers the box's messages until it ends. Once the queue is empty the
// observer has its turn; a box still open after that is answered.
void RunBox(HWND box, UINT type) {
    std::function<void(HWND)> observer;
    {
        std::lock_guard lock(g_boxMutex);
        observer = g_boxObserver;
    }
    bool observed = false;
    MSG msg;
    while (IsWindow(box) && platform::IsModalDialog(box)) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            if (!IsDialogMessageW(box, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            continue;
        }
        if (!observed && observer) {
            observed = true;
            observer(box);
            continue;
        }
        EndDialog(box, TakeAnswer(type));
    }
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    const HWND given = owner;
    const Box spec{text ? text : u"", type};
    platform::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK;
    t.title = caption ? caption : u"Error";
    t.pointSize = 8;
    t.typeface = u"MS Shell Dlg";
    // The owner's focus comes back to it when the box is gone.
    HWND focus = GetFocus();
    if (owner) owner = GetAncestor(owner, GA_ROOT);
    const bool reenable = owner && IsWindowEnabled(owner);
    if (reenable) EnableWindow(owner, FALSE);
    int answer = 0;
    HWND box = platform::CreateDialogFromTemplate(nullptr, t, owner, BoxProc,
                                                  reinterpret_cast<LPARAM>(&spec));
    if (box != nullptr) {
        platform::MarkModal(box);
        ShowWindow(box, SW_SHOWNORMAL);
        RunBox(box, type);
        answer = static_cast<int>(platform::ModalResult(box));
        if (IsWindow(box)) DestroyWindow(box);
    } else {
        answer = TakeAnswer(type);
    }
    if (reenable && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (focus && IsWindow(focus)) SetFocus(focus);
    {
        std::lock_guard lock(g_boxMutex);
        g_boxCalls.push_back(platform::MessageBoxCall{given, spec.text, t.title, type, answer});
    }
    return answer;
}

namespace platform {

void ScriptMessageBoxAnswer(int answer) {
    std::lock_guard lock(g_boxMutex);
    g_boxAnswers.push_back(answer);
}

std::vector<MessageBoxCall> TakeMessageBoxCalls() {
    std::lock_guard lock(g_boxMutex);
    std::vector<MessageBoxCall> calls;
    calls.swap(g_boxCalls);
    return calls;
}

void SetMessageBoxObserver(std::function<void(HWND)> observer) {
    std::lock_guard lock(g_boxMutex);
    g_boxObserver = std::move(observer);
}

}  // namespace platform
