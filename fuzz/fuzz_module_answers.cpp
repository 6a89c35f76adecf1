// What the modules beside a PPD answer is outside input: a GetBuffer text of
// any length with or without a terminator, any size claimed, and
// user-authentication tokens whose claimed length and bytes disagree. The
// answers must stay within the buffers the system gave and the tokens it was
// handed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "settings/oemmodule.h"
#include "settings/uatmodule.h"

namespace {

const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;

std::uint32_t Take32(std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && at + i < g_size; ++i) value |= g_data[at + i] << (8 * i);
    return value;
}

// Writes up to the size it was given (as a module may), then claims any size.
std::int64_t FuzzGetBuffer(std::uint32_t, std::uint32_t, const char16_t*, void*, std::uint32_t,
                           char** buffer, std::uint32_t* size) {
    const std::size_t bytes = g_size > 8 ? g_size - 8 : 0;
    if (buffer != nullptr && *buffer != nullptr) {
        std::memcpy(*buffer, g_data + 8, bytes < *size ? bytes : *size);
    }
    *size = Take32(4);
    return 0;
}

std::vector<char> g_token;
int g_outstanding = 0;

int FuzzPack(const char*, const char*, const char*, int, int, char** result) {
    *result = g_token.empty() ? nullptr : g_token.data();
    if (*result != nullptr) ++g_outstanding;
    return static_cast<int>(Take32(0) % (g_token.size() + 2)) - 1;
}
// The option block has no length in the exports' contract: it is a text.
int FuzzOption(const char*, int, char** result) {
    static char block[] = "DIR:00";
    *result = block;
    ++g_outstanding;
    return 0;
}
int FuzzFree(char** result) {
    *result = nullptr;
    --g_outstanding;
    return 0;
}
int FuzzSet(const char* name, const char* value) {
    return name != nullptr && value != nullptr ? 0 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_data = data;
    g_size = size;
    g_outstanding = 0;
    static int anyModule = 0;
    HMODULE module = reinterpret_cast<HMODULE>(&anyModule);

    settings::OEMExports oemExports;
    oemExports.getBuffer = FuzzGetBuffer;
    const settings::COEMInterface oem(nullptr, oemExports);
    // An exact-size buffer, so a byte past it is caught.
    const std::size_t asked = Take32(0) % 64;
    std::vector<char> buffer(asked);
    char* pointer = buffer.empty() ? nullptr : buffer.data();
    std::size_t bufferSize = asked;
    oem.CallGetBuffer(0, 1, u"QZX", 1, &pointer, &bufferSize);
    if (!buffer.empty() && (buffer.back() != 0 || bufferSize > asked)) __builtin_trap();
    std::size_t querySize = 0;
    oem.CallGetBuffer(0, 1, u"QZX", 1, nullptr, &querySize);

    // The token's bytes, exactly as many as the input holds after 4 bytes.
    g_token.assign(data + (size > 4 ? 4 : size), data + size);
    const settings::UATExports uatExports{FuzzPack, FuzzOption, FuzzFree, FuzzSet};
    const settings::CUATInterface uat(module, uatExports);
    const settings::CUATData credentials(&uat, u"guest");
    const std::unique_ptr<char[]> token = credentials.PackAndEncrypt(u"ldap", u"389");
    if (token && std::strlen(token.get()) > g_token.size()) __builtin_trap();
    if (g_outstanding != 0) __builtin_trap();
    return 0;
}
