/*
 * Provides wiped secret buffers, hexadecimal encoding and the provider-backed Crypto. The
 * constructor acquires a context, hashes the passphrase and derives a key from it. Encrypt sizes
 * the cipher text with a first CryptEncrypt call, enciphers a copy of the text in a SecretBuffer,
 * and hex-encodes the result. Decrypt decodes the hex into a SecretBuffer and deciphers it in
 * place. Release frees the three handles, and Init calls it when acquiring, hashing data or
 * deriving fails.
 */
#include "settings/crypto.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "model/strutil.h"

namespace settings {

SecretBuffer::SecretBuffer(std::size_t bytes) {
    // Room for the bytes, rounded up to whole units, and a terminating unit.
    const std::size_t units = bytes / 2 + 2;
    // The () zero-fills the units; with nothrow, a failed allocation leaves the buffer empty with
    // a size of 0.
    units_.reset(new (std::nothrow) char16_t[units]());
    if (units_) bytes_ = bytes;
}

SecretBuffer::~SecretBuffer() {
    Wipe();
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : units_(std::move(other.units_)), bytes_(std::exchange(other.bytes_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        // The old secret is wiped before the other's bytes are taken; the moved-from buffer ends
        // empty with a size of 0.
        Wipe();
        units_ = std::move(other.units_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void SecretBuffer::Wipe() {
    // The unit count repeats the constructor's formula so the whole allocation is wiped;
    // SecureZeroMemory is not dropped as a dead store.
    if (units_) SecureZeroMemory(units_.get(), (bytes_ / 2 + 2) * sizeof(char16_t));
    units_.reset();
    bytes_ = 0;
}

namespace {

template <class Char>
std::size_t ToHex(const std::uint8_t* bytes, std::size_t count, Char* out, std::size_t outSize) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Keeps 2 * count from overflowing.
    if (count > std::numeric_limits<std::size_t>::max() / 2) return 0;
    // A null output asks for the size only.
    if (out == nullptr) return 2 * count;
    if (outSize < 2 * count || (bytes == nullptr && count != 0)) return 0;
    for (std::size_t i = 0; i < count; ++i) {
        // High nibble first: the byte 0x3A gives '3' then 'A'.
        out[2 * i] = static_cast<Char>(kDigits[bytes[i] >> 4]);
        out[2 * i + 1] = static_cast<Char>(kDigits[bytes[i] & 0x0F]);
    }
    return 2 * count;
}

}  // namespace

std::size_t BytesToHexW(const std::uint8_t* bytes, std::size_t count, char16_t* out,
                        std::size_t outSize) {
    return ToHex(bytes, count, out, outSize);
}

std::size_t BytesToHexA(const std::uint8_t* bytes, std::size_t count, char* out,
                        std::size_t outSize) {
    return ToHex(bytes, count, out, outSize);
}

Crypto::Crypto(const char16_t* passphrase, ALG_ID algorithm, DWORD bits) {
    Init(passphrase, algorithm, bits);
}

Crypto::~Crypto() {
    Release();
}

bool Crypto::Init(const char16_t* passphrase, ALG_ID algorithm, DWORD bits) {
    // CRYPT_VERIFYCONTEXT asks for a context without a stored key container.
    if (!CryptAcquireContextW(&provider_, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT)) {
        provider_ = 0;
        Release();
        return false;
    }
    // An empty passphrase gives no hash, and so no key.
    const std::size_t length =
        passphrase != nullptr ? std::char_traits<char16_t>::length(passphrase) : 0;
    // The upper bound keeps length * 2 inside a DWORD.
    if (length != 0 && length < std::numeric_limits<DWORD>::max() / 2) {
        // The hash reads the text's UTF-16LE bytes: this machine's own order.
        if (!CryptCreateHash(provider_, CALG_MD5, 0, 0, &hash_)) {
            hash_ = 0;
        } else if (!CryptHashData(hash_, reinterpret_cast<const BYTE*>(passphrase),
                                  static_cast<DWORD>(length * 2), 0)) {
            Release();
            return false;
        }
    }
    // The key length in bits goes in the upper 16 bits of the flags; for example, 128 bits becomes
    // 0x00800000.
    if (!CryptDeriveKey(provider_, algorithm, hash_, bits << 16, &key_)) {
        key_ = 0;
        Release();
        return false;
    }
    return true;
}

void Crypto::Release() {
    if (hash_ != 0) CryptDestroyHash(std::exchange(hash_, 0));
    if (provider_ != 0) CryptReleaseContext(std::exchange(provider_, 0), 0);
    if (key_ != 0) CryptDestroyKey(std::exchange(key_, 0));
}

std::unique_ptr<char16_t[]> Crypto::Encrypt(const char16_t* text) const {
    if (key_ == 0 || text == nullptr) return nullptr;
    const std::size_t length = std::char_traits<char16_t>::length(text);
    // The bound keeps (length + 1) * 2 inside a DWORD.
    if (length >= std::numeric_limits<DWORD>::max() / 4) return nullptr;
    const DWORD dataLength = static_cast<DWORD>((length + 1) * 2);
    DWORD needed = dataLength;
    // A first call with no data asks the provider how many bytes the final cipher text needs;
    // ERROR_MORE_DATA is accepted as that answer.
    if (!CryptEncrypt(key_, 0, TRUE, 0, nullptr, &needed, 0) && GetLastError() != ERROR_MORE_DATA) {
        return nullptr;
    }
    // The buffer takes the larger of the plain and cipher sizes, since enciphering happens in
    // place.
    SecretBuffer data(needed > dataLength ? needed : dataLength);
    if (!data) return nullptr;
    // The terminator is copied too, so it is enciphered with the text.
    std::memcpy(data.Data(), text, dataLength);
    DWORD written = dataLength;
    if (!CryptEncrypt(key_, 0, TRUE, 0, data.Data(), &written, static_cast<DWORD>(data.Size()))) {
        return nullptr;
    }
    // Two digits a byte: for example, 12 cipher bytes give 24 digits, plus one unit for the
    // terminator.
    const std::size_t digits = BytesToHexW(data.Data(), written, nullptr, 0);
    std::unique_ptr<char16_t[]> hex(new (std::nothrow) char16_t[digits + 1]);
    if (!hex || BytesToHexW(data.Data(), written, hex.get(), digits) != digits) return nullptr;
    hex[digits] = 0;
    return hex;
}

SecretBuffer Crypto::Decrypt(const char16_t* hex) const {
    if (key_ == 0 || hex == nullptr) return {};
    // A first call only counts the bytes the hex gives.
    const std::size_t count = model::HexToBytes(hex, nullptr, 0);
    if (count >= std::numeric_limits<DWORD>::max()) return {};
    SecretBuffer data(count);
    // The second call fills the buffer; a short count is treated as failure.
    if (!data || (count != 0 && model::HexToBytes(hex, data.Data(), count) != count)) return {};
    DWORD length = static_cast<DWORD>(count);
    // Deciphers in place over the decoded cipher bytes.
    if (!CryptDecrypt(key_, 0, TRUE, 0, data.Data(), &length)) return {};
    return data;
}

}  // namespace settings
