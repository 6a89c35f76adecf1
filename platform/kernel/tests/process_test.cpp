/*
 * Tests process creation through the Windows-style calls on Linux. The test binary starts itself
 * as a child filtered to ProcessChild.Reports, which writes its argument vector, whether it leads
 * its own session and where its stdout points to a file the parent reads back, then exits with 7.
 * A normal test run skips that child test, because the child recognizes itself only by the argv[0]
 * "child name". Other tests cover termination codes, reaping a child whose handle is closed at
 * once, refusal errors, and the command-line split and quote rules.
 */
#include "platform/kernel/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/root.h"
#include "platform/kernel/sync.h"

namespace {

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::u16string SelfPath() {
    // /proc/self/exe resolves to the running binary, so the child is this same test program.
    return Wide(std::filesystem::read_symlink("/proc/self/exe"));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The child: runs as "<exe> --gtest_filter=ProcessChild.Reports <out file> ...".
// It writes its argument vector, whether it leads a session of its own and
// where its standard output goes, then exits with 7.
TEST(ProcessChild, Reports) {
    // /proc/self/cmdline holds argv as NUL-terminated strings placed back to back.
    std::string cmdline = ReadFile("/proc/self/cmdline");
    // The parent names its child "child name".
    if (cmdline.rfind(std::string("child name\0", 11), 0) != 0)
        GTEST_SKIP() << "runs only as the child of a process test";
    // The output path is the argument right after the one containing the filter. For "child
    // name\0--gtest_filter=ProcessChild.Reports\0/r/args\0…", `first` is the index of "/r/args"
    // and `out` ends at the next NUL.
    std::size_t first = cmdline.find('\0', cmdline.find("ProcessChild.Reports")) + 1;
    std::string out = cmdline.substr(first, cmdline.find('\0', first) - first);
    std::ofstream file(out, std::ios::binary);
    // session is 1 only when getsid equals getpid, that is, when this process leads its own
    // session; fd 1's link shows where stdout goes.
    file << cmdline << "|session=" << (::getsid(0) == ::getpid())
         << "|stdout=" << std::filesystem::read_symlink("/proc/self/fd/1").string();
    file.close();
    std::error_code ignored;
    std::filesystem::remove_all(platform::PlatformRoot(), ignored);  // this child's own root
    // std::exit ends the child with 7, the code the parent checks, instead of returning to gtest.
    std::exit(7);
}

// Only hProcess is closed, because the tests expect hThread to stay null.
struct Started {
    PROCESS_INFORMATION info{};
    BOOL ok = FALSE;
    ~Started() {
        if (info.hProcess) CloseHandle(info.hProcess);
    }
};

// The vector holds a space, quotes, a non-ASCII character and an empty string, which must reach
// the child unchanged because no command line is built from them.
void StartSelf(Started& s, const std::string& out, DWORD flags) {
    std::u16string exe = SelfPath();
    std::u16string filter = u"--gtest_filter=ProcessChild.Reports";
    std::u16string file = Wide(out);
    const char16_t* argv[] = {u"child name", filter.c_str(), file.c_str(), u"a b",
                              u"\"q\"",      u"\u00fc",      u"",          nullptr};
    s.ok = CreateProcessArgvW(exe.c_str(), argv, flags, &s.info);
}

TEST(Process, PassesTheArgumentVectorAsItIsAndReportsTheExitCode) {
    std::string out = platform::PlatformRoot() + "/args";
    Started s;
    StartSelf(s, out, 0);
    ASSERT_TRUE(s.ok);
    // No thread handle is returned.
    EXPECT_EQ(s.info.hThread, nullptr);
    EXPECT_GT(s.info.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(s.info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(s.info.hProcess, &code));
    EXPECT_EQ(code, 7u);
    // 47 is "child name" (10) + NUL + the 35-character filter + NUL. 13 is "\0a b\0\"q\"\0" (9) +
    // ü as the UTF-8 bytes C3 BC + its NUL + one more NUL for the empty argument. session=0
    // because a child started without flags shares the parent's session.
    std::string expected = std::string("child name\0--gtest_filter=ProcessChild.Reports\0", 47) +
                           out + std::string("\0a b\0\"q\"\0\xc3\xbc\0\0", 13) +
                           "|session=0|stdout=";
    EXPECT_EQ(ReadFile(out).substr(0, expected.size()), expected);
}

TEST(Process, DetachedChildLeadsItsOwnSessionWithoutTheCallersStreams) {
    std::string out = platform::PlatformRoot() + "/detached";
    Started s;
    StartSelf(s, out, DETACHED_PROCESS);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(WaitForSingleObject(s.info.hProcess, 30000), WAIT_OBJECT_0);
    std::string report = ReadFile(out);
    // With DETACHED_PROCESS the child leads a new session and its stdout is /dev/null.
    EXPECT_NE(report.find("|session=1|stdout=/dev/null"), std::string::npos) << report;
}

TEST(Process, TerminateAndTheExitCodeWhileRunning) {
    Started s;
    const char16_t* argv[] = {u"sleep", u"30", nullptr};
    s.ok = CreateProcessArgvW(u"/bin/sleep", argv, 0, &s.info);
    ASSERT_TRUE(s.ok);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(s.info.hProcess, &code));
    // A running process reports STILL_ACTIVE, and a 10 ms wait times out.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(s.info.hProcess, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateProcess(s.info.hProcess, 1));
    EXPECT_EQ(WaitForSingleObject(s.info.hProcess, 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(s.info.hProcess, &code));
    // The requested code 1 is not what is reported: the process ends by signal 9, and its exit
    // code reads as 128 + 9 = 137.
    EXPECT_EQ(code, 128u + 9u);
    EXPECT_TRUE(TerminateProcess(s.info.hProcess, 1));  // ended: nothing to do
}

TEST(Process, ChildIsReapedWhenItsHandleIsClosedAtOnce) {
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessArgvW(u"/bin/true", nullptr, 0, &info));
    // Closing the handle at once must not leave a zombie. The loop polls /proc for up to 500 × 10
    // ms = 5 s until the pid is gone.
    CloseHandle(info.hProcess);
    std::string proc = "/proc/" + std::to_string(info.dwProcessId);
    for (int i = 0; i < 500 && std::filesystem::exists(proc); ++i) Sleep(10);
    EXPECT_FALSE(std::filesystem::exists(proc)) << "left a zombie";
}

TEST(Process, RefusesWhatCannotStart) {
    std::string text = platform::PlatformRoot() + "/not-a-program";
    std::ofstream(text) << "data";
    ::chmod(text.c_str(), 0600);
    std::string script = platform::PlatformRoot() + "/bad-format";
    std::ofstream(script) << "\x01\x02\x03\x04";
    ::chmod(script.c_str(), 0700);
    // The cases work out as follows. A 0600 file cannot be executed, so it gives
    // ERROR_ACCESS_DENIED. A 0700 file of random bytes gives ERROR_BAD_EXE_FORMAT. Flag value 0x10
    // and a null program are parameter errors. An argument holding a lone surrogate cannot be
    // converted.
    std::u16string wideText = Wide(text), wideScript = Wide(script);
    const char16_t badUtf16[] = {u'a', 0xD800, 0};
    const char16_t* badArgv[] = {badUtf16, nullptr};
    struct Case {
        const char16_t* program;
        const char16_t* const* argv;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {u"/nonexistent/program", nullptr, 0, ERROR_FILE_NOT_FOUND},
        {wideText.c_str(), nullptr, 0, ERROR_ACCESS_DENIED},
        {wideScript.c_str(), nullptr, 0, ERROR_BAD_EXE_FORMAT},
        {u"/bin/true", nullptr, 0x10, ERROR_INVALID_PARAMETER},
        {nullptr, nullptr, 0, ERROR_INVALID_PARAMETER},
        {u"/bin/true", badArgv, 0, ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const auto& c : cases) {
        PROCESS_INFORMATION info{};
        SetLastError(0);
        EXPECT_FALSE(CreateProcessArgvW(c.program, c.argv, c.flags, &info));
        EXPECT_EQ(GetLastError(), c.error);
        // On failure the output record stays zeroed, so no handle needs closing.
        EXPECT_EQ(info.hProcess, nullptr);
    }
    DWORD code = 0;
    // A handle value not obtained from any call is refused with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(GetExitCodeProcess(reinterpret_cast<HANDLE>(4000), &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace

TEST(Process, CommandLinesSplitAndQuoteByThePlatformRules) {
    // Backslashes are literal unless they come before a quote. In "c\\", the two backslashes
    // become one and the quote closes the argument. In "d\"e", the backslash escapes the quote. An
    // empty pair gives an empty argument, and a doubled quote inside quotes gives one literal
    // quote. An empty line gives one empty argument.
    struct Case {
        std::u16string line;
        std::vector<std::u16string> args;
    } cases[] = {
        {u"prog a  b\tc", {u"prog", u"a", u"b", u"c"}},
        {u"\"C:\\Program Files\\x.exe\" \"C:\\a b\\qvjm.dll\",autorun",
         {u"C:\\Program Files\\x.exe", u"C:\\a b\\qvjm.dll,autorun"}},
        {u"p a\\\\b \"c\\\\\" \"d\\\"e\"", {u"p", u"a\\\\b", u"c\\", u"d\"e"}},
        {u"p \"\" x\"\"y", {u"p", u"", u"xy"}},
        {u"p \"a \"\"b\"", {u"p", u"a \"b"}},
        {u"", {u""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::SplitCommandLine(c.line), c.args);
    }
    // Whatever an argument holds, quoting it gives it back as one argument.
    const std::u16string hard[] = {
        u"plain", u"", u"a b", u"tail\\", u"a b\\", u"q\"uo\\\"te", u"\\\\server\\share x\\",
        u"t\tab"};
    // Each argument, however hard, is quoted and appended, and splitting the line must return each
    // argument as it was given.
    std::u16string line = u"prog";
    for (const auto& a : hard) line += u" " + platform::QuoteArgument(a);
    std::vector<std::u16string> expected = {u"prog"};
    expected.insert(expected.end(), std::begin(hard), std::end(hard));
    EXPECT_EQ(platform::SplitCommandLine(line), expected);
    EXPECT_EQ(platform::QuoteArgument(u"plain"), u"plain");
    // A trailing backslash is doubled inside the quotes, so it cannot escape the closing quote.
    EXPECT_EQ(platform::QuoteArgument(u"a b\\"), u"\"a b\\\\\"");
}

TEST(Process, CreateProcessWRunsTheSplitCommandLineInTheGivenFolder) {
    const std::string folder = platform::PlatformRoot() + "/run in here";
    std::filesystem::create_directories(folder);
    const std::string out = platform::PlatformRoot() + "/cmdline";
    // x\"y on the command line must arrive as the single argument x"y.
    std::u16string line = u"\"child name\" --gtest_filter=ProcessChild.Reports " +
                          platform::QuoteArgument(Wide(out)) + u" \"a b\" x\\\"y";
    std::u16string exe = SelfPath();
    std::u16string where = Wide(folder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    Started s;
    // CreateProcessW takes the command line as a mutable buffer, so line.data() is passed rather
    // than c_str().
    s.ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          where.c_str(), &startup, &s.info);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(WaitForSingleObject(s.info.hProcess, 30000), WAIT_OBJECT_0);
    std::string expected = std::string("child name\0--gtest_filter=ProcessChild.Reports\0", 47) +
                           out + std::string("\0a b\0x\"y\0", 9);
    EXPECT_EQ(ReadFile(out).substr(0, expected.size()), expected);

    // The folder is the child's: a missing one, or a bad start-up record, is refused.
    PROCESS_INFORMATION info{};
    // A missing working folder gives ERROR_DIRECTORY. A STARTUPINFOW whose cb is not its own size
    // gives ERROR_INVALID_PARAMETER.
    std::u16string cmd = u"true";
    EXPECT_FALSE(CreateProcessW(u"/bin/true", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                u"/nonexistent/folder", &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    startup.cb = 1;
    EXPECT_FALSE(CreateProcessW(u"/bin/true", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
