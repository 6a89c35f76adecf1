// Res.xml descriptions over arbitrary bytes: the reader must take any file
// without network access or entity expansion, and every record it fills must
// hold terminated texts within their fields.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "integration/pictures/printerimage.h"

namespace {

bool Terminated(const char16_t* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (text[i] == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/fuzz_resxml_" + std::to_string(::getpid()) + ".xml";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::u16string wide(path.begin(), path.end());
    CXMLParser parser(wide.c_str());
    parser.GetOEMBitmapId(u"IDB_LOGO");
    int count = parser.ReadBitmapEntries(nullptr);
    if (count <= 0) return 0;
    PrinterBitmapInfo info;
    info.records.resize(static_cast<std::size_t>(count));
    if (parser.ReadBitmapEntries(info.records.data(), &info) != count) std::abort();
    for (const auto& r : info.records)
        for (std::int32_t i = 0; r.conditions && i < r.conditionCount; ++i)
            if (!Terminated(r.conditions[i].feature, 129) ||
                !Terminated(r.conditions[i].option, 129))
                std::abort();
    return 0;
}
