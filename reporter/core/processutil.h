// Helpers for the client applications: the running processes, finding and
// ending a process by its executable, a module's use in this process, running
// a program and waiting for it, and opening a file with its program.
#pragma once

#include <wx/string.h>

#include <sys/types.h>

#include <vector>

namespace reporter {

// Called once per running process with its id, a task id (always 0 here), its
// base name and the full path of its executable (empty when it cannot be
// read, for example for another user's process). Returning false stops the walk.
using ProcessCallback = bool (*)(pid_t pid, unsigned task, const wxString& baseName,
                                 const wxString& fullPath, void* userData);

// Walks /proc. False when it cannot be read.
bool EnumerateProcesses(ProcessCallback callback, void* userData);

// A process whose executable is exactly path wins; failing that, the first
// whose executable or base name has the same file name (letter case ignored),
// or whose file name is the searched one with the extension "exe".
bool FindProcessByPath(const wxString& path, pid_t* pid);

// Asks the process found for path to end (terminate signal). True when none
// runs or the signal was delivered; false when it could not be delivered.
bool KillProcessByPath(const wxString& path);

// How many modules of this process have that file name (letter case ignored);
// 0 when none is loaded.
int GetModuleUsageCount(const wxString& moduleName);

// Runs program with the argument vector (args[0] conventionally the program's
// own name), no shell and no inherited descriptors beyond the standard three,
// and waits for it. A program path without extension whose ".exe" exists runs
// that. Returns the exit code, 128 + the signal number when a signal ended it,
// or -1 when it could not be started.
int RunProcessAndWait(const wxString& program, const std::vector<wxString>& args);

// Starts the program the system's file types name for opening path, without
// waiting. False when there is none or it cannot be started.
bool OpenWithAssociatedProgram(const wxString& path);

}  // namespace reporter
