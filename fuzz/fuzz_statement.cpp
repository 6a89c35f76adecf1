// Statements one by one over arbitrary bytes: the first byte picks the
// language (and so the code page lines are widened with); every statement
// read is well formed, and reading always ends.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/ppdparser/ppdio.h"
#include "model/ppdparser/reader.h"

namespace {

const char16_t* const kLanguages[] = {u"English", u"Japanese", u"Korean", u"Chinese",
                                      u"Russian", u"Polish",   u"Unknown"};

bool IsWellFormed(const PPDParser::PPDStatement& s) {
    if (s.KeywordWritten().empty() || s.KeywordWritten()[0] != u'*') return false;
    if (s.Keyword().empty() || s.Keyword()[0] != u'*') return false;
    if (s.valueKind < 0 || s.valueKind > 7) return false;
    if (s.validity != 0 && s.validity != 2 && s.validity != 3) return false;
    if (s.listIndex < 0 || s.listIndex > 7) return false;
    if (s.PrefixClass() < 0 || s.PrefixClass() > 3) return false;
    return s.valueParts >= 0 && (s.valueParts != 0 || s.Value().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    PPDParser::CPPDSettings settings;
    settings.SetLanguage(kLanguages[data[0] % (sizeof kLanguages / sizeof kLanguages[0])]);
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    PPDParser::CMemIO io(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    for (std::size_t calls = 0; io.GetStatus() == 0; ++calls) {
        if (calls > size) std::abort();  // every statement consumes at least one line
        const PPDParser::PPDStatement* statement = nullptr;
        if (!settings.ParseStatement(io, statement)) break;
        if (statement != nullptr && !IsWellFormed(*statement)) std::abort();
    }
    return 0;
}
