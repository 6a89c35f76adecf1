/*
 * Serves a verify-only provider, MD5 hashes and RC4 keys, all kept as Object entries in one
 * mutex-guarded map whose entries are tagged by Kind, so each call finds only its own kind. The
 * order is: acquire a provider, create and feed a hash, derive a key, then encrypt or decrypt
 * through Crypt. Destroying a handle removes its entry, and the Object destructor wipes the state.
 * The provider is checked only when a hash or key is made, so releasing it leaves both usable.
 */
#include "platform/kernel/crypt.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace {

enum class Kind { kProvider, kHash, kKey };

// One structure serves all three kinds; only the fields of its kind are used.
struct Object {
    Kind kind;
    // A hash: running until a key is derived from it.
    md5_ctx md5{};
    // Set by CryptDeriveKey; CryptHashData then refuses more data.
    bool finished = false;
    // A key: its bytes and the running key stream.
    std::array<std::uint8_t, ARCFOUR128_KEY_SIZE> key{};
    arcfour_ctx stream{};

    explicit Object(Kind k) : kind(k) {}
    ~Object() {
        SecureZeroMemory(&md5, sizeof md5);
        SecureZeroMemory(key.data(), key.size());
        SecureZeroMemory(&stream, sizeof stream);
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
};

// Every live handle of the process. Calls on different handles may run on
// different threads at once; a handle is used by one thread at a time, as the
// provider requires, but the table itself is shared.
class Table {
  public:
    ULONG_PTR Add(Kind kind) {
        std::unique_ptr<Object> object(new (std::nothrow) Object(kind));
        if (!object) return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        // The first handle is 0x10004, the next 0x10008, and each Add takes a new number.
        next_ += 4;
        const ULONG_PTR handle = next_;
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    // The object of the handle when it is of the kind, else null.
    Object* Find(ULONG_PTR handle, Kind kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = objects_.find(handle);
        return it != objects_.end() && it->second->kind == kind ? it->second.get() : nullptr;
    }
    bool Remove(ULONG_PTR handle, Kind kind) {
        // Declared before the lock guard, so it is destroyed after the guard and the wiping
        // destructor runs once the mutex is released.
        std::unique_ptr<Object> gone;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = objects_.find(handle);
        if (it == objects_.end() || it->second->kind != kind) return false;
        gone = std::move(it->second);
        objects_.erase(it);
        return true;
    }

  private:
    std::mutex mutex_;
    ULONG_PTR next_ = 0x10000;
    std::map<ULONG_PTR, std::unique_ptr<Object>> objects_;
};

Table& Handles() {
    static Table table;
    return table;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The base provider's key lengths: 40 bits unless asked otherwise.
constexpr DWORD kDefaultKeyBits = 40;

void ResetStream(Object& key) {
    // Rekeys from all 16 key bytes, salt included, so the stream restarts from its first byte.
    arcfour_set_key(&key.stream, key.key.size(), key.key.data());
}

BOOL Crypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* length,
           DWORD bufferLength) {
    // The checks run in this order, so a call with both a hash and flags reports NTE_BAD_HASH.
    if (hash != 0) return Fail(NTE_BAD_HASH);
    if (flags != 0) return Fail(NTE_BAD_FLAGS);
    if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    Object* object = Handles().Find(key, Kind::kKey);
    if (object == nullptr) return Fail(NTE_BAD_KEY);
    // RC4 output is as long as its input, so the size query leaves *length as it is.
    if (data == nullptr) return TRUE;  // a stream cipher needs no more room
    if (bufferLength < *length) return Fail(ERROR_MORE_DATA);
    arcfour_crypt(&object->stream, *length, data, data);
    // After a final call the key stream starts over, so each message begins at the same point.
    if (final) ResetStream(*object);
    return TRUE;
}

}  // namespace

void SecureZeroMemory(void* data, std::size_t size) {
    // explicit_bzero is not dropped as a dead store; a null pointer or zero size does nothing.
    if (data != nullptr && size != 0) explicit_bzero(data, size);
}

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                          DWORD providerType, DWORD flags) {
    if (provider == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *provider = 0;
    if (flags != CRYPT_VERIFYCONTEXT) return Fail(NTE_BAD_FLAGS);
    // An empty container string counts as none.
    if (container != nullptr && *container != 0) return Fail(NTE_KEYSET_NOT_DEF);
    if (providerType != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
    if (providerName != nullptr && std::u16string_view(providerName) != MS_DEF_PROV_W) {
        return Fail(NTE_KEYSET_NOT_DEF);
    }
    *provider = Handles().Add(Kind::kProvider);
    // *provider stays 0 on every failure, since it was cleared before the checks.
    return *provider != 0 ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
    if (flags != 0) return Fail(NTE_BAD_FLAGS);
    return Handles().Remove(provider, Kind::kProvider) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) {
    if (hash == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *hash = 0;
    if (Handles().Find(provider, Kind::kProvider) == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (algorithm != CALG_MD5) return Fail(NTE_BAD_ALGID);
    if (key != 0) return Fail(NTE_BAD_KEY);
    if (flags != 0) return Fail(NTE_BAD_FLAGS);
    const ULONG_PTR handle = Handles().Add(Kind::kHash);
    if (handle == 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // The hash starts empty, so a key derived before any CryptHashData comes from the MD5 of no
    // bytes.
    md5_init(&Handles().Find(handle, Kind::kHash)->md5);
    *hash = handle;
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
    if (flags != 0) return Fail(NTE_BAD_FLAGS);
    Object* object = Handles().Find(hash, Kind::kHash);
    if (object == nullptr) return Fail(NTE_BAD_HASH);
    if (object->finished) return Fail(NTE_BAD_HASH_STATE);
    // Null data is accepted with length zero, and zero bytes leave the hash unchanged.
    if (data == nullptr && length != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (length != 0) md5_update(&object->md5, length, data);
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    return Handles().Remove(hash, Kind::kHash) ? TRUE : Fail(NTE_BAD_HASH);
}

BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags,
                    HCRYPTKEY* key) {
    if (key == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *key = 0;
    if (Handles().Find(provider, Kind::kProvider) == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (algorithm != CALG_RC4) return Fail(NTE_BAD_ALGID);
    // Example: flags 0x00280000 give 40 bits and pass; 0x00800000 gives 128 and fails, as does any
    // bit in the low half.
    const DWORD bits = (flags >> 16) != 0 ? flags >> 16 : kDefaultKeyBits;
    if (bits != kDefaultKeyBits || (flags & 0xFFFFu) != 0) return Fail(NTE_BAD_FLAGS);
    Object* source = Handles().Find(hash, Kind::kHash);
    if (source == nullptr) return Fail(NTE_BAD_HASH);

    // The hash value ends the hash; a derived key takes its first bytes and
    // salt of zeros after them.
    std::array<std::uint8_t, MD5_DIGEST_SIZE> digest{};
    // Digesting a copy leaves the hash's own state untouched, so deriving again from the same hash
    // gives the same key.
    md5_ctx copy = source->md5;
    md5_digest(&copy, digest.size(), digest.data());
    SecureZeroMemory(&copy, sizeof copy);
    source->finished = true;

    const ULONG_PTR handle = Handles().Add(Kind::kKey);
    if (handle == 0) {
        SecureZeroMemory(digest.data(), digest.size());
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    Object* made = Handles().Find(handle, Kind::kKey);
    // bits / 8 takes 5 bytes of the digest; the other 11 key bytes stay zero as the salt.
    std::memcpy(made->key.data(), digest.data(), bits / 8);
    SecureZeroMemory(digest.data(), digest.size());
    ResetStream(*made);
    *key = handle;
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
    return Handles().Remove(key, Kind::kKey) ? TRUE : Fail(NTE_BAD_KEY);
}

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length, DWORD bufferLength) {
    return Crypt(key, hash, final, flags, data, length, bufferLength);
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length) {
    // The buffer length passed is *length itself, so decryption never reports ERROR_MORE_DATA.
    return Crypt(key, hash, final, flags, data, length, length != nullptr ? *length : 0);
}
