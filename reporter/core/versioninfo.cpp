/*
 * Reads the version numbers from a Windows PE file's version resource, checking every offset and
 * size against the file. ReadFixedFileVersion opens the file and hands it to PeReader, whose Find
 * runs the steps in order: ReadHeaders locates the resource data directory and builds the section
 * list, RvaToOffset maps addresses to file offsets through that list, FindEntry descends the
 * resource tree three levels, and ParseVersionBlock reads the fixed block. Any failed check ends
 * with false and leaves the output untouched. ModuleVersionInfo keeps the result and formats it as
 * four dotted parts.
 */
#include "reporter/core/versioninfo.h"

#include <wx/file.h>

#include <array>
#include <vector>

namespace reporter {
namespace {

// The signature value that opens the fixed file information block.
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
// The numeric resource type of version resources in the PE format.
constexpr uint32_t kResourceTypeVersion = 16;
// The resource table is entry 2 of the optional header's data directories.
constexpr uint32_t kResourceDirectoryIndex = 2;
// Set in a resource directory entry's offset word when it points to a subdirectory rather than a
// data entry.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
// Size of the fixed file information block in bytes.
constexpr std::size_t kFixedInfoSize = 52;
// A version resource is a few kilobytes; a larger claim is not believed.
constexpr uint32_t kMaxVersionResource = 64 * 1024;
// A section count above this is taken as a malformed header.
constexpr uint16_t kNumberOfSectionsLimit = 96;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads exactly size bytes at offset; anything short is a failure.
bool ReadAt(wxFile& file, uint64_t fileSize, uint64_t offset, void* buffer, std::size_t size) {
    // Tested as size > fileSize - offset only after offset <= fileSize, so offset + size is never
    // formed and cannot wrap.
    if (offset > fileSize || size > fileSize - offset) return false;
    if (file.Seek(static_cast<wxFileOffset>(offset)) == wxInvalidOffset) return false;
    return file.Read(buffer, size) == static_cast<ssize_t>(size);
}

struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
};

// The file offset of the range [rva, rva + size), which must lie inside the
// raw data of one section.
bool RvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t size,
                 uint64_t* offset) {
    for (const Section& s : sections) {
        if (rva < s.virtualAddress) continue;
        // delta is 64-bit, so delta + size cannot wrap. Example: a section at 0x1000 with 0x200
        // raw bytes at 0x400 maps rva 0x1010, size 0x10 to offset 0x410, while size 0x200 there
        // fails. The first section that fits wins.
        uint64_t delta = rva - s.virtualAddress;
        if (delta + size > s.rawSize) continue;
        *offset = static_cast<uint64_t>(s.rawOffset) + delta;
        return true;
    }
    return false;
}

class PeReader {
  public:
    PeReader(wxFile& file, uint64_t size) : m_file(file), m_size(size) {}

    bool Find(FixedFileVersion* out) {
        uint32_t resourceRva = 0, resourceSize = 0;
        if (!ReadHeaders(&resourceRva, &resourceSize)) return false;
        // m_rsrc becomes the file offset of the resource directory, the base for every later
        // ReadResource.
        if (resourceSize == 0 || !RvaToOffset(m_sections, resourceRva, resourceSize, &m_rsrc))
            return false;
        m_rsrcSize = resourceSize;
        // Type, then name, then language: the first entry of each deeper level.
        uint32_t entry = 0;
        // Level one is the entry whose id is the version type; each level's word must carry the
        // subdirectory bit, and the offset without it is where the next directory starts.
        if (!FindEntry(0, kResourceTypeVersion, true, &entry)) return false;
        if (!(entry & kSubdirectoryBit) || !FindEntry(entry & ~kSubdirectoryBit, 0, false, &entry))
            return false;
        if (!(entry & kSubdirectoryBit) || !FindEntry(entry & ~kSubdirectoryBit, 0, false, &entry))
            return false;
        // The third level must end in a data entry, not a further directory.
        if (entry & kSubdirectoryBit) return false;
        std::array<uint8_t, 16> dataEntry{};
        // The 16-byte data entry starts with the data's RVA and size; that RVA is mapped through
        // the sections, not relative to the resource directory.
        if (!ReadResource(entry, dataEntry.data(), dataEntry.size())) return false;
        uint32_t dataRva = Le32(&dataEntry[0]);
        uint32_t dataSize = Le32(&dataEntry[4]);
        if (dataSize > kMaxVersionResource) return false;
        uint64_t dataOffset = 0;
        if (!RvaToOffset(m_sections, dataRva, dataSize, &dataOffset)) return false;
        std::vector<uint8_t> block(dataSize);
        if (!ReadAt(m_file, m_size, dataOffset, block.data(), block.size())) return false;
        return ParseVersionBlock(block, out);
    }

  private:
    bool ReadHeaders(uint32_t* resourceRva, uint32_t* resourceSize) {
        std::array<uint8_t, 64> dos{};
        if (!ReadAt(m_file, m_size, 0, dos.data(), dos.size())) return false;
        if (dos[0] != 'M' || dos[1] != 'Z') return false;
        // The word at 0x3C gives the file offset of the PE signature.
        uint64_t pe = Le32(&dos[0x3C]);
        std::array<uint8_t, 24> coff{};
        // The 4-byte signature followed by the 20-byte COFF header, whose section count sits at 6
        // and optional header size at 20 of this buffer.
        if (!ReadAt(m_file, m_size, pe, coff.data(), coff.size())) return false;
        if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) return false;
        uint16_t sectionCount = Le16(&coff[6]);
        uint16_t optionalSize = Le16(&coff[20]);
        if (sectionCount == 0 || sectionCount > kNumberOfSectionsLimit) return false;
        std::vector<uint8_t> optional(optionalSize);
        // optionalSize < 2 is tested first so the magic read below stays inside the vector.
        if (optionalSize < 2 || !ReadAt(m_file, m_size, pe + 24, optional.data(), optionalSize))
            return false;
        std::size_t countAt = 0;
        // The magic number picks the layout: the directory count sits at 92 in PE32 and at 108 in
        // PE32+.
        switch (Le16(&optional[0])) {
            case 0x10B:
                countAt = 92;
                break;  // PE32
            case 0x20B:
                countAt = 108;
                break;  // PE32+
            default:
                return false;
        }
        if (optionalSize < countAt + 4) return false;
        uint32_t directoryCount = Le32(&optional[countAt]);
        if (directoryCount <= kResourceDirectoryIndex) return false;
        // Each directory is 8 bytes (RVA, then size); index 2 gives countAt + 4 + 16, e.g. 112 for
        // PE32.
        std::size_t directoryAt = countAt + 4 + 8 * kResourceDirectoryIndex;
        if (optionalSize < directoryAt + 8) return false;
        *resourceRva = Le32(&optional[directoryAt]);
        *resourceSize = Le32(&optional[directoryAt + 4]);

        // Section headers, 40 bytes each, follow the optional header.
        uint64_t sectionAt = pe + 24 + optionalSize;
        for (uint16_t i = 0; i < sectionCount; ++i) {
            std::array<uint8_t, 40> header{};
            if (!ReadAt(m_file, m_size, sectionAt + 40ull * i, header.data(), header.size()))
                return false;
            // The header stores virtual size at 8, virtual address at 12, raw size at 16 and raw
            // offset at 20.
            Section s{Le32(&header[12]), Le32(&header[8]), Le32(&header[16]), Le32(&header[20])};
            // Raw data past the end of the file is not there to be read.
            if (s.rawOffset > m_size) continue;
            // Clamps the raw size to what the file holds, so RvaToOffset never maps past its end.
            if (s.rawSize > m_size - s.rawOffset)
                s.rawSize = static_cast<uint32_t>(m_size - s.rawOffset);
            m_sections.push_back(s);
        }
        return true;
    }

    // Reads size bytes at an offset relative to the resource directory.
    bool ReadResource(uint32_t offset, void* buffer, std::size_t size) {
        // Bounds reads by the resource size from the data directory, in the same wrap-free way as
        // ReadAt.
        if (offset > m_rsrcSize || size > m_rsrcSize - offset) return false;
        return ReadAt(m_file, m_size, m_rsrc + offset, buffer, size);
    }

    // In the directory at offset, the entry with the numeric id (any entry
    // when byId is clear); its data or subdirectory word goes to entry.
    bool FindEntry(uint32_t offset, uint32_t id, bool byId, uint32_t* entry) {
        std::array<uint8_t, 16> dir{};
        if (!ReadResource(offset, dir.data(), dir.size())) return false;
        // Named entries plus id entries; all follow the 16-byte header, 8 bytes each.
        uint32_t count = static_cast<uint32_t>(Le16(&dir[12])) + Le16(&dir[14]);
        for (uint32_t i = 0; i < count; ++i) {
            std::array<uint8_t, 8> e{};
            if (!ReadResource(offset + 16 + 8 * i, e.data(), e.size())) return false;
            uint32_t name = Le32(&e[0]);
            // With byId clear the directory's first entry is taken.
            if (!byId || name == id) {
                *entry = Le32(&e[4]);
                return true;
            }
        }
        return false;
    }

    static bool ParseVersionBlock(const std::vector<uint8_t>& block, FixedFileVersion* out) {
        // wLength, wValueLength, wType, then the key "VS_VERSION_INFO" in UTF-16
        // with its terminator, padded to 32 bits: the fixed block starts at 40.
        static constexpr char kKey[] = "VS_VERSION_INFO";
        constexpr std::size_t kValueAt = 40;
        if (block.size() < kValueAt + kFixedInfoSize) return false;
        // wLength must cover the key and the fixed block; wValueLength must hold the whole fixed
        // block.
        if (Le16(&block[0]) < kValueAt + kFixedInfoSize) return false;
        if (Le16(&block[2]) < kFixedInfoSize) return false;
        // sizeof kKey counts the terminator, so 16 UTF-16 units from offset 6 are compared, each
        // against the ASCII byte.
        for (std::size_t i = 0; i < sizeof kKey; ++i)
            if (Le16(&block[6 + 2 * i]) != static_cast<uint8_t>(kKey[i])) return false;
        const uint8_t* fixed = &block[kValueAt];
        // The signature is checked before the block is trusted; the file version words follow the
        // signature and the structure version.
        if (Le32(fixed) != kFixedInfoSignature) return false;
        out->fileMS = Le32(fixed + 8);
        out->fileLS = Le32(fixed + 12);
        out->productMS = Le32(fixed + 16);
        out->productLS = Le32(fixed + 20);
        return true;
    }

    wxFile& m_file;
    uint64_t m_size;
    std::vector<Section> m_sections;
    uint64_t m_rsrc = 0;
    uint32_t m_rsrcSize = 0;
};

wxString FourParts(uint32_t ms, uint32_t ls) {
    return wxString::Format("%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
}

}  // namespace

bool ReadFixedFileVersion(const wxString& path, FixedFileVersion* out) {
    wxFile file;
    if (!wxFile::Exists(path) || !file.Open(path, wxFile::read)) return false;
    wxFileOffset length = file.Length();
    // An empty file or a failed length query is rejected before any reading.
    if (length <= 0) return false;
    PeReader reader(file, static_cast<uint64_t>(length));
    FixedFileVersion found;
    // Reads into a local copy so out changes only on success.
    if (!reader.Find(&found)) return false;
    *out = found;
    return true;
}

ModuleVersionInfo::ModuleVersionInfo(const wxString& path) : m_path(path) {
    m_found = ReadFixedFileVersion(path, &m_version);
    // Resets the numbers so a failed read leaves them all zero.
    if (!m_found) m_version = FixedFileVersion{};
}

wxString ModuleVersionInfo::GetFileVersionString() const {
    return FourParts(m_version.fileMS, m_version.fileLS);
}

wxString ModuleVersionInfo::GetProductVersionString() const {
    if (!m_found) return FourParts(0, 1);
    return FourParts(m_version.productMS, m_version.productLS);
}

}  // namespace reporter
