/*
 * Starts this test binary again through /proc/self/exe with a gtest filter and one extra
 * environment assignment, then waits for the child's exit status.
 */
#include "platform/testing/child.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace qzx_testing {

pid_t SpawnTestChild(const std::string& test, const char* variable, const std::string& value) {
    std::string assignment = std::string(variable) + "=" + value;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(assignment.data());
    env.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = 0;
    // The assignment, exe and filter strings must stay alive through the posix_spawn call; as
    // locals, they do.
    return ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()) == 0 ? pid : -1;
}

bool ChildSucceeded(pid_t pid) {
    int status = 0;
    // Only a normal exit with status 0 counts; a signal, a failed wait or pid -1 gives false.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace qzx_testing
