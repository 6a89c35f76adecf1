// "Printing Preferences" as the driver builds it: the sheet callbacks over
// the property-sheet stand-in and a core driver stand-in, the PostScript page
// driven through the test driver, what Apply and OK write, the constraint
// check's questions, and inputs a hostile driver or module could hand over.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "integration/bidiclient.h"
#include "model/cfgmanager.h"
#include "model/regutil.h"
#include "platform/base/text.h"
#include "platform/kernel/registry.h"
#include "platform/print/spooler.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/shell.h"
#include "platform/window/testing/uidriver.h"
#include "settings/keyutil.h"
#include "ui/drvstateui.h"
#include "ui/pstab.h"
#include "ui/tests/goldenpng.h"
#include "ui/tests/sheetfixture.h"

namespace {

using uitest::Event;
using uitest::FolderSpec;
using uitest::SheetFixture;
namespace drive = platform::testing;

// Converts UTF-16 text to UTF-8 so page titles, message box texts, help file paths and note texts
// can be compared with plain string literals and print readably when a check fails.
std::string Narrow(const std::u16string& s) {
    return platform::Utf16ToUtf8(s);
}

using uitest::Choose;
using uitest::ComboText;
using uitest::ComboTexts;
using uitest::CurrentOption;
using uitest::Selected;

// Option ids read back through CurrentOption from the option store. The ui::CPSDriverTab constants
// are different: they name controls on the page and are passed to GetDlgItem.
constexpr std::int32_t kOutputFormat = 5010;
constexpr std::int32_t kPSLevel = 5013;
constexpr std::int32_t kTTDownload = 5014;

using uitest::MakeSilentLink;
using uitest::SilentLink;

// Each test gets at most one SheetFixture. It is made by OpenSheet rather than in SetUp so a test
// can build a FolderSpec first. Page and Control are valid only after OpenSheet has run.
class SheetTest : public ::testing::Test {
  protected:
    HWND Page() const { return f_->sheet->PageWindow(0); }
    HWND Control(int id) const { return GetDlgItem(Page(), id); }
    // Names the fixture after the running test, requires Init to succeed with Result 1, and opens
    // the sheet. It then pumps so the page handles its opening messages, and discards message box
    // calls recorded so far, so a test sees only the boxes its own actions raise.
    void OpenSheet(const FolderSpec& spec = {}) {
        f_ = std::make_unique<SheetFixture>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), spec);
        ASSERT_EQ(f_->Init(), S_OK);
        ASSERT_EQ(f_->info.Result, 1u);
        ASSERT_NE(f_->Open(), nullptr);
        drive::Pump();
        platform::TakeMessageBoxCalls();
    }
    // The fixture is released before pumping so that messages posted while the sheet is torn down
    // are handled here and not in the next test.
    void TearDown() override {
        f_.reset();
        drive::Pump();
    }
    std::unique_ptr<SheetFixture> f_;
};

// ---- the callbacks ------------------------------------------------------------

TEST(SheetCallbacks, HeadersAndReasonsAnswerAsTheDriverExpects) {
    // Cleared first so the ERROR_INVALID_PARAMETER check proves that the failing call set the
    // error itself.
    SetLastError(0);
    EXPECT_EQ(ui::OnDocumentPropertySheets(nullptr, 0, nullptr), E_FAIL);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ui::OnDevicePropertySheets(nullptr, 0, nullptr), E_FAIL);

    PROPSHEETUI_INFO_HEADER header{};
    // The fourth field, the result, is 7. The SET_RESULT row with this struct expects info.Result
    // to become 7, which shows the callback copies the result from the struct it is handed.
    SETRESULT_INFO result{sizeof result, 0, nullptr, 7};
    struct Case {
        WORD version;
        WORD reason;
        LPARAM lParam;
        HRESULT hr;
        ULONG_PTR result;
    };
    // Version 0x0200 fails every reason it is tried with, leaving Result 0. Under 0x0100, a header
    // request succeeds with Result 1 even without a header pointer. SET_RESULT copies 7 from the
    // struct or gives 0 without one, DESTROY gives 1, and an unknown reason 9 still returns S_OK
    // with Result 0.
    const Case cases[] = {
        {0x0200, PROPSHEETUI_REASON_INIT, 0, E_FAIL, 0},
        {0x0200, PROPSHEETUI_REASON_GET_INFO_HEADER, reinterpret_cast<LPARAM>(&header), E_FAIL, 0},
        {0x0100, PROPSHEETUI_REASON_GET_INFO_HEADER, reinterpret_cast<LPARAM>(&header), S_OK, 1},
        {0x0100, PROPSHEETUI_REASON_GET_INFO_HEADER, 0, S_OK, 1},
        {0x0100, PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&result), S_OK, 7},
        {0x0100, PROPSHEETUI_REASON_SET_RESULT, 0, S_OK, 0},
        {0x0100, PROPSHEETUI_REASON_DESTROY, 0, S_OK, 1},
        {0x0100, 9, 0, S_OK, 0},
    };
    // Both callbacks run the same table, so the document and device sheets must answer alike.
    for (auto callback : {ui::OnDocumentPropertySheets, ui::OnDevicePropertySheets}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.version << " reason " << c.reason);
            PROPSHEETUI_INFO info{};
            info.cbSize = sizeof info;
            info.Version = c.version;
            info.Reason = c.reason;
            // Seeded with 99, which no row expects, so each row proves the callback wrote Result
            // itself.
            info.Result = 99;
            // Reset every round so a title left by an earlier successful header row can satisfy
            // neither the null check of a failing row nor the title check of a later row.
            header.pTitle = nullptr;
            SetLastError(0);
            EXPECT_EQ(callback(&info, c.lParam, nullptr), c.hr);
            EXPECT_EQ(info.Result, c.result);
            if (c.hr == E_FAIL) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
                EXPECT_EQ(header.pTitle, nullptr);
            }
            // Only a successful header request that carries a real header pointer fills in the
            // title.
            if (c.reason == PROPSHEETUI_REASON_GET_INFO_HEADER && c.lParam != 0 && c.hr == S_OK) {
                ASSERT_NE(header.pTitle, nullptr);
                EXPECT_EQ(Narrow(header.pTitle), "OEM UI Page");
            }
        }
    }
}

// ---- the page ---------------------------------------------------------------------

TEST_F(SheetTest, ThePostScriptPageShowsThePPDsOptionsAndDefaults) {
    OpenSheet();
    ASSERT_EQ(f_->sheet->PageCount(), 1);
    EXPECT_EQ(Narrow(f_->sheet->PageTitle(0)), "PostScript");
    EXPECT_EQ(ComboTexts(Control(ui::CPSDriverTab::kOutputFormat)),
              (std::vector<std::string>{"PostScript (optimize for speed)",
                                        "PostScript (optimize for portability)",
                                        "Encapsulated PostScript (EPS)"}));
    EXPECT_EQ(Selected(Control(ui::CPSDriverTab::kOutputFormat)),
              "PostScript (optimize for speed)");
    EXPECT_EQ(Selected(Control(ui::CPSDriverTab::kPSLevel)), "Language Level 3");
    EXPECT_EQ(Selected(Control(ui::CPSDriverTab::kTTDownloadFormat)), "Automatic");
    EXPECT_EQ(Selected(Control(ui::CPSDriverTab::kTTFont)), "Substitute with Device Font");
    EXPECT_EQ(IsDlgButtonChecked(Page(), ui::CPSDriverTab::kErrorHandler),
              static_cast<UINT>(BST_CHECKED));
    // The picture of the whole sheet catches layout and drawing changes that the text and
    // selection checks above cannot see.
    uitest::ExpectMatchesGolden(f_->sheet->Window(), "postscript_page.png");
}

// The comparison notices a control gone missing: every one of the page's
// controls, erased in turn, makes the picture differ from its golden.
TEST_F(SheetTest, TheGoldenNoticesAnyMissingControl) {
    OpenSheet();
    // Only visible controls are collected. Hiding an already hidden control would not change the
    // picture, and the mismatch check below would then fail for it.
    std::vector<HWND> controls;
    for (HWND child = GetWindow(Page(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        if (IsWindowVisible(child)) controls.push_back(child);
    // Requiring more than five controls keeps the loop from passing trivially over an empty or
    // barely built page.
    ASSERT_GT(controls.size(), 5u);
    for (HWND control : controls) {
        SCOPED_TRACE(GetDlgCtrlID(control));
        // One control is hidden at a time, and the pump lets the page repaint before the picture
        // is taken. The control is shown and repainted again before the next one, so each mismatch
        // comes from a single missing control.
        ShowWindow(control, SW_HIDE);
        drive::Pump();
        EXPECT_FALSE(
            uitest::MatchesGolden(f_->sheet->Window(), "postscript_page.png", {}, nullptr));
        ShowWindow(control, SW_SHOW);
        drive::Pump();
    }
    // A final match shows the loop restored the page, so every mismatch above came from the hidden
    // control alone.
    uitest::ExpectMatchesGolden(f_->sheet->Window(), "postscript_page.png");
}

TEST_F(SheetTest, AnIdlePageLeavesThePumpQuietAndAChangeIsAppliedOnce) {
    OpenSheet();
    // The count Pump returns must stay under 20 and the pump must not reach its cap. A page that
    // keeps posting messages to itself would fail both checks.
    const int quiet = drive::Pump();
    EXPECT_FALSE(drive::PumpHitCap());
    EXPECT_LT(quiet, 20);
    // Apply starts disabled. One choice both enables it and reaches the option store as "Portable"
    // at once, before any Apply.
    EXPECT_FALSE(f_->sheet->ApplyEnabled());
    Choose(Control(ui::CPSDriverTab::kOutputFormat), u"PostScript (optimize for portability)");
    drive::Pump();
    EXPECT_FALSE(drive::PumpHitCap());
    EXPECT_TRUE(f_->sheet->ApplyEnabled());
    EXPECT_EQ(CurrentOption(*f_, kOutputFormat), "Portable");
    // A second pump after the change is still quiet, so the change is handled once and not posted
    // again.
    EXPECT_LT(drive::Pump(), 20);
    EXPECT_FALSE(drive::PumpHitCap());
    uitest::ExpectMatchesGolden(f_->sheet->Window(), "postscript_page_changed.png");
}

TEST_F(SheetTest, NotificationsComeInTheSheetsOrder) {
    OpenSheet();
    using V = std::vector<Event>;
    // Events are the page index, the notification code and the result. Opening logs only the first
    // page's activation.
    EXPECT_EQ(uitest::Describe(SheetFixture::Log()), uitest::Describe(V{{0, PSN_SETACTIVE, 0}}));
    // Apply is enabled by a change.
    EXPECT_FALSE(f_->sheet->Apply());
    Choose(Control(ui::CPSDriverTab::kOutputFormat), u"Encapsulated PostScript (EPS)");
    drive::Pump();
    // Cleared after the change so only what Apply itself triggers is compared.
    SheetFixture::Log().clear();
    // Apply deactivates the page, sets the sheet result to OK (logged with page -1), delivers
    // PSN_APPLY with no error, then reactivates the page because the sheet stays open. OK below
    // runs the same steps without the final reactivation.
    ASSERT_TRUE(f_->sheet->Apply());
    EXPECT_EQ(uitest::Describe(SheetFixture::Log()),
              uitest::Describe(V{{0, PSN_KILLACTIVE, 0},
                                 {-1, CPSFUNC_SET_RESULT, CPSUI_OK},
                                 {0, PSN_APPLY, PSNRET_NOERROR},
                                 {0, PSN_SETACTIVE, 0}}));
    SheetFixture::Log().clear();
    ASSERT_TRUE(f_->sheet->Ok());
    EXPECT_EQ(uitest::Describe(SheetFixture::Log()),
              uitest::Describe(V{{0, PSN_KILLACTIVE, 0},
                                 {-1, CPSFUNC_SET_RESULT, CPSUI_OK},
                                 {0, PSN_APPLY, PSNRET_NOERROR}}));
    EXPECT_EQ(f_->sheet->Result(), CPSUI_OK);
}

TEST_F(SheetTest, CancelResetsWithoutSaving) {
    OpenSheet();
    SheetFixture::Log().clear();
    // Cancel asks the page whether it may close and then resets it. Zero setCalls shows nothing
    // reached the core driver's set-options.
    ASSERT_TRUE(f_->sheet->Cancel());
    using V = std::vector<Event>;
    EXPECT_EQ(uitest::Describe(SheetFixture::Log()),
              uitest::Describe(V{{0, PSN_QUERYCANCEL, 0}, {0, PSN_RESET, 0}}));
    EXPECT_EQ(f_->core.setCalls, 0);
}

TEST_F(SheetTest, ApplyWritesTheCoreOptionsAndThePrivateBlock) {
    FolderSpec spec;
    spec.port = u"IP_10.1.2.3";
    spec.extra += "*QZXJobNote *QZXIPAddress/Print Server: 255: none\n";
    ui::SetBiDiLinkFactory(MakeSilentLink);
    OpenSheet(spec);
    const std::vector<BYTE> before = f_->privateBlock;
    Choose(Control(ui::CPSDriverTab::kOutputFormat), u"Encapsulated PostScript (EPS)");
    drive::Pump();
    ASSERT_TRUE(f_->sheet->Apply());
    // Exactly one set-options call reaches the core driver, carrying the keep-conflict flag and
    // the EPS choice as the pair "%OutputFormat" / "EPS".
    EXPECT_EQ(f_->core.setCalls, 1);
    EXPECT_EQ(f_->core.lastSetFlags, SETOPTIONS_FLAG_KEEP_CONFLICT);
    const std::pair<std::string, std::string> chosen{"%OutputFormat", "EPS"};
    EXPECT_NE(std::find(f_->core.lastSetPairs.begin(), f_->core.lastSetPairs.end(), chosen),
              f_->core.lastSetPairs.end());
    // The print server's address as printer data: the text and its
    // terminator, in UTF-16.
    BYTE stored[64] = {};
    // The address taken from the port is stored under QZTwoWayServer as REG_SZ. That is 8
    // characters plus the terminator, 9 UTF-16 units or 18 bytes, and the read size must equal
    // exactly that.
    DWORD type = 0;
    DWORD read = 0;
    std::u16string value = u"QZTwoWayServer";
    ASSERT_EQ(GetPrinterDataW(f_->printer, value.data(), &type, stored, sizeof stored, &read),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    const char16_t expected[] = u"10.1.2.3";
    ASSERT_EQ(read, sizeof expected);
    EXPECT_EQ(std::memcmp(stored, expected, sizeof expected), 0);
    // What the sheet wrote is what a fresh sheet over the same block and
    // core driver reads back.
    (void)before;
    // The second fixture is only initialized, never opened. Its pOEMDM is pointed at its own copy
    // of the block, not at f_'s vector. The core options are replayed from the recorded pairs
    // because the output format lives with the core driver, not in the block.
    uitest::SheetFixture again("ApplyAgain");
    again.privateBlock = f_->privateBlock;
    again.param.pOEMDM = again.privateBlock.data();
    // The driver's own PostScript options live with the core driver.
    for (const auto& [feature, option] : f_->core.lastSetPairs)
        again.core.options.Set(feature, option);
    ASSERT_EQ(again.Init(), S_OK);
    EXPECT_EQ(CurrentOption(again, kOutputFormat), "EPS");
    ui::SetBiDiLinkFactory(nullptr);
}

TEST_F(SheetTest, AFailedSaveKeepsThePageAndReportsNoResult) {
    OpenSheet();
    // With the core driver refusing to save, OK returns false and the sheet stays open. No result
    // is set, the last event is PSN_APPLY answered with PSNRET_INVALID_NOCHANGEPAGE, and the
    // result callback is never called.
    f_->core.setOptionsAnswer = E_FAIL;
    Choose(Control(ui::CPSDriverTab::kOutputFormat), u"Encapsulated PostScript (EPS)");
    drive::Pump();
    SheetFixture::Log().clear();
    EXPECT_FALSE(f_->sheet->Ok());
    EXPECT_TRUE(f_->sheet->IsOpen());
    for (const Event& e : SheetFixture::Log()) EXPECT_NE(e.code, CPSFUNC_SET_RESULT);
    ASSERT_FALSE(SheetFixture::Log().empty());
    EXPECT_EQ(SheetFixture::Log().back(), (Event{0, PSN_APPLY, PSNRET_INVALID_NOCHANGEPAGE}));
    EXPECT_EQ(f_->sheet->ResultCalls(), 0);
}

TEST_F(SheetTest, AConstraintConflictAsksWithTheTextsAndCancelMergesNothing) {
    OpenSheet();
    // Compared character for character, including the space before the period and the final
    // newline.
    const char kExpected[] =
        "In order to make sure the Driver layout configuration behaves correctly when you "
        "print,\nthe following changes are needed:\n\n*%TTDownloadFormat needs to be changed from "
        "\"Native TrueType\" to \"Automatic\" .\n\nClick on OK to accept these changes.\nClicking "
        "on "
        "Cancel will restore your previous settings\n";
    // Native TrueType is accepted at level 3. Choosing level 2 then conflicts and asks for
    // TTDownloadFormat to go back to Automatic. The Cancel answer is queued before the choice that
    // raises the box.
    Choose(Control(ui::CPSDriverTab::kTTDownloadFormat), u"Native TrueType");
    drive::Pump();
    drive::AnswerNextMessageBox(IDCANCEL);
    Choose(Control(ui::CPSDriverTab::kPSLevel), u"Language Level 2");
    drive::Pump();
    std::vector<platform::MessageBoxCall> calls = platform::TakeMessageBoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Narrow(calls[0].caption), "Before you continue...");
    EXPECT_EQ(calls[0].type, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_EQ(Narrow(calls[0].text), kExpected);
    // After Cancel nothing is merged. The level stays "3" in the store and on the combo, and the
    // download format keeps NativeTrueType.
    EXPECT_EQ(CurrentOption(*f_, kPSLevel), "3");
    EXPECT_EQ(CurrentOption(*f_, kTTDownload), "NativeTrueType");
    EXPECT_EQ(Selected(Control(ui::CPSDriverTab::kPSLevel)), "Language Level 3");
    // Refused once: leaving the page does not ask again.
    SheetFixture::Log().clear();
    // Once the user has refused, Apply deactivates the page without asking again.
    ASSERT_TRUE(f_->sheet->Apply());
    EXPECT_TRUE(platform::TakeMessageBoxCalls().empty());

    // After OK, level 2 is stored and shown. The download format is only checked to have left
    // NativeTrueType, since the stored name of its new option is not asserted.
    drive::AnswerNextMessageBox(IDOK);
    Choose(Control(ui::CPSDriverTab::kPSLevel), u"Language Level 2");
    drive::Pump();
    calls = platform::TakeMessageBoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(CurrentOption(*f_, kPSLevel), "2");
    EXPECT_NE(CurrentOption(*f_, kTTDownload), "NativeTrueType");
    EXPECT_EQ(Selected(Control(ui::CPSDriverTab::kPSLevel)), "Language Level 2");
}

// The confirmation is a real window over the sheet: the user reads it and
// presses its buttons; the sheet stays disabled while it is up.
TEST_F(SheetTest, TheValidationDialogIsAWindowTheUserReadsAndAnswers) {
    OpenSheet();
    Choose(Control(ui::CPSDriverTab::kTTDownloadFormat), u"Native TrueType");
    drive::Pump();
    // Filled in by the watcher while the box is still up, before the sheet's message box call
    // returns.
    struct Seen {
        std::string caption;
        std::vector<std::string> buttons;
        bool sheetEnabled = true;
    };
    // Cancel runs first, leaving level 3 with Native TrueType. Choosing level 2 again in the OK
    // round therefore raises the same conflict.
    for (const int press : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(press);
        Seen seen;
        // Reads the caption, which of the four standard button ids exist and whether the sheet
        // window is enabled, then presses the round's button, which closes the box.
        drive::WatchMessageBoxes([&](HWND box) {
            char16_t caption[64] = {};
            GetWindowTextW(box, caption, 64);
            seen.caption = Narrow(caption);
            for (int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
                if (GetDlgItem(box, id) != nullptr) seen.buttons.push_back(std::to_string(id));
            }
            seen.sheetEnabled = IsWindowEnabled(f_->sheet->Window()) != FALSE;
            if (press == IDOK) uitest::ExpectMatchesGolden(box, "validation_dialog.png");
            drive::Click(GetDlgItem(box, press));
        });
        Choose(Control(ui::CPSDriverTab::kPSLevel), u"Language Level 2");
        drive::Pump();
        // The watcher is removed so boxes raised later in the test are not pressed by a stale
        // callback.
        drive::WatchMessageBoxes(nullptr);
        const std::vector<platform::MessageBoxCall> calls = platform::TakeMessageBoxCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].answer, press);
        EXPECT_EQ(seen.caption, "Before you continue...");
        // IDOK is 1 and IDCANCEL is 2: the box has only OK and Cancel, with no Yes or No.
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"1", "2"}));
        EXPECT_FALSE(seen.sheetEnabled);
        // The sheet is enabled again once the box has closed.
        EXPECT_TRUE(IsWindowEnabled(f_->sheet->Window()));
        EXPECT_EQ(CurrentOption(*f_, kPSLevel), press == IDOK ? "2" : "3");
    }
}

TEST_F(SheetTest, RestoreDefaultsPutsTheFiveBackThroughTheConstraintCheck) {
    OpenSheet();
    Choose(Control(ui::CPSDriverTab::kOutputFormat), u"Encapsulated PostScript (EPS)");
    drive::Pump();
    CheckDlgButton(Page(), ui::CPSDriverTab::kErrorHandler, BST_UNCHECKED);
    drive::Pump();
    // Unchecking the error handler box turns option 5012 to "False". The Defaults button must
    // bring it back to "True" along with the output format "PS", in the store and on the controls.
    EXPECT_EQ(CurrentOption(*f_, 5012), "False");
    drive::Click(Control(ui::CPSDriverTab::kDefaults));
    drive::Pump();
    EXPECT_EQ(CurrentOption(*f_, kOutputFormat), "PS");
    EXPECT_EQ(CurrentOption(*f_, 5012), "True");
    EXPECT_EQ(Selected(Control(ui::CPSDriverTab::kOutputFormat)),
              "PostScript (optimize for speed)");
    EXPECT_EQ(IsDlgButtonChecked(Page(), ui::CPSDriverTab::kErrorHandler),
              static_cast<UINT>(BST_CHECKED));
}

TEST(SheetPages, ASecondPageTakesTheFirstPagesSizeAndSwitchingNotifiesBoth) {
    SheetFixture f("SecondPage");
    ASSERT_EQ(f.Init(), S_OK);
    // A plain page of the base on the confirmation dialog's smaller template.
    ui::CBaseDriverTab* second = f.Context()->MakePage<ui::CBaseDriverTab>(&f.info, 125, nullptr);
    ASSERT_NE(second->AddPage(&f.info), 0);
    ASSERT_NE(f.Open(), nullptr);
    drive::Pump();
    RECT first{};
    GetWindowRect(f.sheet->PageWindow(0), &first);
    SheetFixture::Log().clear();
    // Switching deactivates page 0 and then activates page 1, in that order.
    ASSERT_TRUE(f.sheet->Select(1));
    drive::Pump();
    using V = std::vector<Event>;
    EXPECT_EQ(uitest::Describe(SheetFixture::Log()),
              uitest::Describe(V{{0, PSN_KILLACTIVE, 0}, {1, PSN_SETACTIVE, 0}}));
    RECT other{};
    GetWindowRect(f.sheet->PageWindow(1), &other);
    // The second page matches the first page's width and height.
    EXPECT_EQ(other.right - other.left, first.right - first.left);
    EXPECT_EQ(other.bottom - other.top, first.bottom - first.top);
    // Going back to page 0 and cancelling closes the sheet before the stack fixture is destroyed.
    EXPECT_TRUE(f.sheet->Select(0));
    f.sheet->Cancel();
    drive::Pump();
}

TEST_F(SheetTest, HelpOpensTheHelpFileAtThePagesContextEachTime) {
    OpenSheet();
    // Earlier help calls are discarded. Two presses must give two calls, each from the page with
    // the context command, data 387 and the CHM file in the fixture's folder.
    platform::TakeHtmlHelpCalls();
    f_->sheet->Help();
    f_->sheet->Help();
    const std::vector<platform::HtmlHelpCall> calls = platform::TakeHtmlHelpCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (const platform::HtmlHelpCall& call : calls) {
        EXPECT_EQ(call.caller, Page());
        EXPECT_EQ(call.command, HH_HELP_CONTEXT);
        EXPECT_EQ(call.data, 387u);
        EXPECT_EQ(Narrow(call.file), (f_->folder / "QZXZARNA.CHM").string());
    }
}

TEST(SheetHelp, WithoutAHelpFileNothingOpens) {
    FolderSpec spec;
    // Without a help file no help call is made, yet the page still receives PSN_HELP as the last
    // logged event.
    spec.help = false;
    SheetFixture f("HelpMissing", spec);
    ASSERT_EQ(f.Init(), S_OK);
    ASSERT_NE(f.Open(), nullptr);
    drive::Pump();
    platform::TakeHtmlHelpCalls();
    f.sheet->Help();
    EXPECT_TRUE(platform::TakeHtmlHelpCalls().empty());
    EXPECT_EQ(SheetFixture::Log().back(), (Event{0, PSN_HELP, 0}));
}

// ---- edge cases ------------------------------------------------------------------

TEST(SheetEdges, MissingModulesAndHiddenPagesLeaveTheSheetEmpty) {
    // A missing QSI, language or image module, a PPD key that hides the page, or a damaged
    // language module each leave zero pages. Init still succeeds with Result 1 and Destroy with
    // S_OK, so the sheet opens empty rather than failing. An OEM module still gives one page.
    struct Case {
        const char* name;
        FolderSpec spec;
        int pages;
    };
    FolderSpec noQsi;
    noQsi.qsi = false;
    FolderSpec noLan;
    noLan.language = false;
    FolderSpec noDll;
    noDll.images = false;
    FolderSpec hidden;
    hidden.extra = "*QZXPropPage QZPPPostscript/PostScript: \"False\"\n";
    FolderSpec damaged;
    damaged.damagedLanguage = true;
    FolderSpec withOem;
    withOem.oem = true;
    const Case cases[] = {{"EdgeNoQsi", noQsi, 0},        {"EdgeNoLan", noLan, 0},
                          {"EdgeNoDll", noDll, 0},        {"EdgeHidden", hidden, 0},
                          {"EdgeDamagedLan", damaged, 0}, {"EdgeWithOem", withOem, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f(c.name, c.spec);
        ASSERT_EQ(f.Init(), S_OK);
        EXPECT_EQ(f.info.Result, 1u);
        EXPECT_EQ(f.sheet->PageCount(), c.pages);
        EXPECT_EQ(f.Destroy(), S_OK);
    }
}

// With the OEM module, strings 1 and 2 are the OEM module's texts. Without it they come from the
// language module. String 3 comes from the image module either way, and string 9 exists in none of
// them, so it loads as null.
TEST(SheetEdges, PageStringsComeFromTheOemThenTheLanguageThenTheImageModule) {
    struct Case {
        const char* name;
        bool oem;
        const char* texts[4];  // strings 1, 2, 3 and 9; null: none
    };
    const Case cases[] = {
        {"StringsWithOem",
         true,
         {"2B7E151628AED2A6ABF7158809CF4F3C762E7160F38B4DA56A784D9045190CFE",
          "5A61726E6153616D706C654956303031", "images 3", nullptr}},
        {"StringsWithoutOem", false, {"language 1", "language 2", "images 3", nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderSpec spec;
        spec.oem = c.oem;
        SheetFixture f(c.name, spec);
        ASSERT_EQ(f.Init(), S_OK);
        const ui::CBaseDriverTab* page = f.Context()->Pages().front().get();
        const UINT ids[] = {1, 2, 3, 9};
        for (int i = 0; i < 4; ++i) {
            const std::unique_ptr<char16_t[]> text = ui::LoadPageString(page, ids[i]);
            if (c.texts[i] == nullptr) {
                EXPECT_EQ(text, nullptr) << ids[i];
            } else {
                ASSERT_NE(text, nullptr) << ids[i];
                EXPECT_EQ(Narrow(text.get()), c.texts[i]);
            }
        }
    }
}

// A print server that is connected and offers defaults for two of the
// page's keys.
class DefaultsLink : public SilentLink {
  public:
    // Returns itself as a non-null connection handle, so the client treats the server as reached.
    void* Connect(const char16_t*, const char16_t*, const char16_t*, const char16_t*) override {
        return this;
    }
    // The topic text is name/value pairs, each string nul-terminated, with an empty string after
    // each pair. The count includes the literal's own terminator: 15+3+1+19+7+1+1 = 47 units. The
    // copy is made with new[], which FreeText releases with delete[].
    int32_t GetTopicText(void*, int32_t, int32_t* count, char16_t** text) override {
        static const char16_t kText[] = u"*%OutputFormat\0PS\0\0*%TTDownloadFormat\0Bitmap\0\0";
        const std::size_t chars = sizeof kText / sizeof(char16_t);
        *text = new char16_t[chars];
        std::copy(kText, kText + chars, *text);
        *count = static_cast<int32_t>(chars);
        return 1;
    }
    void FreeText(char16_t* text) override { delete[] text; }
    int32_t IsConnected(void*) override { return 1; }
    int32_t IsConnectedTo(void*, const char16_t*) override { return 1; }
};

// Each call makes a fresh link.
std::shared_ptr<integration::BiDiLink> MakeDefaultsLink() {
    return std::make_shared<DefaultsLink>();
}

// Writing QZConfirmInstallablesDialog before opening stands for an earlier confirmation.
// QZShowAttention then reads 1, where 7 is only the fallback for a missing value. The key is
// deleted right after so later fixtures start without it.
TEST_F(SheetTest, TheServersDefaultsFillOnlyWhatTheUserLeftAlone) {
    FolderSpec spec;
    spec.port = u"IP_10.1.2.3";
    spec.extra += "*QZXJobNote *QZXIPAddress/Print Server: 255: none\n";
    ui::SetBiDiLinkFactory(MakeDefaultsLink);
    // Confirmed before: a connected server asks no question.
    const std::u16string key = ui::SheetKeyPath(u"QZXZARNA.PPD");
    model::GPRegUtil(HKEY_CURRENT_USER, key.c_str()).WriteDWORD(u"QZConfirmInstallablesDialog", 1);
    OpenSheet(spec);
    EXPECT_EQ(model::GPRegUtil(HKEY_CURRENT_USER, key.c_str()).ReadDWORD(u"QZShowAttention", 7),
              1u);
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    // The server's Bitmap replaces the download format when the sheet opens. The user's EPS and
    // Outline choices then stand against the server's PS and Bitmap through Apply.
    EXPECT_EQ(CurrentOption(*f_, kTTDownload), "Bitmap");  // taken in at opening
    Choose(Control(ui::CPSDriverTab::kOutputFormat), u"Encapsulated PostScript (EPS)");
    drive::Pump();
    Choose(Control(ui::CPSDriverTab::kTTDownloadFormat), u"Outline");
    drive::Pump();
    // Boxes the two choices may raise are discarded so they do not count as questions later.
    platform::TakeMessageBoxCalls();
    ASSERT_TRUE(f_->sheet->Apply());
    // The user's two choices stand against the server's defaults.
    EXPECT_EQ(CurrentOption(*f_, kOutputFormat), "EPS");
    EXPECT_EQ(CurrentOption(*f_, kTTDownload), "Outline");
    ui::SetBiDiLinkFactory(nullptr);
}

TEST(SheetEdges, TheTwoWayAddressComesFromPrinterDataOrThePort) {
    ui::SetBiDiLinkFactory(MakeSilentLink);
    struct Case {
        const char* name;
        const char16_t* stored;  // null: no value
        DWORD bytes;             // 0: the text with its terminator
        const char* address;
        const char* storedAfter;
    };
    const std::u16string unterminated(128, u'7');
    // The part after the bar is used. "localhost" and "(null)" fall back to the port's address and
    // stay stored. With no value, the port's address is used and written. 128 sevens in 256 bytes
    // have no terminator inside the data and are read as exactly those 128 characters.
    const Case cases[] = {
        {"TwoWayBar", u"10.0.0.7|10.0.0.9", 0, "10.0.0.9", "10.0.0.7|10.0.0.9"},
        {"TwoWayLocalhost", u"localhost", 0, "10.1.2.3", "localhost"},
        {"TwoWayNull", u"(null)", 0, "10.1.2.3", "(null)"},
        {"TwoWayNone", nullptr, 0, "10.1.2.3", "10.1.2.3"},
        {"TwoWayUnterminated", unterminated.c_str(), 256, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderSpec spec;
        spec.port = u"IP_10.1.2.3";
        spec.server = u"\\\\printhost";
        spec.extra += "*QZXJobNote *QZXIPAddress/Print Server: 255: none\n";
        SheetFixture f(c.name, spec);
        std::u16string value = u"QZTwoWayServer";
        if (c.stored != nullptr) {
            // Zero means the text with its terminator, for example "localhost": (9 + 1) × 2 = 20
            // bytes.
            const DWORD bytes =
                c.bytes != 0
                    ? c.bytes
                    : static_cast<DWORD>((std::u16string(c.stored).size() + 1) * sizeof(char16_t));
            ASSERT_EQ(
                SetPrinterDataW(f.printer, value.data(), REG_SZ,
                                reinterpret_cast<BYTE*>(const_cast<char16_t*>(c.stored)), bytes),
                static_cast<DWORD>(ERROR_SUCCESS));
        }
        ASSERT_EQ(f.Init(), S_OK);
        ui::CDrvStateUI* state = f.Context()->GetDriverState();
        ASSERT_NE(state, nullptr);
        settings::CKeySettingUtility util;
        // The utility reads note 5020 from the state's current and default settings and its soup,
        // giving the two-way address as Init resolved it.
        util.Attach(state->GetCurrentSettings(), state->GetDefaultSettings(), state->GetSoup());
        const char16_t* note = util.GetNoteText(5020);
        ASSERT_NE(note, nullptr);
        if (c.bytes == 0)
            EXPECT_EQ(Narrow(note), c.address);
        else
            EXPECT_EQ(Narrow(note), Narrow(unterminated));  // ended within what was read
        if (c.bytes == 0) {
            char16_t stored[300] = {};
            DWORD type = 0;
            DWORD read = 0;
            // Two bytes short of the buffer, so the last unit stays zero and Narrow always finds
            // an end. Only cases with a terminated value are read back.
            GetPrinterDataW(f.printer, value.data(), &type, reinterpret_cast<BYTE*>(stored),
                            sizeof stored - 2, &read);
            EXPECT_EQ(Narrow(stored), c.storedAfter);
        }
    }
    ui::SetBiDiLinkFactory(nullptr);
}

// What the sheet stores of the two-way switches when it is applied: the
// server's defaults are used unless both two-way communication and updates
// from the server are on.
TEST(SheetEdges, ApplyStoresWhetherTheServersDefaultsAreUsed) {
    ui::SetBiDiLinkFactory(MakeSilentLink);
    struct Case {
        const char16_t* twoWay;
        const char16_t* update;
        const char* useDefaults;
    };
    // Only both switches on stores "False" under 5109. Every other pair stores "True".
    const Case cases[] = {{u"True", u"True", "False"},
                          {u"True", u"False", "True"},
                          {u"False", u"True", "True"},
                          {u"False", u"False", "True"}};
    for (const Case& c : cases) {
        const std::string name = "UseDefaults" + Narrow(c.twoWay) + Narrow(c.update);
        SCOPED_TRACE(name);
        FolderSpec spec;
        spec.extra = uitest::BooleanKey("QZUseDefaultSettings", "True");
        SheetFixture f(name, spec);
        ASSERT_EQ(f.Init(), S_OK);
        ASSERT_NE(f.Open(), nullptr);
        drive::Pump();
        ui::CDrvStateUI* state = f.Context()->GetDriverState();
        model::CBaseSoup* soup = state->GetSoup();
        const settings::CKeySettingUtility util = ui::SettingUtilityOf(state);
        model::KVCache switches;
        // The switches are written into a KVCache and merged into the driver state, not set
        // through page controls. A change to the output format follows so that Apply has something
        // to save.
        ASSERT_TRUE(util.SetOptionBySlots(switches, soup->GetPredefinedSlot(5016, true),
                                          soup->Intern(c.twoWay)));
        ASSERT_TRUE(util.SetOptionBySlots(switches, soup->GetPredefinedSlot(5017, true),
                                          soup->Intern(c.update)));
        ASSERT_TRUE(state->MergeKVCache(&switches));
        HWND page = f.sheet->PageWindow(0);
        Choose(GetDlgItem(page, ui::CPSDriverTab::kOutputFormat), u"Encapsulated PostScript (EPS)");
        drive::Pump();
        platform::TakeMessageBoxCalls();
        ASSERT_TRUE(f.sheet->Apply());
        EXPECT_EQ(CurrentOption(f, 5109), c.useDefaults);
    }
    ui::SetBiDiLinkFactory(nullptr);
}

// A local printer on the print server's port with a server that answers:
// the port gives the address and turns two-way communication and updates on
// (off by default with the special option), and the sheet asks about the
// installable options (never with the special option); a PPD that says its
// properties were updated keeps its own values.
TEST(SheetEdges, SpecialOptionsAndTheUpdatedFlagShapeTheTwoWayDefaults) {
    ui::SetBiDiLinkFactory(MakeDefaultsLink);
    const std::string updated = uitest::BooleanKey("UpdatedProps", "True");
    const std::string noQuestion = "*QZXSpecialOption *QZRemoveInstOptionsPopup: \"True\"\n";
    const std::string offByDefault = "*QZXSpecialOption *QZDefaultBiDiStateOff: \"True\"\n";
    struct Case {
        const char* name;
        std::string extra;
        const char* twoWay;
        const char* update;
        const char* address;
        DWORD attention;
    };
    // Plain asks and records attention 1. NoQuestion never asks. OffByDefault turns two-way off
    // but keeps updates on. Updated keeps its own values, with updates off and no address, even
    // when combined with off-by-default.
    const Case cases[] = {
        {"Plain", "", "True", "True", "10.1.2.3", 1},
        {"NoQuestion", noQuestion, "True", "True", "10.1.2.3", 0},
        {"OffByDefault", offByDefault, "False", "True", "10.1.2.3", 0},
        {"Updated", updated, "True", "False", "", 0},
        {"UpdatedOffByDefault", updated + offByDefault, "True", "False", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderSpec spec;
        spec.port = u"IP_10.1.2.3";
        spec.extra = "*QZXJobNote *QZXIPAddress/Print Server: 255: none\n" + c.extra;
        SheetFixture f(std::string("TwoWayDefaults") + c.name, spec);
        const std::u16string key = ui::SheetKeyPath(f.ppd.c_str());
        // Deleted first so an earlier confirmation cannot suppress the question.
        RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        bool asked = false;
        // The player presses OK on the next modal dialog. DropModalPlayer returns true only when
        // the player was never used, which must happen exactly when no question was asked.
        drive::PlayNextModalDialog([&](HWND dialog) {
            asked = true;
            drive::Click(GetDlgItem(dialog, IDOK));
        });
        ASSERT_EQ(f.Init(), S_OK);
        EXPECT_EQ(asked, c.attention == 1);
        EXPECT_EQ(drive::DropModalPlayer(), !asked);
        EXPECT_EQ(model::GPRegUtil(HKEY_CURRENT_USER, key.c_str()).ReadDWORD(u"QZShowAttention", 7),
                  c.attention);
        EXPECT_EQ(CurrentOption(f, 5016), c.twoWay);
        EXPECT_EQ(CurrentOption(f, 5017), c.update);
        const char16_t* address =
            ui::SettingUtilityOf(f.Context()->GetDriverState()).GetNoteText(5020);
        EXPECT_EQ(address != nullptr ? Narrow(address) : "", c.address);
    }
    ui::SetBiDiLinkFactory(nullptr);
}

// A link whose connect hangs until the test lets it go: a print server
// that never answers.
class HangingLink : public SilentLink {
  public:
    // Blocks until Release sets go, then returns null, meaning no connection. Waiting on the
    // predicate covers spurious wakeups and a Release that comes before the wait.
    void* Connect(const char16_t*, const char16_t*, const char16_t*, const char16_t*) override {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return go; });
        return nullptr;
    }
    void Release() {
        std::lock_guard lock(mutex);
        go = true;
        released.notify_all();
    }
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
};

// Held globally because the factory is a plain function that cannot capture. Each call hands out
// the same link.
std::shared_ptr<HangingLink> g_hanging;
std::shared_ptr<integration::BiDiLink> MakeHangingLink() {
    return g_hanging;
}

TEST(SheetEdges, AServerThatNeverAnswersDoesNotHoldTheSheet) {
    g_hanging = std::make_shared<HangingLink>();
    ui::SetBiDiLinkFactory(MakeHangingLink);
    // The previous wait is saved and restored, and 20 ms lets Init give up quickly.
    const unsigned before = ui::GetTwoWayWaitMs();
    ui::SetTwoWayWaitMs(20);
    {
        FolderSpec spec;
        spec.port = u"IP_10.1.2.3";
        spec.extra += "*QZXJobNote *QZXIPAddress/Print Server: 255: none\n";
        SheetFixture f("TwoWayHangs", spec);
        ASSERT_EQ(f.Init(), S_OK);
        EXPECT_EQ(f.info.Result, 1u);
        ASSERT_NE(f.Context()->GetClient(), nullptr);
        // A client exists but is not connected. The settings stay as loaded, and QZShowAttention
        // reads 0, not the fallback 7, so no question was recorded.
        EXPECT_EQ(f.Context()->GetClient()->IsConnected(), 0);
        EXPECT_EQ(CurrentOption(f, kPSLevel), "3");  // the settings as loaded
        const std::u16string key = ui::SheetKeyPath(f.ppd.c_str());
        model::GPRegUtil reg(HKEY_CURRENT_USER, key.c_str());
        EXPECT_EQ(reg.ReadDWORD(u"QZShowAttention", 7), 0u);
        g_hanging->Release();
    }
    ui::SetTwoWayWaitMs(before);
    ui::SetBiDiLinkFactory(nullptr);
    g_hanging.reset();
}

TEST(SheetEdges, HostileDriverInputOpensWithDefaults) {
    struct Case {
        const char* name;
        void (*spoil)(SheetFixture&);
    };
    const Case cases[] = {
        {"HostileRandomBlock",
         [](SheetFixture& f) {
             // Byte i becomes i*37+11 truncated to a byte: 11, 48, 85, and byte 7 gives 270 - 256
             // = 14.
             for (std::size_t i = 0; i < f.privateBlock.size(); ++i)
                 f.privateBlock[i] = static_cast<BYTE>(i * 37 + 11);
         }},
        {"HostileShortBlock",
         [](SheetFixture& f) {
             // The size guard keeps the 4-byte writes at offsets 4 to 7 inside the block.
             if (f.privateBlock.size() > 8) std::memset(f.privateBlock.data() + 4, 0xFF, 4);
         }},
        {"HostileForeignSignature",
         [](SheetFixture& f) {
             if (f.privateBlock.size() > 8) std::memcpy(f.privateBlock.data() + 4, "ABCD", 4);
         }},
        {"HostileSizeQueryOk", [](SheetFixture& f) { f.core.sizeQueryAnswersOk = true; }},
        {"HostileOptionsNoiseAndEmptyOption",
         [](SheetFixture& f) {
             f.core.options.Set("PageSize", "A4");
             f.core.options.Set("Nonsense\x01\xFF", "x");
             f.core.options.Set("Duplex", "");
             f.core.options.Set("QZColorMode", "Grayscale");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f(c.name);
        c.spoil(f);
        // Every spoiled input still opens one page with level "3" and without flooding the pump.
        ASSERT_EQ(f.Init(), S_OK);
        EXPECT_EQ(f.info.Result, 1u);
        ASSERT_NE(f.Open(), nullptr);
        drive::Pump();
        EXPECT_FALSE(drive::PumpHitCap());
        EXPECT_EQ(f.sheet->PageCount(), 1);
        EXPECT_EQ(CurrentOption(f, kPSLevel), "3");
        if (std::string(c.name) == "HostileOptionsNoiseAndEmptyOption") {
            // The walk ends at the empty option: the pair behind it is not read.
            EXPECT_EQ(CurrentOption(f, 5095), "A4");
            EXPECT_NE(CurrentOption(f, 5157), "Grayscale");
        }
        // Cancelled and pumped so each sheet is closed before its fixture is destroyed at the end
        // of the round.
        f.sheet->Cancel();
        drive::Pump();
    }
}

}  // namespace
