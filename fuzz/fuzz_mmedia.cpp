// The mixed-media grid takes cells from a document's private block (ids of the
// block's own texts) and from pairs of the properties library or the two-way
// server. Any input leaves cells that name the grid's own texts only, and
// whatever the grid writes as text it takes back to the same cells.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/records.h"
#include "model/soup.h"
#include "settings/keybase.h"
#include "settings/mmedia.h"

namespace {

constexpr int kRows = 5;
constexpr int kColumns = 3;

struct State : settings::DrvStateView {
    model::CBaseSoup* GetSoup() const override { return soup; }
    model::OptionForest* GetOptionForest() const override { return nullptr; }
    UINT CodePage() const override { return 1252; }
    const model::CKeySetting* FindCurrentSetting(model::SoupSlotID) const override {
        return nullptr;
    }
    model::CBaseSoup* soup = nullptr;
};

std::u16string Cells(const settings::CKeyMMediaSetting& grid) {
    std::u16string all;
    for (int r = 0; r < grid.GetRows(); ++r) {
        for (int c = 0; c < grid.GetColumns(); ++c) {
            const char16_t* text = grid.GetCellText(r, c);
            all += text != nullptr ? u"+" + std::u16string(text) : u"-";
            all += u'\0';
        }
    }
    return all;
}

// Texts separated by NUL units.
std::vector<std::u16string> Split(const std::u16string& text) {
    std::vector<std::u16string> parts(1);
    for (char16_t c : text) {
        if (c == 0) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

void Check(settings::CKeyMMediaSetting& grid, model::CBaseSoup* soup) {
    // The text form, read back pair by pair into an empty grid.
    const unsigned estimate = grid.GetText(nullptr, nullptr, 0);
    std::u16string form(estimate, u'#');
    const unsigned written = estimate != 0 ? grid.GetText(nullptr, form.data(), estimate) : 0;
    if ((estimate == 0) != (written == 0) || written > estimate) __builtin_trap();
    form.resize(written);
    settings::CKeyMMediaSetting fromText(grid.GetKey(), kRows, kColumns);
    const std::vector<std::u16string> pieces = Split(form);
    for (std::size_t i = 0; i + 1 < pieces.size() && !pieces[i].empty(); i += 2) {
        if (!fromText.SetText(nullptr, nullptr, pieces[i].c_str(), pieces[i + 1].c_str()))
            __builtin_trap();
    }
    // What a piece loses is what a text cannot hold: a NUL ends it.
    if (Cells(fromText) != Cells(grid)) __builtin_trap();

    model::ExportMap exported;
    grid.ExportTo(exported, nullptr);
    settings::CKeyMMediaSetting fromExport(grid.GetKey(), kRows, kColumns);
    for (const auto& [key, value] : exported) {
        if (!fromExport.SetText(nullptr, nullptr, key.c_str(), value.c_str())) __builtin_trap();
    }
    if (Cells(fromExport) != Cells(grid)) __builtin_trap();

    // The binary form and back through a section soup.
    model::CStrSoup section;
    std::vector<std::uint8_t> bytes(grid.GetBinary(&section, nullptr, 0));
    grid.GetBinary(&section, bytes.data(), static_cast<unsigned>(bytes.size()));
    settings::CKeyMMediaSetting fromBinary(grid.GetKey(), kRows, kColumns);
    fromBinary.SetBinary(&section, bytes.data(), static_cast<unsigned>(bytes.size()));
    fromBinary.SetBinary(&section, nullptr, 0);
    if (Cells(fromBinary) != Cells(grid) || !fromBinary.KnowsIds(soup, nullptr)) __builtin_trap();

    State state;
    state.soup = soup;
    for (const bool narrow : {true, false}) {
        const unsigned need =
            narrow ? grid.GetFeatureA(&state, nullptr, 0) : grid.GetFeatureW(&state, nullptr, 0);
        if (need == 0) continue;
        if (narrow) {
            std::vector<char> out(need);
            const unsigned n = grid.GetFeatureA(&state, out.data(), need);
            if (n == 0 || n > need || out[n - 1] != 0) __builtin_trap();
        } else {
            std::vector<char16_t> out(need);
            const unsigned n = grid.GetFeatureW(&state, out.data(), need);
            if (n == 0 || n > need || out[n - 1] != 0) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    model::CStrSoup soup;
    const model::SoupSlotID key = soup.Intern(u"*QZMixedMedia");
    settings::CKeyMMediaSetting grid(key, kRows, kColumns);
    std::u16string text;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    if (data[0] & 1) {
        // A block: the cells' bytes, then the block's texts.
        const std::size_t cells = static_cast<std::size_t>(kRows) * kColumns * 4;
        std::vector<std::uint8_t> block(data + 1, data + size);
        const std::size_t have = block.size();
        block.resize(std::max(have, cells));
        model::CStrSoup section;
        if (have > cells) {
            std::u16string rest;
            for (std::size_t i = cells; i + 1 < have; i += 2) {
                rest.push_back(static_cast<char16_t>(block[i] | (block[i + 1] << 8)));
            }
            for (const std::u16string& part : Split(rest)) section.Intern(part);
        }
        // Read with the section's soup (or, written without one, with none),
        // then resolved by the section's closing call; another soup later on
        // changes nothing.
        const bool withSoup = (data[0] & 2) == 0;
        grid.SetBinary(withSoup ? &section : nullptr, block.data(), static_cast<unsigned>(cells));
        grid.SetBinary(withSoup ? &section : nullptr, nullptr, 0);
        grid.SetBinary(&soup, nullptr, 0);
        // Every cell names one of the block's texts, or is empty.
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                const char16_t* cell = grid.GetCellText(r, c);
                if (cell != nullptr && (!withSoup || section.Find(cell).IsInvalid()))
                    __builtin_trap();
            }
        }
    } else {
        // Pairs: key NUL value NUL ...
        const std::vector<std::u16string> parts = Split(text);
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
            grid.SetText(nullptr, nullptr, parts[i].c_str(), parts[i + 1].c_str());
        }
    }
    Check(grid, &soup);
    return 0;
}
