// One text of a setting through its two-call protocol: the size, then the
// text into a block one element longer and ended there.
#pragma once

#include <string>
#include <vector>

namespace psrender {

template <class Get>
std::u16string WideText(Get get) {
    const unsigned count = get(nullptr, 0);
    if (count == 0) return {};
    std::vector<char16_t> buffer(count + 1, u'\0');
    if (get(buffer.data(), count) == 0) return {};
    return std::u16string(buffer.data());
}

template <class Get>
std::string NarrowText(Get get) {
    const unsigned size = get(nullptr, 0);
    if (size == 0) return {};
    std::vector<char> buffer(size + 1, '\0');
    if (get(buffer.data(), size) == 0) return {};
    return std::string(buffer.data());
}

}  // namespace psrender
