/*
 * Drives the reporter's main window in-process on the tests' display. A fake ReportSender records
 * each upload the window starts and keeps its UploadLink, so a test decides when the upload ends.
 * A relaunch callback records restarts instead of starting processes, and ModalAnswers answers
 * message boxes and dialogs without showing them. Each MainFrameTest writes a 1000-byte dump into
 * a fresh folder and opens the window on it; TearDown waits, through a weak reference, until the
 * window is deleted. SendingTest repeats the flow with the program's FTP sender against a local
 * server, checking both the remote files and the local ones.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reporter/core/reportfile.h"
#include "reporter/core/tests/testsupport.h"
#include "reporter/core/uploadsettings.h"
#include "reporter/details_dialog.h"
#include "reporter/main_frame.h"
#include "reporter/tests/gui_env.h"

namespace reporter {
namespace {

using reportertest::Exists;
using reportertest::NewFolder;
using reportertest::ReadBytes;
using reportertest::WriteBytes;
using testing::ModalAnswers;
using testing::RunUntil;

// Known applications are matched by executable name or by a folder in the path; otherwise the file
// name is returned. Matching is case-sensitive, as the upper-case executable name comes back
// unchanged.
TEST(DisplayName, KnownApplicationsByPathElseTheFileName) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/opt/qzx/bin/mdk.exe", "Marlowe Desk"},
        {"/opt/Marlowe Desk/run", "Marlowe Desk"},
        {"/opt/dw/DWGui.exe", "Drop Wells"},
        {"/opt/dw/DWProgress.exe", "Drop Wells"},
        {"/opt/Apps/DropWell/Tool.exe", "Drop Wells"},  // the folder name matches
        {"/opt/Apps/Other.exe", "Other.exe"},
        {"/opt/Apps/MDK.EXE", "MDK.EXE"},  // letter case counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DisplayName(c.path), c.name);
    }
}

// Records what the window asks of the upload; the test ends it.
struct FakeUploads {
    // Dump paths in the order Start received them; a second entry would mean the window started
    // two uploads.
    std::vector<wxString> started;
    // The link from the latest Start. Tests call Finish on it to end the upload, and because this
    // shared_ptr holds it, the link outlives a destroyed window.
    std::shared_ptr<UploadLink> link;
    // When set, Start fails without recording anything, playing a sender that cannot begin an
    // upload.
    bool refuse = false;
};

// A sender that never uploads: it only stores what the window passed, so the upload stays running
// until a test finishes the link.
class FakeSender : public ReportSender {
  public:
    explicit FakeSender(FakeUploads& uploads) : uploads_(uploads) {}
    bool Start(const wxString& dumpPath, std::shared_ptr<UploadLink> link) override {
        if (uploads_.refuse) return false;
        uploads_.started.push_back(dumpPath);
        uploads_.link = std::move(link);
        return true;
    }

  private:
    // Refers to the fixture's uploads_. The window owning this sender is deleted in TearDown,
    // before the fixture's members go.
    FakeUploads& uploads_;
};

// The failed application's path handed to every window; the relaunch callback must receive exactly
// this.
constexpr const char* kApp = "/opt/qzx/bin/mdk.exe";

// The message box the window shows, answered at once; empty when none was shown.
class ToldUser {
  public:
    // Each message box's text is appended, so two boxes give both texts joined. Every dialog of
    // any kind is answered with wxID_OK.
    ToldUser()
        : answers_([this](wxDialog* dialog) {
              if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) text += box->GetMessage();
              return static_cast<int>(wxID_OK);
          }) {}
    wxString text;

  private:
    // Registered only for this object's lifetime, so only dialogs shown after it is made are
    // caught. Tests therefore make it just before the click or Finish whose box they expect.
    ModalAnswers answers_;
};

class MainFrameTest : public testing::GuiTest {
  protected:
    // Returns early after a failed GUI start, so no window is built without a display. English is
    // set first, so the label checks compare against English texts, and the dump name A1B2.dmp
    // puts the report at A1B2.xml beside it.
    void SetUp() override {
        testing::GuiTest::SetUp();
        if (HasFatalFailure()) return;
        testing::UseLanguage(wxLANGUAGE_ENGLISH_US);
        folder_ = NewFolder("crash");
        dump_ = wxString::FromUTF8(folder_ + "/A1B2.dmp");
        report_ = folder_ + "/A1B2.xml";
        WriteBytes(dump_.utf8_string(), std::string(1000, 'd'));
    }

    // Destroy only schedules deletion. The weak reference turns null once the window is really
    // deleted, so waiting for that keeps any window from outliving the fixture members its
    // callbacks refer to.
    void TearDown() override {
        if (frame_) frame_->Destroy();
        EXPECT_TRUE(RunUntil([&] { return !frame_; }));
    }

    // The window with the fake sender, or the one given.
    MainFrame* Open(std::unique_ptr<ReportSender> sender = nullptr) {
        if (!sender) sender = std::make_unique<FakeSender>(uploads_);
        // The relaunch callback records the path and reports success without starting anything.
        // The window takes ownership of the sender.
        frame_ = new MainFrame(dump_, kApp, std::move(sender), [this](const wxString& path) {
            relaunched_.push_back(path);
            return true;
        });
        frame_->Show();
        return frame_;
    }

    template <class T>
    T* Control(int id) {
        // Null when no child has the id or the child is of another type.
        return dynamic_cast<T*>(frame_->FindWindow(id));
    }

    // Sends the click straight through the button's handler, as a real press would, without
    // pointer or focus. The event is delivered whether or not the button is enabled, so the
    // window's handler itself must refuse what a disabled button stands for.
    void Click(int id) {
        auto* button = Control<wxButton>(id);
        ASSERT_TRUE(button);
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    // SetValue sends no event, so the checkbox event is sent by hand, carrying the new state in
    // its int as a real click would.
    void SetSend(bool on) {
        auto* check = Control<wxCheckBox>(ID_SEND_REPORT);
        ASSERT_TRUE(check);
        check->SetValue(on);
        wxCommandEvent clicked(wxEVT_CHECKBOX, ID_SEND_REPORT);
        clicked.SetEventObject(check);
        clicked.SetInt(on);
        check->GetEventHandler()->ProcessEvent(clicked);
    }

    // Presses the progress dialog's own cancel button.
    void CancelProgress() {
        // The dialog exists only while the upload is shown as running. Pressing its cancel is only
        // recorded by the dialog and takes effect on the window's next pulse.
        wxProgressDialog* progress = frame_->GetProgressDialog();
        ASSERT_TRUE(progress);
        auto* abort = dynamic_cast<wxButton*>(progress->FindWindow(wxID_CANCEL));
        ASSERT_TRUE(abort);
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(abort);
        abort->GetEventHandler()->ProcessEvent(click);
    }

    bool Closed() {
        // Waits up to 120 seconds for the window to be deleted; true once it is.
        return RunUntil([&] { return !frame_; }, std::chrono::seconds(120));
    }

    std::string folder_;
    wxString dump_;
    std::string report_;
    // Turns null by itself when the window is deleted, whether the test destroyed it or the window
    // closed itself.
    wxWeakRef<MainFrame> frame_;
    FakeUploads uploads_;
    std::vector<wxString> relaunched_;
};

TEST_F(MainFrameTest, ShowsTheFormForTheFailedApplication) {
    Open();
    EXPECT_EQ(frame_->GetTitle(), "Marlowe Desk Problem Report");
    // No system menu, close box or resizable border, so the frame gives the user no way to close
    // or resize the window.
    EXPECT_EQ(frame_->GetWindowStyleFlag() & (wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER), 0);

    auto* check = Control<wxCheckBox>(ID_SEND_REPORT);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->GetValue());
    EXPECT_EQ(check->GetLabel(), "Send Report to QZX");
    auto* description = Control<wxTextCtrl>(ID_DESCRIPTION);
    ASSERT_TRUE(description);
    EXPECT_TRUE(description->IsMultiLine());
    EXPECT_TRUE(description->IsEmpty());
    auto* email = Control<wxTextCtrl>(ID_EMAIL);
    ASSERT_TRUE(email);
    EXPECT_TRUE(email->IsSingleLine());
    ASSERT_TRUE(Control<wxButton>(ID_WHATS_IN_IT));
    EXPECT_EQ(Control<wxButton>(ID_WHATS_IN_IT)->GetLabel(), "What's in it");
    ASSERT_TRUE(Control<wxButton>(wxID_OK));
    EXPECT_EQ(Control<wxButton>(wxID_OK)->GetLabel(), "Relaunch");
    ASSERT_TRUE(Control<wxButton>(wxID_CANCEL));
    EXPECT_EQ(Control<wxButton>(wxID_CANCEL)->GetLabel(), "Cancel");

    auto* link = dynamic_cast<wxHyperlinkCtrl*>(frame_->FindWindowByName("hyperlink", frame_));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->GetLabel(), "Privacy Policy");
    EXPECT_EQ(link->GetURL(), kPrivacyPolicyUrl);

    auto* picture = dynamic_cast<wxStaticBitmap*>(frame_->FindWindowByName("staticBitmap", frame_));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetBitmap().GetSize(), wxSize(48, 48));

    bool sawMessage = false;
    // The message is searched for among the children of the frame's first child window. The label
    // that starts the message must also carry its closing sentence.
    for (wxWindow* child : frame_->GetChildren().front()->GetChildren()) {
        auto* text = dynamic_cast<wxStaticText*>(child);
        if (text && text->GetLabel().StartsWith("Marlowe Desk has experienced a problem")) {
            sawMessage = text->GetLabel().Contains("confidential and anonymous.");
        }
    }
    EXPECT_TRUE(sawMessage);
}

TEST_F(MainFrameTest, TextsInEachLanguage) {
    const struct {
        wxLanguage language;
        const char* title;
        const char* relaunch;
        const char* send;
    } cases[] = {
        {wxLANGUAGE_ENGLISH_US, "Marlowe Desk Problem Report", "Relaunch", "Send Report to QZX"},
        {wxLANGUAGE_GERMAN, "Marlowe Desk Problembericht", "Neu starten", "Bericht an QZX senden"},
        {wxLANGUAGE_SPANISH, "Informe de problemas de Marlowe Desk", "Reiniciar",
         "Enviar informe a QZX"},
        {wxLANGUAGE_FRENCH, "Rapport de problème de Marlowe Desk", "Relancer",
         "Envoyer le rapport à QZX"},
        {wxLANGUAGE_ITALIAN, "Segnalazione problema di Marlowe Desk", "Riavvia",
         "Invia segnalazione a QZX"},
        {wxLANGUAGE_JAPANESE, "Marlowe Desk 問題レポート", "再起動", "レポートを QZX に送信"},
        {wxLANGUAGE_DUTCH, "Probleemrapport van Marlowe Desk", "Opnieuw starten",
         "Rapport naar QZX verzenden"},
        {wxLANGUAGE_PORTUGUESE_BRAZILIAN, "Relatório de problemas do Marlowe Desk", "Reiniciar",
         "Enviar relatório para a QZX"},
        {wxLANGUAGE_CHINESE_SIMPLIFIED, "Marlowe Desk 问题报告", "重新启动", "将报告发送给 QZX"},
    };
    // Every language gets a fresh window, destroyed and waited on before the next UseLanguage
    // call, so no window's texts carry into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        testing::UseLanguage(c.language);
        Open();
        EXPECT_EQ(frame_->GetTitle(), wxString::FromUTF8(c.title));
        EXPECT_EQ(Control<wxButton>(wxID_OK)->GetLabel(), wxString::FromUTF8(c.relaunch));
        EXPECT_EQ(Control<wxCheckBox>(ID_SEND_REPORT)->GetLabel(), wxString::FromUTF8(c.send));
        frame_->Destroy();
        ASSERT_TRUE(Closed());
    }
}

// With sending switched off, the press relaunches at once with the application's path and closes
// the window, starting no upload.
TEST_F(MainFrameTest, RelaunchWithoutSendingRestartsAtOnce) {
    Open();
    SetSend(false);
    Click(wxID_OK);
    EXPECT_TRUE(uploads_.started.empty());
    ASSERT_EQ(relaunched_.size(), 1u);
    EXPECT_EQ(relaunched_[0], kApp);
    EXPECT_TRUE(Closed());
}

TEST_F(MainFrameTest, CancelClosesWithoutSendingOrRestarting) {
    Open();
    Click(wxID_CANCEL);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(uploads_.started.empty());
    EXPECT_TRUE(relaunched_.empty());
}

// The fake sender never ends the upload on its own. That lets the test inspect the progress dialog
// and count pulses before Finish lets the window close and relaunch.
TEST_F(MainFrameTest, SendingShowsPulsingProgressUntilTheUploadEnds) {
    Open();
    Click(wxID_OK);
    ASSERT_EQ(uploads_.started.size(), 1u);
    EXPECT_EQ(uploads_.started[0], dump_);
    ASSERT_TRUE(frame_->GetProgressDialog());
    EXPECT_EQ(frame_->GetProgressDialog()->GetTitle(), "Marlowe Desk Problem Report");
    EXPECT_EQ(frame_->GetProgressDialog()->GetMessage(), "Sending crash report...");
    EXPECT_TRUE(relaunched_.empty());

    // The timer keeps the dialog pulsing.
    EXPECT_TRUE(RunUntil([&] { return frame_->GetPulseCount() >= 3; }));

    // A second press while the upload runs starts nothing.
    EXPECT_FALSE(Control<wxButton>(wxID_OK)->IsEnabled());
    // Clicked through the handler even though disabled, so the count shows the window itself
    // refuses a second start.
    Click(wxID_OK);
    EXPECT_EQ(uploads_.started.size(), 1u);

    uploads_.link->Finish();
    EXPECT_TRUE(Closed());
    ASSERT_EQ(relaunched_.size(), 1u);
    EXPECT_EQ(relaunched_[0], kApp);
}

TEST_F(MainFrameTest, CancelInTheProgressDialogStopsTheUploadButStillRestarts) {
    Open();
    Click(wxID_OK);
    ASSERT_NO_FATAL_FAILURE(CancelProgress());

    // The next pulse sees the cancel: the dialog goes, the upload is asked to stop.
    ASSERT_TRUE(RunUntil([&] { return !frame_->GetProgressDialog(); }));
    EXPECT_TRUE(uploads_.link->StopRequested());
    // The window still counts as sending after the dialog has gone, until the link is finished.
    EXPECT_TRUE(frame_->IsSending());

    // While the upload winds down nothing can start a second one.
    Click(wxID_OK);
    EXPECT_EQ(uploads_.started.size(), 1u);
    EXPECT_TRUE(relaunched_.empty());

    uploads_.link->Finish();
    EXPECT_TRUE(Closed());
    EXPECT_EQ(relaunched_.size(), 1u);
}

// Cancelling during an upload closes the window and asks the upload to stop, with no relaunch. The
// test's own copy of the link keeps it alive, so a late Finish can still be made.
TEST_F(MainFrameTest, UploadEndingAfterTheWindowHasGoneReachesNothing) {
    Open();
    Click(wxID_OK);
    std::shared_ptr<UploadLink> link = uploads_.link;
    ASSERT_TRUE(link);
    Click(wxID_CANCEL);  // the user gives up while the upload runs
    ASSERT_TRUE(Closed());
    EXPECT_TRUE(link->StopRequested());
    link->Finish();  // must not touch the destroyed window
    // Runs any event that the late Finish queued, so a queued call to the deleted window happens
    // inside the test.
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(relaunched_.empty());
}

// A sender whose Start fails makes the press behave like an ended upload: one relaunch, then the
// window closes.
TEST_F(MainFrameTest, UploadThatCannotStartRestartsAndCloses) {
    uploads_.refuse = true;
    Open();
    Click(wxID_OK);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(relaunched_.size(), 1u);
}

// The end of an upload on a thread of its own reaches the window through its queue.
TEST_F(MainFrameTest, ThreadedUploadEndsTheWindow) {
    // Set on the upload's thread, hence atomic.
    std::atomic<bool> ran{false};
    // Clone gives a copy with its own buffer, so the upload thread reads no string the GUI thread
    // also holds.
    const wxString dump = dump_.Clone();
    Open(MakeThreadSender([&](const wxString& path, UploadLink&) {
        ran = path == dump;
        return UploadResult();
    }));
    Click(wxID_OK);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(ran);
    EXPECT_EQ(relaunched_.size(), 1u);
}

// The report is written when the window opens, with the module entry and no UserData. The press
// adds a UserData element whose attributes are XML-escaped: the ampersand, quotes and newline
// become &amp;, &quot; and &#xA;.
TEST_F(MainFrameTest, TheReportIsWrittenAtOnceAndSendingAddsWhatTheUserTyped) {
    Open();
    const std::string written = ReadBytes(report_);
    EXPECT_NE(written.find("<Module Name=\"/opt/qzx/bin/mdk.exe\" FileVersion=\"0.0.0.0\" "
                           "ProductVersion=\"0.0.0.1\"/>"),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find("UserData"), std::string::npos);

    Control<wxTextCtrl>(ID_EMAIL)->SetValue("user@example.net");
    Control<wxTextCtrl>(ID_DESCRIPTION)->SetValue("Printing & \"saving\"\nagain");
    Click(wxID_OK);
    const std::string sent = ReadBytes(report_);
    EXPECT_NE(sent.find("<UserData email=\"user@example.net\" "
                        "comments=\"Printing &amp; &quot;saving&quot;&#xA;again\"/>"),
              std::string::npos)
        << sent;
    uploads_.link->Finish();
    EXPECT_TRUE(Closed());
}

// A report replaced by something beyond the limits is neither read nor
// changed: the user learns that what they typed does not go with it, and the
// sending goes on.
TEST_F(MainFrameTest, AReportBeyondTheLimitsKeepsTheUserDataOutAndSaysWhy) {
    // 50000 nested elements put the replaced report past the nesting limit. The file must stay
    // byte for byte the same, the message must mention the nesting, and the upload still starts.
    Open();
    std::string deep;
    for (int i = 0; i < 50000; ++i) deep += "<a>";
    for (int i = 0; i < 50000; ++i) deep += "</a>";
    WriteBytes(report_, deep);
    Control<wxTextCtrl>(ID_DESCRIPTION)->SetValue("It stopped.");
    ToldUser told;
    Click(wxID_OK);
    EXPECT_TRUE(told.text.Contains("nests its elements")) << told.text;
    EXPECT_TRUE(ReadBytes(report_) == deep);
    ASSERT_EQ(uploads_.started.size(), 1u);
    uploads_.link->Finish();
    EXPECT_TRUE(Closed());
}

// For each failed status, the message given to Finish is exactly what the user sees, and the
// application is still relaunched. relaunched_ is cleared because the fixture's vector spans all
// the cases.
TEST_F(MainFrameTest, AnUploadThatDidNotSendTellsTheUserAndStillRestarts) {
    const struct {
        UploadStatus status;
        const char* message;
    } cases[] = {
        {UploadStatus::kUnreachable, "The crash report server could not be reached."},
        {UploadStatus::kCancelled, "The crash report was not sent."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        relaunched_.clear();
        Open();
        Click(wxID_OK);
        ASSERT_TRUE(uploads_.link);
        // Made after the click, so only boxes shown once the upload ends are recorded.
        ToldUser told;
        uploads_.link->Finish({c.status, c.message});
        EXPECT_TRUE(Closed());
        EXPECT_EQ(told.text, c.message);
        EXPECT_EQ(relaunched_.size(), 1u);
    }

    // A report that went says nothing.
    Open();
    Click(wxID_OK);
    ToldUser told;
    // A sent status with an empty message must show no box at all.
    uploads_.link->Finish({UploadStatus::kSent, wxString()});
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(told.text.empty()) << told.text;
}

TEST_F(MainFrameTest, WhatsInItShowsTheReportBesideTheDump) {
    Open();
    wxString shown;
    bool modal = false;
    {
        // The hook receives the details dialog instead of showing it. It runs InitDialog itself,
        // waits until the report is shown, and reads the text, which must equal the report file
        // byte for byte. The hook's scope ends right after the click, so it is unregistered before
        // the checks.
        ModalAnswers answers([&](wxDialog* dialog) {
            if (auto* details = dynamic_cast<CrashReportDetails*>(dialog)) {
                // The details dialog must be a child of the main window.
                modal = dialog->GetParent() == frame_;
                details->InitDialog();
                EXPECT_TRUE(RunUntil([&] { return details->IsReportShown(); }));
                if (auto* text = dynamic_cast<wxTextCtrl*>(
                        details->FindWindow(CrashReportDetails::ID_REPORT_TEXT)))
                    shown = text->GetValue();
            }
            return static_cast<int>(wxID_OK);
        });
        Click(ID_WHATS_IN_IT);
    }
    EXPECT_TRUE(modal);
    EXPECT_EQ(shown.utf8_string(), ReadBytes(report_));
    // The dialog's own OK does not reach the window's "Relaunch".
    EXPECT_TRUE(uploads_.started.empty());
    EXPECT_TRUE(relaunched_.empty());
}

// The program's own sender against a real FTP server.
class SendingTest : public MainFrameTest {
  protected:
    // The variables point the upload settings at the local server, so they are set before any test
    // builds its sender. The server's home gets the crashdumps folder that uploads land in.
    void SetUp() override {
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        home_ = NewFolder("ftphome");
        std::filesystem::create_directories(home_ + "/crashdumps");
        server_ = std::make_unique<reportertest::FtpServer>(home_, "bugreport", kPassword);
        ASSERT_TRUE(server_->Running());
        ::setenv("QZX_REPORT_HOST", "127.0.0.1", 1);
        ::setenv("QZX_REPORT_PORT", std::to_string(server_->Port()).c_str(), 1);
        ::setenv("QZX_REPORT_PASSWORD", kPassword, 1);
    }
    void TearDown() override {
        // The window is closed first, while the server still runs; the variables are then cleared
        // so no later test sees them.
        MainFrameTest::TearDown();
        ::unsetenv("QZX_REPORT_HOST");
        ::unsetenv("QZX_REPORT_PORT");
        ::unsetenv("QZX_REPORT_PASSWORD");
        server_.reset();
    }

    static constexpr const char* kPassword = "Kv3-window-tests";
    std::string home_;
    std::unique_ptr<reportertest::FtpServer> server_;
};

// A full upload: the remote side gets a folder named after the dump holding both files, the report
// carries the typed comment, and the local copies are deleted.
TEST_F(SendingTest, RelaunchSendsDumpAndReportAndRemovesThemLocally) {
    const std::string dumpBytes = ReadBytes(dump_.utf8_string());
    Open(MakeFtpSender(LoadUploadSettings()));
    Control<wxTextCtrl>(ID_DESCRIPTION)->SetValue("It stopped.");
    ToldUser told;
    Click(wxID_OK);
    ASSERT_TRUE(Closed());
    EXPECT_TRUE(told.text.empty()) << told.text;
    EXPECT_EQ(relaunched_.size(), 1u);

    const std::string remote = home_ + "/crashdumps/A1B2/";
    EXPECT_EQ(ReadBytes(remote + "A1B2.dmp"), dumpBytes);
    EXPECT_NE(ReadBytes(remote + "A1B2.xml").find("comments=\"It stopped.\""), std::string::npos);
    EXPECT_FALSE(Exists(dump_.utf8_string()));
    EXPECT_FALSE(Exists(report_));
}

// With the server stopped, the failure message names the local folder, and neither the dump nor
// the report is deleted.
TEST_F(SendingTest, AServerThatIsGoneLeavesTheFilesAndSaysWhere) {
    server_->Stop();
    Open(MakeFtpSender(LoadUploadSettings()));
    ToldUser told;
    Click(wxID_OK);
    ASSERT_TRUE(Closed());
    EXPECT_TRUE(told.text.Contains("could not be reached")) << told.text;
    EXPECT_TRUE(told.text.Contains(wxString::FromUTF8(folder_))) << told.text;
    EXPECT_EQ(relaunched_.size(), 1u);
    EXPECT_TRUE(Exists(dump_.utf8_string()));
    EXPECT_TRUE(Exists(report_));
}

// A cancel ends the sending soon even when the server has stopped answering:
// the window does not wait for the socket's time-out.
TEST_F(SendingTest, CancelAgainstAServerThatSaysNothingClosesTheWindowSoon) {
    // A server that accepts the connection but stops answering at CWD. The port variable is
    // replaced after SetUp, so the settings loaded below point at it.
    reportertest::StallingServer silent("CWD");
    ASSERT_NE(silent.Port(), 0);
    ::setenv("QZX_REPORT_PORT", std::to_string(silent.Port()).c_str(), 1);
    Open(MakeFtpSender(LoadUploadSettings()));
    ToldUser told;
    Click(wxID_OK);
    // The cancel is pressed only after the progress dialog has pulsed twice.
    ASSERT_TRUE(RunUntil([&] { return frame_->GetPulseCount() >= 2; }));
    ASSERT_NO_FATAL_FAILURE(CancelProgress());
    // The result is kept and asserted only after the silent server is closed, so a failing assert
    // cannot leave the upload stuck on its socket.
    const bool closed = RunUntil([&] { return !frame_; }, std::chrono::seconds(5));
    silent.Close();  // lets a stuck upload end, so that the test can go on
    ASSERT_TRUE(closed) << "the window waited for the silent server";
    EXPECT_TRUE(told.text.Contains("not sent")) << told.text;
    EXPECT_EQ(relaunched_.size(), 1u);
    EXPECT_TRUE(Exists(dump_.utf8_string()));
    EXPECT_TRUE(Exists(report_));
}

}  // namespace
}  // namespace reporter
