#include "model/constraints.h"

#include <limits>
#include <set>
#include <vector>

#include "model/keytable.h"
#include "model/records.h"

namespace model {

namespace {

// Constraint block (the compiled statements): the record of one statement
// kind is an i16 kind, a u32 count and count entries of four i16 slots.
constexpr std::size_t kStatementCount = 2;
constexpr std::size_t kStatementRows = 6;
constexpr std::size_t kStatementRowSize = 8;

// The options a side of a statement stands for: the named option when the
// key lists it, else every option of the key in list order.
std::vector<SoupSlotID> ExpandOptions(const OptionForest& options, const SlotPair& pair) {
    std::vector<SoupSlotID> result;
    const OptionForest::List* list = options.FindList(pair.first);
    if (list == nullptr) return result;
    if (pair.second.IsValid() && options.FindElement(pair.first, pair.second) != nullptr) {
        result.push_back(pair.second);
        return result;
    }
    result.reserve(list->size());
    for (const COptData& option : *list) result.push_back(option.GetOption());
    return result;
}

bool HasTargets(const ConstraintTable::Iterator& it) {
    return it->second.list != nullptr && !it->second.list->empty();
}

void Invert(const ConstraintTable& from, ConstraintTable& to) {
    to.Clear();
    for (auto it = from.Begin(); it != from.End(); ++it) {
        if (it->second.list == nullptr) continue;
        for (const COptConstraints& target : *it->second.list) {
            to.SetData(target, target.first);
            to.AddElement(target, COptConstraints(it->first.first, it->first.second));
        }
    }
}

}  // namespace

ConstraintBuilder::ConstraintBuilder(CBaseSoup* soup, const KVCache* defaults,
                                     const OptionForest* options)
    : soup_(soup), defaults_(defaults), options_(options) {
    false_ = soup_ != nullptr ? soup_->GetPredefinedSlot(QZ_PROP_FALSE, true) : SoupSlotID(-1);
    none_ = soup_ != nullptr ? soup_->GetPredefinedSlot(QZ_PROP_NONE, true) : SoupSlotID(-1);
    off_ = soup_ != nullptr ? soup_->GetPredefinedSlot(QZ_PROP_OFF, true) : SoupSlotID(-1);
}

bool ConstraintBuilder::NamesKey(SoupSlotID slot) const {
    return slot.IsValid() && defaults_ != nullptr && defaults_->Find(slot) != nullptr;
}

bool ConstraintBuilder::Lists(const SlotPair& pair) const {
    return pair.second.IsValid() && options_ != nullptr &&
           options_->FindElement(pair.first, pair.second) != nullptr;
}

bool ConstraintBuilder::IsOffOption(SoupSlotID key, SoupSlotID option) const {
    if (option.IsInvalid()) return false;
    if (option == false_ || option == none_ || option == off_) return true;
    const CKeySetting* setting = defaults_ != nullptr ? defaults_->Find(key) : nullptr;
    return setting != nullptr && setting->GetOption() == option;
}

void ConstraintBuilder::ExpandAllOptions(ConstraintTable& to, const SlotPair& source,
                                         SoupSlotID targetKey) const {
    const OptionForest::List* list = options_ != nullptr ? options_->FindList(targetKey) : nullptr;
    if (list == nullptr) return;
    bool skipped = false;
    for (const COptData& option : *list) {
        if (!skipped && IsOffOption(targetKey, option.GetOption())) {
            skipped = true;
            continue;
        }
        to.AddElement(source, COptConstraints(targetKey, option.GetOption()));
    }
}

void ConstraintBuilder::AddConstraintPair(ConstraintTable& table, const SlotPair& source,
                                          const SlotPair& target) const {
    if (options_ == nullptr) return;
    const std::vector<SoupSlotID> sources = ExpandOptions(*options_, source);
    const std::vector<SoupSlotID> targets = ExpandOptions(*options_, target);
    for (SoupSlotID a : sources) {
        for (SoupSlotID b : targets) {
            table.SetData({source.first, a}, source.first);
            table.AddElement({source.first, a}, COptConstraints(target.first, b));
        }
    }
}

bool ConstraintBuilder::ReadPpdConstraints(ConstraintTable& table, const std::uint8_t* block,
                                           std::size_t size) const {
    if (block == nullptr || size < BlockHeader::kSize) return false;
    const std::size_t tableOffset = ReadU32(block, BlockHeader::kTableOffset);
    const std::size_t entries = ReadU32(block, BlockHeader::kEntries);
    if (tableOffset > size || entries > (size - tableOffset) / 4) return false;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t offset = ReadU32(block, tableOffset + 4 * i);
        if (offset == 0) continue;
        if (offset > size || size - offset < kStatementRows) return false;
        const std::uint8_t* record = block + offset;
        const std::size_t count = ReadU32(record, kStatementCount);
        if (count > (size - offset - kStatementRows) / kStatementRowSize) return false;
        for (std::size_t row = 0; row < count; ++row) {
            const std::size_t at = kStatementRows + row * kStatementRowSize;
            SoupSlotID key1 = ReadI16(record, at);
            SoupSlotID option1 = ReadI16(record, at + 2);
            SoupSlotID key2 = ReadI16(record, at + 4);
            SoupSlotID option2 = ReadI16(record, at + 6);
            if (key1.IsInvalid() || option1.IsInvalid() || !NamesKey(key1)) continue;
            if (NamesKey(option1)) {
                // No first option: *Key1 *Key2 [Option2].
                option2 = key2;
                key2 = option1;
                option1 = -1;
            }
            if (NamesKey(key2)) AddConstraintPair(table, {key1, option1}, {key2, option2});
        }
    }
    return true;
}

void ConstraintBuilder::Compress(ConstraintTable& from, ConstraintTable& to) const {
    to.Clear();
    if (options_ == nullptr) return;
    for (auto it = from.Begin(); it != from.End(); ++it) {
        if (!HasTargets(it)) continue;
        const SlotPair source = it->first;
        std::map<SoupSlotID, std::set<SoupSlotID>> byKey;
        for (const COptConstraints& target : *it->second.list)
            byKey[target.first].insert(target.second);
        from.RemoveElements(source);
        for (const auto& [key, set] : byKey) {
            const OptionForest::List* list = options_->FindList(key);
            if (list == nullptr) continue;
            to.SetData(source, source.first);
            if (set.size() < list->size()) {
                for (SoupSlotID option : set) to.AddElement(source, COptConstraints(key, option));
            } else {
                to.AddElement(source, COptConstraints(key, -1));
            }
        }
    }
}

void ConstraintBuilder::Expand(const ConstraintTable& from, ConstraintTable& to) const {
    to.Clear();
    for (auto it = from.Begin(); it != from.End(); ++it) {
        if (!HasTargets(it) || !Lists(it->first)) continue;
        to.SetData(it->first, it->first.first);
        for (const COptConstraints& target : *it->second.list) {
            if (target.second.IsInvalid()) {
                ExpandAllOptions(to, it->first, target.first);
            } else if (Lists(target)) {
                to.AddElement(it->first, target);
            }
        }
    }
}

void ConstraintBuilder::FinishConstraintTable(ConstraintTable& table) const {
    ConstraintTable scratch;
    Compress(table, scratch);
    Invert(scratch, table);
    Compress(table, scratch);
    Expand(scratch, table);
    Invert(table, scratch);
    Expand(scratch, table);
}

void ConstraintBuilder::DeriveConstraintTable(const ConstraintTable& from, ConstraintTable& to,
                                              const ConstraintKeyMap& map) const {
    to.Clear();
    const auto moved = [&map](SoupSlotID key) {
        auto it = map.find(key);
        return it != map.end() ? it->second : key;
    };
    for (auto it = from.Begin(); it != from.End(); ++it) {
        if (!HasTargets(it) || !Lists(it->first)) continue;
        const SlotPair source{moved(it->first.first), it->first.second};
        to.SetData(source, source.first);
        for (const COptConstraints& target : *it->second.list) {
            if (Lists(target))
                to.AddElement(source, COptConstraints(moved(target.first), target.second));
        }
    }
}

ConstraintKeyMap ConstraintBuilder::PrintSizeMap(bool toPageSize) const {
    if (soup_ == nullptr) return {};
    const SoupSlotID pageSize = soup_->GetPredefinedSlot(QZ_PROP_PAGESIZE, true);
    const SoupSlotID printSize = soup_->GetPredefinedSlot(QZ_PROP_PRINTSIZE, true);
    if (toPageSize) return {{printSize, pageSize}};
    return {{pageSize, printSize}};
}

std::size_t SerializeConstraints(const ConstraintTable& table, std::uint8_t* buffer,
                                 std::size_t size) {
    using S = ConstraintSection;
    std::size_t needed = S::kEmptySize;
    for (auto it = table.Begin(); it != table.End(); ++it) {
        if (!HasTargets(it)) continue;
        if (it->second.list->size() >
            static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
            return 0;
        }
        needed += S::kRecordHead + S::kTargetSize * it->second.list->size();
    }
    if (buffer == nullptr) return needed;
    if (size < S::kEmptySize) return 0;

    std::size_t at = S::kEmptySize;
    std::uint32_t records = 0;
    for (auto it = table.Begin(); it != table.End(); ++it) {
        if (!HasTargets(it)) continue;
        const auto& list = *it->second.list;
        const std::size_t length = S::kRecordHead + S::kTargetSize * list.size();
        if (size - at < length) break;
        WriteI16(buffer, at, static_cast<std::int16_t>(list.size()));
        WriteI32(buffer, at + 2, it->first.first.Value());
        WriteI32(buffer, at + 6, it->first.second.Value());
        std::size_t target = at + S::kRecordHead;
        for (const COptConstraints& pair : list) {
            WriteI32(buffer, target, pair.first.Value());
            WriteI32(buffer, target + 4, pair.second.Value());
            target += S::kTargetSize;
        }
        at += length;
        ++records;
    }
    for (std::size_t i = 0; i < S::kHeaderSize; ++i) buffer[i] = 0;
    WriteU16(buffer, S::kTag, 0);
    WriteU32(buffer, S::kTableOffset, static_cast<std::uint32_t>(S::kTable));
    WriteU32(buffer, S::kTotal, static_cast<std::uint32_t>(at));
    WriteU32(buffer, S::kEntries, 1);
    WriteU32(buffer, S::kTable, static_cast<std::uint32_t>(S::kBlock));
    WriteI16(buffer, S::kBlock + S::kBlockTag, S::kBlockTagValue);
    WriteU32(buffer, S::kBlock + S::kBlockCount, records);
    return at;
}

bool LoadConstraintSection(ConstraintTable& table, const std::uint8_t* section, std::size_t size) {
    using S = ConstraintSection;
    if (section == nullptr || size < S::kHeaderSize) return false;
    // Sections come from the cache file: every count and offset is checked
    // against the bytes actually there.
    if (ReadU32(section, S::kTotal) > size) return false;
    const std::size_t tableOffset = ReadU32(section, S::kTableOffset);
    const std::size_t entries = ReadU32(section, S::kEntries);
    if (tableOffset > size || entries > (size - tableOffset) / 4) return false;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t block = ReadU32(section, tableOffset + 4 * i);
        if (block > size || size - block < S::kBlockHead) return false;
        const std::size_t records = ReadU32(section, block + S::kBlockCount);
        std::size_t at = block + S::kBlockHead;
        for (std::size_t r = 0; r < records; ++r) {
            if (size - at < S::kRecordHead) return false;
            const std::int16_t count = ReadI16(section, at);
            if (count < 1) return false;
            const std::size_t length =
                S::kRecordHead + S::kTargetSize * static_cast<std::size_t>(count);
            if (size - at < length) return false;
            const SlotPair source{ReadI32(section, at + 2), ReadI32(section, at + 6)};
            table.SetData(source, source.first);
            // One lookup of the source for all its targets.
            ConstraintTable::List targets;
            targets.reserve(static_cast<std::size_t>(count));
            for (std::size_t t = at + S::kRecordHead; t < at + length; t += S::kTargetSize) {
                targets.emplace_back(ReadI32(section, t), ReadI32(section, t + 4));
            }
            table.AppendElements(source, targets);
            at += length;
        }
    }
    return true;
}

}  // namespace model
