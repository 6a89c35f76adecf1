// The soup blob comes from a cache file beside the PPD: any bytes must load
// or be refused without reading outside the blob.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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
    // A soup made text by text (each kept as bytes or units) that then keeps
    // its texts in its own blob answers each text and writes the same blob.
    model::CStrSoup made;
    made.AppendSoup(soup);
    const std::shared_ptr<std::uint8_t[]> own(new std::uint8_t[again.size()]);
    if (made.Serialize(own.get(), again.size()) != again.size()) __builtin_trap();
    if (made.Count() != 0 && made.KeepTextsIn(own, own.get(), again.size()) != 1) __builtin_trap();
    for (std::int32_t slot = 0; slot < made.Count(); ++slot) {
        if (std::u16string(made.GetString(slot)) != soup.GetString(slot)) __builtin_trap();
    }
    std::vector<std::uint8_t> kept(made.Serialize(nullptr, 0));
    if (made.Serialize(kept.data(), kept.size()) != again.size() || kept != again) __builtin_trap();
    return 0;
}
