// Constraint sections come from the cache file beside the PPD, and constraint
// blocks from the compiler: any bytes must load or be refused without reading
// outside them, and a block's sections are the same from a builder that knows
// every key and from one that knows only the statements' keys. A section that loads must write back
// to one that loads to the same table.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/constraints.h"

namespace {

// A few keys with options; slots 0-15 are the texts, so fuzzed statements
// name real keys and options often.
struct Model {
    model::CStrSoup soup;
    model::KVCache defaults;
    model::OptionForest options;
    Model() {
        const char16_t* texts[] = {u"*Duplex", u"None",   u"DuplexTumble", u"DuplexNoTumble",
                                   u"*Media",  u"Plain",  u"Glossy",       u"Transparency",
                                   u"*Page",   u"Letter", u"A4",           u"Tabloid",
                                   u"*Flag",   u"True",   u"False",        u"Off"};
        for (const char16_t* text : texts) soup.Intern(text);
        for (int key = 0; key < 16; key += 4) {
            options.SetData(key, model::CKeyData(key));
            for (int option = key + 1; option < key + 4; ++option) {
                const model::CKeyOldSetting setting(key, option);
                options.AddElement(key, model::COptData(&setting, -1, -1, -1));
            }
            const model::CKeyOldSetting def(key, key + 2);
            defaults.Set(&def);
        }
    }
};

std::vector<std::uint8_t> Serialized(const model::ConstraintTable& table) {
    std::vector<std::uint8_t> bytes(model::SerializeConstraints(table, nullptr, 0));
    bytes.resize(model::SerializeConstraints(table, bytes.data(), bytes.size()));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // An exact-size copy, so reading one byte past the input is caught.
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    model::ConstraintTable table;
    if (data[0] & 1) {
        // Built per input: a soup left for static destruction would lock
        // through platform state that is already gone.
        Model m;
        model::ConstraintBuilder builder(&m.soup, &m.defaults, &m.options);
        // A builder that looks only at the statements' keys makes the same
        // sections (and refuses the same blocks).
        std::vector<std::uint8_t> all[2];
        std::vector<std::uint8_t> ofBlock[2];
        const bool built =
            builder.BuildConstraintSections(bytes.data(), bytes.size(), all[0], all[1]);
        if (model::ConstraintBuilder::BuildSectionsOfBlock(&m.soup, &m.defaults, &m.options,
                                                           bytes.data(), bytes.size(), ofBlock[0],
                                                           ofBlock[1]) != built ||
            (built && (all[0] != ofBlock[0] || all[1] != ofBlock[1]))) {
            __builtin_trap();
        }
        builder.ReadPpdConstraints(table, bytes.data(), bytes.size());
        builder.FinishConstraintTable(table);
        model::ConstraintTable derived;
        builder.DeriveConstraintTable(table, derived, builder.PrintSizeMap(true));
        Serialized(derived);
        return 0;
    }
    if (!model::LoadConstraintSection(table, bytes.data(), bytes.size())) return 0;
    const std::vector<std::uint8_t> again = Serialized(table);
    if (again.empty()) return 0;  // more targets for one source than a record counts
    model::ConstraintTable loaded;
    if (!model::LoadConstraintSection(loaded, again.data(), again.size()) ||
        Serialized(loaded) != again) {
        __builtin_trap();
    }
    return 0;
}
