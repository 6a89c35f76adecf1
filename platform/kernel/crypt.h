// The cryptographic provider calls, Win32-shaped: a verify-only context of the
// base provider, MD5 hashes, and RC4 session keys derived from a hash the way
// the base provider derives them (the hash's first key-length bytes followed by
// zero salt up to 16 bytes), so that texts enciphered by the provider on the
// platform decipher here and the other way round.
//
// Handles are numbers of this process's own table; a handle of another kind,
// or one already destroyed, is refused with ERROR_INVALID_HANDLE (NTE_BAD_HASH
// / NTE_BAD_KEY where the provider names the kind). Key material and hash
// state are wiped when their handle is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/win32.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using ALG_ID = unsigned int;

inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
inline constexpr ALG_ID CALG_MD5 = 0x00008003;
inline constexpr ALG_ID CALG_RC4 = 0x00006801;
inline constexpr const char16_t* MS_DEF_PROV_W = u"Microsoft Base Cryptographic Provider v1.0";

// The provider's errors, as GetLastError reports them.
inline constexpr DWORD NTE_BAD_HASH = 0x80090002u;
inline constexpr DWORD NTE_BAD_KEY = 0x80090003u;
inline constexpr DWORD NTE_BAD_LEN = 0x80090004u;
inline constexpr DWORD NTE_BAD_ALGID = 0x80090008u;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009u;
inline constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000Cu;
inline constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014u;
inline constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019u;
inline constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017u;

// Only a verify context (no container, CRYPT_VERIFYCONTEXT) of PROV_RSA_FULL;
// provider null or MS_DEF_PROV_W.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                          DWORD providerType, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// CALG_MD5 only, without a key.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash);
// NTE_BAD_HASH_STATE once a key was derived from the hash.
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// CALG_RC4 with the key length in bits in the upper 16 bits of flags (0: the
// base provider's default of 40); other lengths are refused with NTE_BAD_FLAGS.
// Finishes the hash.
BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags,
                    HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);

// RC4 in place, no hash. A stream cipher keeps the length: without data the
// call answers TRUE with *length unchanged; a buffer shorter than *length gives
// ERROR_MORE_DATA. The key stream runs on across calls and starts again after
// a final one.
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length, DWORD bufferLength);
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length);

// Overwrites memory with zeros in a way the compiler keeps.
void SecureZeroMemory(void* data, std::size_t size);
