// Whole inputs through the reader: the bytes are split at NUL into the main
// input ("main") and the blocks it may include ("1", "2", ...). Reading must
// end (includes nest only so deep, cycles are cut), and filing must put every
// entry in a list it may use.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "model/ppdparser/reader.h"
#include "model/ppdparser/testing/memory_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PPDParser::MemorySource::Blocks blocks;
    std::u16string name = u"main";
    std::string block;
    int next = 1;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            blocks[name] = block;
            block.clear();
            const std::string number = std::to_string(next++);
            name.assign(number.begin(), number.end());
        } else {
            block.push_back(static_cast<char>(data[i]));
        }
    }
    PPDParser::MemorySource source(&blocks, nullptr, nullptr);
    PPDParser::CPPDSettings settings(&source);
    settings.Parse(u"main", &source);
    if (settings.BuildLists() != 1) std::abort();
    if (!settings.List(0).empty()) std::abort();
    for (int list = 1; list < PPDParser::kPPDListCount; ++list) {
        for (const auto& entry : settings.List(list)) {
            if (entry->Kind() < 0 || entry->Kind() > 6) std::abort();
        }
    }
    return 0;
}
