// Compiled key records: the filed entries of a PPD turned into small
// little-endian records of 16-bit fields whose texts are soup slots, and the
// blocks that hold them (the list blocks, the constraint block and the head of
// the cache file). Every record is written field by field; nothing here copies
// a struct into a buffer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "model/soup.h"

namespace PPDParser {
class CPPDEntry;
class CPPDSettings;
}  // namespace PPDParser

namespace model {

enum KeyRecordKind : std::int16_t {
    kRecordOption = 0,
    kRecordRange = 1,
    kRecordFloatRange = 2,
    kRecordNote = 3,
    kRecordSoup = 4,
    kRecordMixedMedia = 5,
    kRecordConstraintsEntry = 6,
    kRecordUIConstraints = 11,
    kRecordNonUIConstraints = 12,
};

// Sizes and offsets of the record layouts.
struct RecordLayout {
    static constexpr std::size_t kHeadSize = 8;
    static constexpr std::size_t kKind = 0;
    static constexpr std::size_t kSize = 2;
    static constexpr std::size_t kKey = 4;
    static constexpr std::size_t kTranslation = 6;
    static constexpr std::size_t kValueList = 8;  // every kind: the key's value-list slot

    // Option record.
    static constexpr std::size_t kOptDefault = 10;
    static constexpr std::size_t kOptCount = 12;
    static constexpr std::size_t kOptRelatedCount = 14;
    static constexpr std::size_t kOptRows = 16;
    static constexpr std::size_t kOptRowSize = 8;

    // Range record.
    static constexpr std::size_t kRangeInvocation = 10;
    static constexpr std::size_t kRangeMarker = 12;  // always 3
    static constexpr std::size_t kRangeMin = 14;
    static constexpr std::size_t kRangeMax = 22;
    static constexpr std::size_t kRangeThird = 30;
    static constexpr std::size_t kRangeDefault = 38;
    static constexpr std::size_t kRangePrecision = 46;
    static constexpr std::size_t kRangeSize = 50;

    // Note record.
    static constexpr std::size_t kNoteInvocation = 10;
    static constexpr std::size_t kNoteComment = 12;
    static constexpr std::size_t kNoteDefault = 14;
    static constexpr std::size_t kNoteMaxLength = 16;
    static constexpr std::size_t kNoteSize = 18;

    // Soup and mixed-media records.
    static constexpr std::size_t kSoupArea = 10;
    static constexpr std::size_t kSoupSize = 12;
    static constexpr std::size_t kMMediaRows = 10;
    static constexpr std::size_t kMMediaColumns = 12;
    static constexpr std::size_t kMMediaSize = 14;

    // Constraint record: i16 kind, u32 count, 8 bytes per constraint, 8 zero bytes.
    static constexpr std::size_t kConstraintCount = 2;
    static constexpr std::size_t kConstraintRows = 6;
    static constexpr std::size_t kConstraintRowSize = 8;
    static constexpr std::size_t kConstraintTail = 8;
};

static_assert(RecordLayout::kRangeSize == RecordLayout::kRangePrecision + 4);
static_assert(RecordLayout::kNoteSize == RecordLayout::kNoteMaxLength + 2);
static_assert(RecordLayout::kMMediaSize == RecordLayout::kMMediaColumns + 2);
static_assert(RecordLayout::kSoupSize == RecordLayout::kSoupArea + 2);

// The 42-byte head of list blocks, the constraint block and the cache file.
struct BlockHeader {
    static constexpr std::size_t kSize = 42;
    static constexpr std::size_t kTag = 0;          // u16
    static constexpr std::size_t kTableOffset = 2;  // u32, always 42
    static constexpr std::size_t kTotal = 6;        // u32
    static constexpr std::size_t kEntries = 10;     // u32
    static constexpr std::size_t kKindCounts = 14;  // u32 x 7
    static constexpr std::size_t kKindCount = 7;
};
static_assert(BlockHeader::kKindCounts + 4 * BlockHeader::kKindCount == BlockHeader::kSize);

// Little-endian field access within a bounded byte range. Inline: loading
// a cache reads them a few hundred thousand times, and on a little-endian
// machine each is one load (the compiler does not always merge the bytes).
inline std::uint16_t ReadU16(const std::uint8_t* bytes, std::size_t offset) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    }
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline std::int16_t ReadI16(const std::uint8_t* bytes, std::size_t offset) {
    return static_cast<std::int16_t>(ReadU16(bytes, offset));
}
inline std::uint32_t ReadU32(const std::uint8_t* bytes, std::size_t offset) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    }
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}
inline std::int32_t ReadI32(const std::uint8_t* bytes, std::size_t offset) {
    return static_cast<std::int32_t>(ReadU32(bytes, offset));
}
double ReadF64(const std::uint8_t* bytes, std::size_t offset);
inline void WriteU16(std::uint8_t* bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void WriteI16(std::uint8_t* bytes, std::size_t offset, std::int16_t value) {
    WriteU16(bytes, offset, static_cast<std::uint16_t>(value));
}
inline void WriteU32(std::uint8_t* bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void WriteI32(std::uint8_t* bytes, std::size_t offset, std::int32_t value) {
    WriteU32(bytes, offset, static_cast<std::uint32_t>(value));
}
void WriteF64(std::uint8_t* bytes, std::size_t offset, double value);

// A view of one compiled record. Fields beyond the viewed bytes read as -1
// (slots and 16-bit fields) or 0 (numbers), so a short record never reads
// past its end.
class KeyRecord {
  public:
    KeyRecord(const std::uint8_t* bytes, std::size_t length) : bytes_(bytes), length_(length) {}

    // A view of the record at offset of a block; its length is the record's own
    // size field (kinds 0-5) bounded by the block's end. Null bytes when the
    // offset is outside the block.
    static KeyRecord InBlock(const std::uint8_t* block, std::size_t blockSize, std::size_t offset);

    const std::uint8_t* Bytes() const { return bytes_; }
    std::size_t Length() const { return length_; }
    bool Has(std::size_t offset, std::size_t width) const {
        return bytes_ != nullptr && offset + width <= length_;
    }

    std::int16_t I16(std::size_t offset) const {
        return Has(offset, 2) ? ReadI16(bytes_, offset) : std::int16_t{-1};
    }
    std::int32_t I32(std::size_t offset) const {
        return Has(offset, 4) ? ReadI32(bytes_, offset) : 0;
    }
    double F64(std::size_t offset) const { return Has(offset, 8) ? ReadF64(bytes_, offset) : 0.0; }

    std::int16_t Kind() const { return I16(RecordLayout::kKind); }
    SoupSlotID Key() const { return I16(RecordLayout::kKey); }
    SoupSlotID Translation() const { return I16(RecordLayout::kTranslation); }
    SoupSlotID ValueList() const { return I16(RecordLayout::kValueList); }
    // The option rows an option record holds: its count, but no more rows
    // than lie within it. A damaged count asks for no more than the bytes.
    std::size_t OptionRows() const {
        const std::size_t room =
            length_ > RecordLayout::kOptRows
                ? (length_ - RecordLayout::kOptRows) / RecordLayout::kOptRowSize
                : 0;
        const std::int16_t count = I16(RecordLayout::kOptCount);
        return count > 0 ? std::min(static_cast<std::size_t>(count), room) : 0;
    }

  private:
    const std::uint8_t* bytes_;
    std::size_t length_;
};

// Interns one record text: -1 for an empty text, else the soup's slot.
using RecordInternFn = SoupSlotID (*)(CBaseSoup* soup, std::u16string_view text);
SoupSlotID InternRecordText(CBaseSoup* soup, std::u16string_view text);

// Records store slots as signed 16-bit fields; a configuration that needs a
// slot above this cannot be represented and is refused as a whole.
inline constexpr std::int32_t kMaxRecordSlot = 32767;

// Builds the record of one entry into out (size bytes; null out = size pass,
// which interns like the write pass and answers the largest size the record can
// take). Answers the record size, 0 when the entry builds no record. overflow
// is set when a slot would not fit 16 bits.
std::size_t BuildRecord(const PPDParser::CPPDEntry& entry, RecordInternFn intern, CBaseSoup* soup,
                        std::uint8_t* out, std::size_t size, bool* overflow);
std::size_t BuildConstraintRecord(const PPDParser::CPPDEntry& entry, std::int16_t kind,
                                  RecordInternFn intern, CBaseSoup* soup, std::uint8_t* out,
                                  std::size_t size, bool* overflow);

// The list block of one list (0-7). Null buffer: the size needed. A buffer of
// at least the header and the offset table: the block, answering its size.
// 0 for list 8 or more, no callback or soup, a buffer too small for the table,
// or a soup that outgrew 16-bit slots.
std::size_t WriteListBlock(const PPDParser::CPPDSettings& ppd, int listIndex, RecordInternFn intern,
                           CBaseSoup* soup, std::uint8_t* buffer, std::size_t size);
// The same block in one pass, each record built once: what the size query
// and the write of WriteListBlock give together; empty where that answers 0.
std::vector<std::uint8_t> BuildListBlock(const PPDParser::CPPDSettings& ppd, int listIndex,
                                         RecordInternFn intern, CBaseSoup* soup);

// The constraint block: header, two offsets ("*UIConstraints",
// "*NonUIConstraints"; 0 when absent), the records. Null buffer: the size.
// A buffer smaller than the size gets nothing and answers 0.
std::size_t WriteConstraintsBlock(const PPDParser::CPPDSettings& ppd, RecordInternFn intern,
                                  CBaseSoup* soup, std::uint8_t* buffer, std::size_t size);
// The same block in one pass; empty where the size query answers 0.
std::vector<std::uint8_t> BuildConstraintsBlock(const PPDParser::CPPDSettings& ppd,
                                                RecordInternFn intern, CBaseSoup* soup);
// A constraint block made against a soup of its own (texts) takes the slots
// of soup instead: texts' texts go into soup in texts' slot order, the order
// in which the block's making met them first, so soup numbers them as it
// would have had the block been made against it. A builder so makes the block
// while its reader lives and interns its texts once the reader is gone.
// False where soup refuses a text or outgrows 16-bit slots, as the making
// against soup would have failed.
bool MoveConstraintsBlockSlots(std::vector<std::uint8_t>& block, const CBaseSoup& texts,
                               CBaseSoup* soup);

}  // namespace model
