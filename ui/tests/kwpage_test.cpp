// The properties library page with the stand-in library: its interface in
// the page and the sheet grown to it, the fallback text, the library's call
// sequences for open, reopen, apply, cancel and close, the user's edits in
// the library reaching the job, and two document sheets in one process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "integration/kw/kwsession.h"
#include "model/callcontext.h"
#include "peers/kw2/kw2abi.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/registry.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/testing/uidriver.h"
#include "settings/keyutil.h"
#include "ui/doctab.h"
#include "ui/drvstateui.h"
#include "ui/kwtab.h"
#include "ui/tests/goldenpng.h"
#include "ui/tests/sheetfixture.h"

namespace {

namespace fs = std::filesystem;
namespace drive = platform::testing;
using uitest::FolderSpec;
using uitest::SheetFixture;

std::u16string Wide(const std::string& s) {
    return platform::Utf8ToUtf16(s);
}

// The plug-in module the sheet's library is found beside: a module in a
// folder of its own, with the library (when given) in the subfolder named
// after it, as the driver installs them.
class PluginFolder {
  public:
    PluginFolder(const std::string& name, const char* library) {
        const fs::path dir = fs::path(platform::PlatformRoot()) / ("plugin-" + name);
        fs::create_directories(dir / "KWHOST");
        fs::copy_file(QZX_OEM_MODULE, dir / "KWHOST.DLL", fs::copy_options::overwrite_existing);
        if (library != nullptr)
            fs::copy_file(library, dir / "KWHOST" / "kw2.dll",
                          fs::copy_options::overwrite_existing);
        const std::u16string path = Wide((dir / "KWHOST.DLL").string());
        module_ = LoadLibraryExW(path.c_str(), nullptr, 0);
        previous_ = model::GetPluginInstance();
        model::SetPluginInstance(module_);
    }
    ~PluginFolder() {
        model::SetPluginInstance(previous_);
        if (module_ != nullptr) FreeLibrary(module_);
    }
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

  private:
    HMODULE module_ = nullptr;
    HINSTANCE previous_ = nullptr;
};

void WriteScenario(const std::string& text) {
    std::ofstream(platform::PlatformDir("kw2") + "/scenario.ini") << text;
}

std::vector<std::string> CallLog() {
    std::vector<std::string> lines;
    std::ifstream in(platform::PlatformDir("kw2") + "/calls.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The library's entry points called since the log was last cleared, in
// order (callbacks and the lines behind them left out).
std::vector<std::string> Calls() {
    std::vector<std::string> names;
    for (const std::string& line : CallLog()) {
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind("KW", 0) == 0 || name.rfind("TQM", 0) == 0 || name == "Init" ||
            name == "Init2" || name == "Term" || name == "Term2" || name == "Run")
            names.push_back(name);
    }
    return names;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

void ClearLog() {
    fs::remove(platform::PlatformDir("kw2") + "/calls.log");
}

std::int32_t UseCount() {
    auto* holder = integration::GetKWManager();
    integration::KWManager* manager = holder->Lock();
    const std::int32_t count = manager != nullptr ? manager->useCount : -1;
    holder->Unlock(manager);
    return count;
}

std::string CurrentText(const SheetFixture& f, std::int32_t keyId) {
    ui::CDrvStateUI* state = f.Context() != nullptr ? f.Context()->GetDriverState() : nullptr;
    if (state == nullptr) return {};
    settings::CKeySettingUtility util;
    util.Attach(state->GetCurrentSettings(), state->GetDefaultSettings(), state->GetSoup());
    const std::unique_ptr<char16_t[]> text = util.GetCurrentValueText(keyId);
    return text != nullptr ? platform::Utf16ToUtf8(text.get()) : std::string();
}

// Takes the sample model's watermark list, which the user keeps for every
// printer of the model, away when it goes.
struct ForgetWatermarks {
    ForgetWatermarks() = default;
    ForgetWatermarks(const ForgetWatermarks&) = delete;
    ForgetWatermarks& operator=(const ForgetWatermarks&) = delete;
    ~ForgetWatermarks() {
        RegDeleteTreeW(
            HKEY_CURRENT_USER,
            u"Software\\QZX\\Task Ledger\\LocalWaterMarkData\\Printers\\QZX Zarna Sample");
    }
};

constexpr std::int32_t kKeyDuplex = 5160;
constexpr std::int32_t kKeyPageSize = 5095;
constexpr std::int32_t kKeyWatermarkText = 5008;

class KWPageTest : public ::testing::Test {
  protected:
    void OpenSheet(const char* library = QZX_KW2, FolderSpec spec = {},
                   const std::string& suffix = "") {
        const std::string name =
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
        plugin_ = std::make_unique<PluginFolder>(name, library);
        spec.libraryPage = true;
        f_ = std::make_unique<SheetFixture>(name, spec);
        ASSERT_EQ(f_->Init(), S_OK);
        ASSERT_EQ(f_->info.Result, 1u);
        ASSERT_NE(f_->Open(), nullptr);
        drive::Pump();
    }
    HWND Page() const { return f_->sheet->PageWindow(0); }
    HWND Panel() const { return GetDlgItem(Page(), kw2::kPanelId); }
    void TearDown() override {
        f_.reset();
        plugin_.reset();
        drive::Pump();
        EXPECT_EQ(UseCount(), 0);
        // The user's own watermarks a test added are the user's settings of
        // the model, which every later sheet of it would hand the library.
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\QZX\\Task Ledger\\LocalWaterMarkData");
    }
    std::unique_ptr<PluginFolder> plugin_;
    std::unique_ptr<SheetFixture> f_;
};

TEST_F(KWPageTest, TheLibrarysInterfaceFillsThePageAndTheSheetGrowsToIt) {
    OpenSheet();
    ASSERT_GE(f_->sheet->PageCount(), 2);
    EXPECT_EQ(platform::Utf16ToUtf8(f_->sheet->PageTitle(0)), "Zarna Print");
    ASSERT_NE(Panel(), nullptr);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(Page(), ui::CKWDriverTab::kFallbackText)));
    RECT sheet{};
    GetWindowRect(f_->sheet->Window(), &sheet);
    EXPECT_EQ(sheet.right - sheet.left, ui::CKWDriverTab::kSheetWidth);
    RECT page{};
    RECT panel{};
    GetClientRect(Page(), &page);
    GetClientRect(Panel(), &panel);
    EXPECT_EQ(panel.right, page.right);
    EXPECT_EQ(panel.bottom, page.bottom);
    EXPECT_EQ(SendMessageW(GetDlgItem(Panel(), kw2::kDuplexCombo), CB_GETCURSEL, 0, 0), 0);
    uitest::ExpectMatchesGolden(f_->sheet->Window(), "kw_page.png");
    EXPECT_EQ(UseCount(), 1);
}

// The sheet grows to 750 x 750 around the library's page when the page is
// first shown; where that would leave the desktop (1280 x 1024) it first
// moves left, or up to 40 pixels above the bottom.
TEST_F(KWPageTest, TheSheetGrowsTo750AndMovesBackOntoTheDesktop) {
    struct Case {
        const char* name;
        POINT at;        // the sheet's place before the page is shown
        POINT expected;  // after
    };
    const Case cases[] = {
        {"Room", {40, 40}, {40, 40}},
        {"Right", {900, 40}, {1280 - 750, 40}},
        {"Low", {40, 600}, {40, 1024 - 40 - 750}},
        {"Corner", {900, 600}, {1280 - 750, 1024 - 40 - 750}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("Fit") + c.name;
        plugin_ = std::make_unique<PluginFolder>(name, QZX_KW2);
        FolderSpec spec;
        spec.libraryPage = true;
        f_ = std::make_unique<SheetFixture>(name, spec);
        ASSERT_EQ(f_->Init(), S_OK);
        ASSERT_NE(f_->sheet->Open(nullptr, 1), nullptr);
        drive::Pump();
        HWND sheet = f_->sheet->Window();
        RECT before{};
        GetWindowRect(sheet, &before);
        ASSERT_LT(before.bottom - before.top, 750);  // it must grow in height too
        SetWindowPos(sheet, nullptr, c.at.x, c.at.y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
        ASSERT_TRUE(f_->sheet->Select(0));
        drive::Pump();
        RECT after{};
        GetWindowRect(sheet, &after);
        EXPECT_EQ(after.left, c.expected.x);
        EXPECT_EQ(after.top, c.expected.y);
        EXPECT_EQ(after.right - after.left, 750);
        EXPECT_EQ(after.bottom - after.top, 750);
        // The page and the buttons went with the sheet.
        RECT page{};
        RECT ok{};
        GetWindowRect(Page(), &page);
        GetWindowRect(GetDlgItem(sheet, IDOK), &ok);
        EXPECT_LT(page.bottom, ok.top);
        EXPECT_LE(ok.right, after.right);
        EXPECT_GT(ok.bottom, after.bottom - 40);
        f_.reset();
        plugin_.reset();
        drive::Pump();
    }
}

// Without a whole library the page says so, at the same width.
TEST_F(KWPageTest, AMissingOrIncompleteLibraryLeavesTheFallbackText) {
    struct Case {
        const char* library;
        const char* scenario;
        std::size_t messageBoxes;
    } cases[] = {{nullptr, "", 1}, {QZX_KW2_NORUN, "", 0}, {QZX_KW2, "[kw2]\ninit2 = fail\n", 0}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        WriteScenario(c.scenario);
        platform::TakeMessageBoxCalls();
        OpenSheet(c.library, {}, std::to_string(index));
        const auto boxes = platform::TakeMessageBoxCalls();
        EXPECT_EQ(boxes.size(), c.messageBoxes);
        if (!boxes.empty()) {
            EXPECT_EQ(platform::Utf16ToUtf8(boxes[0].text), "LoadLibraryEx error");
        }
        EXPECT_EQ(Panel(), nullptr);
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(Page(), ui::CKWDriverTab::kFallbackText)));
        RECT sheet{};
        GetWindowRect(f_->sheet->Window(), &sheet);
        EXPECT_EQ(sheet.right - sheet.left, ui::CKWDriverTab::kSheetWidth);
        if (index == 0) {
            uitest::ExpectMatchesGolden(f_->sheet->Window(), "kw_page_fallback.png");
        }
        // Apply and OK go on without the library.
        EXPECT_TRUE(f_->sheet->Ok());
        f_.reset();
        plugin_.reset();
        EXPECT_EQ(UseCount(), 0);
        ++index;
    }
    WriteScenario("");
}

// The library's calls for open, reopen, apply, cancel and close, with every
// list and block given back.
TEST_F(KWPageTest, TheLibraryIsCalledInTheSessionsOrderAndEverythingIsGivenBack) {
    ClearLog();
    OpenSheet();
    using V = std::vector<std::string>;
    // Two-way communication is on: the TQM library starts with the library
    // and takes the job-control record; its callbacks find the session
    // through the library's user data.
    EXPECT_EQ(Calls(), (V{"Init", "TQMInitialize", "TQMSetUserData", "KW1_1BeginSession", "Init2",
                          "KW1_1IsServerReady", "KW1_1SetJobKeyValues", "Run", "TQMGetUserData",
                          "TQMGetUserData", "TQMGetUserData", "TQMGetUserData",
                          "KW1_1CreateNotificationList", "KW1_1RegisterNotificationList"}))
        << Joined(CallLog());
    const std::string opened = Joined(CallLog());
    EXPECT_NE(opened.find("title=Printing Preferences subtitle= units=4096 mode=6"),
              std::string::npos);
    EXPECT_NE(opened.find("Duplex=None"), std::string::npos);

    // Back on the page after another: only the current settings go over.
    ASSERT_TRUE(f_->sheet->Select(1));
    ClearLog();
    ASSERT_TRUE(f_->sheet->Select(0));
    EXPECT_EQ(Calls(), (V{"KW1_1SetJobControlsSettings"})) << Joined(CallLog());

    // Apply: the verdict, the save and both lists back, each released.
    drive::SelectComboItem(GetDlgItem(Panel(), kw2::kDuplexCombo), 1);
    drive::Pump();
    EXPECT_TRUE(f_->sheet->ApplyEnabled()) << Joined(CallLog());
    ClearLog();
    ASSERT_TRUE(f_->sheet->Apply());
    // The sheet then shows the page again: its settings go over once more.
    EXPECT_EQ(Calls(),
              (V{"KW1_1ValidateSettings", "KW1_1SaveDrvUI", "KW1_1GetJobKeyValues", "KW1_1Free",
                 "KW1_1GetWatermarks", "KW1_1Free", "KW1_1SetJobControlsSettings"}))
        << Joined(CallLog());

    // Cancel closes the interface; the sheet's end gives the library back.
    ClearLog();
    ASSERT_TRUE(f_->sheet->Cancel());
    EXPECT_EQ(Calls(), (V{"KW1_1UnRegisterNotificationList", "KW1_1DestroyNotificationList",
                          "Term2", "KW1_1EndSession"}))
        << Joined(CallLog());
    ClearLog();
    f_.reset();
    EXPECT_EQ(Calls(), (V{"TQMTerminate", "TQMDllEndEx", "Term", "KW1_1DllEnd"}))
        << Joined(CallLog());
    const std::string closed = Joined(CallLog());
    EXPECT_NE(closed.find("KW1_1DllEnd outstanding=0 sessions=0 instances=0"), std::string::npos)
        << closed;
    EXPECT_NE(closed.find("TQMDllEndEx outstanding=0 sessions=0"), std::string::npos) << closed;
    EXPECT_EQ(closed.find("VIOLATION"), std::string::npos) << closed;
}

// Closing with OK closes the interface too, before the library goes.
TEST_F(KWPageTest, OkClosesTheInterfaceAndTheEditsReachTheJob) {
    WriteScenario("");
    ClearLog();
    OpenSheet();
    drive::SelectComboItem(GetDlgItem(Panel(), kw2::kDuplexCombo), 2);
    // A watermark of the user's own, chosen at once.
    SetFocus(GetDlgItem(Panel(), kw2::kWatermarkEdit));
    drive::Type(u"Draft & <final>");
    drive::Click(GetDlgItem(Panel(), kw2::kWatermarkAdd));
    drive::Pump();
    EXPECT_TRUE(f_->sheet->ApplyEnabled());
    ASSERT_TRUE(f_->sheet->Ok());
    EXPECT_EQ(CurrentText(*f_, kKeyDuplex), "DuplexTumble");
    // The sample's PPD has no watermark position: the description is the
    // job's watermark.
    EXPECT_EQ(CurrentText(*f_, kKeyWatermarkText),
              "0,0,0,0,0,5,6,7,450,9,10,48,Helvetica,Draft & <final>")
        << Joined(CallLog());
    f_.reset();
    const std::string log = Joined(CallLog());
    for (const char* expected :
         {"KW1_1UnRegisterNotificationList", "KW1_1DestroyNotificationList", "Term2 ",
          "KW1_1EndSession", "KW1_1DllEnd outstanding=0 sessions=0 instances=0"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
    EXPECT_EQ(log.find("VIOLATION"), std::string::npos) << log;
}

// The library's verdict keeps the user on the page.
TEST_F(KWPageTest, ARefusingVerdictKeepsThePage) {
    WriteScenario("[kw2]\nvalidate = 0\n");
    OpenSheet();
    EXPECT_FALSE(f_->sheet->Select(1));
    EXPECT_EQ(Calls().back(), "KW1_1ValidateSettings");
    WriteScenario("");
}

// The library's values pass the PPD's constraints as the other pages' do:
// two-sided printing chosen in the library while the document page holds
// Tabloid, which the PPD forbids with it, is asked about when the user
// leaves the page. OK takes the duplex setting, the first size that goes
// with it and the watermark made meanwhile; Cancel keeps the settings and
// the watermark list from before. Either way no forbidden pair reaches the
// core driver's options.
TEST_F(KWPageTest, TheLibrarysValuesAreAskedAboutWhereThePPDForbidsThem) {
    struct Case {
        const char* name;
        int answer;
        const char* size;
        const char* duplex;
        bool watermark;
    };
    const Case cases[] = {{"Accepted", IDOK, "Letter", "DuplexNoTumble", true},
                          {"Refused", IDCANCEL, "Tabloid", "None", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSheet(QZX_KW2, FolderSpec{.samplePages = true}, c.name);
        ASSERT_TRUE(f_->sheet->Select(2));
        drive::Pump();
        uitest::Choose(GetDlgItem(f_->sheet->PageWindow(2), ui::CDocDriverTab::kPageSize),
                       u"Tabloid");
        drive::Pump();
        ASSERT_EQ(uitest::CurrentOption(*f_, kKeyPageSize), "Tabloid");
        ASSERT_TRUE(f_->sheet->Select(0));
        drive::SelectComboItem(GetDlgItem(Panel(), kw2::kDuplexCombo), 1);
        SetFocus(GetDlgItem(Panel(), kw2::kWatermarkEdit));
        // The user's watermark list is kept for the model, not the printer:
        // a text of each case's own, and the list is gone after the case.
        const std::u16string mark = u"Proof " + Wide(c.name);
        const ForgetWatermarks forget;
        drive::Type(mark);
        drive::Click(GetDlgItem(Panel(), kw2::kWatermarkAdd));
        drive::Pump();
        platform::TakeMessageBoxCalls();
        drive::AnswerNextMessageBox(c.answer);
        ASSERT_TRUE(f_->sheet->Ok());
        const auto boxes = platform::TakeMessageBoxCalls();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(platform::Utf16ToUtf8(boxes[0].caption), "Before you continue...");
        EXPECT_NE(platform::Utf16ToUtf8(boxes[0].text)
                      .find("Page Size needs to be changed from \"Tabloid\" to \"US Letter\""),
                  std::string::npos)
            << platform::Utf16ToUtf8(boxes[0].text);
        EXPECT_EQ(uitest::CurrentOption(*f_, kKeyPageSize), c.size);
        EXPECT_EQ(uitest::CurrentOption(*f_, kKeyDuplex), c.duplex);
        std::map<std::string, std::string> job;
        for (const auto& [feature, option] : f_->core.options.Pairs()) job[feature] = option;
        EXPECT_EQ(job["PageSize"], c.size);
        EXPECT_EQ(job["Duplex"], c.duplex);
        EXPECT_EQ(CurrentText(*f_, kKeyWatermarkText).find(platform::Utf16ToUtf8(mark)) !=
                      std::string::npos,
                  c.watermark);
        const settings::CBaseStore* marks = f_->Context()->GetDriverState()->GetWatermarkStore();
        ASSERT_NE(marks, nullptr);
        bool listed = false;
        for (auto it = marks->Begin(); it != marks->End(); ++it) {
            const char16_t* value = marks->GetEntryValue(it);
            listed = listed || (value != nullptr &&
                                std::u16string_view(value).find(mark) != std::u16string::npos);
        }
        EXPECT_EQ(listed, c.watermark);
        f_.reset();
        plugin_.reset();
        drive::Pump();
    }
}

// One library a process: a second document sheet is refused while the
// first holds it, and opens once the first is gone.
TEST_F(KWPageTest, ASecondSheetWaitsUntilTheFirstHasGivenTheLibraryBack) {
    OpenSheet();
    EXPECT_EQ(UseCount(), 1);
    auto second = std::make_unique<SheetFixture>("SecondSheet", FolderSpec{.libraryPage = true});
    platform::TakeMessageBoxCalls();
    ASSERT_EQ(second->Init(), S_OK);
    EXPECT_EQ(second->info.Result, 0u);
    const auto boxes = platform::TakeMessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    // The test's language module has no text of its own for it.
    EXPECT_EQ(platform::Utf16ToUtf8(boxes[0].text),
              "An instance of Zarna driver is already running in 32-bit mode.");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(UseCount(), 1);
    second.reset();

    f_.reset();
    EXPECT_EQ(UseCount(), 0);
    second = std::make_unique<SheetFixture>("SecondSheetAgain", FolderSpec{.libraryPage = true});
    ASSERT_EQ(second->Init(), S_OK);
    EXPECT_EQ(second->info.Result, 1u);
    ASSERT_NE(second->Open(), nullptr);
    drive::Pump();
    EXPECT_NE(GetDlgItem(second->sheet->PageWindow(0), kw2::kPanelId), nullptr);
    EXPECT_EQ(UseCount(), 1);
    second.reset();
    EXPECT_EQ(UseCount(), 0);
}

// The waits on the UI thread end within their settings: a TQM library that
// never reports or reports an error leaves the plug-in's own callbacks (the
// library reads the plug-in's own description), a library whose server
// never becomes ready leaves no interface and the fallback text.
TEST_F(KWPageTest, SilentLibrariesEndWithinTheirWaitsAndTheirFallbacks) {
    {
        platform::ScopedKey key;
        ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QZX\\KWUI", key.Out()),
                  ERROR_SUCCESS);
        const DWORD wait = 300;
        for (const char16_t* name : {u"ServerReadyMilliseconds", u"TQMStartMilliseconds"}) {
            ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&wait), sizeof wait),
                      ERROR_SUCCESS);
        }
    }
    struct Case {
        const char* scenario;
        bool interface;
    } cases[] = {{"[tqm]\nstatus = never\n", true},
                 {"[tqm]\nstatus = error\n", true},
                 {"[kw2]\nready-after = never\n", false}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        WriteScenario(c.scenario);
        ClearLog();
        OpenSheet(QZX_KW2, {}, std::to_string(index++));
        EXPECT_EQ(Panel() != nullptr, c.interface);
        EXPECT_EQ(IsWindowVisible(GetDlgItem(Page(), ui::CKWDriverTab::kFallbackText)) != 0,
                  !c.interface);
        const std::string log = Joined(CallLog());
        if (c.interface) {
            // The TQM part was stopped: the description is the plug-in's.
            EXPECT_NE(log.find("TQMTerminate"), std::string::npos) << log;
            EXPECT_NE(log.find("xml parsed=1 root=TMQData configuration=locale:en,"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("ppdLocation0:"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("KW1_1IsServerReady session="), std::string::npos) << log;
            EXPECT_EQ(log.find("Run init="), std::string::npos) << log;
        }
        EXPECT_TRUE(f_->sheet->Ok());
        f_.reset();
        plugin_.reset();
        EXPECT_EQ(UseCount(), 0);
        const std::string closed = Joined(CallLog());
        EXPECT_EQ(closed.find("VIOLATION"), std::string::npos) << closed;
        EXPECT_NE(closed.find("KW1_1DllEnd outstanding=0"), std::string::npos) << closed;
    }
    WriteScenario("");
}

// The plug-in's description of the device reaches the library whole, also
// from a PPD whose path holds the characters XML gives a meaning to.
TEST_F(KWPageTest, AHostilePpdPathReachesTheLibraryWhole) {
    WriteScenario("[tqm]\nstatus = error\n");
    ClearLog();
    const std::string hostile = " & <b> \"q\" 'a'";
    OpenSheet(QZX_KW2, {}, hostile);
    ASSERT_NE(Panel(), nullptr);
    const std::string log = Joined(CallLog());
    const std::string folder = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_NE(log.find("ppdLocation0:" + platform::PlatformRoot() + "/" + folder + hostile +
                       "/QZXZARNA.PPD,"),
              std::string::npos)
        << log;
    WriteScenario("");
}

// Two sheets made before either showed the page: the second gets no
// library (its page says so), however often the page is shown, and once
// both are gone the process's use count is back at 0.
TEST_F(KWPageTest, ASheetWithoutTheLibraryAsksOnceAndGivesItsUseBack) {
    plugin_ = std::make_unique<PluginFolder>("early", QZX_KW2);
    auto early = std::make_unique<SheetFixture>("EarlyThird", FolderSpec{.libraryPage = true});
    // Made while the library was free, shown after another sheet took it.
    auto holder = std::make_unique<SheetFixture>("Holder", FolderSpec{.libraryPage = true});
    ASSERT_EQ(early->Init(), S_OK);
    ASSERT_EQ(early->info.Result, 1u);
    ASSERT_EQ(holder->Init(), S_OK);
    ASSERT_EQ(holder->info.Result, 1u);
    ASSERT_NE(holder->Open(), nullptr);
    drive::Pump();
    EXPECT_EQ(UseCount(), 1);
    ASSERT_NE(early->Open(), nullptr);
    drive::Pump();
    HWND page = early->sheet->PageWindow(0);
    EXPECT_EQ(GetDlgItem(page, kw2::kPanelId), nullptr);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, ui::CKWDriverTab::kFallbackText)));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(early->sheet->Select(1));
        ASSERT_TRUE(early->sheet->Select(0));
    }
    EXPECT_EQ(UseCount(), 2);
    early.reset();
    EXPECT_EQ(UseCount(), 1);
    holder.reset();
    EXPECT_EQ(UseCount(), 0);
}

}  // namespace
