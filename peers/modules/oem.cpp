// A ".OEM" module of our own for the sample model and the tests: key texts in
// its string resources 1 and 2 (see the .rc files), and a few PostScript
// blocks of its own through GetBuffer and GetBufferEx.
//
// Kinds: 1 the job's header comments, 2 a setup block; 99 misbehaves on
// purpose (answers a size larger than asked and fills the whole buffer without
// a terminator); any other kind fails.
#include <cstring>
#include <string_view>

#include "settings/moduleabi.h"

namespace {

constexpr std::int64_t kFailed = -1;

const char* BlockOf(std::uint32_t kind) {
    switch (kind) {
        case 1:
            return "%%QZXOEMHeader: zarna\n";
        case 2:
            return "%%QZXOEMBlock: setup\n/QZXOEMSetup true def\n";
        default:
            return nullptr;
    }
}

std::int64_t Answer(const char16_t* driverName, std::uint32_t kind, char** buffer,
                    std::uint32_t* size) {
    if (driverName == nullptr || size == nullptr) return kFailed;
    if (kind == 99) {
        if (buffer != nullptr && *buffer != nullptr) std::memset(*buffer, 'X', *size);
        *size += 100;
        return 0;
    }
    const char* block = BlockOf(kind);
    if (block == nullptr) return kFailed;
    const std::uint32_t needed = static_cast<std::uint32_t>(std::strlen(block) + 1);
    if (buffer == nullptr) {
        *size = needed;
        return 0;
    }
    if (*buffer == nullptr || *size < needed) return kFailed;
    std::memcpy(*buffer, block, needed);
    *size = needed;
    return 0;
}

}  // namespace

extern "C" {

#ifndef QZX_OEM_WITHOUT_GETBUFFER
__attribute__((visibility("default"))) std::int64_t GetBuffer(std::uint32_t, std::uint32_t,
                                                              const char16_t* driverName, void*,
                                                              std::uint32_t kind, char** buffer,
                                                              std::uint32_t* size) {
    return Answer(driverName, kind, buffer, size);
}
#endif

__attribute__((visibility("default"))) std::int64_t GetBufferEx(std::uint32_t, std::uint32_t,
                                                                const char16_t* driverName, void*,
                                                                std::uint32_t kind, char** buffer,
                                                                std::uint32_t* size,
                                                                const std::uint32_t* flags) {
    if (flags == nullptr || flags[1] != 1) return kFailed;
    return Answer(driverName, kind, buffer, size);
}

__attribute__((visibility("default"))) std::int64_t GetEncryptionData(void*) {
    return kFailed;
}
}
