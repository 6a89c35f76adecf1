// The report window: tells the user which application failed, takes an
// optional description and e-mail address, and sends the report and restarts
// the application, or just closes.
#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <functional>
#include <memory>

#include "reporter/upload.h"

class wxCheckBox;
class wxButton;
class wxProgressDialog;
class wxTextCtrl;

namespace reporter {

// Control ids of the window.
enum : int {
    ID_SEND_REPORT = 10002,
    ID_DESCRIPTION = 10003,
    ID_EMAIL = 10004,
    ID_WHATS_IN_IT = 10005,
};

// The address the "Privacy Policy" link opens.
inline constexpr const char* kPrivacyPolicyUrl = "https://www.qzx.example/privacy#information";

// Starts the client application again; true when it was started.
using Relauncher = std::function<bool(const wxString& appPath)>;

// The name the window calls the failed application by.
wxString DisplayName(const wxString& appPath);

// The window's 48 x 48 picture.
wxBitmap GetReportBitmap();

class MainFrame : public wxFrame {
  public:
    MainFrame(const wxString& dumpPath, const wxString& appPath,
              std::unique_ptr<ReportSender> sender, Relauncher relaunch);
    ~MainFrame() override;

    const wxString& GetDisplayName() const { return displayName_; }
    bool IsSending() const { return link_ != nullptr; }
    wxProgressDialog* GetProgressDialog() const { return progress_; }
    int GetPulseCount() const { return pulses_; }

  private:
    void CreateControls();
    void WriteReportModuleInfo();
    void AppendUserData();

    void OnTimer(wxTimerEvent& event);
    void OnUploadDone(wxCommandEvent& event);
    void OnSendCheck(wxCommandEvent& event);
    void OnRelaunch(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnWhatsInIt(wxCommandEvent& event);

    void Relaunch();
    void StopProgress();
    void EnableForm(bool enable);

    // The framework's log output stays off while the window exists.
    wxLogNull noLog_;
    wxString dumpPath_;
    wxString appPath_;
    std::unique_ptr<ReportSender> sender_;
    Relauncher relaunch_;
    // Owned by the window hierarchy (a child of this frame); null when not shown.
    wxProgressDialog* progress_ = nullptr;
    // The running upload; null until sending starts and again once it has ended.
    std::shared_ptr<UploadLink> link_;
    std::unique_ptr<wxTimer> timer_;
    bool send_ = true;
    bool relaunchWanted_ = false;
    int pulses_ = 0;
    wxString displayName_;
    wxCheckBox* sendCheck_ = nullptr;
    wxButton* relaunchButton_ = nullptr;
    wxTextCtrl* description_ = nullptr;
    wxTextCtrl* email_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace reporter
