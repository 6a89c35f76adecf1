/*
 * Renders a window's top-level tree, saves the render to the temp directory as qzx-<name>, and
 * compares it pixel by pixel with the golden PNG in the source tree. Alpha is ignored, and so is
 * any pixel inside a masked window's rectangle. When QZX_UPDATE_GOLDEN is set, the render
 * overwrites the golden before it is read back, so the comparison passes. On failure *why reports
 * the step that failed, the size mismatch, or the count and bounding box of the differing pixels.
 */
#include "ui/tests/goldenpng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/window/gdi.h"
#include "platform/window/testing/uidriver.h"

namespace uitest {

namespace {

// The masked windows' rectangles in the top-level window's coordinates.
std::vector<RECT> MaskRects(HWND window, const std::vector<HWND>& masked) {
    // Offsets are taken from the root window because the render covers the whole top-level tree.
    RECT origin{};
    GetWindowRect(GetAncestor(window, GA_ROOT), &origin);
    std::vector<RECT> rects;
    for (HWND w : masked) {
        RECT r{};
        // A window whose rectangle cannot be read is not masked.
        if (GetWindowRect(w, &r))
            rects.push_back({r.left - origin.left, r.top - origin.top, r.right - origin.left,
                             r.bottom - origin.top});
    }
    return rects;
}

}  // namespace

bool MatchesGolden(HWND window, const std::string& name, const std::vector<HWND>& masked,
                   std::string* why) {
    std::ostringstream out;
    HBITMAP surface = platform::testing::Render(window);
    const std::string rendered =
        (std::filesystem::temp_directory_path() / ("qzx-" + name)).string();
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> got;
    if (surface == nullptr || !platform::SaveBitmapPng(surface, rendered) ||
        !platform::ReadBitmapPixels(surface, width, height, got)) {
        if (why != nullptr) *why = "the window cannot be rendered";
        return false;
    }
    const std::string path = std::string(QZX_UI_SOURCE_DIR) + "/tests/golden/" + name;
    if (std::getenv("QZX_UPDATE_GOLDEN")) platform::SaveBitmapPng(surface, path);
    int goldenWidth = 0;
    int goldenHeight = 0;
    std::vector<std::uint32_t> golden;
    if (!platform::ReadPngFile(path, goldenWidth, goldenHeight, golden)) {
        if (why != nullptr) *why = path + " cannot be read; see " + rendered;
        return false;
    }
    // The pixel indexing below relies on both images having the same size.
    if (width != goldenWidth || height != goldenHeight) {
        out << width << "x" << height << " drawn, " << goldenWidth << "x" << goldenHeight
            << " in the golden; see " << rendered;
        if (why != nullptr) *why = out.str();
        return false;
    }
    const std::vector<RECT> skip = MaskRects(window, masked);
    int differing = 0;
    // Starts inverted (left = width, right = 0) so the first differing pixel sets it. Right and
    // bottom are exclusive: a single pixel at (4, 2) gives (4,2)-(5,3).
    RECT box{width, height, 0, 0};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x);
            // Only the low 24 bits, the colour, are compared.
            if ((got[i] & 0xFFFFFF) == (golden[i] & 0xFFFFFF)) continue;
            const bool hidden = std::any_of(skip.begin(), skip.end(), [&](const RECT& r) {
                return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            });
            if (hidden) continue;
            ++differing;
            box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
                   std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
        }
    }
    if (differing == 0) return true;
    out << differing << " pixels differ, within (" << box.left << "," << box.top << ")-("
        << box.right << "," << box.bottom << "); see " << rendered;
    if (why != nullptr) *why = out.str();
    return false;
}

void ExpectMatchesGolden(HWND window, const std::string& name, const std::vector<HWND>& masked) {
    std::string why;
    EXPECT_TRUE(MatchesGolden(window, name, masked, &why)) << name << ": " << why;
}

}  // namespace uitest
