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

#include "platform/root.h"
#include "reporter/tests/gui_env.h"

// Last: the X headers define macros (None, Status, ...) that clash with others.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace reporter {
namespace {

namespace fs = std::filesystem;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::string WindowName(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return name;
}

// The viewable top-level window whose title is `title`; 0 when there is none.
Window FindTopLevel(Display* display, const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        return 0;
    }
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && WindowName(display, children[i]) == title) {
            found = children[i];
        }
    }
    if (children) XFree(children);
    return found;
}

// The window's pixels; an invalid image when it cannot be read.
wxImage Grab(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return wxImage();
    XImage* shot =
        XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!shot) return wxImage();
    wxImage image(attributes.width, attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.SetRGB(x, y, (pixel & shot->red_mask) >> 16, (pixel & shot->green_mask) >> 8,
                         pixel & shot->blue_mask);
        }
    }
    XDestroyImage(shot);
    return image;
}

bool SameImage(const wxImage& a, const wxImage& b) {
    return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

// Polls the other process's window while it runs: the window is drawn when
// two grabs in a row agree and it shows more than a blank background.
wxImage WaitForDrawnWindow(Display* display, const std::string& title, pid_t program) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    wxImage last;
    while (std::chrono::steady_clock::now() < deadline &&
           ::waitpid(program, nullptr, WNOHANG) == 0) {
        if (Window window = FindTopLevel(display, title)) {
            wxImage now = Grab(display, window);
            if (SameImage(now, last) && now.CountColours(64) > 16) return now;
            last = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return wxImage();
}

class ProgramTest : public testing::GuiTest {};

TEST_F(ProgramTest, OpensTheReportWindowInTheLanguageOfCurrentLang) {
    // An installation: <root>/Client App/bin/reporter and <root>/Client App/current.lang.
    const fs::path install = fs::path(platform::PlatformRoot()) / "Client App";
    fs::create_directories(install / "bin");
    const fs::path program = install / "bin" / "reporter";
    fs::copy_file(REPORTER_PROGRAM, program, fs::copy_options::overwrite_existing);
    std::ofstream(install / "current.lang") << "clientlang=en\nclientlang = de \n";

    std::string path = program.string(), dump = (install / "some.dmp").string(),
                app = "/opt/qzx/bin/mdk.exe";
    char* argv[] = {path.data(), dump.data(), app.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);

    DisplayPtr display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    const wxImage shot = WaitForDrawnWindow(display.get(), "Marlowe Desk Problembericht", child);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);

    ASSERT_TRUE(shot.IsOk()) << "no window titled in German appeared";
    EXPECT_TRUE(shot.SaveFile(REPORTER_ARTIFACT_DIR "/reporter-window.png", wxBITMAP_TYPE_PNG));
}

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
