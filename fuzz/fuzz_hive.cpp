// A hive file is read back by every process under the root: any bytes must
// load or be refused (ERROR_BADDB), and a loaded hive must walk without
// reading outside what was stored.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/base/root.h"
#include "platform/kernel/registry.h"

namespace {

// Walks recursively, at most 16 levels deep and 8 subkeys per key, so deeply or widely nested
// input still finishes; a key whose info query fails is not walked.
void Walk(HKEY key, int depth) {
    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxBytes = 0;
    if (depth > 16 ||
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                         &maxName, &maxBytes, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    // Both buffers are sized once from the maxima the key reports, with one extra unit for the
    // name's terminator, and every value below is read into them.
    std::u16string name(maxName + 1, u'\0');
    std::string data(maxBytes, '\0');
    for (DWORD i = 0; i < values; ++i) {
        // Reset each pass because RegEnumValueW overwrites both with the lengths it read.
        DWORD chars = maxName + 1, bytes = maxBytes, type = 0;
        RegEnumValueW(key, i, name.data(), &chars, nullptr, &type,
                      reinterpret_cast<BYTE*>(data.data()), &bytes);
    }
    std::u16string sub(maxSub + 1, u'\0');
    for (DWORD i = 0; i < subKeys && i < 8; ++i) {
        // A subkey that fails to enumerate is skipped, but one it named and then cannot open
        // traps.
        if (RegEnumKeyW(key, i, sub.data(), maxSub + 1) != ERROR_SUCCESS) continue;
        HKEY child = nullptr;
        if (RegOpenKeyW(key, sub.c_str(), &child) != ERROR_SUCCESS) __builtin_trap();
        Walk(child, depth + 1);
        RegCloseKey(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string hive = [] {
        char pattern[] = "/tmp/qzx-fuzz-hive-XXXXXX";
        ::setenv(platform::kRootVariable, ::mkdtemp(pattern), 1);
        return platform::PlatformDir("registry") + "/HKLM.hive";
    }();
    // Truncating leaves no bytes of a longer earlier input behind.
    std::ofstream(hive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Walk(HKEY_LOCAL_MACHINE, 0);
    return 0;
}
