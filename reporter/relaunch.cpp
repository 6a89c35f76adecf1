/*
 * Starts the crashed application again as an unwaited child through posix_spawn, with the argument
 * "restart" and this process's environment, once its path passes the checks.
 */
#include "reporter/relaunch.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace reporter {

pid_t StartRestart(const wxString& path) {
    const std::string file(path.utf8_str());
    if (file.empty() || file.front() != '/') return 0;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    if (::access(file.c_str(), X_OK) != 0) return 0;

    // posix_spawn takes mutable char* arguments, hence the copies; argv[0] is the program's own
    // path.
    std::string program = file;
    std::string restart = "restart";
    char* argv[] = {program.data(), restart.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, file.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    return child;
}

bool RelaunchApplication(const wxString& path) {
    return StartRestart(path) != 0;
}

}  // namespace reporter
