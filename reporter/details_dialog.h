// The "Problem Details" dialog: what the crash report holds, and a way to
// save the report and its dump together as a zip archive.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

#include <memory>

class wxTextCtrl;

namespace reporter {

class ReportLoad;

class CrashReportDetails : public wxDialog {
  public:
    enum : int {
        ID_REPORT_TEXT = 10001,
        ID_SAVE_REPORT = 10002,
    };

    explicit CrashReportDetails(wxWindow* parent);
    ~CrashReportDetails() override;

    // The report to show and the dump that goes with it into the archive.
    // Called before the dialog is shown.
    void SetReportPath(const wxString& reportPath, const wxString& dumpPath);

    // Writes <folder>/<dump name>.zip; on failure tells the user why.
    // True when the archive was written.
    bool SaveReportTo(const wxString& folder);

    // True once the report's text, or why it is not shown, is in the dialog.
    // The report is read on a thread of its own when the dialog starts.
    bool IsReportShown() const { return shown_; }

  private:
    friend class ReportLoad;
    void OnInitDetails(wxInitDialogEvent& event);
    void ShowReport(const wxString& text);
    void OnDetailsOK(wxCommandEvent& event);
    void OnSaveReport(wxCommandEvent& event);

    wxString reportPath_;
    wxString dumpPath_;
    wxTextCtrl* text_ = nullptr;
    std::shared_ptr<ReportLoad> load_;
    bool shown_ = false;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace reporter
