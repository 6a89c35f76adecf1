/*
 * Tests for finding, enumerating and killing processes by executable path, running a program and
 * waiting for it, counting loaded modules, and opening a file through its MIME type. Child starts
 * a copy of /bin/sleep under a path the test chooses and waits until /proc shows that file
 * running, so the path lookups see what the test expects. The callbacks show how enumeration is
 * driven: return true to go on, false to stop, with the void* carrying the caller's state. Unique
 * adds this process's id to names so that nothing outside this run matches them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/mimetype.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "reporter/core/processutil.h"
#include "reporter/core/tests/testsupport.h"

// Passed to posix_spawn so each Child inherits the test's environment.
extern char** environ;

namespace reporter {
namespace {

using reportertest::Exists;
using reportertest::NewFolder;
using reportertest::ReadBytes;
using reportertest::WriteBytes;

// A long-running child whose executable is a copy of sleep under a name of
// the test's choice; ended and reaped when it goes out of scope.
class Child {
  public:
    explicit Child(const std::string& path) : exe(path) {
        std::filesystem::create_directories(std::filesystem::path(exe).parent_path());
        std::filesystem::copy_file("/bin/sleep", exe,
                                   std::filesystem::copy_options::overwrite_existing);
        std::string arg0 = exe, arg1 = "600";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        // argv[0] is the copy's own path, and 600 seconds outlasts any test; a failed spawn leaves
        // pid at -1, which the tests' ASSERT_GT catches and the destructor skips.
        if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
        // The child runs its own executable once /proc says so.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Until exec completes, /proc/<pid>/exe can still name the test binary, so this polls for
        // up to 60 seconds; the error_code overload returns an empty path instead of throwing
        // while the link is unreadable.
        std::string link = "/proc/" + std::to_string(pid) + "/exe";
        while (pid > 0 && std::filesystem::read_symlink(link, error) != exe &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~Child() {
        // Kills and reaps so no zombie is left; Wait sets pid to -1, so a child already waited for
        // is not signalled again.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            Wait();
        }
    }
    // Blocks until the child ends and returns the raw waitpid status, which callers decode with
    // WIFSIGNALED and WTERMSIG.
    int Wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    std::string exe;
    pid_t pid = -1;

  private:
    // Receives read_symlink's failures in the polling loop.
    std::error_code error;
};

// Returns true each time, so the count covers every process the enumeration visits.
bool CountAll(pid_t, unsigned, const wxString&, const wxString&, void* data) {
    ++*static_cast<int*>(data);
    return true;
}

// Returns false after the first call, so the count stays at 1 only if enumeration honours the
// stop.
bool StopAtFirst(pid_t, unsigned, const wxString&, const wxString&, void* data) {
    ++*static_cast<int*>(data);
    return false;
}

struct Own {
    wxString base, path;
};
// Skips other processes; for this one it records the base name and path and stops, expecting task
// 0 for the main thread.
bool FindOwn(pid_t pid, unsigned task, const wxString& base, const wxString& path, void* data) {
    if (pid != ::getpid()) return true;
    EXPECT_EQ(task, 0u);
    static_cast<Own*>(data)->base = base;
    static_cast<Own*>(data)->path = path;
    return false;
}

TEST(Processes, EnumerationSeesThisProcessAndStopsWhenAsked) {
    Own own;
    ASSERT_TRUE(EnumerateProcesses(FindOwn, &own));
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(own.path.utf8_string(), self);
    EXPECT_EQ(own.base.utf8_string(), std::filesystem::path(self).filename().string());
    int all = 0, first = 0;
    EnumerateProcesses(CountAll, &all);
    EnumerateProcesses(StopAtFirst, &first);
    EXPECT_GT(all, 1);
    EXPECT_EQ(first, 1);
}

// Names unique to this test process: other programs, other runs of these
// tests among them, must not answer to them.
std::string Unique(const std::string& name) {
    // For example "Tool" in process 4242 becomes "Tool4242".
    return name + std::to_string(::getpid());
}

TEST(Processes, AnExactPathWinsOverAMatchByName) {
    std::string dir = NewFolder("procs");
    const std::string tool = Unique("Tool"), runner = Unique("runner");
    // other runs TOOL<pid>.EXE in a different folder, so it matches exact's name once case is
    // ignored but not its path.
    Child other(dir + "/other/" + wxString(tool).Upper().utf8_string() + ".EXE");
    Child exact(dir + "/apps/" + tool + ".exe");
    Child plain(dir + "/bin/" + runner + ".exe");
    ASSERT_GT(other.pid, 0);
    ASSERT_GT(exact.pid, 0);
    ASSERT_GT(plain.pid, 0);

    pid_t pid = 0;
    ASSERT_TRUE(FindProcessByPath(wxString::FromUTF8(dir + "/apps/" + tool + ".exe"), &pid));
    EXPECT_EQ(pid, exact.pid);
    ASSERT_TRUE(FindProcessByPath(wxString::FromUTF8(other.exe), &pid));
    EXPECT_EQ(pid, other.pid);
    // By name only: some process of that file name, letter case ignored.
    wxString lower = wxString::FromUTF8(dir + "/elsewhere/" + tool + ".exe").Lower();
    // No process runs from the elsewhere folder, so only the case-insensitive match by file name
    // can succeed, and either of the two same-named children is accepted.
    ASSERT_TRUE(FindProcessByPath(lower, &pid));
    EXPECT_TRUE(pid == exact.pid || pid == other.pid);
    // A process runner<n>.exe answers to the name without extension.
    ASSERT_TRUE(FindProcessByPath(wxString::FromUTF8(dir + "/elsewhere/" + runner).Upper(), &pid));
    EXPECT_EQ(pid, plain.pid);
    EXPECT_FALSE(FindProcessByPath(wxString::FromUTF8(dir + "/apps/qzx-not-running"), &pid));
    // An empty path is refused even with a null out pointer.
    EXPECT_FALSE(FindProcessByPath("", nullptr));
}

TEST(Processes, KillByPathEndsTheProcessWithTheTerminateSignal) {
    std::string dir = NewFolder("procs");
    Child child(dir + "/kill/" + Unique("Victim") + ".exe");
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(KillProcessByPath(wxString::FromUTF8(child.exe)));
    // The status must show death by SIGTERM, not a normal exit or SIGKILL.
    int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // A path with no running process still counts as success.
    EXPECT_TRUE(KillProcessByPath(wxString::FromUTF8(dir + "/kill/qzx-not-running")));
}

TEST(Processes, RunAndWaitPassesTheArgumentsAsTheyAreAndReturnsTheExitCode) {
    std::string dir = NewFolder("run");
    // Each argument arrives whole: no shell splits or expands it.
    EXPECT_EQ(RunProcessAndWait("/bin/sh", {"sh", "-c", "test \"$1\" = 'a b;$HOME \"c\"'", "x",
                                            "a b;$HOME \"c\""}),
              0);
    // The child's exit code comes back unchanged.
    EXPECT_EQ(RunProcessAndWait("/bin/sh", {"sh", "-c", "exit 7"}), 7);
    // Death by signal is reported like a shell does: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(RunProcessAndWait("/bin/sh", {"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
    EXPECT_EQ(RunProcessAndWait(wxString::FromUTF8(dir + "/missing"), {"missing"}), -1);

    // A program named without extension runs its ".exe".
    WriteBytes(dir + "/prog.exe", "#!/bin/sh\nexit 5\n");
    // owner_all makes the script executable, so running "prog" reaches prog.exe and returns its
    // exit code 5.
    std::filesystem::permissions(dir + "/prog.exe", std::filesystem::perms::owner_all);
    EXPECT_EQ(RunProcessAndWait(wxString::FromUTF8(dir + "/prog"), {"prog"}), 5);

    // Descriptors of this process do not leak into the child.
    int fd = ::open("/dev/null", O_RDONLY);
    // 0 to 2 are taken by the standard streams, so the new descriptor is at least 3.
    ASSERT_GE(fd, 3);
    // The shell exits 0 only if that descriptor number is not open in the child.
    std::string test = "test ! -e /proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(RunProcessAndWait("/bin/sh", {"sh", "-c", wxString::FromUTF8(test)}), 0);
    ::close(fd);
}

TEST(Processes, ModuleUsageCountsLoadedModulesByFileName) {
    // libc is loaded by this process, so it counts once, matched by file name with case ignored.
    EXPECT_EQ(GetModuleUsageCount("libc.so.6"), 1);
    EXPECT_EQ(GetModuleUsageCount("LIBC.SO.6"), 1);
    EXPECT_EQ(GetModuleUsageCount("qzx-no-such-module.so"), 0);
}

TEST(Processes, OpenWithAssociatedProgramRunsTheOpenCommandOfTheType) {
    std::string dir = NewFolder("open");
    std::string file = dir + "/report.qzxreport";
    WriteBytes(file, "opened");
    std::string copy = dir + "/copy.txt";
    // The list ends with an entry without a type.
    const wxFileTypeInfo types[] = {
        wxFileTypeInfo("application/x-qzx-test-report", wxString::FromUTF8("cp %s " + copy),
                       wxString(), "test report", "qzxreport", nullptr),
        wxFileTypeInfo()};
    // AddFallbacks reads the array up to the empty entry; the open command copies the file to
    // copy.txt, which shows the command ran.
    wxTheMimeTypesManager->AddFallbacks(types);
    ASSERT_TRUE(OpenWithAssociatedProgram(wxString::FromUTF8(file)));
    // The open command may run without being waited for, so the copy is polled for up to two
    // minutes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (ReadBytes(copy) != "opened" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ReadBytes(copy), "opened");
    // A file of an unregistered type, and one with no extension, are both refused.
    EXPECT_FALSE(OpenWithAssociatedProgram(wxString::FromUTF8(dir + "/x.qzx-unknown-type")));
    EXPECT_FALSE(OpenWithAssociatedProgram(wxString::FromUTF8(dir + "/no-extension")));
}

}  // namespace
}  // namespace reporter
