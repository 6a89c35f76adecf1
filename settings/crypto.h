// Stored user names and passwords: a session key derived from a passphrase by
// the cryptographic provider turns a wide text into uppercase hexadecimal
// cipher text and back. The cipher input is the text's UTF-16LE bytes with
// its terminator, so a stream cipher makes 4 hex digits per character and 4
// for the terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/kernel/crypt.h"

namespace settings {

// Bytes that hold a secret: wiped before they are freed. Move-only.
class SecretBuffer {
  public:
    SecretBuffer() = default;
    // bytes of zeros, and two more zero bytes behind them, so that the bytes
    // read as a terminated wide text; empty when memory runs out.
    explicit SecretBuffer(std::size_t bytes);
    ~SecretBuffer();
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    explicit operator bool() const { return units_ != nullptr; }
    std::uint8_t* Data() { return reinterpret_cast<std::uint8_t*>(units_.get()); }
    const std::uint8_t* Data() const { return reinterpret_cast<const std::uint8_t*>(units_.get()); }
    std::size_t Size() const { return bytes_; }
    // The bytes as a wide text (up to its first NUL), never null.
    const char16_t* Text() const { return units_ ? units_.get() : u""; }

  private:
    void Wipe();
    std::unique_ptr<char16_t[]> units_;
    std::size_t bytes_ = 0;
};

class Crypto {
  public:
    // Derives the key: a verify context of the base provider, the MD5 hash of
    // the passphrase's UTF-16LE bytes without terminator, and a key of the
    // algorithm and length in bits from it. Any failure leaves no key.
    Crypto(const char16_t* passphrase, ALG_ID algorithm, DWORD bits);
    virtual ~Crypto();
    Crypto(const Crypto&) = delete;
    Crypto& operator=(const Crypto&) = delete;

    bool HasKey() const { return key_ != 0; }
    // The text enciphered, as hexadecimal; null without a key or a text, or
    // when the provider fails.
    std::unique_ptr<char16_t[]> Encrypt(const char16_t* text) const;
    // The hexadecimal cipher text deciphered: the plain bytes and two zero
    // bytes. Empty without a key or a text, or when the provider fails. An odd
    // last digit is dropped; a character that is no hex digit gives some byte.
    SecretBuffer Decrypt(const char16_t* hex) const;
    // Destroys the hash, the context and the key, each once.
    void Release();

  private:
    bool Init(const char16_t* passphrase, ALG_ID algorithm, DWORD bits);

    HCRYPTPROV provider_ = 0;
    HCRYPTKEY key_ = 0;
    HCRYPTHASH hash_ = 0;
};

// Bytes as uppercase hexadecimal, two digits a byte, no terminator. Without
// an output: 2 * count. An output of fewer characters gets nothing (0).
std::size_t BytesToHexW(const std::uint8_t* bytes, std::size_t count, char16_t* out,
                        std::size_t outSize);
std::size_t BytesToHexA(const std::uint8_t* bytes, std::size_t count, char* out,
                        std::size_t outSize);

}  // namespace settings
