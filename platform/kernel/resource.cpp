/*
 * Parses a compiled resource (.res) image into a list of entries and normalises resource ids so
 * they can be compared. ResourceId::Assign turns a caller's id (a small integer, a "#n" string or
 * a name) into the same form ReadId produces. ParseResources then walks the image record by
 * record. Each entry's data points into the caller's image rather than a copy, so the image must
 * outlive the entries.
 */
#include "platform/kernel/resource.h"

#include <bit>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Every field is read with memcpy in native byte order, which matches the file only on
// little-endian hosts.
static_assert(std::endian::native == std::endian::little, "the .res reader assumes little-endian");

// Fixed fields after type and name: data version, memory flags, language,
// version, characteristics.
constexpr std::size_t kTailSize = 16;
// The smallest header is the two size DWORDs, a 4-byte ordinal type, a 4-byte ordinal name and the
// fixed tail.
constexpr std::size_t kMinHeader = 8 + 4 + 4 + kTailSize;

char16_t Upper(char16_t c) {
    // Only ASCII letters are folded, so names match ignoring ASCII case alone.
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

template <class T>
T Read(const BYTE* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Reads a type or name field from [at, end); advances at past it.
bool ReadId(const BYTE*& at, const BYTE* end, ResourceId& out) {
    if (end - at < 2) return false;
    // A leading 0xFFFF marks an ordinal, whose number is the following WORD.
    if (Read<WORD>(at) == 0xFFFF) {
        if (end - at < 4) return false;
        out.isString = false;
        out.id = Read<WORD>(at + 2);
        at += 4;
        return true;
    }
    out.isString = true;
    out.name.clear();
    for (; end - at >= 2; at += 2) {
        char16_t c = Read<char16_t>(at);
        if (c == 0) {
            at += 2;
            return true;
        }
        out.name.push_back(Upper(c));
    }
    // A name with no terminator inside the header makes the whole parse fail.
    return false;
}

bool AllZero(const BYTE* at, const BYTE* end) {
    for (; at < end; ++at)
        if (*at) return false;
    return true;
}

}  // namespace

bool ResourceId::Assign(LPCWSTR value) {
    if (!value) return false;
    name.clear();
    auto raw = reinterpret_cast<std::uintptr_t>(value);
    // A pointer value below 0x10000 carries an integer id in its low 16 bits.
    if ((raw >> 16) == 0) {
        isString = false;
        id = static_cast<WORD>(raw);
        return true;
    }
    if (value[0] == u'#' && value[1] != 0) {
        // "#123" names the integer id 123.
        unsigned number = 0;
        const char16_t* p = value + 1;
        // "#123" gives 1, 12, 123; "#70000" ends above 0xFFFF and falls through to a string name.
        for (; *p >= u'0' && *p <= u'9' && number <= 0xFFFF; ++p)
            number = number * 10 + (*p - u'0');
        if (*p == 0 && number <= 0xFFFF) {
            isString = false;
            id = static_cast<WORD>(number);
            return true;
        }
    }
    isString = true;
    id = 0;
    for (const char16_t* p = value; *p; ++p) name.push_back(Upper(*p));
    return true;
}

bool ResourceId::operator==(const ResourceId& other) const {
    return isString == other.isString && (isString ? name == other.name : id == other.id);
}

bool ParseResources(const BYTE* image, std::size_t size, std::vector<ResourceEntry>& entries) {
    entries.clear();
    if (!image) return size == 0;
    std::size_t offset = 0;
    while (offset < size) {
        const BYTE* entry = image + offset;
        std::size_t left = size - offset;
        // Zero bytes up to the end are padding and end the walk with success.
        if (AllZero(entry, image + size)) break;  // padding after the last entry
        if (left < kMinHeader) return entries.clear(), false;
        DWORD dataSize = Read<DWORD>(entry);
        DWORD headerSize = Read<DWORD>(entry + 4);
        // headerSize is checked against left first, so left - headerSize cannot wrap.
        if (headerSize < kMinHeader || headerSize > left || dataSize > left - headerSize)
            return entries.clear(), false;

        const BYTE* headerEnd = entry + headerSize;
        const BYTE* at = entry + 8;
        ResourceEntry item;
        if (!ReadId(at, headerEnd, item.type) || !ReadId(at, headerEnd, item.name))
            return entries.clear(), false;
        std::size_t pos = static_cast<std::size_t>(at - entry);
        // Rounds up to a 4-byte boundary, e.g. 13 becomes 16.
        pos = (pos + 3) & ~std::size_t{3};
        if (pos > headerSize || headerSize - pos < kTailSize) return entries.clear(), false;
        // The language WORD follows the 4-byte data version and the 2-byte memory flags.
        item.language = Read<WORD>(entry + pos + 6);
        item.data = headerEnd;
        item.size = dataSize;

        // Records of type 0 with no data carry nothing and are dropped.
        bool empty = !item.type.isString && item.type.id == 0 && dataSize == 0;
        if (!empty) entries.push_back(std::move(item));

        std::size_t next = headerSize + static_cast<std::size_t>(dataSize);  // <= left
        next = (next + 3) & ~std::size_t{3};
        // If the aligned step reaches the end or beyond, the walk stops.
        offset = next >= left ? size : offset + next;
    }
    return true;
}

}  // namespace platform
