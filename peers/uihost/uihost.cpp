/*
 * Plays scripted user actions on a printer plug-in's property sheet, with no user present.
 * ParseUiScript turns script text into UiAction records. UiDriverHost loads the plug-in module,
 * opens its sheet through the plug-in's interface against a core-driver double, and records each
 * call it makes. Run plays sheet lines in order, and after each one Satisfied checks the message
 * boxes and modal dialogs it brought against the queued answer and dialog lines. Boxes reach
 * AnswerBox through a watcher the constructor installs; dialog lines play in PlayDialog when the
 * next modal dialog starts. Failures inside those callbacks wait in dialogError_ until the next
 * check, and DevmodeBytes serialises the resulting job devmode.
 */
#include "peers/uihost/uihost.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include "model/callcontext.h"
#include "peers/coredriver/coreppd.h"
#include "peers/coredriver/jobdevmode.h"
#include "peers/coredriver/pluginmodule.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/print/spooler.h"
#include "platform/window/gdi.h"
#include "platform/window/testing/uidriver.h"

namespace peers {

namespace {

// Every live host's Impl, guarded by the mutex. ComPropSheet receives an Impl pointer back from
// the plug-in and uses it only while it is still registered here.
std::mutex g_hostsMutex;
std::set<const UiDriverHost::Impl*> g_hosts;

// A null pointer gives an empty string.
std::string Narrow(LPCWSTR text) {
    return text ? platform::Utf16ToUtf8(text) : std::string();
}

// Class names longer than 63 characters come back cut.
std::string ClassOf(HWND window) {
    char16_t name[64] = {};
    GetClassNameW(window, name, 64);
    return Narrow(name);
}

// Compared without case.
bool IsClass(const std::string& name, const char* wanted) {
    return strcasecmp(name.c_str(), wanted) == 0;
}

// The line an action came from, as the user wrote it.
std::string LineOf(const UiAction& a) {
    const std::string id = std::to_string(a.control);
    const std::string prefix = a.inDialog ? "dialog " : "";
    switch (a.kind) {
        case UiAction::Select:
            return prefix + "select " + id + " " +
                   (a.text.empty() ? std::to_string(a.index) : a.text);
        case UiAction::Click:
            return prefix + "click " + id;
        case UiAction::DoubleClick:
            return "dblclick " + id + " " + a.text;
        case UiAction::Type:
            return prefix + "type " + id;
        case UiAction::Replace:
            return prefix + "replace " + id;
        case UiAction::Render:
            return prefix + "render " + a.text;
        case UiAction::RenderEach:
            return "render-each " + a.text;
        case UiAction::Tab:
            return "tab " + std::to_string(a.index);
        case UiAction::Page:
            return "page " + a.text;
        case UiAction::Apply:
            return "apply";
        case UiAction::Ok:
            return "ok";
        case UiAction::Cancel:
            return "cancel";
        case UiAction::Help:
            return "help";
        case UiAction::Answer:
            break;
    }
    return "answer " + id;
}

// The texts of a combo box's or list box's items.
std::vector<std::string> ItemTexts(HWND control, bool combo) {
    const auto count =
        static_cast<int>(SendMessageW(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(control, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN,
                                            static_cast<WPARAM>(i), 0);
        std::u16string text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, u'\0');
        if (length > 0)
            SendMessageW(control, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(text.data()));
        texts.push_back(Narrow(text.c_str()));
    }
    return texts;
}

// {"Tray 1", "Tray 2"} gives "Tray 1", "Tray 2" with each text in quotes, separated by a comma and
// a space; an empty list gives "".
std::string Quoted(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "\"" : ", \"") + t + "\"";
    return out;
}

std::string TitleOf(HWND window) {
    char16_t title[256] = {};
    GetWindowTextW(window, title, 256);
    return Narrow(title);
}

// The text a message box shows.
std::string BoxText(HWND box) {
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsClass(ClassOf(child), "Static")) continue;
        char16_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        return Narrow(text);
    }
    return {};
}

// The core driver keeps the medium of its options in the paper fields, where
// the plug-in reads a custom page size back.
void SetPaperOf(const CorePpd& ppd, const FeatureOptions& options, DEVMODEW* dm) {
    const std::string* pageSize = options.Find("PageSize");
    // A missing PageSize is passed as an empty name, and a missing custom size as a null pointer.
    SetDevmodePaper(CorePageOf(ppd, pageSize != nullptr ? *pageSize : std::string(),
                               options.Find("%CustomPageSize")),
                    dm);
}

}  // namespace

namespace {

// Every action and what it takes, as a bad line is told what it should be.
constexpr struct {
    const char* verb;
    const char* usage;
} kActions[] = {
    {"page", "page TITLE"},
    {"tab", "tab N"},
    {"select", "select ID N | select ID TEXT"},
    {"click", "click ID"},
    {"dblclick", "dblclick ID TEXT"},
    {"type", "type ID TEXT"},
    {"replace", "replace ID [TEXT]"},
    {"render", "render FILE"},
    {"render-each", "render-each PREFIX"},
    {"answer", "answer ID [FILE]"},
    {"apply", "apply"},
    {"ok", "ok"},
    {"cancel", "cancel"},
    {"help", "help"},
    {"dialog",
     "dialog click ID | dialog select ID N | dialog select ID TEXT | "
     "dialog type ID TEXT | dialog replace ID [TEXT] | dialog render FILE"},
};

// The verbs joined by ", ", starting "page, tab, select".
std::string ActionList() {
    std::string list;
    for (const auto& action : kActions)
        list += (list.empty() ? "" : ", ") + std::string(action.verb);
    return list;
}

// A whole number, with its sign.
bool IsNumber(const std::string& text) {
    const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

}  // namespace

// The user-facing description of the script. It names the same verbs as kActions and should be
// changed with them and the parser.
const char* UiScriptHelp() {
    return R"(The script: one action a line, played in order on the open sheet; blank
lines and lines starting with '#' are skipped.

  page TITLE        shows the page with that title (its tab clicked)
  tab N             shows page N (0 the first)
  select ID N       picks item N (0 the first) of combo box or list box ID
  select ID TEXT    picks the item whose text is TEXT, the rest of the line
                    (a whole number is taken as the item's index)
  click ID          clicks control ID
  dblclick ID TEXT  double-clicks the item TEXT of list box ID
  type ID TEXT      focuses edit (or combo box) ID and types TEXT, the rest
                    of the line, at its caret: in front of the text a field
                    shows until something moved the caret
  replace ID TEXT   focuses edit ID as the Tab key does, which selects its
                    whole text, and types TEXT over it; without TEXT the
                    field is emptied
  render FILE       writes the sheet's picture as a PNG file
  render-each PFX   shows every page in turn and writes each as PFX<N>.png
  answer ID [FILE]  the next message box is answered with its button ID
                    (1 OK, 2 Cancel, 6 Yes, 7 No), its picture written to
                    FILE first when one is given; the answers written before
                    an action are for the message boxes that action brings
  apply | ok | cancel | help
                    presses the sheet's button
  dialog click ID | dialog select ID N | dialog select ID TEXT |
  dialog type ID TEXT | dialog replace ID [TEXT] | dialog render FILE
                    the same in the next modal dialog the plug-in shows (while
                    its sheet opens or runs), in script order; the dialog's
                    lines must end it (its OK or Cancel clicked), and the
                    dialog must come by the end of the action after them

An ID is a control's id on the current page (or in the dialog): the control
ids of the page's dialog template in the printer's language module (the
sample's are in samples/zarna/QZXDLG.rc), or, on the properties library's
page, the ids of the library's own controls (the stand-in's are in
peers/kw2/kw2abi.h). The document sheet's pages are "Zarna Print" (the
properties library's), "PostScript", "Document" and "About"; the printer's
properties have "Installable Options" and "About".

The run stops at the first line that cannot be satisfied, before any later
line acts, and says which line and why: an action that cannot act (no such
page, control or item; a control of another kind, hidden, disabled or
read-only; a picture not written); an answer that no message box of the
action after it took; a message box that no line answers (it is closed as
its Cancel or close button does, else takes its default answer); dialog
lines that no modal dialog took by the end of the action after them, or
that cannot act in it (the dialog is cancelled). The sheet is then
cancelled: only what the Apply and OK presses played before that line
applied is kept.
)";
}

// Clears the actions first, so after a failure they hold only the lines before the bad one. Every
// line is numbered, skipped ones included. badLine and why may be null; actions may not.
bool ParseUiScript(const std::string& script, std::vector<UiAction>* actions, int* badLine,
                   std::string* why) {
    actions->clear();
    std::istringstream lines(script);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Strips a CRLF ending, so "type 1003 two words\r" keeps no carriage return in its text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string verb;
        // A blank line has no first word. '#' marks a comment only as the first character of the
        // first word; a '#' later in a line is ordinary text.
        if (!(words >> verb) || verb[0] == '#') continue;
        // The kind starts as Ok and each known verb sets its own. An unknown verb leaves Ok, but
        // its line has already failed.
        UiAction a{UiAction::Ok};
        a.line = number;
        bool ok = true;
        bool known = true;
        // usage is the key used to look up the expected form on failure. For a dialog line it
        // stays "dialog", so any fault in that line quotes the dialog's whole usage.
        std::string usage = verb;
        if (verb == "dialog") {
            a.inDialog = true;
            usage = "dialog";
            // A bare "dialog" clears the verb, so the check below fails it.
            if (!(words >> verb)) verb.clear();
        }
        // Only select, click, type, replace and render can act in a dialog; "dialog ok" fails
        // here.
        if (a.inDialog && verb != "select" && verb != "click" && verb != "type" &&
            verb != "replace" && verb != "render") {
            ok = false;
        } else if (verb == "tab") {
            a.kind = UiAction::Tab;
            ok = static_cast<bool>(words >> a.index);
        } else if (verb == "select") {
            a.kind = UiAction::Select;
            ok = static_cast<bool>(words >> a.control);
            std::string item;
            // The rest of the line is the item, with trailing blanks trimmed. On an empty item
            // find_last_not_of gives npos, and npos + 1 wraps to 0, so erase leaves it empty.
            std::getline(words >> std::ws, item);
            item.erase(item.find_last_not_of(" \t") + 1);
            // Text that is not a whole number names an item. A whole number becomes the index, so
            // an item whose text is a number can only be picked by position. from_chars reports
            // 99999999999 as out of range, which fails the line.
            if (!IsNumber(item)) {
                a.text = item;
            } else if (std::from_chars(item.data(), item.data() + item.size(), a.index).ec !=
                       std::errc()) {
                ok = false;
            }
            // "select 5" with no item fails.
            ok = ok && !item.empty();
        } else if (verb == "click") {
            a.kind = UiAction::Click;
            ok = static_cast<bool>(words >> a.control);
        } else if (verb == "dblclick") {
            a.kind = UiAction::DoubleClick;
            ok = static_cast<bool>(words >> a.control);
            // dblclick needs item text.
            std::getline(words >> std::ws, a.text);
            ok = ok && !a.text.empty();
        } else if (verb == "type" || verb == "replace") {
            a.kind = verb == "type" ? UiAction::Type : UiAction::Replace;
            ok = static_cast<bool>(words >> a.control);
            // type and replace accept an empty text; replace then empties the field.
            std::getline(words >> std::ws, a.text);
        } else if (verb == "render" || verb == "render-each" || verb == "page") {
            a.kind = verb == "render" ? UiAction::Render
                     : verb == "page" ? UiAction::Page
                                      : UiAction::RenderEach;
            std::getline(words >> std::ws, a.text);
            ok = !a.text.empty();
        } else if (verb == "answer") {
            a.kind = UiAction::Answer;
            ok = static_cast<bool>(words >> a.control);
            // answer's picture file is optional.
            std::getline(words >> std::ws, a.text);
        } else if (verb == "apply" || verb == "ok" || verb == "cancel" || verb == "help") {
            a.kind = verb == "apply"    ? UiAction::Apply
                     : verb == "ok"     ? UiAction::Ok
                     : verb == "cancel" ? UiAction::Cancel
                                        : UiAction::Help;
        } else {
            ok = false;
            known = false;
        }
        std::string rest;
        // These kinds took the rest of the line. Every other kind fails on any extra word, so
        // "apply now" is refused.
        const bool takesRest = a.kind == UiAction::Type || a.kind == UiAction::Replace ||
                               a.kind == UiAction::Select || a.kind == UiAction::Render ||
                               a.kind == UiAction::RenderEach || a.kind == UiAction::Page ||
                               a.kind == UiAction::Answer;
        if (!takesRest && (words >> rest)) ok = false;
        if (!ok) {
            if (badLine) *badLine = number;
            // The default reason treats the verb as unknown. A known verb replaces it with its
            // usage: "press 1" lists all verbs, "tab" gives "expected tab N".
            if (why) {
                *why = "\"" + verb + "\" is not an action; the actions are " + ActionList();
                for (const auto& action : kActions)
                    if (known && usage == action.verb)
                        *why = "expected " + std::string(action.usage);
            }
            return false;
        }
        actions->push_back(std::move(a));
    }
    return true;
}

// Holds the state the plug-in is given pointers into: uiobj, publicDM, privateDM's bytes, param
// and info. The buffers must stay in place while the plug-in's sheet is open.
struct UiDriverHost::Impl {
    UiDriverHost* host = nullptr;
    IPrintOemUI* plugin = nullptr;
    // Chooses DocumentPropertySheets over DevicePropertySheets in CallSheet.
    bool documentSheet = true;
    // Set once INIT has been sent, so Close sends DESTROY only to a sheet that was started.
    bool initialised = false;
    HANDLE printer = nullptr;
    std::u16string printerName;
    OEMUIOBJ uiobj{sizeof(OEMUIOBJ), nullptr};
    DEVMODEW publicDM{};
    std::vector<std::uint8_t> privateDM;
    CorePpd ppd;
    OEMUIPSPARAM param{};
    PROPSHEETUI_INFO info{};

    // The common property-sheet function the plug-in is handed: the
    // property sheet does the work; a result a page sets goes back to the
    // plug-in's sheet callback, as the common UI hands it to the parent of
    // the pages.
    static LONG_PTR ComPropSheet(HANDLE sheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
        // The handle is the Impl that Open set as hComPropSheet. It is looked up under the lock
        // before any member is touched, so a call meant for a destroyed host returns 0.
        auto* self = static_cast<Impl*>(sheet);
        {
            std::lock_guard lock(g_hostsMutex);
            if (!g_hosts.count(self)) return 0;
        }
        UiDriverHost& host = *self->host;
        // A plug-in that calls after its sheet has gone reaches nothing.
        if (!host.sheet_) return 0;
        const LONG_PTR answer =
            PropertySheet::ComPropSheet(host.sheet_->Handle(), function, lParam1, lParam2);
        switch (function) {
            case CPSFUNC_ADD_PROPSHEETPAGEW:
                host.Record("CPSFUNC_ADD_PROPSHEETPAGEW", S_OK, answer);
                break;
            case CPSFUNC_SET_RESULT: {
                // The result is recorded with its value. It then goes to the plug-in's own sheet
                // callback as SET_RESULT, with the page's handle and result in a SETRESULT_INFO.
                // This produces the CPSFUNC_SET_RESULT, SET_RESULT pair an Apply shows in the call
                // log.
                host.Record("CPSFUNC_SET_RESULT", S_OK, lParam2);
                SETRESULT_INFO result{sizeof(SETRESULT_INFO), 0, reinterpret_cast<HANDLE>(lParam1),
                                      lParam2};
                host.CallSheet(PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&result),
                               "SET_RESULT");
                break;
            }
            default:
                // Other functions are logged by number with the property sheet's answer.
                host.Record("CPSFUNC " + std::to_string(function), S_OK, answer);
        }
        return answer;
    }
};

// Every message box from now on goes to AnswerBox, and registering the Impl lets ComPropSheet
// accept calls for it.
UiDriverHost::UiDriverHost()
    : impl_(std::make_unique<Impl>()), core_(std::make_unique<CoreUIDouble>()) {
    impl_->host = this;
    platform::testing::WatchMessageBoxes([this](HWND box) { AnswerBox(box); });
    std::lock_guard lock(g_hostsMutex);
    g_hosts.insert(impl_.get());
}

// The watcher and modal player are removed before tearing down, so no box or dialog callback
// reaches a host being destroyed. The Impl leaves the registry last, so ComPropSheet still accepts
// the plug-in's calls during Close.
UiDriverHost::~UiDriverHost() {
    platform::testing::WatchMessageBoxes(nullptr);
    platform::testing::DropModalPlayer();
    Close();
    Unload();
    std::lock_guard lock(g_hostsMutex);
    g_hosts.erase(impl_.get());
}

// Returns false, so callers can write return Fail(...).
bool UiDriverHost::Fail(const std::string& what, int line) {
    error_ = what;
    failedLine_ = line;
    return false;
}

void UiDriverHost::Record(const std::string& name, HRESULT hr, LONG_PTR result,
                          const std::string& detail) {
    calls_.push_back({name, hr, result, detail});
}

std::vector<std::string> UiDriverHost::CallNames() const {
    std::vector<std::string> names;
    for (const UiHostCall& c : calls_) names.push_back(c.name);
    return names;
}

void UiDriverHost::Unload() {
    UnloadPluginModule(module_);
    module_ = nullptr;
}

// Any open sheet and plug-in object are released before the old module is unloaded.
// LoadPluginModule's reason lands in error_.
bool UiDriverHost::Load(const std::u16string& pluginPath) {
    Close();
    Unload();
    module_ = LoadPluginModule(pluginPath, &error_);
    return module_ != nullptr;
}

// Reason is written into the shared info before the call, and the plug-in's answer is read back
// from info.Result into the record.
HRESULT UiDriverHost::CallSheet(WORD reason, LPARAM lParam, const char* name) {
    Impl& impl = *impl_;
    impl.info.Reason = reason;
    const HRESULT hr = impl.documentSheet ? impl.plugin->DocumentPropertySheets(&impl.info, lParam)
                                          : impl.plugin->DevicePropertySheets(&impl.info, lParam);
    Record(name, hr, static_cast<LONG_PTR>(impl.info.Result));
    return hr;
}

// Resets everything a former sheet left: calls, errors, queued answers, play lines. closedWith_
// starts as CPSUI_CANCEL, and only an OK that closes the sheet changes it.
bool UiDriverHost::Open(const UiSheetRequest& request) {
    Close();
    calls_.clear();
    error_.clear();
    // What a former sheet left unanswered or unused is not this one's.
    dialogError_.clear();
    dialogErrorLine_ = 0;
    failedLine_ = 0;
    lastPlayedLine_ = 0;
    savesPlayed_.clear();
    boxAnswers_.clear();
    closedWith_ = CPSUI_CANCEL;
    Impl& impl = *impl_;
    // With no module, nothing is opened or recorded.
    if (module_ == nullptr) return Fail("no plug-in loaded");

    // The printer, its PPD and the core driver's options: the PPD's defaults,
    // the driver's own PostScript options, the job's, the caller's.
    impl.printerName = request.printer;
    if (!OpenPrinterW(impl.printerName.data(), &impl.printer, nullptr))
        return Fail("no printer \"" + platform::Utf16ToUtf8(impl.printerName) +
                    "\" in the state root " + platform::PlatformRoot());
    impl.ppd = CorePpd{};
    const CorePpd& ppd = impl.ppd;
    {
        model::GeneralInfo<IPrintCoreUI2> call(impl.printer, nullptr);
        if (!ReadCorePpd(call.GetDataFile(), &impl.ppd))
            return Fail("the printer's PPD cannot be read");
    }
    // A fresh double each time, filled in layers where each later Set wins. For example, a PPD
    // default PageSize of Letter followed by a request for Tabloid leaves Tabloid.
    core_ = std::make_unique<CoreUIDouble>();
    for (const auto& [feature, info] : ppd.features)
        core_->options.Set(feature, info.defaultOption);
    for (const auto& [feature, option] : CorePostScriptFeatures())
        core_->options.Set(feature, option);
    peers::JobDevmode given;
    // The job's options and public part are used only when the whole devmode reads; bytes that do
    // not read give the defaults.
    const bool fromDevmode = ReadJobDevmode(request.devmode, &given);
    if (fromDevmode)
        for (const auto& [feature, option] : given.coreOptions) core_->options.Set(feature, option);
    for (const auto& [feature, option] : request.coreOptions) core_->options.Set(feature, option);
    core_->constraints = ppd.constraints;
    core_->sizeQueryAnswersOk = request.coreSizeQueryAnswersOk;

    // The plug-in's object.
    auto getClass =
        reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(module_, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    HRESULT hr = getClass(CLSID_OEMUI, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    Record("DllGetClassObject", hr);
    if (FAILED(hr) || factory == nullptr) return Fail("no class factory");
    // IPrintOemUI2 is tried first and IPrintOemUI second. The pointer is reset in between so a
    // failed query cannot leave a stale value.
    hr = factory->CreateInstance(nullptr, IID_IPrintOemUI2, reinterpret_cast<void**>(&impl.plugin));
    if (FAILED(hr) || impl.plugin == nullptr) {
        impl.plugin = nullptr;
        hr = factory->CreateInstance(nullptr, IID_IPrintOemUI,
                                     reinterpret_cast<void**>(&impl.plugin));
    }
    factory->Release();
    Record("CreateInstance", hr);
    if (FAILED(hr) || impl.plugin == nullptr) {
        impl.plugin = nullptr;
        return Fail("no plug-in object");
    }
    // The plug-in talks to the core-driver double as its driver interface; that is where
    // SetOptions calls are logged.
    hr = impl.plugin->PublishDriverInterface(static_cast<IUnknown*>(core_.get()));
    Record("PublishDriverInterface", hr);
    if (FAILED(hr)) return Fail("the plug-in refused the driver interface");
    DWORD signature = 0;
    DWORD needed = 0;
    // The signature the plug-in reports is recorded as the call's result.
    hr = impl.plugin->GetInfo(OEMGI_GETSIGNATURE, &signature, sizeof signature, &needed);
    Record("GetInfo", hr, signature);
    IPrintOemUI2* second = nullptr;
    if (SUCCEEDED(
            impl.plugin->QueryInterface(IID_IPrintOemUI2, reinterpret_cast<void**>(&second))) &&
        second != nullptr) {
        // HideStandardUI is called, and recorded, only when the plug-in answers for IPrintOemUI2.
        hr = second->HideStandardUI(request.documentSheet ? OEMCUIP_DOCPROP : OEMCUIP_PRNPROP);
        Record("HideStandardUI", hr);
        second->Release();
    }

    // The public DEVMODE (the job's when it is whole) and the plug-in's
    // block: its size, its defaults, merged with the job's block.
    impl.publicDM = DEVMODEW{};
    if (fromDevmode) impl.publicDM = given.publicDM;
    impl.publicDM.dmSize = sizeof(DEVMODEW);
    // dmSize and the spec version are always set, even over a job's public part.
    impl.publicDM.dmSpecVersion = 0x0401;
    // The private bytes are handed on their own, never behind the public part.
    impl.publicDM.dmDriverExtra = 0;
    // Without a job: portrait, one copy.
    if (!fromDevmode) {
        impl.publicDM.dmFields = DM_ORIENTATION | DM_COPIES;
        impl.publicDM.dmOrientation = DMORIENT_PORTRAIT;
        impl.publicDM.dmCopies = 1;
    }
    // The paper fields follow the merged options, so a PageSize from the request reaches the
    // public devmode.
    SetPaperOf(ppd, core_->options, &impl.publicDM);
    OEMDMPARAM dm{};
    dm.cbSize = sizeof dm;
    dm.pdriverobj = &impl.uiobj;
    dm.hPrinter = impl.printer;
    dm.hModule = module_;
    dm.pPublicDMIn = &impl.publicDM;
    dm.pPublicDMOut = &impl.publicDM;
    hr = impl.plugin->DevMode(OEMDM_SIZE, &dm);
    Record("DevMode SIZE", hr, dm.cbBufSize);
    impl.privateDM.clear();
    // A private block is kept only if its size is at least the extra header and at most 0xFFFF.
    // Otherwise privateDM stays empty and the plug-in gets a null block.
    if (SUCCEEDED(hr) && dm.cbBufSize >= sizeof(OEM_DMEXTRAHEADER) && dm.cbBufSize <= 0xFFFF) {
        impl.privateDM.assign(dm.cbBufSize, 0);
        dm.pOEMDMOut = impl.privateDM.data();
        hr = impl.plugin->DevMode(OEMDM_DEFAULT, &dm);
        Record("DevMode DEFAULT", hr, dm.cbBufSize);
        // The job's block is copied as input, and the size is set back to the buffer's before
        // MERGE.
        if (fromDevmode && !given.pluginBlock.empty()) {
            std::vector<std::uint8_t> in = given.pluginBlock;
            dm.pOEMDMIn = in.data();
            dm.cbBufSize = static_cast<DWORD>(impl.privateDM.size());
            hr = impl.plugin->DevMode(OEMDM_MERGE, &dm);
            Record("DevMode MERGE", hr, dm.cbBufSize);
        }
    }

    // The sheet: its header, then the plug-in adds its pages.
    sheet_ = std::make_unique<PropertySheet>(request.documentSheet ? u"Printing Preferences"
                                                                   : u"Printer Properties");
    impl.documentSheet = request.documentSheet;
    impl.param = OEMUIPSPARAM{};
    impl.param.cbSize = sizeof impl.param;
    impl.param.poemuiobj = &impl.uiobj;
    impl.param.hPrinter = impl.printer;
    impl.param.pPrinterName = impl.printerName.data();
    impl.param.hModule = module_;
    impl.param.pPublicDM = &impl.publicDM;
    impl.param.pOEMDM = impl.privateDM.empty() ? nullptr : impl.privateDM.data();
    impl.param.dwFlags = request.userDefault ? DM_USER_DEFAULT : 0;
    impl.info = PROPSHEETUI_INFO{};
    impl.info.cbSize = sizeof impl.info;
    impl.info.Version = PROPSHEETUI_INFO_VERSION;
    impl.info.Flags = PSUIINFO_UNICODE;
    // The plug-in calls back with this handle, which ComPropSheet turns back into the Impl.
    impl.info.hComPropSheet = &impl;
    impl.info.pfnComPropSheet = &Impl::ComPropSheet;
    impl.info.lParamInit = reinterpret_cast<LPARAM>(&impl.param);

    PROPSHEETUI_INFO_HEADER header{};
    header.cbSize = sizeof header;
    header.hInst = module_;
    CallSheet(PROPSHEETUI_REASON_GET_INFO_HEADER, reinterpret_cast<LPARAM>(&header),
              "GET_INFO_HEADER");
    // The sheet title the plug-in gave is kept as the detail of the GET_INFO_HEADER record.
    calls_.back().detail = Narrow(header.pTitle);
    // Result is zeroed, so a plug-in that leaves it unset counts as not started.
    impl.info.Result = 0;
    hr = CallSheet(PROPSHEETUI_REASON_INIT, 0, "INIT");
    // Set even when INIT failed, so Close still sends DESTROY.
    impl.initialised = true;
    if (FAILED(hr) || impl.info.Result == 0) return Fail("the plug-in's sheet did not start");
    if (sheet_->Open() == nullptr) return Fail("the plug-in added no page");
    // Pumped so the pages finish starting before the first action.
    platform::testing::Pump();
    return true;
}

bool UiDriverHost::IsOpen() const {
    return sheet_ && sheet_->IsOpen();
}

// Null while the sheet is closed.
HWND UiDriverHost::CurrentPage() const {
    return IsOpen() ? sheet_->PageWindow(sheet_->CurrentPage()) : nullptr;
}

// A direct child of the page wins. Failing that, EnumChildWindows searches every descendant and
// stops at the first with the id. Returns null when closed or not found.
HWND UiDriverHost::Control(int id) const {
    HWND page = CurrentPage();
    if (!page) return nullptr;
    if (HWND direct = GetDlgItem(page, id)) return direct;
    // A page may host another module's interface in a window of its own
    // (the properties library's): its controls are found inside it.
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        page,
        [](HWND child, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (GetDlgCtrlID(child) != s->id) return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Shared by sheet lines and dialog lines. Hidden and disabled controls are refused before their
// kind is checked. Each refusal starts with the script line, as in "click 1007: control 1007 is
// disabled".
bool UiDriverHost::ActOn(HWND control, const UiAction& a, std::string* why) {
    namespace ui = platform::testing;
    const std::string line = LineOf(a);
    const std::string id = std::to_string(a.control);
    const std::string kind = ClassOf(control);
    const auto refuse = [&](const std::string& what) {
        *why = line + ": " + what;
        return false;
    };
    if (!IsWindowVisible(control)) return refuse("control " + id + " is hidden");
    if (!IsWindowEnabled(control)) return refuse("control " + id + " is disabled");
    switch (a.kind) {
        case UiAction::Select: {
            const bool combo = IsClass(kind, "ComboBox");
            if (!combo && !IsClass(kind, "ListBox"))
                return refuse("expected a combo box or list box, control " + id + " is of class " +
                              kind);
            const std::vector<std::string> items = ItemTexts(control, combo);
            const auto count = static_cast<int>(items.size());
            // The item text, when given, decides the index. The bounds are then checked for both
            // paths: with three items, index 3 gives "no item 3: the list has 3 items".
            int index = a.index;
            if (!a.text.empty()) {
                const auto found = std::find(items.begin(), items.end(), a.text);
                if (found == items.end())
                    return refuse("no item \"" + a.text + "\": the items are " + Quoted(items));
                index = static_cast<int>(found - items.begin());
            }
            if (index < 0 || index >= count)
                return refuse("no item " + std::to_string(index) + ": the list has " +
                              std::to_string(count) + " items");
            if (combo) {
                ui::SelectComboItem(control, index);
            } else {
                ui::SelectListItem(control, index);
            }
            return true;
        }
        case UiAction::Click:
            ui::Click(control);
            return true;
        case UiAction::Type:
        case UiAction::Replace: {
            const bool edit = IsClass(kind, "Edit");
            if (a.kind == UiAction::Replace && !edit)
                return refuse("expected an edit, control " + id + " is of class " + kind);
            if (!edit && !IsClass(kind, "ComboBox"))
                return refuse("expected an edit or combo box, control " + id + " is of class " +
                              kind);
            // A read-only edit takes no typing: the text would be silently
            // lost, so the line fails as on a disabled control.
            if (edit && (GetWindowLongW(control, GWL_STYLE) & ES_READONLY))
                return refuse("control " + id + " is read-only");
            const std::u16string text = platform::Utf8ToUtf16(a.text);
            // SetFocus leaves the caret where the edit has it. For a field not yet clicked that is
            // in front of its text, so typing 7 into "1" gives "71".
            if (a.kind == UiAction::Type) {
                SetFocus(control);
                ui::Type(text);
                return true;
            }
            // Keyboard focus selects the whole text, so the typed text replaces it, or Delete
            // removes it when there is none.
            ui::FocusByKeyboard(control);
            if (text.empty()) {
                ui::Key(VK_DELETE);
            } else {
                ui::Type(text);
            }
            return true;
        }
        case UiAction::DoubleClick: {
            if (!IsClass(kind, "ListBox"))
                return refuse("expected a list box, control " + id + " is of class " + kind);
            const std::u16string item = platform::Utf8ToUtf16(a.text);
            // The search starts from -1, so the whole list is searched from the first item; a miss
            // lists every item.
            const LRESULT index = SendMessageW(control, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>(item.c_str()));
            if (index < 0)
                return refuse("no item \"" + a.text + "\" in list box " + id + ": the items are " +
                              Quoted(ItemTexts(control, false)));
            ui::DoubleClickListItem(control, static_cast<int>(index));
            return true;
        }
        // Other kinds never come with a control.
        default:
            return true;
    }
}

// A file is listed in pictures_ only once it was written.
bool UiDriverHost::WritePicture(HWND window, const std::string& file) {
    HBITMAP picture = platform::testing::Render(window);
    if (picture == nullptr || !platform::SaveBitmapPng(picture, file)) return false;
    pictures_.push_back(file);
    return true;
}

// Runs for every message box, taking queued answers in order, one per box.
void UiDriverHost::AnswerBox(HWND box) {
    const std::string text = BoxText(box);
    if (boxAnswers_.empty()) {
        // The host never waits on a user who is not there, and an answer
        // nobody gave must not go on to change anything: the box is closed
        // as its Cancel or close button does (one without either takes its
        // default answer), and the run fails.
        if (dialogError_.empty())
            dialogError_ = "no line answered the message box \"" + text + "\"";
        SendMessageW(box, WM_CLOSE, 0, 0);
        return;
    }
    // The answer is copied before it is popped, since the front element dies with pop_front.
    const UiAction a = boxAnswers_.front();
    boxAnswers_.pop_front();
    // The box is a modal dialog too: the dialog's lines wait for the next
    // real one while the box is pictured and clicked.
    const bool dialogWaits = platform::testing::DropModalPlayer();
    HWND button = GetDlgItem(box, a.control);
    // The picture is taken before the click, since clicking ends the box. A failed picture or a
    // missing button closes the box unanswered and blames the answer's line.
    if (!a.text.empty() && !WritePicture(box, a.text)) {
        dialogError_ = LineOf(a) + ": cannot write " + a.text;
        dialogErrorLine_ = a.line;
        SendMessageW(box, WM_CLOSE, 0, 0);
    } else if (button == nullptr) {
        dialogError_ = LineOf(a) + ": the message box \"" + text + "\" has no button " +
                       std::to_string(a.control);
        dialogErrorLine_ = a.line;
        SendMessageW(box, WM_CLOSE, 0, 0);
    } else {
        platform::testing::Click(button);
    }
    // The dialog lines are re-armed only if they were waiting, so they still take the next real
    // dialog.
    if (dialogWaits) platform::testing::PlayNextModalDialog([this](HWND d) { PlayDialog(d); });
}

// Replaces any earlier dialog lines and arms them for the next modal dialog.
void UiDriverHost::PlayInNextDialog(std::vector<UiAction> actions) {
    dialogActions_ = std::move(actions);
    dialogPlayed_ = false;
    platform::testing::PlayNextModalDialog([this](HWND d) { PlayDialog(d); });
}

// Runs inside the dialog's modal loop. Each line first checks the dialog is still open and modal,
// and each is pumped so the dialog handles it before the next.
void UiDriverHost::PlayDialog(HWND dialog) {
    namespace ui = platform::testing;
    dialogPlayed_ = true;
    const std::string title = TitleOf(dialog);
    if (dialogActions_.empty()) {
        // A dialog nobody expected: it is cancelled, so the host never waits
        // on a user who is not there, and the run counts as failed.
        dialogError_ = "an unexpected modal dialog \"" + title + "\" was cancelled";
        // The same WM_COMMAND as a click on the dialog's Cancel button.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return;
    }
    // A line that cannot act leaves the dialog cancelled, as one nobody
    // expected, so that nothing the script did not reach is confirmed.
    const auto fail = [&](const UiAction& a, const std::string& what) {
        dialogError_ = what;
        dialogErrorLine_ = a.line;
        if (IsWindow(dialog) && platform::IsModalDialog(dialog))
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    };
    for (const UiAction& a : dialogActions_) {
        // The dialog has already gone, so nothing is cancelled; only the error and its line are
        // kept.
        if (!IsWindow(dialog) || !platform::IsModalDialog(dialog)) {
            dialogError_ = LineOf(a) + ": the dialog \"" + title + "\" ended before this line";
            dialogErrorLine_ = a.line;
            return;
        }
        // Controls are looked up among the dialog's direct children only, unlike the page search
        // in Control.
        if (a.kind == UiAction::Render) {
            if (!WritePicture(dialog, a.text))
                return fail(a, LineOf(a) + ": cannot write " + a.text);
        } else {
            HWND control = GetDlgItem(dialog, a.control);
            if (control == nullptr)
                return fail(a, LineOf(a) + ": no control " + std::to_string(a.control) +
                                   " in the dialog \"" + title + "\"");
            std::string why;
            if (!ActOn(control, a, &why)) return fail(a, why);
        }
        ui::Pump();
    }
    // A dialog its lines left open would wait for a user who is not there.
    if (IsWindow(dialog) && platform::IsModalDialog(dialog))
        fail(dialogActions_.back(), LineOf(dialogActions_.back()) + ": the dialog \"" + title +
                                        "\" is still open after its last line; the dialog's "
                                        "lines must end it");
}

bool UiDriverHost::Satisfied(const UiAction& played) {
    if (!dialogError_.empty())
        return Fail(dialogError_, dialogErrorLine_ != 0 ? dialogErrorLine_ : played.line);
    const std::string step =
        played.line != 0 ? "line " + std::to_string(played.line) + " (" + LineOf(played) + ")"
                         : LineOf(played);
    if (!boxAnswers_.empty()) {
        const UiAction answer = boxAnswers_.front();
        // The queue is emptied so stale answers cannot take a later box.
        boxAnswers_.clear();
        return Fail(LineOf(answer) + ": no message box came to take it; " + step + " brought none",
                    answer.line);
    }
    if (!dialogPlayed_ && !dialogActions_.empty()) {
        const UiAction& first = dialogActions_.front();
        if (first.line != 0 && played.line > first.line) {
            const int line = first.line;
            const std::string what =
                LineOf(first) + ": no modal dialog came to take it; " + step + " brought none";
            // The player is dropped so the stale lines cannot play a later dialog.
            platform::testing::DropModalPlayer();
            dialogActions_.clear();
            return Fail(what, line);
        }
    }
    return true;
}

bool UiDriverHost::Run(const std::vector<UiAction>& actions) {
    namespace ui = platform::testing;
    // Each run reports only its own failed line.
    failedLine_ = 0;
    for (const UiAction& a : actions) {
        if (!dialogError_.empty()) return Fail(dialogError_, dialogErrorLine_);
        if (!IsOpen()) return Fail("the sheet is closed", a.line);
        // An answer waits for the message boxes of the action after it.
        if (a.kind == UiAction::Answer) {
            boxAnswers_.push_back(a);
            continue;
        }
        HWND control = nullptr;
        if (a.kind == UiAction::Select || a.kind == UiAction::Click || a.kind == UiAction::Type ||
            a.kind == UiAction::Replace || a.kind == UiAction::DoubleClick) {
            // Controls are found on the current page before acting. A miss names the page's title,
            // as in "no control 4242 on the page ...".
            control = Control(a.control);
            if (control == nullptr)
                return Fail(LineOf(a) + ": no control " + std::to_string(a.control) +
                                " on the page \"" +
                                Narrow(sheet_->PageTitle(sheet_->CurrentPage()).c_str()) + "\"",
                            a.line);
        }
        switch (a.kind) {
            case UiAction::Tab:
                if (a.index < 0 || a.index >= sheet_->PageCount())
                    return Fail("no page " + std::to_string(a.index) + ": " + PageTitles(), a.line);
                if (!ShowPage(a.index))
                    return Fail("page " + std::to_string(a.index) + " stays", a.line);
                break;
            case UiAction::Select:
            case UiAction::Click:
            case UiAction::Type:
            case UiAction::Replace:
            case UiAction::DoubleClick: {
                std::string why;
                if (!ActOn(control, a, &why)) return Fail(why, a.line);
                break;
            }
            case UiAction::Page: {
                int found = -1;
                for (int i = 0; i < sheet_->PageCount() && found < 0; ++i)
                    if (sheet_->PageTitle(i) == platform::Utf8ToUtf16(a.text)) found = i;
                if (found < 0) return Fail("no page " + a.text + ": " + PageTitles(), a.line);
                if (!ShowPage(found)) return Fail("page " + a.text + " stays", a.line);
                break;
            }
            case UiAction::Render:
                if (!WritePicture(sheet_->Window(), a.text))
                    return Fail("cannot write " + a.text, a.line);
                break;
            case UiAction::RenderEach:
                for (int i = 0; i < sheet_->PageCount(); ++i) {
                    const std::string file = a.text + std::to_string(i) + ".png";
                    if (!ShowPage(i)) return Fail("page " + std::to_string(i) + " stays", a.line);
                    ui::Pump();
                    if (!WritePicture(sheet_->Window(), file))
                        return Fail("cannot write " + file, a.line);
                }
                break;
            case UiAction::Apply:
                // The line is recorded as played before the button is pressed, whatever the pages
                // do with it.
                savesPlayed_.push_back(a.line);
                sheet_->Apply();
                break;
            case UiAction::Ok:
                savesPlayed_.push_back(a.line);
                sheet_->Ok();
                break;
            case UiAction::Cancel:
                sheet_->Cancel();
                break;
            case UiAction::Help:
                sheet_->Help();
                break;
            case UiAction::Answer:
                break;
        }
        // The line counts as played before the checks, so a failure found afterwards still reports
        // it as the last played.
        lastPlayedLine_ = a.line;
        ui::Pump();
        if (!IsOpen()) {
            // Only an OK that closed the sheet counts as CPSUI_OK; any other closing counts as a
            // cancel. Close then ends and releases the plug-in.
            closedWith_ = a.kind == UiAction::Ok ? CPSUI_OK : CPSUI_CANCEL;
            Close();
        }
        if (!Satisfied(a)) return false;
    }
    // The same checks as Satisfied, now with no later action to name.
    if (!dialogError_.empty()) return Fail(dialogError_, dialogErrorLine_);
    if (!boxAnswers_.empty()) {
        const UiAction answer = boxAnswers_.front();
        boxAnswers_.clear();
        return Fail(LineOf(answer) + ": no message box came to take it", answer.line);
    }
    if (!dialogPlayed_ && !dialogActions_.empty() && dialogActions_.front().line != 0) {
        const int line = dialogActions_.front().line;
        const std::string what =
            LineOf(dialogActions_.front()) + ": no modal dialog came to take it";
        platform::testing::DropModalPlayer();
        dialogActions_.clear();
        return Fail(what, line);
    }
    return true;
}

// One page titled "Fake Page" gives `the sheet's pages are "Fake Page"`; no pages give "the sheet
// has no page".
std::string UiDriverHost::PageTitles() const {
    std::string titles = "the sheet's pages are";
    for (int i = 0; i < sheet_->PageCount(); ++i)
        titles += (i == 0 ? " \"" : ", \"") + Narrow(sheet_->PageTitle(i).c_str()) + "\"";
    return sheet_->PageCount() == 0 ? "the sheet has no page" : titles;
}

bool UiDriverHost::ShowPage(int index) {
    // The page shown already needs no click; another is shown when the page
    // being left agrees.
    return (index == sheet_->CurrentPage() && index < sheet_->PageCount()) || sheet_->Select(index);
}

// Can be called repeatedly, and Open and Load call it first. An open sheet is cancelled and pumped
// before its windows go. DESTROY is sent only to a started sheet, and Release and ClosePrinter
// only when held.
void UiDriverHost::Close() {
    Impl& impl = *impl_;
    if (IsOpen()) {
        sheet_->Cancel();
        platform::testing::Pump();
    }
    // The pages' windows go before the plug-in ends its sheet (and deletes
    // what the windows point at), also when a page refused the Cancel.
    sheet_.reset();
    if (impl.plugin != nullptr) {
        if (impl.initialised) CallSheet(PROPSHEETUI_REASON_DESTROY, 0, "DESTROY");
        impl.initialised = false;
        impl.plugin->Release();
        impl.plugin = nullptr;
        Record("Release", S_OK);
    }
    if (impl.printer != nullptr) {
        ClosePrinter(impl.printer);
        impl.printer = nullptr;
    }
}

// Built from the current state and not cleared by Close, so it still reads after OK closed the
// sheet. The paper fields are refreshed from the core options, which may have changed since Open.
std::vector<std::uint8_t> UiDriverHost::DevmodeBytes() const {
    peers::JobDevmode job;
    job.publicDM = impl_->publicDM;
    SetPaperOf(impl_->ppd, core_->options, &job.publicDM);
    job.coreOptions = core_->options.Pairs();
    job.pluginBlock = impl_->privateDM;
    return WriteJobDevmode(job);
}

}  // namespace peers
