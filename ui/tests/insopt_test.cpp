// The printer-properties sheet's installable options page over the sample
// model: its two lists, install and remove by double-click and by the
// buttons, the PPD's defaults through the constraint check, the print
// server's installed options (a real two-way server, and one that is away),
// the control states of a user who may not administer the printer and of
// the basic XPS driver, the printer picture, and what Apply writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "integration/bidiclient.h"
#include "model/regutil.h"
#include "platform/base/text.h"
#include "platform/kernel/identity.h"
#include "platform/print/spooler.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/testing/uidriver.h"
#include "settings/keyutil.h"
#include "ui/drvstateui.h"
#include "ui/insopttab.h"
#include "ui/tests/goldenpng.h"
#include "ui/tests/sheetfixture.h"

namespace {

using uitest::FolderSpec;
using uitest::SheetFixture;
using Ctl = ui::CInsOptDriverTab;
namespace drive = platform::testing;
namespace fs = std::filesystem;

using Texts = std::vector<std::string>;

// Collects every item's text by asking the list for its count and then each entry, converting each
// to UTF-8. The result is sorted, so expected vectors can be written alphabetically whatever order
// the page inserted the items in. Each entry is read into a zeroed buffer of 256 characters.
Texts ListTexts(HWND list) {
    Texts out;
    const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char16_t text[256] = {};
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        out.push_back(platform::Utf16ToUtf8(text));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Unlike ListTexts, this works on the list's real order, because the index it returns is what the
// click and select helpers need. It returns the first item whose text matches exactly, or -1 when
// none does.
int ItemIndex(HWND list, const std::string& text) {
    const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char16_t item[256] = {};
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        if (platform::Utf16ToUtf8(item) == text) return i;
    }
    return -1;
}

// Reads the current option of a PPD keyword from the driver state. It attaches a settings utility
// to the current and default settings, interns the keyword to a slot, finds that slot's setting
// and turns its option ID back into text. For example, "*QZXFinisher" gives "Booklet" once the
// Booklet Maker is installed. It returns an empty string when there is no context, state, setting
// or option text.
std::string CurrentOption(const SheetFixture& f, const char16_t* key) {
    ui::CDrvStateUI* state = f.Context() != nullptr ? f.Context()->GetDriverState() : nullptr;
    if (state == nullptr) return {};
    settings::CKeySettingUtility util;
    util.Attach(state->GetCurrentSettings(), state->GetDefaultSettings(), state->GetSoup());
    const model::SoupSlotID slot = state->GetSoup()->Intern(key);
    const model::CKeySetting* setting = util.FindSettingBySlot(slot);
    const char16_t* text =
        setting != nullptr ? state->GetSoup()->GetString(setting->GetOption()) : nullptr;
    return text != nullptr ? platform::Utf16ToUtf8(text) : std::string();
}

// A server that never answers is away.
using uitest::MakeSilentLink;

FolderSpec DeviceSpec() {
    FolderSpec spec;
    spec.sampleModules = true;
    spec.oem = true;
    spec.port = u"IP_10.0.0.7";
    return spec;
}

// Each test builds its own sheet through Open. TearDown puts back the process-wide hooks that
// tests change, so a later test does not inherit a silent link or a user group list.
class InsOptTest : public ::testing::Test {
  protected:
    // The fixture is named after the running test. beforeInit runs after the fixture exists but
    // before InitDevice, so printer data written there is present when the device is initialised.
    // Message boxes raised while the sheet opens are discarded, so each test's own box counts
    // start from zero.
    void Open(const FolderSpec& spec = DeviceSpec(), void (*beforeInit)(SheetFixture&) = nullptr) {
        f_ = std::make_unique<SheetFixture>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), spec);
        if (beforeInit != nullptr) beforeInit(*f_);
        ASSERT_EQ(f_->InitDevice(), S_OK);
        ASSERT_EQ(f_->info.Result, 1u);
        ASSERT_NE(f_->Open(), nullptr);
        drive::Pump();
        platform::TakeMessageBoxCalls();
    }
    // The sheet is destroyed before pumping, so the messages its windows send on destruction are
    // handled while the fixture's hooks are still in place. The wait time is not reset here, so
    // the tests that shorten it set it back themselves.
    void TearDown() override {
        f_.reset();
        drive::Pump();
        ui::SetBiDiLinkFactory(nullptr);
        unsetenv("QZX_USER_GROUPS");
    }
    // Page 0 is the installable options page, whose title the first test checks.
    HWND Page() const { return f_->sheet->PageWindow(0); }
    HWND Control(int id) const { return GetDlgItem(Page(), id); }
    Texts Installed() const { return ListTexts(Control(Ctl::kInstalled)); }
    Texts Available() const { return ListTexts(Control(Ctl::kAvailable)); }
    // Yields nullptr if the window at page 0 does not belong to an installable options tab.
    ui::CInsOptDriverTab* Tab() const {
        return dynamic_cast<ui::CInsOptDriverTab*>(ui::CBaseDriverTab::FromWindow(Page()));
    }
    bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != 0; }
    // Tests the control's own WS_VISIBLE bit rather than calling IsWindowVisible, which also looks
    // at the parents. The answer therefore shows whether the page hid the control, whether or not
    // the sheet itself is on screen.
    bool Visible(int id) const {
        return (GetWindowLongPtrW(Control(id), GWL_STYLE) & WS_VISIBLE) != 0;
    }
    // Clicking toggles the checkbox, so this relies on two-way communication starting checked, as
    // the PPD sets it. With it off, the Install, Remove and Defaults buttons can act.
    void TwoWayOff() {
        drive::Click(Control(Ctl::kTwoWay));
        drive::Pump();
        ASSERT_EQ(SendMessageW(Control(Ctl::kTwoWay), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    }
    std::unique_ptr<SheetFixture> f_;
};

// ---- what the page shows -----------------------------------------------------------

TEST_F(InsOptTest, TheListsHoldTheInstallableOptionsWithoutTheirOffOptions) {
    Open();
    ASSERT_EQ(f_->sheet->PageCount(), 2);
    EXPECT_EQ(platform::Utf16ToUtf8(f_->sheet->PageTitle(0)), "Installable Options");
    // The off options ("None" for the finisher, "False" for the stapler) never appear as items.
    // Only options that mean something is installed are listed.
    EXPECT_EQ(Installed(), (Texts{"512 MB"}));
    EXPECT_EQ(Available(), (Texts{"1 GB", "Booklet Maker", "Stapler"}));
    ui::CDrvStateUI* state = f_->Context()->GetDriverState();
    model::CBaseSoup* soup = state->GetSoup();
    EXPECT_EQ(Tab()->OffOption(soup->Intern(u"*QZXFinisher")), soup->Intern(u"None"));
    EXPECT_EQ(Tab()->OffOption(soup->Intern(u"*QZXStapler")), soup->Intern(u"False"));
    // Installed memory has no off option, so a memory size can be replaced but never removed.
    EXPECT_TRUE(Tab()->OffOption(soup->Intern(u"*InstalledMemory")).IsInvalid());
    // The PPD turns two-way communication on: the buttons leave the choice
    // to double-clicks and the server.
    EXPECT_FALSE(Enabled(Ctl::kInstall));
    EXPECT_FALSE(Enabled(Ctl::kRemove));
    EXPECT_FALSE(Enabled(Ctl::kDefaults));
    EXPECT_TRUE(Enabled(Ctl::kServerAddress));
    EXPECT_FALSE(Visible(Ctl::kEmail));  // the server is not e-mail ready
    EXPECT_TRUE(Tab()->HasPrinterImage());
    EXPECT_TRUE(Tab()->HasPicture());
    // Compares the whole sheet window against the stored reference picture.
    uitest::ExpectMatchesGolden(f_->sheet->Window(), "installable_page.png");
}

TEST_F(InsOptTest, AnEmailReadyServerShowsTheNotificationBlockEnabled) {
    FolderSpec spec = DeviceSpec();
    // The extra keywords make the server e-mail ready and default the notification to on, which is
    // why the checkbox is expected to be checked.
    spec.extra =
        "*OpenUI *BIDI_EmailReady/E-Mail Ready: PickOne\n*DefaultBIDI_EmailReady: Yes\n"
        "*BIDI_EmailReady Yes/Yes: \"\"\n*BIDI_EmailReady No/No: \"\"\n"
        "*CloseUI: *BIDI_EmailReady\n"
        "*OpenUI *EnableEmail/E-Mail Notification: Boolean\n*DefaultEnableEmail: True\n"
        "*EnableEmail True/On: \"\"\n*EnableEmail False/Off: \"\"\n*CloseUI: *EnableEmail\n";
    Open(spec);
    for (int id : {Ctl::kEmail, Ctl::kEmailAddressLabel, Ctl::kEmailAddress}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(Visible(id));
        EXPECT_TRUE(Enabled(id));
    }
    EXPECT_EQ(SendMessageW(Control(Ctl::kEmail), BM_GETCHECK, 0, 0), BST_CHECKED);
    // The address takes what the user types.
    SetFocus(Control(Ctl::kEmailAddress));
    drive::Type(u"print@zarna.example");
    drive::Pump();
    char16_t address[64] = {};
    GetWindowTextW(Control(Ctl::kEmailAddress), address, 64);
    EXPECT_EQ(platform::Utf16ToUtf8(address), "print@zarna.example");
    uitest::ExpectMatchesGolden(f_->sheet->Window(), "installable_page_email.png");
}

// ---- install, remove, defaults -------------------------------------------------------

TEST_F(InsOptTest, InstallRemoveAndDefaultsMoveTheItemsAndTheSettings) {
    // The steps run against one sheet and each starts from the state the previous one left, so
    // their order matters.
    Open();
    TwoWayOff();
    enum Action {
        DoubleClickAvailable,
        DoubleClickInstalled,
        InstallButton,
        RemoveButton,
        Defaults
    };
    struct Step {
        const char* what;
        Action action;
        const char* item;
        int answer;    // the validation question's answer, 0 for none asked
        bool rebuilt;  // the lists were built anew (nothing selected)
        Texts installed;
        Texts available;
        // The expected current options of *QZXFinisher and *QZXStapler after the step.
        const char* finisher;
        const char* stapler;
    };
    // A trace of the rules. Removing the Booklet Maker while the stapler is installed raises a
    // question. Cancel keeps everything, while OK removes both, setting the finisher to "None" and
    // the stapler to "False". Installing the stapler alone asks again, and OK brings the finisher
    // in with it. Choosing "1 GB" moves "512 MB" back to the available list, because one memory
    // size is installed at a time.
    const Step steps[] = {
        {"double-click installs",
         DoubleClickAvailable,
         "Booklet Maker",
         0,
         true,
         {"512 MB", "Booklet Maker"},
         {"1 GB", "Stapler"},
         "Booklet",
         "False"},
        {"the button installs",
         InstallButton,
         "Stapler",
         0,
         true,
         {"512 MB", "Booklet Maker", "Stapler"},
         {"1 GB"},
         "Booklet",
         "True"},
        {"a removal the stapler forbids is refused",
         RemoveButton,
         "Booklet Maker",
         IDCANCEL,
         true,
         {"512 MB", "Booklet Maker", "Stapler"},
         {"1 GB"},
         "Booklet",
         "True"},
        {"accepted, the stapler goes with it",
         RemoveButton,
         "Booklet Maker",
         IDOK,
         true,
         {"512 MB"},
         {"1 GB", "Booklet Maker", "Stapler"},
         "None",
         "False"},
        {"no off option: removal does nothing",
         DoubleClickInstalled,
         "512 MB",
         0,
         false,
         {"512 MB"},
         {"1 GB", "Booklet Maker", "Stapler"},
         "None",
         "False"},
        {"the stapler needs the finisher",
         DoubleClickAvailable,
         "Stapler",
         IDOK,
         true,
         {"512 MB", "Booklet Maker", "Stapler"},
         {"1 GB"},
         "Booklet",
         "True"},
        {"another memory size",
         DoubleClickAvailable,
         "1 GB",
         0,
         true,
         {"1 GB", "Booklet Maker", "Stapler"},
         {"512 MB"},
         "Booklet",
         "True"},
        {"the PPD's defaults come back",
         Defaults,
         nullptr,
         0,
         true,
         {"512 MB"},
         {"1 GB", "Booklet Maker", "Stapler"},
         "None",
         "False"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The answer is queued before the action, because the question is asked while the click or
        // double-click is being handled.
        if (step.answer != 0) drive::AnswerNextMessageBox(step.answer);
        // Installing works from the available list and removing from the installed list. Defaults
        // uses neither list, and its index stays -1.
        const int list = step.action == DoubleClickAvailable || step.action == InstallButton
                             ? Ctl::kAvailable
                             : Ctl::kInstalled;
        const int index = step.item != nullptr ? ItemIndex(Control(list), step.item) : -1;
        switch (step.action) {
            case DoubleClickAvailable:
            case DoubleClickInstalled:
                drive::DoubleClickListItem(Control(list), index);
                break;
            case InstallButton:
            case RemoveButton:
                drive::SelectListItem(Control(list), index);
                // Selecting an item in one list enables only that list's button.
                EXPECT_TRUE(Enabled(list == Ctl::kAvailable ? Ctl::kInstall : Ctl::kRemove));
                EXPECT_FALSE(Enabled(list == Ctl::kAvailable ? Ctl::kRemove : Ctl::kInstall));
                drive::Click(Control(list == Ctl::kAvailable ? Ctl::kInstall : Ctl::kRemove));
                break;
            case Defaults:
                drive::Click(Control(Ctl::kDefaults));
                break;
        }
        drive::Pump();
        // Exactly one box when an answer was queued, none otherwise. Taking the calls also clears
        // the record for the next step.
        EXPECT_EQ(platform::TakeMessageBoxCalls().size(), step.answer != 0 ? 1u : 0u);
        EXPECT_EQ(Installed(), step.installed);
        EXPECT_EQ(Available(), step.available);
        EXPECT_EQ(CurrentOption(*f_, u"*QZXFinisher"), step.finisher);
        EXPECT_EQ(CurrentOption(*f_, u"*QZXStapler"), step.stapler);
        // After a rebuild nothing is selected, so neither button acts.
        if (step.rebuilt) {
            EXPECT_FALSE(Enabled(Ctl::kInstall));
            EXPECT_FALSE(Enabled(Ctl::kRemove));
        }
        // With two-way communication off, Defaults stays usable after every step.
        EXPECT_TRUE(Enabled(Ctl::kDefaults));
        EXPECT_TRUE(Tab()->HasPicture());
    }
}

// Only the stapler is double-clicked. Confirming the question installs the Booklet Maker with it,
// so the picture shows both.
TEST_F(InsOptTest, ThePictureShowsTheInstalledFinisherAndStapler) {
    Open();
    TwoWayOff();
    drive::AnswerNextMessageBox(IDOK);
    drive::DoubleClickListItem(Control(Ctl::kAvailable),
                               ItemIndex(Control(Ctl::kAvailable), "Stapler"));
    drive::Pump();
    ASSERT_EQ(Installed(), (Texts{"512 MB", "Booklet Maker", "Stapler"}));
    uitest::ExpectMatchesGolden(f_->sheet->Window(), "installable_page_installed.png");
}

// Both boxes are checked here, so neither double-click changes the lists or the finisher setting.
// Selecting an item still leaves both buttons disabled.
TEST_F(InsOptTest, WithUpdatesFromTheServerTheUserChoosesNothing) {
    // A printer whose port names its server starts with updates on.
    Open();
    ASSERT_EQ(SendMessageW(Control(Ctl::kUpdateMode), BM_GETCHECK, 0, 0), BST_CHECKED);
    ASSERT_EQ(SendMessageW(Control(Ctl::kTwoWay), BM_GETCHECK, 0, 0), BST_CHECKED);
    drive::DoubleClickListItem(Control(Ctl::kAvailable),
                               ItemIndex(Control(Ctl::kAvailable), "Booklet Maker"));
    drive::DoubleClickListItem(Control(Ctl::kInstalled), 0);
    drive::Pump();
    EXPECT_EQ(Installed(), (Texts{"512 MB"}));
    EXPECT_EQ(CurrentOption(*f_, u"*QZXFinisher"), "None");
    drive::SelectListItem(Control(Ctl::kAvailable), 0);
    EXPECT_FALSE(Enabled(Ctl::kInstall));
    EXPECT_FALSE(Enabled(Ctl::kRemove));
}

// The count is sampled before the sheet opens and again after the first rebuild, since the first
// display may create objects that then stay for the sheet's life. Twenty further rebuilds must
// leave the count unchanged, so each rebuild releases the picture it replaces. Destroying the
// sheet must bring the count back to its value before opening.
TEST_F(InsOptTest, EveryListRebuildLeavesNoPictureBehind) {
    const std::size_t before = platform::GdiObjectCount();
    Open();
    TwoWayOff();
    const auto rebuild = [&] {
        drive::Click(Control(Ctl::kDefaults));
        drive::Pump();
    };
    rebuild();
    const std::size_t shown = platform::GdiObjectCount();
    for (int i = 0; i < 20; ++i) rebuild();
    EXPECT_EQ(platform::GdiObjectCount(), shown);
    EXPECT_TRUE(platform::TakeMessageBoxCalls().empty());
    f_.reset();
    drive::Pump();
    EXPECT_EQ(platform::GdiObjectCount(), before);
}

// ---- the print server ------------------------------------------------------------------

TEST_F(InsOptTest, AnAwayServerGetsTheWarningBoxAndTheSettingsStay) {
    // The wait is shortened so the silent server times out quickly. It is set back to 3000
    // afterwards, the value the other tests also restore.
    ui::SetBiDiLinkFactory(MakeSilentLink);
    ui::SetTwoWayWaitMs(100);
    Open();
    drive::AnswerNextMessageBox(IDOK);
    drive::Click(Control(Ctl::kUpdateNow));
    drive::Pump();
    ui::SetTwoWayWaitMs(3000);
    const std::vector<platform::MessageBoxCall> boxes = platform::TakeMessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(platform::Utf16ToUtf8(boxes[0].text),
              "The installed options could not be updated from the Zarna server.");
    EXPECT_EQ(platform::Utf16ToUtf8(boxes[0].caption), "Installed Options");
    EXPECT_EQ(boxes[0].type & MB_ICONWARNING, static_cast<UINT>(MB_ICONWARNING));
    // A failed update leaves the installed list as it was and the button usable for another try.
    EXPECT_EQ(Installed(), (Texts{"512 MB"}));
    EXPECT_TRUE(Enabled(Ctl::kUpdateNow));
}

TEST_F(InsOptTest, UpdateFromServerTakesTheInstalledOptionsOfARealServer) {
    FolderSpec spec = DeviceSpec();
    Open(spec);
    // The server is added after the sheet opened, so its answer arrives only through Update Now.
    // It reports 1 GB and the Booklet Maker as installed.
    uitest::AddTwoWayServer(f_->folder);
    drive::Click(Control(Ctl::kUpdateNow));
    drive::Pump();
    EXPECT_TRUE(platform::TakeMessageBoxCalls().empty());
    EXPECT_EQ(Installed(), (Texts{"1 GB", "Booklet Maker"}));
    EXPECT_EQ(Available(), (Texts{"512 MB", "Stapler"}));
    EXPECT_EQ(CurrentOption(*f_, u"*QZXFinisher"), "Booklet");
}

TEST_F(InsOptTest, AConnectionsServerListIsUsedAsItsLastHost) {
    FolderSpec spec = DeviceSpec();
    // Giving the printer a server makes it a connection.
    spec.server = u"\\\\ZARNA-SRV";
    ui::SetBiDiLinkFactory(MakeSilentLink);
    ui::SetTwoWayWaitMs(100);
    Open(spec, [](SheetFixture& f) {
        std::u16string name = u"QZTwoWayServer";
        const std::u16string hosts = u"ctrl1.zarna.example|ctrl2.zarna.example|10.0.0.9";
        SetPrinterDataW(f.printer, name.data(), REG_SZ,
                        reinterpret_cast<BYTE*>(const_cast<char16_t*>(hosts.c_str())),
                        static_cast<DWORD>((hosts.size() + 1) * sizeof(char16_t)));
    });
    ui::SetTwoWayWaitMs(3000);
    char16_t address[64] = {};
    GetWindowTextW(Control(Ctl::kServerAddress), address, 64);
    EXPECT_EQ(platform::Utf16ToUtf8(address), "10.0.0.9");
}

// On a local printer the address follows the port until the page can note
// that the user gave one (*UpdatedProps); a PPD without that key keeps the
// port's address, and the edit says so by taking no typing.
TEST_F(InsOptTest, ATypedAddressIsKeptOrTheEditTakesNone) {
    struct Case {
        const char* name;
        std::string extra;
        const char* shown;  // before typing
        bool readOnly;
        const char* kept;  // in the edit and the driver state after typing
    };
    const Case cases[] = {
        {"NoKey", "", "10.0.0.7", true, "10.0.0.7"},
        {"NotUpdated", uitest::BooleanKey("UpdatedProps", "False"), "10.0.0.7", false, "10.0.0.99"},
        {"Updated", uitest::BooleanKey("UpdatedProps", "True"), "", false, "10.0.0.99"},
    };
    ui::SetBiDiLinkFactory(MakeSilentLink);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderSpec spec = DeviceSpec();
        spec.extra = c.extra;
        // Each case gets its own fixture name rather than going through Open, which would give all
        // three cases the same name.
        f_ = std::make_unique<SheetFixture>(std::string("TypedAddress") + c.name, spec);
        ASSERT_EQ(f_->InitDevice(), S_OK);
        ASSERT_NE(f_->Open(), nullptr);
        drive::Pump();
        HWND edit = Control(Ctl::kServerAddress);
        const auto text = [&] {
            char16_t address[64] = {};
            GetWindowTextW(edit, address, 64);
            return platform::Utf16ToUtf8(address);
        };
        EXPECT_EQ(text(), c.shown);
        EXPECT_TRUE(Enabled(Ctl::kServerAddress));
        // Only a PPD without *UpdatedProps makes the edit read-only, though it stays enabled in
        // every case.
        EXPECT_EQ((GetWindowLongPtrW(edit, GWL_STYLE) & ES_READONLY) != 0, c.readOnly);
        drive::Click(edit);
        // Selecting all the text makes the typing replace the address instead of adding to it.
        SendMessageW(edit, EM_SETSEL, 0, -1);
        drive::Type(u"10.0.0.99");
        drive::Key(VK_END);  // the key's release commits the text
        drive::Pump();
        EXPECT_EQ(text(), c.kept);
        // The driver state must hold the same text the edit shows afterwards.
        const char16_t* stored =
            ui::SettingUtilityOf(f_->Context()->GetDriverState()).GetNoteText(5020);
        EXPECT_EQ(stored != nullptr ? platform::Utf16ToUtf8(stored) : "", c.kept);
        // Each case's sheet is closed before the next one opens.
        f_.reset();
    }
}

// OK pressed from the keyboard takes no focus from the address edit, and a
// text typed without a key release (pasted, or typed by a script) is not yet
// committed: leaving the page still takes what the edit shows.
TEST_F(InsOptTest, OkTakesTheAddressTheEditShowsThoughItWasNotCommitted) {
    // The typed text gets no key release here, so it is never committed before OK is pressed.
    ui::SetBiDiLinkFactory(MakeSilentLink);
    FolderSpec spec = DeviceSpec();
    spec.extra =
        "*OpenUI *UpdatedProps/Updated Properties: Boolean\n*DefaultUpdatedProps: False\n"
        "*UpdatedProps True/On: \"\"\n*UpdatedProps False/Off: \"\"\n*CloseUI: *UpdatedProps\n";
    Open(spec);
    HWND edit = Control(Ctl::kServerAddress);
    drive::Click(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    drive::Type(u"10.0.0.99");
    ASSERT_TRUE(f_->sheet->Ok());
    const char16_t* stored =
        ui::SettingUtilityOf(f_->Context()->GetDriverState()).GetNoteText(5020);
    EXPECT_EQ(stored != nullptr ? platform::Utf16ToUtf8(stored) : "", "10.0.0.99");
}

// ---- control states ----------------------------------------------------------------------

TEST_F(InsOptTest, AUserWhoMayNotAdministerAConnectionSeesEveryControlDisabled) {
    struct Case {
        const char* groups;
        bool enabled;
    };
    FolderSpec spec = DeviceSpec();
    spec.server = u"\\\\ZARNA-SRV";
    ui::SetBiDiLinkFactory(MakeSilentLink);
    ui::SetTwoWayWaitMs(100);
    // Users only; then Administrators too, whose members may change it.
    for (const Case& c : {Case{"S-1-5-32-545", false}, Case{"S-1-5-32-545,S-1-5-32-544", true}}) {
        SCOPED_TRACE(c.groups);
        setenv("QZX_USER_GROUPS", c.groups, 1);
        // Destroys the previous case's sheet before the group list of the next case applies.
        f_.reset();
        f_ = std::make_unique<SheetFixture>(std::string("Locked") + (c.enabled ? "Admin" : ""),
                                            spec);
        // Administer access is denied before initialisation, so the page sees the restriction when
        // it sets its controls up.
        ASSERT_TRUE(platform::SetPrinterAccessDenied(f_->printerName, PRINTER_ACCESS_ADMINISTER));
        ASSERT_EQ(f_->InitDevice(), S_OK);
        ASSERT_NE(f_->Open(), nullptr);
        drive::Pump();
        platform::TakeMessageBoxCalls();
        // These three controls stay disabled even for an administrator.
        for (int id : {Ctl::kTwoWay, Ctl::kServerAddress, Ctl::kServerAddressLabel}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(Enabled(id), false);  // locked by the connection itself
        }
        // Only membership of the administrators group decides whether the lists can be used.
        for (int id : {Ctl::kAvailable, Ctl::kInstalled}) EXPECT_EQ(Enabled(id), c.enabled);
        if (!c.enabled)
            uitest::ExpectMatchesGolden(f_->sheet->Window(), "installable_page_locked.png");
    }
    ui::SetTwoWayWaitMs(3000);
}

TEST_F(InsOptTest, TheBasicXpsDriverHidesTheListsAndTheirButtons) {
    FolderSpec spec = DeviceSpec();
    // The special option is what marks the driver as the basic XPS driver.
    spec.extra = "*QZXSpecialOption *QZIsBasicXPSDrvr: \"True\"\n";
    Open(spec);
    ASSERT_TRUE(Tab()->IsBasicXps());
    for (int id : {Ctl::kAvailable, Ctl::kInstalled, Ctl::kInstall, Ctl::kRemove, Ctl::kDefaults,
                   Ctl::kAvailableLabel, Ctl::kInstalledLabel, Ctl::kEmailReadyLabel}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Visible(id));
    }
    // The two-way checkbox stays visible even though the lists and their buttons are hidden.
    EXPECT_TRUE(Visible(Ctl::kTwoWay));
    uitest::ExpectMatchesGolden(f_->sheet->Window(), "installable_page_basic_xps.png");
}

// ---- Apply -------------------------------------------------------------------------------

TEST_F(InsOptTest, ApplyConfirmsTheInstallablesForTheDocumentSheet) {
    Open();
    TwoWayOff();
    drive::DoubleClickListItem(Control(Ctl::kAvailable),
                               ItemIndex(Control(Ctl::kAvailable), "Booklet Maker"));
    drive::Pump();
    ASSERT_TRUE(f_->sheet->Apply());
    drive::Pump();
    // The key path is derived from this sheet's PPD. The default of -1 separates a value that was
    // never written from a written 0.
    model::GPRegUtil key(HKEY_CURRENT_USER, ui::SheetKeyPath(f_->ppd.c_str()).c_str());
    EXPECT_EQ(key.ReadDWORD(u"QZConfirmInstallablesDialog", static_cast<DWORD>(-1)), 1u);
    EXPECT_EQ(CurrentOption(*f_, u"*QZXFinisher"), "Booklet");
    // The two-way setting is "False" because TwoWayOff cleared it before Apply.
    EXPECT_EQ(CurrentOption(*f_, u"*TwoWayComm"), "False");
}

}  // namespace
