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

namespace platform {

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
