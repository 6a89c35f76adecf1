// Dialog templates over arbitrary bytes: conversion, copy and merge must
// refuse a template that lies about its items or strings without reading past
// it, and whatever they return must measure as its own size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/dlgtemplates.h"

namespace {

void CheckMeasured(const DialogTemplateEx& result) {
    if (result.empty()) return;
    if (result.size() % 4 != 0 ||
        MeasureDialogTemplateEx(result.data(), result.size()) != result.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exact-size copies, so that reading one byte past a template is caught.
    std::vector<BYTE> whole(data, data + size);
    CheckMeasured(ToTemplateEx(whole.data(), whole.size()));
    if (size < 3) return 0;
    // The first byte splits the rest into a main and an inserted template; the
    // second names the anchor.
    std::size_t split = 2 + (size - 2) * data[0] / 256;
    std::vector<BYTE> main(data + 2, data + split);
    std::vector<BYTE> inserted(data + split, data + size);
    CheckMeasured(MergeDialogTemplates(main.data(), main.size(), inserted.data(), inserted.size(),
                                       data[1], data[1] & 1));
    return 0;
}
