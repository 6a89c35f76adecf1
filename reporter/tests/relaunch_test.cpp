/*
 * Tests StartRestart and RelaunchApplication with a stub application copied into a folder whose
 * name holds a blank, a semicolon, $( ) and quotes, so any shell reading of the path would show.
 * The stub writes its arguments to "<app>.args", which Wait reads after the child exits. SetUp
 * deletes that file, so an old one cannot pass a test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/root.h"
#include "reporter/relaunch.h"

namespace reporter {
namespace {

namespace fs = std::filesystem;

// A copy of the stub application in a folder whose name has a blank (and a
// shell's favourite characters, which must stay plain characters).
class RelaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::path(platform::PlatformRoot()) / "Client App; $(x) 'q'";
        fs::create_directories(folder_);
        app_ = folder_ / "client app";
        fs::copy_file(REPORTER_STUB_APP, app_, fs::copy_options::overwrite_existing);
        // Makes the copy readable, writable and executable by its owner only.
        fs::permissions(app_, fs::perms::owner_all);
        fs::remove(app_.string() + ".args");
    }

    static std::string Wait(pid_t child, const fs::path& app) {
        int status = 0;
        // A child that failed to be waited on or did not exit normally yields "no exit", which
        // never equals an expected argument list.
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "no exit";
        std::ifstream in(app.string() + ".args");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
    fs::path app_;
};

TEST_F(RelaunchTest, StartsTheApplicationWithTheArgumentRestart) {
    const pid_t child = StartRestart(wxString::FromUTF8(app_.string()));
    ASSERT_GT(child, 0);
    // The stub records its own full path and then "restart", one per line.
    EXPECT_EQ(Wait(child, app_), app_.string() + "\nrestart\n");
}

// Each path must be refused without starting anything: StartRestart gives 0 and
// RelaunchApplication false. The app path with " --other" appended must not be split into a
// program and an argument, and no .args file may appear afterwards.
TEST_F(RelaunchTest, StartsNothingForAPathThatIsNoExecutableFile) {
    const fs::path plain = folder_ / "notes.txt";
    std::ofstream(plain) << "text";
    const fs::path relative = fs::relative(app_, fs::current_path());
    const struct {
        const char* label;
        std::string path;
    } cases[] = {
        {"empty", ""},
        {"relative", relative.string()},
        {"missing", (folder_ / "missing").string()},
        {"a folder", folder_.string()},
        {"not executable", plain.string()},
        {"a command line", app_.string() + " --other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(StartRestart(wxString::FromUTF8(c.path)), 0);
        EXPECT_FALSE(RelaunchApplication(wxString::FromUTF8(c.path)));
    }
    EXPECT_FALSE(fs::exists(app_.string() + ".args"));
}

}  // namespace
}  // namespace reporter
