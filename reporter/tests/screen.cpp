// Photographs of the tests' display. Kept in a file of its own: the X headers
// define macros (None, Status, ...) that clash with others.
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "reporter/tests/gui_env.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace reporter::testing {
namespace {

// Lets unique_ptr close the X connection on every return from WaitForDrawnWindow.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Reads the window's _NET_WM_NAME as UTF8_STRING, up to 1024 32-bit units. Gives an empty string
// when the property is missing or has another type.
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
        // For 8-bit data, count is the number of bytes.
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
    // Only direct children of the root window are searched, in stacking order from the bottom, and
    // the first match wins.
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
            // The shifts bring red and green down to the low byte, giving 0 to 255 when the masks
            // are 0xFF0000 and 0x00FF00; blue needs no shift.
            image.SetRGB(x, y, (pixel & shot->red_mask) >> 16, (pixel & shot->green_mask) >> 8,
                         pixel & shot->blue_mask);
        }
    }
    XDestroyImage(shot);
    return image;
}

// Compares the RGB bytes, three per pixel. An invalid image never matches, so the first grab of a
// window cannot pass on its own.
bool SameImage(const wxImage& a, const wxImage& b) {
    return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

}  // namespace

// Returns a grab only when it equals the previous grab and has more than 16 colours, counted up to
// 64, so a window still being drawn or bare background is skipped. The wait callback runs after
// every round, found or not, and false from it ends the search with an invalid image.
wxImage WaitForDrawnWindow(const std::string& title, const std::function<bool()>& wait) {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return wxImage();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    wxImage last;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Window window = FindTopLevel(display.get(), title)) {
            wxImage now = Grab(display.get(), window);
            if (SameImage(now, last) && now.CountColours(64) > 16) return now;
            last = now;
        }
        if (!wait()) break;
    }
    return wxImage();
}

}  // namespace reporter::testing
