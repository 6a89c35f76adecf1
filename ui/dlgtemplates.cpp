/*
 * Turns dialog resources into extended templates held as byte vectors, and splices the items of
 * one template into another. Every input is walked with Reader. Its bounds checks fail at the
 * first overrun and stay failed, so a walk ends with a single ok() test. Output is built with
 * Writer in little-endian order. ToTemplateEx either copies an extended template up to its
 * measured end or rebuilds a classic one field by field. MergeDialogTemplates runs both inputs
 * through ToTemplateEx, walks them again to find item boundaries, and copies the inserted items
 * after the anchor with shifted positions.
 */
#include "ui/dlgtemplates.h"

#include <cstring>

#include "model/resources.h"
#include "platform/kernel/rcdefs.h"

namespace {

// Fixed sizes in bytes. A classic header is style, extended style, count and four coordinates
// (4+4+2+8 = 18). The extended header adds version, signature and help id (26). A classic item
// ends with a 16-bit id (18). An extended item starts with a help id and ends with a 32-bit id
// (24).
constexpr DWORD kSetFont = 0x40;  // DS_SETFONT; DS_SHELLFONT includes it
constexpr std::size_t kFixedClassic = 18;
constexpr std::size_t kFixedEx = 26;
constexpr std::size_t kItemClassic = 18;
constexpr std::size_t kItemEx = 24;

// Rounds up to a multiple of to: Align(101, 4) is 104, and a value that is already aligned stays
// as it is.
constexpr std::size_t Align(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// Reads of a template, each checked against its size; the first read past
// the end makes every later one fail too.
class Reader {
  public:
    // A null data pointer gives a size of zero, so every read fails.
    Reader(const void* data, std::size_t size)
        : data_(static_cast<const BYTE*>(data)), size_(data ? size : 0) {}

    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }
    // Seeking to exactly size_ (the end) is allowed. Seeking beyond it fails and leaves pos_ where
    // it was, which keeps pos_ <= size_ for the subtraction in Skip.
    void Seek(std::size_t pos) {
        if (pos > size_) ok_ = false;
        if (ok_) pos_ = pos;
    }
    void AlignTo(std::size_t to) { Seek(Align(pos_, to)); }
    const BYTE* At(std::size_t pos) const { return data_ + pos; }

    WORD U16(std::size_t at) {
        if (!Has(at, 2)) return 0;
        // Little-endian regardless of host order. A failed check returns 0, which also ends
        // SkipString's loop.
        return static_cast<WORD>(data_[at] | (data_[at + 1] << 8));
    }
    DWORD U32(std::size_t at) {
        return static_cast<DWORD>(U16(at)) | (static_cast<DWORD>(U16(at + 2)) << 16);
    }
    WORD NextU16() {
        WORD v = U16(pos_);
        Seek(pos_ + 2);
        return v;
    }
    // A NUL-terminated UTF-16 string.
    void SkipString() {
        while (ok_ && NextU16() != 0) {
        }
    }
    // 0xFFFF and an ordinal, or a string.
    void SkipNameOrOrdinal() {
        // The ordinal form is the 0xFFFF marker word plus one ordinal word, 4 bytes in all.
        if (U16(pos_) == 0xFFFF)
            Seek(pos_ + 4);
        else
            SkipString();
    }
    void Skip(std::size_t n) {
        if (n > size_ - pos_) ok_ = false;
        if (ok_) pos_ += n;
    }

  private:
    bool Has(std::size_t at, std::size_t n) {
        // Ordered so that at + n cannot overflow: at is checked against size_ first, then n
        // against what remains.
        if (!ok_ || at > size_ || n > size_ - at) ok_ = false;
        return ok_;
    }

    const BYTE* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

class Writer {
  public:
    DialogTemplateEx bytes;
    void U16(WORD v) {
        bytes.push_back(static_cast<BYTE>(v));
        bytes.push_back(static_cast<BYTE>(v >> 8));
    }
    void U32(DWORD v) {
        U16(static_cast<WORD>(v));
        U16(static_cast<WORD>(v >> 16));
    }
    void Copy(const BYTE* from, std::size_t n) { bytes.insert(bytes.end(), from, from + n); }
    void AlignTo(std::size_t to) { bytes.resize(Align(bytes.size(), to), 0); }
};

bool IsExtended(Reader& r) {
    // An extended template starts with version 1 followed by the 0xFFFF signature.
    return r.U16(0) == 1 && r.U16(2) == 0xFFFF;
}

// One item of an extended template: where it starts and ends (its last byte,
// before alignment), and its fields the merge needs.
struct ItemEx {
    std::size_t start = 0;
    std::size_t end = 0;
    DWORD id = 0;
};

// Walks an extended template: the end of its header and its items. False
// when the template is malformed.
bool WalkEx(Reader& r, std::size_t& headerEnd, std::vector<ItemEx>& items) {
    if (!IsExtended(r)) return false;
    // Style is read at offset 12 and the item count at offset 16 of the extended header, both
    // before the position moves.
    DWORD style = r.U32(12);
    WORD count = r.U16(16);
    r.Seek(kFixedEx);
    r.SkipNameOrOrdinal();  // menu
    r.SkipNameOrOrdinal();  // class
    r.SkipString();         // title
    if (style & kSetFont) {
        r.Skip(6);  // point size, weight, italic, character set
        r.SkipString();
    }
    headerEnd = r.pos();
    items.clear();
    for (WORD i = 0; i < count && r.ok(); ++i) {
        // Each item starts on a 4-byte boundary counted from the template's start.
        r.AlignTo(4);
        ItemEx item;
        item.start = r.pos();
        // The 32-bit id sits at offset 20, after help id, extended style, style and four
        // coordinates. On a short template this read fails and the loop stops.
        item.id = r.U32(item.start + 20);
        r.Skip(kItemEx);
        r.SkipNameOrOrdinal();  // class
        r.SkipNameOrOrdinal();  // title
        // The creation-data length word, followed by that many bytes.
        WORD extra = r.NextU16();
        r.Skip(extra);
        // end is unaligned, so the last item's padding may lie beyond the resource's bytes.
        item.end = r.pos();
        items.push_back(item);
    }
    return r.ok();
}

std::size_t MeasuredEnd(std::size_t headerEnd, const std::vector<ItemEx>& items) {
    // A template with no items ends at its header.
    return Align(items.empty() ? headerEnd : items.back().end, 4);
}

// Bytes [from, to) of a template, zero-filled where the template's bytes end
// before to (only an aligned end can lie past them).
void CopyRange(Writer& w, const BYTE* data, std::size_t size, std::size_t from, std::size_t to) {
    // Example: size 101, from 0, to 104 copies 101 bytes and appends 3 zeros.
    std::size_t real = to < size ? to : size;
    if (from < real) w.Copy(data + from, real - from);
    w.bytes.resize(w.bytes.size() + (to - (from > real ? from : real)), 0);
}

void PutI16(BYTE* at, int v) {
    auto u = static_cast<WORD>(static_cast<std::int16_t>(v));
    at[0] = static_cast<BYTE>(u);
    at[1] = static_cast<BYTE>(u >> 8);
}
int GetI16(const BYTE* at) {
    return static_cast<std::int16_t>(static_cast<WORD>(at[0] | (at[1] << 8)));
}

}  // namespace

std::size_t MeasureDialogTemplateEx(const void* tmpl, std::size_t size) {
    Reader r(tmpl, size);
    std::size_t headerEnd = 0;
    std::vector<ItemEx> items;
    if (!WalkEx(r, headerEnd, items)) return 0;
    return MeasuredEnd(headerEnd, items);
}

DialogTemplateEx ToDialogTemplateEx(const void* tmpl, std::size_t size) {
    Reader r(tmpl, size);
    // Fewer bytes than a classic header gives an empty result.
    if (size < kFixedClassic || !tmpl) return {};
    DWORD style = r.U32(0);
    DWORD exStyle = r.U32(4);
    WORD count = r.U16(8);
    Writer w;
    // Room for the growth: the header grows by 8, the font data by 4, and each item by 6 plus its
    // alignment.
    w.bytes.reserve(size + 8 + 4 + 6 * static_cast<std::size_t>(count) + 4 * count + 4);
    w.U16(1);
    w.U16(0xFFFF);
    w.U32(0);  // help id
    w.U32(exStyle);
    w.U32(style);
    // Bytes 8 to 17 of the classic header map unchanged onto the extended header's count and
    // coordinates.
    w.Copy(r.At(8), 10);  // item count, x, y, cx, cy
    // Menu, class and title as they stand.
    r.Seek(kFixedClassic);
    r.SkipNameOrOrdinal();
    r.SkipNameOrOrdinal();
    r.SkipString();
    if (!r.ok()) return {};
    w.Copy(r.At(kFixedClassic), r.pos() - kFixedClassic);
    // Classic font data is a point size and a face name. The extended form inserts weight, italic
    // and character set between them.
    if (style & kSetFont) {
        WORD points = r.NextU16();
        std::size_t face = r.pos();
        r.SkipString();
        if (!r.ok()) return {};
        w.U16(points);
        w.U16(400);  // weight
        w.U16(0);    // italic, character set
        w.Copy(r.At(face), r.pos() - face);
    }
    for (WORD i = 0; i < count; ++i) {
        // Reader and writer align independently, because a classic item and its extended form
        // differ in size and so can need different padding.
        r.AlignTo(4);
        std::size_t start = r.pos();
        r.Skip(kItemClassic);
        if (!r.ok()) return {};
        w.AlignTo(4);
        w.U32(0);                    // help id
        w.U32(r.U32(start + 4));     // extended style
        w.U32(r.U32(start));         // style
        w.Copy(r.At(start + 8), 8);  // x, y, cx, cy
        w.U32(r.U16(start + 16));    // the id, widened without sign
        std::size_t rest = r.pos();
        r.SkipNameOrOrdinal();  // class
        r.SkipNameOrOrdinal();  // title
        WORD extra = r.NextU16();
        r.Skip(extra);
        if (!r.ok()) return {};
        // Class, title, creation-data length and data are copied verbatim.
        w.Copy(r.At(rest), r.pos() - rest);
    }
    // The result ends on a 4-byte boundary, matching the measured size of an extended template.
    w.AlignTo(4);
    return std::move(w.bytes);
}

DialogTemplateEx ToTemplateEx(const void* tmpl, std::size_t size) {
    Reader r(tmpl, size);
    if (!tmpl || size < 4) return {};
    // Only the signature word decides here. A template with 0xFFFF there but a version other than
    // 1 fails measurement and yields empty.
    if (r.U16(2) != 0xFFFF) return ToDialogTemplateEx(tmpl, size);
    std::size_t measured = MeasureDialogTemplateEx(tmpl, size);
    if (measured == 0) return {};
    Writer w;
    CopyRange(w, static_cast<const BYTE*>(tmpl), size, 0, measured);
    return std::move(w.bytes);
}

DialogTemplateEx MergeDialogTemplates(const void* main, std::size_t mainSize, const void* inserted,
                                      std::size_t insertedSize, DWORD anchorId, int below) {
    DialogTemplateEx a = ToTemplateEx(main, mainSize);
    DialogTemplateEx b = ToTemplateEx(inserted, insertedSize);
    // Both inputs are normalised first, so the walks below only ever see extended templates.
    if (a.empty() || b.empty()) return {};
    Reader ra(a.data(), a.size()), rb(b.data(), b.size());
    std::size_t headerA = 0, headerB = 0;
    std::vector<ItemEx> itemsA, itemsB;
    if (!WalkEx(ra, headerA, itemsA) || !WalkEx(rb, headerB, itemsB)) return {};
    const ItemEx* anchor = nullptr;
    for (const auto& item : itemsA)
        if (item.id == anchorId) {
            anchor = &item;
            break;
        }
    // Without an anchor, the main template is returned unchanged.
    if (!anchor) return a;
    std::size_t total = itemsA.size() + itemsB.size();
    // The merged count must fit the header's 16-bit field.
    if (total > 0xFFFF) return {};
    if (itemsB.empty()) return a;

    Writer w;
    w.bytes.reserve(a.size() + b.size());
    // Items start on 4-byte boundaries in both templates, and split is aligned. So inserted items
    // placed at split keep their alignment.
    std::size_t split = Align(anchor->end, 4);
    w.Copy(a.data(), split);
    // x is at item offset 12, y at 14 and cy at 18. Example: an anchor at (10, 40) with height 12
    // and below set gives dx 10 and dy 52, so an inserted item at (0, 5) moves to (10, 57).
    int dx = GetI16(a.data() + anchor->start + 12);
    int dy =
        GetI16(a.data() + anchor->start + 14) + (below ? GetI16(a.data() + anchor->start + 18) : 0);
    std::size_t first = itemsB.front().start;
    std::size_t base = w.bytes.size();
    // Only the items are taken from the inserted template; its header, font and title are dropped.
    w.Copy(b.data() + first, MeasuredEnd(headerB, itemsB) - first);
    for (const auto& item : itemsB) {
        BYTE* at = w.bytes.data() + base + (item.start - first);
        PutI16(at + 12, GetI16(at + 12) + dx);
        PutI16(at + 14, GetI16(at + 14) + dy);
    }
    // The main template's remaining items follow, unchanged.
    w.Copy(a.data() + split, a.size() - split);
    // Offset 16 is the extended header's item count.
    PutI16(w.bytes.data() + 16, static_cast<int>(total));
    return std::move(w.bytes);
}

DialogTemplateEx GetDialogTemplate(HMODULE module, WORD id, LANGID language) {
    DWORD size = 0;
    // size receives the resource's byte count.
    const void* data = model::LoadDialogResource(module, MAKEINTRESOURCEW(id), language, &size);
    if (!data) return {};
    return ToTemplateEx(data, size);
}
