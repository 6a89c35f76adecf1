/*
 * Implements DES one block at a time, with its key schedule either passed in or kept per thread,
 * and AES-256 in CBC mode with a helper that pads and encrypts one string. DesSetKey expands an
 * 8-byte key into sixteen 48-bit round keys, storing them in reverse order for decryption, so
 * DesEncryptBlock runs the same sixteen rounds in both directions. The thread-local overloads
 * share one schedule per thread: DesSetKey has to run before DesEncryptBlock, and DesClearKey
 * wipes the schedule. AesMakeKey fills an AesContext with fifteen round keys and the chaining
 * block, and AesCbcEncrypt then carries the chain across calls. Key material is wiped with
 * SecureZeroMemory after use and in the destructors.
 */
#include "settings/blockcipher.h"

#include <cstring>
#include <vector>

#include "platform/kernel/crypt.h"

namespace settings {

namespace {

// FIPS 46 tables; bit positions count from 1, the most significant bit.
constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
// Applied after the last round, with entries read the same way as kInitialPermutation's.
constexpr std::uint8_t kFinalPermutation[64] = {
    40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
    62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
    51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
// Its 48 entries are drawn from only 32 positions, so some bits of the right half appear twice;
// for example, positions 32 and 1 each appear at both ends.
constexpr std::uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr std::uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                           26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                           3,  9, 19, 13, 30, 6,  22, 11, 4,  25};
// Picks 56 of the key's 64 bits, so the other 8 never reach the schedule.
constexpr std::uint8_t kChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                       10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                       63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                       14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr std::uint8_t kChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so after round sixteen both 28-bit halves have rotated back to where
// they started.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of sixteen 4-bit values, indexed as row * 16 + column by Feistel.
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// The bits of `in` (inBits wide) chosen by the table, first entry highest.
std::uint64_t Permute(std::uint64_t in, int inBits, const std::uint8_t* table, int count) {
    // Entry k takes bit k counted from the top of an inBits-wide value. Example: in = 0b1000,
    // inBits = 4, table {1, 4}: entry 1 reads shift 3 and gives 1, entry 4 reads shift 0 and gives
    // 0, so out = 0b10.
    std::uint64_t out = 0;
    for (int i = 0; i < count; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1u);
    return out;
}

std::uint32_t Feistel(std::uint32_t right, std::uint64_t roundKey) {
    // Expands the right half to 48 bits so that it lines up with the 48-bit round key.
    const std::uint64_t mixed = Permute(right, 32, kExpansion, 48) ^ roundKey;
    std::uint32_t out = 0;
    for (int box = 0; box < 8; ++box) {
        // Box 0 takes the top six bits (47..42), and each later box takes the next six bits down.
        const unsigned six = static_cast<unsigned>(mixed >> (42 - 6 * box)) & 0x3Fu;
        // The row comes from the outer two bits and the column from the middle four. Example: six
        // = 0b100001 gives row 3, column 0, entry 48.
        const unsigned row = ((six & 0x20u) >> 4) | (six & 1u);
        const unsigned column = (six >> 1) & 0x0Fu;
        out = (out << 4) | kSBoxes[box][row * 16 + column];
    }
    // The eight 4-bit outputs, box 0 highest, form 32 bits before the final permutation.
    return static_cast<std::uint32_t>(Permute(out, 32, kPermutation, 32));
}

std::uint32_t Rotate28(std::uint32_t half, int by) {
    // Rotates within 28 bits; the mask drops what moved past bit 27. Example: 0x8000000 rotated by
    // 1 gives 0x1.
    return ((half << by) | (half >> (28 - by))) & 0x0FFFFFFFu;
}

// One schedule per thread, so keys set on different threads never mix; its destructor wipes it
// when the thread ends.
thread_local DesKeySchedule t_schedule;

}  // namespace

DesKeySchedule::~DesKeySchedule() {
    SecureZeroMemory(words.data(), sizeof words);
}

void DesSetKey(DesKeySchedule& schedule, const std::uint8_t* key, int direction) {
    std::uint64_t bits = 0;
    // Big-endian: key[0] becomes the most significant byte.
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | key[i];
    const std::uint64_t chosen = Permute(bits, 64, kChoice1, 56);
    // C is the top 28 of the 56 chosen bits, and D is the bottom 28.
    std::uint32_t c = static_cast<std::uint32_t>(chosen >> 28) & 0x0FFFFFFFu;
    std::uint32_t d = static_cast<std::uint32_t>(chosen) & 0x0FFFFFFFu;
    for (int round = 0; round < 16; ++round) {
        c = Rotate28(c, kShifts[round]);
        d = Rotate28(d, kShifts[round]);
        const std::uint64_t joined = (static_cast<std::uint64_t>(c) << 28) | d;
        const std::uint64_t roundKey = Permute(joined, 56, kChoice2, 48);
        // For decryption, the key of round 0 lands in slot 15 and so on, so DesEncryptBlock reads
        // the keys backwards without knowing the direction.
        const int slot = direction == kDesDecrypt ? 15 - round : round;
        // The 48-bit round key is kept as its high and low 24 bits; DesEncryptBlock joins them
        // again with a shift of 24.
        schedule.words[2 * slot] = static_cast<std::uint32_t>(roundKey >> 24) & 0xFFFFFFu;
        schedule.words[2 * slot + 1] = static_cast<std::uint32_t>(roundKey) & 0xFFFFFFu;
    }
    SecureZeroMemory(&bits, sizeof bits);
}

void DesEncryptBlock(const DesKeySchedule& schedule, const std::uint8_t* in, std::uint8_t* out) {
    std::uint64_t block = 0;
    for (int i = 0; i < 8; ++i) block = (block << 8) | in[i];
    block = Permute(block, 64, kInitialPermutation, 64);
    std::uint32_t left = static_cast<std::uint32_t>(block >> 32);
    std::uint32_t right = static_cast<std::uint32_t>(block);
    for (int round = 0; round < 16; ++round) {
        const std::uint64_t roundKey =
            (static_cast<std::uint64_t>(schedule.words[2 * round]) << 24) |
            schedule.words[2 * round + 1];
        // Each round's new right half is the old left XOR f(right), and the old right becomes the
        // new left.
        const std::uint32_t next = left ^ Feistel(right, roundKey);
        left = right;
        right = next;
    }
    // The halves are swapped once more before the final permutation.
    block = (static_cast<std::uint64_t>(right) << 32) | left;
    block = Permute(block, 64, kFinalPermutation, 64);
    // Writes big-endian, filling from out[7], which takes the lowest byte.
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(block);
        block >>= 8;
    }
}

// Works on the calling thread's schedule; call it before the thread-local DesEncryptBlock.
void DesSetKey(const std::uint8_t* key, int direction) {
    DesSetKey(t_schedule, key, direction);
}

void DesEncryptBlock(const std::uint8_t* in, std::uint8_t* out) {
    DesEncryptBlock(t_schedule, in, out);
}

// Wipes only the round keys; a later DesEncryptBlock on this thread needs a fresh DesSetKey.
void DesClearKey() {
    SecureZeroMemory(t_schedule.words.data(), sizeof t_schedule.words);
}

namespace {

// The byte substitution table used by both SubWord and EncipherBlock.
constexpr std::uint8_t kSBox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

// Only AES-256 is accepted: 32-byte keys, 16-byte blocks and 14 rounds.
constexpr int kAesKeyBytes = 32;
constexpr int kAesBlockBytes = 16;
constexpr int kAesRounds = 14;

// Passes each of the word's four bytes through kSBox, keeping its position.
std::uint32_t SubWord(std::uint32_t word) {
    return static_cast<std::uint32_t>(kSBox[word >> 24]) << 24 |
           static_cast<std::uint32_t>(kSBox[(word >> 16) & 0xFF]) << 16 |
           static_cast<std::uint32_t>(kSBox[(word >> 8) & 0xFF]) << 8 | kSBox[word & 0xFF];
}

// Multiplies by 2 in the AES field: 0x57 gives 0xAE, and 0x80 overflows and gives 0x1B.
std::uint8_t Times2(std::uint8_t b) {
    return static_cast<std::uint8_t>((b << 1) ^ ((b & 0x80) != 0 ? 0x1B : 0x00));
}

// Column c is XORed with key word c, whose most significant byte goes to row 0.
void AddRoundKey(std::uint8_t* state, const std::array<std::uint32_t, 4>& key) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            state[4 * c + r] ^= static_cast<std::uint8_t>(key[c] >> (24 - 8 * r));
        }
    }
}

// One block in place; the state is the block's bytes column by column.
void EncipherBlock(const AesContext& context, std::uint8_t* state) {
    AddRoundKey(state, context.roundKeys[0]);
    for (int round = 1; round <= context.rounds; ++round) {
        for (int i = 0; i < 16; ++i) state[i] = kSBox[state[i]];
        std::uint8_t shifted[16];
        // Row r moves left by r columns; for example, row 1 of column 0 takes row 1 of column 1.
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) shifted[4 * c + r] = state[4 * ((c + r) % 4) + r];
        }
        std::memcpy(state, shifted, sizeof shifted);
        // The last round has no column mixing.
        if (round != context.rounds) {
            for (int c = 0; c < 4; ++c) {
                std::uint8_t* column = state + 4 * c;
                const std::uint8_t a0 = column[0], a1 = column[1], a2 = column[2], a3 = column[3];
                const std::uint8_t all = a0 ^ a1 ^ a2 ^ a3;
                // Since all ^ a0 = a1 ^ a2 ^ a3, this gives 2*a0 ^ 3*a1 ^ a2 ^ a3, and the same
                // pattern rotated for each later row.
                column[0] = static_cast<std::uint8_t>(a0 ^ all ^ Times2(a0 ^ a1));
                column[1] = static_cast<std::uint8_t>(a1 ^ all ^ Times2(a1 ^ a2));
                column[2] = static_cast<std::uint8_t>(a2 ^ all ^ Times2(a2 ^ a3));
                column[3] = static_cast<std::uint8_t>(a3 ^ all ^ Times2(a3 ^ a0));
            }
        }
        AddRoundKey(state, context.roundKeys[round]);
    }
}

}  // namespace

AesContext::~AesContext() {
    SecureZeroMemory(roundKeys.data(), sizeof roundKeys);
    SecureZeroMemory(initialChain.data(), initialChain.size());
    SecureZeroMemory(chain.data(), chain.size());
    SecureZeroMemory(work.data(), work.size());
}

bool AesMakeKey(AesContext* context, const std::uint8_t* key, const std::uint8_t* chain,
                int keyLength, int blockSize) {
    if (context == nullptr || key == nullptr || chain == nullptr) return false;
    // Cleared before the size check, so a rejected size leaves AesCbcEncrypt refusing the context.
    context->initialised = false;
    if (keyLength != kAesKeyBytes || blockSize != kAesBlockBytes) return false;
    context->keyLength = keyLength;
    context->blockSize = blockSize;
    context->rounds = kAesRounds;
    // The key schedule of FIPS 197 for Nk = 8: 4 * (14 + 1) words.
    std::array<std::uint32_t, 60> words{};
    for (int i = 0; i < 8; ++i) {
        words[i] = static_cast<std::uint32_t>(key[4 * i]) << 24 |
                   static_cast<std::uint32_t>(key[4 * i + 1]) << 16 |
                   static_cast<std::uint32_t>(key[4 * i + 2]) << 8 | key[4 * i + 3];
    }
    std::uint32_t rcon = 0x01;
    for (int i = 8; i < 60; ++i) {
        std::uint32_t temp = words[i - 1];
        // Every eighth word is rotated, substituted and XORed with rcon; a word at position 4 of
        // its group of eight is only substituted.
        if (i % 8 == 0) {
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
            // rcon doubles on each use, taking the values 0x01 through 0x40 over its seven uses.
            rcon = Times2(static_cast<std::uint8_t>(rcon));
        } else if (i % 8 == 4) {
            temp = SubWord(temp);
        }
        words[i] = words[i - 8] ^ temp;
    }
    for (int round = 0; round <= kAesRounds; ++round) {
        // Round r uses words 4r to 4r+3.
        for (int c = 0; c < 4; ++c) context->roundKeys[round][c] = words[4 * round + c];
    }
    SecureZeroMemory(words.data(), sizeof words);
    // initialChain keeps the starting value, while chain moves on with every block encrypted.
    std::memcpy(context->initialChain.data(), chain, kAesBlockBytes);
    std::memcpy(context->chain.data(), chain, kAesBlockBytes);
    context->initialised = true;
    return true;
}

void AesCbcEncrypt(AesContext* context, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t length) {
    // Empty input or a length that is not a whole number of blocks writes nothing and leaves the
    // chain as it was.
    if (context == nullptr || !context->initialised || in == nullptr || out == nullptr ||
        length == 0 || length % kAesBlockBytes != 0) {
        return;
    }
    for (std::size_t at = 0; at < length; at += kAesBlockBytes) {
        for (int i = 0; i < kAesBlockBytes; ++i) {
            // The first block is XORed with the starting chain, and each later block with the
            // previous ciphertext.
            context->work[i] = static_cast<std::uint8_t>(in[at + i] ^ context->chain[i]);
        }
        EncipherBlock(*context, context->work.data());
        std::memcpy(out + at, context->work.data(), kAesBlockBytes);
        // Keeping the last ciphertext lets a following call continue the same chain.
        context->chain = context->work;
    }
}

std::size_t AesPaddedLength(std::size_t n) {
    // Leaves room for the NUL and at least one fill byte. Example: n = 5 gives 16, and n = 15
    // gives 32, because 16 bytes with the NUL still get a whole extra block.
    return n + 1 + (kAesBlockBytes - (n + 1) % kAesBlockBytes);
}

bool AesEncryptString(const std::uint8_t* key, const std::uint8_t* chain, const char* text,
                      std::uint8_t* out, std::size_t* length) {
    if (key == nullptr || chain == nullptr || text == nullptr || out == nullptr ||
        length == nullptr) {
        return false;
    }
    const std::size_t n = std::strlen(text);
    const std::size_t padded = AesPaddedLength(n);
    // Clears all *length bytes the caller gave before checking the size. If they are too few,
    // *length reports the size needed and the call returns false.
    std::memset(out, 0, *length);
    if (*length < padded) {
        *length = padded;
        return false;
    }
    *length = padded;
    const std::size_t pad = padded - (n + 1);
    // Every fill byte holds pad - 1. Example: n = 5 gives padded 16 and pad 10, so the ten bytes
    // after the NUL are each 9.
    std::vector<std::uint8_t> plain(padded, static_cast<std::uint8_t>(pad - 1));
    std::memcpy(plain.data(), text, n + 1);
    AesContext context;
    const bool made = AesMakeKey(&context, key, chain, kAesKeyBytes, kAesBlockBytes);
    if (made) AesCbcEncrypt(&context, plain.data(), out, padded);
    // The plain copy is wiped whether or not the key was made.
    SecureZeroMemory(plain.data(), plain.size());
    return made;
}

}  // namespace settings
