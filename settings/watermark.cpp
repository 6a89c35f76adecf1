#include "settings/watermark.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <span>
#include <string_view>

#include "platform/base/text.h"
#include "settings/feature.h"

namespace settings {

namespace {

constexpr std::size_t kFields = 14;
constexpr char16_t kEuro = u'\u20AC';
constexpr std::u16string_view kShowPage = u"userdict /QZXWaterMark get exec\r\n";

// Leading digits after blanks and a sign, like _wtoi; 0 when there are none.
// Values beyond 32 bits stop at the nearest limit.
int ReadInt(std::u16string_view field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == u' ' || (field[i] >= u'\t' && field[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == u'+' || field[i] == u'-')) negative = field[i++] == u'-';
    constexpr std::int64_t kCap = std::int64_t{1} << 31;
    std::int64_t value = 0;
    for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i) {
        value = std::min(value * 10 + (field[i] - u'0'), kCap);
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// A font name goes into the resource as a literal name and inside a string:
// printable ASCII without PostScript's delimiters and without the string
// escape, so that no value of the user's can end the name or the line.
bool IsPlainFontName(std::u16string_view font) {
    constexpr std::u16string_view kRefused = u"()<>[]{}/%\\";
    return !font.empty() && std::all_of(font.begin(), font.end(), [&](char16_t c) {
        return c > u' ' && c < 0x7F && kRefused.find(c) == std::u16string_view::npos;
    });
}

// The narrow bytes of one character (or surrogate pair) in the code page.
bool AppendNarrow(std::u16string_view piece, UINT codePage, std::string& out) {
    const int length = static_cast<int>(piece.size());
    const int bytes =
        WideCharToMultiByte(codePage, 0, piece.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(bytes));
    return WideCharToMultiByte(codePage, 0, piece.data(), length, out.data() + at, bytes, nullptr,
                               nullptr) == bytes;
}

// The text in the thread's ANSI code page (UTF-8 when it holds U+FEFF) as
// uppercase hexadecimal. A Euro sign the code page lacks arrives as "?"; its
// byte becomes 0x80, where the resource's encoding puts the Euro. The bytes
// are found per character, so a double-byte code page moves nothing.
bool HexText(std::u16string_view text, std::u16string& hex) {
    const UINT codePage =
        text.find(u'\uFEFF') != std::u16string_view::npos ? CP_UTF8 : CP_THREAD_ACP;
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        const std::size_t units = pair ? 2 : 1;
        const std::size_t at = bytes.size();
        if (!AppendNarrow(text.substr(i, units), codePage, bytes)) return false;
        if (text[i] == kEuro && bytes.size() == at + 1 && bytes[at] == '?') bytes[at] = '\x80';
        i += units;
    }
    constexpr char kDigits[] = "0123456789ABCDEF";
    hex.clear();
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        hex.push_back(static_cast<char16_t>(kDigits[b >> 4]));
        hex.push_back(static_cast<char16_t>(kDigits[b & 0xF]));
    }
    return true;
}

// The whole-degree angle of a field in tenths: 0..359, or 1..360 below zero.
int WholeDegrees(int tenths) {
    const int degrees = (tenths / 10) % 360;
    return degrees < 0 || (degrees == 0 && tenths / 10 < 0) ? degrees + 360 : degrees;
}

std::uint32_t Component(int value) {
    return static_cast<std::uint32_t>(std::clamp(value, 0, 255));
}

// The origin at the text centre: through the controller's page procedures
// when it has them, else the centre of the imageable area; then the offsets.
constexpr std::array<const char*, 12> kPlacement{
    "gsave",
    "userdict /ZarnaYKdict known",
    "{",
    "globaldict /AdobeInitMatrix get exec",
    "ZarnaYKdict /GetPgNum get exec ZarnaYKdict /ZarnaBeginPage get exec",
    "userdict /origSizeW get 2 div XOffset add",
    "userdict /origSizeH get 2 div YOffset add translate ",
    "}",
    "{ ",
    "initmatrix",
    "clippath pathbbox /MaxY exch def /MaxX exch def /MinY exch def /MinX exch def",
    " MaxX 2 div MinX 2 div add XOffset add  MaxY 2 div MinY 2 div add YOffset add translate } "
    "ifelse ",
};

// Latin font whose language is English, and non-Latin horizontal fonts: the
// lines before the placement, and after it.
constexpr std::array<const char*, 16> kHeadE{
    "%%%%QZX Begin Watermark resource",
    " userdict /QZXWaterMark { 20 dict begin",
    "/%s findfont /Encoding get StandardEncoding ne",
    "{ /Font /%s def }",
    "{currentglobal true setglobal ISOLatin1Encoding dup length array copy "
    "/ISOLatin1EncodingCopy exch def setglobal ISOLatin1EncodingCopy 128 /Euro put",
    "/%s findfont  dup length dict begin  {1 index /FID ne {def} {pop pop} ifelse} forall",
    "/Encoding ISOLatin1EncodingCopy def currentdict end /%s-ISOLatin1 exch definefont pop   "
    "/Font /%s-ISOLatin1 def} ifelse",
    "/Watermark <%s> def  /FontSize %d def ",
    "/WaterMarkColor {%1.2f %1.2f %1.2f setrgbcolor} bind def",
    " /landscapeDoc QZX_LandscapeDoc def",
    "/invLandscapeDoc false def",
    "/Angle %.1f def  ",
    "landscapeDoc { /Angle Angle 90 add def } if",
    "invLandscapeDoc { /Angle Angle -90 add def } if",
    "/XOffset %d def  ",
    "/YOffset %d def  ",
};
constexpr std::array<const char*, 4> kTailE{
    "Angle rotate  Font findfont FontSize scalefont setfont WaterMarkColor",
    "Watermark stringwidth pop 2 div neg FontSize 3 div neg moveto Watermark show",
    "grestore  end  } bind put",
    "%%%%QZX End Watermark resource",
};

// Template E for the other languages of Latin fonts: full precision numbers.
constexpr std::array<const char*, 16> LatinHead() {
    std::array<const char*, 16> lines = kHeadE;
    lines[8] = "/WaterMarkColor {%f %f %f setrgbcolor} bind def";
    lines[11] = "/Angle %f def  ";
    return lines;
}
constexpr std::array<const char*, 16> kHeadL = LatinHead();

// Fonts whose names end in "-V".
constexpr std::array<const char*, 17> kHeadV{
    "%%%%QZX Begin Watermark resource",
    "userdict /QZXWaterMark",
    "{",
    "/%s findfont  dup",
    "length dict begin  {1 index /FID ne {def} {pop pop} ifelse} forall end",
    "20 dict begin",
    "/Watermark <%s> def",
    "/FontSize %d def",
    "/Font /%s def",
    "/WaterMarkColor {%1.2f %1.2f %1.2f setrgbcolor} bind def",
    " /landscapeDoc QZX_LandscapeDoc def",
    "/invLandscapeDoc false def",
    " /Angle %.1f def",
    "landscapeDoc { /Angle Angle 90 add def } if",
    "invLandscapeDoc { /Angle Angle -90 add def } if",
    "/XOffset %d def",
    "/YOffset %d def",
};
constexpr std::array<const char*, 11> kTailV{
    "Angle rotate",
    "Font findfont FontSize scalefont setfont",
    "WaterMarkColor",
    "Watermark stringwidth 2 div neg exch 2 div neg",
    "exch moveto",
    "Watermark show",
    "grestore",
    "end",
    "}",
    "bind put",
    "%%%%QZX End Watermark resource",
};

// Chinese: the CID font composed for GB-EUC-H when the printer has it, else
// Helvetica. Font holds the name of the font to find in either case, so the
// fallback really draws in Helvetica.
constexpr std::array<const char*, 35> kTemplateC{
    "%%%%QZX Begin Watermark resource",
    " userdict /QZXWaterMark",
    "{",
    " 20 dict begin",
    " {",
    " (Resource/AcroCIDFont/%s) run",
    " /Font /GB-EUC-H [/%s] composefont pop /Font /Font def",
    " } stopped {",
    " pop ",
    " /Font /Helvetica def",
    " } if",
    " /Watermark <%s> def /FontSize %d def ",
    " /WaterMarkColor {%1.2f %1.2f %1.2f setrgbcolor} bind def",
    " /landscapeDoc QZX_LandscapeDoc def",
    "  /invLandscapeDoc false def",
    " /Angle %.1f def",
    " landscapeDoc { /Angle Angle 90 add def } if",
    " invLandscapeDoc { /Angle Angle -90 add def } if",
    " /XOffset %d def /YOffset %d def gsave",
    " userdict /ZarnaYKdict known",
    " {",
    " globaldict /AdobeInitMatrix get exec",
    " ZarnaYKdict /GetPgNum get exec ZarnaYKdict /ZarnaBeginPage get exec",
    " userdict /origSizeW get 2 div XOffset add",
    " userdict /origSizeH get 2 div YOffset add translate",
    " }",
    " {",
    " initmatrix",
    " clippath pathbbox /MaxY exch def /MaxX exch def /MinY exch def /MinX exch def",
    " MaxX 2 div MinX 2 div add XOffset add MaxY 2 div MinY 2 div add YOffset add translate } "
    "ifelse",
    " Angle rotate",
    " Font findfont FontSize scalefont setfont WaterMarkColor",
    " Watermark stringwidth pop 2 div neg FontSize 3 div neg moveto Watermark show",
    " grestore end } bind put",
    " %%%%QZX End Watermark resource",
};

// The lines of the parts, each ended by CR LF.
template <std::size_t... N>
std::string Join(const std::array<const char*, N>&... parts) {
    std::string text;
    for (const auto& lines : {std::span<const char* const>(parts)...}) {
        for (const char* line : lines) {
            text += line;
            text += "\r\n";
        }
    }
    return text;
}

// One printf step over the template.
template <class... Args>
std::string Fill(const std::string& format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), args...);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Numbers printed with a decimal comma become points again; a comma at
// either end is dropped.
std::u16string PointsForCommas(std::string text) {
    if (!text.empty() && text.back() == ',') text.pop_back();
    if (!text.empty() && text.front() == ',') text.erase(0, 1);
    std::replace(text.begin(), text.end(), ',', '.');
    return std::u16string(text.begin(), text.end());
}

bool EndsWithV(std::u16string_view font) {
    return font.size() >= 2 && font[font.size() - 2] == u'-' &&
           (font.back() == u'V' || font.back() == u'v');
}

bool IsLanguage(const char16_t* code, std::u16string_view language) {
    return code != nullptr && language == code;
}

}  // namespace

bool ParseWatermarkDesc(const char16_t* text, WatermarkDesc* desc) {
    if (text == nullptr || desc == nullptr) return false;
    std::array<std::u16string_view, kFields> fields;
    std::u16string_view rest(text);
    for (std::size_t i = 0; i < kFields; ++i) {
        const std::size_t start = rest.find_first_not_of(u',');
        if (start == std::u16string_view::npos) return false;
        rest.remove_prefix(start);
        const std::size_t end = rest.find(i + 1 < kFields ? u',' : u'\r');
        if (end == std::u16string_view::npos && i + 1 < kFields) return false;
        fields[i] = rest.substr(0, end);
        if (fields[i].empty()) return false;
        if (i + 1 < kFields) rest.remove_prefix(end + 1);
    }
    if (!IsPlainFontName(fields[12])) return false;
    WatermarkDesc parsed;
    if (!HexText(fields[13], parsed.hexText)) return false;
    parsed.font = fields[12];
    parsed.size = ReadInt(fields[11]);
    parsed.angle = WholeDegrees(ReadInt(fields[8]));
    parsed.xOffset = ReadInt(fields[0]);
    parsed.yOffset = ReadInt(fields[1]);
    parsed.colour = Component(ReadInt(fields[2])) | Component(ReadInt(fields[3])) << 8 |
                    Component(ReadInt(fields[4])) << 16;
    *desc = std::move(parsed);
    return true;
}

std::u16string BuildWatermarkPS(const WatermarkDesc& desc, bool landscape, LANGID langId,
                                const char16_t* languageCode, const WatermarkFontRow* fonts,
                                unsigned count) {
    // A description made elsewhere is held to the parser's rules.
    const bool hex = std::all_of(desc.hexText.begin(), desc.hexText.end(), [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
    });
    if (!hex || !IsPlainFontName(desc.font)) return {};
    const unsigned primary = langId & 0x3FFu;
    bool latin = primary != 0x11 && primary != 0x04 && !IsLanguage(languageCode, u"ja");
    for (unsigned i = 0; latin && fonts != nullptr && i < count; ++i) {
        if (fonts[i].fontName != nullptr && fonts[i].localName != nullptr &&
            desc.font == fonts[i].fontName && desc.font == fonts[i].localName) {
            latin = false;
        }
    }
    // Offsets are given for the page as the user sees it; a landscape page
    // is the portrait page turned, so they turn with it. The user's offset
    // may be any 32-bit value, so its negation is taken in 64 bits.
    const auto negated = static_cast<int>(
        std::min<std::int64_t>(-std::int64_t{desc.yOffset}, std::numeric_limits<int>::max()));
    const int x = landscape ? negated : desc.xOffset;
    const int y = landscape ? desc.xOffset : desc.yOffset;
    const double red = (desc.colour & 0xFF) / 255.0;
    const double green = ((desc.colour >> 8) & 0xFF) / 255.0;
    const double blue = ((desc.colour >> 16) & 0xFF) / 255.0;
    const double angle = desc.angle;
    const std::string hexText(desc.hexText.begin(), desc.hexText.end());
    std::string font(desc.font.begin(), desc.font.end());
    const char* f = font.c_str();
    const char* h = hexText.c_str();
    std::string text;
    if (latin) {
        const std::string templ =
            Join(IsLanguage(languageCode, u"en") ? kHeadE : kHeadL, kPlacement, kTailE);
        text = Fill(templ, f, f, f, f, f, h, desc.size, red, green, blue, angle, x, y);
    } else if (primary == 0x04) {
        if (font.find("AdobeHeitiStd-Regular") != std::string::npos) {
            font = "AdobeHeitiStd-Regular";
        } else if (font.find("AdobeSongStd-Light") != std::string::npos) {
            font = "AdobeSongStd-Light";
        }
        f = font.c_str();
        text = Fill(Join(kTemplateC), f, f, h, desc.size, red, green, blue, angle, x, y);
    } else if (EndsWithV(desc.font)) {
        text = Fill(Join(kHeadV, kPlacement, kTailV), f, h, desc.size, f, red, green, blue, angle,
                    x, y);
    } else {
        text = Fill(Join(kHeadE, kPlacement, kTailE), f, f, f, f, f, h, desc.size, red, green, blue,
                    angle, x, y);
    }
    return PointsForCommas(std::move(text));
}

std::unique_ptr<CKeyBaseSetting> CKeyWatermarkStr::Create(CBaseSoup* soup,
                                                          const KeyRecord* record) {
    const std::unique_ptr<CKeyBaseSetting> note = CKeyNoteSetting::Create(soup, record);
    if (!note) return nullptr;
    return std::make_unique<CKeyWatermarkStr>(static_cast<const CKeyNoteSetting&>(*note));
}

std::unique_ptr<model::CKeySetting> CKeyWatermarkStr::Clone() const {
    return std::make_unique<CKeyWatermarkStr>(*this);
}

bool CKeyWatermarkStr::BuildResource(bool landscape, LANGID langId, const char16_t* languageCode,
                                     bool firstPageOnly, const WatermarkFontRow* fonts,
                                     unsigned count) {
    if (resource_) return true;
    WatermarkDesc desc;
    if (!ParseWatermarkDesc(text_.c_str(), &desc)) return false;
    resource_ = BuildWatermarkPS(desc, landscape, langId, languageCode, fonts, count);
    firstPageOnly_ = firstPageOnly ? 1 : 0;
    return true;
}

unsigned CKeyWatermarkStr::GetFeatureW(const DrvStateView*, char16_t* out, unsigned count) const {
    if (!resource_) return 0;
    return EmitText(*resource_, out, count);
}

unsigned CKeyWatermarkStr::GetFeatureA(const DrvStateView*, char* out, unsigned size) const {
    if (!resource_) return 0;
    const std::unique_ptr<char[]> narrow = ToNarrow(resource_->c_str(), CP_THREAD_ACP);
    if (!narrow) return 0;
    return EmitText(std::string(narrow.get()), out, size);
}

unsigned CKeyWatermarkStr::GetShowPageW(const DrvStateView*, char16_t* out, unsigned count,
                                        int page) const {
    if (!resource_ || (firstPageOnly_ != 0 && page != 1)) return 0;
    const auto needed = static_cast<unsigned>(kShowPage.size() + 1);
    if (out != nullptr && count >= needed) {
        kShowPage.copy(out, kShowPage.size());
        out[kShowPage.size()] = u'\0';
    }
    return needed;
}

}  // namespace settings
