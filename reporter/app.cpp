/*
 * Runs the reporter as a wxWidgets application. The command line gives the crash dump and the
 * client's path. OnInit then sets up image handlers, the language and catalogs, and opens the main
 * frame with an FTP sender built from the upload settings and a relaunch callback.
 * ReadShowUISetting reads the boolean ShowUI from a user file and a machine file.
 */
#include "reporter/app.h"

#include <wx/fileconf.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "platform/base/root.h"
#include "reporter/catalogs.h"
#include "reporter/core/uploadsettings.h"
#include "reporter/language.h"
#include "reporter/main_frame.h"
#include "reporter/relaunch.h"

namespace reporter {

void ReporterApp::OnInitCmdLine(wxCmdLineParser& parser) {
    wxApp::OnInitCmdLine(parser);
    // Both parameters are positional and, with no flags given, mandatory; the dump comes first and
    // the path to restart second.
    parser.AddParam("crash dump file", wxCMD_LINE_VAL_STRING);
    parser.AddParam("app's full path to restart", wxCMD_LINE_VAL_STRING);
}

bool ReporterApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    if (!wxApp::OnCmdLineParsed(parser)) return false;
    dumpPath_ = parser.GetParam(0);
    appPath_ = parser.GetParam(1);
    // An empty dump path makes parsing fail, and with it wxApp::OnInit, so the program stops
    // before any window exists.
    return !dumpPath_.empty();
}

bool ReporterApp::OnInit() {
    if (!wxApp::OnInit()) return false;  // parses the command line

    // The handlers are added only when BMP or XPM is missing, so a set that is already present is
    // not registered twice.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP) || !wxImage::FindHandler(wxBITMAP_TYPE_XPM)) {
        wxInitAllImageHandlers();
    }

    const wxString executable = wxStandardPaths::Get().GetExecutablePath();
    {
        // A language the system has no locale for still gets our texts;
        // the framework's complaint about it is not for the user.
        wxLogNull quiet;
        const int language = DetectLanguage();
        // The locale lives in a member so it stays in force for the whole run. The catalogs are
        // loaded after Init so that the numeric "C" format they set is not undone by the locale.
        locale_ = std::make_unique<wxLocale>();
        locale_->Init(language, wxLOCALE_LOAD_DEFAULT);
        LoadMessageCatalogs(language, executable);
    }

    frame_ =
        new MainFrame(dumpPath_, appPath_, MakeFtpSender(LoadUploadSettings()),
                      [](const wxString& path) { return reporter::RelaunchApplication(path); });
    SetTopWindow(frame_);
    frame_->Show(true);
    return true;
}

bool ReporterApp::RelaunchApplication() const {
    return reporter::RelaunchApplication(appPath_);
}

bool ReadShowUISetting(const wxString& userFile, const wxString& machineFile) {
    wxLogNull quiet;
    wxFileConfig config("faultcourier", "QZX Rel3", userFile, machineFile,
                        wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
    bool show = false;
    // This is true only when the key is found and reads as true; a missing key or unreadable files
    // give false.
    return config.Read("ShowUI", &show, false) && show;
}

bool ReadShowUISetting() {
    const std::string folder = platform::PlatformDir("config");
    // With no platform config folder, an empty machine file name is passed on.
    const wxString machineFile =
        folder.empty() ? wxString() : wxString::FromUTF8(folder + "/faultcourier.ini");
    return ReadShowUISetting(wxFileConfig::GetLocalFileName("faultcourier"), machineFile);
}

}  // namespace reporter
