// The .res reader and the module file reader over arbitrary bytes: a
// malformed resource image or ELF file must be refused without reading out
// of bounds, and every entry accepted must lie inside the image.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/module.h"
#include "platform/kernel/resource.h"

namespace {

void CheckEntries(const BYTE* image, std::size_t size) {
    std::vector<platform::ResourceEntry> entries;
    if (!platform::ParseResources(image, size, entries)) return;
    for (const auto& entry : entries) {
        if (entry.data < image || entry.data > image + size ||
            entry.size > static_cast<std::size_t>(image + size - entry.data))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so any read past the end is caught.
    std::unique_ptr<BYTE[]> image(new BYTE[size ? size : 1]);
    if (size) std::copy(data, data + size, image.get());
    CheckEntries(image.get(), size);

    // The same bytes as a module file.
    static const int fd = ::memfd_create("fuzz_res", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    std::vector<BYTE> section;
    if (platform::ReadResourceSection("/proc/self/fd/" + std::to_string(fd), section))
        CheckEntries(section.data(), section.size());
    return 0;
}
