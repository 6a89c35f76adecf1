// What a configuration holds, compared between two of them: a fresh build and
// one loaded from the cache the build wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "model/cfgsettings.h"
#include "samples/testing/cfg_config.h"

namespace model::testing {

// Renders a constraint forest as "[a,b] x:y ...;" per node, in iteration order. Two forests give
// equal strings only when their key pairs, element pairs and order all agree. A node without a
// list adds only its key pair.
template <class Forest>
std::string DescribeForest(const Forest& forest) {
    std::string out;
    for (auto it = forest.Begin(); it != forest.End(); ++it) {
        out += "[" + std::to_string(it->first.first.Value()) + "," +
               std::to_string(it->first.second.Value()) + "]";
        if (it->second.list) {
            for (const auto& element : *it->second.list) {
                out += " " + std::to_string(element.first.Value()) + ":" +
                       std::to_string(element.second.Value());
            }
        }
        out += ";";
    }
    return out;
}

// Each key is followed by its own translation and value list when it has data, then
// option/translation/invocation for every option in its list. This way a difference in any of them
// shows in the string.
inline std::string DescribeOptions(const OptionForest& forest) {
    std::string out;
    for (auto it = forest.Begin(); it != forest.End(); ++it) {
        out += std::to_string(it->first.Value());
        if (it->second.data) {
            out += "(" + std::to_string(it->second.data->Translation().Value()) + "," +
                   std::to_string(it->second.data->ValueList().Value()) + ")";
        }
        if (it->second.list) {
            for (const COptData& option : *it->second.list) {
                out += " " + std::to_string(option.GetOption().Value()) + "/" +
                       std::to_string(option.Translation().Value()) + "/" +
                       std::to_string(option.Invocation().Value());
            }
        }
        out += ";";
    }
    return out;
}

// One "key=option;" per key of the map. A key whose GetAt gives null prints -2, so a missing
// setting still shows up in the text instead of being dereferenced.
inline std::string DescribeSettings(const KVCache& cache) {
    std::string out;
    for (auto it = cache.MapBegin(); it != cache.MapEnd(); ++it) {
        const CKeySetting* setting = cache.GetAt(it);
        out += std::to_string(it->first.Value()) + "=" +
               std::to_string(setting != nullptr ? setting->GetOption().Value() : -2) + ";";
    }
    return out;
}

// Same sections, settings, options, constraints and language.
inline void ExpectSameConfiguration(CfgSettings& a, CfgSettings& b, const std::string& what) {
    // Sections are compared byte for byte. The size and null checks are ASSERTs, so memcmp only
    // runs on two non-null sections of equal size.
    for (int id = 0; id < kCfgSectionCount; ++id) {
        std::uint32_t sizeA = 0;
        std::uint32_t sizeB = 0;
        const std::uint8_t* bytesA = a.GetSection(id, &sizeA);
        const std::uint8_t* bytesB = b.GetSection(id, &sizeB);
        ASSERT_EQ(sizeA, sizeB) << what << " section " << id;
        ASSERT_EQ(bytesA == nullptr, bytesB == nullptr) << what << " section " << id;
        if (bytesA != nullptr) {
            EXPECT_EQ(std::memcmp(bytesA, bytesB, sizeA), 0) << what << " section " << id;
        }
    }
    ASSERT_NE(a.GetKVCache(), nullptr) << what;
    ASSERT_NE(b.GetKVCache(), nullptr) << what;
    EXPECT_EQ(DescribeSettings(*a.GetKVCache()), DescribeSettings(*b.GetKVCache())) << what;
    EXPECT_EQ(DescribeOptions(*a.GetOptionForest()), DescribeOptions(*b.GetOptionForest())) << what;
    // Both constraint forests are compared, and each must exist on both sides first because
    // DescribeForest dereferences them.
    for (int flag : {1, 0}) {
        ASSERT_NE(a.GetConstraints(flag), nullptr) << what;
        ASSERT_NE(b.GetConstraints(flag), nullptr) << what;
        EXPECT_EQ(DescribeForest(*a.GetConstraints(flag)), DescribeForest(*b.GetConstraints(flag)))
            << what;
    }
    EXPECT_EQ(a.GetCodePage(), b.GetCodePage()) << what;
    EXPECT_EQ(a.GetLangId(), b.GetLangId()) << what;
    // Null is checked first because building a std::u16string from a null pointer is undefined.
    ASSERT_NE(a.GetLanguageCode(), nullptr) << what;
    ASSERT_NE(b.GetLanguageCode(), nullptr) << what;
    EXPECT_EQ(std::u16string(a.GetLanguageCode()), std::u16string(b.GetLanguageCode())) << what;
}

}  // namespace model::testing
