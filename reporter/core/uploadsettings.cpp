/*
 * Builds the upload settings in three layers: the struct's defaults, then the [Upload] keys of the
 * INI file under the platform root, then environment variables, each later layer overriding the
 * earlier. It also turns any name into one made only of letters, digits, '-', '_' and '.'.
 */
#include "reporter/core/uploadsettings.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include "platform/base/root.h"

namespace reporter {
namespace {

// Accepts only 1 to 65535; on failure the port is left as it was, so a bad value keeps the earlier
// layer's port.
bool ParsePort(const wxString& text, unsigned short* port) {
    unsigned long value = 0;
    if (!text.ToULong(&value) || value == 0 || value > 65535) return false;
    *port = static_cast<unsigned short>(value);
    return true;
}

}  // namespace

wxString UploadSettingsPath() {
    const std::string root = platform::PlatformRoot();
    // Without a root the path is empty, the file check fails, and only the defaults and the
    // environment apply.
    if (root.empty()) return {};
    return wxString::FromUTF8(root) + "/reporter/faultcourier.ini";
}

UploadSettings LoadUploadSettings() {
    wxLogNull quiet;
    UploadSettings settings;
    wxString path = UploadSettingsPath();
    if (wxFileName::FileExists(path)) {
        wxFileInputStream in(path);
        if (in.IsOk()) {
            wxFileConfig config(in);
            config.Read("/Upload/Host", &settings.host);
            config.Read("/Upload/Password", &settings.password);
            wxString port;
            if (config.Read("/Upload/Port", &port)) ParsePort(port, &settings.port);
        }
    }
    wxString value;
    if (wxGetEnv("QZX_REPORT_HOST", &value)) settings.host = value;
    if (wxGetEnv("QZX_REPORT_PASSWORD", &value)) settings.password = value;
    if (wxGetEnv("QZX_REPORT_PORT", &value)) ParsePort(value, &settings.port);
    return settings;
}

wxString SafeRemoteName(const wxString& name) {
    wxString safe;
    for (wxUniChar c : name) {
        wxUint32 v = c.GetValue();
        bool ok = (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9') ||
                  v == '-' || v == '_' || v == '.';
        safe += ok ? c : wxUniChar('_');
    }
    // Repeats until no pair remains: "..." becomes "_.." after one pass and "__." after the next.
    while (safe.Replace("..", "_.") != 0) {
    }
    if (safe.StartsWith(".")) safe[0] = '_';
    if (safe.empty()) safe = "_";
    return safe;
}

}  // namespace reporter
