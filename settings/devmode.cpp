/*
 * Lays out and checks a private DEVMODE block: a 16-byte little-endian header (size, signature,
 * version, checksum) followed by the configuration's default payload. CfgDevmodeConfig supplies
 * that payload from a configuration section and judges a foreign payload by reading it into a copy
 * of the configuration's defaults. CDevmode is a view it does not own, whose payload size is fixed
 * at construction from the defaults' size. IsValid checks the header and then asks the
 * configuration about the payload. OemDevMode answers the driver's requests by copying a valid
 * input block or else writing the defaults; OemGetInfo answers the signature and version queries.
 */
#include "settings/devmode.h"

#include <cstring>

#include "model/cfgsettings.h"
#include "model/kvcache.h"
#include "platform/print/com.h"
#include "settings/keybase.h"

namespace settings {

namespace {

constexpr int kDevmodeKeySection = 5;
constexpr int kDevmodeDefaultsSection = 9;

// Byte offsets of the four 4-byte header fields; together they fill the 16 bytes of
// kDevmodeHeaderSize.
constexpr std::size_t kSizeField = 0;
constexpr std::size_t kSignatureField = 4;
constexpr std::size_t kVersionField = 8;
constexpr std::size_t kChecksumField = 12;

// Builds the value the same way on any host byte order, e.g. bytes 01 02 00 00 give 0x201 = 513.
std::uint32_t ReadLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// On every path a null result comes with *size 0, so callers may test either the pointer or the
// size.
const std::uint8_t* Defaults(DevmodeConfig* cfg, std::uint32_t* size) {
    *size = 0;
    if (!cfg) return nullptr;
    const std::uint8_t* bytes = cfg->GetDefaultPayload(size);
    if (!bytes) *size = 0;
    return bytes;
}

HRESULT Fail() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return E_FAIL;
}

// The bytes the input block may occupy when it lies in the private area of
// the public DEVMODE it came with; 0 (not known) otherwise.
std::uint32_t InputBound(const OEMDMPARAM& p) {
    DWORD extra = 0;
    const BYTE* area = platform::DriverExtra(p.pPublicDMIn, &extra);
    const BYTE* in = static_cast<const BYTE*>(p.pOEMDMIn);
    if (!area || !in) return 0;
    const auto a = reinterpret_cast<std::uintptr_t>(area);
    const auto i = reinterpret_cast<std::uintptr_t>(in);
    // The input must start inside the area; the bound is the bytes from its start to the area's
    // end, e.g. area at 1000 with extra 64 and input at 1010 gives 54. A result of 0 makes
    // CDevmode treat the size as unknown.
    if (i < a || i >= a + extra) return 0;
    return static_cast<std::uint32_t>(a + extra - i);
}

}  // namespace

const std::uint8_t* CfgDevmodeConfig::GetDefaultPayload(std::uint32_t* size) {
    *size = 0;
    if (!cfg_) return nullptr;
    return cfg_->GetSection(kDevmodeDefaultsSection, size);
}

bool CfgDevmodeConfig::AcceptsPayload(const std::uint8_t* payload, std::uint32_t size) {
    if (!cfg_) return false;
    const model::KVCache* defaults = cfg_->GetKVCache();
    const model::CBaseSoup* soup = cfg_->GetSoup();
    const model::OptionForest* forest = cfg_->GetOptionForest();
    if (!defaults || !soup || !forest) return false;
    // Read into clones: the configuration's defaults and its soup stay as they
    // are whatever the block holds.
    model::KVCache read(*defaults);
    // The read must consume exactly size bytes; a shorter or longer read rejects the payload.
    if (cfg_->ReadSettingsBinary(&read, kDevmodeKeySection, payload, size) != size) return false;
    for (auto it = read.MapBegin(); it != read.MapEnd(); ++it) {
        const model::CKeySetting* setting = read.GetAt(it);
        if (setting == nullptr) return false;
        if (SettingKnowsIds(*setting, soup, forest)) continue;
        // The configuration's own value stands, also where the PPD's default
        // names an option its key does not list.
        const model::CKeySetting* own = defaults->Find(it->first);
        // A setting with ids the configuration does not know passes only when it equals the
        // configuration's own setting for that key and that own setting fails the same id check.
        if (own == nullptr || !setting->IsEqual(own) || SettingKnowsIds(*own, soup, forest)) {
            return false;
        }
    }
    return true;
}

std::uint32_t DevmodeChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 0;
    // Example: bytes 1, 2 give h = 0*9^1 = 1, then 1*9^2 = 11.
    for (std::size_t i = 0; i < size; ++i) h = (h * 9u) ^ data[i];
    return h;
}

std::uint32_t GetPrivateDevmodeSize(DevmodeConfig* cfg) {
    std::uint32_t n = 0;
    Defaults(cfg, &n);
    // Example: 40 bytes of defaults give 56.
    return n == 0 ? 0 : n + kDevmodeHeaderSize;
}

CDevmode::CDevmode(void* block, std::uint32_t available, DevmodeConfig* cfg) {
    if (!block || !cfg) return;
    std::uint32_t n = 0;
    if (!Defaults(cfg, &n) || n == 0) return;
    // available 0 skips this check. The subtraction runs only after available >= 16 is
    // established, so it cannot wrap.
    if (available != 0 && (available < kDevmodeHeaderSize || available - kDevmodeHeaderSize < n))
        return;
    // The fields are set only when every check passes, so a failed construction leaves block_
    // null: GetPayload returns null and IsValid returns false.
    block_ = static_cast<std::uint8_t*>(block);
    payload_ = n;
    cfg_ = cfg;
}

CDevmode& CDevmode::operator=(const CDevmode& other) {
    CopyFrom(other);
    return *this;
}

std::uint8_t* CDevmode::GetPayload() const {
    return block_ ? block_ + kDevmodeHeaderSize : nullptr;
}

std::uint32_t CDevmode::ComputeChecksum() const {
    return block_ ? DevmodeChecksum(GetPayload(), payload_) : 0;
}

bool CDevmode::UpdateChecksum() {
    if (!block_) return false;
    // The checksum covers only the payload, never the header.
    WriteLE32(block_ + kChecksumField, ComputeChecksum());
    return true;
}

bool CDevmode::IsValid() const {
    if (!block_) return false;
    // The payload is read only once the header's size says it is all there.
    if (ReadLE32(block_ + kSizeField) != GetTotalSize()) return false;
    if (ReadLE32(block_ + kSignatureField) != kDevmodeSignature) return false;
    if (ReadLE32(block_ + kVersionField) != kDevmodeVersion) return false;
    if (ReadLE32(block_ + kChecksumField) != ComputeChecksum()) return false;
    return cfg_->AcceptsPayload(GetPayload(), payload_);
}

bool CDevmode::CopyFrom(const CDevmode& other) {
    if (&other == this || other.block_ == block_) return false;
    if (!block_ || GetTotalSize() < other.GetTotalSize() || !other.IsValid()) return false;
    // memmove because the two blocks may overlap.
    std::memmove(block_, other.block_, other.GetTotalSize());
    payload_ = other.payload_;
    return true;
}

bool WriteDefaultDevmode(void* block, std::uint32_t available, DevmodeConfig* cfg) {
    std::uint32_t n = 0;
    const std::uint8_t* defaults = Defaults(cfg, &n);
    // Without defaults there is no block of this configuration to write.
    if (!block || !defaults || n == 0) return false;
    // Unlike the constructor, available 0 fails here because the write needs a known size.
    if (available < kDevmodeHeaderSize || available - kDevmodeHeaderSize < n) return false;
    auto* out = static_cast<std::uint8_t*>(block);
    std::memcpy(out + kDevmodeHeaderSize, defaults, n);
    WriteLE32(out + kSizeField, n + kDevmodeHeaderSize);
    WriteLE32(out + kSignatureField, kDevmodeSignature);
    WriteLE32(out + kVersionField, kDevmodeVersion);
    // The checksum of the source defaults equals that of the copied payload.
    WriteLE32(out + kChecksumField, DevmodeChecksum(defaults, n));
    return true;
}

HRESULT OemDevMode(DWORD mode, OEMDMPARAM* param, DevmodeConfig* cfg) {
    if (!param || !cfg) return Fail();
    const std::uint32_t need = GetPrivateDevmodeSize(cfg);
    if (mode == OEMDM_SIZE) {
        param->cbBufSize = need;
        return S_OK;
    }
    // Any other mode succeeds with nothing done.
    if (mode != OEMDM_DEFAULT && mode != OEMDM_CONVERT && mode != OEMDM_MERGE) return S_OK;
    if (param->cbBufSize < need) return Fail();
    if (mode == OEMDM_DEFAULT) {
        // A configuration without block settings has no block: nothing to write.
        if (need == 0) return S_OK;
        return WriteDefaultDevmode(param->pOEMDMOut, param->cbBufSize, cfg) ? S_OK : Fail();
    }
    // The input is judged before the output is touched: the driver may hand
    // the same block as both, and the defaults must not overwrite it first.
    CDevmode in(param->pOEMDMIn, InputBound(*param), cfg);
    CDevmode out(param->pOEMDMOut, param->cbBufSize, cfg);
    // The output view is empty when there is no output block or no defaults, since need already
    // bounds cbBufSize.
    if (!out.GetPayload()) return Fail();
    if (in.IsValid()) {
        out.CopyFrom(in);  // nothing to copy when both are the same block
    } else if (!WriteDefaultDevmode(param->pOEMDMOut, param->cbBufSize, cfg)) {
        return Fail();  // an invalid or foreign input yields the defaults
    }
    // Reports the bytes now in the output: payload + 16.
    param->cbBufSize = out.GetTotalSize();
    return S_OK;
}

HRESULT OemGetInfo(DWORD mode, void* buffer, DWORD size, DWORD* needed) {
    DWORD answer = 0;
    bool valid = true;
    switch (mode) {
        case OEMGI_GETSIGNATURE:
            answer = settings::kDevmodeSignature;
            break;
        case OEMGI_GETVERSION:
            answer = 1;
            break;
        case OEMGI_GETPUBLISHERINFO:
            break;
        default:
            valid = false;
    }
    // An unknown mode or a null needed fails before the buffer is examined.
    if (!valid || needed == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    if (buffer == nullptr || size < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return E_FAIL;
    }
    // Publisher info is refused only after the buffer checks pass, with needed set to 0.
    if (mode == OEMGI_GETPUBLISHERINFO) {
        SetLastError(ERROR_NOT_SUPPORTED);
        *needed = 0;
        return E_FAIL;
    }
    std::memcpy(buffer, &answer, sizeof answer);
    *needed = sizeof answer;
    return S_OK;
}

}  // namespace settings
