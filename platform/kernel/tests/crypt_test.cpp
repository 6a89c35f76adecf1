/*
 * Tests the crypto provider calls through their BOOL results and last errors. The first test runs
 * a table of acquire requests; only a verify context with no container, the default provider name
 * or none, and type PROV_RSA_FULL succeeds. The second walks one provider through hash creation,
 * key derivation, stream encryption and destruction, and checks that a handle of one kind is
 * refused where another kind is expected.
 */
#include "platform/kernel/crypt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CryptoProvider, VerifyContextOnly) {
    struct Case {
        const char16_t* container;
        const char16_t* provider;
        DWORD type;
        DWORD flags;
        DWORD error;  // 0: acquired
    };
    const Case cases[] = {
        {nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, 0},
        {nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, 0},
        {nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, 0, NTE_BAD_FLAGS},
        {u"keys", MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, NTE_KEYSET_NOT_DEF},
        {nullptr, u"Another Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, NTE_KEYSET_NOT_DEF},
        {nullptr, MS_DEF_PROV_W, 24, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NOT_DEF},
    };
    for (const Case& c : cases) {
        // Starts at 7 so the test sees a failed acquire reset the handle to 0 and a successful one
        // store a nonzero handle.
        HCRYPTPROV provider = 7;
        const BOOL ok = CryptAcquireContextW(&provider, c.container, c.provider, c.type, c.flags);
        EXPECT_EQ(ok != 0, c.error == 0);
        if (ok) {
            EXPECT_NE(provider, 0u);
            EXPECT_TRUE(CryptReleaseContext(provider, 0));
            // Releasing the same handle a second time fails with ERROR_INVALID_HANDLE.
            EXPECT_FALSE(CryptReleaseContext(provider, 0));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        } else {
            EXPECT_EQ(provider, 0u);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

TEST(CryptoProvider, HandlesKeepTheirKinds) {
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL,
                                     CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    // RC4 is no hash algorithm, so the hash is refused with NTE_BAD_ALGID.
    EXPECT_FALSE(CryptCreateHash(provider, CALG_RC4, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    ASSERT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));
    const BYTE data[] = {'k', 0, 'e', 0, 'y', 0};
    ASSERT_TRUE(CryptHashData(hash, data, sizeof data, 0));

    HCRYPTKEY key = 0;
    // The key length sits in the upper 16 bits of the flags: 128 << 16 asks for a 128-bit key and
    // is refused, while 40 << 16 below is accepted.
    EXPECT_FALSE(CryptDeriveKey(provider, CALG_RC4, hash, 128u << 16, &key));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
    // The provider handle passed where the hash belongs is refused with NTE_BAD_HASH.
    EXPECT_FALSE(CryptDeriveKey(provider, CALG_RC4, provider, 40u << 16, &key));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
    ASSERT_TRUE(CryptDeriveKey(provider, CALG_RC4, hash, 40u << 16, &key));
    // The hash is finished once a key came from it.
    EXPECT_FALSE(CryptHashData(hash, data, sizeof data, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);

    // The size query of a stream cipher, a short buffer, and the key stream
    // that starts again after a final call.
    BYTE text[4] = {1, 2, 3, 4};
    DWORD length = 4;
    // With a null buffer the call only reports the size, which stays 4 because a stream cipher
    // adds no bytes.
    EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, nullptr, &length, 0));
    EXPECT_EQ(length, 4u);
    // A buffer length of 3 cannot hold the 4 bytes of data, so it fails with ERROR_MORE_DATA.
    EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, text, &length, 3));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    BYTE first[4] = {1, 2, 3, 4};
    BYTE second[4] = {1, 2, 3, 4};
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, first, &length, 4));
    // Each final call restarts the key stream, so the same plaintext encrypted twice gives the
    // same bytes, and decrypting with final set restores the original.
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, second, &length, 4));
    EXPECT_EQ(std::string(first, first + 4), std::string(second, second + 4));
    ASSERT_TRUE(CryptDecrypt(key, 0, TRUE, 0, second, &length));
    EXPECT_EQ(std::string(second, second + 4), std::string(text, text + 4));

    // A handle of one kind is no handle of another.
    EXPECT_FALSE(CryptDestroyKey(hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
    EXPECT_FALSE(CryptDestroyHash(key));
    // A provider handle used as a key is refused.
    EXPECT_FALSE(CryptEncrypt(provider, 0, TRUE, 0, first, &length, 4));
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    // The key outlives its context, as on the platform.
    EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, first, &length, 4));
    EXPECT_TRUE(CryptDestroyKey(key));
    // Destroying an already destroyed key fails.
    EXPECT_FALSE(CryptDestroyKey(key));
}

}  // namespace
