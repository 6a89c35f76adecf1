/*
 * Binds an optional OEM module's exports and string resources, and turns two of those resources
 * into keys for the two password ciphers. LoadOEMKeyText reads string resource 1 or 2 as
 * hexadecimal. Algo1 and Algo2 follow the same pattern: with no output they return the size
 * needed; otherwise they load key bytes into wiped SecretBuffers, encipher, and write hex digits
 * ended by a NUL. The wide EncryptAlgo overloads first narrow the text to the ANSI code page. Call
 * wraps GetBuffer and GetBufferEx, keeps the caller's buffer pointer and NUL-ends what the module
 * wrote. The free functions reach each path's manager and its lock.
 */
#include "settings/oemmodule.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "model/resources.h"
#include "model/strutil.h"
#include "platform/base/text.h"
#include "settings/blockcipher.h"
#include "settings/crypto.h"

namespace settings {

namespace {

// DES block size. Algo1 pads its input to a multiple of this and enciphers one block at a time.
constexpr std::size_t kDesBlock = 8;
// Algo1 fails with 0 when key text 1 gives fewer bytes than this.
constexpr std::size_t kAlgo1KeyBytes = 8;
// AES key bytes that key text "Algo_2" must supply.
constexpr std::size_t kAlgo2KeyBytes = 32;
// Chain block bytes that "Algo_2_Extra" must supply. They are stored directly after the key in the
// same buffer.
constexpr std::size_t kAlgo2ChainBytes = 16;

// A key text resource (at most kOEMKeyTextChars characters), wiped when done.
struct KeyText {
    // The extra element is never written by the copy, so the text stays NUL-ended even at the cut
    // length.
    char16_t text[kOEMKeyTextChars + 1] = {};
    std::size_t length = 0;
    KeyText(HMODULE module, UINT id) {
        // A missing resource returns early, leaving length 0 and an empty text, so it reads as no
        // key bytes.
        std::unique_ptr<char16_t[]> loaded = model::LoadResString(module, id, 0, 0);
        if (!loaded) return;
        const std::size_t full = std::char_traits<char16_t>::length(loaded.get());
        // Longer resources are cut. For example, a 200-character text keeps 127 characters.
        length = std::min(full, kOEMKeyTextChars);
        std::memcpy(text, loaded.get(), length * sizeof(char16_t));
        // The loaded copy is wiped over its full length, not just the part that was copied.
        SecureZeroMemory(loaded.get(), full * sizeof(char16_t));
    }
    ~KeyText() { SecureZeroMemory(text, sizeof text); }
};

// The text in the thread's ANSI code page, NUL-ended, wiped when freed.
SecretBuffer AnsiCopy(const char16_t* text) {
    if (text == nullptr) return {};
    // With no output buffer, the call reports the byte count. Passing -1 as the length makes that
    // count include the terminator.
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    SecretBuffer out(static_cast<std::size_t>(n));
    // If the second conversion writes a different count, the result is an empty buffer rather than
    // a partial one.
    if (!out || WideCharToMultiByte(CP_ACP, 0, text, -1, reinterpret_cast<char*>(out.Data()), n,
                                    nullptr, nullptr) != n) {
        return {};
    }
    return out;
}

const char* Chars(const SecretBuffer& buffer) {
    return reinterpret_cast<const char*>(buffer.Data());
}

// These overloads let Algo1 and Algo2 choose wide or narrow hex output from their Char type.
std::size_t Hex(const std::uint8_t* bytes, std::size_t count, char16_t* out, std::size_t size) {
    return BytesToHexW(bytes, count, out, size);
}
std::size_t Hex(const std::uint8_t* bytes, std::size_t count, char* out, std::size_t size) {
    return BytesToHexA(bytes, count, out, size);
}

}  // namespace

// Each export is looked up by name and left null when the module lacks it. A null module leaves
// all four null.
COEMInterface::COEMInterface(HMODULE module) : module_(module) {
    if (module_ == nullptr) return;
    exports_.printerBitmapInfo = GetProcAddress(module_, "OEMGetPrinterBitmapInfo");
    exports_.getBufferEx = reinterpret_cast<GetBufferExFn>(GetProcAddress(module_, "GetBufferEx"));
    exports_.getBuffer = reinterpret_cast<GetBufferFn>(GetProcAddress(module_, "GetBuffer"));
    exports_.getEncryptionData =
        reinterpret_cast<GetEncryptionDataFn>(GetProcAddress(module_, "GetEncryptionData"));
}

COEMInterface::COEMInterface(HMODULE module, const OEMExports& exports)
    : module_(module), exports_(exports) {}

std::size_t COEMInterface::LoadOEMKeyText(const char16_t* name, std::uint8_t* buffer,
                                          std::size_t size) const {
    if (name == nullptr || module_ == nullptr) return 0;
    const KeyText first(module_, 1);
    const KeyText second(module_, 2);
    // Two hex digits make one byte, so the size is half the longer resource. For example, lengths
    // 64 and 32 give 32, which is enough for either key.
    const std::size_t half = std::max(first.length, second.length) / 2;
    // Both resources are loaded on every call, including the sizing probe that callers make with a
    // null buffer.
    if (buffer == nullptr || size < half) return half;
    const KeyText& chosen = std::u16string_view(name) == u"Algo_2_Extra" ? second : first;
    // The result is the byte count that HexToBytes wrote. Callers compare it with the key size
    // they need.
    return model::HexToBytes(chosen.text, buffer, size);
}

template <class Char>
std::size_t COEMInterface::Algo1(const char* narrow, std::size_t bytes, Char* out,
                                 std::size_t size) const {
    // Padding adds between 1 and 8 bytes. For example, 13 bytes become 16, and 16 bytes become 24,
    // so input that is already whole blocks gains a full pad block.
    const std::size_t padded = bytes / kDesBlock * kDesBlock + kDesBlock;
    // Two hex digits per byte plus the NUL. For example, 16 padded bytes need 33 characters.
    if (out == nullptr) return 2 * padded + 1;
    if (2 * padded + 1 > size) return 0;
    const std::size_t keySize = LoadOEMKeyText(u"Algo_1", nullptr, 0);
    SecretBuffer key(keySize);
    if (!key || LoadOEMKeyText(u"Algo_1", key.Data(), keySize) < kAlgo1KeyBytes) return 0;
    SecretBuffer plain(padded);
    if (!plain) return 0;
    std::memcpy(plain.Data(), narrow, bytes);
    // Each pad byte holds the pad count. For example, a 13-byte text gets three bytes of value 3.
    const std::size_t pad = kDesBlock - bytes % kDesBlock;
    std::memset(plain.Data() + bytes, static_cast<int>(pad), pad);
    // A schedule of this call's own: no other caller's key can come between.
    DesKeySchedule schedule;
    DesSetKey(schedule, key.Data(), kDesEncrypt);
    // Blocks are enciphered in place, each on its own with no chaining between them.
    for (std::size_t at = 0; at < padded; at += kDesBlock) {
        DesEncryptBlock(schedule, plain.Data() + at, plain.Data() + at);
    }
    const std::size_t digits = Hex(plain.Data(), padded, out, size);
    // The output was checked to hold 2 * padded + 1 characters, so the NUL fits after the digits.
    out[digits] = 0;
    return digits;
}

template <class Char>
std::size_t COEMInterface::Algo2(const char* narrow, Char* out, std::size_t size) const {
    // The length counts narrow bytes, not characters.
    const std::size_t bytes = std::strlen(narrow);
    // Sized from the narrow bytes: a character may take more than one.
    if (out == nullptr) return 2 * bytes + 41;
    // The cipher buffer holds 2 * bytes + 40 bytes, and AesEncryptString is given this as its
    // capacity.
    const std::size_t room = 2 * bytes + 40;
    // The output size must exceed room. For example, a 10-byte text needs a size of 61 or more.
    if (room >= size) return 0;
    const std::size_t keySize = LoadOEMKeyText(u"Algo_2", nullptr, 0);
    const std::size_t chainSize = LoadOEMKeyText(u"Algo_2_Extra", nullptr, 0);
    // One buffer holds the key followed by the chain block, so keys.Data() + keySize points at the
    // chain block.
    SecretBuffer keys(keySize + chainSize);
    if (!keys || LoadOEMKeyText(u"Algo_2", keys.Data(), keySize) < kAlgo2KeyBytes ||
        LoadOEMKeyText(u"Algo_2_Extra", keys.Data() + keySize, chainSize) < kAlgo2ChainBytes) {
        return 0;
    }
    SecretBuffer cipher(room);
    std::size_t length = room;
    if (!cipher ||
        !AesEncryptString(keys.Data(), keys.Data() + keySize, narrow, cipher.Data(), &length) ||
        2 * length >= size) {
        return 0;
    }
    const std::size_t digits = Hex(cipher.Data(), length, out, size);
    out[digits] = 0;
    return digits;
}

std::size_t COEMInterface::EncryptAlgo1(const char16_t* text, char16_t* out,
                                        std::size_t size) const {
    // The text is narrowed before anything else, so a null or unconvertible text gives 0, even for
    // a size probe.
    const SecretBuffer narrow = AnsiCopy(text);
    if (!narrow) return 0;
    // strlen stops at the NUL that AnsiCopy keeps, so the byte count excludes it.
    return Algo1(Chars(narrow), std::strlen(Chars(narrow)), out, size);
}

std::size_t COEMInterface::EncryptAlgo1(const char* text, char* out, std::size_t size) const {
    // A null text gives 0 before any size probe is made.
    if (text == nullptr) return 0;
    return Algo1(text, std::strlen(text), out, size);
}

std::size_t COEMInterface::EncryptAlgo2(const char16_t* text, char16_t* out,
                                        std::size_t size) const {
    const SecretBuffer narrow = AnsiCopy(text);
    if (!narrow) return 0;
    return Algo2(Chars(narrow), out, size);
}

std::size_t COEMInterface::EncryptAlgo2(const char* text, char* out, std::size_t size) const {
    if (text == nullptr) return 0;
    return Algo2(text, out, size);
}

std::int64_t COEMInterface::Call(std::uint32_t a, std::uint32_t b, const char16_t* driverName,
                                 std::uint32_t kind, char** buffer, std::size_t* size,
                                 bool extended, std::uint32_t flags) const {
    // The module is not called without a driver name, or without a size to pass it.
    if (driverName == nullptr || size == nullptr) return kOEMNotCalled;
    if (extended ? exports_.getBufferEx == nullptr : exports_.getBuffer == nullptr) {
        return kOEMNotCalled;
    }
    // The module takes a 32-bit size, so larger sizes are clamped to UINT32_MAX.
    std::uint32_t copy = static_cast<std::uint32_t>(
        std::min<std::size_t>(*size, std::numeric_limits<std::uint32_t>::max()));
    // given keeps the clamped size. It bounds both the forced NUL and the size reported after the
    // call.
    const std::uint32_t given = copy;
    // The caller's pointer is saved because the module may change *buffer. It is put back after
    // the call.
    char* target = buffer != nullptr ? *buffer : nullptr;
    // The extended export receives the flags paired with 1.
    const std::uint32_t pair[2] = {flags, 1};
    const std::int64_t result =
        extended ? exports_.getBufferEx(a, b, driverName, nullptr, kind, buffer, &copy, pair)
                 : exports_.getBuffer(a, b, driverName, nullptr, kind, buffer, &copy);
    if (buffer != nullptr) *buffer = target;
    // With a buffer, the reported size never exceeds the size given. Without one, the module's
    // answer is passed back so the caller can allocate.
    if (target != nullptr) {
        // The module's text is outside input: it ends within our buffer.
        if (given != 0) target[given - 1] = 0;
        *size = std::min(copy, given);
    } else {
        *size = copy;
    }
    // The module's own result is returned unchanged.
    return result;
}

std::int64_t COEMInterface::CallGetBuffer(std::uint32_t a, std::uint32_t b,
                                          const char16_t* driverName, std::uint32_t kind,
                                          char** buffer, std::size_t* size) const {
    return Call(a, b, driverName, kind, buffer, size, false, 0);
}

std::int64_t COEMInterface::CallGetBufferEx(std::uint32_t a, std::uint32_t b,
                                            const char16_t* driverName, std::uint32_t kind,
                                            char** buffer, std::size_t* size,
                                            std::uint32_t flags) const {
    return Call(a, b, driverName, kind, buffer, size, true, flags);
}

model::Syncher<OEMManager>* GetOEMManager(const char16_t* path) {
    return ManagerOfPath<OEMManager>(path);
}

COEMInterface* LockOEMInterface(const char16_t* path) {
    // The scoped lock gives up its hold here, so the hold outlives this call and ends in
    // UnlockOEMInterface.
    return OEMInterfaceLock(GetOEMManager(path)).release();
}

void UnlockOEMInterface(const char16_t* path, COEMInterface* oem) {
    UnlockManagerOfPath<OEMManager>(path, oem);
}

}  // namespace settings
