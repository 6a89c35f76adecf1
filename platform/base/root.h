// The one directory under which all persistent platform state lives: registry
// hives, printers and their data, lock files and shared blocks, endpoints.
#pragma once

#include <string>

namespace platform {

// The environment variable that names the root.
inline constexpr const char* kRootVariable = "QZX_ROOT";

// The root directory ($QZX_ROOT, else a per-user default under
// $XDG_STATE_HOME or ~/.local/state, or /tmp/qzx-<uid> without a home),
// created on demand. Read anew on each call, so a test can point a process
// at its own root. A default root is taken only when it is a folder of the
// user's own that no one else may write, never a link; otherwise empty, with
// a message naming QZX_ROOT on standard error.
std::string PlatformRoot();

// PlatformRoot()/part, with the folder created (mode 0700); in a default
// root, the folders of part held to the root's terms. Empty on failure.
std::string PlatformDir(const std::string& part);

// The call that makes the root's folders: mkdir until the platform's
// file-call wrapper (kernel/sysio.cpp) puts its own in place as the library
// loads, so that a fault armed there reaches these folders too.
using RootMakeDirCall = int (*)(const char* path, unsigned mode);
void SetRootMakeDir(RootMakeDirCall call);

}  // namespace platform
