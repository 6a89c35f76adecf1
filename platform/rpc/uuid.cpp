/*
 * Fills a UUID with 16 bytes from getrandom, then stamps the version-4 and variant bits into them.
 * It also writes any UUID as a newly allocated 36-character lower-case UTF-16 string, whose
 * ownership passes to the caller.
 */
#include "platform/rpc/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>

RPC_STATUS UuidCreate(UUID* uuid) {
    if (!uuid) return RPC_S_INVALID_ARG;
    BYTE bytes[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so this loops until all 16
    // are filled; EINTR is retried, while any other error or a zero return gives
    // RPC_S_OUT_OF_RESOURCES.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return RPC_S_OUT_OF_RESOURCES;
        got += static_cast<std::size_t>(n);
    }
    std::memcpy(uuid, bytes, sizeof bytes);
    // The version in the top bits of Data3, the variant in those of Data4[0].
    uuid->Data3 = static_cast<WORD>((uuid->Data3 & 0x0FFF) | 0x4000);
    // Keeps the low six bits and sets the top two to 10, e.g. 0xFF becomes 0xBF.
    uuid->Data4[0] = static_cast<BYTE>((uuid->Data4[0] & 0x3F) | 0x80);
    return RPC_S_OK;
}

RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text) {
    if (!uuid || !text) return RPC_S_INVALID_ARG;
    constexpr std::size_t kChars = 36;
    // 36 characters plus the terminating NUL.
    auto* out = new (std::nothrow) char16_t[kChars + 1];
    if (!out) return RPC_S_OUT_OF_MEMORY;
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t at = 0;
    // Writes `digits` hex characters, most significant nibble first; for 0x4CDE with 4 digits the
    // shifts are 12, 8, 4 and 0, giving "4cde".
    auto put = [&](unsigned long long value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out[at++] = static_cast<char16_t>(kHex[(value >> shift) & 0xF]);
    };
    put(uuid->Data1, 8);
    out[at++] = u'-';
    put(uuid->Data2, 4);
    out[at++] = u'-';
    put(uuid->Data3, 4);
    out[at++] = u'-';
    put(uuid->Data4[0], 2);
    put(uuid->Data4[1], 2);
    out[at++] = u'-';
    // Data4 is printed byte by byte in storage order, while Data1 to Data3 are printed as numbers.
    for (int i = 2; i < 8; ++i) put(uuid->Data4[i], 2);
    out[at] = 0;
    *text = out;
    return RPC_S_OK;
}
