// The reporter's application object: command line, language, catalogs and
// the report window.
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/intl.h>

#include <memory>

namespace reporter {

class MainFrame;

class ReporterApp : public wxApp {
  public:
    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    const wxString& GetDumpPath() const { return dumpPath_; }
    const wxString& GetAppPath() const { return appPath_; }

    // Starts the client application again with the argument "restart".
    bool RelaunchApplication() const;

  private:
    wxString dumpPath_;
    wxString appPath_;
    std::unique_ptr<wxLocale> locale_;
    MainFrame* frame_ = nullptr;  // owned by the window system once created
};

// Whether the client wants the reporter's window: the boolean "ShowUI" of the
// user's configuration file, else the machine's; false when neither has it.
bool ReadShowUISetting(const wxString& userFile, const wxString& machineFile);

// ReadShowUISetting with this program's files: the user's default
// configuration file of "faultcourier", and "faultcourier.ini" in the
// "config" folder of the platform root.
bool ReadShowUISetting();

}  // namespace reporter
