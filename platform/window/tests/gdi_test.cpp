/*
 * Exercises the GDI layer through its Win32-style calls and the platform helpers from gdi.h: DIB
 * sections, selection and deletion of objects, saved context state, raster operations, monochrome
 * conversion, stretched, keyed and alpha blits, clipping, drawing primitives, text measurement and
 * layout, image lists, packed DIBs and PNG files. Most tests draw into a Surface, a memory context
 * with its own DIB section, and read pixels back through GetPixel or the section's bits. The
 * GdiTest fixture records platform::GdiObjectCount before each test and requires the same count
 * afterwards. Every brush, font, bitmap and context a test makes must therefore be released before
 * its body ends, Surfaces included.
 */
#include "platform/window/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A memory context drawing into a 32-bit top-down DIB section of w x h.
struct Surface {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the fresh context held before ours was selected; the destructor selects it back
    // first, because a bitmap still selected into a context cannot be deleted.
    HGDIOBJ old = nullptr;
    // Pixel memory of the DIB section, owned by bitmap and valid only while it lives; rows are
    // padded to four bytes and pixels are stored blue, green, red first.
    BYTE* bits = nullptr;
    int width = 0;

    Surface(int w, int h, int bpp = 32, bool topDown = true) : width(w) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        // 40 is the size of BITMAPINFOHEADER and BI_RGB means uncompressed; a negative height asks
        // for top-down rows, so row 0 of bits is the visible top, while a positive one stores the
        // bottom row first.
        info.bmiHeader = {40, w, topDown ? -h : h, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0,
                          0,  0};
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<BYTE*>(p);
        old = SelectObject(dc, bitmap);
    }
    // Order matters: deselect, then delete the bitmap, then the context.
    ~Surface() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    void Fill(COLORREF c, RECT r) {
        HBRUSH b = CreateSolidBrush(c);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    // Counts exact matches in r with right and bottom exclusive, so RECT{0, 10, 12, 11} scans a
    // single row of 12 pixels.
    int CountColor(COLORREF c, RECT r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += At(x, y) == c;
        return n;
    }
};

class GdiTest : public ::testing::Test {
  protected:
    void SetUp() override { baseline_ = platform::GdiObjectCount(); }
    // Runs after the test body's locals, Surfaces included, are destroyed, so a mismatch means
    // something the test itself created is still alive.
    void TearDown() override {
        EXPECT_EQ(platform::GdiObjectCount(), baseline_) << "GDI objects leaked";
    }
    std::size_t baseline_ = 0;
};

TEST_F(GdiTest, DibSectionRowsFollowTheHeadersSign) {
    for (bool topDown : {true, false}) {
        for (int bpp : {24, 32}) {
            Surface s(3, 2, bpp, topDown);
            ASSERT_NE(s.bits, nullptr);
            s.Fill(RGB(10, 20, 30), RECT{0, 0, 3, 1});  // the top row
            // Rows are padded to whole 32-bit words: at 24 bpp (72 + 31) / 32 * 4 = 12 bytes, and
            // at 32 bpp (96 + 31) / 32 * 4 = 12 as well.
            int stride = (3 * bpp + 31) / 32 * 4;
            // A bottom-up section stores its visible top row last, which for a height of 2 is one
            // stride in.
            const BYTE* top = s.bits + (topDown ? 0 : stride);
            EXPECT_EQ(top[0], 30) << bpp << topDown;  // blue first
            EXPECT_EQ(top[1], 20);
            EXPECT_EQ(top[2], 10);
            BITMAP info{};
            ASSERT_EQ(GetObjectW(s.bitmap, sizeof info, &info), static_cast<int>(sizeof info));
            EXPECT_EQ(info.bmWidth, 3);
            // The height comes back positive even for the top-down section whose header held -2.
            EXPECT_EQ(info.bmHeight, 2);
            EXPECT_EQ(info.bmBitsPixel, bpp);
            EXPECT_EQ(info.bmWidthBytes, stride);
            EXPECT_EQ(info.bmBits, s.bits);
        }
    }
}

TEST_F(GdiTest, SelectedObjectsAreKeptUntilDeselected) {
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
    // A fresh memory context already holds a default bitmap, so SelectObject hands that back
    // rather than null.
    HGDIOBJ old = SelectObject(a, bitmap);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(GetObjectType(old), OBJ_BITMAP);
    EXPECT_EQ(SelectObject(b, bitmap), nullptr) << "a bitmap sits in one context at a time";
    EXPECT_FALSE(DeleteObject(bitmap)) << "a selected bitmap cannot be deleted";
    // Selecting the default bitmap back returns ours, and only now can it be deleted.
    EXPECT_EQ(SelectObject(a, old), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap)) << "a stale handle is refused";
    EXPECT_EQ(GetObjectType(bitmap), 0u);
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects ignore deletion";
    EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), OBJ_BRUSH);
    // A fresh memory context holds a monochrome bitmap, so its compatible bitmaps are monochrome.
    HBITMAP mono = CreateCompatibleBitmap(a, 8, 1);
    BITMAP info{};
    GetObjectW(mono, sizeof info, &info);
    EXPECT_EQ(info.bmBitsPixel, 1);
    DeleteObject(mono);
    DeleteDC(a);
    DeleteDC(b);
    // The screen context came from GetDC, so it goes back through ReleaseDC, which returns 1, not
    // DeleteDC.
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST_F(GdiTest, SaveAndRestoreKeepSelectionsAlive) {
    Surface s(4, 4);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // Everything changed after this save, the brush and the viewport origin, is undone by
    // RestoreDC with the returned level.
    int saved = SaveDC(s.dc);
    HGDIOBJ old = SelectObject(s.dc, red);
    SetViewportOrgEx(s.dc, 1, 1, nullptr);
    // Red is still selected here and cannot be deleted; it can only be deleted once RestoreDC has
    // deselected it, as the last check confirms.
    EXPECT_FALSE(DeleteObject(red));
    EXPECT_TRUE(RestoreDC(s.dc, saved));
    EXPECT_EQ(GetCurrentObject(s.dc, OBJ_BRUSH), old);
    POINT origin{};
    GetViewportOrgEx(s.dc, &origin);
    EXPECT_EQ(origin.x, 0);
    EXPECT_TRUE(DeleteObject(red));
}

TEST_F(GdiTest, RasterOperations) {
    // Expected values are channel-wise: SRCAND 0xF0 & 0x3C = 0x30, SRCPAINT 0x0F | 0xC0 = 0xCF,
    // SRCINVERT 0xFF ^ 0x0F = 0xF0, NOTSRCCOPY ~0x0F = 0xF0; DSTINVERT, BLACKNESS and WHITENESS
    // take no notice of the source colour.
    struct Case {
        DWORD rop;
        COLORREF src, dst, expected;
    } cases[] = {
        {SRCCOPY, RGB(1, 2, 3), RGB(200, 200, 200), RGB(1, 2, 3)},
        {SRCAND, RGB(0xF0, 0x0F, 0xFF), RGB(0x3C, 0x3C, 0x3C), RGB(0x30, 0x0C, 0x3C)},
        {SRCPAINT, RGB(0xF0, 0x0F, 0x00), RGB(0x0C, 0xC0, 0x11), RGB(0xFC, 0xCF, 0x11)},
        {SRCINVERT, RGB(0xFF, 0x00, 0x0F), RGB(0x0F, 0x0F, 0x0F), RGB(0xF0, 0x0F, 0x00)},
        {NOTSRCCOPY, RGB(0xFF, 0x00, 0x0F), RGB(1, 1, 1), RGB(0x00, 0xFF, 0xF0)},
        {DSTINVERT, RGB(9, 9, 9), RGB(0xFF, 0x00, 0x0F), RGB(0x00, 0xFF, 0xF0)},
        {BLACKNESS, RGB(9, 9, 9), RGB(7, 7, 7), RGB(0, 0, 0)},
        {WHITENESS, RGB(9, 9, 9), RGB(7, 7, 7), RGB(255, 255, 255)},
    };
    for (const auto& c : cases) {
        Surface src(2, 2), dst(2, 2);
        src.Fill(c.src, RECT{0, 0, 2, 2});
        dst.Fill(c.dst, RECT{0, 0, 2, 2});
        ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, c.rop));
        // Both surfaces are filled uniformly, so any single pixel stands for the whole result.
        EXPECT_EQ(dst.At(1, 1), c.expected) << std::hex << c.rop;
    }
}

TEST_F(GdiTest, MonochromeConversionUsesTheContextColours) {
    // Monochrome to colour: 0 bits become the text colour, 1 bits the background colour.
    HDC monoDc = CreateCompatibleDC(nullptr);
    BYTE rows[2 * 2] = {0x80, 0, 0x00, 0};  // 2 x 2, word-aligned rows: (0,0) white
    // Bit 7 of the first byte is pixel (0,0), so it alone is a 1 bit; every other pixel is 0.
    HBITMAP mono = CreateBitmap(2, 2, 1, 1, rows);
    HGDIOBJ old = SelectObject(monoDc, mono);
    Surface color(2, 2);
    SetTextColor(color.dc, RGB(255, 0, 0));
    SetBkColor(color.dc, RGB(0, 0, 255));
    BitBlt(color.dc, 0, 0, 2, 2, monoDc, 0, 0, SRCCOPY);
    // (0,0) held a 1 bit and takes the background blue; (1,0) held a 0 bit and takes the text red.
    EXPECT_EQ(color.At(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(color.At(1, 0), RGB(255, 0, 0));
    // Colour to monochrome: the source's background colour becomes white.
    color.Fill(RGB(0, 255, 0), RECT{0, 1, 1, 2});
    // The colour context's background is the key: pixels equal to it become white in the
    // monochrome bitmap and all others black, so green (0,1) turns white while (0,0), still blue
    // from the first blit, turns black.
    SetBkColor(color.dc, RGB(0, 255, 0));
    BitBlt(monoDc, 0, 0, 2, 2, color.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(monoDc, 0, 1), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(monoDc, 0, 0), RGB(0, 0, 0));
    SelectObject(monoDc, old);
    DeleteObject(mono);
    DeleteDC(monoDc);
}

TEST_F(GdiTest, StretchTransparentAndAlphaBlits) {
    Surface src(2, 1);
    SetPixel(src.dc, 0, 0, RGB(255, 0, 0));
    SetPixel(src.dc, 1, 0, RGB(0, 0, 255));
    {
        Surface dst(4, 2);
        // Each source pixel is doubled both ways, so x 0..1 are red and x 2..3 blue on both rows.
        ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 2, src.dc, 0, 0, 2, 1, SRCCOPY));
        EXPECT_EQ(dst.At(1, 1), RGB(255, 0, 0));
        EXPECT_EQ(dst.At(2, 0), RGB(0, 0, 255));
        // A negative width mirrors.
        StretchBlt(dst.dc, 3, 0, -4, 2, src.dc, 0, 0, 2, 1, SRCCOPY);
        // Starting at x 3 with width -4 runs the destination leftwards, so the left column
        // receives the source's right, blue pixel.
        EXPECT_EQ(dst.At(0, 0), RGB(0, 0, 255));
    }
    {
        Surface dst(2, 1);
        dst.Fill(RGB(7, 7, 7), RECT{0, 0, 2, 1});
        // Source pixels matching the key, red here, are skipped, so the destination keeps 7,7,7
        // where red would land.
        ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 2, 1, RGB(255, 0, 0)));
        EXPECT_EQ(dst.At(0, 0), RGB(7, 7, 7));
        EXPECT_EQ(dst.At(1, 0), RGB(0, 0, 255));
    }
    {
        Surface dst(2, 1);
        dst.Fill(RGB(0, 0, 0), RECT{0, 0, 2, 1});
        ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 2, 1,
                               BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0}));
        // Constant alpha 128 without per-pixel alpha puts red 255 over black as 255 * 128 / 255 =
        // 128.
        EXPECT_EQ(dst.At(0, 0), RGB(128, 0, 0));
        // Per-pixel alpha takes a premultiplied source: half-covered red over white.
        std::uint32_t pixel = 0x80800000u;  // A=128, R=128
        // Writes pixel (0,0) only; in memory its bytes are blue 0, green 0, red 0x80, alpha 0x80.
        std::memcpy(src.bits, &pixel, 4);
        dst.Fill(RGB(255, 255, 255), RECT{0, 0, 2, 1});
        AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1,
                   BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
        // Each channel becomes source + destination * (255 - 128) / 255: red 128 + 127 = 255,
        // green and blue 0 + 127 = 127.
        EXPECT_EQ(dst.At(0, 0), RGB(255, 127, 127));
        // A source rectangle from x 1 that is 2 wide reaches past the 2-pixel-wide source.
        EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 1, 0, 2, 1,
                                BLENDFUNCTION{AC_SRC_OVER, 0, 255, 0}))
            << "a source rectangle outside the source is refused";
    }
}

TEST_F(GdiTest, ViewportOriginAndClipMoveAndBoundDrawing) {
    Surface s(10, 10);
    s.Fill(RGB(255, 255, 255), RECT{0, 0, 10, 10});
    SetViewportOrgEx(s.dc, 2, 3, nullptr);
    IntersectClipRect(s.dc, 0, 0, 4, 4);  // device 2..6, 3..7
    // The oversized fill is cut to the clip, leaving exactly 4 x 4 = 16 black pixels.
    s.Fill(RGB(0, 0, 0), RECT{-5, -5, 20, 20});
    // Origin and clip are reset so the reads below use plain device coordinates.
    SetViewportOrgEx(s.dc, 0, 0, nullptr);
    SelectClipRgn(s.dc, nullptr);
    EXPECT_EQ(s.CountColor(RGB(0, 0, 0), RECT{0, 0, 10, 10}), 16);
    EXPECT_EQ(s.At(2, 3), RGB(0, 0, 0));
    EXPECT_EQ(s.At(6, 3), RGB(255, 255, 255));
    EXPECT_EQ(s.At(2, 7), RGB(255, 255, 255));
}

TEST_F(GdiTest, PrimitivesDrawWithPenAndBrush) {
    Surface s(12, 12);
    s.Fill(RGB(255, 255, 255), RECT{0, 0, 12, 12});
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ oldBrush = SelectObject(s.dc, blue);
    // The default pen is black and one pixel wide, and Rectangle excludes its right and bottom
    // coordinates: the outline runs along 1 and 5, the inside is blue and (6,6) is untouched.
    Rectangle(s.dc, 1, 1, 6, 6);
    EXPECT_EQ(s.At(1, 1), RGB(0, 0, 0));  // the black pen's outline
    EXPECT_EQ(s.At(5, 5), RGB(0, 0, 0));
    EXPECT_EQ(s.At(3, 3), RGB(0, 0, 255));
    EXPECT_EQ(s.At(6, 6), RGB(255, 255, 255));
    MoveToEx(s.dc, 0, 10, nullptr);
    LineTo(s.dc, 5, 10);
    EXPECT_EQ(s.CountColor(RGB(0, 0, 0), RECT{0, 10, 12, 11}), 5) << "the end point is not drawn";
    RECT focus{6, 6, 12, 12};
    COLORREF before = s.At(6, 6);
    // DrawFocusRect inverts the pixels it touches, which is why a second call restores them.
    DrawFocusRect(s.dc, &focus);
    EXPECT_NE(s.At(6, 6), before);
    DrawFocusRect(s.dc, &focus);
    EXPECT_EQ(s.At(6, 6), before) << "drawing the focus frame twice removes it";
    RECT edge{0, 0, 12, 12};
    // BF_ADJUST shrinks the rectangle by the edge's width, two pixels a side for EDGE_SUNKEN, so
    // left becomes 2 and bottom 10; the outer top-left takes the shadow colour.
    DrawEdge(s.dc, &edge, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    EXPECT_EQ(edge.left, 2);
    EXPECT_EQ(edge.bottom, 10);
    EXPECT_EQ(s.At(0, 0), GetSysColor(COLOR_3DSHADOW));
    // A system colour index + 1 stands for its brush.
    RECT all{0, 0, 1, 1};
    FillRect(s.dc, &all,
             reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_HIGHLIGHT + 1)));
    EXPECT_EQ(s.At(0, 0), GetSysColor(COLOR_HIGHLIGHT));
    // Deselected before deletion; a selected brush would survive DeleteObject and break the
    // fixture's count.
    SelectObject(s.dc, oldBrush);
    DeleteObject(blue);
}

// Builds a font of the given height, weight and underline; a negative height gives the character
// height in pixels, and the zeroed LOGFONTW keeps the copied face name terminated.
HFONT MakeFont(LONG height, LONG weight = FW_NORMAL, BYTE underline = 0) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfUnderline = underline;
    std::u16string face = u"MS Shell Dlg";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
}

TEST_F(GdiTest, TextIsMeasuredWithRealGlyphs) {
    Surface s(10, 10);
    HFONT font = MakeFont(-11), bold = MakeFont(-11, FW_BOLD), big = MakeFont(-22);
    HGDIOBJ old = SelectObject(s.dc, font);
    SIZE i{}, w{}, empty{};
    ASSERT_TRUE(GetTextExtentPoint32W(s.dc, u"iiii", 4, &i));
    GetTextExtentPoint32W(s.dc, u"WWWW", 4, &w);
    GetTextExtentPoint32W(s.dc, u"", 0, &empty);
    EXPECT_GT(w.cx, 2 * i.cx) << "a proportional face";
    EXPECT_EQ(empty.cx, 0);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(s.dc, &tm));
    // The extent's height is one full line, ascent plus descent.
    EXPECT_EQ(i.cy, tm.tmHeight);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_GE(tm.tmHeight, 11);
    EXPECT_LE(tm.tmHeight, 16);
    SelectObject(s.dc, bold);
    SIZE b{};
    GetTextExtentPoint32W(s.dc, u"WWWW", 4, &b);
    EXPECT_GT(b.cx, w.cx);
    SelectObject(s.dc, big);
    SIZE g{};
    GetTextExtentPoint32W(s.dc, u"WWWW", 4, &g);
    // Doubling the height should about double the width; the 4-pixel slack allows for glyph
    // rounding.
    EXPECT_GE(g.cx, 2 * w.cx - 4);
    SelectObject(s.dc, old);
    for (HFONT f : {font, bold, big}) DeleteObject(f);
}

TEST_F(GdiTest, DrawTextLaysOutLinesAsFormatsSay) {
    Surface s(200, 100);
    HFONT font = MakeFont(-11);
    HGDIOBJ old = SelectObject(s.dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(s.dc, &tm);
    int line = tm.tmHeight;

    // DT_CALCRECT draws nothing, returning the text height and resizing r to fit; 60 pixels forces
    // the five words onto two lines or more, and with top 0 the bottom equals the height.
    RECT r{0, 0, 60, 0};
    int h = DrawTextW(s.dc, u"one two three four five", -1, &r, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_GE(h, 2 * line);
    EXPECT_EQ(r.bottom, h);
    EXPECT_LE(r.right, 60);
    RECT single{0, 0, 60, 0};
    EXPECT_EQ(DrawTextW(s.dc, u"one two three four five", -1, &single, DT_CALCRECT | DT_SINGLELINE),
              line);
    EXPECT_GT(single.right, 60);
    RECT lines{0, 0, 200, 0};
    // Both \n and \r\n break the line, giving three lines.
    EXPECT_EQ(DrawTextW(s.dc, u"a\nb\r\nc", -1, &lines, DT_CALCRECT), 3 * line);
    RECT amp{0, 0, 200, 0}, plain{0, 0, 200, 0};
    DrawTextW(s.dc, u"&Save", -1, &amp, DT_CALCRECT);
    DrawTextW(s.dc, u"Save", -1, &plain, DT_CALCRECT);
    EXPECT_EQ(amp.right, plain.right) << "the prefix character takes no room";
    RECT ellipsis{0, 0, 40, 0};
    DrawTextW(s.dc, u"a long single line of text", -1, &ellipsis,
              DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_LE(ellipsis.right, 40);

    // Drawing: text pixels land inside the rectangle, centred, clipped unless DT_NOCLIP.
    s.Fill(RGB(255, 255, 255), RECT{0, 0, 200, 100});
    SetBkMode(s.dc, TRANSPARENT);
    SetTextColor(s.dc, RGB(0, 0, 0));
    RECT box{50, 10, 150, 40};
    // With DT_VCENTER the return is the text's bottom measured from the box top: for a 30-pixel
    // box and a 13-pixel line, (30 - 13) / 2 + 13 = 21.
    int offset = DrawTextW(s.dc, u"Mid", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EXPECT_EQ(offset, (30 - line) / 2 + line);
    auto inked = [&](RECT area) {
        int n = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) n += s.At(x, y) != RGB(255, 255, 255);
        return n;
    };
    EXPECT_GT(inked(RECT{85, 10, 115, 40}), 10);
    // Equal counts mean no ink fell outside the band 85..115 centred on the box's midpoint, x 100.
    EXPECT_EQ(inked(RECT{0, 0, 200, 100}), inked(RECT{85, 10, 115, 40}));
    // Five pixels are far narrower than WWW, so glyphs would spill rightwards unless clipped.
    RECT tiny{0, 60, 5, 70};
    DrawTextW(s.dc, u"WWW", -1, &tiny, DT_SINGLELINE);
    EXPECT_EQ(inked(RECT{5, 55, 60, 80}), 0) << "clipped to the rectangle";
    DrawTextW(s.dc, u"WWW", -1, &tiny, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(inked(RECT{5, 55, 60, 80}), 0);
    SelectObject(s.dc, old);
    DeleteObject(font);
}

TEST_F(GdiTest, OpaqueTextFillsItsCellAndUnderlineDraws) {
    Surface s(60, 30);
    s.Fill(RGB(255, 255, 255), RECT{0, 0, 60, 30});
    HFONT font = MakeFont(-11, FW_NORMAL, 1);
    HGDIOBJ old = SelectObject(s.dc, font);
    SetBkColor(s.dc, RGB(0, 255, 0));
    // In OPAQUE mode the text's cell is first filled with the background colour, so (0,0) turns
    // green while the column just past the run stays white.
    SetBkMode(s.dc, OPAQUE);
    TextOutW(s.dc, 0, 0, u"ab", 2);
    SIZE ext{};
    GetTextExtentPoint32W(s.dc, u"ab", 2, &ext);
    EXPECT_EQ(s.At(0, 0), RGB(0, 255, 0));
    EXPECT_EQ(s.At(ext.cx, 0), RGB(255, 255, 255));
    TEXTMETRICW tm{};
    GetTextMetricsW(s.dc, &tm);
    int ruled = 0;
    // The rule lies between the baseline, at tmAscent, and the cell bottom; a row counts when
    // every pixel across the run is black.
    for (int y = tm.tmAscent; y < tm.tmHeight; ++y)
        ruled += s.CountColor(RGB(0, 0, 0), RECT{0, y, ext.cx, y + 1}) == ext.cx;
    EXPECT_GE(ruled, 1) << "an underlined font draws its rule across the run";
    SelectObject(s.dc, old);
    DeleteObject(font);
}

TEST_F(GdiTest, ImageListsDrawThroughTheirMasks) {
    // Two 2 x 1 images side by side; the mask makes the right pixel of each transparent.
    Surface image(4, 1), mask(4, 1);
    image.Fill(RGB(255, 0, 0), RECT{0, 0, 2, 1});
    image.Fill(RGB(0, 0, 255), RECT{2, 0, 4, 1});
    mask.Fill(RGB(0, 0, 0), RECT{0, 0, 4, 1});
    // White in the mask marks a transparent pixel.
    SetPixel(mask.dc, 1, 0, RGB(255, 255, 255));
    SetPixel(mask.dc, 3, 0, RGB(255, 255, 255));
    HIMAGELIST list = ImageList_Create(2, 1, ILC_COLOR24 | ILC_MASK, 1, 1);
    ASSERT_NE(list, nullptr);
    // The bitmaps are deselected around ImageList_Add and reselected after; storing the result
    // back in old keeps each destructor restoring the default bitmap before deleting.
    SelectObject(image.dc, image.old);
    SelectObject(mask.dc, mask.old);
    // The 4-pixel strip splits into two 2-pixel images; Add returns the first one's index, 0.
    EXPECT_EQ(ImageList_Add(list, image.bitmap, mask.bitmap), 0);
    EXPECT_EQ(ImageList_GetImageCount(list), 2);
    image.old = SelectObject(image.dc, image.bitmap);
    mask.old = SelectObject(mask.dc, mask.bitmap);

    Surface dst(2, 1);
    dst.Fill(RGB(9, 9, 9), RECT{0, 0, 2, 1});
    // Image 1 is blue with its right pixel masked, so ILD_TRANSPARENT leaves 9,9,9 there.
    ASSERT_TRUE(ImageList_DrawEx(list, 1, dst.dc, 0, 0, 0, 0, CLR_NONE, CLR_NONE, ILD_TRANSPARENT));
    EXPECT_EQ(dst.At(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(dst.At(1, 0), RGB(9, 9, 9));
    // ILD_NORMAL paints masked pixels in the given background colour instead of leaving them.
    ImageList_DrawEx(list, 0, dst.dc, 0, 0, 0, 0, RGB(1, 2, 3), CLR_NONE, ILD_NORMAL);
    EXPECT_EQ(dst.At(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(dst.At(1, 0), RGB(1, 2, 3));
    EXPECT_FALSE(ImageList_DrawEx(list, 2, dst.dc, 0, 0, 0, 0, CLR_NONE, CLR_NONE, 0));

    // The image itself as its mask: its white pixels are transparent.
    Surface self(2, 1);
    self.Fill(RGB(255, 255, 255), RECT{0, 0, 2, 1});
    SetPixel(self.dc, 0, 0, RGB(10, 20, 30));
    SelectObject(self.dc, self.old);
    // The same bitmap as its own mask makes its white pixels transparent; it is appended as index
    // 2.
    EXPECT_EQ(ImageList_Add(list, self.bitmap, self.bitmap), 2);
    self.old = SelectObject(self.dc, self.bitmap);
    ImageList_DrawEx(list, 2, dst.dc, 0, 0, 0, 0, CLR_NONE, CLR_NONE, ILD_TRANSPARENT);
    EXPECT_EQ(dst.At(0, 0), RGB(10, 20, 30));
    // The white pixel is transparent, so 1,2,3 from the previous draw remains.
    EXPECT_EQ(dst.At(1, 0), RGB(1, 2, 3));
    EXPECT_TRUE(ImageList_Destroy(list));
    EXPECT_FALSE(ImageList_Destroy(list));
}

// Packs a BITMAPINFOHEADER, a palette and raw pixel bytes; only size, width, height, planes, bit
// count and colours used are set, the rest stays zero (BI_RGB). Positive heights mean bottom-up
// rows, and palette entries are little-endian, so 0x00FF0000 is stored blue 0, green 0, red 0xFF.
std::vector<BYTE> Dib(int w, int h, int bpp, const std::vector<std::uint32_t>& palette,
                      const std::vector<BYTE>& pixels) {
    std::vector<BYTE> out(40);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(w));
    put32(8, static_cast<std::uint32_t>(h));
    out[12] = 1;
    out[14] = static_cast<BYTE>(bpp);
    put32(32, static_cast<std::uint32_t>(palette.size()));
    for (auto c : palette) {
        out.resize(out.size() + 4);
        put32(out.size() - 4, c);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

TEST_F(GdiTest, PackedDibsDecodeAndMalformedOnesAreRefused) {
    // 8-bit palette, 2 x 2, bottom-up: the first stored row is the bottom one.
    auto dib = Dib(2, 2, 8, {0x00FF0000u, 0x000000FFu}, {1, 1, 0, 0, 0, 1, 0, 0});
    // Rows are padded to 4 bytes: the stored bottom row is indices 1,1 (blue, blue), the top row
    // 0,1 (red, blue); ReadBitmapPixels yields rows top first, masked here to the colour bits.
    HBITMAP b = platform::CreateBitmapFromDib(dib.data(), dib.size());
    ASSERT_NE(b, nullptr);
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    ASSERT_TRUE(platform::ReadBitmapPixels(b, w, h, px));
    EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);  // top-left: palette 0, red
    EXPECT_EQ(px[1] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(px[2] & 0xFFFFFF, 0x0000FFu);
    DeleteObject(b);

    // Each must be refused: one byte short, 257 palette entries for 8 bits where 256 is the most,
    // zero width, a depth of 7, and 0x7FFFFFFF rows backed by 4 bytes.
    auto cut = dib;
    cut.pop_back();
    auto badPalette = Dib(2, 2, 8, std::vector<std::uint32_t>(257, 0), {});
    auto zeroWidth = Dib(0, 2, 24, {}, std::vector<BYTE>(16));
    auto badDepth = Dib(1, 1, 7, {}, std::vector<BYTE>(4));
    auto hugeRows = Dib(1, 0x7FFFFFFF, 24, {}, std::vector<BYTE>(4));
    for (const auto* bad : {&cut, &badPalette, &zeroWidth, &badDepth, &hugeRows})
        EXPECT_EQ(platform::CreateBitmapFromDib(bad->data(), bad->size()), nullptr);
    // 39 bytes cannot hold the 40-byte header.
    EXPECT_EQ(platform::CreateBitmapFromDib(dib.data(), 39), nullptr);
}

TEST_F(GdiTest, PngFilesRoundTrip) {
    Surface s(3, 2);
    s.Fill(RGB(1, 2, 3), RECT{0, 0, 3, 2});
    SetPixel(s.dc, 2, 1, RGB(250, 128, 0));
    auto path = (std::filesystem::path(::testing::TempDir()) / "gdi_roundtrip.png").string();
    ASSERT_TRUE(platform::SaveDCPng(s.dc, path));
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    ASSERT_TRUE(platform::ReadPngFile(path, w, h, px));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // Pixels come back as 0xAARRGGBB with opaque alpha; index 5 is row 1, column 2 of the 3-wide
    // image.
    EXPECT_EQ(px[0], 0xFF010203u);
    EXPECT_EQ(px[5], 0xFFFA8000u);
    EXPECT_FALSE(platform::ReadPngFile(path + ".missing", w, h, px));
}

}  // namespace
