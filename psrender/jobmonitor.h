// Starting the controller's job monitor at document start.
//
// The monitor is an outside library, "qvjm.dll", beside the plug-in, started
// through the system's "rundll32.exe" at its entry point "autorun". It is
// started only for a real user: never for the local system account, so a
// print service never starts a program on a desktop nobody sits at.
#pragma once

#include <string>

#include "platform/base/win32.h"
#include "platform/kernel/module.h"

namespace psrender {

// Opens HKEY_CURRENT_USER "SOFTWARE\QZX\JOB MONITOR", creating it (empty) when
// it is missing and create is true. True when the key is there afterwards.
bool EnsureJobMonitorKey(bool create);

// True when the process runs as the local system account: the token's
// account is the well-known system SID or is named SYSTEM, or the account
// cannot be determined; or the user name says SYSTEM.
bool RunsAsSystemAccount();

// How the monitor is started: the program, the command line (program and
// library quoted where they need it) and the folder it runs in.
struct JobMonitorStart {
    std::u16string application;
    std::u16string commandLine;
    std::u16string folder;
};

// The start of the monitor beside the plug-in file pluginPath, through the
// rundll32.exe of systemFolder. False when a path would not fit the
// platform's limits (MAX_PATH for the paths, 32767 characters for the
// command line): such a path is refused rather than cut.
bool BuildJobMonitorStart(const std::u16string& pluginPath, const std::u16string& systemFolder,
                          JobMonitorStart* start);

// Starts the monitor for the plug-in file pluginPath: not for the system
// account, only with the user's key and the library in place. The process's
// handle is closed at once; the platform reaps the child. True when the
// process was created.
bool LaunchJobMonitorBeside(const std::u16string& pluginPath);

// The same for the plug-in module's own file.
bool LaunchJobMonitor(HMODULE plugin);

}  // namespace psrender
