// A job's settings as the UI plug-in leaves them: the PPD's defaults, changed
// on the job's settings, in the plug-in's private DEVMODE block behind a
// public part. The host's program and tests hand such a DEVMODE to a job.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace model {
class CBaseSoup;
class KVCache;
}  // namespace model

namespace peers {

// The DEVMODE of a job on the PPD: its defaults, changed by `change` on the
// job's settings. Empty when the PPD cannot be read or `change` says false.
std::vector<std::uint8_t> JobDevmode(
    const std::u16string& ppd,
    const std::function<bool(model::CBaseSoup*, model::KVCache*)>& change);

// The DEVMODE of a job whose watermark note (*QZ_WatermarkStr) holds the
// description; empty when the PPD has no such note or refuses the text.
std::vector<std::uint8_t> WatermarkDevmode(const std::u16string& ppd,
                                           const std::u16string& description);

// The PPD of an installed printer (its driver data file); empty when there is
// no such printer.
std::u16string PrinterPpd(const std::u16string& printer);

}  // namespace peers
