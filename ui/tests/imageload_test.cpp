/*
 * Checks the picture loader against the test executable's own resources. PNGs become 32-bit
 * top-down BGRA bitmaps, with palette, 1-bit grey, 16-bit and alpha images all turned into 8-bit
 * channels. Premultiplying scales colour by alpha, a resource that is not a PNG falls back to the
 * bitmap with the same id, and a stream cut short still gives a bitmap holding the rows decoded so
 * far. It also checks that manifest resource 2 yields an activation context, and that a null
 * module or an absent or zero id gives INVALID_HANDLE_VALUE.
 */
#include "integration/pictures/imageload.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/actctx.h"
#include "platform/kernel/rcdefs.h"

namespace {

struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;  // 0xAARRGGBB, top row first
    // Row-major index y * width + x, with no bounds check.
    std::uint32_t At(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

Pixels Read(HBITMAP bitmap) {
    Pixels p;
    EXPECT_TRUE(platform::ReadBitmapPixels(bitmap, p.width, p.height, p.px));
    return p;
}

// Owns a bitmap for the length of a test.
struct Owned {
    HBITMAP bitmap;
    ~Owned() {
        if (bitmap) DeleteObject(bitmap);
    }
};

HMODULE Self() {
    return GetModuleHandleW(nullptr);
}

TEST(ImageLoading, PngResourcesBecomeTopDownBgraDibs) {
    Owned rgb{LoadImageResourceStraight(Self(), MAKEINTRESOURCEW(101))};
    ASSERT_NE(rgb.bitmap, nullptr);
    BITMAP info{};
    ASSERT_EQ(GetObjectW(rgb.bitmap, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 100);
    EXPECT_EQ(info.bmHeight, 50);
    EXPECT_EQ(info.bmBitsPixel, 32);
    // The first row in memory is the image's top row: B, G, R, A of (0, 0) and (3, 0).
    const auto* bits = static_cast<const BYTE*>(info.bmBits);
    EXPECT_EQ(bits[0], 7);
    EXPECT_EQ(bits[2], 0);
    EXPECT_EQ(bits[3], 255) << "no alpha in the image: opaque";
    // 3 * 4 + 1 is the green byte of pixel (3, 0).
    EXPECT_EQ(bits[3 * 4 + 1], 6);
    Pixels p = Read(rgb.bitmap);
    EXPECT_EQ(p.At(10, 49), 0xFFF51407u);

    struct Case {
        WORD id;
        int x;
        std::uint32_t expected;
    } cases[] = {
        {102, 0, 0xFF0A141Eu},  // palette colours
        {102, 1, 0xFFC86432u},
        {104, 0, 0x80FF0000u},  // straight alpha kept
        {104, 1, 0x000000FFu},
        {105, 0, 0xFFFFFFFFu},  // 1-bit grey scaled to 8 bits, not left at 0 and 1
        {105, 1, 0xFF000000u},
        {106, 0, 0xFF12569Au},  // 16-bit samples cut to 8
    };
    for (const auto& c : cases) {
        Owned b{LoadImageResourceStraight(Self(), MAKEINTRESOURCEW(c.id))};
        ASSERT_NE(b.bitmap, nullptr) << c.id;
        EXPECT_EQ(Read(b.bitmap).At(c.x, 0), c.expected) << c.id << " at " << c.x;
    }
}

TEST(ImageLoading, PremultiplyingScalesColoursByAlpha) {
    Owned b{LoadImageResource(Self(), MAKEINTRESOURCEW(104), true)};
    ASSERT_NE(b.bitmap, nullptr);
    // Straight 0x80FF0000 becomes 0x80800000, since red 255 * 128 / 255 = 128; the fully
    // transparent pixel becomes all zero.
    EXPECT_EQ(Read(b.bitmap).At(0, 0), 0x80800000u);
    EXPECT_EQ(Read(b.bitmap).At(1, 0), 0x00000000u);
}

TEST(ImageLoading, NotAPngFallsBackToTheBitmapOfTheSameName) {
    EXPECT_EQ(LoadPngBitmap(Self(), MAKEINTRESOURCEW(103), u"PNG"), nullptr)
        << "a 3-byte payload fails the signature";
    Owned b{LoadImageResourceStraight(Self(), MAKEINTRESOURCEW(103))};
    ASSERT_NE(b.bitmap, nullptr);
    Pixels p = Read(b.bitmap);
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.At(0, 0) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(LoadImageResourceStraight(Self(), MAKEINTRESOURCEW(999)), nullptr);
    EXPECT_EQ(LoadPngBitmap(Self(), MAKEINTRESOURCEW(108), u"PNG"), nullptr);
}

TEST(ImageLoading, ABrokenImageEndsDecodingWithoutEndingTheProcess) {
    // The stream ends inside the pixel data: libpng's error comes back through
    // the callback and the bitmap holds the rows decoded so far, the rest zero.
    Owned b{LoadPngBitmap(Self(), MAKEINTRESOURCEW(107), u"PNG")};
    ASSERT_NE(b.bitmap, nullptr);
    Pixels p = Read(b.bitmap);
    EXPECT_EQ(p.At(0, 0), 0xFF000007u);
    // The last pixel lies in a row that was never decoded.
    EXPECT_EQ(p.At(99, 49), 0u);
    const BYTE header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                           0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // A signature and an IHDR tag with no chunk body decode to null.
    EXPECT_EQ(DecodePngBitmap(header, sizeof header), nullptr);
}

TEST(ActivationContextTest, TheManifestResourceMakesAContext) {
    ActivationContext* context = LockActivationContext();
    ASSERT_NE(context, nullptr);
    EXPECT_NE(context->Handle(), INVALID_HANDLE_VALUE);
    UnlockActivationContext(context);
    // A null module, id 0 and an absent id all fail.
    EXPECT_EQ(CreateModuleActCtx(nullptr, 2), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateModuleActCtx(Self(), 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateModuleActCtx(Self(), 3), INVALID_HANDLE_VALUE) << "no manifest 3";
    HANDLE own = CreateModuleActCtx(Self(), 2);
    ASSERT_NE(own, INVALID_HANDLE_VALUE);
    // The context is released through kernel32's export, looked up at run time.
    auto release = reinterpret_cast<PFN_ReleaseActCtx>(
        GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "ReleaseActCtx"));
    ASSERT_NE(release, nullptr);
    release(own);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"KERNEL32"), "NoSuchExport"), nullptr);
}

}  // namespace
