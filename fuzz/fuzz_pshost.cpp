// A job's DEVMODE and its document name arrive from the application: through
// the driver host and the rendering plug-in, whatever their bytes, the job
// either fails cleanly or is a conforming document (no control character
// ever reaches one of its lines).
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 8192) return 0;
    static peers::PsDriverHost* host = [] {
        auto* h = new peers::PsDriverHost;
        if (!h->Load(u"" QZX_PSHOST_PLUGIN)) std::abort();
        return h;
    }();
    // The first byte: the name's length in characters; then the name as
    // UTF-16 units; the rest is the DEVMODE.
    const std::size_t chars = data[0] % 64;
    std::size_t at = 1;
    peers::HostJob job;
    job.printer = u"Zarna Fuzz";
    job.pages = 1;
    for (std::size_t i = 0; i < chars && at + 1 < size; ++i, at += 2)
        job.documentName += static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    job.devmode.assign(data + at, data + size);
    std::string ps;
    if (host->Print(job, &ps) && !peers::CheckDsc(ps).ok()) __builtin_trap();
    return 0;
}
