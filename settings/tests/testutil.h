// Shared pieces of the setting tests: record bytes, a driver-state view and
// the two-call readers of the text producers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/kvcache.h"
#include "model/records.h"
#include "settings/keybase.h"

namespace settings::testing {

using Bytes = std::vector<std::uint8_t>;

// Keeps only the low byte of each UTF-16 unit, so only ASCII text keeps its meaning; the tests use
// it for trace messages and for the ASCII resources.
inline std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// Writes each value as two little-endian bytes, so 258 gives 02 01 and -1 gives FF FF; bits above
// the sixteenth are dropped.
inline Bytes Le16(std::initializer_list<int> fields) {
    Bytes out;
    for (int f : fields) {
        out.push_back(static_cast<std::uint8_t>(f & 0xFF));
        out.push_back(static_cast<std::uint8_t>((f >> 8) & 0xFF));
    }
    return out;
}

// A range record (kind 1) of key with minimum, maximum and default.
inline Bytes RangeRecord(SoupSlotID key, SoupSlotID invocation, double minimum, double maximum,
                         double value) {
    // Seven 16-bit fields, four 8-byte doubles and four zero bytes come to 14 + 32 + 4 = 50 bytes,
    // the value of the second field; -1 and 0 fill the fields these tests leave unset.
    Bytes bytes = Le16({1, 50, key.Value(), -1, 0, invocation.Value(), 3});
    // The doubles follow in the order minimum, maximum, 1.0, default.
    for (double d : {minimum, maximum, 1.0, value}) {
        std::uint8_t f[8];
        model::WriteF64(f, 0, d);
        bytes.insert(bytes.end(), f, f + 8);
    }
    bytes.insert(bytes.end(), 4, 0);
    return bytes;
}

// A configuration of a soup and a PPD path that names no real file.
struct TestCfg : model::CfgContext {
    CBaseSoup* GetSoup() const override { return soup; }
    const char16_t* GetPPDPath() const override { return u"/x/QZX.PPD"; }
    CBaseSoup* soup = nullptr;
};

// A driver-state view whose pointers the tests set directly; any pointer left null reads as
// absent, and the code page is fixed at 1252.
class TestState : public DrvStateView {
  public:
    CBaseSoup* GetSoup() const override { return soup; }
    OptionForest* GetOptionForest() const override { return forest; }
    UINT CodePage() const override { return 1252; }
    const model::CKeySetting* FindCurrentSetting(SoupSlotID key) const override {
        return current != nullptr ? current->Find(key) : nullptr;
    }
    model::KVCache* GetCurrentSettings() const override { return current; }
    model::KVCache* GetDefaultSettings() const override { return defaults; }
    const char16_t* GetPPDPath() const override { return ppdPath; }
    CBaseSoup* soup = nullptr;
    const char16_t* ppdPath = nullptr;
    OptionForest* forest = nullptr;
    model::KVCache* current = nullptr;
    model::KVCache* defaults = nullptr;
};

// Reads a narrow or wide producer with the two-call protocol; "<none>" when
// it yields nothing.
template <class Char, class Producer>
std::basic_string<Char> TwoCall(Producer produce) {
    const unsigned n = produce(static_cast<Char*>(nullptr), 0u);
    if (n == 0) return {'<', 'n', 'o', 'n', 'e', '>'};
    std::basic_string<Char> out(n, Char(0));
    const unsigned written = produce(out.data(), n);
    if (written == 0) return {'<', 'n', 'o', 'n', 'e', '>'};
    // Cuts the string at its first NUL, which drops the terminator the producer wrote and any
    // unused tail.
    out.resize(std::basic_string<Char>(out.c_str()).size());
    return out;
}

inline std::string FeatureA(const CKeyBaseSetting& s, const DrvStateView* state) {
    return TwoCall<char>([&](char* out, unsigned n) { return s.GetFeatureA(state, out, n); });
}
inline std::u16string FeatureW(const CKeyBaseSetting& s, const DrvStateView* state) {
    return TwoCall<char16_t>(
        [&](char16_t* out, unsigned n) { return s.GetFeatureW(state, out, n); });
}
inline std::string CommentA(const CKeyBaseSetting& s, const DrvStateView* state) {
    return TwoCall<char>([&](char* out, unsigned n) { return s.GetCommentA(state, out, n); });
}
inline std::u16string CommentW(const CKeyBaseSetting& s, const DrvStateView* state) {
    return TwoCall<char16_t>(
        [&](char16_t* out, unsigned n) { return s.GetCommentW(state, out, n); });
}

inline std::u16string Text(const model::CKeySetting& s, CBaseSoup* soup) {
    const unsigned n = s.GetText(soup, nullptr, 0);
    std::u16string out(n, u'\0');
    if (n != 0) {
        EXPECT_EQ(s.GetText(soup, out.data(), n), n);
    }
    return out;
}

}  // namespace settings::testing
