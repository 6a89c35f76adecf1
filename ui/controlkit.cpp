/*
 * Subclasses dialog controls, keeping for each window a chain of calloc'd records rooted in
 * GWLP_USERDATA and accepted only if found in a process-wide set of live records. The dialog,
 * subclassed with ReflectNotifications, reflects owner-draw and control WM_COMMAND messages to the
 * control as kit messages, runs registered command handlers and, on WM_DESTROY, strips every
 * child's records. InstallKitOnChildren picks a procedure per direct child by class and style;
 * radio, check and picture buttons also get OptionGroupProc beneath, answering group messages from
 * the group's first member. Each procedure's state is made on first use in its record and freed
 * with it.
 */
#include "ui/controlkit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "model/entryguard.h"
#include "platform/base/debug.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/window/dialog.h"

namespace {

// The records alive in the process: GWLP_USERDATA of a window is walked as a
// chain only when it holds one of them (another owner of the value, such as
// a message window, is never taken for a record).
std::set<const SubclassRecord*>& LiveRecords() {
    // Function-local, so it exists from first use; it holds addresses only, and a record leaves it
    // in UnsubclassWindow just before being freed.
    static std::set<const SubclassRecord*> live;
    return live;
}

SubclassRecord* ChainHead(HWND window) {
    if (!window) return nullptr;
    auto* head = reinterpret_cast<SubclassRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // The user-data value is never dereferenced unless it is a live record, so a window whose
    // GWLP_USERDATA holds anything else reads as having no chain.
    return LiveRecords().count(head) ? head : nullptr;
}

template <class T>
T* Allocate(std::size_t count = 1) {
    // calloc zero-fills, so every record, state, list and text buffer starts with null pointers,
    // zero counts and a zero terminator; all of them are released with std::free, never delete.
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

char16_t* CopyText(const char16_t* text) {
    std::size_t n = platform::Wcslen(text);
    auto* copy = Allocate<char16_t>(n + 1);
    // The zeroed last unit is the terminator: for "ab" three units are allocated, two copied, and
    // the third stays 0. Allocation failure returns null.
    if (copy) std::memcpy(copy, text, n * sizeof(char16_t));
    return copy;
}

// The state of a procedure's record, made by `make` on first use.
template <class T>
T* StateOf(SubclassRecord* record, T* (*make)(HWND), KitFreeFunction free) {
    if (!record) return nullptr;
    // State is made only while dataB is null; if make fails, dataB stays null and the next call
    // tries again. The free function is stored beside it so UnsubclassWindow can release state of
    // any type.
    if (!record->dataB) {
        record->dataB = make(record->window);
        record->freeData = free;
    }
    return static_cast<T*>(record->dataB);
}

void RemoveKitRecords(HWND window) {
    // The kind's procedure first, then OptionGroupProc: head first.
    for (int i = 0; i < 2; ++i) {
        SubclassRecord* head = ChainHead(window);
        // A control holding a single record stops on the second pass, when the chain is already
        // empty.
        if (!head) return;
        UnsubclassWindow(head);
    }
}

}  // namespace

// ---- Subclass chain --------------------------------------------------------

SubclassRecord* SubclassWindow(HWND window, WNDPROC procedure, int index) {
    if (!window) return nullptr;
    // Installing the same procedure twice returns the first record, so a procedure never sits
    // twice in one chain.
    if (SubclassRecord* existing = FindSubclassRecord(window, procedure)) return existing;
    auto* record = Allocate<SubclassRecord>();
    if (!record) return nullptr;
    record->window = window;
    record->procedure = procedure;
    record->index = index;
    // Read before GWLP_USERDATA is overwritten below: the new record becomes the head and links to
    // the old head, or to null on a first subclass.
    record->next = ChainHead(window);
    // Entered before the record is published in GWLP_USERDATA, so ChainHead accepts it from then
    // on.
    LiveRecords().insert(record);
    // SetWindowLongPtrW returns the procedure being replaced, which CallPreviousProc forwards to.
    record->previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, index, reinterpret_cast<LONG_PTR>(procedure)));
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
    return record;
}

void UnsubclassWindow(SubclassRecord* record) {
    // A record already removed, or never made here, is ignored, so a second call on the same
    // pointer does nothing.
    if (!record || !LiveRecords().count(record)) return;
    SubclassRecord* head = ChainHead(record->window);
    if (!head) return;
    // The state is released through the function StateOf stored with it.
    if (record->dataB && record->freeData) record->freeData(record->dataB);
    record->dataB = nullptr;
    // Only the head's removal restores the window procedure and moves GWLP_USERDATA to the next
    // record; a deeper record is only unlinked from the chain, and the window procedure slot is
    // left as it is.
    if (record == head) {
        SetWindowLongPtrW(record->window, record->index,
                          reinterpret_cast<LONG_PTR>(record->previous));
        SetWindowLongPtrW(record->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record->next));
    } else {
        for (SubclassRecord* r = head; r; r = r->next) {
            if (r->next == record) {
                r->next = record->next;
                break;
            }
        }
    }
    LiveRecords().erase(record);
    std::free(record);
}

SubclassRecord* FindSubclassRecord(HWND window, WNDPROC procedure) {
    // The walk starts at the head, so the most recently installed record for the procedure is the
    // one found.
    for (SubclassRecord* r = ChainHead(window); r; r = r->next) {
        if (r->procedure == procedure) return r;
    }
    return nullptr;
}

void* GetSubclassData(HWND window, WNDPROC procedure) {
    for (SubclassRecord* r = ChainHead(window); r; r = r->next) {
        // dataA belongs to the record installed directly over the given procedure, dataB to that
        // procedure's own record; the first non-null one nearer the head wins.
        if (r->previous == procedure && r->dataA) return r->dataA;
        if (r->procedure == procedure && r->dataB) return r->dataB;
    }
    return nullptr;
}

int SetSubclassData(HWND window, WNDPROC procedure, void* data) {
    for (SubclassRecord* r = ChainHead(window); r; r = r->next) {
        // Every matching record is set, not only the first, and the result is 1 even when no
        // record matched.
        if (r->previous == procedure) r->dataA = data;
        if (r->procedure == procedure) r->dataB = data;
    }
    return 1;
}

namespace {

// Messages that only read a control, or paint it. Their answers are values,
// not a sign of change: redrawing after them would make every read of a
// control (the idle check reads them all) queue a paint, and the paint make
// the thread idle again.
bool OnlyReads(UINT message) {
    switch (message) {
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
        case WM_GETFONT:
        case WM_GETDLGCODE:
        case WM_NCHITTEST:
        case WM_PAINT:
        case WM_NCPAINT:
        case WM_ERASEBKGND:
        case BM_GETCHECK:
        case BM_GETSTATE:
        case BM_GETIMAGE:
        case CB_GETCOUNT:
        case CB_GETCURSEL:
        case CB_GETLBTEXT:
        case CB_GETLBTEXTLEN:
        case CB_GETITEMDATA:
        case CB_GETDROPPEDCONTROLRECT:
        case CB_GETITEMHEIGHT:
        case CB_GETDROPPEDSTATE:
        case LB_GETCURSEL:
        case LB_GETTEXT:
        case LB_GETTEXTLEN:
        case LB_GETCOUNT:
        case LB_GETTOPINDEX:
        case LB_GETITEMRECT:
        case LB_GETITEMDATA:
        case LB_GETITEMHEIGHT:
        case KIT_GETITEMTEXT:
        case KIT_GETDATA:
        case KIT_GETVALUE:
        case KIT_GETCOUNT:
        case KIT_GETSELECTED:
        case KIT_GETMEMBERID:
        case KIT_GETMEMBERWINDOW:
            return true;
        default:
            return false;
    }
}

}  // namespace

LRESULT CallPreviousProc(SubclassRecord* record, HWND window, UINT message, WPARAM wParam,
                         LPARAM lParam) {
    // Without a record or a previous procedure the message is answered 0 and reaches nothing.
    if (!record || !record->previous) return 0;
    LRESULT result = CallWindowProcW(record->previous, window, message, wParam, lParam);
    // Zero results never redraw; IsWindow is checked because the previous procedure may have
    // destroyed the window while handling the message.
    if (result && !OnlyReads(message) && IsWindow(window)) {
        // The frame is redrawn; the contents only where the procedure itself
        // invalidated them (an empty rectangle: no repaint loop).
        RECT none{};
        RedrawWindow(window, &none, nullptr, RDW_FRAME | RDW_INVALIDATE);
    }
    return result;
}

// ---- Dialog ----------------------------------------------------------------

namespace {

// Declared ahead because the dialog's WM_DESTROY below frees combo items before the combo
// procedure is defined.
void FreeComboItems(SubclassRecord* record, HWND window);

void FreeDialogState(void* data) {
    auto* state = static_cast<DialogKitState*>(data);
    // The handler lists and their entries are copies made by AddCommandHandlers and the bindings a
    // copy made by SetDataBindings, so the state owns and frees them all.
    for (KitCommandList* list = state->commands; list;) {
        KitCommandList* next = list->next;
        std::free(list->entries);
        std::free(list);
        list = next;
    }
    std::free(state->bindings);
    std::free(state);
}

DialogKitState* MakeDialogState(HWND) {
    return Allocate<DialogKitState>();
}

DialogKitState* DialogState(SubclassRecord* record) {
    return StateOf<DialogKitState>(record, MakeDialogState, FreeDialogState);
}

SubclassRecord* DialogRecord(HWND dialog) {
    // ReflectWork finds its state only through the record of ReflectNotifications, so the record
    // given to the helpers below must be that one for the dialog to see their handlers and
    // bindings.
    return FindSubclassRecord(dialog, reinterpret_cast<WNDPROC>(ReflectNotifications));
}

}  // namespace

static INT_PTR ReflectWork(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = DialogRecord(dialog);
    DialogKitState* state = DialogState(record);
    // Without that record, or when its state cannot be allocated, the message is answered 0 and no
    // other procedure sees it.
    if (!state) return 0;
    switch (message) {
        case WM_DESTROY:
            // Children are cleaned only once InstallKitOnChildren has run; WM_DESTROY is passed on
            // afterwards in either case.
            if (state->installed) {
                for (HWND child = GetWindow(dialog, GW_CHILD); child;
                     child = GetWindow(child, GW_HWNDNEXT)) {
                    SubclassRecord* head = ChainHead(child);
                    if (!head) continue;
                    // The combo's records go with the kit: its own WM_DESTROY comes
                    // only after the kit has left it.
                    if (SubclassRecord* combo = FindSubclassRecord(child, KitComboProc))
                        FreeComboItems(combo, child);
                    // Paired buttons carry RemoveKitRecords, which drops both their records; other
                    // controls lose only their head record.
                    if (head->removeAll) {
                        head->removeAll(child);
                    } else {
                        UnsubclassWindow(head);
                    }
                }
            }
            return CallPreviousProc(record, dialog, message, wParam, lParam);
        case WM_DRAWITEM:
        case WM_MEASUREITEM: {
            // The dialog's own procedure answers first; only when it returns 0 on an installed kit
            // is the message reflected.
            LRESULT result = CallPreviousProc(record, dialog, message, wParam, lParam);
            if (result || !state->installed) return result;
            // For both messages wParam is the control's id; the control receives the message
            // offset by KIT_REFLECT with the same parameters.
            HWND control = GetDlgItem(dialog, static_cast<int>(wParam));
            return control ? SendMessageW(control, message + KIT_REFLECT, wParam, lParam) : 0;
        }
        case WM_COMMAND: {
            // A non-zero lParam is the sending control; menu and accelerator commands skip the
            // handlers and the reflection.
            if (lParam) {
                // The whole wParam is the key, notification code in the high word and id in the
                // low: CBN_SELCHANGE (1) from control 1001 gives 65536 + 1001 = 66537, while
                // BN_CLICKED (0) from it gives 1001.
                auto command = static_cast<int>(static_cast<DWORD>(wParam));
                bool found = false;
                // Lists are searched newest first, as AddCommandHandlers puts each new list at the
                // front; only the first entry with the command and a handler runs. A non-zero
                // result is returned at once; zero ends the search and the message goes on.
                for (KitCommandList* list = state->commands; list && !found; list = list->next) {
                    for (int i = 0; i < list->count; ++i) {
                        if (list->entries[i].command != command || !list->entries[i].handler)
                            continue;
                        found = true;
                        if (int handled = list->entries[i].handler(dialog, wParam, lParam))
                            return handled;
                        break;
                    }
                }
            }
            // The record may be gone when a handler destroyed the dialog.
            record = DialogRecord(dialog);
            // When the dialog's procedure also returns 0 and the control still exists, the same
            // command reaches the control as KIT_COMMAND, where radio and picture buttons turn
            // BN_CLICKED into a selection.
            LRESULT result = CallPreviousProc(record, dialog, message, wParam, lParam);
            if (result || !lParam || !IsWindow(reinterpret_cast<HWND>(lParam))) return result;
            return SendMessageW(reinterpret_cast<HWND>(lParam), KIT_COMMAND, wParam, lParam);
        }
        default:
            return CallPreviousProc(record, dialog, message, wParam, lParam);
    }
}

INT_PTR ReflectNotifications(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return model::kGuarded<&ReflectWork>(dialog, message, wParam, lParam);
}

void InstallKitOnChildren(SubclassRecord* dialogRecord) {
    DialogKitState* state = DialogState(dialogRecord);
    if (!state) return;
    // Only direct children are classified; controls inside a child window are not subclassed.
    for (HWND child = GetWindow(dialogRecord->window, GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (KitInstaller install = ClassifyControl(child)) install(child);
    }
    // Set after the loop; it turns on reflection of owner-draw messages and the child cleanup on
    // WM_DESTROY.
    state->installed = 1;
}

void SetDataBindings(SubclassRecord* dialogRecord, const KitDataBinding* bindings, int count) {
    DialogKitState* state = DialogState(dialogRecord);
    // Null or empty input keeps the current bindings, as does a failed allocation; otherwise the
    // copy replaces them rather than adding to them, so the caller's array need not outlive the
    // call.
    if (!state || !bindings || count <= 0) return;
    auto* copy = Allocate<KitDataBinding>(static_cast<std::size_t>(count));
    if (!copy) return;
    std::memcpy(copy, bindings, sizeof(KitDataBinding) * static_cast<std::size_t>(count));
    std::free(state->bindings);
    state->bindings = copy;
    state->bindingCount = count;
}

void AddCommandHandlers(SubclassRecord* dialogRecord, const KitCommandEntry* entries, int count) {
    DialogKitState* state = DialogState(dialogRecord);
    // Each call adds a separate list in front of the earlier ones, so for the same command the
    // latest handler is found first; null, empty or unallocatable input adds nothing.
    if (!state || !entries || count <= 0) return;
    auto* list = Allocate<KitCommandList>();
    auto* copy = Allocate<KitCommandEntry>(static_cast<std::size_t>(count));
    if (!list || !copy) {
        std::free(list);
        std::free(copy);
        return;
    }
    std::memcpy(copy, entries, sizeof(KitCommandEntry) * static_cast<std::size_t>(count));
    list->owner = dialogRecord;
    list->count = count;
    list->entries = copy;
    list->next = state->commands;
    state->commands = list;
}

void ExchangeData(SubclassRecord* dialogRecord, HWND dialog, int direction) {
    DialogKitState* state = DialogState(dialogRecord);
    if (!state) return;
    // Bindings run in array order; kFromControl copies controls into the bound data, any other
    // direction writes the data into the controls.
    for (int i = 0; i < state->bindingCount; ++i) {
        const KitDataBinding& b = state->bindings[i];
        if (b.exchange) b.exchange(dialog, direction, b.data, b.controlId);
    }
}

void EnableDlgControl(SubclassRecord* dialogRecord, int controlId, int enable) {
    if (!dialogRecord) return;
    HWND control = GetDlgItem(dialogRecord->window, controlId);
    // Only a change of state calls EnableWindow; a null record or an id with no control does
    // nothing.
    if (control && (IsWindowEnabled(control) != 0) != (enable != 0))
        EnableWindow(control, enable ? TRUE : FALSE);
}

void ShowDlgControl(SubclassRecord* dialogRecord, int controlId, int show) {
    if (!dialogRecord) return;
    HWND control = GetDlgItem(dialogRecord->window, controlId);
    if (control) ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

// ---- Control kinds ---------------------------------------------------------

namespace {

void InstallPair(HWND control, WNDPROC kind) {
    // OptionGroupProc goes on first so the kind's procedure heads the chain, sees each message
    // first and passes group messages down to it.
    SubclassRecord* group = SubclassWindow(control, OptionGroupProc, GWLP_WNDPROC);
    SubclassRecord* own = SubclassWindow(control, kind, GWLP_WNDPROC);
    // Both records carry RemoveKitRecords because the dialog's WM_DESTROY calls removeAll on the
    // head only.
    if (group) group->removeAll = RemoveKitRecords;
    if (own) own->removeAll = RemoveKitRecords;
}

void InstallCombo(HWND control) {
    SubclassWindow(control, KitComboProc, GWLP_WNDPROC);
}
void InstallEdit(HWND control) {
    SubclassWindow(control, FilteredEditProc, GWLP_WNDPROC);
}
void InstallRadio(HWND control) {
    InstallPair(control, RadioGroupProc);
}
void InstallCheck(HWND control) {
    InstallPair(control, CheckBoxProc);
}
void InstallPictureButton(HWND control) {
    InstallPair(control, PictureButtonProc);
}
void InstallPictureStatic(HWND control) {
    SubclassWindow(control, PictureStaticProc, GWLP_WNDPROC);
}

}  // namespace

KitInstaller ClassifyControl(HWND control) {
    char16_t name[128];
    if (!GetClassNameW(control, name, 128)) return nullptr;
    auto style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    auto exStyle = static_cast<DWORD>(GetWindowLongW(control, GWL_EXSTYLE));
    // A control with no style bits or no extended style bits gets no procedure.
    if (style == 0 || exStyle == 0) return nullptr;
    if (_wcsicmp(name, u"COMBOBOX") == 0) {
        // Only owner-draw-variable combos without CBS_HASSTRINGS are taken, as KitComboProc keeps
        // a ComboItem pointer in each item's data and answers text requests from it.
        return (style & CBS_OWNERDRAWVARIABLE) && !(style & CBS_HASSTRINGS) ? InstallCombo
                                                                            : nullptr;
    }
    if (_wcsicmp(name, u"EDIT") == 0) return InstallEdit;
    if (_wcsicmp(name, u"BUTTON") == 0) {
        // The low four style bits name the button type; auto radio and auto check are matched
        // first, and any other button only through the bit test that follows.
        if ((style & 0xF) == BS_AUTORADIOBUTTON) return InstallRadio;
        if ((style & 0xF) == BS_AUTOCHECKBOX) return InstallCheck;
        if (style & 0xB) return InstallPictureButton;
        return nullptr;
    }
    if (_wcsicmp(name, u"STATIC") == 0 && (style & 0xE)) return InstallPictureStatic;
    return nullptr;
}

// ---- Option groups ---------------------------------------------------------

namespace {

constexpr DWORD kGroupBits = WS_GROUP | WS_TABSTOP;

// Membership needs the same style apart from WS_GROUP and WS_TABSTOP and the same class, so a
// sibling differing in any other bit, such as WS_DISABLED or WS_VISIBLE, is not a member.
bool Belongs(HWND sibling, DWORD style, const char16_t* className) {
    auto s = static_cast<DWORD>(GetWindowLongW(sibling, GWL_STYLE));
    if ((s & ~kGroupBits) != (style & ~kGroupBits)) return false;
    char16_t name[128];
    if (!GetClassNameW(sibling, name, 128)) return false;
    return _wcsicmp(name, className) == 0;
}

OptionGroupState* MakeGroupState(HWND window) {
    // Every member window builds its own copy of the list on first use; GroupState then routes
    // group messages to the first member's copy.
    auto* state = Allocate<OptionGroupState>();
    if (!state) return nullptr;
    // -1: nothing selected yet.
    state->selected = -1;
    auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    char16_t name[128];
    if (!GetClassNameW(window, name, 128)) name[0] = 0;
    // The group's first member: back over the previous siblings that belong,
    // up to one with WS_GROUP. A button that has WS_GROUP itself starts its
    // group (it never joins the group before it).
    HWND first = window;
    if (!(style & WS_GROUP)) {
        // Siblings that do not belong are stepped over without ending the walk; a zero style ends
        // it, and so does a member with WS_GROUP, which becomes the first. With radios A
        // (WS_GROUP), B and C, starting at C: B, then A, and A ends it.
        for (HWND s = GetWindow(window, GW_HWNDPREV); s; s = GetWindow(s, GW_HWNDPREV)) {
            auto sstyle = static_cast<DWORD>(GetWindowLongW(s, GWL_STYLE));
            if (sstyle == 0) break;
            if (!Belongs(s, style, name)) continue;
            first = s;
            if (sstyle & WS_GROUP) break;
        }
    }
    GroupMember** tail = &state->members;
    int index = 0;
    // Forward from the first member, any sibling with WS_GROUP or a zero style ends the group,
    // member or not; values are 0, 1, 2 in z-order. In the example, a static after C with WS_GROUP
    // ends the list at A, B, C.
    for (HWND m = first; m; m = GetWindow(m, GW_HWNDNEXT)) {
        if (m != first) {
            auto mstyle = static_cast<DWORD>(GetWindowLongW(m, GWL_STYLE));
            if (mstyle == 0 || (mstyle & WS_GROUP)) break;
            if (!Belongs(m, style, name)) continue;
        }
        auto* member = Allocate<GroupMember>();
        if (!member) break;  // the list stays shorter
        member->window = m;
        member->value = index++;
        *tail = member;
        tail = &member->next;
    }
    return state;
}

void FreeGroupState(void* data) {
    auto* state = static_cast<OptionGroupState*>(data);
    for (GroupMember* m = state->members; m;) {
        GroupMember* next = m->next;
        std::free(m);
        m = next;
    }
    std::free(state);
}

OptionGroupState* OwnGroupState(HWND window) {
    return StateOf<OptionGroupState>(FindSubclassRecord(window, OptionGroupProc), MakeGroupState,
                                     FreeGroupState);
}

// Every group message works on the state of the group's first member.
OptionGroupState* GroupState(HWND window) {
    OptionGroupState* own = OwnGroupState(window);
    // The window's own state is used when it is the first member or has no members, and null is
    // returned when none can be made; clicking C above answers from A's state, so selection, data
    // and values live once per group.
    if (!own || !own->members || own->members->window == window) return own;
    OptionGroupState* first = OwnGroupState(own->members->window);
    // Falls back to the window's own copy when the first member has no OptionGroupProc record.
    return first ? first : own;
}

GroupMember* MemberAt(OptionGroupState* state, WPARAM index) {
    // Members are counted by position in z-order; an index past the end, including (WPARAM)-1,
    // gives null.
    int i = 0;
    for (GroupMember* m = state->members; m; m = m->next, ++i) {
        if (static_cast<WPARAM>(i) == index) return m;
    }
    return nullptr;
}

int MemberCount(const OptionGroupState* state) {
    int n = 0;
    for (const GroupMember* m = state->members; m; m = m->next) ++n;
    return n;
}

int IndexWhere(OptionGroupState* state, bool (*match)(const GroupMember&, LPARAM), LPARAM key) {
    int i = 0;
    for (GroupMember* m = state->members; m; m = m->next, ++i) {
        if (match(*m, key)) return i;
    }
    return -1;
}

// Paints the control over what lies under it, the key colour left out.
void PaintTransparently(SubclassRecord* record, HWND window, COLORREF key, WPARAM wParam,
                        LPARAM lParam) {
    RECT r{};
    GetClientRect(window, &r);
    HDC dc = GetDC(window);
    HDC under = dc ? CreateCompatibleDC(dc) : nullptr;
    HDC painted = dc ? CreateCompatibleDC(dc) : nullptr;
    HBITMAP underBitmap = dc ? CreateCompatibleBitmap(dc, r.right, r.bottom) : nullptr;
    HBITMAP paintedBitmap = dc ? CreateCompatibleBitmap(dc, r.right, r.bottom) : nullptr;
    if (!under || !painted || !underBitmap || !paintedBitmap) {
        // If any DC or bitmap cannot be made, the control paints normally with no transparency.
        CallPreviousProc(record, window, WM_PAINT, wParam, lParam);
    } else {
        HGDIOBJ oldUnder = SelectObject(under, underBitmap);
        HGDIOBJ oldPainted = SelectObject(painted, paintedBitmap);
        // The screen under the control is saved before the previous procedure paints, then the
        // painted result is captured, the saved background put back, and the painting laid over it
        // with every key-colour pixel left out.
        BitBlt(under, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
        CallPreviousProc(record, window, WM_PAINT, wParam, lParam);
        BitBlt(painted, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
        BitBlt(dc, 0, 0, r.right, r.bottom, under, 0, 0, SRCCOPY);
        TransparentBlt(dc, 0, 0, r.right, r.bottom, painted, 0, 0, r.right, r.bottom, key);
        SelectObject(under, oldUnder);
        SelectObject(painted, oldPainted);
    }
    if (underBitmap) DeleteObject(underBitmap);
    if (paintedBitmap) DeleteObject(paintedBitmap);
    if (under) DeleteDC(under);
    if (painted) DeleteDC(painted);
    if (dc) ReleaseDC(window, dc);
}

}  // namespace

static LRESULT OptionGroupWork(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclassRecord(window, OptionGroupProc);
    // A message arriving after the record is gone goes to DefWindowProcW.
    if (!record) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_PAINT) {
        OptionGroupState* own = OwnGroupState(window);
        // Transparency for painting is read from the window's own state.
        if (own && own->transparent) {
            PaintTransparently(record, window, own->keyColour, wParam, lParam);
            return 0;
        }
        return CallPreviousProc(record, window, message, wParam, lParam);
    }
    // Only the kit's messages from KIT_GETDATA to KIT_SETTRANSPARENT are answered here; everything
    // else goes down the chain.
    if (message < KIT_GETDATA || message > KIT_SETTRANSPARENT) {
        return CallPreviousProc(record, window, message, wParam, lParam);
    }
    OptionGroupState* group = GroupState(window);
    if (!group) return 0;
    // wParam is the member index for the per-member messages; the rest ignore member.
    GroupMember* member = MemberAt(group, wParam);
    switch (message) {
        case KIT_GETDATA:
            return member ? member->data : 0;
        case KIT_SETDATA:
            if (member) member->data = static_cast<int>(lParam);
            return 0;
        case KIT_SETVALUE:
            if (member) member->value = static_cast<int>(lParam);
            return 0;
        case KIT_GETVALUE:
            return member ? member->value : 0;
        case KIT_SELECTVALUE: {
            int i = IndexWhere(
                group,
                [](const GroupMember& m, LPARAM v) { return m.value == static_cast<int>(v); },
                lParam);
            // Selection goes through a KIT_SETSELECTED sent to the window itself, so the kind's
            // procedure at the head updates checks or redraws before the message reaches this
            // procedure; an unmatched value, id or window changes nothing.
            if (i >= 0) SendMessageW(window, KIT_SETSELECTED, static_cast<WPARAM>(i), 0);
            return 0;
        }
        case KIT_SELECTID: {
            int i = IndexWhere(
                group,
                [](const GroupMember& m, LPARAM id) {
                    return GetDlgCtrlID(m.window) == static_cast<int>(id);
                },
                static_cast<LPARAM>(wParam));
            if (i >= 0) SendMessageW(window, KIT_SETSELECTED, static_cast<WPARAM>(i), 0);
            return 0;
        }
        case KIT_SELECTSELF: {
            int i = IndexWhere(
                group,
                [](const GroupMember& m, LPARAM w) {
                    return m.window == reinterpret_cast<HWND>(w);
                },
                reinterpret_cast<LPARAM>(window));
            if (i >= 0) SendMessageW(window, KIT_SETSELECTED, static_cast<WPARAM>(i), 0);
            return 0;
        }
        case KIT_GETCOUNT:
            return MemberCount(group);
        case KIT_GETSELECTED:
            // A selection not within the members reads as -1.
            return group->selected >= 0 && group->selected < MemberCount(group) ? group->selected
                                                                                : -1;
        case KIT_SETSELECTED:
            // A negative or too large index is ignored and the selection kept.
            if (static_cast<std::intptr_t>(wParam) >= 0 &&
                static_cast<int>(wParam) < MemberCount(group)) {
                group->selected = static_cast<int>(wParam);
            }
            return 0;
        case KIT_GETMEMBERID:
            return member ? GetDlgCtrlID(member->window) : 0;
        case KIT_GETMEMBERWINDOW:
            return reinterpret_cast<LRESULT>(member ? member->window : nullptr);
        case KIT_SETTRANSPARENT:
            group->transparent = 1;
            group->keyColour = static_cast<COLORREF>(lParam);
            return 1;
        default:
            return CallPreviousProc(record, window, message, wParam, lParam);
    }
}

LRESULT OptionGroupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return model::kGuarded<&OptionGroupWork>(window, message, wParam, lParam);
}

namespace {

// Radio and picture buttons: a member whose data is set is disabled.
LRESULT SetMemberData(SubclassRecord* record, HWND window, WPARAM index, LPARAM data) {
    // The value is stored by the group procedure first; the member is then enabled only when its
    // data is 0, so KIT_SETDATA with index 2 and data 1 disables the third member.
    LRESULT result = CallPreviousProc(record, window, KIT_SETDATA, index, data);
    auto member = reinterpret_cast<HWND>(SendMessageW(window, KIT_GETMEMBERWINDOW, index, 0));
    bool enable = data == 0;
    if (member && (IsWindowEnabled(member) != 0) != enable)
        EnableWindow(member, enable ? TRUE : FALSE);
    return result;
}

LRESULT ClickedSelf(HWND window, WPARAM wParam) {
    // A click selects the clicked button itself in its group; other notifications return 0.
    if (HIWORD(wParam) == BN_CLICKED) return SendMessageW(window, KIT_SELECTSELF, 0, 0);
    return 0;
}

}  // namespace

static LRESULT RadioGroupWork(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclassRecord(window, RadioGroupProc);
    if (!record) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case KIT_SETDATA:
            return SetMemberData(record, window, wParam, lParam);
        case KIT_SETSELECTED: {
            auto count = static_cast<WPARAM>(SendMessageW(window, KIT_GETCOUNT, 0, 0));
            // An out-of-range index leaves every button as it is.
            if (wParam >= count) return 0;
            for (WPARAM i = 0; i < count; ++i) {
                auto member =
                    reinterpret_cast<HWND>(SendMessageW(window, KIT_GETMEMBERWINDOW, i, 0));
                if (!member) continue;
                // The chosen button is checked and only buttons currently checked are unchecked;
                // the index is then passed down so OptionGroupProc records it.
                if (i == wParam) {
                    SendMessageW(member, BM_SETCHECK, BST_CHECKED, 0);
                } else if (SendMessageW(member, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                    SendMessageW(member, BM_SETCHECK, BST_UNCHECKED, 0);
                }
            }
            return CallPreviousProc(record, window, message, wParam, lParam);
        }
        case KIT_COMMAND:
            return ClickedSelf(window, wParam);
        default:
            return CallPreviousProc(record, window, message, wParam, lParam);
    }
}

LRESULT RadioGroupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return model::kGuarded<&RadioGroupWork>(window, message, wParam, lParam);
}

namespace {

int* MakeLastState(HWND) {
    // calloc starts the last painted state at 0.
    return Allocate<int>();
}
void FreeLastState(void* data) {
    std::free(data);
}

}  // namespace

static LRESULT CheckBoxWork(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclassRecord(window, CheckBoxProc);
    if (!record) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_PAINT) {
        OptionGroupState* own = OwnGroupState(window);
        int* last = StateOf<int>(record, MakeLastState, FreeLastState);
        if (own && own->transparent && last) {
            // A paint right after a state change draws nothing: it invalidates and erases the part
            // of the parent under the box, stores the new state and validates the box. With last
            // at 0, a first paint in state 0 goes straight to the normal paint.
            auto state = static_cast<int>(SendMessageW(window, BM_GETSTATE, 0, 0));
            if (state != *last) {
                // What lies under the box is painted again first.
                HWND parent = GetParent(window);
                RECT r{};
                GetWindowRect(window, &r);
                POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
                MapWindowPoints(nullptr, parent, corners, 2);
                RECT area{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
                InvalidateRect(parent, &area, TRUE);
                *last = state;
                ValidateRect(window, nullptr);
                return 0;
            }
        }
    }
    return CallPreviousProc(record, window, message, wParam, lParam);
}

LRESULT CheckBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return model::kGuarded<&CheckBoxWork>(window, message, wParam, lParam);
}

// ---- Pictures --------------------------------------------------------------

namespace {

PictureState* MakePictureState(HWND window) {
    auto* state = Allocate<PictureState>();
    if (state) state->window = window;
    return state;
}

void FreePictureState(void* data) {
    auto* state = static_cast<PictureState*>(data);
    for (auto& slot : state->slots) {
        // Only bitmaps marked owned are deleted; others are left to whoever supplied them.
        if (slot.owned && slot.bitmap) DeleteObject(slot.bitmap);
    }
    std::free(state);
}

void SetImage(SubclassRecord* record, HWND window, WPARAM slot, LPARAM image, bool isStatic) {
    PictureState* state = StateOf<PictureState>(record, MakePictureState, FreePictureState);
    auto* given = reinterpret_cast<const KitImage*>(image);
    BITMAP bm{};
    // Slots 0 to 2 are accepted, and only for a bitmap GetObjectW can read; anything else is
    // ignored.
    if (!state || slot > 2 || !given || !given->bitmap ||
        !GetObjectW(given->bitmap, sizeof bm, &bm))
        return;
    // A negative bitmap height is taken as its absolute value.
    LONG height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    RECT r{};
    GetWindowRect(window, &r);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(nullptr, GetParent(window), corners, 2);
    // The control is resized to the bitmap around its old centre in parent coordinates: a control
    // spanning x 10 to 50 holding a 20-pixel-wide bitmap is centred on 30 and placed from 20 to
    // 40.
    LONG cx = (corners[0].x + corners[1].x) / 2;
    LONG cy = (corners[0].y + corners[1].y) / 2;
    SetWindowPos(window, nullptr, cx - bm.bmWidth / 2, cy - height / 2, bm.bmWidth, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // A static takes the bitmap itself; a picture button is owner-drawn, so it is only invalidated
    // and draws from the slots.
    if (isStatic) {
        SendMessageW(window, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(given->bitmap));
    } else {
        InvalidateRect(window, nullptr, FALSE);
    }
    KitImage& held = state->slots[slot];
    // An owned bitmap being replaced by a different one is deleted; the given KitImage, with its
    // owned flag, is then copied in, so ownership passes to the slot.
    if (held.owned && held.bitmap && held.bitmap != given->bitmap) DeleteObject(held.bitmap);
    held = *given;
}

int MemberIndexOf(HWND window) {
    // The window's own index is found by asking its group, through its own chain, for each member
    // window in turn; -1 when absent.
    auto count = static_cast<WPARAM>(SendMessageW(window, KIT_GETCOUNT, 0, 0));
    for (WPARAM i = 0; i < count; ++i) {
        if (reinterpret_cast<HWND>(SendMessageW(window, KIT_GETMEMBERWINDOW, i, 0)) == window)
            return static_cast<int>(i);
    }
    return -1;
}

LRESULT DrawPictureButton(SubclassRecord* record, HWND window, const DRAWITEMSTRUCT* dis) {
    PictureState* state = StateOf<PictureState>(record, MakePictureState, FreePictureState);
    if (!state || !dis) return 1;
    int me = MemberIndexOf(window);
    // The selected image is used only when the button is the group's selected member and its data
    // is 0, the value SetMemberData leaves enabled.
    bool selected = me >= 0 && SendMessageW(window, KIT_GETSELECTED, 0, 0) == me &&
                    SendMessageW(window, KIT_GETDATA, static_cast<WPARAM>(me), 0) == 0;
    // Slot 0 is the selected image and slot 1 the other, which falls back to slot 0 when empty.
    HBITMAP bitmap = state->slots[selected ? 0 : 1].bitmap;
    if (!bitmap) bitmap = state->slots[0].bitmap;
    BITMAP bm{};
    if ((dis->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) && bitmap &&
        GetObjectW(bitmap, sizeof bm, &bm)) {
        LONG bw = bm.bmWidth;
        LONG bh = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
        const RECT& r = dis->rcItem;
        LONG rw = r.right - r.left;
        LONG rh = r.bottom - r.top;
        // Centred; a bitmap larger than the item shows its centre part.
        LONG w = std::min(bw, rw);
        LONG h = std::min(bh, rh);
        LONG dx = r.left + (rw - w) / 2;
        LONG dy = r.top + (rh - h) / 2;
        // For a 40 by 40 bitmap in a 30 by 20 item, 30 by 20 pixels are copied from source (5, 10)
        // to the item's top-left.
        LONG sx = (bw - w) / 2;
        LONG sy = (bh - h) / 2;
        HDC source = CreateCompatibleDC(dis->hDC);
        if (source) {
            HGDIOBJ old = SelectObject(source, bitmap);
            AlphaBlend(dis->hDC, dx, dy, w, h, source, sx, sy, w, h,
                       BLENDFUNCTION{AC_SRC_OVER, 0, 255, 0});
            SelectObject(source, old);
            DeleteDC(source);
        }
    }
    if ((dis->itemState & ODS_FOCUS) && !(dis->itemState & ODS_NOFOCUSRECT))
        DrawFocusRect(dis->hDC, &dis->rcItem);
    // Returns 1 in every case, so the reflected WM_DRAWITEM counts as handled.
    return 1;
}

}  // namespace

static LRESULT PictureButtonWork(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclassRecord(window, PictureButtonProc);
    if (!record) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case KIT_SETIMAGE:
            SetImage(record, window, wParam, lParam, false);
            return 0;
        case KIT_DRAWITEM:
            return DrawPictureButton(record, window,
                                     reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        case KIT_SETDATA:
            return SetMemberData(record, window, wParam, lParam);
        case KIT_SETSELECTED: {
            // The old selection is read before the message is passed down; both the old and new
            // members are repainted, and an old value of -1 names no member, so only the new one
            // is.
            auto old = static_cast<WPARAM>(SendMessageW(window, KIT_GETSELECTED, 0, 0));
            for (WPARAM i : {old, wParam}) {
                auto member =
                    reinterpret_cast<HWND>(SendMessageW(window, KIT_GETMEMBERWINDOW, i, 0));
                if (member) InvalidateRect(member, nullptr, TRUE);
            }
            return CallPreviousProc(record, window, message, wParam, lParam);
        }
        case KIT_COMMAND:
            return ClickedSelf(window, wParam);
        default:
            return CallPreviousProc(record, window, message, wParam, lParam);
    }
}

LRESULT PictureButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return model::kGuarded<&PictureButtonWork>(window, message, wParam, lParam);
}

static LRESULT PictureStaticWork(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclassRecord(window, PictureStaticProc);
    if (!record) return DefWindowProcW(window, message, wParam, lParam);
    // A picture static answers only KIT_SETIMAGE itself; all else goes down the chain.
    if (message == KIT_SETIMAGE) {
        SetImage(record, window, wParam, lParam, true);
        return 0;
    }
    return CallPreviousProc(record, window, message, wParam, lParam);
}

LRESULT PictureStaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return model::kGuarded<&PictureStaticWork>(window, message, wParam, lParam);
}

// ---- Combo boxes -----------------------------------------------------------

namespace {

ComboState* MakeComboState(HWND window) {
    auto* state = Allocate<ComboState>();
    if (state) {
        state->combo = window;
        // 3 is the default extra height of an item followed by a separator.
        state->separatorGap = 3;
    }
    return state;
}

void FreeComboState(void* data) {
    std::free(data);
}

// The item's record; `valid` false for a bad index.
ComboItem* ItemRecord(SubclassRecord* record, HWND window, WPARAM index, bool& valid) {
    // The ComboItem pointer lives in the underlying combo's item data and is read from the
    // previous procedure directly, since this kit's own CB_GETITEMDATA answers with the item's
    // userData instead. An index out of range gives CB_ERR and valid false; a valid item with data
    // 0 gives null.
    LRESULT data = CallWindowProcW(record->previous, window, CB_GETITEMDATA, index, 0);
    valid = data != CB_ERR;
    return valid ? reinterpret_cast<ComboItem*>(data) : nullptr;
}

void FreeComboItems(SubclassRecord* record, HWND window) {
    auto count = static_cast<WPARAM>(CallWindowProcW(record->previous, window, CB_GETCOUNT, 0, 0));
    for (WPARAM i = 0; i < count; ++i) {
        bool valid = false;
        if (ComboItem* item = ItemRecord(record, window, i, valid)) FreeComboItem(item);
        // Each item's data is reset to 0 after freeing, so a later pass over the same combo finds
        // nothing left to free.
        CallWindowProcW(record->previous, window, CB_SETITEMDATA, i, 0);
    }
}

LRESULT SelectComboValue(SubclassRecord* record, HWND window, LPARAM value) {
    auto count = static_cast<WPARAM>(CallWindowProcW(record->previous, window, CB_GETCOUNT, 0, 0));
    for (WPARAM i = 0; i < count; ++i) {
        bool valid = false;
        ComboItem* item = ItemRecord(record, window, i, valid);
        // The first item with the value is selected; no match returns CB_ERR and keeps the
        // selection.
        if (item && item->value == static_cast<int>(value)) {
            return CallPreviousProc(record, window, CB_SETCURSEL, i, 0);
        }
    }
    return CB_ERR;
}

LRESULT MarkSeparator(SubclassRecord* record, HWND window, WPARAM index) {
    ComboState* state = StateOf<ComboState>(record, MakeComboState, FreeComboState);
    if (!state) return 0;
    bool valid = false;
    ComboItem* item = ItemRecord(record, window, index, valid);
    // Marking an item already marked changes nothing, so the count stays one per separator.
    if (item && !item->separator) {
        item->separator = 1;
        state->separatorCount += 1;
        // The base height is taken once, from the first item marked, and a separator's item grows
        // by the gap: 16 + 3 = 19.
        if (!state->baseItemHeight) {
            state->baseItemHeight = static_cast<int>(
                CallWindowProcW(record->previous, window, CB_GETITEMHEIGHT, index, 0));
        }
        CallWindowProcW(record->previous, window, CB_SETITEMHEIGHT, index,
                        state->baseItemHeight + state->separatorGap);
    }
    auto count = static_cast<int>(CallWindowProcW(record->previous, window, CB_GETCOUNT, 0, 0));
    RECT windowRect{};
    RECT dropped{};
    if (count > 0 && state->baseItemHeight > 0 && GetWindowRect(window, &windowRect) &&
        CallWindowProcW(record->previous, window, CB_GETDROPPEDCONTROLRECT, 0,
                        reinterpret_cast<LPARAM>(&dropped)) != CB_ERR) {
        // The total separator gap is spread over all items, rounded up: 2 separators of 3 over 10
        // items gives (6 + 9) / 10 = 1 extra pixel each.
        int extra = (state->separatorCount * state->separatorGap + count - 1) / count;
        int listHeight = (dropped.bottom - dropped.top) - (windowRect.bottom - windowRect.top) - 2;
        // listHeight is the dropped rectangle's height less the combo window's and 2; with 200 -
        // 24 - 2 = 174 and a base of 16, (16 + 1) * 10 = 170 keeps the extra 1, while a total at
        // or over 174 sets it to 0.
        if ((state->baseItemHeight + extra) * count >= listHeight) extra = 0;
        state->extraSpacing = extra;
        bool firstValid = false;
        ComboItem* first = ItemRecord(record, window, 0, firstValid);
        // Only item 0 is given the extra height, plus the gap when it is itself a separator;
        // DrawComboItem moves item 0's top down by extraSpacing.
        int height =
            state->baseItemHeight + extra + (first && first->separator ? state->separatorGap : 0);
        CallWindowProcW(record->previous, window, CB_SETITEMHEIGHT, 0, height);
    }
    // 1 when the combo has items, whether or not an item was marked.
    return count > 0 ? 1 : 0;
}

LRESULT MeasureComboItem(SubclassRecord* record, HWND window, MEASUREITEMSTRUCT* mis) {
    if (!mis) return 1;
    auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    HDC dc = GetDC(window);
    if (dc) {
        HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
        TEXTMETRICW tm{};
        if (GetTextMetricsW(dc, &tm)) {
            // The item height is the font's height plus external leading; the selection field
            // (index -1) is set 2 pixels taller.
            mis->itemHeight = static_cast<UINT>(tm.tmHeight + tm.tmExternalLeading);
            CallWindowProcW(record->previous, window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                            static_cast<LPARAM>(mis->itemHeight + 2));
        }
        if (old) SelectObject(dc, old);
        ReleaseDC(window, dc);
    }
    return 1;
}

struct ComboColours {
    COLORREF text;
    COLORREF back;
};

// Colours by kind (normal, greyed, red) and mode (normal, selected,
// disabled), read from the system once.
const ComboColours& ColoursFor(int kind, int mode) {
    // Filled from the system colours on the first call only; later changes to them are not read.
    static ComboColours table[3][3];
    static bool filled = false;
    if (!filled) {
        COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
        COLORREF window = GetSysColor(COLOR_WINDOW);
        COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
        COLORREF highlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
        COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
        constexpr COLORREF kRed = 0x0000FF;
        table[0][0] = {text, window};
        table[0][1] = {highlightText, highlight};
        table[0][2] = {grey, window};
        table[1][0] = {grey, window};
        table[1][1] = {grey, highlight};
        table[1][2] = {grey, window};
        table[2][0] = {kRed, window};
        table[2][1] = {kRed, highlight};
        table[2][2] = {grey, window};
        filled = true;
    }
    return table[kind][mode];
}

LRESULT DrawComboItem(SubclassRecord* record, HWND window, const DRAWITEMSTRUCT* dis) {
    if (!dis) return 1;
    ComboState* state = StateOf<ComboState>(record, MakeComboState, FreeComboState);
    bool field = (dis->itemState & ODS_COMBOBOXEDIT) != 0;
    // An empty list draws nothing; the selection field is still drawn.
    if (dis->itemID == static_cast<UINT>(-1) && !field) return 1;
    const ComboItem* item = nullptr;
    std::u16string text;
    // An item data of -1 draws the combo's window text; otherwise the text comes from the
    // ComboItem.
    if (dis->itemData == static_cast<std::uintptr_t>(-1)) {
        text.resize(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1);
        text.resize(static_cast<std::size_t>(
            GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    } else {
        item = reinterpret_cast<const ComboItem*>(dis->itemData);
        if (item && item->text) text = item->text;
    }
    // Selected or focused wins over disabled: mode 1, then 2, else 0.
    int mode = (dis->itemState & (ODS_SELECTED | ODS_FOCUS)) ? 1
               : (dis->itemState & ODS_DISABLED)             ? 2
                                                             : 0;
    int kind = 0;
    // Only list items use the greyed or red kinds from displayState; the selection field always
    // draws in normal colours.
    if (!field && item && (item->displayState == 1 || item->displayState == 2))
        kind = item->displayState;
    const ComboColours& colours = ColoursFor(kind, mode);
    RECT r = dis->rcItem;
    // Item 0's drawing starts below the extra spacing MarkSeparator gave it.
    if (!field && dis->itemID == 0 && state) r.top += state->extraSpacing;
    if (!field && item && item->separator) {
        // A separator item loses 3 pixels at the bottom and a one-pixel grey rule is drawn one
        // pixel under the shortened rectangle.
        r.bottom -= 3;
        HBRUSH line = CreateSolidBrush(GetSysColor(COLOR_GRAYTEXT));
        RECT rule{r.left, r.bottom + 1, r.right, r.bottom + 2};
        if (line) {
            FillRect(dis->hDC, &rule, line);
            DeleteObject(line);
        }
    }
    if (dis->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
        HBRUSH back = CreateSolidBrush(colours.back);
        if (back) {
            FillRect(dis->hDC, &r, back);
            DeleteObject(back);
        }
        SetBkMode(dis->hDC, TRANSPARENT);
        SetTextColor(dis->hDC, colours.text);
        // Text starts 2 pixels in, on one vertically centred line, with & drawn as itself.
        RECT t{r.left + 2, r.top, r.right, r.bottom};
        DrawTextW(dis->hDC, text.c_str(), static_cast<int>(text.size()), &t,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if ((dis->itemState & ODS_FOCUS) && !(dis->itemState & ODS_NOFOCUSRECT))
        DrawFocusRect(dis->hDC, &r);
    return 1;
}

}  // namespace

static LRESULT KitComboWork(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclassRecord(window, KitComboProc);
    if (!record) return DefWindowProcW(window, message, wParam, lParam);
    bool valid = false;
    switch (message) {
        case WM_DESTROY:
            // The items' records are freed here and WM_DESTROY returns 0 without reaching the
            // previous procedure.
            FreeComboItems(record, window);
            return 0;
        case CB_GETLBTEXT:
        case KIT_GETITEMTEXT: {
            ComboItem* item = ItemRecord(record, window, wParam, valid);
            if (!valid) return CB_ERR;
            // Text is answered from the ComboItem, since the combo itself keeps no strings; with a
            // null lParam only the length is returned, and a buffer must hold that length plus 1.
            const char16_t* text = item && item->text ? item->text : u"";
            std::size_t n = platform::Wcslen(text);
            if (lParam) {
                std::memcpy(reinterpret_cast<char16_t*>(lParam), text, n * sizeof(char16_t));
                reinterpret_cast<char16_t*>(lParam)[n] = 0;
            }
            return static_cast<LRESULT>(n);
        }
        case CB_GETLBTEXTLEN: {
            ComboItem* item = ItemRecord(record, window, wParam, valid);
            if (!valid) return CB_ERR;
            return static_cast<LRESULT>(item && item->text ? platform::Wcslen(item->text) : 0);
        }
        case CB_GETITEMDATA: {
            ComboItem* item = ItemRecord(record, window, wParam, valid);
            if (!valid) return CB_ERR;
            // CB_GETITEMDATA and CB_SETITEMDATA go to the item's userData, leaving the ComboItem
            // pointer in the real item data untouched.
            return item ? item->userData : 0;
        }
        case CB_SETITEMDATA: {
            ComboItem* item = ItemRecord(record, window, wParam, valid);
            if (!valid) return CB_ERR;
            if (item) item->userData = lParam;
            return TRUE;
        }
        case KIT_SETSEPARATOR:
            return MarkSeparator(record, window, wParam);
        case KIT_SELECTVALUE_COMBO:
        case KIT_SELECTVALUE:
            return SelectComboValue(record, window, lParam);
        case KIT_GETDATA: {
            ComboItem* item = ItemRecord(record, window, wParam, valid);
            // displayState picks the colours: 1 greyed, 2 red, others normal; setting it repaints
            // the whole combo.
            return item ? item->displayState : 0;
        }
        case KIT_SETDATA:
            if (ComboItem* item = ItemRecord(record, window, wParam, valid)) {
                item->displayState = static_cast<int>(lParam);
                InvalidateRect(window, nullptr, TRUE);
            }
            return 0;
        case KIT_SETVALUE:
            if (ComboItem* item = ItemRecord(record, window, wParam, valid))
                item->value = static_cast<int>(lParam);
            return 0;
        case KIT_GETVALUE: {
            ComboItem* item = ItemRecord(record, window, wParam, valid);
            // A bad index or an item without a record reads as -1, unlike option groups, which
            // answer 0.
            return item ? item->value : -1;
        }
        case KIT_GETCOUNT:
            return CallWindowProcW(record->previous, window, CB_GETCOUNT, 0, 0);
        case KIT_GETSELECTED: {
            LRESULT selected = CallWindowProcW(record->previous, window, CB_GETCURSEL, 0, 0);
            LRESULT count = CallWindowProcW(record->previous, window, CB_GETCOUNT, 0, 0);
            // -1 when nothing is selected or the selection is past the end.
            return selected >= 0 && selected < count ? selected : -1;
        }
        case KIT_SETSELECTED:
            return CallPreviousProc(record, window, CB_SETCURSEL, wParam, 0);
        case KIT_MEASUREITEM:
            return MeasureComboItem(record, window, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        case KIT_DRAWITEM:
            return DrawComboItem(record, window, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        default:
            return CallPreviousProc(record, window, message, wParam, lParam);
    }
}

LRESULT KitComboProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return model::kGuarded<&KitComboWork>(window, message, wParam, lParam);
}

ComboItem* CreateComboItem(const char16_t* text) {
    // Null text gives no item; a failed copy frees the item and gives null.
    if (!text) return nullptr;
    auto* item = Allocate<ComboItem>();
    if (!item) return nullptr;
    item->text = CopyText(text);
    if (!item->text) {
        std::free(item);
        return nullptr;
    }
    // Text after the last backslash becomes userData by _wtoi and is cut off: Letter\12 leaves
    // text Letter and userData 12; a suffix that is not a number gives 0.
    if (char16_t* slash = platform::Wcsrchr(item->text, u'\\')) {
        item->userData = _wtoi(slash + 1);
        *slash = 0;
    }
    return item;
}

void FreeComboItem(ComboItem* item) {
    if (!item) return;
    std::free(item->text);
    std::free(item);
}

// ---- Edits -----------------------------------------------------------------

int EditTextReserve(EditText* text, int characters) {
    if (!text || characters < 0) return 0;
    // capacity counts characters and the buffer holds one more; a request below the current
    // capacity keeps the buffer, any other reallocates and keeps the old text up to the new size.
    if (characters < text->capacity) return 1;
    auto* buffer = Allocate<char16_t>(static_cast<std::size_t>(characters) + 1);
    if (!buffer) return 0;
    if (text->buffer) {
        std::size_t n = std::min<std::size_t>(platform::Wcslen(text->buffer),
                                              static_cast<std::size_t>(characters));
        std::memcpy(buffer, text->buffer, n * sizeof(char16_t));
    }
    std::free(text->buffer);
    text->buffer = buffer;
    text->capacity = characters;
    return 1;
}

int EditTextAssign(EditText* text, const char16_t* value) {
    if (!text) return 0;
    if (!value) value = u"";
    auto length = static_cast<int>(platform::Wcslen(value));
    // Reserves length + 1, then copies the terminator too: "abc" reserves 4 and copies 4 units
    // into a 5-unit buffer.
    if (!EditTextReserve(text, length + 1)) return 0;
    std::memcpy(text->buffer, value, (static_cast<std::size_t>(length) + 1) * sizeof(char16_t));
    return 1;
}

int EditTextEquals(const EditText* a, const EditText* b) {
    // Two texts without buffers compare unequal.
    return a && b && a->buffer && b->buffer && platform::Wcscmp(a->buffer, b->buffer) == 0;
}

void EditTextFree(EditText* text) {
    if (!text) return;
    std::free(text->buffer);
    text->buffer = nullptr;
    text->capacity = 0;
}

namespace {

FilteredEditState* MakeEditState(HWND) {
    auto* state = Allocate<FilteredEditState>();
    // committed always starts as an empty string, so its buffer is never null; if that cannot be
    // made, no state is made.
    if (state && !EditTextAssign(&state->committed, u"")) {
        std::free(state);
        return nullptr;
    }
    return state;
}

void FreeEditState(void* data) {
    auto* state = static_cast<FilteredEditState*>(data);
    EditTextFree(&state->committed);
    std::free(state);
}

FilteredEditState* EditState(HWND edit) {
    return StateOf<FilteredEditState>(FindSubclassRecord(edit, FilteredEditProc), MakeEditState,
                                      FreeEditState);
}

void Commit(HWND edit, FilteredEditState* state) {
    // Takes the edit's current text as the committed one; bindings read only committed text, so
    // typing shows in the control before it reaches bound data.
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, u'\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    EditTextAssign(&state->committed, text.c_str());
}

bool IsAddressCharacter(WPARAM c) {
    // Digits, ASCII letters, '-', '.' and backspace.
    return (c >= u'0' && c <= u'9') || c == VK_BACK || c == u'-' || c == u'.' ||
           (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace

static LRESULT FilteredEditWork(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclassRecord(window, FilteredEditProc);
    if (!record) return DefWindowProcW(window, message, wParam, lParam);
    FilteredEditState* state = EditState(window);
    switch (message) {
        case WM_KILLFOCUS: {
            // Focus loss commits after the edit has handled it.
            LRESULT result = CallPreviousProc(record, window, message, wParam, lParam);
            if (state) Commit(window, state);
            return result;
        }
        case WM_KEYDOWN:
            // Enter commits and is swallowed; other keys go to the edit.
            if (wParam != VK_RETURN) break;
            if (state) Commit(window, state);
            return 1;
        case WM_KEYUP:
            // Key releases never reach the edit's previous procedure: with commitOnKeyUp set each
            // one commits and returns 1, otherwise 0.
            if (state && state->commitOnKeyUp) {
                Commit(window, state);
                return 1;
            }
            return 0;
        case WM_CHAR:
            // Only the edit with kServerAddressEditId filters characters; a rejected one is
            // dropped.
            if (GetDlgCtrlID(window) == kServerAddressEditId && !IsAddressCharacter(wParam))
                return 0;
            break;
        case KIT_COMMIT:
            if (state) Commit(window, state);
            return 0;
        case KIT_COMMITONKEYUP:
            if (state) state->commitOnKeyUp = static_cast<int>(wParam);
            return 0;
        default:
            break;
    }
    return CallPreviousProc(record, window, message, wParam, lParam);
}

LRESULT FilteredEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return model::kGuarded<&FilteredEditWork>(window, message, wParam, lParam);
}

// ---- Bindings --------------------------------------------------------------

void ExchangeCheckBox(HWND dialog, int direction, void* data, int controlId) {
    auto* value = static_cast<int*>(data);
    HWND box = GetDlgItem(dialog, controlId);
    if (!value || !box) return;
    bool checked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // kFromControl stores 1 or 0; writing touches the box only when its check differs.
    if (direction == kFromControl) {
        *value = checked ? 1 : 0;
    } else if ((*value != 0) != checked) {
        // The box shows the data both ways: a zero unchecks it.
        SendMessageW(box, BM_SETCHECK, *value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

void ExchangeComboValue(HWND dialog, int direction, void* data, int controlId) {
    auto* value = static_cast<int*>(data);
    HWND combo = GetDlgItem(dialog, controlId);
    // While the list is dropped down, neither direction does anything.
    if (!value || !combo || SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) return;
    LRESULT selected = SendMessageW(combo, KIT_GETSELECTED, 0, 0);
    // With nothing selected, reading leaves the data as it is, and writing selects the data's
    // value, as it also does when the selected value differs.
    int current =
        selected >= 0
            ? static_cast<int>(SendMessageW(combo, KIT_GETVALUE, static_cast<WPARAM>(selected), 0))
            : *value;
    if (direction == kFromControl) {
        *value = current;
    } else if (selected < 0 || current != *value) {
        SendMessageW(combo, KIT_SELECTVALUE_COMBO, 0, *value);
    }
}

void ExchangeEditText(HWND dialog, int direction, void* data, int controlId) {
    auto* text = static_cast<EditText*>(data);
    HWND edit = GetDlgItem(dialog, controlId);
    FilteredEditState* state = edit ? EditState(edit) : nullptr;
    if (!text || !state) return;
    // The committed text is read, not what is shown; writing sets both the shown and the committed
    // text, only when the data differs from the committed text.
    if (direction == kFromControl) {
        EditTextAssign(text, state->committed.buffer);
    } else if (!EditTextEquals(text, &state->committed)) {
        SetWindowTextW(edit, text->buffer ? text->buffer : u"");
        EditTextAssign(&state->committed, text->buffer);
    }
}

void CommitFocusedEdit(HWND dialog) {
    HWND focus = GetFocus();
    // Only a focused kit edit inside the dialog is committed, so text typed there is read by the
    // next exchange without waiting for focus loss or Enter.
    if (dialog == nullptr || focus == nullptr || !IsChild(dialog, focus)) return;
    if (FilteredEditState* state = EditState(focus)) Commit(focus, state);
}

void DebugTrace(const char16_t* format, ...) {
    if (!format) return;
    char16_t buffer[128];
    va_list args;
    va_start(args, format);
    // Formatted into 128 characters; output only when formatting succeeds.
    int n = vswprintf_s(buffer, 128, format, args);
    va_end(args);
    if (n >= 0) OutputDebugStringW(buffer);
}
