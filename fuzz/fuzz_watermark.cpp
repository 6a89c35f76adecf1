// A watermark description is the user's text (or the properties library's):
// any characters must parse or be refused, and what parses must build a
// resource in which nothing of the user's ends a line or leaves ASCII.
// The first byte picks the thread's code page, so double-byte pages are
// reached; the rest is the description as UTF-16LE.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/base/text.h"
#include "settings/watermark.h"

namespace {

constexpr UINT kCodePages[] = {1252, 437, 932, 936, 949, 950, 1251};

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    platform::SetThreadAnsiCodePage(kCodePages[data[0] % std::size(kCodePages)]);
    std::u16string text;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    settings::WatermarkDesc desc;
    if (!settings::ParseWatermarkDesc(text.c_str(), &desc)) return 0;
    Check(desc.angle >= 0 && desc.angle <= 360);
    Check(desc.colour <= 0xFFFFFF);
    Check(!desc.hexText.empty() && desc.hexText.size() % 2 == 0);
    for (const char16_t c : desc.hexText)
        Check((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    const settings::WatermarkFontRow fonts[] = {{desc.font.c_str(), desc.font.c_str()}};
    const LANGID languages[] = {0x409, 0x40C, 0x411, 0x804};
    for (const LANGID langId : languages) {
        for (const bool landscape : {false, true}) {
            const std::u16string ps = settings::BuildWatermarkPS(
                desc, landscape, langId, langId == 0x409 ? u"en" : u"xx", fonts, data[0] & 1);
            Check(ps.size() > 2 && ps.ends_with(u"\r\n"));
            for (std::size_t i = 0; i < ps.size(); ++i) {
                Check(ps[i] < 0x80 && ps[i] != 0);
                if (ps[i] == u'\r') Check(i + 1 < ps.size() && ps[i + 1] == u'\n');
                if (ps[i] == u'\n') Check(i > 0 && ps[i - 1] == u'\r');
            }
        }
    }
    return 0;
}
