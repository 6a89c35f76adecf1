#include "ui/tests/goldenpng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/window/gdi.h"
#include "platform/window/testing/uidriver.h"

namespace uitest {

void ExpectMatchesGolden(HWND window, const std::string& name, const std::vector<HWND>& masked) {
    HBITMAP surface = platform::testing::Render(window);
    ASSERT_NE(surface, nullptr);
    const std::string out = (std::filesystem::temp_directory_path() / ("qzx-" + name)).string();
    ASSERT_TRUE(platform::SaveBitmapPng(surface, out));
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> got;
    ASSERT_TRUE(platform::ReadBitmapPixels(surface, width, height, got));

    const std::string path = std::string(QZX_UI_SOURCE_DIR) + "/tests/golden/" + name;
    if (std::getenv("QZX_UPDATE_GOLDEN")) platform::SaveBitmapPng(surface, path);
    int goldenWidth = 0;
    int goldenHeight = 0;
    std::vector<std::uint32_t> golden;
    ASSERT_TRUE(platform::ReadPngFile(path, goldenWidth, goldenHeight, golden)) << path;
    ASSERT_EQ(width, goldenWidth) << "see " << out;
    ASSERT_EQ(height, goldenHeight) << "see " << out;
    HWND top = GetAncestor(window, GA_ROOT);
    RECT origin{};
    GetWindowRect(top, &origin);
    std::vector<RECT> skip;
    for (HWND w : masked) {
        RECT r{};
        if (GetWindowRect(w, &r))
            skip.push_back({r.left - origin.left, r.top - origin.top, r.right - origin.left,
                            r.bottom - origin.top});
    }
    int differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const int x = static_cast<int>(i % static_cast<std::size_t>(width));
        const int y = static_cast<int>(i / static_cast<std::size_t>(width));
        bool hidden = false;
        for (const RECT& r : skip)
            hidden = hidden || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
        if (hidden) continue;
        const std::uint32_t a = got[i] & 0xFFFFFF;
        const std::uint32_t c = golden[i] & 0xFFFFFF;
        const int d = std::abs(static_cast<int>(a >> 16 & 255) - static_cast<int>(c >> 16 & 255)) +
                      std::abs(static_cast<int>(a >> 8 & 255) - static_cast<int>(c >> 8 & 255)) +
                      std::abs(static_cast<int>(a & 255) - static_cast<int>(c & 255));
        if (d > 96) ++differing;
    }
    EXPECT_LT(differing, width * height / 100) << "see " << out;
}

}  // namespace uitest
