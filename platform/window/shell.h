// The shell's "open this" call. Nothing is started: every call is recorded
// and reported as done, so that tests can see what the system asked to open.
#pragma once

#include <string>
#include <vector>

#include "platform/window/window.h"

// Above 32 means success, as on the platform; ERROR_FILE_NOT_FOUND (2) for a
// null or empty file.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT show);

// The help viewer. Nothing opens: every call is recorded (see
// TakeHtmlHelpCalls) and answered with a window of its own, as the viewer
// answers one it opened; null for a missing file name.
inline constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
inline constexpr UINT HH_HELP_CONTEXT = 0x000F;
HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);

namespace platform {

struct HtmlHelpCall {
    HWND caller;
    std::u16string file;
    UINT command;
    DWORD_PTR data;
};

// The calls since the last time they were taken, oldest first.
std::vector<HtmlHelpCall> TakeHtmlHelpCalls();

struct ShellExecution {
    HWND owner;
    std::u16string verb;
    std::u16string file;
    std::u16string parameters;
    std::u16string directory;
    INT show;
};

// The calls since the last time they were taken, oldest first.
std::vector<ShellExecution> TakeShellExecutions();

}  // namespace platform
