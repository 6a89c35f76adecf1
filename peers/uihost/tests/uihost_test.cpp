#include "peers/uihost/uihost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peers/coredriver/jobdevmode.h"
#include "platform/base/root.h"
#include "platform/print/spooler.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/shell.h"

namespace {

constexpr char16_t kPrinter[] = u"Zarna Desk";

struct FakeBlock {
    OEM_DMEXTRAHEADER header;
    DWORD duplex;
};

class UiHostTest : public testing::Test {
  protected:
    void SetUp() override {
        platform::PrinterSetup setup;
        setup.name = kPrinter;
        setup.driver = u"QZX Zarna PS";
        setup.port = u"IP_10.0.0.7";
        const std::string ppd = std::string(QZX_SAMPLE_DIR) + "/QZXZARNA.PPD";
        setup.dataFile = std::u16string(ppd.begin(), ppd.end());
        platform::RemovePrinter(kPrinter);
        ASSERT_TRUE(platform::AddPrinter(setup));
        const std::string fixture = QZX_UIHOST_FIXTURE;
        ASSERT_TRUE(host_.Load(std::u16string(fixture.begin(), fixture.end()))) << host_.Error();
    }
    bool Open(std::vector<std::uint8_t> devmode = {}) {
        peers::UiSheetRequest request;
        request.printer = kPrinter;
        request.devmode = std::move(devmode);
        return host_.Open(request);
    }
    bool Run(const std::string& script) {
        std::vector<peers::UiAction> actions;
        int bad = 0;
        return peers::ParseUiScript(script, &actions, &bad) && host_.Run(actions);
    }
    peers::JobDevmode Devmode() {
        peers::JobDevmode job;
        EXPECT_TRUE(peers::ReadJobDevmode(host_.DevmodeBytes(), &job));
        return job;
    }
    static DWORD Duplex(const peers::JobDevmode& job) {
        FakeBlock block{};
        if (job.pluginBlock.size() != sizeof block) return 99;
        std::memcpy(&block, job.pluginBlock.data(), sizeof block);
        return block.duplex;
    }
    static std::string Option(const peers::JobDevmode& job, const std::string& feature) {
        for (const auto& [f, o] : job.coreOptions)
            if (f == feature) return o;
        return "";
    }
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
        "render-each /tmp/page\n",
        &actions, &bad));
    ASSERT_EQ(actions.size(), 12u);
    EXPECT_EQ(actions[10].text, "Post Script");
    EXPECT_EQ(actions[11].kind, peers::UiAction::RenderEach);
    EXPECT_EQ(actions[1].kind, peers::UiAction::Select);
    EXPECT_EQ(actions[1].control, 1037);
    EXPECT_EQ(actions[1].index, 2);
    EXPECT_EQ(actions[3].text, "two words");
    EXPECT_EQ(actions[4].text, "/tmp/a b.png");
    EXPECT_EQ(actions[9].kind, peers::UiAction::Ok);
    struct Case {
        const char* script;
        int line;
    } faults[] = {{"tab\n", 1},       {"ok\nselect 5\n", 2}, {"click x\n", 1},
                  {"apply now\n", 1}, {"\n\nrender\n", 3},   {"press 1\n", 1}};
    for (const Case& c : faults) {
        bad = 0;
        EXPECT_FALSE(peers::ParseUiScript(c.script, &actions, &bad)) << c.script;
        EXPECT_EQ(bad, c.line) << c.script;
    }
}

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
    ASSERT_TRUE(Run("ok\n")) << host_.Error();
    EXPECT_FALSE(host_.IsOpen());
    EXPECT_EQ(host_.ClosedWith(), CPSUI_OK);
    const std::vector<std::string> names = host_.CallNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"DESTROY", "Release"}));
    const peers::JobDevmode job = Devmode();
    EXPECT_EQ(Duplex(job), 1u);
    EXPECT_EQ(Option(job, "Duplex"), "DuplexNoTumble");
    EXPECT_EQ(job.publicDM.dmCopies, 1);
}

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

TEST_F(UiHostTest, TheJobsDevmodeComesBackAndDamagedOnesGiveTheDefaults) {
    ASSERT_TRUE(Open()) << host_.Error();
    ASSERT_TRUE(Run("click 1001\nok\n")) << host_.Error();
    const std::vector<std::uint8_t> applied = host_.DevmodeBytes();

    std::vector<std::uint8_t> foreign = applied;
    foreign[foreign.size() - 12] ^= 0x55;  // the block's signature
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
    for (const Case& c : cases) {
        ASSERT_TRUE(Open(c.devmode)) << c.what << ": " << host_.Error();
        EXPECT_EQ(IsDlgButtonChecked(host_.CurrentPage(), 1001), c.checked) << c.what;
        EXPECT_EQ(*host_.Core().options.Find("Duplex"), c.duplexOption) << c.what;
        host_.Close();
    }
}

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
    EXPECT_FALSE(Run("page Nothing\n"));
    EXPECT_EQ(host_.Error(), "no page Nothing: the sheet's pages are \"Fake Page\"");
}

TEST_F(UiHostTest, ActionsThatCannotActFailWithWhatTheyExpected) {
    const struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"select 1005 3\n", "select 1005 3: no item 3: the list has 3 items"},
        {"select 1001 0\n",
         "select 1001 0: expected a combo box or list box, control 1001 is of class Button"},
        {"type 1001 x\n",
         "type 1001: expected an edit or combo box, control 1001 is of class Button"},
        {"dblclick 1003 Tray 1\n",
         "dblclick 1003 Tray 1: expected a list box, control 1003 is of class Edit"},
        {"dblclick 1005 Tray 9\n", "dblclick 1005 Tray 9: no such item in list box 1005"},
        {"click 1007\n", "click 1007: control 1007 is disabled"},
        {"tab 1\n", "no page 1: the sheet's pages are \"Fake Page\""},
        {"answer 1\n", "answer 1: no message box came to take it"},
        {"click 1006\n", "no line answered the message box \"Replace the toner?\""},
        {"answer 6\nclick 1006\n",
         "answer 6: the message box \"Replace the toner?\" has no button 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(Open()) << host_.Error();
        EXPECT_FALSE(Run(c.script));
        EXPECT_EQ(host_.Error(), c.error);
        host_.Close();
    }
}

TEST_F(UiHostTest, SelectPicksAListBoxsItem) {
    ASSERT_TRUE(Open()) << host_.Error();
    ASSERT_TRUE(Run("select 1005 2\n")) << host_.Error();
    EXPECT_EQ(SendMessageW(host_.Control(1005), LB_GETCURSEL, 0, 0), 2);
}

// A message box is answered by its line, in order, and its picture written;
// the lines of a dialog still to come leave it alone.
TEST_F(UiHostTest, AMessageBoxIsAnsweredAndPicturedByItsLine) {
    host_.PlayInNextDialog({});
    ASSERT_TRUE(Open()) << host_.Error();
    platform::TakeMessageBoxCalls();
    const std::string picture = testing::TempDir() + "uihost-box.png";
    std::remove(picture.c_str());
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

TEST_F(UiHostTest, AnUnknownPrinterIsLookedForInTheStateRoot) {
    peers::UiSheetRequest request;
    request.printer = u"Nowhere";
    EXPECT_FALSE(host_.Open(request));
    EXPECT_EQ(host_.Error(),
              "no printer \"Nowhere\" in the state root " + platform::PlatformRoot());
}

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
    EXPECT_EQ(host_.Error(), "no control 4242");
    EXPECT_FALSE(Run("tab 3\n"));
    host_.Close();
    EXPECT_FALSE(Run("ok\n"));
    EXPECT_EQ(host_.Error(), "the sheet is closed");
}

}  // namespace
