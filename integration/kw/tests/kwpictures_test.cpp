// The two pictures handed to the properties library: the printer picture
// from the .OEM module beside the PPD, and the logo from that module or the
// page's image module, kept there as a PNG or as a bitmap.
#include "integration/kw/kwpictures.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "integration/kw/tests/kwfixture.h"
#include "integration/pictures/imageload.h"
#include "platform/base/text.h"
#include "platform/window/gdi.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

struct Size {
    LONG width;
    LONG height;
    WORD bits;
    bool operator==(const Size&) const = default;
};

// The bitmap's size and depth, and the bitmap deleted; nothing for null.
std::optional<Size> Take(HBITMAP bitmap) {
    if (bitmap == nullptr) return std::nullopt;
    BITMAP info{};
    const bool described = GetObjectW(bitmap, sizeof info, &info) != 0;
    DeleteObject(bitmap);
    if (!described) return Size{0, 0, 0};
    return Size{info.bmWidth, info.bmHeight, info.bmBitsPixel};
}

// A folder of the test's root for one case, with the PPD path inside it
// (the PPD itself is never read here).
std::u16string CaseFolder(const char* name, const char* oemSource, const char* resXml) {
    const fs::path folder = fs::path(platform::PlatformRoot()) / "pictures" / name;
    fs::create_directories(folder);
    if (oemSource != nullptr)
        fs::copy_file(oemSource, folder / "PIC.OEM", fs::copy_options::skip_existing);
    if (resXml != nullptr) std::ofstream(folder / "PICRes.xml") << resXml;
    return platform::Utf8ToUtf16((folder / "PIC.PPD").string());
}

constexpr const char* kImages = QZX_SAMPLE_DIR "/QZXZARNA.DLL";
constexpr const char* kOem = QZX_SAMPLE_DIR "/QZXZARNA.OEM";

class KWPictureSources : public testing::KWConfig {};

TEST_F(KWPictureSources, TheLogoComesAsPngOrBitmapFromTheOemModuleElseTheFallback) {
    HMODULE images =
        LoadLibraryExW(u"" QZX_SAMPLE_DIR "/QZXZARNA.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(images, nullptr);
    // The image as the module keeps it, at its own size on a 24-bit copy.
    const auto own = [&](int id) {
        std::optional<Size> size = Take(LoadImageResourceStraight(images, MAKEINTRESOURCEW(id)));
        if (size) size->bits = 24;
        return size;
    };
    ASSERT_TRUE(own(103).has_value());
    ASSERT_TRUE(own(3097).has_value());
    struct Case {
        const char* name;
        const char* oem;  // the module copied beside the PPD as its .OEM
        bool fallback;
        int id;
        std::optional<Size> size;
    };
    const Case cases[] = {
        {"png-only-oem", kImages, false, 103, own(103)},
        {"bitmap-only-oem", kImages, false, 3097, own(3097)},
        {"png-only-fallback", nullptr, true, 3640, own(3640)},
        {"bitmap-only-fallback", nullptr, true, 3097, own(3097)},
        {"missing-in-oem-then-fallback", kOem, true, 103, own(103)},
        {"nowhere", kOem, true, 999, std::nullopt},
        {"no-fallback", nullptr, false, 103, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string ppd = CaseFolder(c.name, c.oem, nullptr);
        EXPECT_EQ(Take(LoadTransparentBitmap(ppd.c_str(), c.fallback ? images : nullptr, c.id)),
                  c.size);
    }
    FreeLibrary(images);
}

TEST_F(KWPictureSources, ThePrinterPictureIsTheNamedBaseElseTheOverlaysAt260By160) {
    constexpr const char* kNamedBase =
        "<?xml version=\"1.0\"?><oemdllfeatures><bitmapinfo><OEMbitmaps>"
        "<bmp name=\"IDB_BASE\" id=\"201\"/></OEMbitmaps></bitmapinfo></oemdllfeatures>";
    HMODULE oem =
        LoadLibraryExW(u"" QZX_SAMPLE_DIR "/QZXZARNA.OEM", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(oem, nullptr);
    const std::optional<Size> base = Take(LoadImageResourceStraight(oem, MAKEINTRESOURCEW(201)));
    FreeLibrary(oem);
    ASSERT_TRUE(base.has_value());
    ASSERT_NE(base, (Size{260, 160, 24}));
    struct Case {
        const char* name;
        const char* oem;
        const char* resXml;
        std::optional<Size> size;
    };
    const Case cases[] = {
        {"overlays", kOem, nullptr, Size{260, 160, 24}},
        {"named-base", kOem, kNamedBase, base},
        {"named-base-without-oem", nullptr, kNamedBase, std::nullopt},
        {"without-oem", nullptr, nullptr, std::nullopt},
    };
    model::KVCache current(*defaults_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string ppd = CaseFolder(c.name, c.oem, c.resXml);
        EXPECT_EQ(Take(ComposePrinterBitmap(soup_, &current, ppd.c_str())), c.size);
    }
}

}  // namespace
}  // namespace integration
