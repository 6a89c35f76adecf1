#include "reporter/details_dialog.h"

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "reporter/core/zipexport.h"

namespace reporter {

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

void CrashReportDetails::OnInitDetails(wxInitDialogEvent& /*event*/) {
    text_->Clear();
    // A report that could not be written leaves the text empty.
    if (wxFileName::FileExists(reportPath_)) text_->LoadFile(reportPath_);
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
