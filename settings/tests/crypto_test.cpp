/*
 * Tests the Crypto class's RC4 enciphering against the nettle library. The key comes from an MD5
 * digest of the passphrase, and Encrypt returns the cipher bytes as upper-case hex. Encipher
 * builds a Crypto for 40-bit RC4 and narrows its hex result to ASCII for comparison. Further tests
 * cover round trips, hex input edges, refusal of other settings, key release and the hex writer.
 */
#include <gtest/gtest.h>

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <string>
#include <vector>

#include "settings/crypto.h"

namespace settings {
namespace {

constexpr const char16_t* kPassphrase = u"5B7A09F4-D21E-47ac-9E05-6D4BA7F1C358";

// Keeps only the low byte of each unit, which is enough for hex digits; a null input gives an
// empty string.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string out(2 * count, '?');
    BytesToHexA(bytes, count, out.data(), out.size());
    return out;
}

// A null result becomes "<null>" so that a failure compares as an ordinary string.
std::string Encipher(const char16_t* passphrase, const char16_t* text) {
    const Crypto crypto(passphrase, CALG_RC4, 40);
    const std::unique_ptr<char16_t[]> hex = crypto.Encrypt(text);
    return hex ? Narrow(hex.get()) : "<null>";
}

TEST(CryptoVectors, BaseProviderDerivation) {
    // The hash of the passphrase's UTF-16LE bytes, without its terminator.
    const std::u16string passphrase(kPassphrase);
    md5_ctx md5;
    md5_init(&md5);
    // The length is the character count times two, which leaves the terminator out of the hash.
    md5_update(&md5, passphrase.size() * 2, reinterpret_cast<const std::uint8_t*>(kPassphrase));
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&md5, sizeof digest, digest);
    EXPECT_EQ(Hex(digest, sizeof digest), "13F06AB55EC9F1D43B80B6B8CE7FFDF5");

    struct Case {
        const char16_t* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {u"", "F8ED"},
        {u"abc", "99ED841E73943426"},
        {u"secret", "8B29780C03EC8544A217BA14ED32"},
    };
    // The key is the hash's first 5 bytes and 11 zero bytes of salt.
    std::uint8_t key[16] = {};
    // At 40 bits, 5 of the 16 key bytes come from the digest; the other 11 stay zero, and all 16
    // go to RC4.
    std::copy(digest, digest + 5, key);
    for (const Case& c : cases) {
        EXPECT_EQ(Encipher(kPassphrase, c.plain), c.cipher) << c.cipher;
        std::u16string plain(c.plain);
        // The text is enciphered with its terminator, so "abc" becomes 8 bytes, or 16 digits, and
        // "" becomes 2 bytes, or 4 digits.
        plain.push_back(0);
        std::vector<std::uint8_t> bytes(plain.size() * 2);
        arcfour_ctx rc4;
        arcfour_set_key(&rc4, sizeof key, key);
        arcfour_crypt(&rc4, bytes.size(), bytes.data(),
                      reinterpret_cast<const std::uint8_t*>(plain.data()));
        EXPECT_EQ(Hex(bytes.data(), bytes.size()), c.cipher);
    }
}

TEST(CryptoVectors, RoundTripsAndEdges) {
    // Two objects of one passphrase agree; each deciphers the other's text.
    const std::u16string texts[] = {u"", u"x", u"Grüße \u65E5\u672C", std::u16string(300, u'q')};
    for (const std::u16string& text : texts) {
        const std::string first = Encipher(kPassphrase, text.c_str());
        EXPECT_EQ(first, Encipher(kPassphrase, text.c_str()));
        // The hex is 4 digits per character plus 4 for the terminator: "x" gives 8 digits.
        EXPECT_EQ(first.size(), 4 * text.size() + 4);
        const Crypto crypto(kPassphrase, CALG_RC4, 40);
        const std::u16string wide(first.begin(), first.end());
        const SecretBuffer plain = crypto.Decrypt(wide.c_str());
        ASSERT_TRUE(plain);
        // Size counts bytes including the terminator: 2 per character plus 2.
        EXPECT_EQ(plain.Size(), 2 * text.size() + 2);
        EXPECT_EQ(std::u16string(plain.Text()), text);
    }

    // Lower-case digits read the same; an odd last digit is dropped.
    const Crypto crypto(kPassphrase, CALG_RC4, 40);
    EXPECT_EQ(std::u16string(crypto.Decrypt(u"99ed841e73943426").Text()), u"abc");
    // The seventeenth digit has no partner and is ignored.
    EXPECT_EQ(std::u16string(crypto.Decrypt(u"99ED841E739434267").Text()), u"abc");
    EXPECT_EQ(crypto.Decrypt(u"").Size(), 0u);
    // An empty input still decrypts to a valid, empty buffer, unlike a null input.
    EXPECT_TRUE(crypto.Decrypt(u""));
    // Another passphrase reads something else.
    const Crypto other(u"another", CALG_RC4, 40);
    EXPECT_NE(std::u16string(other.Decrypt(u"99ED841E73943426").Text()), u"abc");

    // No passphrase, another algorithm or key length, or no text: nothing.
    struct Failing {
        const char16_t* passphrase;
        ALG_ID algorithm;
        DWORD bits;
    };
    // An empty or null passphrase, MD5 in place of RC4, or 128 bits in place of 40 each leave the
    // object with no key.
    const Failing failing[] = {{u"", CALG_RC4, 40},
                               {nullptr, CALG_RC4, 40},
                               {kPassphrase, CALG_MD5, 40},
                               {kPassphrase, CALG_RC4, 128}};
    for (const Failing& f : failing) {
        const Crypto none(f.passphrase, f.algorithm, f.bits);
        EXPECT_FALSE(none.HasKey());
        EXPECT_EQ(none.Encrypt(u"abc"), nullptr);
        EXPECT_FALSE(none.Decrypt(u"99ED841E73943426"));
    }
    EXPECT_EQ(crypto.Encrypt(nullptr), nullptr);
    EXPECT_FALSE(crypto.Decrypt(nullptr));
}

TEST(CryptoVectors, ReleaseIsIdempotent) {
    Crypto crypto(kPassphrase, CALG_RC4, 40);
    ASSERT_TRUE(crypto.HasKey());
    crypto.Release();
    // A second Release is harmless; afterwards HasKey is false and Encrypt returns null.
    crypto.Release();
    EXPECT_FALSE(crypto.HasKey());
    EXPECT_EQ(crypto.Encrypt(u"abc"), nullptr);
}

TEST(CryptoVectors, BytesToHex) {
    const std::uint8_t bytes[] = {0x00, 0x9F, 0xA5, 0xFF};
    char16_t out[9] = {};
    // A null output asks for the size, 8 digits for 4 bytes with no terminator counted. Seven
    // units is too small, so nothing is written and 0 is returned.
    EXPECT_EQ(BytesToHexW(bytes, 4, nullptr, 0), 8u);
    EXPECT_EQ(BytesToHexW(bytes, 4, out, 7), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(BytesToHexW(bytes, 4, out, 8), 8u);
    EXPECT_EQ(std::u16string(out), u"009FA5FF");
}

}  // namespace
}  // namespace settings
