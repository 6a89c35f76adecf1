/*
 * Gives the test programs one GUI for the whole run. A global googletest environment starts a
 * virtual X server on the first EnsureGui call, starts the framework on that display with an
 * application that does nothing, and activates an event loop that RunUntil then pumps. A framework
 * assertion becomes a test failure instead of a dialog. At the end the environment shuts down the
 * framework, then the server. Helpers read a language catalog from the build tree and install the
 * program's catalogs for a chosen language.
 */
#include "reporter/tests/gui_env.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/ffile.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "reporter/catalogs.h"

extern char** environ;

namespace reporter::testing {
namespace {

class TestApp : public wxApp {
  public:
    bool OnInit() override { return true; }  // no command line of ours to parse
};

// A failed framework assertion is a failed test, never a dialog.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE() << "wx assertion at " << file << ":" << line << " in " << func << ": " << cond
                  << " " << msg;
}

class GuiEnvironment : public ::testing::Environment {
  public:
    bool Start() {
        if (started_) return true;
        if (failed_) return false;
        // Marked failed before the attempt, so a start that fails partway is not retried by later
        // tests; the mark is cleared only on success.
        failed_ = true;
        if (!StartServer()) return false;
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        wxSetAssertHandler(FailOnAssert);
        wxApp::SetInstance(new TestApp);  // the framework owns it
        // Static, so the argument storage outlives this call.
        static int argc = 1;
        static char name[] = "reporter_tests";
        static char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
            ADD_FAILURE() << "the GUI could not start on " << display_;
            return false;
        }
        wxInitAllImageHandlers();
        // RunUntil dispatches through this active loop. No modal loop runs, so the tests drive
        // events themselves.
        loop_ = std::make_unique<wxGUIEventLoop>();
        activator_ = std::make_unique<wxEventLoopActivator>(loop_.get());
        started_ = true;
        failed_ = false;
        return true;
    }

    void TearDown() override {
        if (started_) {
            // Undone in reverse order: the loop is deactivated before it is deleted, and the
            // framework is cleaned up before its display server is stopped.
            activator_.reset();
            loop_.reset();
            wxTheApp->OnExit();
            wxEntryCleanup();
            started_ = false;
        }
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
            server_ = 0;
        }
    }

  private:
    // Xvfb picks a free display itself and writes its number to a pipe.
    bool StartServer() {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child drops the read end, and the parent closes the write end after spawning. If
        // Xvfb exits without writing, the read then ends at end of file.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string program = "Xvfb", displayFd = "-displayfd", three = std::to_string(fds[1]),
                    screen = "-screen", zero = "0", size = "1280x1024x24", listen = "-nolisten",
                    tcp = "tcp";
        char* argv[] = {program.data(), displayFd.data(), three.data(), screen.data(), zero.data(),
                        size.data(),    listen.data(),    tcp.data(),   nullptr};
        const int spawned = ::posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            server_ = 0;
            ADD_FAILURE() << "Xvfb could not be started";
            return false;
        }
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        // Reads the display number one byte at a time up to the newline, waiting at most 60
        // seconds for each byte.
        while (::poll(&ready, 1, 60000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            ADD_FAILURE() << "Xvfb named no display";
            return false;
        }
        // Example: a written "99" gives DISPLAY ":99".
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        return true;
    }

    bool started_ = false;
    bool failed_ = false;
    pid_t server_ = 0;
    std::string display_;
    std::unique_ptr<wxGUIEventLoop> loop_;
    std::unique_ptr<wxEventLoopActivator> activator_;
};

// Registered during static initialisation, so googletest tears it down after the last test; the
// GUI itself starts only on the first EnsureGui call.
GuiEnvironment* const environment =
    static_cast<GuiEnvironment*>(::testing::AddGlobalTestEnvironment(new GuiEnvironment));

}  // namespace

bool EnsureGui() {
    return environment->Start();
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (!done()) {
        // The deadline is checked once per pass, so the limit can be overrun by one dispatch of
        // about 20 ms plus the handlers' time.
        if (std::chrono::steady_clock::now() > deadline) return false;
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        // Checked again before waiting, so a condition met by pending or idle events returns
        // without waiting for the next event or the 20 ms timeout.
        if (done()) break;
        loop->DispatchTimeout(20);  // returns at the next event, or after 20 ms
    }
    return true;
}

std::string CatalogBytes(const wxString& lang) {
    wxFFile file(wxString(REPORTER_CATALOG_DIR) + "/" + lang + "/faultcourier.mo", "rb");
    std::string bytes;
    if (!file.IsOpened()) return bytes;
    bytes.resize(file.Length());
    // A short read counts as a failure: the caller gets empty bytes, just as for a missing file.
    if (file.Read(bytes.data(), bytes.size()) != bytes.size()) bytes.clear();
    return bytes;
}

void UseLanguage(int language) {
    auto loader = std::make_unique<CatalogLoader>();
    EXPECT_EQ(RegisterProgramCatalogs(*loader), 9);
    auto translations = std::make_unique<wxTranslations>();
    translations->SetLanguage(static_cast<wxLanguage>(language));
    translations->SetLoader(loader.release());  // takes ownership
    translations->AddCatalog(kCatalogDomain);
    // Replaces the global translations, so every later _() lookup uses this language until the
    // next call.
    wxTranslations::Set(translations.release());  // the framework owns it
}

}  // namespace reporter::testing
