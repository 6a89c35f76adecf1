/*
 * Runs Ghostscript as a child process on a PostScript file, with its standard output and error
 * joined in one pipe that the parent reads to the end before waiting for the child. The combined
 * text is then scanned line by line, both for the page count that the trailing `-c` code prints
 * and for Ghostscript's error markers.
 */
#include "peers/pshost/gsrun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace peers {

GsResult RunGhostscript(const std::string& path) {
    GsResult result;
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the child except where dup2 puts the write end on
    // descriptors 1 and 2; a failed pipe returns a result whose ran is false.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // After the job, gs tells how many pages its device put out.
    std::vector<std::string> args = {"gs",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-sDEVICE=nullpage",
                                     path,
                                     "-c",
                                     "(QZX-PAGES ) print currentpagedevice "
                                     "/PageCount get =="};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, "gs", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (started != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as not ran, with exitCode -1.
    result.ran = WIFEXITED(status);
    result.exitCode = result.ran ? WEXITSTATUS(status) : -1;
    for (std::size_t at = 0; at < result.output.size();) {
        std::size_t end = result.output.find('\n', at);
        if (end == std::string::npos) end = result.output.size();
        const std::string line = result.output.substr(at, end - at);
        // The prefix "QZX-PAGES " is 10 characters long, so "QZX-PAGES 3" yields 3; a later such
        // line overwrites an earlier one.
        if (line.rfind("QZX-PAGES ", 0) == 0) result.pages = std::atoi(line.c_str() + 10);
        if (line.find("Error:") != std::string::npos || line.rfind("Unrecoverable", 0) == 0)
            result.error = true;
        // A last line without a newline sets end to the size, so at passes the size and the loop
        // stops.
        at = end + 1;
    }
    return result;
}

}  // namespace peers
