// The soup blob comes from a cache file beside the PPD: any bytes must load
// or be refused without reading outside the blob.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/soup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    model::CStrSoup soup;
    // An exact-size copy, so reading one byte past the blob is caught.
    std::vector<std::uint8_t> blob(data, data + size);
    if (soup.Deserialize(blob.data(), blob.size()) != 1) return 0;
    std::vector<std::uint8_t> again(soup.Serialize(nullptr, 0));
    soup.Serialize(again.data(), again.size());
    model::CStrSoup copy;
    if (copy.Deserialize(again.data(), again.size()) != 1 || copy.Count() != soup.Count())
        __builtin_trap();
    return 0;
}
