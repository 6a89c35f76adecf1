// Restarting the client application after its crash.
#pragma once

#include <sys/types.h>

#include <wx/string.h>

namespace reporter {

// Starts the program at `path` with the one argument "restart", without
// waiting for it. The path must be absolute and name an executable regular
// file; it is run as it stands (no shell, no splitting). Returns the child's
// process id, or 0 when nothing was started.
pid_t StartRestart(const wxString& path);

// StartRestart, for callers that do not wait for the child: true when started.
bool RelaunchApplication(const wxString& path);

}  // namespace reporter
