// The pages' control kit: window subclasses that give dialog controls what
// their templates cannot. Radio buttons, check boxes and picture buttons form
// numbered option groups with per-member data; owner-drawn combo boxes carry
// an option value, a display state (normal, greyed, red) and separators per
// item; an edit keeps its committed text; picture statics and buttons hold up
// to three images; a dialog keeps data bindings to a settings record and
// tables of command handlers.
//
// One mechanism carries it all: a chain of subclass records per window, kept
// in the window's GWLP_USERDATA, the newest first. Notifications the dialog
// receives (WM_COMMAND, WM_DRAWITEM, WM_MEASUREITEM) are handed back to the
// control that caused them as the same message number + 2024, so each
// control kind draws and clicks for itself.
//
// Plain structures and functions: every record and state is allocated with
// calloc and freed with free by the chain that owns it.
#pragma once

#include <cstdint>

#include "platform/window/controls.h"
#include "platform/window/window.h"

struct SubclassRecord;

using KitFreeFunction = void (*)(void* data);
using KitRemoveFunction = void (*)(HWND window);

struct SubclassRecord {
    HWND window;
    WNDPROC previous;  // the procedure installed before (a window or dialog procedure)
    void* dataA;       // data kept for the previous procedure
    int index;         // GWLP_WNDPROC or DWLP_DLGPROC
    WNDPROC procedure;
    void* dataB;  // the installed procedure's state, made on first use
    KitFreeFunction freeData;
    KitRemoveFunction removeAll;  // removes all of the kit's records of the window
    SubclassRecord* next;         // the record installed before this one
};

// A command handler answers non-zero when it handled the command.
using KitCommandHandler = int (*)(HWND dialog, WPARAM wParam, LPARAM lParam);

struct KitCommandEntry {
    int command;  // control id in the low word, notification code in the high word
    KitCommandHandler handler;
};

struct KitCommandList {
    SubclassRecord* owner;
    KitCommandList* next;
    int count;
    KitCommandEntry* entries;  // owned
};

// Direction of an exchange: from the control into the data, or back.
inline constexpr int kFromControl = 1;
inline constexpr int kToControl = 0;

using KitExchangeFunction = void (*)(HWND dialog, int direction, void* data, int controlId);

struct KitDataBinding {
    int controlId;
    void* data;
    KitExchangeFunction exchange;
};

struct DialogKitState {
    KitCommandList* commands;  // newest first
    KitDataBinding* bindings;  // owned
    int bindingCount;
    int installed;
};

struct GroupMember {
    HWND window;
    int data;   // radio and picture buttons: non-zero = disabled
    int value;  // the member's index at creation
    GroupMember* next;
};

struct OptionGroupState {
    int selected;  // -1 at creation
    GroupMember* members;
    int transparent;
    COLORREF keyColour;
};

// The item data of a kit combo box.
struct ComboItem {
    int separator;     // 1: a separator line follows the item
    int displayState;  // 0 normal, 1 greyed, 2 red
    int value;         // the option value
    char16_t* text;    // owned
    std::intptr_t userData;
};

struct ComboState {
    HWND combo;
    int separatorCount;
    int extraSpacing;  // of the first item
    int separatorGap;  // always 3 pixels
    int baseItemHeight;
};

struct EditText {
    char16_t* buffer;  // owned
    int capacity;      // in characters
};

struct FilteredEditState {
    EditText committed;
    int commitOnKeyUp;
};

struct KitImage {
    HBITMAP bitmap;
    int owned;
};

struct PictureState {
    HWND window;
    KitImage slots[3];
};

// Kit messages (private window messages 1225-1265) and the reflected ones.
inline constexpr UINT KIT_SETSEPARATOR = 1225;
inline constexpr UINT KIT_GETITEMTEXT = 1226;
inline constexpr UINT KIT_SELECTVALUE_COMBO = 1227;
inline constexpr UINT KIT_GETDATA = 1234;
inline constexpr UINT KIT_SETDATA = 1235;
inline constexpr UINT KIT_SETVALUE = 1236;
inline constexpr UINT KIT_GETVALUE = 1237;
inline constexpr UINT KIT_SELECTVALUE = 1238;
inline constexpr UINT KIT_SELECTID = 1239;
inline constexpr UINT KIT_SELECTSELF = 1240;
inline constexpr UINT KIT_GETCOUNT = 1241;
inline constexpr UINT KIT_GETSELECTED = 1242;
inline constexpr UINT KIT_SETSELECTED = 1243;
inline constexpr UINT KIT_GETMEMBERID = 1244;
inline constexpr UINT KIT_GETMEMBERWINDOW = 1245;
inline constexpr UINT KIT_SETTRANSPARENT = 1246;
inline constexpr UINT KIT_SETIMAGE = 1254;
inline constexpr UINT KIT_COMMIT = 1264;
inline constexpr UINT KIT_COMMITONKEYUP = 1265;
inline constexpr UINT KIT_REFLECT = 2024;
inline constexpr UINT KIT_DRAWITEM = WM_DRAWITEM + KIT_REFLECT;        // 2067
inline constexpr UINT KIT_MEASUREITEM = WM_MEASUREITEM + KIT_REFLECT;  // 2068
inline constexpr UINT KIT_COMMAND = WM_COMMAND + KIT_REFLECT;          // 2297

// The installable options page's server address edit: only address
// characters pass.
inline constexpr int kServerAddressEditId = 1325;

// Subclass chain.
SubclassRecord* SubclassWindow(HWND window, WNDPROC procedure, int index);
void UnsubclassWindow(SubclassRecord* record);
SubclassRecord* FindSubclassRecord(HWND window, WNDPROC procedure);
void* GetSubclassData(HWND window, WNDPROC procedure);
int SetSubclassData(HWND window, WNDPROC procedure, void* data);
LRESULT CallPreviousProc(SubclassRecord* record, HWND window, UINT message, WPARAM wParam,
                         LPARAM lParam);

// Dialog.
INT_PTR ReflectNotifications(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void InstallKitOnChildren(SubclassRecord* dialogRecord);
void SetDataBindings(SubclassRecord* dialogRecord, const KitDataBinding* bindings, int count);
void AddCommandHandlers(SubclassRecord* dialogRecord, const KitCommandEntry* entries, int count);
void ExchangeData(SubclassRecord* dialogRecord, HWND dialog, int direction);
void EnableDlgControl(SubclassRecord* dialogRecord, int controlId, int enable);
void ShowDlgControl(SubclassRecord* dialogRecord, int controlId, int show);
// Commits the text of the kit edit inside dialog that has the keyboard focus,
// as the edit's losing the focus would.
void CommitFocusedEdit(HWND dialog);

// Control kinds: the installer the kit would use for a control (null for
// none), and the procedures.
using KitInstaller = void (*)(HWND control);
KitInstaller ClassifyControl(HWND control);
LRESULT OptionGroupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT RadioGroupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CheckBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT PictureButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT KitComboProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT FilteredEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT PictureStaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Combo items: a name followed by '\' and a number shows the name and keeps
// the number as user data. Null for a null text or no memory.
ComboItem* CreateComboItem(const char16_t* text);
void FreeComboItem(ComboItem* item);

// Edit texts.
int EditTextReserve(EditText* text, int characters);
int EditTextAssign(EditText* text, const char16_t* value);
int EditTextEquals(const EditText* a, const EditText* b);
void EditTextFree(EditText* text);

// Binding exchange functions.
void ExchangeCheckBox(HWND dialog, int direction, void* data, int controlId);
void ExchangeComboValue(HWND dialog, int direction, void* data, int controlId);
void ExchangeEditText(HWND dialog, int direction, void* data, int controlId);

// Formats at most 128 characters and hands them to the debugger.
void DebugTrace(const char16_t* format, ...);
