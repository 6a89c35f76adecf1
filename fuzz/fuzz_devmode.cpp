// A private DEVMODE block arrives inside documents: any bytes handed to a
// merge must yield either that block unchanged (when it is whole and valid) or
// the defaults, never a read outside the DEVMODE that carries it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "settings/devmode.h"

namespace {

// Defaults of a length chosen by the input; a payload naming the id 0xFF
// anywhere is refused, as an unknown option would be.
class FuzzConfig : public settings::DevmodeConfig {
  public:
    explicit FuzzConfig(std::size_t length) : defaults_(length) {
        for (std::size_t i = 0; i < length; ++i) defaults_[i] = static_cast<std::uint8_t>(i);
    }
    const std::uint8_t* GetDefaultPayload(std::uint32_t* size) override {
        *size = static_cast<std::uint32_t>(defaults_.size());
        return defaults_.empty() ? nullptr : defaults_.data();
    }
    bool AcceptsPayload(const std::uint8_t* payload, std::uint32_t size) override {
        return std::memchr(payload, 0xFF, size) == nullptr;
    }
    const std::vector<std::uint8_t>& Defaults() const { return defaults_; }

  private:
    std::vector<std::uint8_t> defaults_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096) return 0;
    FuzzConfig cfg(data[0] % 48);
    const DWORD mode = OEMDM_SIZE + data[1] % 4;
    data += 2;
    size -= 2;

    // The block sits at the end of the DEVMODE's private area, so a read past
    // it leaves the allocation.
    std::vector<std::uint8_t> dm(sizeof(DEVMODEW) + size);
    auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
    pub->dmSize = sizeof(DEVMODEW);
    pub->dmDriverExtra = static_cast<WORD>(size);
    if (size) std::memcpy(dm.data() + sizeof(DEVMODEW), data, size);
    std::vector<std::uint8_t> out(settings::GetPrivateDevmodeSize(&cfg));

    OEMDMPARAM p{};
    p.pPublicDMIn = pub;
    p.pOEMDMIn = size ? dm.data() + sizeof(DEVMODEW) : nullptr;
    p.pOEMDMOut = out.data();
    p.cbBufSize = static_cast<DWORD>(out.size());
    const HRESULT hr = settings::OemDevMode(mode, &p, &cfg);
    if ((mode == OEMDM_MERGE || mode == OEMDM_CONVERT) && hr == 0) {
        const bool same = size >= out.size() && std::memcmp(out.data(), data, out.size()) == 0;
        const bool defaults = std::memcmp(out.data() + settings::kDevmodeHeaderSize,
                                          cfg.Defaults().data(), cfg.Defaults().size()) == 0;
        if (!same && !defaults) __builtin_trap();
        if (!settings::CDevmode(out.data(), p.cbBufSize, &cfg).IsValid()) __builtin_trap();
    }
    return 0;
}
