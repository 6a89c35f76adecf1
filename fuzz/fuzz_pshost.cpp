// A job's DEVMODE and its document name arrive from the application: through
// the driver host and the rendering plug-in, whatever their bytes, the job
// either fails cleanly or is a conforming document (no control character
// ever reaches one of its lines).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "peers/pshost/dsc.h"
#include "peers/pshost/host.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!peers::InstallPrinterInNewRoot(u"Zarna Fuzz", u"" QZX_SAMPLE_DIR "/QZXZARNA.PPD"))
        std::abort();
    return 0;
}

// Names and DEVMODEs of any length the platform takes reach the plug-in from
// small inputs: a name is its units repeated, and a DEVMODE its bytes with
// zeros after them, up to these sizes (a DEVMODE is at most 2 x 64 KB; a
// name of 128 K characters is far past every line a job writes).
constexpr std::size_t kLongestName = std::size_t{1} << 17;
constexpr std::size_t kLargestDevmode = std::size_t{1} << 17;
constexpr std::size_t kLargestInput = 64 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > kLargestInput) return 0;
    static peers::PsDriverHost* host = [] {
        auto* h = new peers::PsDriverHost;
        if (!h->Load(u"" QZX_PSHOST_PLUGIN)) std::abort();
        return h;
    }();
    // Byte 0: the name's units in the input; byte 1: from 0xE0 up, the name is
    // those units 2^(byte - 0xE0) times over; byte 2: from 0xE0 up, the
    // DEVMODE (the rest of the input) grows by 2^(byte - 0xE0) - 1 zero bytes.
    // Then the name's units (UTF-16, little-endian) and the DEVMODE. A long
    // job takes several times a short one's time: one input in eight asks
    // for one, so the rate stays that of short jobs.
    const auto power = [](std::uint8_t byte) {
        return byte < 0xE0 ? std::size_t{1} : std::size_t{1} << ((byte - 0xE0) % 18);
    };
    const std::size_t units = data[0];
    const std::size_t repeats = power(data[1]);
    const std::size_t grow = power(data[2]) - 1;
    std::size_t at = 3;
    std::u16string unit;
    for (std::size_t i = 0; i < units && at + 1 < size; ++i, at += 2)
        unit += static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    peers::HostJob job;
    job.printer = u"Zarna Fuzz";
    job.pages = 1;
    for (std::size_t i = 0; i < repeats && job.documentName.size() + unit.size() <= kLongestName;
         ++i)
        job.documentName += unit;
    job.devmode.assign(data + at, data + size);
    job.devmode.resize(std::min(job.devmode.size() + grow, kLargestDevmode), 0);
    std::string ps;
    if (host->Print(job, &ps) && !peers::CheckDsc(ps).ok()) __builtin_trap();
    return 0;
}
