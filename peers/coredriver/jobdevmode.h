// A job's DEVMODE as the PostScript driver hands it from its UI to its
// rendering side (and as qzx-uihost writes it for qzx-pshost): the public
// part, then the private area, a run of blocks each opening with an
// OEM_DMEXTRAHEADER. The core driver's own block (signature "QZCD") holds its
// current options as a "Feature\0Option\0...\0" list; the plug-in's block is
// the first block of any other signature.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/print/devmode.h"

namespace peers {

// "QZCD", little-endian.
inline constexpr DWORD kCoreDevmodeSignature = 0x44435A51;

struct JobDevmode {
    DEVMODEW publicDM{};
    // The core driver's options, in the block's order.
    std::vector<std::pair<std::string, std::string>> coreOptions;
    bool hasCoreBlock = false;
    // The plug-in's block with its header; empty when there is none.
    std::vector<std::uint8_t> pluginBlock;
};

// The bytes of a job's DEVMODE: the public part (dmSize and dmDriverExtra set
// here), the core driver's block, then the plug-in's block when given.
std::vector<std::uint8_t> WriteJobDevmode(const JobDevmode& job);

// Reads a job's DEVMODE. False when the public part is damaged (too short, of
// another size, or a private area beyond the bytes); a private area whose
// blocks run past it keeps only the whole blocks before the damage, and a
// core block whose list is damaged gives no options.
bool ReadJobDevmode(const std::vector<std::uint8_t>& bytes, JobDevmode* job);

}  // namespace peers
