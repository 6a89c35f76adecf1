/*
 * Drives a printer plug-in's property sheet through the script host and checks what the host saw
 * and produced. SetUp installs a printer backed by a sample PPD and loads the plug-in into a
 * UiDriverHost. Each test opens a sheet, plays script lines through Run, and then inspects three
 * things: the host's call log, the core-driver double's options and log, and the job devmode bytes
 * the host writes. ParseUiScript is tested on its own, for the actions it yields and for the line
 * and reason it reports on a bad script. The helpers split parsed actions into dialog and sheet
 * lines, read control text and decode the job devmode.
 */
#include "peers/uihost/uihost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peers/coredriver/jobdevmode.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/print/spooler.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/shell.h"

namespace {

// The printer SetUp installs and every request opens; only the unknown-printer case opens another
// name.
constexpr char16_t kPrinter[] = u"Zarna Desk";

// The layout assumed for the plug-in's private devmode block: the standard extra header, then one
// DWORD that Duplex reads. Its size is also what the DevMode SIZE call is expected to report.
struct FakeBlock {
    OEM_DMEXTRAHEADER header;
    DWORD duplex;
};

class UiHostTest : public testing::Test {
  protected:
    // Each step is asserted, so no test body runs without an installed printer and a loaded
    // plug-in.
    void SetUp() override {
        platform::PrinterSetup setup;
        setup.name = kPrinter;
        setup.driver = u"QZX Zarna PS";
        setup.port = u"IP_10.0.0.7";
        // The path is widened byte by byte into UTF-16, so it is expected to be plain ASCII.
        const std::string ppd = std::string(QZX_SAMPLE_DIR) + "/QZXZARNA.PPD";
        setup.dataFile = std::u16string(ppd.begin(), ppd.end());
        // A printer left by an earlier test is removed first, so AddPrinter always starts from a
        // free name.
        platform::RemovePrinter(kPrinter);
        ASSERT_TRUE(platform::AddPrinter(setup));
        const std::string fixture = QZX_UIHOST_FIXTURE;
        ASSERT_TRUE(host_.Load(std::u16string(fixture.begin(), fixture.end()))) << host_.Error();
    }
    // An empty devmode lets the host build its defaults; non-empty bytes are read as a job
    // devmode, and whatever cannot be read falls back to those defaults.
    bool Open(std::vector<std::uint8_t> devmode = {}) {
        peers::UiSheetRequest request;
        request.printer = kPrinter;
        request.devmode = std::move(devmode);
        return host_.Open(request);
    }
    // As qzx-uihost plays a script: the dialog's lines wait for the next
    // modal dialog, the others play on the sheet.
    bool Run(const std::string& script) {
        std::vector<peers::UiAction> actions;
        int bad = 0;
        if (!peers::ParseUiScript(script, &actions, &bad)) return false;
        std::vector<peers::UiAction> dialog;
        std::vector<peers::UiAction> sheet;
        // Each group keeps its script order. The dialog lines are handed over before the sheet
        // lines run, so they are already waiting when a sheet action brings the dialog.
        for (const peers::UiAction& a : actions) (a.inDialog ? dialog : sheet).push_back(a);
        if (!dialog.empty()) host_.PlayInNextDialog(dialog);
        return host_.Run(sheet);
    }
    // Reads at most 63 characters plus the terminator into a zeroed buffer; a longer text comes
    // back cut.
    std::string Text(int control) const {
        char16_t text[64] = {};
        GetWindowTextW(host_.Control(control), text, 64);
        return platform::Utf16ToUtf8(text);
    }
    // EXPECT rather than ASSERT: an unreadable devmode is reported, and the default JobDevmode
    // still comes back for the caller's checks to fail on.
    peers::JobDevmode Devmode() {
        peers::JobDevmode job;
        EXPECT_TRUE(peers::ReadJobDevmode(host_.DevmodeBytes(), &job));
        return job;
    }
    // 99 is returned when the block's size differs from FakeBlock, so a wrong block can never
    // equal the 0 or 1 the callers expect, and memcpy never reads past the data.
    static DWORD Duplex(const peers::JobDevmode& job) {
        FakeBlock block{};
        if (job.pluginBlock.size() != sizeof block) return 99;
        std::memcpy(&block, job.pluginBlock.data(), sizeof block);
        return block.duplex;
    }
    // Returns the first matching feature's option. An absent feature also gives "", so a caller
    // cannot tell it from an empty option.
    static std::string Option(const peers::JobDevmode& job, const std::string& feature) {
        for (const auto& [f, o] : job.coreOptions)
            if (f == feature) return o;
        return "";
    }
    // first must not exceed the call count. Callers pass the count taken right after Open, so they
    // see only the calls a script caused.
    std::vector<std::string> NamesFrom(std::size_t first) const {
        std::vector<std::string> names = host_.CallNames();
        return std::vector<std::string>(names.begin() + static_cast<long>(first), names.end());
    }
    peers::UiDriverHost host_;
};

TEST(UiScript, ActionsAndTheLineOfAFault) {
    std::vector<peers::UiAction> actions;
    int bad = 0;
    ASSERT_TRUE(peers::ParseUiScript(
        "# a sheet\n\ntab 1\nselect 1037 2\nclick 1055\ntype 1003 two words\r\n"
        "render /tmp/a b.png\nanswer 1\napply\nhelp\ncancel\nok\npage Post Script\n"
        "render-each /tmp/page\nselect 1388 Tabloid Extra \nreplace 1325\ndialog replace 7 a b\n"
        "select 1005 -1\n",
        &actions, &bad));
    ASSERT_EQ(actions.size(), 16u);
    EXPECT_EQ(actions[0].line, 3);
    EXPECT_EQ(actions[15].line, 18);
    // The select text was written with a trailing space; the parser trims it, leaving "Tabloid
    // Extra".
    EXPECT_EQ(actions[12].kind, peers::UiAction::Select);
    EXPECT_EQ(actions[12].text, "Tabloid Extra");
    EXPECT_EQ(actions[13].kind, peers::UiAction::Replace);
    EXPECT_EQ(actions[13].text, "");
    // A dialog line keeps the rest of its line as text, spaces included.
    EXPECT_TRUE(actions[14].inDialog);
    EXPECT_EQ(actions[14].text, "a b");
    // "-1" counts as a whole number, so it becomes an index with no text; the range is only
    // checked when the line acts.
    EXPECT_EQ(actions[15].index, -1);
    EXPECT_EQ(actions[15].text, "");
    EXPECT_EQ(actions[10].text, "Post Script");
    EXPECT_EQ(actions[11].kind, peers::UiAction::RenderEach);
    EXPECT_EQ(actions[1].kind, peers::UiAction::Select);
    EXPECT_EQ(actions[1].control, 1037);
    EXPECT_EQ(actions[1].index, 2);
    // The type line ended in CRLF; the carriage return is stripped before parsing, so the text is
    // exactly "two words".
    EXPECT_EQ(actions[3].text, "two words");
    EXPECT_EQ(actions[4].text, "/tmp/a b.png");
    EXPECT_EQ(actions[9].kind, peers::UiAction::Ok);
    // Each bad script, the line the parser must name and its exact reason. The select with
    // 99999999999 fails because the number overflows an int. Any faulty dialog line gets the
    // dialog's whole usage. An unknown verb lists every verb.
    struct Case {
        const char* script;
        int line;
        const char* why;
    } faults[] = {
        {"tab\n", 1, "expected tab N"},
        {"ok\nselect 5\n", 2, "expected select ID N | select ID TEXT"},
        {"select 5 99999999999\n", 1, "expected select ID N | select ID TEXT"},
        {"click x\n", 1, "expected click ID"},
        {"apply now\n", 1, "expected apply"},
        {"\n\nrender\n", 3, "expected render FILE"},
        {"dialog ok\n", 1,
         "expected dialog click ID | dialog select ID N | dialog select ID TEXT | "
         "dialog type ID TEXT | dialog replace ID [TEXT] | dialog render FILE"},
        {"press 1\n", 1,
         "\"press\" is not an action; the actions are page, tab, select, click, dblclick, "
         "type, replace, render, render-each, answer, apply, ok, cancel, help, dialog"},
    };
    for (const Case& c : faults) {
        // bad is reset for each case, so a parse that did not set the line would show 0, not the
        // previous case's line.
        bad = 0;
        std::string why;
        EXPECT_FALSE(peers::ParseUiScript(c.script, &actions, &bad, &why)) << c.script;
        EXPECT_EQ(bad, c.line) << c.script;
        EXPECT_EQ(why, c.why) << c.script;
    }
}

// The calls Open makes, in order. No DevMode MERGE appears because no job devmode was given. Index
// 7 is GET_INFO_HEADER, whose detail holds the sheet's title. Index 9 is INIT. Index 5 is DevMode
// SIZE, whose result is the buffer size the plug-in asked for.
TEST_F(UiHostTest, OpensTheSheetInTheDriversOrder) {
    ASSERT_TRUE(Open()) << host_.Error();
    EXPECT_EQ(
        host_.CallNames(),
        (std::vector<std::string>{"DllGetClassObject", "CreateInstance", "PublishDriverInterface",
                                  "GetInfo", "HideStandardUI", "DevMode SIZE", "DevMode DEFAULT",
                                  "GET_INFO_HEADER", "CPSFUNC_ADD_PROPSHEETPAGEW", "INIT"}));
    EXPECT_EQ(host_.Calls()[7].detail, "Fake Page");
    EXPECT_EQ(host_.Calls()[9].result, 1);
    EXPECT_EQ(host_.Calls()[5].result, static_cast<LONG_PTR>(sizeof(FakeBlock)));
    EXPECT_TRUE(host_.IsOpen());
    EXPECT_EQ(host_.Sheet().PageCount(), 1);
    // The core driver offers the PPD's features and its own PostScript options.
    EXPECT_EQ(*host_.Core().options.Find("PageSize"), "Letter");
    EXPECT_EQ(*host_.Core().options.Find("%OutputPSLevel"), "3");
}

// Apply makes a page report its result through CPSFUNC_SET_RESULT, which the host passes on to the
// plug-in as SET_RESULT. The plug-in then hands the duplex choice to the core driver as a
// double-NUL list: "Duplex" (6) + NUL + "DuplexNoTumble" (14) + NUL + NUL = 23 bytes.
TEST_F(UiHostTest, ApplyAndOkHandTheSettingsToTheJob) {
    ASSERT_TRUE(Open()) << host_.Error();
    const std::size_t opened = host_.Calls().size();
    ASSERT_TRUE(Run("click 1001\napply\n")) << host_.Error();
    EXPECT_EQ(NamesFrom(opened), (std::vector<std::string>{"CPSFUNC_SET_RESULT", "SET_RESULT"}));
    EXPECT_EQ(host_.Calls().back().result, CPSUI_OK);
    EXPECT_EQ(host_.Core().lastSetFlags, SETOPTIONS_FLAG_KEEP_CONFLICT);
    ASSERT_FALSE(host_.Core().log.empty());
    EXPECT_EQ(host_.Core().log.back().name, "SetOptions");
    EXPECT_EQ(host_.Core().log.back().list, std::string("Duplex\0DuplexNoTumble\0\0", 23));
    // OK closes the sheet. The host's Close then ends the plug-in's sheet and releases it, so
    // DESTROY and Release are the last two calls.
    ASSERT_TRUE(Run("ok\n")) << host_.Error();
    EXPECT_FALSE(host_.IsOpen());
    EXPECT_EQ(host_.ClosedWith(), CPSUI_OK);
    const std::vector<std::string> names = host_.CallNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"DESTROY", "Release"}));
    // The written devmode carries the choice twice: in the plug-in's block (duplex 1) and among
    // the core options.
    const peers::JobDevmode job = Devmode();
    EXPECT_EQ(Duplex(job), 1u);
    EXPECT_EQ(Option(job, "Duplex"), "DuplexNoTumble");
    EXPECT_EQ(job.publicDM.dmCopies, 1);
}

// The job asks for Tabloid through core options. Duplex set with SETOPTIONS_FLAG_KEEP_CONFLICT
// reports a remaining conflict, and both choices stay in the devmode.
TEST_F(UiHostTest, AConflictIsKeptAsTheSheetChoseIt) {
    peers::UiSheetRequest request;
    request.printer = kPrinter;
    request.coreOptions = {{"PageSize", "Tabloid"}};
    ASSERT_TRUE(host_.Open(request)) << host_.Error();
    ASSERT_TRUE(Run("click 1001\nok\n")) << host_.Error();
    EXPECT_EQ(host_.Core().lastSetResult, peers::SETOPTIONS_RESULT_CONFLICT_REMAINED);
    const peers::JobDevmode job = Devmode();
    EXPECT_EQ(Option(job, "Duplex"), "DuplexNoTumble");
    EXPECT_EQ(Option(job, "PageSize"), "Tabloid");
}

// Cancel never reaches SetOptions or SET_RESULT: the block keeps its default duplex 0 and the core
// option stays "None".
TEST_F(UiHostTest, CancelKeepsTheJobAsItCame) {
    ASSERT_TRUE(Open()) << host_.Error();
    ASSERT_TRUE(Run("click 1001\ncancel\n")) << host_.Error();
    EXPECT_EQ(host_.ClosedWith(), CPSUI_CANCEL);
    EXPECT_EQ(host_.Core().setCalls, 0);
    const peers::JobDevmode job = Devmode();
    EXPECT_EQ(Duplex(job), 0u);
    EXPECT_EQ(Option(job, "Duplex"), "None");
    const std::vector<std::string> names = host_.CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "CPSFUNC_SET_RESULT"), 0);
}

// The bytes of an applied sheet reopen it as it was. In each damaged case the checkbox comes back
// unchecked. A changed block still keeps the core option, because the rest of the devmode reads.
// Cut or short bytes lose everything to the PPD's defaults.
TEST_F(UiHostTest, TheJobsDevmodeComesBackAndDamagedOnesGiveTheDefaults) {
    ASSERT_TRUE(Open()) << host_.Error();
    ASSERT_TRUE(Run("click 1001\nok\n")) << host_.Error();
    const std::vector<std::uint8_t> applied = host_.DevmodeBytes();

    std::vector<std::uint8_t> foreign = applied;
    foreign[foreign.size() - 12] ^= 0x55;  // the block's signature
    // Dropping 3 trailing bytes and keeping only the first 100 both make the devmode fail to read
    // as a whole.
    std::vector<std::uint8_t> cut(applied.begin(), applied.end() - 3);
    std::vector<std::uint8_t> shortPublic(applied.begin(), applied.begin() + 100);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> devmode;
        UINT checked;
        const char* duplexOption;
    } cases[] = {
        {"applied", applied, BST_CHECKED, "DuplexNoTumble"},
        {"foreign block", foreign, 0, "DuplexNoTumble"},
        {"cut short", cut, 0, "None"},
        {"short public part", shortPublic, 0, "None"},
    };
    // Each case reopens with its bytes; Close in between leaves no sheet open for the next case.
    for (const Case& c : cases) {
        ASSERT_TRUE(Open(c.devmode)) << c.what << ": " << host_.Error();
        EXPECT_EQ(IsDlgButtonChecked(host_.CurrentPage(), 1001), c.checked) << c.what;
        EXPECT_EQ(*host_.Core().options.Find("Duplex"), c.duplexOption) << c.what;
        host_.Close();
    }
}

// render-each names its files prefix + page index + ".png". With one page that is prefix0.png, and
// its size must equal the sheet window's outer rectangle.
TEST_F(UiHostTest, PagesByTitleAndEachPageRendered) {
    ASSERT_TRUE(Open()) << host_.Error();
    const std::string prefix = testing::TempDir() + "uihost-page";
    ASSERT_TRUE(Run("page Fake Page\nrender-each " + prefix + "\n")) << host_.Error();
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(platform::ReadPngFile(prefix + "0.png", width, height, pixels));
    RECT sheet{};
    GetWindowRect(host_.Sheet().Window(), &sheet);
    EXPECT_EQ(width, sheet.right - sheet.left);
    EXPECT_EQ(height, sheet.bottom - sheet.top);
    // A title no page has fails and lists the titles that exist.
    EXPECT_FALSE(Run("page Nothing\n"));
    EXPECT_EQ(host_.Error(), "no page Nothing: the sheet's pages are \"Fake Page\"");
}

// Each script fails on its first line with the exact message. List 1005 holds three items, so
// index 3 is out of range, and "Tray 9" is not among them. The unanswered box from click 1006 and
// the missing button 6 come from the message box path rather than ActOn.
TEST_F(UiHostTest, ActionsThatCannotActFailWithWhatTheyExpected) {
    const struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"select 1005 3\n", "select 1005 3: no item 3: the list has 3 items"},
        {"select 1005 Tray 9\n",
         "select 1005 Tray 9: no item \"Tray 9\": the items are \"Tray 1\", \"Tray 2\", "
         "\"Tray 3\""},
        {"type 1009 1\n", "type 1009: control 1009 is read-only"},
        {"replace 1009 10.0.0.9\n", "replace 1009: control 1009 is read-only"},
        {"replace 1005 x\n", "replace 1005: expected an edit, control 1005 is of class ListBox"},
        {"click 4242\n", "click 4242: no control 4242 on the page \"Fake Page\""},
        {"select 1001 0\n",
         "select 1001 0: expected a combo box or list box, control 1001 is of class Button"},
        {"type 1001 x\n",
         "type 1001: expected an edit or combo box, control 1001 is of class Button"},
        {"dblclick 1003 Tray 1\n",
         "dblclick 1003 Tray 1: expected a list box, control 1003 is of class Edit"},
        {"dblclick 1005 Tray 9\n",
         "dblclick 1005 Tray 9: no item \"Tray 9\" in list box 1005: the items are \"Tray 1\", "
         "\"Tray 2\", \"Tray 3\""},
        {"click 1007\n", "click 1007: control 1007 is disabled"},
        {"tab 1\n", "no page 1: the sheet's pages are \"Fake Page\""},
        {"answer 1\n", "answer 1: no message box came to take it"},
        {"click 1006\n", "no line answered the message box \"Replace the toner?\""},
        {"answer 6\nclick 1006\n",
         "answer 6: the message box \"Replace the toner?\" has no button 6"},
    };
    // Every case gets a fresh sheet and is closed afterwards, so no queued answer or failure
    // carries over to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(Open()) << host_.Error();
        EXPECT_FALSE(Run(c.script));
        EXPECT_EQ(host_.Error(), c.error);
        EXPECT_EQ(host_.FailedLine(), 1);
        host_.Close();
    }
    // The read-only edit kept its text.
    ASSERT_TRUE(Open()) << host_.Error();
    EXPECT_EQ(Text(1009), "10.0.0.7");
}

// A line that cannot be satisfied stops the run before any later line acts:
// nothing after it is applied, and what was applied before it is told.
TEST_F(UiHostTest, TheRunStopsAtTheFirstLineItCannotSatisfy) {
    const struct Case {
        const char* script;
        int line;
        const char* error;
        int lastPlayed;
        int applied;    // the line of the apply played, 0 for none
        int boxAnswer;  // the answer the message box took, 0 for no box
    } cases[] = {
        {"answer 1\nclick 1001\nok\n", 1,
         "answer 1: no message box came to take it; line 2 (click 1001) brought none", 2, 0, 0},
        {"click 1006\nok\n", 1, "no line answered the message box \"Replace the toner?\"", 1, 0,
         IDCANCEL},
        {"dialog click 1\nclick 1001\nok\n", 1,
         "dialog click 1: no modal dialog came to take it; line 2 (click 1001) brought none", 2, 0,
         0},
        {"click 1001\napply\nanswer 1\nclick 1001\nok\n", 3,
         "answer 1: no message box came to take it; line 4 (click 1001) brought none", 4, 2, 0},
        {"click 1001\nclick 4242\nok\n", 2, "click 4242: no control 4242 on the page \"Fake Page\"",
         1, 0, 0},
        // A dialog its lines leave open, or one they cannot act in, is
        // cancelled rather than waited on.
        {"dialog click 1011\nclick 1010\nok\n", 1,
         "dialog click 1011: the dialog \"Options\" is still open after its last line; the "
         "dialog's lines must end it",
         2, 0, 0},
        {"dialog click 1011\ndialog click 4242\nclick 1010\nok\n", 2,
         "dialog click 4242: no control 4242 in the dialog \"Options\"", 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(Open()) << host_.Error();
        // Boxes from Open are drained, so only the ones the script brings are counted.
        platform::TakeMessageBoxCalls();
        EXPECT_FALSE(Run(c.script));
        EXPECT_EQ(host_.Error(), c.error);
        EXPECT_EQ(host_.FailedLine(), c.line);
        EXPECT_EQ(host_.LastPlayedLine(), c.lastPlayed);
        EXPECT_EQ(host_.SavesPlayed(),
                  c.applied == 0 ? std::vector<int>{} : std::vector<int>{c.applied});
        // OK was never pressed: the core driver has only what an Apply set.
        EXPECT_TRUE(host_.IsOpen());
        EXPECT_EQ(host_.Core().setCalls, c.applied == 0 ? 0 : 1);
        const std::vector<platform::MessageBoxCall> boxes = platform::TakeMessageBoxCalls();
        // The dialog the run met was cancelled.
        if (std::string(c.script).find("click 1010") != std::string::npos) {
            // The cancelled dialog leaves control 1008 at "2", whereas a dialog ended with its OK
            // shows "1".
            EXPECT_EQ(Text(1008), "2");
        }
        ASSERT_EQ(boxes.size(), c.boxAnswer == 0 ? 0u : 1u);
        if (!boxes.empty()) {
            EXPECT_EQ(boxes[0].answer, c.boxAnswer);
        }
        // Close cancels the sheet still open, and ClosedWith keeps the CPSUI_CANCEL that Open set.
        host_.Close();
        EXPECT_EQ(host_.ClosedWith(), CPSUI_CANCEL);
    }
}

// type writes at the caret; replace selects the whole text first, as the
// keyboard's focus does, so a script can set a field's value.
TEST_F(UiHostTest, TypeWritesAtTheCaretAndReplaceSetsTheWholeText) {
    // The copies edit starts at "1". type writes at the caret, which sits in front of the text
    // until a click moves it, giving "71" against "12". replace selects everything first, and
    // without text it deletes the selection.
    const struct Case {
        const char* script;
        const char* text;  // of the copies edit, which shows "1"
    } cases[] = {
        {"type 1003 7\n", "71"},   {"click 1003\ntype 1003 2\n", "12"},
        {"replace 1003 7\n", "7"}, {"replace 1003 42\nreplace 1003 5\n", "5"},
        {"replace 1003\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(Open()) << host_.Error();
        ASSERT_TRUE(Run(c.script)) << host_.Error();
        EXPECT_EQ(Text(1003), c.text);
        host_.Close();
    }
    ASSERT_TRUE(Open()) << host_.Error();
    // The replaced text reaches the public devmode as 7 copies once OK is pressed.
    ASSERT_TRUE(Run("replace 1003 7\nok\n")) << host_.Error();
    EXPECT_EQ(Devmode().publicDM.dmCopies, 7);
}

// Item 2 is picked by index. "Tray 2" is then found by text and lands at index 1.
TEST_F(UiHostTest, SelectPicksAListBoxsItem) {
    ASSERT_TRUE(Open()) << host_.Error();
    ASSERT_TRUE(Run("select 1005 2\n")) << host_.Error();
    EXPECT_EQ(SendMessageW(host_.Control(1005), LB_GETCURSEL, 0, 0), 2);
    ASSERT_TRUE(Run("select 1005 Tray 2\n")) << host_.Error();
    EXPECT_EQ(SendMessageW(host_.Control(1005), LB_GETCURSEL, 0, 0), 1);
}

// A message box is answered by its line, in order, and its picture written;
// the lines of a dialog still to come leave it alone.
TEST_F(UiHostTest, AMessageBoxIsAnsweredAndPicturedByItsLine) {
    // Dialog lines are armed with no actions, so the message boxes must not be taken as that
    // dialog: DialogPlayed stays false.
    host_.PlayInNextDialog({});
    ASSERT_TRUE(Open()) << host_.Error();
    platform::TakeMessageBoxCalls();
    const std::string picture = testing::TempDir() + "uihost-box.png";
    // The file is removed first, so reading it back proves this run wrote it.
    std::remove(picture.c_str());
    // Each answer goes with the action after it. The first box gets button 2 and is pictured
    // before the click; the second gets 1.
    ASSERT_TRUE(Run("answer 2 " + picture + "\nclick 1006\nanswer 1\nclick 1006\n"))
        << host_.Error();
    EXPECT_EQ(GetDlgItemInt(host_.CurrentPage(), 1008, nullptr, FALSE), 1u);
    const std::vector<platform::MessageBoxCall> boxes = platform::TakeMessageBoxCalls();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].answer, IDCANCEL);
    EXPECT_EQ(boxes[1].answer, IDOK);
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    EXPECT_TRUE(platform::ReadPngFile(picture, width, height, pixels));
    EXPECT_EQ(host_.Pictures(), std::vector<std::string>{picture});
    EXPECT_FALSE(host_.DialogPlayed());
}

// Click 1010 on the sheet brings a modal dialog. The dialog lines click 1011 in it and end it with
// control 1, and control 1008 then shows "1".
TEST_F(UiHostTest, ADialogIsPlayedByItsLines) {
    ASSERT_TRUE(Open()) << host_.Error();
    ASSERT_TRUE(Run("dialog click 1011\ndialog click 1\nclick 1010\n")) << host_.Error();
    EXPECT_TRUE(host_.DialogPlayed());
    EXPECT_EQ(Text(1008), "1");
}

// OpenPrinterW fails for a name the state root does not hold, and the error names that root.
TEST_F(UiHostTest, AnUnknownPrinterIsLookedForInTheStateRoot) {
    peers::UiSheetRequest request;
    request.printer = u"Nowhere";
    EXPECT_FALSE(host_.Open(request));
    EXPECT_EQ(host_.Error(),
              "no printer \"Nowhere\" in the state root " + platform::PlatformRoot());
}

// The help button's call is captured rather than shown. It is a context call carrying the
// plug-in's help id.
TEST_F(UiHostTest, HelpIsRecordedAndAStaleSheetHandleRefused) {
    ASSERT_TRUE(Open()) << host_.Error();
    platform::TakeHtmlHelpCalls();
    ASSERT_TRUE(Run("help\n"));
    const auto help = platform::TakeHtmlHelpCalls();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].command, HH_HELP_CONTEXT);
    EXPECT_EQ(help[0].data, 387u);
    // Actions on what the sheet does not have fail and say so.
    EXPECT_FALSE(Run("click 4242\n"));
    EXPECT_EQ(host_.Error(), "click 4242: no control 4242 on the page \"Fake Page\"");
    // The sheet has one page, so "tab 3" is out of range.
    EXPECT_FALSE(Run("tab 3\n"));
    host_.Close();
    // After Close every action is refused before it acts.
    EXPECT_FALSE(Run("ok\n"));
    EXPECT_EQ(host_.Error(), "the sheet is closed");
}

}  // namespace
