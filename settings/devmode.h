// The plug-ins' private DEVMODE block: a 16-byte header (size, signature
// "QZXI", version 1, checksum) and the binary forms of the job options the PPD
// marks for it. The block travels inside documents, so nothing in it is
// trusted: a block is used only when its size matches this configuration's
// payload, its header and checksum agree and the configuration accepts every
// id in its payload; otherwise the defaults take its place.
#pragma once

#include <cstdint>

#include "platform/print/devmode.h"

namespace model {
class CfgSettings;
}

namespace settings {

inline constexpr std::uint32_t kDevmodeHeaderSize = 16;
// 'Q' in the most significant byte: the block holds 49 58 5A 51.
inline constexpr std::uint32_t kDevmodeSignature = 0x515A5849u;
inline constexpr std::uint32_t kDevmodeVersion = 1;

// What the block needs of the configuration of one PPD.
class DevmodeConfig {
  public:
    virtual ~DevmodeConfig() = default;
    // The payload of defaults (the binary forms of the block's settings) and
    // its size; null (size 0) when there is none.
    virtual const std::uint8_t* GetDefaultPayload(std::uint32_t* size) = 0;
    // True when every setting of the payload reads back and names only options,
    // texts and values this configuration knows. Only called with a payload of
    // the defaults' size.
    virtual bool AcceptsPayload(const std::uint8_t* payload, std::uint32_t size) = 0;
};

// The block of one PPD's configuration: the defaults are its section 9 (the
// binary forms of the key-section-5 defaults); a payload is accepted when every
// setting of key section 5 reads its part back, the parts fill it exactly, and
// every value that differs from the configuration's own names only options
// and texts the configuration knows. Judging a payload changes nothing in the
// configuration (its soup least of all).
class CfgDevmodeConfig : public DevmodeConfig {
  public:
    explicit CfgDevmodeConfig(model::CfgSettings* cfg) : cfg_(cfg) {}
    const std::uint8_t* GetDefaultPayload(std::uint32_t* size) override;
    bool AcceptsPayload(const std::uint8_t* payload, std::uint32_t size) override;

  private:
    model::CfgSettings* cfg_;
};

// h = h * 9 XOR byte, over the bytes in order, modulo 2^32.
std::uint32_t DevmodeChecksum(const std::uint8_t* data, std::size_t size);

// Defaults' size + 16; 0 without a configuration or defaults.
std::uint32_t GetPrivateDevmodeSize(DevmodeConfig* cfg);

// A view of a block it does not own. available 0 means the size is not known
// (then only the header's own size, once it matches, is trusted for reading).
class CDevmode {
  public:
    CDevmode(void* block, std::uint32_t available, DevmodeConfig* cfg);
    virtual ~CDevmode() = default;
    CDevmode(const CDevmode&) = delete;
    // Copies other's block over this one (see CopyFrom).
    CDevmode& operator=(const CDevmode& other);

    std::uint8_t* GetPayload() const;
    std::uint32_t GetPayloadSize() const { return payload_; }
    std::uint32_t GetTotalSize() const { return block_ ? payload_ + kDevmodeHeaderSize : 0; }
    std::uint32_t ComputeChecksum() const;
    bool UpdateChecksum();
    // Size, signature, version and checksum in that order, then the
    // configuration's check of the payload.
    bool IsValid() const;
    // False for this same view, a smaller block here, or an invalid other.
    bool CopyFrom(const CDevmode& other);

  private:
    std::uint8_t* block_ = nullptr;
    std::uint32_t payload_ = 0;
    DevmodeConfig* cfg_ = nullptr;
};

// Writes the header and the defaults; false without a configuration, without
// defaults' bytes, or when available is below their size + 16.
bool WriteDefaultDevmode(void* block, std::uint32_t available, DevmodeConfig* cfg);

// The GetInfo answers both plug-ins give (signature QZXI, version 1).
HRESULT OemGetInfo(DWORD mode, void* buffer, DWORD size, DWORD* needed);

// Answers the driver's DevMode requests (OEMDM_*). S_OK or E_FAIL with
// the thread's last error ERROR_INVALID_PARAMETER.
HRESULT OemDevMode(DWORD mode, OEMDMPARAM* param, DevmodeConfig* cfg);

}  // namespace settings
