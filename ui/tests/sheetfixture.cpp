/*
 * Builds a throwaway printer of the sample model in its own folder, together with the parameter
 * block that the UI plug-in's sheet callbacks receive, then drives those callbacks and records
 * what the sheet sees. LoggingComPropSheet sits between the plug-in and the property-sheet peer.
 * Each page it adds gets LoggingPageProc, which on WM_INITDIALOG installs the procedure most
 * recently passed in and subclasses the page window with LoggingWindowProc, so every WM_NOTIFY
 * answer lands in SheetFixture::Log beside the other sheet function calls. The log, the page list
 * and the saved procedures are file-level state shared by every fixture, so the constructor and
 * Reset clear them. The destructor cancels and destroys the sheet, stops the two-way servers this
 * process started, and removes the printer.
 */
#include "ui/tests/sheetfixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "model/cfgmanager.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/print/spooler.h"
#include "platform/window/testing/uidriver.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"
#include "settings/keyutil.h"
#include "ui/drvstateui.h"

namespace uitest {

// Answers IID_IPrintCoreUI2 itself, adding a reference, and passes every other interface on to
// CoreUIDouble. A null out pointer fails with E_POINTER before any interface is compared.
HRESULT CoreUI::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IPrintCoreUI2) {
        *object = static_cast<IPrintCoreUI2*>(this);
        AddRef();
        return S_OK;
    }
    return CoreUIDouble::QueryInterface(iid, object);
}

namespace {

std::u16string Wide(const std::string& s) {
    return platform::Utf8ToUtf16(s);
}

// The page procedure the plug-in handed over, and the page windows in the
// order they were created.
DLGPROC g_pageProc = nullptr;
// An index into this vector is the page number that Event.page carries. The constructor and Reset
// clear it, so each new sheet numbers its pages from 0.
std::vector<HWND> g_pageWindows;

// Gives -1 for a window that never passed through WM_INITDIALOG, and Describe prints any negative
// page as a sheet call.
int PageIndex(HWND page) {
    for (std::size_t i = 0; i < g_pageWindows.size(); ++i) {
        if (g_pageWindows[i] == page) return static_cast<int>(i);
    }
    return -1;
}

// Holds each subclassed page's previous window procedure, keyed by the page window. An entry lives
// from that page's WM_INITDIALOG until its WM_NCDESTROY.
std::map<HWND, WNDPROC> g_windowProcs;

// Passes each message to the page's saved procedure first, so the page has already set
// DWLP_MSGRESULT when a notification is logged. The logged value is that message result, not the
// procedure's return value.
LRESULT LoggingWindowProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto found = g_windowProcs.find(page);
    // A window with no saved procedure gets 0, and nothing is forwarded.
    if (found == g_windowProcs.end()) return 0;
    const WNDPROC previous = found->second;
    // The entry is erased before WM_NCDESTROY is forwarded, using the copy taken above, so no
    // entry outlives its window.
    if (message == WM_NCDESTROY) g_windowProcs.erase(found);
    const LRESULT result = CallWindowProcW(previous, page, message, wParam, lParam);
    // Only WM_NOTIFY with a header is logged. The header's code is the PSN_* value, and the page
    // number is the window's position in g_pageWindows.
    if (message == WM_NOTIFY && lParam != 0) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        SheetFixture::Log().push_back(
            {PageIndex(page), header->code, GetWindowLongPtrW(page, DWLP_MSGRESULT)});
    }
    return result;
}

// Steps aside at once: the page's own procedure becomes the dialog
// procedure (as the sheet would have installed it), and the page window is
// subclassed to log what each notification answered.
INT_PTR LoggingPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        g_pageWindows.push_back(page);
        // From here the dialog manager calls g_pageProc directly, so LoggingPageProc handles
        // nothing after this WM_INITDIALOG.
        SetWindowLongPtrW(page, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(g_pageProc));
        g_windowProcs[page] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(page, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LoggingWindowProc)));
    }
    // WM_INITDIALOG itself is still forwarded, so the page initialises normally. With no saved
    // procedure, every message counts as unhandled.
    return g_pageProc != nullptr ? g_pageProc(page, message, wParam, lParam) : 0;
}

// The common property-sheet function as the driver's UI offers it, with
// the page procedures wrapped for the log.
LONG_PTR LoggingComPropSheet(HANDLE sheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
    // Only page additions are rewritten. The description is copied so the plug-in's own structure
    // keeps its procedure, and only the copy points at LoggingPageProc.
    if (function == CPSFUNC_ADD_PROPSHEETPAGEW && lParam1 != 0) {
        PROPSHEETPAGEW page = *reinterpret_cast<const PROPSHEETPAGEW*>(lParam1);
        g_pageProc = page.pfnDlgProc;
        page.pfnDlgProc = LoggingPageProc;
        return peers::PropertySheet::ComPropSheet(sheet, function, reinterpret_cast<LPARAM>(&page),
                                                  lParam2);
    }
    // Every other sheet function is logged with page -1 and its lParam2 as the value, before it
    // runs. A page addition is not logged here.
    SheetFixture::Log().push_back({-1, function, lParam2});
    return peers::PropertySheet::ComPropSheet(sheet, function, lParam1, lParam2);
}

// Names the six notifications Describe knows; any other code prints as "?".
const char* CodeName(UINT code) {
    switch (code) {
        case PSN_SETACTIVE:
            return "SETACTIVE";
        case PSN_KILLACTIVE:
            return "KILLACTIVE";
        case PSN_APPLY:
            return "APPLY";
        case PSN_RESET:
            return "RESET";
        case PSN_HELP:
            return "HELP";
        case PSN_QUERYCANCEL:
            return "QUERYCANCEL";
        default:
            return "?";
    }
}

}  // namespace

// Writes one line per event, readable in a failure message. For example, {0, PSN_APPLY, 0} becomes
// "page0 APPLY 0" and {-1, CPSFUNC_SET_RESULT, 1} becomes "sheet SET_RESULT 1". A sheet call other
// than SET_RESULT prints "?" followed by its value, not its code.
std::string Describe(const std::vector<Event>& events) {
    std::ostringstream out;
    for (const Event& e : events) {
        if (e.page < 0)
            out << "sheet " << (e.code == CPSFUNC_SET_RESULT ? "SET_RESULT " : "? ") << e.value;
        else
            out << "page" << e.page << ' ' << CodeName(e.code) << ' ' << e.value;
        out << '\n';
    }
    return out.str();
}

// A function-local static, so one log exists before any fixture and is shared by all of them. Each
// constructor and Reset empties it.
std::vector<Event>& SheetFixture::Log() {
    static std::vector<Event> log;
    return log;
}

std::shared_ptr<integration::BiDiLink> MakeSilentLink() {
    return std::make_shared<SilentLink>();
}

namespace {

// The file name, inside the folder, that AddTwoWayServer writes into the scenario's first line.
// StopTwoWayServers reads each of its lines' leading number as a process id.
constexpr char kServerLog[] = "QZXZARNA.calls.log";

// The parent of a process, 0 when it is gone.
pid_t ParentOf(pid_t pid) {
    // A missing /proc entry gives an empty line, and so 0 below.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name in field two is in parentheses and may contain spaces or ')', so parsing
    // starts after the last ')'. After it come a space, the state letter and the parent pid. For
    // "123 (a b) S 45 ...", line[close + 2] is 'S' and the stream reads "S", then 45.
    const std::size_t close = line.rfind(')');
    // A zombie ('Z') counts as gone, the same as an unreadable or truncated line.
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

}  // namespace

// Copies the server file and writes the scenario: first a line naming this folder's log path, then
// the sample scenario unchanged. Each folder's servers therefore log into their own folder.
void AddTwoWayServer(const fs::path& folder) {
    const fs::path sample(QZX_SAMPLE_DIR);
    fs::copy_file(sample / "QZXZARNA.SRV", folder / "QZXZARNA.SRV");
    std::ifstream scenario(sample / "QZXZARNA.scenario", std::ios::binary);
    std::ofstream(folder / "QZXZARNA.scenario", std::ios::binary)
        << "log = " << (folder / kServerLog).string() << "\n"
        << scenario.rdbuf();
}

// With no log file nothing is read and nothing is stopped. The set keeps each pid once, however
// often it was logged.
void StopTwoWayServers(const fs::path& folder) {
    std::ifstream log(folder / kServerLog);
    std::set<pid_t> servers;
    for (std::string line; std::getline(log, line);) {
        // atoi gives 0 for a line with no leading number, and the pid > 0 test drops it.
        const pid_t pid = static_cast<pid_t>(std::atoi(line.c_str()));
        // Only a server this process started: never the process itself.
        if (pid > 0 && pid != ::getpid() && ParentOf(pid) == ::getpid()) servers.insert(pid);
    }
    for (const pid_t pid : servers) {
        ::kill(pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 20 ms for up to 10 s. ParentOf returns 0 once the process is a zombie or
        // gone, which ends the wait early.
        while (ParentOf(pid) == ::getpid() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A server that is still this process's child after the wait fails the test, and the loop
        // goes on to the remaining servers.
        EXPECT_NE(ParentOf(pid), ::getpid()) << "the two-way server " << pid << " still runs";
    }
}

// Makes two calls: OEMDM_SIZE puts the needed size in param.cbBufSize, then OEMDM_DEFAULT fills a
// buffer of that size. The result is empty when the configuration cannot be acquired or either
// call fails.
std::vector<BYTE> DefaultPrivateBlock(HANDLE printer) {
    const model::GeneralInfo<IPrintCoreUI2> call(printer, nullptr);
    model::CfgSettings* cfg = model::AcquireCfgSettings(nullptr, call.GetDataFile());
    if (cfg == nullptr) return {};
    settings::CfgDevmodeConfig config(cfg);
    OEMDMPARAM param{};
    param.cbSize = sizeof param;
    param.hPrinter = printer;
    std::vector<BYTE> block;
    if (settings::OemDevMode(OEMDM_SIZE, &param, &config) == S_OK) {
        block.resize(param.cbBufSize);
        param.pOEMDMOut = block.data();
        if (settings::OemDevMode(OEMDM_DEFAULT, &param, &config) != S_OK) block.clear();
    }
    // Released after a successful acquire, with the same data file, whether or not the DevMode
    // calls succeeded.
    model::ReleaseCfgSettings(nullptr, call.GetDataFile(), cfg);
    return block;
}

// Clears the shared log and page list before anything else, so a fixture's log starts empty even
// after an earlier test.
SheetFixture::SheetFixture(const std::string& name, const FolderSpec& spec) {
    settings::InstallSettingClasses();
    Log().clear();
    g_pageWindows.clear();
    // Each fixture gets a folder named after it under the platform root. fs::copy_file throws when
    // its target already exists, so a name whose files are still there cannot be built again.
    folder = fs::path(platform::PlatformRoot()) / name;
    fs::create_directories(folder);
    const fs::path sample(QZX_SAMPLE_DIR);
    fs::copy_file(sample / "QZXFONTS.INC", folder / "QZXFONTS.INC");
    std::ifstream in(sample / "QZXZARNA.PPD", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The sample PPD with spec.extra appended, such as a BooleanKey text, so the extra statements
    // parse as part of the model.
    std::ofstream(folder / "QZXZARNA.PPD", std::ios::binary) << text.str() << spec.extra;
    if (spec.samplePages) {
        fs::copy_file(sample / "QZXZARNA.DLL", folder / "QZXZARNA.DLL");
        AddTwoWayServer(folder);
    }
    // The sample's language module is used when sampleModules is set, or when samplePages is set
    // without damagedLanguage. Otherwise the damaged, the library-page or the plain sheet-test
    // module is used, in that order of precedence. With samplePages and damagedLanguage, the
    // damaged one is used. Nothing is copied when language is false.
    if (spec.language && (spec.sampleModules || (spec.samplePages && !spec.damagedLanguage))) {
        fs::copy_file(sample / "QZXZARNA.LAN", folder / "QZXZARNA.LAN");
    } else if (spec.language) {
        fs::copy_file(spec.damagedLanguage ? QZX_SHEET_DAMAGED_LAN
                      : spec.libraryPage   ? QZX_SHEET_KW_LAN
                                           : QZX_SHEET_LAN,
                      folder / "QZXZARNA.LAN");
    }
    // With samplePages the sample DLL is already in place, so images copies an image module only
    // otherwise: the sample's with sampleModules, the OEM test module without.
    if (spec.images && !spec.samplePages)
        fs::copy_file(
            spec.sampleModules ? (sample / "QZXZARNA.DLL").string() : std::string(QZX_OEM_MODULE),
            folder / "QZXZARNA.DLL");
    if (spec.qsi) fs::copy_file(QZX_SAMPLE_QSI, folder / "QZXZARNA.QSI");
    if (spec.oem) {
        fs::copy_file(sample / "QZXZARNA.OEM", folder / "QZXZARNA.OEM");
        fs::copy_file(sample / "QZXZARNARes.xml", folder / "QZXZARNARes.xml");
    }
    if (spec.help) std::ofstream(folder / "QZXZARNA.CHM", std::ios::binary) << "ITSF";
    ppd = Wide((folder / "QZXZARNA.PPD").string());

    platform::PrinterSetup setup;
    setup.name = Wide(name);
    setup.driver = u"Zarna PS";
    setup.port = spec.port;
    setup.server = spec.server;
    setup.dataFile = ppd;
    // The configuration file is the folder's DLL path, whether or not any spec flag copied a DLL
    // there.
    setup.configFile = Wide((folder / "QZXZARNA.DLL").string());
    // EXPECT rather than ASSERT, because a constructor cannot return early; a failure is recorded
    // and construction goes on.
    EXPECT_TRUE(platform::AddPrinter(setup));
    printerName = setup.name;
    EXPECT_TRUE(OpenPrinterW(printerName.data(), &printer, nullptr));

    // privateBlock is filled before param, because pOEMDM points into its buffer. An empty block
    // leaves pOEMDM null.
    privateBlock = DefaultPrivateBlock(printer);
    publicDevmode.dmSize = sizeof publicDevmode;
    param.cbSize = sizeof param;
    // param and info hold pointers into this fixture (uiObject, publicDevmode, privateBlock,
    // printerName, param), so the fixture must stay where it was built.
    param.poemuiobj = &uiObject;
    param.hPrinter = printer;
    param.pPrinterName = printerName.data();
    param.pPublicDM = &publicDevmode;
    param.pOEMDM = privateBlock.empty() ? nullptr : privateBlock.data();
    sheet = std::make_unique<peers::PropertySheet>();
    info.cbSize = sizeof info;
    info.Version = PROPSHEETUI_INFO_VERSION;
    info.hComPropSheet = sheet->Handle();
    // The plug-in calls LoggingComPropSheet rather than the sheet's own function, and that call is
    // where page additions get wrapped.
    info.pfnComPropSheet = LoggingComPropSheet;
    info.lParamInit = reinterpret_cast<LPARAM>(&param);
}

SheetFixture::~SheetFixture() {
    // Cancels an open sheet before the plug-in's DESTROY call. The sheet is dropped before the
    // servers are stopped, and the printer handle is closed before the printer is removed.
    if (sheet != nullptr && sheet->IsOpen()) sheet->Cancel();
    Destroy();
    sheet.reset();
    StopTwoWayServers(folder);
    ClosePrinter(printer);
    platform::RemovePrinter(printerName);
}

// Runs the plug-in's INIT callback for the document sheet. Context() and Destroy read back
// whatever the plug-in leaves in info.UserData.
HRESULT SheetFixture::Init(DWORD flags) {
    param.dwFlags = flags;
    info.Reason = PROPSHEETUI_REASON_INIT;
    return ui::OnDocumentPropertySheets(&info, 0, &core);
}

// Replaces the sheet with one titled for printer properties and zeroes dwFlags. device_ stays set
// from here on, so Destroy uses the device callback.
HRESULT SheetFixture::InitDevice() {
    sheet = std::make_unique<peers::PropertySheet>(printerName + u" Properties");
    info.hComPropSheet = sheet->Handle();
    param.dwFlags = 0;
    info.Reason = PROPSHEETUI_REASON_INIT;
    device_ = true;
    return ui::OnDevicePropertySheets(&info, 0, &core);
}

HWND SheetFixture::Open() {
    return sheet->Open();
}

// Unlike the destructor, keeps the printer, the folder, the servers and device_. It clears the log
// and page list, so the next Init logs from page 0.
void SheetFixture::Reset() {
    if (sheet != nullptr && sheet->IsOpen()) sheet->Cancel();
    Destroy();
    sheet = std::make_unique<peers::PropertySheet>();
    info.hComPropSheet = sheet->Handle();
    info.Result = 0;
    Log().clear();
    g_pageWindows.clear();
}

// A failed read, such as an index out of range, leaves the zeroed buffer and so gives an empty
// string.
std::u16string ComboText(HWND combo, int index) {
    char16_t text[256] = {};
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
}

std::vector<std::string> ComboTexts(HWND combo) {
    std::vector<std::string> out;
    const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) out.push_back(platform::Utf16ToUtf8(ComboText(combo, i)));
    return out;
}

std::string Selected(HWND combo) {
    const auto index = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    // No selection makes CB_GETCURSEL return a negative value, which gives an empty string.
    return index < 0 ? std::string() : platform::Utf16ToUtf8(ComboText(combo, index));
}

// Selects the first item whose text matches exactly, through the UI driver. If nothing matches,
// the test fails and nothing is selected.
void Choose(HWND combo, const std::u16string& text) {
    const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        if (ComboText(combo, i) == text) {
            platform::testing::SelectComboItem(combo, i);
            return;
        }
    }
    ADD_FAILURE() << "no item " << platform::Utf16ToUtf8(text);
}

// For key "Dup" and value "True": an OpenUI line for *Dup/Dup, *DefaultDup: True, options True/On
// and False/Off with empty code, and *CloseUI: *Dup.
std::string BooleanKey(const std::string& key, const std::string& value) {
    return "*OpenUI *" + key + "/" + key + ": Boolean\n*Default" + key + ": " + value + "\n*" +
           key + " True/On: \"\"\n*" + key + " False/Off: \"\"\n*CloseUI: *" + key + "\n";
}

// The current option keyword of a key in the sheet's driver state.
std::string CurrentOption(const SheetFixture& f, std::int32_t keyId) {
    // Returns an empty string when there is no context or driver state, when the key has no valid
    // option, or when that option has no string.
    ui::CDrvStateUI* state = f.Context() != nullptr ? f.Context()->GetDriverState() : nullptr;
    if (state == nullptr) return {};
    settings::CKeySettingUtility util;
    util.Attach(state->GetCurrentSettings(), state->GetDefaultSettings(), state->GetSoup());
    const model::SoupSlotID option = util.GetOption(keyId);
    const char16_t* text = option.IsValid() ? state->GetSoup()->GetString(option) : nullptr;
    return text != nullptr ? platform::Utf16ToUtf8(text) : std::string();
}

// Does nothing while info.UserData is 0, that is, before Init or after an earlier Destroy. It
// clears UserData afterwards, so Reset and the destructor can both call it. device_ picks the
// device or document callback.
HRESULT SheetFixture::Destroy() {
    if (info.UserData == 0) return S_OK;
    info.Reason = PROPSHEETUI_REASON_DESTROY;
    const HRESULT hr = device_ ? ui::OnDevicePropertySheets(&info, 0, &core)
                               : ui::OnDocumentPropertySheets(&info, 0, &core);
    info.UserData = 0;
    return hr;
}

}  // namespace uitest
