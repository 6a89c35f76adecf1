/*
 * Tests the DES and AES routines against published vectors and against the nettle library as an
 * independent oracle. DesEcb runs the DES key schedule and block call over whole 8-byte blocks.
 * The AES tests build a context with AesMakeKey and chain blocks with AesCbcEncrypt, and the
 * string form AesEncryptString is checked for its padding layout, output length and refusals. A
 * seeded random test compares both ciphers with nettle over many keys, and a last test checks that
 * the one-schedule calling form keeps its key per thread.
 */
#include <gtest/gtest.h>

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/des.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/strutil.h"
#include "settings/blockcipher.h"
#include "settings/crypto.h"

namespace settings {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Called with no output, HexToBytes returns the byte count, so the first call sizes the buffer and
// the second fills it.
Bytes FromHex(const char* hex) {
    Bytes out(model::HexToBytes(hex, nullptr, 0));
    model::HexToBytes(hex, out.data(), out.size());
    return out;
}

// The string is sized to exactly two digits per byte, with no room for a terminator; the string's
// own length marks its end.
std::string Hex(const Bytes& bytes) {
    std::string out(2 * bytes.size(), '?');
    BytesToHexA(bytes.data(), bytes.size(), out.data(), out.size());
    return out;
}

// Only whole 8-byte blocks are processed, so a trailing partial block stays zero in the output.
// The direction is fixed when the schedule is built, so the same DesEncryptBlock call serves both
// encryption and decryption.
Bytes DesEcb(const Bytes& key, const Bytes& plain, int direction) {
    DesKeySchedule schedule;
    DesSetKey(schedule, key.data(), direction);
    Bytes out(plain.size());
    for (std::size_t at = 0; at + 8 <= plain.size(); at += 8) {
        DesEncryptBlock(schedule, plain.data() + at, out.data() + at);
    }
    return out;
}

TEST(BlockCiphers, DesStandardVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        // The classic worked example; parity bits of the key do not matter.
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"123456789ABCDEF0", "0123456789ABCDEF", "85E813540F0AB405"},
        // FIPS 81, ECB of "Now is the time for all ".
        {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
         "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
        // The classic test set: variable plain text, variable key.
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        {"0101010101010101", "0000000000000000", "8CA64DE9C1B123A7"},
    };
    // Each case runs both ways: the cipher must also decrypt back to the plain text under the same
    // key.
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(DesEcb(FromHex(c.key), FromHex(c.plain), kDesEncrypt)), c.cipher) << c.key;
        EXPECT_EQ(Hex(DesEcb(FromHex(c.key), FromHex(c.cipher), kDesDecrypt)), c.plain) << c.key;
    }
    // The FIPS 81 line written out as text.
    const std::string line = "Now is the time for all ";
    // The same vector, fed as the raw ASCII bytes of the sentence, must give the same cipher as
    // its hex form.
    EXPECT_EQ(
        Hex(DesEcb(FromHex("0123456789ABCDEF"), Bytes(line.begin(), line.end()), kDesEncrypt)),
        "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53");
}

TEST(BlockCiphers, AesStandardVectors) {
    // FIPS 197 appendix C.3: one block, no chaining (a zero chain block).
    AesContext context;
    // The trailing arguments are a key length of 32 and a block length of 16. With an all-zero
    // chain block, CBC over one block equals plain AES, which lets a single-block vector serve.
    ASSERT_TRUE(AesMakeKey(&context,
                           FromHex("000102030405060708090A0B0C0D0E0F"
                                   "101112131415161718191A1B1C1D1E1F")
                               .data(),
                           Bytes(16, 0).data(), 32, 16));
    Bytes out(16);
    AesCbcEncrypt(&context, FromHex("00112233445566778899AABBCCDDEEFF").data(), out.data(), 16);
    EXPECT_EQ(Hex(out), "8EA2B7CA516745BFEAFC49904B496089");

    // SP 800-38A F.2.5, CBC-AES256.Encrypt.
    AesContext cbc;
    ASSERT_TRUE(AesMakeKey(&cbc,
                           FromHex("603DEB1015CA71BE2B73AEF0857D7781"
                                   "1F352C073B6108D72D9810A30914DFF4")
                               .data(),
                           FromHex("000102030405060708090A0B0C0D0E0F").data(), 32, 16));
    const Bytes plain = FromHex(
        "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
        "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710");
    Bytes cipher(plain.size());
    // One call over 64 bytes chains all four blocks, each XORed with the previous cipher block.
    AesCbcEncrypt(&cbc, plain.data(), cipher.data(), plain.size());
    EXPECT_EQ(Hex(cipher),
              "F58C4C04D6E5F1BA779EABFB5F7BFBD69CFC4E967EDB808D679F777BC6702C7D"
              "39F23369A9D9BACFA530E26304231461B2EB05E2C39BE9FCDA6C19078C6A9D1B");

    // Only a 32-byte key with 16-byte blocks; odd lengths write nothing.
    AesContext refused;
    // A 16-byte key and a 32-byte block are both refused.
    EXPECT_FALSE(AesMakeKey(&refused, Bytes(32).data(), Bytes(16).data(), 16, 16));
    EXPECT_FALSE(AesMakeKey(&refused, Bytes(32).data(), Bytes(16).data(), 32, 32));
    Bytes untouched(32, 0xAA);
    // Encrypting with a refused context, with a length that is not a multiple of 16 (17), or with
    // a length of zero must leave all 32 output bytes at 0xAA.
    AesCbcEncrypt(&refused, plain.data(), untouched.data(), 32);
    AesCbcEncrypt(&cbc, plain.data(), untouched.data(), 17);
    AesCbcEncrypt(&cbc, plain.data(), untouched.data(), 0);
    EXPECT_EQ(untouched, Bytes(32, 0xAA));
}

TEST(BlockCiphers, AesStringPadding) {
    const Bytes key = FromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    const Bytes chain = FromHex("000102030405060708090A0B0C0D0E0F");
    struct Case {
        std::string text;
        std::size_t length;
        int lastPad;  // the value of the padding bytes
    };
    // The layout is the text, one zero terminator, then pad bytes up to the next multiple of 16,
    // each holding the pad count minus one. For example, "secret" plus its terminator is 7 bytes,
    // followed by 9 pad bytes of value 8. Fifteen characters fill a block with the terminator, so
    // they get a whole extra block of 16 bytes of value 15.
    const Case cases[] = {{"", 16, 14},
                          {std::string(14, 'a'), 16, 0},
                          {std::string(15, 'a'), 32, 15},
                          {"secret", 16, 8},
                          {std::string(31, 'z'), 48, 15}};
    for (const Case& c : cases) {
        // The output starts filled with 0xEE so that the zeroing of the unused tail can be seen.
        Bytes out(64, 0xEE);
        std::size_t length = out.size();
        ASSERT_TRUE(
            AesEncryptString(key.data(), chain.data(), c.text.c_str(), out.data(), &length));
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(AesPaddedLength(c.text.size()), c.length);
        // The rest of the output was zeroed.
        EXPECT_EQ(Bytes(out.begin() + length, out.end()), Bytes(out.size() - length, 0));
        // The oracle's CBC of the padded text.
        Bytes padded(c.text.begin(), c.text.end());
        padded.push_back(0);
        padded.resize(c.length, static_cast<std::uint8_t>(c.lastPad));
        // nettle's CBC over the same padded bytes gives the expected cipher, so this loop checks
        // only the padding rule and the chaining.
        aes256_ctx aes;
        aes256_set_encrypt_key(&aes, key.data());
        Bytes iv = chain;
        Bytes expected(c.length);
        cbc_encrypt(&aes, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), 16, iv.data(),
                    c.length, expected.data(), padded.data());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), expected) << c.text;
    }
    // The scheme's own vector.
    Bytes out(32);
    std::size_t length = out.size();
    // A fixed vector pins the exact cipher bytes for "secret" under this key and chain block.
    ASSERT_TRUE(AesEncryptString(key.data(), chain.data(), "secret", out.data(), &length));
    out.resize(length);
    EXPECT_EQ(Hex(out), "0F4F2453DCABE6A9D74D520F56AD41B8");

    // Too short an output learns the length and gets nothing; missing input.
    Bytes small(20, 0xEE);
    length = small.size();
    // Sixteen characters plus the terminator need 32 bytes, so a 20-byte buffer fails. The call
    // reports 32 in length and zeroes the whole buffer.
    EXPECT_FALSE(AesEncryptString(key.data(), chain.data(), std::string(16, 'a').c_str(),
                                  small.data(), &length));
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(small, Bytes(20, 0));
    EXPECT_FALSE(AesEncryptString(nullptr, chain.data(), "x", small.data(), &length));
    EXPECT_FALSE(AesEncryptString(key.data(), chain.data(), nullptr, small.data(), &length));
}

TEST(BlockCiphers, AgreeWithTheOracleOnRandomInput) {
    // The fixed seed gives the same inputs on every run, so any failure repeats.
    std::mt19937 random(20261215);
    auto fill = [&](Bytes& bytes) {
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    };
    for (int round = 0; round < 200; ++round) {
        // Across rounds, DES plain text ranges over 8 to 32 bytes and AES plain text over 16 to 80
        // bytes.
        Bytes desKey(8), desPlain(8 * (1 + round % 4));
        fill(desKey);
        fill(desPlain);
        des_ctx des;
        // When nettle refuses the key, the round compares only AES.
        if (des_set_key(&des, desKey.data()) == 1) {  // the oracle refuses weak keys
            Bytes expected(desPlain.size());
            des_encrypt(&des, desPlain.size(), expected.data(), desPlain.data());
            EXPECT_EQ(DesEcb(desKey, desPlain, kDesEncrypt), expected) << Hex(desKey);
            EXPECT_EQ(DesEcb(desKey, expected, kDesDecrypt), desPlain) << Hex(desKey);
        }

        Bytes aesKey(32), iv(16), aesPlain(16 * (1 + round % 5));
        fill(aesKey);
        fill(iv);
        fill(aesPlain);
        AesContext context;
        ASSERT_TRUE(AesMakeKey(&context, aesKey.data(), iv.data(), 32, 16));
        Bytes ours(aesPlain.size());
        AesCbcEncrypt(&context, aesPlain.data(), ours.data(), ours.size());
        aes256_ctx aes;
        aes256_set_encrypt_key(&aes, aesKey.data());
        Bytes theirs(aesPlain.size());
        // nettle's cbc_encrypt updates iv in place; iv is refilled at the start of the next round
        // and not read again in this one.
        cbc_encrypt(&aes, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), 16, iv.data(),
                    aesPlain.size(), theirs.data(), aesPlain.data());
        EXPECT_EQ(ours, theirs) << Hex(aesKey);
    }
}

TEST(BlockCiphers, EachThreadKeepsItsOwnDesKey) {
    // The calling form with one schedule: a key set on another thread in
    // between does not change this thread's blocks.
    const Bytes key = FromHex("133457799BBCDFF1");
    const Bytes plain = FromHex("0123456789ABCDEF");
    // DesSetKey without a schedule sets the key for the calling thread. The other thread sets its
    // own key, yet this thread still gets the first vector of DesStandardVectors.
    DesSetKey(key.data(), kDesEncrypt);
    std::thread other([] {
        const Bytes otherKey = FromHex("0101010101010101");
        DesSetKey(otherKey.data(), kDesEncrypt);
    });
    other.join();
    Bytes out(8);
    DesEncryptBlock(plain.data(), out.data());
    EXPECT_EQ(Hex(out), "85E813540F0AB405");
    // Clears this thread's key so later tests on the same thread start without one.
    DesClearKey();
}

}  // namespace
}  // namespace settings
