/*
 * Produces the two bitmaps the properties library asks for, each handed to the caller to own. Both
 * functions lock the .OEM module beside the PPD through OemHold, whose destructor unlocks it, so
 * the module handle is used only while the hold lives. ComposePrinterBitmap prefers a resource
 * named in Res.xml and otherwise draws the printer with PrinterImage on a memory surface.
 * LoadTransparentBitmap loads a resource and copies it onto the button-face colour, leaving out
 * the key colour.
 */
#include "integration/kw/kwpictures.h"

#include <memory>

#include "integration/pictures/imageload.h"
#include "integration/pictures/memorydc.h"
#include "integration/pictures/printerimage.h"
#include "model/strutil.h"
#include "settings/oemmodule.h"

namespace integration {
namespace {

// The size of the drawing surface, passed to both CMemoryDC and PrinterImage::Draw so the drawing
// and the surface match.
constexpr SIZE kPrinterPictureSize{260, 160};
constexpr COLORREF kTransparentGreen = RGB(0, 255, 0);

// The .OEM module beside the PPD, locked for a scope.
class OemHold {
  public:
    // Both members are null when ppdPath is null or the .OEM path cannot be made; path_ is
    // declared first, so it is initialised before oem_ uses it.
    explicit OemHold(const char16_t* ppdPath)
        : path_(ppdPath != nullptr ? model::NewPathWithExtension(ppdPath, u".OEM") : nullptr),
          oem_(path_ ? settings::LockOEMInterface(path_.get()) : nullptr) {}
    // Unlocks with the same path the module was locked with, so path_ has to live as long as oem_.
    ~OemHold() {
        if (oem_ != nullptr) settings::UnlockOEMInterface(path_.get(), oem_);
    }
    // Not copyable: each copy would unlock the module again.
    OemHold(const OemHold&) = delete;
    OemHold& operator=(const OemHold&) = delete;
    settings::COEMInterface* get() const { return oem_; }
    HMODULE Module() const { return oem_ != nullptr ? oem_->GetModule() : nullptr; }

  private:
    std::unique_ptr<char16_t[]> path_;
    settings::COEMInterface* oem_;
};

}  // namespace

HBITMAP ComposePrinterBitmap(model::CBaseSoup* soup, const model::KVCache* settings,
                             const char16_t* ppdPath) {
    const OemHold oem(ppdPath);
    // -1 means Res.xml names no IDB_BASE. When it names one, that resource alone decides, and a
    // missing module gives null without falling back to drawing.
    const int id = FindResXmlBitmapId(ppdPath, u"IDB_BASE");
    if (id != -1) {
        return oem.Module() != nullptr
                   ? LoadImageResourceStraight(oem.Module(), MAKEINTRESOURCEW(id))
                   : nullptr;
    }
    if (oem.get() == nullptr || settings == nullptr) return nullptr;
    CMemoryDC surface(24, &kPrinterPictureSize);
    if (surface.GetHDC() == nullptr) return nullptr;
    surface.FillBackground(GetSysColorBrush(COLOR_BTNFACE));
    PrinterImage image(oem.get(), soup);
    image.Draw(surface.GetHDC(), kPrinterPictureSize, settings);
    return surface.DetachBitmap();
}

HBITMAP LoadTransparentBitmap(const char16_t* ppdPath, HMODULE fallback, int id) {
    // A logo may be kept as a PNG, as a bitmap, or both: the PNG first.
    HBITMAP loaded = nullptr;
    {
        // The block ends the hold as soon as the first load has been tried, before the fallback
        // module is used.
        const OemHold oem(ppdPath);
        if (oem.Module() != nullptr)
            loaded = LoadImageResourceStraight(oem.Module(), MAKEINTRESOURCEW(id));
    }
    if (loaded == nullptr && fallback != nullptr)
        loaded = LoadImageResourceStraight(fallback, MAKEINTRESOURCEW(id));
    if (loaded == nullptr) return nullptr;
    HBITMAP result = nullptr;
    BITMAP info{};
    // A bitmap whose size cannot be read, or that is empty, gives null, but loaded is still
    // deleted below.
    if (GetObjectW(loaded, sizeof(info), &info) != 0 && info.bmWidth > 0 && info.bmHeight > 0) {
        const SIZE size{info.bmWidth, info.bmHeight};
        CMemoryDC surface(24, &size);
        HDC source = CreateCompatibleDC(nullptr);
        if (surface.GetHDC() != nullptr && source != nullptr) {
            surface.FillBackground(GetSysColorBrush(COLOR_BTNFACE));
            // The earlier selection is put back before the DC is deleted, so loaded is no longer
            // selected when it is freed.
            HGDIOBJ old = SelectObject(source, loaded);
            // Sizes match, so the copy is one to one; pure-green pixels are not copied and the
            // button-face fill shows through them.
            TransparentBlt(surface.GetHDC(), 0, 0, size.cx, size.cy, source, 0, 0, size.cx, size.cy,
                           kTransparentGreen);
            SelectObject(source, old);
            result = surface.DetachBitmap();
        }
        if (source != nullptr) DeleteDC(source);
    }
    // Runs on every path after a successful load; only the composed copy is returned.
    DeleteObject(loaded);
    return result;
}

}  // namespace integration
