// Starting programs and following them through process handles.
//
// A program is started from an argument vector, never through a shell, so no
// argument is ever quoted or split. Every started child is reaped by the
// platform (a thread per child waits for it), whether or not its handle is
// waited on or closed, so no child is left a zombie.
#pragma once

#include <string>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/win32.h"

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

// Only the size is read; the window and console fields a caller may fill are
// for a display this platform does not have.
struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwFlags;
    WORD wShowWindow;
};

// The platform's process start with a command line: `commandLine` is split
// into the child's argument vector by the platform's rules (see
// platform::SplitCommandLine) and the program started from that vector, no
// shell in between. `applicationName` is required (no search). Security
// attributes and an environment block are not supported (they must be null:
// the child gets the caller's environment); inheritHandles is ignored (the
// child gets only its standard handles). `currentDirectory` (null: the
// caller's) must name an existing folder (else ERROR_DIRECTORY). A
// `startupInfo` whose size field is not the structure's gives
// ERROR_INVALID_PARAMETER. Other errors as CreateProcessArgvW.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* info);

inline constexpr DWORD ERROR_DIRECTORY = 267;

// STILL_ACTIVE while the child runs; afterwards its exit status, or 128 + the
// signal that ended it.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// Kills the child (SIGKILL) unless it has ended already; `exitCode` is not
// passed on, the exit code then reads 128 + 9.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

namespace platform {

// The argument vector of a command line, by the platform's rules: arguments
// are separated by blanks and tabs; a double quote starts or ends a quoted
// part (blanks in it belong to the argument); 2n backslashes before a double
// quote give n backslashes, 2n+1 give n and a literal quote; other
// backslashes are literal. The first argument (the program) ends at the
// closing quote, or at the first blank when it is not quoted.
std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine);

// The argument as one argument of a command line: unchanged when it has no
// blank, tab, newline or double quote and is not empty; else quoted so that
// SplitCommandLine gives it back exactly.
std::u16string QuoteArgument(const std::u16string& argument);

}  // namespace platform
