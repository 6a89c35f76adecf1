// The real program, started as a client application would start it, on the
// tests' own display; its window is photographed into the build folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <wx/image.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/root.h"
#include "reporter/tests/gui_env.h"

// Passed to each child, so the program runs with this process's variables, the tests' display
// among them.
extern char** environ;

namespace reporter {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public testing::GuiTest {};

// The program is copied into a folder laid out like an installation, so it finds current.lang one
// level above its own folder. The file's last clientlang line is German, so the window title must
// be the German one.
TEST_F(ProgramTest, OpensTheReportWindowInTheLanguageOfCurrentLang) {
    // An installation: <root>/Client App/bin/reporter and <root>/Client App/current.lang.
    const fs::path install = fs::path(platform::PlatformRoot()) / "Client App";
    fs::create_directories(install / "bin");
    const fs::path program = install / "bin" / "reporter";
    fs::copy_file(REPORTER_PROGRAM, program, fs::copy_options::overwrite_existing);
    std::ofstream(install / "current.lang") << "clientlang=en\nclientlang = de \n";

    // posix_spawn takes writable char pointers, so the arguments live in strings and their data()
    // is passed. some.dmp is never created.
    std::string path = program.string(), dump = (install / "some.dmp").string(),
                app = "/opt/qzx/bin/mdk.exe";
    char* argv[] = {path.data(), dump.data(), app.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);

    // Polls the other process's window while it runs.
    const wxImage shot = testing::WaitForDrawnWindow("Marlowe Desk Problembericht", [child] {
        // Sleeps 100 ms between grabs and gives up once the child has exited, since no window can
        // appear after that.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return ::waitpid(child, nullptr, WNOHANG) == 0;
    });
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);

    ASSERT_TRUE(shot.IsOk()) << "no window titled in German appeared";
    EXPECT_TRUE(shot.SaveFile(REPORTER_ARTIFACT_DIR "/reporter-window.png", wxBITMAP_TYPE_PNG));
}

// Each case gives too few arguments or an empty dump path. The program must exit by itself with a
// nonzero status; waitpid waits with no time limit.
TEST_F(ProgramTest, EndsWithoutAWindowWhenTheDumpIsNotNamed) {
    const struct {
        const char* label;
        std::vector<std::string> args;
    } cases[] = {
        {"no parameters", {}},
        {"one parameter", {"some.dmp"}},
        {"empty dump path", {"", "/opt/qzx/bin/mdk.exe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = REPORTER_PROGRAM;
        std::vector<char*> argv{path.data()};
        // A copy of the case's strings, because argv needs writable pointers into them.
        std::vector<std::string> args = c.args;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace reporter
