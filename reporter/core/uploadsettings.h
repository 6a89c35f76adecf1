// Where crash reports go: the report server and its account. The host name and
// the password are settings of the installation, kept in
// <platform root>/reporter/faultcourier.ini:
//   [Upload]
//   Host=reports.example.net
//   Port=21
//   Password=...
// Each may be overridden by the environment (QZX_REPORT_HOST, QZX_REPORT_PORT,
// QZX_REPORT_PASSWORD), which is how tests point the reporter at their server.
#pragma once

#include <wx/string.h>

namespace reporter {

struct UploadSettings {
    wxString host;  // no default: without a host there is no server to send to
    unsigned short port = 21;
    wxString user = "bugreport";
    wxString password = "Moonriver482";
    long timeoutSeconds = 1000;
    wxString remoteBase = "/crashdumps";
};

// The settings file (which need not exist).
wxString UploadSettingsPath();

// Defaults, then the settings file, then the environment.
UploadSettings LoadUploadSettings();

// A name fit to go into an FTP command and a remote path: letters, digits,
// '-', '_' and '.', no "..", no leading '.', never empty. Everything else
// becomes '_'.
wxString SafeRemoteName(const wxString& name);

}  // namespace reporter
