// Builds dialog templates in memory for tests, field by field, in the
// extended form (or the classic one).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/window/dialog.h"

namespace platform::testing {

// Collects the dialog header and the item specs as given, and serialises them in the order they
// were added only when Bytes or Template is called.
class DialogBuilder {
  public:
    DialogBuilder(DWORD style, short x, short y, short cx, short cy, const std::u16string& title,
                  bool extended = true, WORD pointSize = 8,
                  const std::u16string& face = u"MS Shell Dlg")
        : extended_(extended),
          style_(style),
          x_(x),
          y_(y),
          cx_(cx),
          cy_(cy),
          title_(title),
          pointSize_(pointSize),
          face_(face) {}

    // class: an ordinal 0x80-0x85 (0 for a class name).
    DialogBuilder& Item(WORD classOrdinal, const std::u16string& className, DWORD style, short x,
                        short y, short cx, short cy, DWORD id, const std::u16string& text,
                        DWORD exStyle = 0) {
        // Class ordinal 0 means className is written as a string; any other value is written as
        // 0xFFFF followed by the ordinal.
        items_.push_back({classOrdinal, className, style, exStyle, x, y, cx, cy, id, text});
        return *this;
    }
    // These helpers use the predefined class ordinals 0x80 button, 0x81 edit, 0x82 static, 0x83
    // list box and 0x85 combo box. Each adds WS_CHILD and WS_VISIBLE, and edits and lists also add
    // WS_BORDER.
    DialogBuilder& Button(DWORD style, short x, short y, short cx, short cy, DWORD id,
                          const std::u16string& text) {
        return Item(0x80, u"", style | WS_CHILD | WS_VISIBLE, x, y, cx, cy, id, text);
    }
    DialogBuilder& Edit(DWORD style, short x, short y, short cx, short cy, DWORD id) {
        return Item(0x81, u"", style | WS_CHILD | WS_VISIBLE | WS_BORDER, x, y, cx, cy, id, u"");
    }
    DialogBuilder& Static(DWORD style, short x, short y, short cx, short cy, DWORD id,
                          const std::u16string& text) {
        return Item(0x82, u"", style | WS_CHILD | WS_VISIBLE, x, y, cx, cy, id, text);
    }
    DialogBuilder& List(DWORD style, short x, short y, short cx, short cy, DWORD id) {
        return Item(0x83, u"", style | WS_CHILD | WS_VISIBLE | WS_BORDER, x, y, cx, cy, id, u"");
    }
    DialogBuilder& Combo(DWORD style, short x, short y, short cx, short cy, DWORD id) {
        return Item(0x85, u"", style | WS_CHILD | WS_VISIBLE, x, y, cx, cy, id, u"");
    }

    std::vector<BYTE> Bytes() const {
        std::vector<BYTE> b;
        // A non-zero point size sets DS_SETFONT and appends the font block after the title; a size
        // of 0 omits both.
        DWORD style = style_ | (pointSize_ ? DS_SETFONT : 0);
        if (extended_) {
            // The extended header is version 1, signature 0xFFFF, help id 0, extended style 0,
            // then the style; the classic header is the style, then the extended style.
            Put16(b, 1);
            Put16(b, 0xFFFF);
            Put32(b, 0);
            Put32(b, 0);
            Put32(b, style);
        } else {
            Put32(b, style);
            Put32(b, 0);
        }
        // The item count is cut to 16 bits, and x, y, cx and cy are written as their 16-bit two's
        // complement, so -1 becomes 0xFFFF.
        Put16(b, static_cast<WORD>(items_.size()));
        Put16(b, static_cast<WORD>(x_));
        Put16(b, static_cast<WORD>(y_));
        Put16(b, static_cast<WORD>(cx_));
        Put16(b, static_cast<WORD>(cy_));
        Put16(b, 0);  // menu
        Put16(b, 0);  // class
        PutString(b, title_);
        if (pointSize_) {
            Put16(b, pointSize_);
            if (extended_) {
                // Only the extended font block carries weight 400, italic 0 and character set 1
                // between the size and the face name.
                Put16(b, 400);
                b.push_back(0);
                b.push_back(1);
            }
            PutString(b, face_);
        }
        for (const auto& it : items_) {
            while (b.size() % 4) b.push_back(0);
            if (extended_) {
                Put32(b, 0);
                Put32(b, it.exStyle);
                Put32(b, it.style);
            } else {
                Put32(b, it.style);
                Put32(b, it.exStyle);
            }
            Put16(b, static_cast<WORD>(it.x));
            Put16(b, static_cast<WORD>(it.y));
            Put16(b, static_cast<WORD>(it.cx));
            Put16(b, static_cast<WORD>(it.cy));
            // Extended items carry the full 32-bit id; classic items carry only its low 16 bits.
            if (extended_) {
                Put32(b, it.id);
            } else {
                Put16(b, static_cast<WORD>(it.id));
            }
            if (it.ordinal) {
                Put16(b, 0xFFFF);
                Put16(b, it.ordinal);
            } else {
                PutString(b, it.className);
            }
            PutString(b, it.text);
            Put16(b, 0);  // no creation data
        }
        return b;
    }

    // The bytes are kept in the builder, so the returned pointer stays valid until the next
    // Template call or the builder's destruction.
    const DLGTEMPLATE* Template() {
        bytes_ = Bytes();
        return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data());
    }

  private:
    struct ItemSpec {
        WORD ordinal;
        std::u16string className;
        DWORD style;
        DWORD exStyle;
        short x, y, cx, cy;
        DWORD id;
        std::u16string text;
    };

    // Writes little-endian: 0x1234 becomes 0x34, then 0x12.
    static void Put16(std::vector<BYTE>& b, WORD v) {
        b.push_back(static_cast<BYTE>(v));
        b.push_back(static_cast<BYTE>(v >> 8));
    }
    static void Put32(std::vector<BYTE>& b, DWORD v) {
        Put16(b, static_cast<WORD>(v));
        Put16(b, static_cast<WORD>(v >> 16));
    }
    // Writes each UTF-16 unit as it is, then a zero terminator; an empty string is the terminator
    // alone.
    static void PutString(std::vector<BYTE>& b, const std::u16string& s) {
        for (char16_t c : s) Put16(b, c);
        Put16(b, 0);
    }

    bool extended_;
    DWORD style_;
    short x_, y_, cx_, cy_;
    std::u16string title_;
    WORD pointSize_;
    std::u16string face_;
    std::vector<ItemSpec> items_;
    std::vector<BYTE> bytes_;
};

}  // namespace platform::testing
