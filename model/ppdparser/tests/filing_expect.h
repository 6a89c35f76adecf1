// Checks on filed entries, shared by the reader's tests and the sample model's.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "model/ppdparser/reader.h"

namespace PPDParser {

// Scans the list in order and returns the first entry whose name matches exactly, or null when
// none does.
inline const CPPDEntry* FindEntry(const CPPDSettings& settings, int list,
                                  const std::u16string& name) {
    for (const auto& entry : settings.List(list)) {
        if (entry->Name() == name) return entry;
    }
    return nullptr;
}

struct ExpectedEntry {
    int list;
    const char16_t* name;
    std::int32_t kind;
    std::size_t options;
};

// A missing entry ends the whole call through ASSERT_NE, so the entries after it in expected are
// not checked.
inline void ExpectEntries(const CPPDSettings& settings,
                          std::initializer_list<ExpectedEntry> expected) {
    for (const ExpectedEntry& e : expected) {
        const std::u16string name(e.name);
        // Narrows each character to char by truncation, which keeps only ASCII text readable in
        // the trace.
        SCOPED_TRACE(std::string(name.begin(), name.end()));  // keywords are ASCII
        const CPPDEntry* entry = FindEntry(settings, e.list, name);
        ASSERT_NE(entry, nullptr) << "list " << e.list;
        EXPECT_EQ(entry->Kind(), e.kind);
        EXPECT_EQ(entry->Options().size(), e.options);
    }
}

}  // namespace PPDParser
