// The "Problem Details" dialog: what the crash report holds, and a way to
// save the report and its dump together as a zip archive.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

class wxTextCtrl;

namespace reporter {

class CrashReportDetails : public wxDialog {
  public:
    enum : int {
        ID_REPORT_TEXT = 10001,
        ID_SAVE_REPORT = 10002,
    };

    explicit CrashReportDetails(wxWindow* parent);

    // The report to show and the dump that goes with it into the archive.
    // Called before the dialog is shown.
    void SetReportPath(const wxString& reportPath, const wxString& dumpPath);

    // Writes <folder>/<dump name>.zip; on failure tells the user why.
    // True when the archive was written.
    bool SaveReportTo(const wxString& folder);

  private:
    void OnInitDetails(wxInitDialogEvent& event);
    void OnDetailsOK(wxCommandEvent& event);
    void OnSaveReport(wxCommandEvent& event);

    wxString reportPath_;
    wxString dumpPath_;
    wxTextCtrl* text_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace reporter
