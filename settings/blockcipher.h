// The block ciphers of the controller's password schemes, written here with
// the standards' own tables: single DES (FIPS 46) and AES with a 256-bit key
// (FIPS 197) in CBC mode (SP 800-38A). No cipher of the platform is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace settings {

inline constexpr int kDesEncrypt = 0;
inline constexpr int kDesDecrypt = 1;

// The 16 round keys of one DES key, 48 bits each as two 24-bit words, in the
// order of the direction they were made for.
struct DesKeySchedule {
    std::array<std::uint32_t, 32> words{};
    ~DesKeySchedule();
};

// Builds the schedule of an 8-byte key (parity bits ignored); direction
// kDesDecrypt gives the round keys in reverse order.
void DesSetKey(DesKeySchedule& schedule, const std::uint8_t* key, int direction);
// One block through the schedule, most significant byte first; in and out
// may be the same 8 bytes.
void DesEncryptBlock(const DesKeySchedule& schedule, const std::uint8_t* in, std::uint8_t* out);

// The same with one schedule per thread: a key set on one thread is never
// used by another, so callers of different modules cannot mix their keys.
void DesSetKey(const std::uint8_t* key, int direction);
void DesEncryptBlock(const std::uint8_t* in, std::uint8_t* out);
// Wipes the calling thread's schedule.
void DesClearKey();

// One AES operation in CBC mode.
struct AesContext {
    bool initialised = false;
    // Round keys of the cipher, 4 words each (the block is 16 bytes).
    std::array<std::array<std::uint32_t, 4>, 15> roundKeys{};
    int keyLength = 0;  // bytes
    int blockSize = 0;  // bytes
    int rounds = 0;
    std::array<std::uint8_t, 16> initialChain{};
    std::array<std::uint8_t, 16> chain{};
    std::array<std::uint8_t, 16> work{};
    ~AesContext();
};

// Only a key of 32 bytes and blocks of 16 make the context ready (14 rounds);
// the 16 bytes of chain become the initial and the current chain block.
bool AesMakeKey(AesContext* context, const std::uint8_t* key, const std::uint8_t* chain,
                int keyLength, int blockSize);
// Each 16-byte block XORed into the chain block and enciphered into out, which
// becomes the chain block. Nothing for a context not ready, a length of 0 or
// one that is not a multiple of 16.
void AesCbcEncrypt(AesContext* context, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t length);

// The padded length of a narrow text of n bytes: its NUL and p = 16 - ((n + 1)
// mod 16) bytes of value p - 1.
std::size_t AesPaddedLength(std::size_t n);
// Pads the NUL-ended text, enciphers it with the 32-byte key and the 16-byte
// chain block, and sets *length to the cipher length. The output is zeroed
// over *length first; an output shorter than the padded length gets nothing
// but learns the length (false). False when an argument is missing.
bool AesEncryptString(const std::uint8_t* key, const std::uint8_t* chain, const char* text,
                      std::uint8_t* out, std::size_t* length);

}  // namespace settings
