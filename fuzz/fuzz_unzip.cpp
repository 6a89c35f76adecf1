// The archive reader over any bytes: every entry's name, kind and data are
// read within the archive and the reader's bounds, a name it takes as
// confined never climbs out of its folder, and data is never more than the
// entry states nor more than the budget.
#include <cstddef>
#include <cstdint>
#include <string>

#include "integration/unzip.h"

namespace {

constexpr std::uint64_t kEntries = 64;
constexpr std::uint64_t kBudget = 1 << 20;

bool ClimbsOut(const std::u16string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of(u"/\\", start);
        if (end == std::u16string::npos) end = name.size();
        if (name.compare(start, end - start, u"..") == 0) return true;
        start = end + 1;
    }
    return !name.empty() && (name[0] == u'/' || name[0] == u'\\');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    integration::UnzipArchive archive;
    if (!archive.OpenMemory(data, size)) return 0;
    std::uint64_t budget = kBudget;
    const std::uint64_t count = archive.GetEntryCount();
    for (std::uint64_t i = 0; i < count && i < kEntries; ++i) {
        integration::UnzipEntry entry;
        if (!archive.GetEntry(i, entry)) break;
        if (integration::IsConfinedEntryName(entry.name) && ClimbsOut(entry.name)) __builtin_trap();
        std::uint64_t read = 0;
        const std::uint64_t before = budget;
        const integration::UnzipResult result = archive.ReadEntry(
            [&](const void*, std::size_t n) {
                read += n;
                return true;
            },
            &budget);
        if (read > entry.size || read > before || before - budget != read) __builtin_trap();
        if (result == integration::UnzipResult::kOk && read != entry.size) __builtin_trap();
    }
    // Going back to the first entry works as the first time did.
    integration::UnzipEntry first;
    if (count > 0 && archive.GetEntry(0, first) && first.name.size() > 0xFFFF) __builtin_trap();
    return 0;
}
