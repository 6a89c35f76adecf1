// Starting programs and following them through process handles.
//
// A program is started from an argument vector, never through a shell, so no
// argument is ever quoted or split. Every started child is reaped by the
// platform (a thread per child waits for it), whether or not its handle is
// waited on or closed, so no child is left a zombie.
#pragma once

#include "platform/handle.h"
#include "platform/win32.h"

// Creation flags.
// The child runs in a session of its own with standard input, output and error
// on /dev/null: it outlives the caller's terminal and never holds the
// caller's pipes open.
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;

inline constexpr DWORD STILL_ACTIVE = 259;

struct PROCESS_INFORMATION {
    HANDLE hProcess;  // waitable; signalled when the child has ended
    HANDLE hThread;   // always null: threads of other processes are not handed out
    DWORD dwProcessId;
    DWORD dwThreadId;  // 0
};

// Starts `applicationName` (a path, not searched for) with `argv` (argv[0]
// first, null-terminated; null gives the application name alone) and the
// caller's environment and folder. Errors: ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ERROR_INVALID_PARAMETER (a flag
// other than DETACHED_PROCESS), ERROR_NO_UNICODE_TRANSLATION (an argument
// that is not valid UTF-16). The caller closes info->hProcess.
BOOL CreateProcessArgvW(LPCWSTR applicationName, const LPCWSTR* argv, DWORD creationFlags,
                        PROCESS_INFORMATION* info);

// STILL_ACTIVE while the child runs; afterwards its exit status, or 128 + the
// signal that ended it.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// Kills the child (SIGKILL) unless it has ended already; `exitCode` is not
// passed on, the exit code then reads 128 + 9.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
