// The memory drawing surface: its bitmap handed over once, derived fonts that
// restore and do not pile up, and an empty surface that does nothing.
#include "integration/pictures/memorydc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MemoryDCTest, DetachedBitmapKeepsTheDrawingAndIsHandedOverOnce) {
    // Counted before the surface exists, so the final comparison shows the surface freed all it
    // made and only the detached bitmap lived on until DeleteObject.
    std::size_t before = platform::GdiObjectCount();
    HBITMAP bitmap;
    {
        SIZE size{260, 160};
        CMemoryDC surface(24, &size);
        ASSERT_NE(surface.GetHDC(), nullptr);
        // FillBackground answers 1 when it fills; after the bitmap is detached it answers 0.
        EXPECT_EQ(surface.FillBackground(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 1);
        RECT r{10, 20, 30, 40};
        FillRect(surface.GetHDC(), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        // Ownership of the bitmap passes to the caller once; the second call returns null, and the
        // surface's destruction leaves the bitmap alive.
        bitmap = surface.DetachBitmap();
        EXPECT_NE(bitmap, nullptr);
        EXPECT_EQ(surface.DetachBitmap(), nullptr);
        EXPECT_EQ(surface.FillBackground(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 0);
    }
    BITMAP bm{};
    ASSERT_TRUE(GetObjectW(bitmap, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, 260);
    EXPECT_EQ(bm.bmHeight, 160);
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(platform::ReadBitmapPixels(bitmap, w, h, pixels));
    // Pixels are indexed y * 260 + x: point (15, 25) lies inside the black rectangle 10..30 by
    // 20..40, while (5, 5) lies outside and stays white. The mask drops the top byte.
    EXPECT_EQ(pixels[25 * 260 + 15] & 0xFFFFFF, 0u);
    EXPECT_EQ(pixels[5 * 260 + 5] & 0xFFFFFF, 0xFFFFFFu);
    DeleteObject(bitmap);
    EXPECT_EQ(platform::GdiObjectCount(), before);
}

TEST(MemoryDCTest, DerivedFontsRestoreTheFirstLookAndDoNotPileUp) {
    SIZE size{50, 20};
    CMemoryDC surface(24, &size);
    LOGFONTW lf{};
    lf.lfHeight = -12;
    lf.lfWeight = 400;
    HFONT base = CreateFontIndirectW(&lf);
    std::size_t before = platform::GdiObjectCount();
    LONG weight = 700;
    // Selects a copy of base with the given weight and writes back the weight it replaced: 700
    // goes in, 400 comes out.
    surface.SelectDerivedFont(base, &weight, nullptr);
    EXPECT_EQ(weight, 400);
    LOGFONTW now{};
    GetObjectW(GetCurrentObject(surface.GetHDC(), OBJ_FONT), sizeof now, &now);
    EXPECT_EQ(now.lfWeight, 700);
    // Passing the 400 just returned against the current font restores the first look.
    surface.SelectDerivedFont(static_cast<HFONT>(GetCurrentObject(surface.GetHDC(), OBJ_FONT)),
                              &weight, nullptr);
    GetObjectW(GetCurrentObject(surface.GetHDC(), OBJ_FONT), sizeof now, &now);
    EXPECT_EQ(now.lfWeight, 400);
    // The second derived font replaced the first instead of adding one, so one created font exists
    // beyond base.
    EXPECT_EQ(platform::GdiObjectCount(), before + 1);  // one derived font alive
    int underline = 1;
    // Underline works the same way: 1 goes in, 0 comes out, and the selected font is underlined.
    surface.SelectDerivedFont(base, nullptr, &underline);
    EXPECT_EQ(underline, 0);
    GetObjectW(GetCurrentObject(surface.GetHDC(), OBJ_FONT), sizeof now, &now);
    EXPECT_EQ(now.lfUnderline, 1);
    DeleteObject(base);
}

TEST(MemoryDCTest, AnEmptySurfaceDoesNothing) {
    SIZE size{0, 0};
    CMemoryDC surface(24, &size);
    // A zero size gives no DC, and every call then answers null or 0, null arguments included.
    EXPECT_EQ(surface.GetHDC(), nullptr);
    EXPECT_EQ(surface.DetachBitmap(), nullptr);
    EXPECT_EQ(surface.BlitBitmap(nullptr), 0);
    EXPECT_EQ(surface.FillBackground(nullptr), 0);
    surface.SelectDerivedFont(nullptr, nullptr, nullptr);
}

}  // namespace
