// The mixed-media grid: one row per page range of a job, column 0 the range
// itself and the other columns the media properties of that range. Each cell
// is a text; the properties library exchanges them as "RangeNum" and
// "RangeProp" pairs, and every cell with a text writes a feature block.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/soup.h"
#include "settings/keybase.h"

namespace settings {

class CKeyMMediaSetting : public CKeyBaseSetting {
  public:
    CKeyMMediaSetting(SoupSlotID key, std::int32_t rows, std::int32_t columns);
    CKeyMMediaSetting(const CKeyMMediaSetting& other);
    // Null unless kind 5; the rows and columns of the record, all cells empty.
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    std::unique_ptr<model::CKeySetting> Clone() const override;
    // Every cell empty.
    void Clear();
    // The key alone: two grids of one key are equal whatever their cells.
    virtual bool operator==(const CKeyMMediaSetting& other) const { return IsEqual(&other); }
    virtual bool operator!=(const CKeyMMediaSetting& other) const { return !IsEqual(&other); }

    // Rows x columns little-endian 32-bit values, row-major: the id of the
    // cell's text in the section's scratch soup plus 1 (interned on a size
    // query too), 0 for an empty cell and for every cell without a soup.
    unsigned GetBinary(CBaseSoup* soup, void* out, unsigned size) const override;
    // With input: takes the stored values; they name texts of the section's
    // scratch soup and are resolved by the closing call with that soup and no
    // input, once the section's texts are all read. A value that names no
    // text there (or any non-zero value read without a soup) leaves its cell
    // empty and the grid judged unknown. The byte length in every case.
    unsigned SetBinary(CBaseSoup* soup, const void* in, unsigned size) override;
    // "*RangeNum<row>" NUL text NUL and "*RangeProp<row>_<column - 1>" NUL
    // text NUL per cell with a text, then NUL. A null buffer gets the
    // estimate; a buffer too small for a piece gets nothing (0).
    unsigned GetText(CBaseSoup* soup, char16_t* out, unsigned count) const override;
    // One cell from a pair: "RangeNum<row>" or "RangeProp<row>_<column>",
    // without regard to case, with or without a leading '*', so whatever
    // GetText and ExportTo write is taken back to the same cell.
    bool SetText(CBaseSoup* soup, OptionForest* forest, const char16_t* keyText,
                 const char16_t* valueText) override;
    // "RangeNum<row>" and "RangeProp<row>_<column - 1>" (no '*') per cell with
    // a text.
    void ExportTo(model::ExportMap& map, const model::CfgContext* cfg) const override;
    // One feature block per cell with a text, named like the export keys;
    // from the first text holding "QZPCName:" on, texts go out in UTF-8.
    unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const override;
    bool CollectOptions(const KeyRecord* record, OptionList& list) const override;
    // False once a stored value named no text of its section.
    bool KnowsIds(const CBaseSoup* soup, const OptionForest* forest) const override;

    std::int32_t GetRows() const { return rows_; }
    std::int32_t GetColumns() const { return columns_; }
    // The cell's text, or null for an empty cell or one outside the grid.
    const char16_t* GetCellText(std::int32_t row, std::int32_t column) const;

  private:
    unsigned ByteLength() const { return static_cast<unsigned>(cells_.size()) * 4; }
    const char16_t* CellText(std::size_t index) const;
    template <class Char>
    unsigned Feature(const DrvStateView* state, Char* out, unsigned size) const;

    model::CStrSoup own_;
    std::int32_t rows_;
    std::int32_t columns_;
    // Own-soup id + 1 per cell, 0 for an empty one; while pending_ the values
    // read from a block, ids of its scratch soup.
    std::vector<std::uint32_t> cells_;
    bool pending_ = false;
    bool unknownId_ = false;
};

}  // namespace settings
