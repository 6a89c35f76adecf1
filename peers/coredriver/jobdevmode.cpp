/*
 * Builds and reads a job DEVMODE laid out as the public DEVMODEW, then a driver-extra area of
 * blocks. Each block starts with an OEM_DMEXTRAHEADER whose dwSize covers the whole block. Writing
 * puts the core block, holding its feature/option list, first and then the plug-in bytes as given.
 * Reading walks the blocks by dwSize. It parses the first core block and keeps the first other
 * block whole, header included.
 */
#include "peers/coredriver/jobdevmode.h"

#include <cstring>

#include "peers/coredriver/coredriver_double.h"

namespace peers {

std::vector<std::uint8_t> WriteJobDevmode(const JobDevmode& job) {
    std::string list;
    for (const auto& [feature, option] : job.coreOptions) {
        list.append(feature).push_back('\0');
        list.append(option).push_back('\0');
    }
    list.push_back('\0');
    OEM_DMEXTRAHEADER core{};
    // Example: PageSize=A4 gives a 13-byte list, so dwSize is sizeof core + 13.
    core.dwSize = static_cast<DWORD>(sizeof core + list.size());
    core.dwSignature = kCoreDevmodeSignature;
    core.dwVersion = 1;
    DEVMODEW pub = job.publicDM;
    pub.dmSize = sizeof(DEVMODEW);
    pub.dmDriverExtra = static_cast<WORD>(core.dwSize + job.pluginBlock.size());
    // Sized once and filled part by part: the parts' lengths are all known.
    std::vector<std::uint8_t> bytes(sizeof pub + core.dwSize + job.pluginBlock.size());
    std::uint8_t* at = bytes.data();
    std::memcpy(at, &pub, sizeof pub);
    at += sizeof pub;
    std::memcpy(at, &core, sizeof core);
    at += sizeof core;
    std::memcpy(at, list.data(), list.size());
    at += list.size();
    // Read back as a block only when it starts with its own header and its dwSize fits.
    if (!job.pluginBlock.empty()) std::memcpy(at, job.pluginBlock.data(), job.pluginBlock.size());
    return bytes;
}

bool ReadJobDevmode(const std::vector<std::uint8_t>& bytes, JobDevmode* job) {
    *job = JobDevmode{};
    if (bytes.size() < sizeof(DEVMODEW)) return false;
    std::memcpy(&job->publicDM, bytes.data(), sizeof(DEVMODEW));
    const DEVMODEW& pub = job->publicDM;
    // dmSize must equal this DEVMODEW's size, and the whole area must lie within bytes.
    if (pub.dmSize != sizeof(DEVMODEW) ||
        std::size_t{pub.dmSize} + pub.dmDriverExtra > bytes.size())
        return false;
    const std::uint8_t* area = bytes.data() + pub.dmSize;
    const std::size_t areaSize = pub.dmDriverExtra;
    // Trailing bytes shorter than a header are ignored.
    for (std::size_t at = 0; areaSize - at >= sizeof(OEM_DMEXTRAHEADER);) {
        OEM_DMEXTRAHEADER header{};
        std::memcpy(&header, area + at, sizeof header);
        // A block is taken only when it lies within the area.
        if (header.dwSize < sizeof header || header.dwSize > areaSize - at) break;
        const std::uint8_t* block = area + at;
        if (header.dwSignature == kCoreDevmodeSignature && !job->hasCoreBlock) {
            job->hasCoreBlock = true;
            if (!ParseFeatureOptionList(reinterpret_cast<const char*>(block + sizeof header),
                                        header.dwSize - sizeof header, &job->coreOptions))
                job->coreOptions.clear();
        } else if (header.dwSignature != kCoreDevmodeSignature && job->pluginBlock.empty()) {
            // Later blocks of either kind are skipped.
            job->pluginBlock.assign(block, block + header.dwSize);
        }
        at += header.dwSize;
    }
    return true;
}

}  // namespace peers
