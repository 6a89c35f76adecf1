/*
 * Keeps a grid of texts as own-soup ids plus 1 in a row-major vector and converts it to and from a
 * binary block, NUL-separated key/value pieces, an export map and feature blocks. The binary
 * values name texts of a section's scratch soup, so SetBinary with input only holds them pending.
 * A second SetBinary call with that soup and no input copies the texts into own_. Until that call
 * CellText answers null, so every other form sees an empty grid.
 */
#include "settings/mmedia.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "model/records.h"
#include "platform/base/text.h"
#include "settings/feature.h"

namespace settings {

namespace {

constexpr std::u16string_view kRangeNum = u"RangeNum";
constexpr std::u16string_view kRangeProp = u"RangeProp";
// Room a text piece may take beside its value: the key, its number(s), two
// terminators.
constexpr unsigned kRangeNumRoom = 29;
constexpr unsigned kRangePropRoom = 33;

// The cell's key: "RangeNum<row>" for column 0, else
// "RangeProp<row>_<column - 1>".
std::u16string CellKey(std::size_t row, std::size_t column) {
    // Row 2, column 0 gives "RangeNum2"; row 2, column 3 gives "RangeProp2_2". The key is pure
    // ASCII, so widening each char keeps it intact.
    const std::string key =
        column == 0 ? "RangeNum" + std::to_string(row)
                    : "RangeProp" + std::to_string(row) + "_" + std::to_string(column - 1);
    return std::u16string(key.begin(), key.end());
}

// Folds only ASCII A to Z; a text shorter than the prefix never matches.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char16_t c) {
            return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// The decimal number at the start of text, 0 without digits; one too large
// for any grid reads as the largest int, a negative one as -1.
std::int64_t LeadingNumber(std::u16string_view text) {
    if (!text.empty() && text.front() == u'-') return -1;
    std::int64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        // Because the value is kept at or below the int maximum, multiplying by 10 cannot overflow
        // the int64. So "99999999999" ends at 2147483647, which SetText's bounds reject, "7x"
        // reads 7, "" reads 0, and a leading minus gives -1.
        value = std::min<std::int64_t>(value * 10 + (c - u'0'), std::numeric_limits<int>::max());
    }
    return value;
}

template <class Char>
std::basic_string<Char> Ascii(std::u16string_view text) {
    return std::basic_string<Char>(text.begin(), text.end());
}

// The Char tag picks the overload: wide text is kept as it is, while narrow text is converted to
// the code page, and a failed conversion gives an empty value.
std::u16string InCodePage(const char16_t* text, UINT, char16_t) {
    return text;
}
std::string InCodePage(const char16_t* text, UINT codePage, char) {
    const std::unique_ptr<char[]> narrow = ToNarrow(text, codePage);
    return narrow ? std::string(narrow.get()) : std::string();
}

// Feature calls these once with a null buffer for the needed length, terminator included, then
// with a buffer of exactly that length; 0 means no block.
std::size_t Format(const char* key, const char* text, char* out, std::size_t size) {
    return FormatFeatureA(key, text, "", out, size);
}
std::size_t Format(const char16_t* key, const char16_t* text, char16_t* out, std::size_t size) {
    return FormatFeatureW(key, text, u"", out, size);
}

}  // namespace

// Negative counts become 0, which gives a grid with no cells; every cell starts empty (0).
CKeyMMediaSetting::CKeyMMediaSetting(SoupSlotID key, std::int32_t rows, std::int32_t columns)
    : CKeyBaseSetting(key, -1),
      rows_(std::max<std::int32_t>(rows, 0)),
      columns_(std::max<std::int32_t>(columns, 0)),
      cells_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_), 0) {}

// own_ is not in the initializer list, so it starts empty and takes the other's texts through
// AppendSoup; cells_ keep the other's values.
CKeyMMediaSetting::CKeyMMediaSetting(const CKeyMMediaSetting& other)
    : CKeyBaseSetting(other),
      rows_(other.rows_),
      columns_(other.columns_),
      cells_(other.cells_),
      pending_(other.pending_),
      unknownId_(other.unknownId_) {
    own_.AppendSoup(other.own_);
}

std::unique_ptr<CKeyBaseSetting> CKeyMMediaSetting::Create(CBaseSoup*, const KeyRecord* record) {
    if (record == nullptr || record->Kind() != model::kRecordMixedMedia) return nullptr;
    const std::int32_t rows = record->I16(model::RecordLayout::kMMediaRows);
    const std::int32_t columns = record->I16(model::RecordLayout::kMMediaColumns);
    // The grid travels as four bytes a cell in a DEVMODE's private bytes,
    // which a 16-bit size bounds; a PPD asking for more (up to 32767 x 32767,
    // gigabytes of cells) gets no grid rather than an allocation it cannot have.
    constexpr std::int64_t kMaxCells = 0xFFFF / 4;
    // kMaxCells is 16383: 127 x 129 = 16383 cells pass, but 128 x 128 = 16384 do not. Negative
    // counts multiply as 0 and pass, and the constructor then clamps them.
    if (std::int64_t{std::max(rows, 0)} * std::max(columns, 0) > kMaxCells) return nullptr;
    return std::make_unique<CKeyMMediaSetting>(record->Key(), rows, columns);
}

std::unique_ptr<model::CKeySetting> CKeyMMediaSetting::Clone() const {
    return std::make_unique<CKeyMMediaSetting>(*this);
}

// own_ keeps its texts; only the cell references and the two flags are reset.
void CKeyMMediaSetting::Clear() {
    std::fill(cells_.begin(), cells_.end(), 0);
    pending_ = false;
    unknownId_ = false;
}

const char16_t* CKeyMMediaSetting::CellText(std::size_t index) const {
    // Values still pending name texts of another soup, not of the own one.
    if (pending_ || index >= cells_.size() || cells_[index] == 0) return nullptr;
    return own_.GetString(static_cast<std::int32_t>(cells_[index] - 1));
}

const char16_t* CKeyMMediaSetting::GetCellText(std::int32_t row, std::int32_t column) const {
    if (row < 0 || column < 0 || row >= rows_ || column >= columns_) return nullptr;
    return CellText(static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                    static_cast<std::size_t>(column));
}

unsigned CKeyMMediaSetting::GetBinary(CBaseSoup* soup, void* out, unsigned size) const {
    const unsigned bytes = ByteLength();
    auto* area = static_cast<std::uint8_t*>(out);
    // Either the whole grid or nothing is written. A buffer smaller than the byte length is left
    // untouched, yet the texts are still interned and the length is answered so the caller can
    // retry.
    const bool write = area != nullptr && size >= bytes;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        std::uint32_t value = 0;
        const char16_t* text = soup != nullptr ? CellText(i) : nullptr;
        if (text != nullptr) {
            const SoupSlotID id = soup->Intern(text);
            if (id.IsValid()) value = static_cast<std::uint32_t>(id.Value()) + 1;
        }
        if (write) model::WriteU32(area, 4 * i, value);
    }
    return bytes;
}

unsigned CKeyMMediaSetting::SetBinary(CBaseSoup* soup, const void* in, unsigned size) {
    const unsigned bytes = ByteLength();
    if (in != nullptr) {
        // A short input changes nothing and answers the length needed.
        if (size < bytes) return bytes;
        const auto* area = static_cast<const std::uint8_t*>(in);
        for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i] = model::ReadU32(area, 4 * i);
        unknownId_ = false;
        // With a soup, the values wait for the closing call; without one, they are dropped at once
        // below.
        pending_ = soup != nullptr;
        if (soup == nullptr) {
            // Written without a soup every cell is 0: any other value names
            // nothing.
            for (std::uint32_t& cell : cells_) {
                if (cell != 0) unknownId_ = true;
                cell = 0;
            }
        }
        return bytes;
    }
    // The closing call of the section: its soup now holds all its texts. Only
    // this one resolves; a soup of a later section must not.
    if (soup == nullptr || !pending_) return bytes;
    // All texts are copied out first so that own_ can be cleared and refilled in a second pass; a
    // cell value of 1 names scratch id 0.
    std::vector<std::u16string> texts(cells_.size());
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        if (cells_[i] == 0) continue;
        const std::uint32_t id = cells_[i] - 1;
        // Ids above the int32 maximum cannot be passed to GetString, so they count as unknown,
        // like ids the soup lacks.
        const char16_t* text =
            id <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
                ? soup->GetString(static_cast<std::int32_t>(id))
                : nullptr;
        if (text == nullptr) {
            unknownId_ = true;
            cells_[i] = 0;
            continue;
        }
        texts[i] = text;
    }
    own_.Clear();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        if (cells_[i] == 0) continue;
        const SoupSlotID id = own_.Intern(texts[i]);
        // An intern that fails leaves the cell empty without marking the grid unknown.
        cells_[i] = id.IsValid() ? static_cast<std::uint32_t>(id.Value()) + 1 : 0;
    }
    pending_ = false;
    return bytes;
}

bool CKeyMMediaSetting::KnowsIds(const CBaseSoup* soup, const OptionForest* forest) const {
    // Pending values with every cell at 0 resolve to nothing and do not count against the grid.
    const bool unresolved =
        pending_ && std::any_of(cells_.begin(), cells_.end(), [](std::uint32_t c) { return c; });
    return !unknownId_ && !unresolved && CKeyBaseSetting::KnowsIds(soup, forest);
}

unsigned CKeyMMediaSetting::GetText(CBaseSoup*, char16_t* out, unsigned count) const {
    const std::size_t columns = static_cast<std::size_t>(columns_);
    unsigned estimate = 0;
    // A first pass sums each text's length and its room. An empty grid answers 0 and writes
    // nothing, not even a terminator. cells_ is empty whenever columns_ is 0, so the modulo never
    // divides by 0.
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const char16_t* text = CellText(i);
        if (text == nullptr) continue;
        const auto length = static_cast<unsigned>(std::u16string_view(text).size());
        estimate += length + (i % columns == 0 ? kRangeNumRoom : kRangePropRoom);
    }
    if (estimate == 0) return 0;
    if (out == nullptr) return estimate + 1;
    unsigned written = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const char16_t* text = CellText(i);
        if (text == nullptr) continue;
        const std::u16string_view value(text);
        const unsigned room = static_cast<unsigned>(value.size()) +
                              (i % columns == 0 ? kRangeNumRoom : kRangePropRoom);
        // Each piece must fit the room left while keeping one unit for the closing NUL. When one
        // does not fit, 0 is answered even though earlier pieces are already in out.
        if (count == 0 || room > count - 1 - written) return 0;
        // Row 1, column 2 holding "Gloss" gives "*RangeProp1_1", NUL, "Gloss", NUL.
        const std::u16string piece =
            u"*" + CellKey(i / columns, i % columns) + u'\0' + std::u16string(value) + u'\0';
        std::copy(piece.begin(), piece.end(), out + written);
        written += static_cast<unsigned>(piece.size());
    }
    out[written++] = 0;
    return written;
}

bool CKeyMMediaSetting::SetText(CBaseSoup*, OptionForest*, const char16_t* keyText,
                                const char16_t* valueText) {
    if (keyText == nullptr || valueText == nullptr) return false;
    std::u16string_view key(keyText);
    // The text form writes the keys with the '*' of PPD keys, the export form
    // without it: both come back here.
    if (!key.empty() && key.front() == u'*') key.remove_prefix(1);
    std::int64_t row = 0;
    std::int64_t column = 0;
    if (StartsWithNoCase(key, kRangeNum)) {
        row = LeadingNumber(key.substr(kRangeNum.size()));
        // A row number alone names column 0, which exists only when the grid has columns.
        if (columns_ < 1) return false;
    } else if (StartsWithNoCase(key, kRangeProp)) {
        const std::u16string_view numbers = key.substr(kRangeProp.size());
        row = LeadingNumber(numbers);
        const std::size_t bar = numbers.find(u'_');
        if (bar == std::u16string_view::npos) return false;
        // The written number is one less than the grid column, so "RangeProp2_0" is row 2, column
        // 1; a key without '_' is refused.
        column = LeadingNumber(numbers.substr(bar + 1)) + 1;
    } else {
        return false;
    }
    if (row < 0 || column < 0 || row >= rows_ || column >= columns_) return false;
    // Values still pending from a block are not the own soup's ids.
    if (pending_) Clear();
    // Because of the Clear above, text set between a block and its closing call drops every value
    // of that block, and the later closing call then finds nothing pending.
    const SoupSlotID id = own_.Intern(valueText);
    if (id.IsInvalid()) return false;
    cells_[static_cast<std::size_t>(row * columns_ + column)] =
        static_cast<std::uint32_t>(id.Value()) + 1;
    return true;
}

void CKeyMMediaSetting::ExportTo(model::ExportMap& map, const model::CfgContext*) const {
    const std::size_t columns = static_cast<std::size_t>(columns_);
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const char16_t* text = CellText(i);
        if (text != nullptr) map[CellKey(i / columns, i % columns)] = text;
    }
}

template <class Char>
unsigned CKeyMMediaSetting::Feature(const DrvStateView* state, Char* out, unsigned size) const {
    if (state == nullptr || state->GetSoup() == nullptr) return 0;
    const std::size_t columns = static_cast<std::size_t>(columns_);
    // The code page switch is permanent: once a text holds "QZPCName:", that cell and every later
    // one in row-major order is converted as UTF-8. The wide form ignores the code page.
    UINT codePage = state->CodePage();
    // estimate starts at 1 for the final terminator, and each block adds its length without its
    // own terminator.
    std::size_t estimate = 1;
    std::basic_string<Char> blocks;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const char16_t* text = CellText(i);
        if (text == nullptr) continue;
        // The PC name comes as UTF-8 to the controller, and so does all after it.
        if (std::u16string_view(text).find(u"QZPCName:") != std::u16string_view::npos) {
            codePage = CP_UTF8;
        }
        const std::basic_string<Char> key = Ascii<Char>(CellKey(i / columns, i % columns));
        const std::basic_string<Char> value = InCodePage(text, codePage, Char());
        const std::size_t need = Format(key.c_str(), value.c_str(), nullptr, 0);
        if (need == 0) continue;
        estimate += need - 1;
        if (out == nullptr) continue;
        std::basic_string<Char> block(need, Char(0));
        const std::size_t written = Format(key.c_str(), value.c_str(), block.data(), need);
        if (written == 0) continue;
        // Drops the block's own terminator so the blocks join into one run, ended by the single
        // NUL that the copy below includes.
        block.resize(written - 1);
        blocks += block;
    }
    if (estimate == 1) return 0;  // no cell has a text: nothing to write
    if (out == nullptr) return static_cast<unsigned>(estimate);
    // The check uses the blocks actually built, so a buffer too small answers 0 and is left
    // unchanged.
    if (size < blocks.size() + 1) return 0;
    std::copy(blocks.c_str(), blocks.c_str() + blocks.size() + 1, out);
    return static_cast<unsigned>(blocks.size() + 1);
}

unsigned CKeyMMediaSetting::GetFeatureW(const DrvStateView* state, char16_t* out,
                                        unsigned count) const {
    return Feature(state, out, count);
}

unsigned CKeyMMediaSetting::GetFeatureA(const DrvStateView* state, char* out, unsigned size) const {
    return Feature(state, out, size);
}

bool CKeyMMediaSetting::CollectOptions(const KeyRecord* record, OptionList&) const {
    return record != nullptr;
}

}  // namespace settings
