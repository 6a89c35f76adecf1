// A PPD's option model as plain (key, option) settings, built from its
// compiled list blocks and constraint block: enough for the constraint tables
// and the resolver without the setting classes. Shared by the constraint tests
// and the resolution benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/constraints.h"
#include "model/forest.h"
#include "model/keysetting.h"
#include "model/kvcache.h"
#include "model/ppdparser/reader.h"
#include "model/records.h"
#include "model/soup.h"

namespace model::testing {

struct ConstraintModel {
    CStrSoup soup;
    KVCache defaults;
    OptionForest options;
    ConstraintTable table;  // normalised, before derivation

    // Reads the PPD at path and compiles it. False when it cannot be read or
    // compiled.
    bool Load(const std::string& path) {
        PPDParser::CPPDSettings ppd;
        const std::u16string wide(path.begin(), path.end());
        if (ppd.Parse(wide.c_str()) != 1 || ppd.BuildLists() != 1) return false;
        // Reader lists in the order the cache loads its key sections.
        for (int list : {1, 2, 3, 6, 5, 4, 7}) {
            const std::size_t size = WriteListBlock(ppd, list, InternRecordText, &soup, nullptr, 0);
            if (size == 0) continue;
            std::vector<std::uint8_t> block(size);
            block.resize(WriteListBlock(ppd, list, InternRecordText, &soup, block.data(), size));
            AddKeys(block);
        }
        const std::size_t size = WriteConstraintsBlock(ppd, InternRecordText, &soup, nullptr, 0);
        std::vector<std::uint8_t> block(size);
        if (WriteConstraintsBlock(ppd, InternRecordText, &soup, block.data(), size) != size) {
            return false;
        }
        ConstraintBuilder builder(&soup, &defaults, &options);
        if (!builder.ReadPpdConstraints(table, block.data(), block.size())) return false;
        builder.FinishConstraintTable(table);
        return true;
    }

    // The section of the derived table (toPageSize: section 11).
    std::vector<std::uint8_t> Section(bool toPageSize) {
        ConstraintBuilder builder(&soup, &defaults, &options);
        ConstraintTable derived;
        builder.DeriveConstraintTable(table, derived, builder.PrintSizeMap(toPageSize));
        std::vector<std::uint8_t> section(SerializeConstraints(derived, nullptr, 0));
        section.resize(SerializeConstraints(derived, section.data(), section.size()));
        return section;
    }

    SoupSlotID Slot(const char16_t* text) const { return soup.Find(text); }

  private:
    void AddKeys(const std::vector<std::uint8_t>& block) {
        const std::size_t entries = ReadU32(block.data(), BlockHeader::kEntries);
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t offset = ReadU32(block.data(), BlockHeader::kSize + 4 * i);
            const KeyRecord record = KeyRecord::InBlock(block.data(), block.size(), offset);
            if (record.Bytes() == nullptr || record.Key().IsInvalid()) continue;
            const SoupSlotID key = record.Key();
            if (record.Kind() != kRecordOption) {
                const CKeyOldSetting plain(key, -1);
                defaults.Set(&plain);
                continue;
            }
            const SoupSlotID translation =
                record.Translation().IsValid() ? record.Translation() : key;
            options.SetData(key, CKeyData(key, translation, record.ValueList()));
            const int count = record.I16(RecordLayout::kOptCount);
            for (int row = 0; row < count; ++row) {
                const std::size_t at = RecordLayout::kOptRows + RecordLayout::kOptRowSize * row;
                const CKeyOldSetting option(key, record.I16(at));
                options.AddElement(key, COptData(&option, record.I16(at + 2), record.I16(at + 4),
                                                 record.I16(at + 6)));
            }
            const CKeyOldSetting plain(key, record.I16(RecordLayout::kOptDefault));
            defaults.Set(&plain);
        }
    }
};

}  // namespace model::testing
