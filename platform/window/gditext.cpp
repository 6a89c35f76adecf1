// Fonts and text: FreeType renders the glyphs of the DejaVu faces.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

#include "platform/window/gdi.h"
#include "platform/window/gdiobj.h"

namespace platform::gdi {
namespace {

// Draws and measures text for the GDI layer with FreeType. A LOGFONTW is mapped to one of the
// DejaVu files by words in its face name, its pitch and its weight, then realized at a pixel size
// and cached in one process-wide engine. Each measuring or drawing call goes through Prepare,
// which finds the device context and takes the engine lock before Realize, so the glyph caches and
// the shared FT_Face sizes are only touched under that lock. Glyphs are rendered on first use into
// 8-bit coverage and blended into the context's bitmap by DrawRun. DrawTextW adds prefix handling,
// paragraph splitting, tab expansion, word wrap and ellipsis on top of the same run measuring and
// drawing.
constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";

// A rendered glyph: advance is in whole pixels, left and top place the bitmap relative to the pen
// on the baseline (top counts upward), and coverage holds width*rows gray bytes row by row, left
// empty when nothing is drawn.
struct Glyph {
    int advance = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<BYTE> coverage;
};

// One face at one pixel size, with its glyphs as rendered so far.
struct Realized {
    FT_Face face = nullptr;
    bool italic = false;
    int ascent = 0;
    int descent = 0;
    // The pixel size passed to FT_Set_Pixel_Sizes; ascent and descent are both positive pixel
    // distances from the baseline.
    int ppem = 0;
    // Zero until AveWidth first computes it; AveWidth never stores zero.
    int aveWidth = 0;
    int maxWidth = 0;
    int underlinePos = 0;  // pixels below the baseline
    int underlineThickness = 1;
    // Keyed by code point; includes entries for characters that failed to load, cached with zero
    // size.
    std::unordered_map<char32_t, Glyph> glyphs;
};

// Process-wide font state, used only with lock held.
struct Engine {
    std::mutex lock;
    FT_Library library = nullptr;
    // Set when FreeType cannot be initialized; every later Realize then fails at once.
    bool failed = false;
    // One FT_Face per font file, shared by every pixel size of that file, so each user must set
    // the face's size before rendering.
    std::map<std::string, FT_Face> faces;
    // Keyed by file, pixel size and italic, since italic glyphs are cached separately from upright
    // ones.
    std::map<std::tuple<std::string, int, bool>, std::unique_ptr<Realized>> sizes;
    // The font realized last: a run of measures in one font (a list of
    // thousands of items) finds it again without resolving its file.
    LOGFONTW lastFont{};
    Realized* last = nullptr;
};

Engine& TheEngine() {
    static Engine* engine = new Engine;  // faces stay loaded for the process
    return *engine;
}

// Case-insensitive substring test on the ASCII part of name: any non-ASCII unit becomes '?', so it
// can only match ASCII words, e.g. "Courier New" is tested as "courier new".
bool HasWord(const std::u16string& name, const char* word) {
    std::string lower;
    for (char16_t c : name)
        lower += static_cast<char>(c < 128 ? std::tolower(static_cast<int>(c)) : '?');
    return lower.find(word) != std::string::npos;
}

// Picks a DejaVu file: Mono for mono, courier or consol names or FIXED_PITCH, Serif for serif,
// times or roman names unless "sans" also appears (so "Sans Serif" stays Sans), else Sans; weights
// from FW_SEMIBOLD up take the Bold file. Italic is not part of the file; it is made by shearing
// glyphs.
std::string FileFor(const LOGFONTW& lf) {
    std::u16string name(lf.lfFaceName,
                        std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, u'\0'));
    bool bold = lf.lfWeight >= FW_SEMIBOLD;
    std::string family = "DejaVuSans";
    if (HasWord(name, "mono") || HasWord(name, "courier") || HasWord(name, "consol") ||
        (lf.lfPitchAndFamily & 3) == 1)
        family = "DejaVuSansMono";
    else if ((HasWord(name, "serif") && !HasWord(name, "sans")) || HasWord(name, "times") ||
             HasWord(name, "roman"))
        family = "DejaVuSerif";
    return std::string(kFontFolder) + family + (bold ? "-Bold" : "") + ".ttf";
}

// Called with the engine locked.
Realized* Realize(const LOGFONTW& lf) {
    Engine& e = TheEngine();
    if (e.failed) return nullptr;
    // FreeType is initialized lazily on the first call, and a failure is remembered in failed.
    if (!e.library && FT_Init_FreeType(&e.library) != 0) {
        e.failed = true;
        return nullptr;
    }
    // Fast path: a byte-for-byte identical LOGFONTW to the previous call reuses its result without
    // building the file name or map keys.
    if (e.last != nullptr && std::memcmp(&e.lastFont, &lf, sizeof lf) == 0) return e.last;
    std::string file = FileFor(lf);
    FT_Face face = nullptr;
    if (auto it = e.faces.find(file); it != e.faces.end()) {
        face = it->second;
    } else {
        // A file that cannot be opened is not remembered, so the open is retried on each later
        // call with that font.
        if (FT_New_Face(e.library, file.c_str(), 0, &face) != 0) return nullptr;
        e.faces.emplace(file, face);
    }
    int ppem;
    // cell is the face's ascender-to-descender height in font units, used to turn a cell height
    // into an em size.
    int cell = face->ascender - face->descender;
    // Negative lfHeight is the em size in pixels; positive is the cell height, scaled and rounded,
    // e.g. 2048 units per em, a 2560-unit cell and lfHeight 20 give (20*2048+1280)/2560 = 16; zero
    // falls back to 12.
    if (lf.lfHeight < 0)
        ppem = -lf.lfHeight;
    else if (lf.lfHeight > 0)
        ppem = static_cast<int>(
            (static_cast<std::int64_t>(lf.lfHeight) * face->units_per_EM + cell / 2) / cell);
    else
        ppem = 12;
    ppem = std::clamp(ppem, 1, 1000);
    bool italic = lf.lfItalic != 0;
    auto key = std::make_tuple(file, ppem, italic);
    if (auto it = e.sizes.find(key); it != e.sizes.end()) {
        e.lastFont = lf;
        e.last = it->second.get();
        return e.last;
    }
    // A face that rejects the size gives nullptr, and nothing is cached for that key.
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem)) != 0) return nullptr;
    auto r = std::make_unique<Realized>();
    r->face = face;
    r->italic = italic;
    r->ppem = ppem;
    // Size metrics are 26.6 fixed point; adding 63 before the shift rounds up, e.g. 1000 (15.625
    // px) becomes 16.
    r->ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    r->descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    r->maxWidth = static_cast<int>((face->size->metrics.max_advance + 63) >> 6);
    std::int64_t scale = face->size->metrics.y_scale;
    // underline_position is in font units and negative below the baseline, so it is negated,
    // scaled by y_scale into 26.6, rounded to the nearest pixel with +32, and kept at least 1
    // pixel.
    r->underlinePos =
        std::max(1, static_cast<int>((-FT_MulFix(face->underline_position, scale) + 32) >> 6));
    r->underlineThickness =
        std::max(1, static_cast<int>((FT_MulFix(face->underline_thickness, scale) + 32) >> 6));
    Realized* raw = r.get();
    e.sizes.emplace(key, std::move(r));
    e.lastFont = lf;
    e.last = raw;
    return raw;
}

// Returns the cached glyph for c, rendering it on first use; the returned reference stays valid
// while r lives, as unordered_map keeps element addresses on insert.
const Glyph& GlyphOf(Realized& r, char32_t c) {
    if (auto it = r.glyphs.find(c); it != r.glyphs.end()) return it->second;
    Glyph g;
    // The face is shared with other sizes of the same file, so its size is set again before every
    // render.
    FT_Set_Pixel_Sizes(r.face, 0, static_cast<FT_UInt>(r.ppem));
    // FreeType 16.16 matrix {xx, xy, yx, yy}; a nonzero xy shears glyphs sideways for italic,
    // otherwise it is the identity.
    FT_Matrix shear{0x10000, r.italic ? 0x3800 : 0, 0, 0x10000};
    FT_Set_Transform(r.face, &shear, nullptr);
    // Control characters take no room, as the platform's fonts draw them.
    if (c >= 0x20 && FT_Load_Char(r.face, c, FT_LOAD_RENDER) == 0) {
        FT_GlyphSlot slot = r.face->glyph;
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(slot->bitmap.width);
        g.rows = static_cast<int>(slot->bitmap.rows);
        // Only gray bitmaps are copied; any other pixel mode keeps its advance but draws nothing.
        if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && g.width > 0 && g.rows > 0) {
            g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
            // Rows are copied one by one because the FreeType pitch may differ from width
            // (padding, or negative for bottom-up bitmaps).
            for (int y = 0; y < g.rows; ++y)
                std::memcpy(
                    &g.coverage[static_cast<std::size_t>(y) * g.width],
                    slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch,
                    static_cast<std::size_t>(g.width));
        } else {
            g.width = g.rows = 0;
        }
    }
    // The transform is cleared so the shared face is left untransformed for other sizes.
    FT_Set_Transform(r.face, nullptr, nullptr);
    return r.glyphs.emplace(c, std::move(g)).first->second;
}

int AveWidth(Realized& r) {
    // Uses the advance of 'x'; max with 1 keeps the cached value nonzero, so it is computed once
    // and is safe as a divisor in ExpandTabs.
    if (r.aveWidth == 0) r.aveWidth = std::max(1, GlyphOf(r, U'x').advance);
    return r.aveWidth;
}

// UTF-16 to code points (a lone surrogate stands for itself).
std::u32string Decode(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out += c;
    }
    return out;
}

// What text drawing needs of a context, read under no lock.
struct TextTarget {
    Dc* dc = nullptr;
    RECT box{};  // device
};

// Mixes color over the pixel at (x, y) by cover/255 on each of the low three bytes, keeping the
// destination's top byte; e.g. channel 255 over 0 at cover 128 gives (32640+127)/255 = 128.
void Blend(Bitmap& b, int x, int y, Pixel color, unsigned cover) {
    if (cover == 0) return;
    if (cover >= 255) {
        b.Set(x, y, color);
        return;
    }
    Pixel d = b.Get(x, y);
    Pixel out = d & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        unsigned s = (color >> shift) & 0xFF, t = (d >> shift) & 0xFF;
        out |= ((s * cover + t * (255 - cover) + 127) / 255) << shift;
    }
    b.Set(x, y, out);
}

// Sum of the glyphs' own rounded advances; used for extents, wrapping, ellipsis and alignment.
int RunWidth(Realized& r, std::u32string_view run) {
    int w = 0;
    for (char32_t c : run) w += GlyphOf(r, c).advance;
    return w;
}

// Draws a run with its top-left at logical (x, y), clipped to the device
// rectangle clip; advances (if given) replace the glyphs' own. Returns the
// run's width.
int DrawRun(Dc& dc, Realized& r, int x, int y, std::u32string_view run, const RECT& clip,
            const INT* advances = nullptr, int underlineIndex = -1) {
    const DcState& s = dc.state;
    Bitmap& b = *s.bitmap;
    // Logical to device coordinates: the context origin is added, matching the device-space clip.
    int ox = x + s.origin.x, oy = y + s.origin.y;
    int baseline = oy + r.ascent;
    int width = 0;
    // The width comes first so the opaque background and the underline or strike-out rules cover
    // the whole run; when given, advances must have one entry per code point of run.
    for (std::size_t i = 0; i < run.size(); ++i)
        width += advances ? advances[i] : GlyphOf(r, run[i]).advance;
    if (s.bkMode == OPAQUE) {
        // The opaque cell spans the run width and the full ascent-plus-descent height from the
        // run's top.
        RECT cell{ox, oy, ox + width, oy + r.ascent + r.descent};
        if (Intersect(cell, clip)) FillDevice(b, cell, ToPixel(s.background));
    }
    Pixel color = ToPixel(s.text);
    const LOGFONTW& lf = s.font->logfont;
    int pen = ox;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const Glyph& g = GlyphOf(r, run[i]);
        // A glyph's bitmap sits at the pen plus its left bearing, with its top bitmap_top pixels
        // above the baseline.
        int gx = pen + g.left, gy = baseline - g.top;
        for (int row = 0; row < g.rows; ++row) {
            int py = gy + row;
            if (py < clip.top || py >= clip.bottom) continue;
            const BYTE* cov = &g.coverage[static_cast<std::size_t>(row) * g.width];
            for (int col = 0; col < g.width; ++col) {
                int px = gx + col;
                if (px < clip.left || px >= clip.right) continue;
                Blend(b, px, py, color, cov[col]);
            }
        }
        int advance = advances ? advances[i] : g.advance;
        // The prefix underline covers only that one character's advance, at the font's underline
        // position.
        if (static_cast<int>(i) == underlineIndex) {
            RECT line{pen, baseline + r.underlinePos, pen + advance,
                      baseline + r.underlinePos + r.underlineThickness};
            if (Intersect(line, clip)) FillDevice(b, line, color);
        }
        pen += advance;
    }
    auto rule = [&](int top) {
        RECT line{ox, top, ox + width, top + r.underlineThickness};
        if (Intersect(line, clip)) FillDevice(b, line, color);
    };
    if (lf.lfUnderline) rule(baseline + r.underlinePos);
    // The strike-out rule is placed one third of the ascent above the baseline.
    if (lf.lfStrikeOut) rule(baseline - r.ascent / 3);
    return width;
}

struct Line {
    std::u32string text;
    // -1 means no character is underlined.
    int underline = -1;  // index of the prefix-underlined character
};

// Word-wraps one paragraph into lines no wider than width: breaks after
// spaces; a word wider than the line stands alone on its line.
void Wrap(Realized& r, const Line& para, int width, std::vector<Line>& out) {
    const std::u32string& t = para.text;
    std::size_t start = 0;
    while (true) {
        std::size_t end = start, lastBreak = std::u32string::npos;
        int w = 0;
        while (end < t.size()) {
            int adv = GlyphOf(r, t[end]).advance;
            // Stop at the first non-space glyph that would overflow width, but only after at least
            // one glyph is on the line.
            if (t[end] != U' ' && w + adv > width && end > start) break;
            w += adv;
            if (t[end] == U' ') lastBreak = end;
            ++end;
        }
        if (end < t.size()) {
            if (lastBreak != std::u32string::npos && lastBreak >= start) {
                // Break at the last space seen on this line; the spaces there are trimmed from
                // this line and skipped before the next.
                end = lastBreak;
            } else {
                // A single word wider than the line: keep the word whole.
                while (end < t.size() && t[end] != U' ') ++end;
            }
        }
        std::size_t trimmed = end;
        while (trimmed > start && t[trimmed - 1] == U' ') --trimmed;
        Line line{t.substr(start, trimmed - start), -1};
        if (para.underline >= static_cast<int>(start) && para.underline < static_cast<int>(trimmed))
            line.underline = para.underline - static_cast<int>(start);
        out.push_back(std::move(line));
        while (end < t.size() && t[end] == U' ') ++end;
        if (end >= t.size()) break;
        start = end;
    }
}

// If the line is too wide, drops code points from its end until the rest plus "..." fits, then
// appends "..."; when even the dots do not fit, the line becomes just "...". An underline on a
// dropped character is cleared.
void Ellipsize(Realized& r, Line& line, int width) {
    if (RunWidth(r, line.text) <= width) return;
    const std::u32string dots = U"...";
    int dotsWidth = RunWidth(r, dots);
    std::u32string& t = line.text;
    while (!t.empty() && RunWidth(r, t) + dotsWidth > width) t.pop_back();
    if (line.underline >= static_cast<int>(t.size())) line.underline = -1;
    t += dots;
}

void ExpandTabs(Realized& r, Line& line) {
    // Tab stops are every eight average character widths.
    int tab = 8 * AveWidth(r);
    std::u32string out;
    int x = 0;
    int spaceWidth = std::max(1, GlyphOf(r, U' ').advance);
    for (char32_t c : line.text) {
        if (c == U'\t') {
            // Spaces are added until the next stop is reached, so a tab may overshoot it by under
            // one space; e.g. with stops 56 apart, x at 20 and 4-pixel spaces, nine spaces bring x
            // to 56.
            int next = (x / tab + 1) * tab;
            while (x < next) {
                out += U' ';
                x += spaceWidth;
            }
        } else {
            out += c;
            x += GlyphOf(r, c).advance;
        }
    }
    line.text = std::move(out);
}

}  // namespace
}  // namespace platform::gdi

using namespace platform::gdi;

// Copies the LOGFONTW into a new Font and returns the handle Register gives it; nothing is
// realized until the font is used for text.
HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (!font) return nullptr;
    auto f = std::make_shared<Font>();
    f->logfont = *font;
    return static_cast<HFONT>(Register(f));
}

namespace {

// Holds what one text call needs: a reference keeping the context alive, the engine lock, held
// until this object is destroyed, and the realized font.
struct Locked {
    std::shared_ptr<Dc> dc;
    std::unique_lock<std::mutex> guard;
    Realized* font = nullptr;
};

// Fails when the handle has no context or no font is selected, before the lock is taken; otherwise
// takes the engine lock and realizes the selected font, failing if that gives nullptr.
bool Prepare(HDC handle, Locked& out) {
    out.dc = LookupDc(handle);
    if (!out.dc || !out.dc->state.font) return false;
    out.guard = std::unique_lock(TheEngine().lock);
    out.font = Realize(out.dc->state.font->logfont);
    return out.font != nullptr;
}

}  // namespace

// count is in UTF-16 units and text may be null only when count is 0; the height is always the
// font's ascent plus descent.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
    if (!size || count < 0 || (!text && count > 0)) return FALSE;
    Locked l;
    if (!Prepare(dc, l)) return FALSE;
    std::u32string run =
        Decode(std::u16string_view(text ? text : u"", static_cast<std::size_t>(count)));
    size->cx = RunWidth(*l.font, run);
    size->cy = l.font->ascent + l.font->descent;
    return TRUE;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
    if (!metrics) return FALSE;
    Locked l;
    if (!Prepare(dc, l)) return FALSE;
    const LOGFONTW& lf = l.dc->state.font->logfont;
    Realized& r = *l.font;
    TEXTMETRICW m{};
    m.tmAscent = r.ascent;
    m.tmDescent = r.descent;
    m.tmHeight = r.ascent + r.descent;
    // Internal leading is the cell height above the em size, never negative.
    m.tmInternalLeading = std::max(0, m.tmHeight - r.ppem);
    m.tmAveCharWidth = AveWidth(r);
    m.tmMaxCharWidth = r.maxWidth;
    m.tmWeight = lf.lfWeight >= FW_SEMIBOLD ? FW_BOLD : FW_NORMAL;
    m.tmDigitizedAspectX = m.tmDigitizedAspectY = 96;
    m.tmFirstChar = 0x20;
    m.tmLastChar = 0xFFFC;
    m.tmDefaultChar = 0x1F;
    m.tmBreakChar = 0x20;
    m.tmItalic = lf.lfItalic ? 1 : 0;
    m.tmUnderlined = lf.lfUnderline ? 1 : 0;
    m.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    m.tmPitchAndFamily = 0x26;  // variable pitch, TrueType, Swiss
    m.tmCharSet = lf.lfCharSet;
    *metrics = m;
    return TRUE;
}

// Device coordinates are the logical ones plus the origin; with ETO_OPAQUE the rect is filled with
// the background, and with ETO_CLIPPED drawing is limited to rect, drawing nothing when rect is
// outside the drawable box. A context with no bitmap succeeds without drawing.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const INT* dx) {
    if (!text && count > 0) return FALSE;
    Locked l;
    if (!Prepare(dc, l)) return FALSE;
    DcState& s = l.dc->state;
    if (!s.bitmap) return TRUE;
    RECT clip = DrawableBox(s);
    if (rect) {
        RECT r{rect->left + s.origin.x, rect->top + s.origin.y, rect->right + s.origin.x,
               rect->bottom + s.origin.y};
        if (options & ETO_OPAQUE) {
            RECT fill = r;
            if (Intersect(fill, clip)) FillDevice(*s.bitmap, fill, ToPixel(s.background));
        }
        // Intersect here narrows clip itself to r, which DrawRun then uses.
        if ((options & ETO_CLIPPED) && !Intersect(clip, r)) return TRUE;
    }
    std::u32string run = Decode(std::u16string_view(text ? text : u"", count));
    // Advances are given per UTF-16 unit; a surrogate pair takes its first.
    std::vector<INT> advances;
    if (dx) {
        // unit walks the dx array in UTF-16 units, e.g. "a", a surrogate pair and "b" with dx {5,
        // 9, 0, 6} give advances {5, 9, 6}.
        std::size_t unit = 0;
        for (char32_t c : run) {
            advances.push_back(dx[unit]);
            unit += c >= 0x10000 ? 2 : 1;
        }
    }
    DrawRun(*l.dc, *l.font, x, y, run, clip, dx ? advances.data() : nullptr);
    return TRUE;
}

// Negative counts are rejected; otherwise this is ExtTextOutW without options, rectangle or
// advances.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    if (count < 0) return FALSE;
    return ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

// Returns the text height (or, for a vertically placed single line, the offset of its bottom from
// rect->top), 0 on failure; with DT_CALCRECT it only resizes rect. count < 0 means text is
// NUL-terminated.
int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    if (!text || !rect) return 0;
    Locked l;
    if (!Prepare(dc, l)) return 0;
    Realized& r = *l.font;
    std::u16string_view source(text, count < 0 ? std::char_traits<char16_t>::length(text)
                                               : static_cast<std::size_t>(count));
    std::u32string all = Decode(source);

    // Prefix characters: "&x" underlines x, "&&" is one "&".
    Line whole;
    // Builds whole.text with prefixes removed, e.g. "Save &As" becomes "Save As" with underline 5;
    // a trailing '&' is dropped, DT_HIDEPREFIX drops the '&' without underlining, and a later
    // prefix replaces an earlier one.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!(format & DT_NOPREFIX) && all[i] == U'&') {
            if (i + 1 < all.size() && all[i + 1] == U'&') {
                whole.text += U'&';
                ++i;
                continue;
            }
            if (i + 1 < all.size() && !(format & DT_HIDEPREFIX))
                whole.underline = static_cast<int>(whole.text.size());
            continue;
        }
        whole.text += all[i];
    }

    std::vector<Line> paragraphs;
    // In single-line mode newline characters stay in the text and are drawn as glyphs.
    if (format & DT_SINGLELINE) {
        paragraphs.push_back(whole);
    } else {
        Line current;
        // Runs one past the end so the last paragraph is pushed; each '\n' ends a paragraph and a
        // '\r' before it is removed, so "a\r\nb" gives "a" and "b".
        for (std::size_t i = 0; i <= whole.text.size(); ++i) {
            if (i == whole.text.size() || whole.text[i] == U'\n') {
                if (!current.text.empty() && current.text.back() == U'\r') current.text.pop_back();
                paragraphs.push_back(std::move(current));
                current = Line{};
                continue;
            }
            if (static_cast<int>(i) == whole.underline)
                current.underline = static_cast<int>(current.text.size());
            current.text += whole.text[i];
        }
    }
    int width = rect->right - rect->left;
    std::vector<Line> lines;
    for (auto& p : paragraphs) {
        if (format & DT_EXPANDTABS) ExpandTabs(r, p);
        if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE))
            Wrap(r, p, width, lines);
        else
            lines.push_back(p);
    }
    // Every ellipsis style is handled as an end ellipsis, applied to each line after wrapping.
    if (format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS))
        for (auto& line : lines) Ellipsize(r, line, width);
    // Only empty source text gives no lines; text left empty by prefix removal still counts as one
    // empty line.
    if (all.empty()) lines.clear();

    int lineHeight = r.ascent + r.descent;
    int height = lineHeight * static_cast<int>(lines.size());
    int top = rect->top;
    // Vertical centering and bottom alignment apply only to single-line text; e.g. a 30-pixel rect
    // and 16-pixel lines give top = rect->top + 7.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            top = rect->bottom - lineHeight;
    }
    // The rect is set to the widest line and total height, and nothing is drawn.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (auto& line : lines) widest = std::max(widest, RunWidth(r, line.text));
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    DcState& s = l.dc->state;
    if (s.bitmap) {
        RECT clip = DrawableBox(s);
        RECT bounds{rect->left + s.origin.x, rect->top + s.origin.y, rect->right + s.origin.x,
                    rect->bottom + s.origin.y};
        // With DT_NOCLIP the short-circuit skips Intersect, so clip stays the whole drawable box
        // instead of being narrowed to rect.
        if ((format & DT_NOCLIP) || Intersect(clip, bounds)) {
            int y = top;
            for (auto& line : lines) {
                int w = RunWidth(r, line.text);
                int x = rect->left;
                // Centered or right-aligned lines wider than the rect start left of rect->left.
                if (format & DT_CENTER)
                    x = rect->left + (width - w) / 2;
                else if (format & DT_RIGHT)
                    x = rect->right - w;
                DrawRun(*l.dc, r, x, y, line.text, clip, nullptr, line.underline);
                y += lineHeight;
            }
        }
    }
    // For the earlier 30-pixel example this returns 7 + 16 = 23.
    if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)))
        return top - rect->top + lineHeight;
    return height;
}
