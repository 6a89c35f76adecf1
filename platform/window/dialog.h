// The dialog manager, Win32-shaped: dialogs made from templates (classic
// DLGTEMPLATE and extended DLGTEMPLATEEX), the dialog procedure protocol
// (DWLP_DLGPROC, DWLP_MSGRESULT), modal loops, keyboard navigation, dialog
// units, and message boxes whose answers a test scripts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window/controls.h"
#include "platform/window/window.h"

// The dialog class's name as the platform spells its atom.
inline constexpr const char16_t* WC_DIALOG = u"#32770";

// Message-box styles and the menu-filter code of a dialog's idle message.
inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_OKCANCEL = 0x0001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
inline constexpr UINT MB_YESNOCANCEL = 0x0003;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_RETRYCANCEL = 0x0005;
inline constexpr UINT MB_ICONHAND = 0x0010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x0020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x0030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x0040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_DEFBUTTON1 = 0x0000;
inline constexpr UINT MB_DEFBUTTON2 = 0x0100;
inline constexpr UINT MB_DEFBUTTON3 = 0x0200;
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;
inline constexpr WPARAM MSGF_DIALOGBOX = 0;

// Dialog messages.
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr WORD DC_HASDEFID = 0x534B;

// The start of a classic template; an extended one begins with the WORDs 1
// and 0xFFFF where this has its style.
#pragma pack(push, 2)
struct DLGTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
};
#pragma pack(pop)
static_assert(sizeof(DLGTEMPLATE) == 18);

// Dialogs from templates in memory. The template is read as far as its own
// counts say (as on the platform, the caller vouches for it); a template from
// a module is read within its resource's size (DialogBoxParamW,
// CreateDialogParamW).
HWND CreateDialogIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* tmpl, HWND parent,
                                DLGPROC proc, LPARAM param);
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* tmpl, HWND parent,
                                DLGPROC proc, LPARAM param);
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsDialogMessageW(HWND dialog, MSG* msg);

HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
BOOL MapDialogRect(HWND dialog, RECT* rect);
LONG GetDialogBaseUnits();

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace platform {

// A dialog template as the dialog manager reads it.
struct DialogItemTemplate {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::u16string className;  // ordinals 0x80-0x85 become the class's name
    WORD classOrdinal = 0;
    std::u16string title;
    WORD titleOrdinal = 0;  // non-zero: the title is a resource ordinal
    std::vector<BYTE> creationData;
};

struct DialogTemplate {
    bool extended = false;
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string menu;
    WORD menuOrdinal = 0;
    std::u16string className;
    WORD classOrdinal = 0;
    std::u16string title;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::u16string typeface;
    std::vector<DialogItemTemplate> items;
};

// Reads a template of either form, never past `size` bytes. False for a
// template that is cut short or whose counts, strings or data run past the
// end.
bool ReadDialogTemplate(const BYTE* data, std::size_t size, DialogTemplate& out);

// Reads a template handed over in memory (CreateDialogIndirectParamW's
// trust: as far as its own counts say).
bool ReadDialogTemplateIndirect(const DLGTEMPLATE* tmpl, DialogTemplate& out);

// A dialog from a template already read.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& tmpl, HWND parent,
                              DLGPROC proc, LPARAM param);

// The client size in pixels a dialog made from the template has (its font's
// dialog units).
SIZE DialogClientSize(const DialogTemplate& tmpl);

// Message boxes are real modal windows. Each call is recorded; once its
// thread is idle the observer (a test's) may render the box and press its
// buttons, and a box left open is answered with the next scripted answer, or
// (with none scripted) with its default button.
struct MessageBoxCall {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    UINT type;
    int answer;
};
void ScriptMessageBoxAnswer(int answer);
std::vector<MessageBoxCall> TakeMessageBoxCalls();
void SetMessageBoxObserver(std::function<void(HWND box)> observer);

// A dialog whose loop its creator runs: EndDialog ends it as a modal one, and
// ModalResult gives what it ended with (-1 while it runs).
void MarkModal(HWND dialog);
INT_PTR ModalResult(HWND dialog);

// Whether a modal loop is running for the dialog.
bool IsModalDialog(HWND dialog);

}  // namespace platform
