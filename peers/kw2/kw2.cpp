// Stand-in for the outside properties library "kw2.dll": the 25 exports the
// UI plug-in binds, a small interface of the platform's controls inside the
// plug-in's page, the job-control callbacks called as a real library calls
// them, every call recorded (see standin.h). Built also without Run and
// without KW1_1ValidateSettings, for the plug-in's failure paths.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "peers/kw2/standin.h"
#include "platform/base/text.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/window.h"

// C linkage and default visibility export each entry under its plain, unmangled name, so the
// loading side can find it by that name.
#define KW2_EXPORT extern "C" __attribute__((visibility("default")))

namespace kw2 {

namespace {

// One per handle from KW1_1BeginSession, kept in Library::sessions until KW1_1EndSession erases
// it; its fields are read and written under the library's lock.
struct Session {
    // A byte copy of the caller's job-control record taken at KW1_1BeginSession; CallJobControl
    // reads the context and callback pointers from it.
    unsigned char control[kJobControlSize] = {};
    Pairs job;
    Pairs watermarks;
    Pairs readOnly;
    // Counts KW1_1IsServerReady calls, compared with the scenario's ready-after value.
    int polls = 0;
    // The caller's list, not owned here; used only while registered is set, and cleared by
    // unregistering or destroying the list.
    NotificationList* notifications = nullptr;
    bool registered = false;
    // The panel Init2 built for this session, null once Term2 takes it back.
    HWND panel = nullptr;
    std::u16string options;  // what the job-control XML said, for the panel
};

// One per Init handle; Init2 builds at most one panel for it, refusing a second while one is set.
struct Instance {
    void* context = nullptr;
    HWND panel = nullptr;
};

// All state shared by the exports, behind the one mutex. Instance and session handles come from
// the same counter, so they do not share a value, and it starts above 0, the handle Init and
// KW1_1BeginSession treat as failure.
struct Library {
    std::mutex mutex;
    Handle next = 0x4B570001;
    std::map<Handle, Instance> instances;
    std::map<Handle, Session> sessions;
    // The newest session; Init2 gets only an init handle, so it ties its panel to this one.
    Handle lastSession = 0;
    // Live panels; Term2 unregisters the window class when this falls to 0.
    int panels = 0;
};

// A function-local static, built on first use with C++'s thread-safe initialisation and shared by
// every export.
Library& Lib() {
    static Library library;
    return library;
}

constexpr char16_t kPanelClass[] = u"QZXKW2StandInPanel";

std::string Hex(Handle handle) {
    std::ostringstream out;
    out << "0x" << std::hex << handle;
    return out.str();
}

// A null pointer is written as null rather than in the stream's own form.
std::string Pointer(const void* p) {
    std::ostringstream out;
    out << p;
    return p ? out.str() : std::string("null");
}

// The session under the library's lock, or null with a VIOLATION line.
Session* FindSession(Handle handle, const char* caller) {
    // The caller holds lib.mutex; the pointer is good only while it does, since KW1_1EndSession
    // erases sessions.
    Library& lib = Lib();
    const auto found = lib.sessions.find(handle);
    if (found != lib.sessions.end()) return &found->second;
    Record(std::string("VIOLATION ") + caller + " with an unknown session " + Hex(handle));
    return nullptr;
}

// The first match wins; a missing key and an empty value both give an empty string.
std::u16string ValueOf(const Pairs& pairs, std::u16string_view key) {
    for (const auto& [k, v] : pairs) {
        if (k == key) return v;
    }
    return std::u16string();
}

// Replaces the first match in place, else appends, so keys keep the order in which they first
// arrived.
void SetValue(Pairs& pairs, const std::u16string& key, const std::u16string& value) {
    for (auto& [k, v] : pairs) {
        if (k == key) {
            v = value;
            return;
        }
    }
    pairs.emplace_back(key, value);
}

int WatermarkSelection(const Pairs& job) {
    // atoi gives 0, no watermark, for an empty or non-numeric value.
    const std::string text = platform::Utf16ToUtf8(ValueOf(job, u"QZ_WATERMARK"));
    return text.empty() ? 0 : std::atoi(text.c_str());
}

// The job's watermark: its 1-based position in the list (0 none) and its
// text, the description the rendering draws.
void ChooseWatermark(Session& session, std::size_t position) {
    SetValue(session.job, u"QZ_WATERMARK", platform::Utf8ToUtf16(std::to_string(position)));
    // With 3 watermarks, position 2 takes the second's description; 0 or 4 store an empty text.
    SetValue(session.job, u"QZ_WatermarkStr",
             position > 0 && position <= session.watermarks.size()
                 ? session.watermarks[position - 1].second
                 : std::u16string());
}

// A description's last field is its text, which the list shows.
std::u16string WatermarkName(const std::u16string& description) {
    // For a description ending in ,DRAFT the list shows DRAFT; one without a comma is shown whole.
    const auto comma = description.rfind(u',');
    return comma == std::u16string::npos ? description : description.substr(comma + 1);
}

// The description of a watermark the user names: the stand-in's one
// layout (a diagonal 48-point Helvetica in grey) with the text.
std::u16string WatermarkDescription(const std::u16string& text) {
    // A typed text holding a comma shows in the list only from its last comma on.
    return u"0,0,0,0,0,5,6,7,450,9,10,48,Helvetica," + text;
}

void FillJobList(HWND panel, const Pairs& job) {
    HWND list = GetDlgItem(panel, kJobList);
    // Emptied first so each refill replaces the lines instead of adding to them.
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const auto& [key, value] : job) {
        const std::u16string line = key + u" = " + value;
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
}

const std::u16string kDuplexOptions[] = {u"None", u"DuplexNoTumble", u"DuplexTumble"};

// The panel shows a session's data; filled anew whenever the data changes.
// Filling never raises a change notification: only the user's edits do.
void FillPanel(HWND panel, const Session& session) {
    // The panel may already be gone with its page; nothing is filled then.
    if (!IsWindow(panel)) return;
    HWND duplex = GetDlgItem(panel, kDuplexCombo);
    SendMessageW(duplex, CB_RESETCONTENT, 0, 0);
    const std::u16string current = ValueOf(session.job, u"Duplex");
    int selected = -1;
    int index = 0;
    for (const auto& option : kDuplexOptions) {
        SendMessageW(duplex, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(option.c_str()));
        if (option == current) selected = index;
        ++index;
    }
    // A current value outside the three known ones is added as a fourth entry so it still shows
    // selected; an empty one leaves no selection, since -1 is passed on.
    if (selected < 0 && !current.empty()) {
        SendMessageW(duplex, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(current.c_str()));
        selected = index;
    }
    SendMessageW(duplex, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);

    HWND watermark = GetDlgItem(panel, kWatermarkCombo);
    SendMessageW(watermark, CB_RESETCONTENT, 0, 0);
    // Entry 0 is (none), so the 1-based watermark position is also the combobox index.
    SendMessageW(watermark, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"(none)"));
    for (const auto& [name, text] : session.watermarks) {
        const std::u16string shown = WatermarkName(text);
        SendMessageW(watermark, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
    }
    const int position = WatermarkSelection(session.job);
    // A position outside the list is shown as (none) rather than left unselected.
    SendMessageW(watermark, CB_SETCURSEL,
                 static_cast<WPARAM>(position >= 0 && static_cast<std::size_t>(position) <=
                                                          session.watermarks.size()
                                         ? position
                                         : 0),
                 0);

    FillJobList(panel, session.job);
    SetWindowTextW(GetDlgItem(panel, kOptionsText), session.options.c_str());
    const std::u16string fixed = u"Queue defaults fixed by the server: " +
                                 platform::Utf8ToUtf16(std::to_string(session.readOnly.size()));
    // Only the number of fixed keys is shown, not the keys or their values.
    SetWindowTextW(GetDlgItem(panel, kReadOnlyText), fixed.c_str());
}

// What the panel shows of a session, copied to be shown outside the lock.
void CopyShown(const Session& from, Session& to) {
    // Only the fields FillPanel reads, so the panel can be filled after the lock is released and
    // no window message is sent while it is held.
    to.job = from.job;
    to.watermarks = from.watermarks;
    to.readOnly = from.readOnly;
    to.options = from.options;
}

// A session that has ended or has no panel is left alone; the copy is shown outside the lock.
void Refill(Handle handle) {
    HWND panel = nullptr;
    Session copy;
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        const auto found = lib.sessions.find(handle);
        if (found == lib.sessions.end()) return;
        panel = found->second.panel;
        CopyShown(found->second, copy);
    }
    if (panel) FillPanel(panel, copy);
}

// Each edit is recorded and reported to the caller's notification list.
void Reported(const std::string& what, NotificationList* notifications) {
    // Runs after the lock is released, so the caller's notify may reach back into these exports;
    // notify gets 1 only when the list carries one, and its answer is recorded.
    Record("edit " + what + " notify=" + (notifications ? "1" : "0"));
    if (notifications && notifications->notify) {
        const int answer = notifications->notify(notifications->context, 1);
        Record("callback NotifyPageChanged changed=1 result=" + std::to_string(answer));
    }
}

// A user's edit: the session takes the new value and the caller hears of it.
void OnEdit(HWND panel, int control) {
    // Init2 stored the session's handle in the panel's user data.
    const auto handle = static_cast<Handle>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    HWND combo = GetDlgItem(panel, control);
    const auto index = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL gives CB_ERR, -1, when nothing is selected; that counts as no edit.
    if (index < 0) return;
    NotificationList* notifications = nullptr;
    std::string what;
    Pairs job;
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        const auto found = lib.sessions.find(handle);
        if (found == lib.sessions.end()) return;
        Session& session = found->second;
        if (control == kDuplexCombo) {
            const auto length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
            // A failed length query gives an empty text, so Duplex is then set to empty.
            std::u16string text(static_cast<std::size_t>(length > 0 ? length : 0), u'\0');
            SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                         reinterpret_cast<LPARAM>(text.data()));
            SetValue(session.job, u"Duplex", text);
            what = "Duplex=" + Field(text);
        } else {
            // Because entry 0 is (none), the index is the 1-based position: index 0 clears the
            // watermark.
            ChooseWatermark(session, static_cast<std::size_t>(index));
            what = "QZ_WATERMARK=" + std::to_string(index);
        }
        // The list is captured under the lock but called only after it is released, in Reported.
        if (session.registered) notifications = session.notifications;
        job = session.job;
    }
    // Only the job list is refilled, so the combobox the user just changed keeps its state.
    FillJobList(panel, job);
    Reported(what, notifications);
}

// A new watermark typed by the user joins the list and becomes the job's.
void AddWatermark(HWND panel) {
    const auto handle = static_cast<Handle>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    HWND edit = GetDlgItem(panel, kWatermarkEdit);
    const int length = GetWindowTextLengthW(edit);
    if (length <= 0) return;
    // One more character for the NUL that GetWindowTextW writes, trimmed off afterwards.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    GetWindowTextW(edit, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    NotificationList* notifications = nullptr;
    Session copy;
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        const auto found = lib.sessions.find(handle);
        if (found == lib.sessions.end()) return;
        Session& session = found->second;
        // The new entry's name is the list's size before it, as text: with 2 watermarks it is
        // named 2, and ChooseWatermark then selects position 3, the new last entry.
        session.watermarks.emplace_back(
            platform::Utf8ToUtf16(std::to_string(session.watermarks.size())),
            WatermarkDescription(text));
        ChooseWatermark(session, session.watermarks.size());
        if (session.registered) notifications = session.notifications;
        CopyShown(session, copy);
    }
    // Unlike OnEdit, the whole panel is refilled, because the watermark combobox needs the new
    // entry.
    SetWindowTextW(edit, u"");
    FillPanel(panel, copy);
    Reported("watermark-added " + Field(text), notifications);
}

LRESULT PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // The Add button; a selection change in either combobox is the other edit.
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kWatermarkAdd) {
                AddWatermark(window);
                return 0;
            }
            if (HIWORD(wParam) == CBN_SELCHANGE &&
                (LOWORD(wParam) == kDuplexCombo || LOWORD(wParam) == kWatermarkCombo)) {
                OnEdit(window, LOWORD(wParam));
                return 0;
            }
            break;
        // Paints the client area in the button face colour; returning 1 tells the system the
        // background is erased.
        case WM_ERASEBKGND: {
            RECT client;
            GetClientRect(window, &client);
            FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A visible child whose control id travels in the menu argument; the font is applied when there is
// one. Statics never addressed again take id -1.
HWND Control(HWND panel, const char16_t* cls, const char16_t* text, DWORD style, int x, int y,
             int width, int height, int id, HFONT font) {
    HWND control =
        CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, panel,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    return control;
}

HWND BuildPanel(HWND page) {
    WNDCLASSEXW wc{};
    // The class is registered once; later panels find it and reuse it until Term2 unregisters it
    // with the last panel.
    if (!GetClassInfoExW(nullptr, kPanelClass, &wc)) {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PanelProc;
        wc.lpszClassName = kPanelClass;
        if (!RegisterClassExW(&wc)) return nullptr;
    }
    RECT client;
    GetClientRect(page, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    HWND panel =
        CreateWindowExW(0, kPanelClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, page,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPanelId)), nullptr, nullptr);
    if (!panel) return nullptr;
    // Controls take the page's font, or the stock GUI font when the page has none.
    auto font = reinterpret_cast<HFONT>(SendMessageW(page, WM_GETFONT, 0, 0));
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // Two columns split at half the page's width: settings on the left, pictures and texts on the
    // right. A 600-pixel page gives half 300 and comboboxes 134 wide.
    const int half = width / 2;
    Control(panel, u"Static", u"Job settings of the print server", SS_LEFT, 16, 10, width - 32, 18,
            -1, font);
    Control(panel, u"Static", u"Two-sided printing:", SS_LEFT, 16, 42, 130, 18, -1, font);
    Control(panel, u"ComboBox", u"", CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_TABSTOP, 150, 38,
            half - 166, 160, kDuplexCombo, font);
    Control(panel, u"Static", u"Watermark:", SS_LEFT, 16, 74, 130, 18, -1, font);
    Control(panel, u"ComboBox", u"", CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_TABSTOP, 150, 70,
            half - 166, 160, kWatermarkCombo, font);
    Control(panel, u"Edit", u"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 150, 100, half - 236, 22,
            kWatermarkEdit, font);
    Control(panel, u"Button", u"Add", BS_PUSHBUTTON | WS_TABSTOP, half - 80, 100, 64, 22,
            kWatermarkAdd, font);
    Control(panel, u"Static", u"Job settings from the driver:", SS_LEFT, 16, 136, half - 32, 18, -1,
            font);
    Control(panel, u"ListBox", u"", LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER, 16, 156,
            half - 32, height - 170, kJobList, font);
    Control(panel, u"Static", u"Printer:", SS_LEFT, half + 8, 42, 120, 18, -1, font);
    // CallJobControl puts the caller's bitmaps into this static and the next.
    Control(panel, u"Static", u"", SS_BITMAP, half + 8, 62, 260, 160, kPicture, font);
    Control(panel, u"Static", u"", SS_BITMAP, half + 8, 228, 64, 64, kLogo, font);
    Control(panel, u"Static", u"", SS_LEFT | SS_NOPREFIX, half + 8, 300, width - half - 24,
            height - 340, kOptionsText, font);
    Control(panel, u"Static", u"", SS_LEFT, half + 8, height - 34, width - half - 24, 18,
            kReadOnlyText, font);
    return panel;
}

// The job-control XML: its configuration and installable options, recorded
// as libxml2 reads them and shown in the panel.
std::u16string ReadJobControlXml(const std::u16string& document) {
    const std::string utf8 = platform::Utf16ToUtf8(document);
    // The document names its encoding in its own way; it is read as the
    // UTF-8 it has become here.
    xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), "tmq.xml", "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network, and the other two
    // flags keep its messages quiet; a failed parse is recorded and a fixed text shown.
    if (!doc) {
        Record("xml parsed=0 length=" + std::to_string(document.size()));
        return u"The driver's description could not be read.";
    }
    const xmlNode* root = xmlDocGetRootElement(doc);
    std::string line =
        std::string("xml parsed=1 root=") + (root ? reinterpret_cast<const char*>(root->name) : "");
    std::u16string shown;
    int options = 0;
    // Depth-first over the whole tree: elements may sit at any level.
    std::vector<const xmlNode*> stack;
    if (root) stack.push_back(root);
    std::vector<std::string> optionLines;
    while (!stack.empty()) {
        const xmlNode* node = stack.back();
        stack.pop_back();
        // Children pushed last to first pop off first to last, so elements are visited in document
        // order, each before its children.
        for (const xmlNode* child = node->last; child; child = child->prev) {
            if (child->type == XML_ELEMENT_NODE) stack.push_back(child);
        }
        const std::string name = reinterpret_cast<const char*>(node->name);
        if (name == "Configuration") {
            line += " configuration=";
            for (const xmlAttr* a = node->properties; a; a = a->next) {
                // An attribute's value is the content of its text children; the copy libxml2
                // returns is freed after use.
                xmlChar* value = xmlNodeGetContent(a->children);
                line += Field(std::string(reinterpret_cast<const char*>(a->name))) + ":" +
                        Field(std::string(value ? reinterpret_cast<const char*>(value) : "")) + ",";
                xmlFree(value);
            }
        } else if (name == "InstalledOptions") {
            // xmlGetProp returns copies, or null for a missing attribute, which reads as empty.
            xmlChar* key = xmlGetProp(node, reinterpret_cast<const xmlChar*>("key"));
            xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("value"));
            const std::string k = key ? reinterpret_cast<const char*>(key) : "";
            const std::string v = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(key);
            xmlFree(value);
            optionLines.push_back("xml option key=" + Field(k) + " value=" + Field(v));
            // Every option is counted and recorded, but only the first 8 are shown, each value cut
            // to its first 40 bytes.
            if (++options <= 8) shown += platform::Utf8ToUtf16(k + " = " + v.substr(0, 40) + "\n");
        } else if (name == "InstallableOptions") {
            line += " installable-options-element=1";
        }
    }
    xmlFreeDoc(doc);
    // Recorded after the document is freed: the summary line first, then one line per option.
    Record(line + " options=" + std::to_string(options));
    for (const auto& optionLine : optionLines) Record(optionLine);
    return u"Installable options (" + platform::Utf8ToUtf16(std::to_string(options)) + u"):\n" +
           shown;
}

// Run's work (kept in the variant without Run, where nothing calls it): the job-control callbacks,
// as the library's interface needs them, on the caller's thread.
[[maybe_unused]] void CallJobControl(Handle handle) {
    // The record is copied under the lock and the callbacks called without it, so a callback
    // reaching back into these exports does not wait on the lock.
    unsigned char control[kJobControlSize];
    HWND panel = nullptr;
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        Session* session = FindSession(handle, "Run");
        if (!session) return;
        std::memcpy(control, session->control, sizeof control);
        panel = session->panel;
    }
    void* context = nullptr;
    XmlCallback xml = nullptr;
    ReleaseCallback release = nullptr;
    PictureCallback picture = nullptr;
    // The pointers are read byte-wise from their offsets in the raw record, so the record needs no
    // particular alignment.
    std::memcpy(&context, control + kJobControlContext, sizeof context);
    std::memcpy(&xml, control + kJobControlXml, sizeof xml);
    std::memcpy(&release, control + kJobControlRelease, sizeof release);
    std::memcpy(&picture, control + kJobControlPicture, sizeof picture);

    std::u16string options = u"No description of the device.";
    if (xml) {
        char16_t* document = nullptr;
        const int answer = xml(context, &document);
        Record("callback xml result=" + std::to_string(answer) +
               " document=" + (document ? "given" : "null"));
        if (answer == 0 && document) {
            // Only a document given with answer 0 is parsed, read through ReadText with a limit of
            // 1 << 22; otherwise the fixed text stays.
            options = ReadJobControlXml(ReadText(document, 1u << 22));
        }
        // A document handed back is released even when the answer was not 0; release gets the
        // pointer's address, and the record shows whether it cleared it.
        if (document) {
            if (release) {
                auto* block = static_cast<void*>(document);
                const int freed = release(&block);
                Record("callback release result=" + std::to_string(freed) +
                       " cleared=" + (block ? "0" : "1"));
            } else {
                Record("VIOLATION the job-control record has no release callback for the XML");
            }
        }
    } else {
        Record("callback xml absent");
    }
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        // The session may have ended while the callbacks ran, so it is looked up again; a
        // VIOLATION line is recorded then.
        if (Session* session = FindSession(handle, "Run")) session->options = options;
    }

    // Picture 1 goes to the large static, 0 to the logo, and 2 is only recorded; here a non-zero
    // answer means success, unlike the XML callback's 0.
    for (const std::int32_t which : {1, 0, 2}) {
        if (!picture) break;
        // Outputs start at 0: a callback must fill each output it is given.
        HBITMAP bitmap = nullptr;
        std::int32_t width = 0, height = 0, fourth = 0;
        const int answer = picture(context, &bitmap, &width, &height, &fourth, which);
        Record("callback picture which=" + std::to_string(which) +
               " result=" + std::to_string(answer) + " bitmap=" + (bitmap ? "given" : "null") +
               " width=" + std::to_string(width) + " height=" + std::to_string(height) +
               " fourth=" + std::to_string(fourth));
        if (answer && bitmap && which != 2 && IsWindow(panel)) {
            // The static shows the caller's bitmap; the caller keeps it.
            SendMessageW(GetDlgItem(panel, which == 1 ? kPicture : kLogo), STM_SETIMAGE,
                         IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
        }
    }
    if (!picture) Record("callback picture absent");
}

// Shared by the four setters: target picks the session's list, merge updates or appends key by
// key, and otherwise the list is replaced whole. The call is recorded before the lock is taken, an
// unknown session gives kCallbackFailed, and success returns 0.
int SetList(const char* name, Handle handle, const PairList* list, Pairs Session::*target,
            bool merge) {
    int skipped = 0;
    // ReadPairList's skipped count is recorded alongside the pairs it did read.
    const Pairs pairs = ReadPairList(list, &skipped);
    Record(std::string(name) + " session=" + Hex(handle) + " list=" + Pointer(list) +
           " count=" + std::to_string(list ? list->count : 0) +
           " skipped=" + std::to_string(skipped) + " pairs=" + PairsField(pairs));
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        Session* session = FindSession(handle, name);
        if (!session) return kCallbackFailed;
        if (merge) {
            for (const auto& [key, value] : pairs) SetValue(session->*target, key, value);
        } else {
            session->*target = pairs;
        }
    }
    // The panel, if any, is refilled after the lock is released.
    Refill(handle);
    return 0;
}

// The exports bound by the caller but not expected to be called end here: each call is recorded as
// a VIOLATION and fails.
int Unused(const char* name) {
    Record(std::string("VIOLATION ") + name + " is bound but never called");
    return kCallbackFailed;
}

}  // namespace

}  // namespace kw2

using namespace kw2;

KW2_EXPORT Handle Init(void* context) {
    // The scenario's init value fail makes Init return 0 without an instance; the call is recorded
    // either way.
    const std::string verdict = ScenarioValue("kw2", "init", "ok");
    Library& lib = Lib();
    Handle handle = 0;
    if (verdict != "fail") {
        std::lock_guard lock(lib.mutex);
        handle = lib.next++;
        lib.instances[handle].context = context;
    }
    Record("Init context=" + Pointer(context) + " handle=" + Hex(handle));
    return handle;
}

KW2_EXPORT int KW1_1BeginSession(void* jobControl, Handle* session) {
    const bool fail = ScenarioValue("kw2", "begin-session", "ok") == "fail";
    Handle handle = 0;
    std::uint32_t version = 0;
    // The first four bytes of the record are taken as its version, used only in the record line.
    if (jobControl) std::memcpy(&version, jobControl, sizeof version);
    if (!fail && jobControl && session) {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        handle = lib.next++;
        Session& s = lib.sessions[handle];
        // The caller's record must hold at least kJobControlSize bytes; the copy lets it be read
        // after this call returns.
        std::memcpy(s.control, jobControl, kJobControlSize);
        // The newest session becomes the one Init2 will bind its panel to.
        lib.lastSession = handle;
        *session = handle;
    }
    Record("KW1_1BeginSession record=" + Pointer(jobControl) +
           " version=" + std::to_string(version) + " session=" + Hex(handle));
    return handle ? 0 : kCallbackFailed;
}

KW2_EXPORT int KW1_1EndSession(Handle session) {
    Library& lib = Lib();
    int answer = 0;
    {
        std::lock_guard lock(lib.mutex);
        if (FindSession(session, "KW1_1EndSession")) {
            lib.sessions.erase(session);
        } else {
            answer = kCallbackFailed;
        }
    }
    Record("KW1_1EndSession session=" + Hex(session) + " result=" + std::to_string(answer));
    return answer;
}

KW2_EXPORT int KW1_1IsServerReady(Handle session) {
    // With the default 1 the first poll answers ready; with 3, polls 1 and 2 answer 0 and poll 3
    // answers 1. The value never keeps it from ever answering ready, a non-numeric value reads as
    // 0 and answers ready at once, and an unknown session answers 0.
    const std::string after = ScenarioValue("kw2", "ready-after", "1");
    int polls = 0;
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        Session* s = FindSession(session, "KW1_1IsServerReady");
        if (!s) return 0;
        polls = ++s->polls;
    }
    const int ready = after != "never" && polls >= std::atoi(after.c_str()) ? 1 : 0;
    Record("KW1_1IsServerReady session=" + Hex(session) + " poll=" + std::to_string(polls) +
           " ready=" + std::to_string(ready));
    return ready;
}

KW2_EXPORT int KW1_1SetJobKeyValues(Handle session, const PairList* list) {
    // The job's pairs are replaced whole here; KW1_1SetJobControlsSettings merges into them
    // instead.
    return SetList("KW1_1SetJobKeyValues", session, list, &Session::job, false);
}

KW2_EXPORT int KW1_1SetJobControlsSettings(Handle session, const PairList* list) {
    return SetList("KW1_1SetJobControlsSettings", session, list, &Session::job, true);
}

KW2_EXPORT int KW1_1SetWatermarks(Handle session, const PairList* list) {
    return SetList("KW1_1SetWatermarks", session, list, &Session::watermarks, false);
}

KW2_EXPORT int KWSetJobReadOnlyKeys(Handle session, const PairList* list) {
    return SetList("KWSetJobReadOnlyKeys", session, list, &Session::readOnly, false);
}

KW2_EXPORT int KW1_1OpenUI() {
    return Unused("KW1_1OpenUI");
}

KW2_EXPORT int KW1_1CreateDrvUI() {
    return Unused("KW1_1CreateDrvUI");
}

KW2_EXPORT int KW1_1DestroyDrvUI() {
    return Unused("KW1_1DestroyDrvUI");
}

KW2_EXPORT int Init2(Handle init, HWND page) {
    const bool fail = ScenarioValue("kw2", "init2", "ok") == "fail";
    Library& lib = Lib();
    Handle session = 0;
    bool known = false;
    {
        std::lock_guard lock(lib.mutex);
        const auto found = lib.instances.find(init);
        // Known means the instance exists and has no panel yet, so a second Init2 for it is
        // refused.
        known = found != lib.instances.end() && !found->second.panel;
        session = lib.lastSession;
    }
    // The panel is built outside the lock, since creating windows sends messages; a missing page,
    // an unknown init or the scenario's fail gives no panel.
    HWND panel = known && !fail && IsWindow(page) ? BuildPanel(page) : nullptr;
    {
        std::lock_guard lock(lib.mutex);
        if (panel) {
            lib.instances[init].panel = panel;
            ++lib.panels;
            // The session handle rides in the panel's user data for the edit handlers; with no
            // session begun it is 0, and FindSession records a VIOLATION.
            SetWindowLongPtrW(panel, GWLP_USERDATA, static_cast<LONG_PTR>(session));
            if (Session* s = FindSession(session, "Init2")) s->panel = panel;
        }
    }
    if (!known) Record("VIOLATION Init2 with an unknown or used init handle " + Hex(init));
    Record("Init2 init=" + Hex(init) + " page=" + Pointer(page) + " result=" + (panel ? "1" : "0"));
    if (panel) Refill(session);
    // Here 1 means success and 0 failure, the reverse of the KW1_1 exports.
    return panel ? 1 : 0;
}

KW2_EXPORT int Term2(Handle init) {
    Library& lib = Lib();
    HWND panel = nullptr;
    bool known = false;
    {
        std::lock_guard lock(lib.mutex);
        const auto found = lib.instances.find(init);
        if (found != lib.instances.end()) {
            known = true;
            panel = found->second.panel;
            // The panel is detached from its instance and from every session showing it before it
            // is destroyed outside the lock, so a later Refill finds no panel.
            found->second.panel = nullptr;
            if (panel) --lib.panels;
            for (auto& [handle, session] : lib.sessions) {
                if (session.panel == panel) session.panel = nullptr;
            }
        }
    }
    // The page may have gone first, taking the panel with it.
    const bool destroyed = panel && IsWindow(panel) && DestroyWindow(panel);
    bool unregister = false;
    {
        std::lock_guard lock(lib.mutex);
        unregister = lib.panels == 0;
    }
    // The class goes only with the last panel; another init's panel keeps it registered.
    if (unregister) UnregisterClassW(kPanelClass, nullptr);
    if (!known) Record("VIOLATION Term2 with an unknown init handle " + Hex(init));
    Record("Term2 init=" + Hex(init) + " destroyed=" + (destroyed ? "1" : "0"));
    return known ? 0 : kCallbackFailed;
}

KW2_EXPORT int Term(Handle init) {
    Library& lib = Lib();
    bool known = false;
    {
        std::lock_guard lock(lib.mutex);
        // Only the instance goes; destroying its panel is left to Term2.
        known = lib.instances.erase(init) == 1;
    }
    if (!known) Record("VIOLATION Term with an unknown init handle " + Hex(init));
    Record("Term init=" + Hex(init));
    return known ? 0 : kCallbackFailed;
}

#ifndef QZX_KW2_WITHOUT_RUN
KW2_EXPORT int Run(Handle init, Handle session, const void* run, int mode, void* reserved,
                   std::uint64_t* out) {
    std::string title, subtitle;
    std::uint32_t units = 0;
    // Title and subtitle are read through SessionText with a limit of 256, and units as the four
    // bytes at kRunUnits; a null run block leaves them empty and 0.
    if (run) {
        const auto* bytes = static_cast<const unsigned char*>(run);
        title = SessionText(bytes, kRunTitle, 256);
        subtitle = SessionText(bytes, kRunSubtitle, 256);
        std::memcpy(&units, bytes + kRunUnits, sizeof units);
    }
    Record("Run init=" + Hex(init) + " session=" + Hex(session) + " title=" + Field(title) +
           " subtitle=" + Field(subtitle) + " units=" + std::to_string(units) +
           " mode=" + std::to_string(mode) + " reserved=" + Pointer(reserved) +
           " out=" + (out ? "given" : "null"));
    // out is set to 1, then the job-control callbacks run on the caller's thread before Run
    // returns 0.
    if (out) *out = 1;
    CallJobControl(session);
    Refill(session);
    return 0;
}
#endif

KW2_EXPORT int KW1_1CreateNotificationList(NotificationList** list) {
    if (!list) {
        Record("KW1_1CreateNotificationList list=null");
        return kCallbackFailed;
    }
    *list = static_cast<NotificationList*>(Allocate(Pool::Kw2, sizeof(NotificationList)));
    Record("KW1_1CreateNotificationList list=" + Pointer(*list));
    return *list ? 0 : kCallbackFailed;
}

KW2_EXPORT int KW1_1RegisterNotificationList(Handle session, NotificationList* list) {
    Library& lib = Lib();
    bool filled = false;
    {
        std::lock_guard lock(lib.mutex);
        Session* s = FindSession(session, "KW1_1RegisterNotificationList");
        if (!s) return kCallbackFailed;
        // Registering null acts as unregistering; filled records whether the caller set both
        // context and notify.
        s->notifications = list;
        s->registered = list != nullptr;
        filled = list && list->context && list->notify;
    }
    Record("KW1_1RegisterNotificationList session=" + Hex(session) + " list=" + Pointer(list) +
           " filled=" + (filled ? "1" : "0"));
    return 0;
}

KW2_EXPORT int KW1_1UnRegisterNotificationList(Handle session) {
    Library& lib = Lib();
    {
        std::lock_guard lock(lib.mutex);
        Session* s = FindSession(session, "KW1_1UnRegisterNotificationList");
        if (!s) return kCallbackFailed;
        s->notifications = nullptr;
        s->registered = false;
    }
    Record("KW1_1UnRegisterNotificationList session=" + Hex(session));
    return 0;
}

KW2_EXPORT int KW1_1DestroyNotificationList(NotificationList** list) {
    if (!list || !*list) {
        Record("KW1_1DestroyNotificationList list=null");
        return kCallbackFailed;
    }
    Library& lib = Lib();
    {
        std::lock_guard lock(lib.mutex);
        // Any session still holding the list is cleared first, so a later edit does not call
        // through a released list.
        for (auto& [handle, session] : lib.sessions) {
            if (session.notifications == *list) {
                session.notifications = nullptr;
                session.registered = false;
            }
        }
    }
    Record("KW1_1DestroyNotificationList list=" + Pointer(*list));
    // The caller's pointer is set to null whether or not the release succeeded.
    const int freed = Release(Pool::Kw2, *list, "KW1_1DestroyNotificationList");
    *list = nullptr;
    return freed ? 0 : kCallbackFailed;
}

KW2_EXPORT int KW1_1SaveDrvUI(Handle session) {
    Library& lib = Lib();
    bool known = false;
    {
        std::lock_guard lock(lib.mutex);
        known = FindSession(session, "KW1_1SaveDrvUI") != nullptr;
    }
    const std::string verdict = ScenarioValue("kw2", "save", "ok");
    // Fails for an unknown session or when the scenario's save value is fail.
    const int answer = known && verdict != "fail" ? 0 : kCallbackFailed;
    Record("KW1_1SaveDrvUI session=" + Hex(session) + " result=" + std::to_string(answer));
    return answer;
}

KW2_EXPORT int KW1_1GetJobKeyValues(Handle session, int reserved, void* unused, PairList** list) {
    Pairs pairs;
    bool known = false;
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        if (Session* s = FindSession(session, "KW1_1GetJobKeyValues")) {
            known = true;
            pairs = s->job;
        }
    }
    const bool fail = ScenarioValue("kw2", "get-job", "ok") == "fail";
    // The list is built only for a known session, a non-null out pointer and no forced failure;
    // reserved and unused are only recorded.
    PairList* made = known && !fail && list ? MakePairList(Pool::Kw2, pairs) : nullptr;
    if (list) *list = made;
    Record("KW1_1GetJobKeyValues session=" + Hex(session) +
           " reserved=" + std::to_string(reserved) + " unused=" + (unused ? "given" : "null") +
           " list=" + Pointer(made) + " pairs=" + PairsField(made ? pairs : Pairs{}));
    return made ? 0 : kCallbackFailed;
}

KW2_EXPORT int KW1_1GetWatermarks(Handle session, PairList** list) {
    Pairs pairs;
    bool known = false;
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        if (Session* s = FindSession(session, "KW1_1GetWatermarks")) {
            known = true;
            // Handed back numbered from 0 in list order, as they came.
            int number = 0;
            for (const auto& [name, text] : s->watermarks) {
                pairs.emplace_back(platform::Utf8ToUtf16(std::to_string(number++)), text);
            }
        }
    }
    // The stored names are not handed back, only the texts with their new numbers.
    PairList* made = known && list ? MakePairList(Pool::Kw2, pairs) : nullptr;
    if (list) *list = made;
    Record("KW1_1GetWatermarks session=" + Hex(session) + " list=" + Pointer(made) +
           " pairs=" + PairsField(made ? pairs : Pairs{}));
    return made ? 0 : kCallbackFailed;
}

KW2_EXPORT int KW1_1Free(PairList** list) {
    if (!list || !*list) {
        Record("KW1_1Free list=null");
        return kCallbackFailed;
    }
    // The remaining outstanding count is recorded so a test can see each list come back.
    const int freed = Release(Pool::Kw2, *list, "KW1_1Free");
    Record("KW1_1Free list=" + Pointer(*list) + " freed=" + std::to_string(freed) +
           " outstanding=" + std::to_string(Outstanding(Pool::Kw2)));
    *list = nullptr;
    return freed ? 0 : kCallbackFailed;
}

#ifndef QZX_KW2_WITHOUT_VALIDATE
KW2_EXPORT int KW1_1ValidateSettings(Handle session) {
    // Returns the scenario's validate value as a number, 1 by default; a non-numeric value gives
    // 0.
    const int verdict = std::atoi(ScenarioValue("kw2", "validate", "1").c_str());
    Record("KW1_1ValidateSettings session=" + Hex(session) + " result=" + std::to_string(verdict));
    return verdict;
}
#endif

KW2_EXPORT int KW1_1DllEnd() {
    // Frees nothing: it records the blocks, sessions and instances still left and returns 0.
    std::size_t sessions = 0, instances = 0;
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        sessions = lib.sessions.size();
        instances = lib.instances.size();
    }
    Record("KW1_1DllEnd outstanding=" + std::to_string(Outstanding(Pool::Kw2)) +
           " sessions=" + std::to_string(sessions) + " instances=" + std::to_string(instances));
    return 0;
}

// For tests in the loading process: blocks still out (0 kw2's lists and
// notification lists, 1 the TQM library's memory).
KW2_EXPORT std::uint64_t QZXKW2_Outstanding(int pool) {
    // Any pool number other than 1 reads the Kw2 pool.
    return Outstanding(pool == 1 ? Pool::Tqm : Pool::Kw2);
}
