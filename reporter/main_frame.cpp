/*
 * Builds and drives the report window. At construction it names the failed application from its
 * path, writes the module part of the report next to the dump and lays out the form. Relaunch
 * either restarts the application at once or, when sending is chosen, appends the user's text to
 * the report, hands the dump and a shared UploadLink to the ReportSender, and shows a progress
 * dialog pulsed by a 50 ms timer. The upload's end arrives as an ID_UPLOAD_DONE event, which drops
 * the link, removes the progress, warns unless the report was sent, restarts if asked and closes.
 * The link is the state the window shares with the upload, and while it is set a second Relaunch
 * press is ignored.
 */
#include "reporter/main_frame.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "reporter/core/reportfile.h"
#include "reporter/details_dialog.h"

namespace reporter {
namespace {

// The window's picture as PNG bytes compiled into the program; GetReportBitmap decodes them at run
// time.
constexpr unsigned char kReportPng[] = {
#include "reporter/report_png.inc"
};

struct AppName {
    const char* pathPart;
    const char* displayName;
};

// DisplayName searches these entries in order and takes the first whose pathPart occurs anywhere
// in the path, with letter case counting. Several executable and folder names share one display
// name.
constexpr AppName kAppNames[] = {
    {"mdk.exe", "Marlowe Desk"},    {"Marlowe Desk", "Marlowe Desk"}, {"DWGui.exe", "Drop Wells"},
    {"DropWell.exe", "Drop Wells"}, {"DWProgress.exe", "Drop Wells"}, {"Drop Wells", "Drop Wells"},
    {"DropWell", "Drop Wells"},
};

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_TIMER(wxID_ANY, MainFrame::OnTimer)
    EVT_MENU(ID_UPLOAD_DONE, MainFrame::OnUploadDone)
    EVT_CHECKBOX(ID_SEND_REPORT, MainFrame::OnSendCheck)
    EVT_BUTTON(wxID_OK, MainFrame::OnRelaunch)
    EVT_BUTTON(wxID_CANCEL, MainFrame::OnCancel)
    EVT_BUTTON(ID_WHATS_IN_IT, MainFrame::OnWhatsInIt)
wxEND_EVENT_TABLE()
    // clang-format on

    wxString DisplayName(const wxString& appPath) {
    // Example: a path ending in "bin/mdk.exe" contains "mdk.exe", so the first entry matches.
    for (const AppName& entry : kAppNames) {
        if (appPath.Find(entry.pathPart) != wxNOT_FOUND) return entry.displayName;
    }
    // With no match, the file's full name is used with its extension, so "/usr/bin/tool.bin" gives
    // "tool.bin".
    return wxFileName(appPath).GetFullName();
}

wxBitmap GetReportBitmap() {
    wxMemoryInputStream stream(kReportPng, sizeof kReportPng);
    wxImage image(stream, wxBITMAP_TYPE_ANY);
    // A failed decode gives an invalid bitmap rather than an error, so the window still opens
    // without its picture.
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

MainFrame::MainFrame(const wxString& dumpPath, const wxString& appPath,
                     std::unique_ptr<ReportSender> sender, Relauncher relaunch)
    : dumpPath_(dumpPath),
      appPath_(appPath),
      sender_(std::move(sender)),
      relaunch_(std::move(relaunch)),
      displayName_(DisplayName(appPath)) {
    // The only style flag is wxCAPTION, with no wxCLOSE_BOX or wxSYSTEM_MENU, so the form's
    // Relaunch and Cancel buttons are what close it.
    Create(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxCAPTION, "frame");
    SetTitle(wxString::Format(_("%s Problem Report"), displayName_));
    CreateControls();
    Centre(wxBOTH);
    SetBackgroundColour(wxColour(232, 234, 233));
    // Runs at construction, so the report file already exists before the user can open "What's in
    // it" or send.
    WriteReportModuleInfo();
}

MainFrame::~MainFrame() {
    // From here on the upload can neither reach this window nor keep going.
    if (link_) link_->Detach();
}

void MainFrame::CreateControls() {
    // The frame sizer holds one panel. The panel's sizer holds an icon column and a text column,
    // which runs top to bottom through the heading, the message, the send row, the two entry
    // fields and the button row.
    auto* frameSizer = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(frameSizer);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    frameSizer->Add(panel, 0, 0, 0);

    auto* panelSizer = new wxBoxSizer(wxHORIZONTAL);
    panel->SetSizer(panelSizer);

    auto* iconColumn = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(iconColumn, 0, wxALL | wxEXPAND, 5);
    // A 20 x 20 spacer pushes the picture down from the panel's top edge.
    iconColumn->Add(20, 20);
    iconColumn->Add(new wxStaticBitmap(panel, wxID_ANY, GetReportBitmap(), wxDefaultPosition,
                                       wxDefaultSize, 0, "staticBitmap"),
                    0, 0, 0);

    auto* column = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(column, 0, wxALL | wxEXPAND, 5);
    column->Add(10, 10);

    auto* heading = new wxStaticText(panel, wxID_STATIC, _("Well... this is awkward."),
                                     wxDefaultPosition, wxDefaultSize, 0, "staticText");
    wxFont bold = GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    heading->SetFont(bold);
    column->Add(heading, 0, wxALL | wxEXPAND, 5);

    const auto addLine = [&] {
        column->Add(new wxStaticLine(panel, wxID_STATIC, wxDefaultPosition, wxDefaultSize,
                                     wxLI_HORIZONTAL, "staticLine"),
                    0, wxALL | wxEXPAND, 5);
    };
    const auto addText = [&](const wxString& text, int flags) {
        column->Add(new wxStaticText(panel, wxID_STATIC, text, wxDefaultPosition, wxDefaultSize, 0,
                                     "staticText"),
                    0, flags, 5);
    };
    addLine();
    addText(wxString::Format(_("%s has experienced a problem and needs to close."), displayName_) +
                "\n" +
                _("We're terribly sorry.\n\nPlease help us improve our software by sending the "
                  "problem report to QZX.\nWe will treat the contents of this report as "
                  "confidential and anonymous."),
            wxALL | wxEXPAND);

    auto* sendRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(sendRow, 0, wxALL | wxEXPAND, 5);
    sendCheck_ = new wxCheckBox(panel, ID_SEND_REPORT, _("Send Report to QZX"), wxDefaultPosition,
                                wxDefaultSize, 0, wxDefaultValidator, "check");
    // SetValue raises no checkbox event, so send_ starts as true on its own to match this checked
    // state.
    sendCheck_->SetValue(true);
    sendRow->Add(sendCheck_, 0, wxALL | wxEXPAND, 5);
    sendRow->Add(new wxButton(panel, ID_WHATS_IN_IT, _("What's in it"), wxDefaultPosition,
                              wxDefaultSize, 0, wxDefaultValidator, "button"),
                 0, 0, 0);

    addLine();
    addText(_("Enter a description of what you were doing when the problem occurred.(optional)"),
            wxALL | wxEXPAND);
    // A width of -1 keeps the default, which wxEXPAND then stretches; the height is fixed at 100
    // pixels.
    description_ = new wxTextCtrl(panel, ID_DESCRIPTION, wxEmptyString, wxDefaultPosition,
                                  wxSize(-1, 100), wxTE_MULTILINE, wxDefaultValidator, "text");
    column->Add(description_, 0, wxALL | wxEXPAND, 5);
    addText(_("Email:(optional)"), wxALL | wxEXPAND);
    email_ = new wxTextCtrl(panel, ID_EMAIL, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "text");
    column->Add(email_, 0, wxALL | wxEXPAND, 5);
    addLine();

    auto* buttons = new wxStdDialogButtonSizer;
    column->Add(buttons, 0, wxALL | wxEXPAND, 5);
    buttons->Add(new wxHyperlinkCtrl(panel, wxID_ANY, _("Privacy Policy"), kPrivacyPolicyUrl,
                                     wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE,
                                     "hyperlink"));
    relaunchButton_ = new wxButton(panel, wxID_OK, _("Relaunch"), wxDefaultPosition, wxDefaultSize,
                                   0, wxDefaultValidator, "button");
    buttons->AddButton(relaunchButton_);
    buttons->AddButton(new wxButton(panel, wxID_CANCEL, _("Cancel"), wxDefaultPosition,
                                    wxDefaultSize, 0, wxDefaultValidator, "button"));
    // Realize places the OK and Cancel buttons in the platform's usual order; without it the
    // standard buttons are not laid out.
    buttons->Realize();

    Layout();
    // Fit sizes the frame to its sizer's minimum, so the window follows its contents, including
    // translated texts of other lengths.
    frameSizer->Fit(this);
}

// A report that cannot be written is simply missing: the upload and the zip
// skip it, and the dump still goes.
void MainFrame::WriteReportModuleInfo() {
    wxString error;
    reporter::WriteReportModuleInfo(dumpPath_, appPath_, &error);
}

void MainFrame::AppendUserData() {
    wxString error;
    // What the user typed does not go with the report: they are told why.
    if (!reporter::AppendUserData(ReportPathFor(dumpPath_), email_->GetValue(),
                                  description_->GetValue(), &error))
        wxMessageBox(error, GetTitle(), wxOK | wxICON_WARNING, this);
}

void MainFrame::OnSendCheck(wxCommandEvent& /*event*/) {
    // Read only when Relaunch is pressed. It decides whether the upload happens, not whether the
    // application restarts.
    send_ = sendCheck_->GetValue();
}

void MainFrame::OnWhatsInIt(wxCommandEvent& /*event*/) {
    // The dialog is modal and lives on this stack frame, so it is gone before the handler returns.
    CrashReportDetails details(this);
    details.SetReportPath(ReportPathFor(dumpPath_), dumpPath_);
    details.ShowModal();
}

void MainFrame::OnRelaunch(wxCommandEvent& /*event*/) {
    // One upload per window: pressing again while it runs does nothing.
    if (link_) return;
    // Set before any branch, so OnUploadDone knows this close should restart; Cancel leaves it
    // false.
    relaunchWanted_ = true;
    if (!send_) {
        Relaunch();
        Close(true);
        return;
    }
    // The user's text goes into the report before the upload starts, so it travels with the
    // report.
    AppendUserData();
    // The sender shares the link so the upload can post its end to this window, and the destructor
    // detaches it if the window goes first.
    auto link = std::make_shared<UploadLink>(this);
    if (!sender_ || !sender_->Start(dumpPath_, link)) {
        // As after a failed upload: nothing is said, the application comes back.
        Relaunch();
        Close(true);
        return;
    }
    // Stored only after Start succeeds, so IsSending stays false and the guard above stays open
    // when nothing was started.
    link_ = std::move(link);
    // Only the checkbox and Relaunch are disabled here; the app-modal progress dialog holds back
    // the rest of the input.
    EnableForm(false);
    progress_ = new wxProgressDialog(GetTitle(), _("Sending crash report..."), 100, this,
                                     wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    // An existing timer is reused; each 50 ms tick pulses the progress bar once.
    if (!timer_) timer_ = std::make_unique<wxTimer>(this);
    timer_->Start(50);
}

void MainFrame::OnTimer(wxTimerEvent& /*event*/) {
    if (!progress_) return;
    ++pulses_;
    // Pulse returns false once the dialog's abort button has been pressed.
    if (progress_->Pulse()) return;
    // Cancelled by the user: the upload winds down and still reports its end.
    if (link_) link_->RequestStop();
    // link_ stays set, so the window keeps waiting for the done event, which then restarts and
    // closes as usual.
    StopProgress();
}

void MainFrame::OnUploadDone(wxCommandEvent& event) {
    // A done event with no link, such as a repeated one, is ignored.
    if (!link_) return;
    link_.reset();
    StopProgress();
    // The report was not sent: its files stay, and the user learns where.
    if (static_cast<UploadStatus>(event.GetInt()) != UploadStatus::kSent) {
        wxMessageBox(event.GetString(), GetTitle(), wxOK | wxICON_WARNING, this);
    }
    // Only a Relaunch press restarts; whether the upload got through makes no difference.
    if (relaunchWanted_) Relaunch();
    Close(true);
}

void MainFrame::OnCancel(wxCommandEvent& /*event*/) {
    // Closes with no upload and no restart, because relaunchWanted_ is still false.
    Close(true);
}

void MainFrame::Relaunch() {
    // An empty Relauncher makes restarting do nothing.
    if (relaunch_) relaunch_(appPath_);
}

void MainFrame::StopProgress() {
    // Resetting the timer stops and deletes it, so no further OnTimer tick arrives for a destroyed
    // dialog.
    timer_.reset();
    if (progress_) {
        // A window is ended with Destroy, not delete. Nulling the pointer makes OnTimer and later
        // StopProgress calls skip it.
        progress_->Destroy();
        progress_ = nullptr;
    }
}

void MainFrame::EnableForm(bool enable) {
    sendCheck_->Enable(enable);
    relaunchButton_->Enable(enable);
}

}  // namespace reporter
