// What the standard controls share inside the window system (not for the
// rest of the system): each class's per-window state, the parent's
// notifications and colours, the drawing helpers, the items of list boxes and
// combo boxes, and the classes' window procedures, which controls.cpp
// registers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/wstr.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/wininternal.h"

namespace platform::controls {

// The per-window state of one control class, owned here and dropped at
// WM_NCDESTROY.
template <class S>
class StateTable {
  public:
    S* Get(HWND hwnd) {
        std::lock_guard lock(m_);
        auto it = table_.find(hwnd);
        return it == table_.end() ? nullptr : it->second.get();
    }
    S* Create(HWND hwnd) {
        std::lock_guard lock(m_);
        auto& slot = table_[hwnd];
        slot = std::make_unique<S>();
        return slot.get();
    }
    void Drop(HWND hwnd) {
        std::unique_ptr<S> gone;
        std::lock_guard lock(m_);
        auto it = table_.find(hwnd);
        if (it == table_.end()) return;
        gone = std::move(it->second);
        table_.erase(it);
    }

  private:
    std::mutex m_;
    std::unordered_map<HWND, std::unique_ptr<S>> table_;
};

UINT StyleOf(HWND hwnd);
void Notify(HWND hwnd, WORD code);
// The brush (and the text colours set on the context) the parent wants for
// a control; its default answer when it gives none.
HBRUSH ControlBrush(HWND hwnd, HDC dc, UINT message);
void FillColor(HDC dc, const RECT& r, int sysColor);
void Line(HDC dc, LONG x0, LONG y0, LONG x1, LONG y1, int sysColor);
RECT ClientOf(HWND hwnd);
std::u16string TextOf(HWND hwnd);
int DrawLabel(HDC dc, HWND hwnd, HFONT font, RECT r, UINT format, bool disabled);
int FontHeight(HFONT font);
// A filled disc (radio buttons), drawn row by row.
void Disc(HDC dc, LONG cx, LONG cy, LONG radius, int sysColor);
HWND OwnerOf(HWND hwnd);
// The owner draws with the control's font already selected, as on the
// platform.
void DrawItem(HWND hwnd, HDC dc, UINT type, UINT itemId, UINT action, UINT state, RECT r,
              std::uintptr_t data);

struct Item {
    std::u16string text;
    std::uintptr_t data = 0;
    UINT height = 0;
};

// The items of a list box or a combo box's list. Without strings (owner-drawn
// without CBS_HASSTRINGS / LBS_HASSTRINGS) an item's "string" is its data.
struct ItemList {
    std::vector<Item> items;
    bool hasStrings = true;
    bool sorted = false;

    bool Valid(WPARAM index) const { return static_cast<std::size_t>(index) < items.size(); }

    LRESULT Insert(std::intptr_t at, LPARAM value) {
        Item item;
        if (hasStrings) {
            auto* text = reinterpret_cast<LPCWSTR>(value);
            item.text = text ? text : u"";
        } else {
            item.data = static_cast<std::uintptr_t>(value);
        }
        std::size_t pos;
        if (at < 0) {
            pos = items.size();
            if (sorted && hasStrings) {
                pos = 0;
                while (pos < items.size() &&
                       _wcsicmp(items[pos].text.c_str(), item.text.c_str()) <= 0)
                    ++pos;
            }
        } else {
            if (static_cast<std::size_t>(at) > items.size()) return -1;
            pos = static_cast<std::size_t>(at);
        }
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));
        return static_cast<LRESULT>(pos);
    }

    LRESULT Text(WPARAM index, LPARAM buffer) const {
        if (!Valid(index)) return -1;
        const Item& item = items[index];
        if (!hasStrings) {
            if (buffer) *reinterpret_cast<std::uintptr_t*>(buffer) = item.data;
            return sizeof(std::uintptr_t);
        }
        if (buffer) {
            auto* out = reinterpret_cast<char16_t*>(buffer);
            std::copy(item.text.begin(), item.text.end(), out);
            out[item.text.size()] = 0;
        }
        return static_cast<LRESULT>(item.text.size());
    }

    // Removes an item; the current selection follows the items after it and
    // is lost with the item itself. The items left, or -1 for no such item.
    LRESULT Erase(WPARAM index, std::intptr_t& cur) {
        if (!Valid(index)) return -1;
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
        if (cur == static_cast<std::intptr_t>(index)) {
            cur = -1;
        } else if (cur > static_cast<std::intptr_t>(index)) {
            --cur;
        }
        return static_cast<LRESULT>(items.size());
    }

    // The item's data, or -1 (LB_ERR, CB_ERR) for no such item.
    LRESULT Data(WPARAM index) const {
        return Valid(index) ? static_cast<LRESULT>(items[index].data) : -1;
    }
    bool SetData(WPARAM index, LPARAM value) {
        if (!Valid(index)) return false;
        items[index].data = static_cast<std::uintptr_t>(value);
        return true;
    }

    LRESULT TextLength(WPARAM index) const {
        if (!Valid(index)) return -1;
        return hasStrings ? static_cast<LRESULT>(items[index].text.size())
                          : static_cast<LRESULT>(sizeof(std::uintptr_t));
    }

    // The first item after `start` (wrapping) whose text begins with (or is)
    // the given one, ignoring case.
    LRESULT Find(WPARAM start, LPARAM value, bool exact) const {
        if (items.empty()) return -1;
        std::size_t n = items.size();
        std::size_t from = static_cast<std::intptr_t>(start) < 0 || !Valid(start)
                               ? n - 1
                               : static_cast<std::size_t>(start);
        for (std::size_t step = 1; step <= n; ++step) {
            std::size_t i = (from + step) % n;
            if (!hasStrings) {
                if (items[i].data == static_cast<std::uintptr_t>(value))
                    return static_cast<LRESULT>(i);
                continue;
            }
            auto* text = reinterpret_cast<LPCWSTR>(value);
            if (!text) return -1;
            std::size_t len = platform::Wcslen(text);
            if (exact ? _wcsicmp(items[i].text.c_str(), text) == 0
                      : _wcsnicmp(items[i].text.c_str(), text, len) == 0) {
                return static_cast<LRESULT>(i);
            }
        }
        return -1;
    }
};

UINT MeasureItem(HWND hwnd, UINT type, UINT itemId, std::uintptr_t data, UINT defaultHeight);
void DrawPlainItem(HDC dc, HFONT font, const std::u16string& text, RECT r, bool selected,
                   bool disabled);

// The classes' window procedures.
LRESULT CALLBACK_Button(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK_Static(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK_Edit(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK_ListBox(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK_ComboBox(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform::controls
