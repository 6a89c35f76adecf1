/*
 * Tests the crash report details dialog under the shared GUI environment. Each test writes a
 * 3000-byte dump and its XML report into a fresh folder, opens the dialog on them and waits for
 * the report text, which is read off the window's thread. The checks cover the read-only view and
 * labels, a missing or oversized report, zipping report then dump into a folder, a cancelled
 * folder chooser, a failing save and the OK button. ModalAnswers answers the modal dialogs, and
 * the dialog pointer is a weak reference so teardown can wait until the framework really deletes
 * it.
 */
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "reporter/core/reportfile.h"
#include "reporter/core/tests/testsupport.h"
#include "reporter/details_dialog.h"
#include "reporter/tests/gui_env.h"

namespace reporter {
namespace {

using reportertest::Capture;
using reportertest::Exists;
using reportertest::NewFolder;
using reportertest::ReadBytes;
using reportertest::WriteBytes;
using testing::ModalAnswers;
using testing::RunUntil;

// The names in an archive, in their order, as unzip lists them.
std::vector<std::string> ZipEntries(const std::string& zip) {
    // Each newline-terminated line of "unzip -Z1" is one name. A failed run returns a single entry
    // holding unzip's output, so the comparison fails and shows why.
    std::string listing;
    if (Capture({"unzip", "-Z1", zip}, &listing) != 0) return {"unzip failed: " + listing};
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(listing.substr(start, end - start));
    return names;
}

class DetailsTest : public testing::GuiTest {
  protected:
    void SetUp() override {
        testing::GuiTest::SetUp();
        // A GUI that did not start has already failed the test, so nothing else is set up.
        if (HasFatalFailure()) return;
        // English texts, so the title and label checks below compare against untranslated strings.
        testing::UseLanguage(wxLANGUAGE_ENGLISH_US);
        folder_ = NewFolder("details");
        dump_ = folder_ + "/A1B2.dmp";
        report_ = folder_ + "/A1B2.xml";
        WriteBytes(dump_, std::string(3000, 'd'));
        ASSERT_TRUE(WriteReportModuleInfo(Path(dump_), "/opt/qzx/bin/mdk.exe", nullptr));
        // The ampersand, quotes and newline check that the report escapes the user's text as XML.
        ASSERT_TRUE(AppendUserData(Path(report_), "user@example.net",
                                   "Printing & \"saving\"\nagain", nullptr));
    }

    void TearDown() override {
        // Destroy only schedules deletion. The weak reference turns null once the framework
        // deletes the dialog during event processing, which RunUntil waits for.
        if (dialog_) dialog_->Destroy();
        EXPECT_TRUE(RunUntil([&] { return !dialog_; }));
    }

    static wxString Path(const std::string& path) { return wxString::FromUTF8(path); }

    CrashReportDetails* Open() {
        dialog_ = new CrashReportDetails(nullptr);
        dialog_->SetReportPath(Path(report_), Path(dump_));
        // InitDialog starts reading the report. Its text appears only after events are processed,
        // hence the wait.
        dialog_->InitDialog();
        EXPECT_TRUE(RunUntil([&] { return dialog_->IsReportShown(); }));
        return dialog_;
    }

    wxTextCtrl* Text() {
        return dynamic_cast<wxTextCtrl*>(dialog_->FindWindow(CrashReportDetails::ID_REPORT_TEXT));
    }

    void ClickSave() {
        auto* button =
            dynamic_cast<wxButton*>(dialog_->FindWindow(CrashReportDetails::ID_SAVE_REPORT));
        ASSERT_TRUE(button);
        // The synthesized click goes straight to the button's event handler and runs the same
        // handler as a real press.
        wxCommandEvent click(wxEVT_BUTTON, CrashReportDetails::ID_SAVE_REPORT);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    std::string folder_, dump_, report_;
    wxWeakRef<CrashReportDetails> dialog_;
};

TEST_F(DetailsTest, ShowsTheReportReadOnly) {
    Open();
    EXPECT_EQ(dialog_->GetTitle(), "Problem Details");
    wxTextCtrl* text = Text();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->IsMultiLine());
    EXPECT_FALSE(text->IsEditable());
    EXPECT_EQ(text->GetValue().utf8_string(), ReadBytes(report_));
    EXPECT_TRUE(text->GetValue().Contains("<Module Name=\"/opt/qzx/bin/mdk.exe\""));
    EXPECT_TRUE(text->GetValue().Contains("comments=\"Printing &amp; &quot;saving&quot;"));

    auto* save = dynamic_cast<wxButton*>(dialog_->FindWindow(CrashReportDetails::ID_SAVE_REPORT));
    ASSERT_TRUE(save);
    EXPECT_EQ(save->GetLabel(), "Save crash report to a file");
    auto* ok = dynamic_cast<wxButton*>(dialog_->FindWindow(wxID_OK));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->GetLabelText(), "OK");

    // Photographed for whoever looks at the build.
    dialog_->Show();
    // The callback processes events for 100 ms so the window paints before it is captured.
    const wxImage shot = testing::WaitForDrawnWindow("Problem Details", [] {
        RunUntil([] { return false; }, std::chrono::milliseconds(100));  // lets it draw
        return true;
    });
    ASSERT_TRUE(shot.IsOk()) << "the dialog was never drawn";
    EXPECT_TRUE(shot.SaveFile(REPORTER_ARTIFACT_DIR "/details-dialog.png", wxBITMAP_TYPE_PNG));
}

TEST_F(DetailsTest, AMissingReportLeavesTheTextEmpty) {
    ASSERT_TRUE(wxRemoveFile(Path(report_)));
    Open();
    ASSERT_TRUE(Text());
    EXPECT_TRUE(Text()->IsEmpty());
}

// The report is read off the window's thread, and one beyond the limits
// is refused with the reason in place of its text.
TEST_F(DetailsTest, AReportBeyondTheLimitsShowsWhyItIsNotShown) {
    // 50 MiB goes against the 1024 KiB limit and 50000 nested elements against the depth limit of
    // 32. Text that is not XML is still shown unchanged.
    const struct {
        std::string content;
        const char* reason;
    } cases[] = {
        {std::string(50 * 1024 * 1024, 'x'), "larger than 1024 KiB"},
        {"<<not XML>>", nullptr},  // shown as it is
        {[] {
             std::string deep;
             for (int i = 0; i < 50000; ++i) deep += "<a>";
             for (int i = 0; i < 50000; ++i) deep += "</a>";
             return deep;
         }(),
         "nests its elements more than 32 deep"},
    };
    for (const auto& c : cases) {
        WriteBytes(report_, c.content);
        dialog_ = new CrashReportDetails(nullptr);
        dialog_->SetReportPath(Path(report_), Path(dump_));
        dialog_->InitDialog();
        // Nothing is shown before the window's own loop takes the text.
        EXPECT_FALSE(dialog_->IsReportShown());
        ASSERT_TRUE(RunUntil([&] { return dialog_->IsReportShown(); }));
        const wxString shown = Text()->GetValue();
        if (c.reason) {
            EXPECT_TRUE(shown.Contains(c.reason)) << shown;
            // A refusal also names the report's path, so the user can find the file.
            EXPECT_TRUE(shown.Contains(Path(report_))) << shown;
        } else {
            EXPECT_EQ(shown.utf8_string(), c.content);
        }
        dialog_->Destroy();
        ASSERT_TRUE(RunUntil([&] { return !dialog_; }));
    }
}

TEST_F(DetailsTest, SavesReportThenDumpIntoAZipReplacingAnEarlierOne) {
    Open();
    const std::string out = NewFolder("saved");
    // A stale archive of the same name must be replaced, not added to.
    WriteBytes(out + "/A1B2.zip", "an older archive");
    EXPECT_TRUE(dialog_->SaveReportTo(Path(out)));
    // The archive is named after the dump and holds the report first, then the dump.
    EXPECT_EQ(ZipEntries(out + "/A1B2.zip"), (std::vector<std::string>{"A1B2.xml", "A1B2.dmp"}));
    std::string dumpInZip;
    EXPECT_EQ(Capture({"unzip", "-p", out + "/A1B2.zip", "A1B2.dmp"}, &dumpInZip), 0);
    EXPECT_EQ(dumpInZip, ReadBytes(dump_));
}

// The chosen folder's path cannot be set from outside the chooser; saving
// into a folder is SaveReportTo above.
TEST_F(DetailsTest, TheSaveButtonAsksForAFolderAndACancelWritesNothing) {
    Open();
    int asked = 0;
    {
        ModalAnswers answers([&](wxDialog* dialog) {
            if (dynamic_cast<wxDirDialog*>(dialog)) ++asked;
            // Every dialog is cancelled, so the folder chooser returns no folder and no archive
            // may appear.
            return static_cast<int>(wxID_CANCEL);
        });
        ClickSave();
    }
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(Exists(folder_ + "/A1B2.zip"));
}

TEST_F(DetailsTest, AZipThatCannotBeWrittenTellsTheUserWhy) {
    Open();
    wxString told;
    {
        ModalAnswers answers([&](wxDialog* dialog) {
            // Keeps the text of the message box the failed save shows, then dismisses it.
            if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) told = box->GetMessage();
            return static_cast<int>(wxID_OK);
        });
        EXPECT_FALSE(dialog_->SaveReportTo(Path(folder_ + "/no such folder")));
    }
    EXPECT_TRUE(told.Contains("could not be created")) << told;
    EXPECT_TRUE(told.Contains("no such folder")) << told;
}

TEST_F(DetailsTest, OkEndsTheDialog) {
    Open();
    // Pressed once the dialog's own loop runs.
    dialog_->CallAfter([this] {
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        click.SetEventObject(dialog_->FindWindow(wxID_OK));
        dialog_->GetEventHandler()->ProcessEvent(click);
    });
    EXPECT_EQ(dialog_->ShowModal(), wxID_OK);
}

}  // namespace
}  // namespace reporter
