#include "reporter/details_dialog.h"

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "reporter/core/reportfile.h"
#include "reporter/core/zipexport.h"

namespace reporter {

// The meeting point of the dialog and the thread that reads its report. The
// dialog detaches itself when it goes or starts another read; after that
// nothing reaches it.
class ReportLoad {
  public:
    explicit ReportLoad(CrashReportDetails* dialog) : dialog_(dialog) {}

    void Detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        dialog_ = nullptr;
    }

    // Shows the text on the dialog's thread, while the dialog is there. A
    // queued call dies with the dialog, and the dialog cannot go while the
    // lock is held.
    void Deliver(const wxString& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dialog_) dialog_->CallAfter(&CrashReportDetails::ShowReport, text.Clone());
    }

  private:
    std::mutex mutex_;
    CrashReportDetails* dialog_;  // guarded by mutex_
};

namespace {

// What the dialog shows of the report: its text, nothing when there is none
// (it could not be written), or why it is not shown.
wxString ReportText(const wxString& path) {
    std::string bytes;
    wxString error;
    switch (ReadReport(path, &bytes, &error)) {
        case ReportRead::kMissing:
            return wxString();
        case ReportRead::kRefused:
            return error;
        case ReportRead::kRead:
            break;
    }
    const wxString text = wxString::FromUTF8(bytes);
    // Bytes that are not UTF-8 are still shown, one character each.
    return text.empty() && !bytes.empty() ? wxString(bytes.data(), wxConvISO8859_1, bytes.size())
                                          : text;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CrashReportDetails, wxDialog)
    EVT_INIT_DIALOG(CrashReportDetails::OnInitDetails)
    EVT_BUTTON(wxID_OK, CrashReportDetails::OnDetailsOK)
    EVT_BUTTON(CrashReportDetails::ID_SAVE_REPORT, CrashReportDetails::OnSaveReport)
wxEND_EVENT_TABLE()
    // clang-format on

    CrashReportDetails::CrashReportDetails(wxWindow* parent) {
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, wxID_ANY, _("Problem Details"), wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxBORDER_SIMPLE, "dialog");

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    text_ = new wxTextCtrl(this, ID_REPORT_TEXT, wxEmptyString, wxDefaultPosition, wxSize(350, 200),
                           wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
    sizer->Add(text_, 0, wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    sizer->Add(buttons, 0, wxALL | wxEXPAND, 5);
    buttons->Add(new wxButton(this, ID_SAVE_REPORT, _("Save crash report to a file"),
                              wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"));
    buttons->AddButton(new wxButton(this, wxID_OK, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    0, wxDefaultValidator, "button"));
    buttons->Realize();

    sizer->Fit(this);
    Centre(wxBOTH);
}

void CrashReportDetails::SetReportPath(const wxString& reportPath, const wxString& dumpPath) {
    reportPath_ = reportPath;
    dumpPath_ = dumpPath;
}

CrashReportDetails::~CrashReportDetails() {
    if (load_) load_->Detach();
}

void CrashReportDetails::OnInitDetails(wxInitDialogEvent& /*event*/) {
    text_->Clear();
    shown_ = false;
    if (load_) load_->Detach();
    load_ = std::make_shared<ReportLoad>(this);
    // Whatever lies beside the dump, reading it must not hold the window.
    try {
        std::thread([load = load_, path = reportPath_.Clone()] {
            load->Deliver(ReportText(path));
        }).detach();
    } catch (const std::exception&) {
        ShowReport(ReportText(reportPath_));  // no thread: the report is small or refused
    }
}

void CrashReportDetails::ShowReport(const wxString& text) {
    text_->ChangeValue(text);
    shown_ = true;
}

void CrashReportDetails::OnDetailsOK(wxCommandEvent& /*event*/) {
    EndModal(wxID_OK);
}

void CrashReportDetails::OnSaveReport(wxCommandEvent& /*event*/) {
    wxDirDialog chooser(this, _("Choose a folder"), wxEmptyString, wxDD_DEFAULT_STYLE,
                        wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    if (chooser.ShowModal() != wxID_OK) return;
    SaveReportTo(chooser.GetPath());
}

bool CrashReportDetails::SaveReportTo(const wxString& folder) {
    wxString error;
    if (ExportReportZip(ZipPathFor(folder, dumpPath_), reportPath_, dumpPath_, &error)) return true;
    wxMessageBox(error, GetTitle(), wxOK | wxICON_ERROR, this);
    return false;
}

}  // namespace reporter
