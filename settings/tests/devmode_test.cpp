/*
 * Checks the private block's header, checksum, views and the DevMode entry point over a
 * configuration that serves a fixed default payload and refuses any payload whose first byte is
 * 0xFF. Block assembles the 16-byte header by hand (total size, signature, version 1, payload
 * checksum, each a little-endian u32), so the library's output is compared with an independently
 * built layout. A view turns invalid when any header field, the payload or the configuration's
 * verdict disagrees, and OemDevMode answers such input blocks with the defaults.
 */
#include "settings/devmode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/print/com.h"

namespace {

using settings::CDevmode;
using settings::DevmodeChecksum;
using settings::OemDevMode;

// Defaults of a given payload; a payload is accepted unless its first byte is
// 0xFF (standing for an option id the configuration does not know).
class FakeConfig : public settings::DevmodeConfig {
  public:
    explicit FakeConfig(std::vector<std::uint8_t> defaults) : defaults_(std::move(defaults)) {}
    // An empty defaults vector answers a null payload with size 0, which the library treats as a
    // model with no block settings.
    const std::uint8_t* GetDefaultPayload(std::uint32_t* size) override {
        *size = static_cast<std::uint32_t>(defaults_.size());
        return defaults_.empty() ? nullptr : defaults_.data();
    }
    // Reads only the first byte, so callers must pass a payload of at least one byte.
    bool AcceptsPayload(const std::uint8_t* payload, std::uint32_t) override {
        return payload[0] != 0xFF;
    }

  private:
    std::vector<std::uint8_t> defaults_;
};

std::vector<std::uint8_t> Block(std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> b(16 + payload.size());
    // Field order matches the header: total size (16 plus payload), signature, version, checksum.
    // For payload {'a','b','c'} this gives size 19 and checksum 0x1B00.
    const std::uint32_t fields[4] = {static_cast<std::uint32_t>(b.size()), 0x515A5849u, 1,
                                     DevmodeChecksum(payload.data(), payload.size())};
    // Each field is written low byte first, so 0x515A5849 lands as 49 58 5A 51.
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 4; ++i) b[4 * f + i] = static_cast<std::uint8_t>(fields[f] >> (8 * i));
    std::copy(payload.begin(), payload.end(), b.begin() + 16);
    return b;
}

TEST(DevmodeChecksum, Vectors) {
    struct Case {
        const char* bytes;
        std::uint32_t sum;
    };
    const Case cases[] = {
        {"", 0},
        {"a", 0x61},
        {"abc", 0x00001B00},
        {"\x01\x02", 0x0B},
        // Wraps modulo 2^32 without losing the low bits.
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 0xA2BF0E97u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            DevmodeChecksum(reinterpret_cast<const std::uint8_t*>(c.bytes), std::strlen(c.bytes)),
            c.sum)
            << c.bytes;
    }
}

// Three payload bytes give a 19-byte block, so a buffer of 18 or 0 bytes must be refused rather
// than cut.
TEST(Devmode, DefaultBlockGoldenBytes) {
    FakeConfig cfg({'a', 'b', 'c'});
    EXPECT_EQ(settings::GetPrivateDevmodeSize(&cfg), 19u);
    std::vector<std::uint8_t> out(19, 0xEE);
    ASSERT_TRUE(settings::WriteDefaultDevmode(out.data(), 19, &cfg));
    const std::vector<std::uint8_t> golden = {0x13, 0, 0,    0,    0x49, 0x58, 0x5A, 0x51, 1,  0,
                                              0,    0, 0x00, 0x1B, 0,    0,    'a',  'b',  'c'};
    EXPECT_EQ(out, golden);
    // Block must agree byte for byte with the library's writer, which pins both against the same
    // golden layout.
    EXPECT_EQ(Block({'a', 'b', 'c'}), golden);
    CDevmode view(out.data(), 19, &cfg);
    EXPECT_TRUE(view.IsValid());
    EXPECT_EQ(view.GetTotalSize(), 19u);
    EXPECT_EQ(view.GetPayloadSize(), 3u);
    EXPECT_FALSE(settings::WriteDefaultDevmode(out.data(), 18, &cfg));
    EXPECT_FALSE(settings::WriteDefaultDevmode(out.data(), 0, &cfg));
}

TEST(Devmode, UnusableViewsAnswerEmpty) {
    FakeConfig cfg({1, 2, 3});
    FakeConfig empty({});
    std::vector<std::uint8_t> b = Block({1, 2, 3});
    auto expectUnusable = [](const CDevmode& view) {
        EXPECT_EQ(view.GetPayload(), nullptr);
        EXPECT_EQ(view.GetTotalSize(), 0u);
        EXPECT_FALSE(view.IsValid());
    };
    // A view is unusable with a null block, no configuration, a buffer shorter than the header's
    // total size, or a configuration without defaults.
    expectUnusable(CDevmode(nullptr, 19, &cfg));
    expectUnusable(CDevmode(b.data(), 19, nullptr));
    expectUnusable(CDevmode(b.data(), 18, &cfg));
    expectUnusable(CDevmode(b.data(), 19, &empty));
    CDevmode cut(b.data(), 18, &cfg);
    // A view over a cut block cannot reseal it, since its checksum would cover bytes outside the
    // buffer.
    EXPECT_FALSE(cut.UpdateChecksum());
}

TEST(Devmode, DamagedBlocksAreInvalid) {
    FakeConfig cfg({1, 2, 3, 4});
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"size", 0, 19},       {"signature", 5, 0x59}, {"version", 8, 2},
        {"checksum", 12, 0x7}, {"payload", 17, 0x42},  {"unknown id", 16, 0xFF},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> b = Block({1, 2, 3, 4});
        ASSERT_TRUE(CDevmode(b.data(), 20, &cfg).IsValid());
        b[c.offset] = c.value;
        // Resealing after setting 0xFF leaves a block whose header and checksum hold, so only the
        // configuration's refusal can make it invalid.
        if (std::string(c.what) == "unknown id") CDevmode(b.data(), 20, &cfg).UpdateChecksum();
        EXPECT_FALSE(CDevmode(b.data(), 20, &cfg).IsValid()) << c.what;
    }
}

TEST(Devmode, CopyFrom) {
    FakeConfig cfg({1, 2});
    std::vector<std::uint8_t> a = Block({7, 8});
    std::vector<std::uint8_t> b = Block({1, 2});
    CDevmode va(a.data(), 18, &cfg);
    CDevmode vb(b.data(), 18, &cfg);
    // Copying a view onto itself is refused.
    EXPECT_FALSE(va.CopyFrom(va));
    EXPECT_TRUE(vb.CopyFrom(va));
    EXPECT_EQ(a, b);
    // The source now fails its checksum, so the copy is refused and b keeps the 7 it took from the
    // earlier copy.
    a[16] = 9;  // checksum now wrong
    EXPECT_FALSE(vb.CopyFrom(va));
    EXPECT_EQ(b[16], 7);
}

struct MergeFixture : testing::Test {
    FakeConfig cfg{{1, 2, 3}};
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(64, 0xEE);
    OEMDMPARAM p{};
    // pPublicDMIn stays null unless a test sets it, so the input block is bounded only by its own
    // header.
    HRESULT Call(DWORD mode, void* in, DWORD size) {
        p.pOEMDMIn = in;
        p.pOEMDMOut = out.data();
        p.cbBufSize = size;
        return OemDevMode(mode, &p, &cfg);
    }
    // Only the first 19 bytes are compared; the rest of the 64-byte buffer keeps 0xEE.
    std::vector<std::uint8_t> Out() const { return {out.begin(), out.begin() + 19}; }
};

TEST_F(MergeFixture, SizeDefaultAndMerge) {
    EXPECT_EQ(Call(OEMDM_SIZE, nullptr, 0), S_OK);
    EXPECT_EQ(p.cbBufSize, 19u);
    EXPECT_EQ(Call(OEMDM_DEFAULT, nullptr, 19), S_OK);
    EXPECT_EQ(Out(), Block({1, 2, 3}));

    std::vector<std::uint8_t> mine = Block({4, 5, 6});
    // The buffer offers 64 bytes but the answered size is the block's 19.
    EXPECT_EQ(Call(OEMDM_MERGE, mine.data(), 64), S_OK);
    EXPECT_EQ(p.cbBufSize, 19u);
    EXPECT_EQ(Out(), mine);

    for (std::vector<std::uint8_t> bad :
         {Block({4, 5}), Block({4, 5, 6, 7}), Block({0xFF, 0, 0})}) {
        std::fill(out.begin(), out.end(), 0xEE);
        EXPECT_EQ(Call(OEMDM_CONVERT, bad.data(), 64), S_OK);
        EXPECT_EQ(Out(), Block({1, 2, 3}));
    }
    // A mode the entry point does not handle still answers S_OK.
    EXPECT_EQ(Call(99, nullptr, 0), S_OK);
}

TEST_F(MergeFixture, MergeInPlaceKeepsAValidBlock) {
    std::vector<std::uint8_t> mine = Block({4, 5, 6});
    std::copy(mine.begin(), mine.end(), out.begin());
    // Input and output share one buffer; a valid block must survive being merged onto itself.
    EXPECT_EQ(Call(OEMDM_MERGE, out.data(), 19), S_OK);
    EXPECT_EQ(Out(), mine);
}

TEST_F(MergeFixture, InputBoundedByThePublicDevmode) {
    // A block that claims the right size but is cut by the end of the
    // DEVMODE's private area is not read past it.
    std::vector<std::uint8_t> dm(sizeof(DEVMODEW) + 10);
    auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
    pub->dmSize = sizeof(DEVMODEW);
    pub->dmDriverExtra = 10;
    std::vector<std::uint8_t> mine = Block({4, 5, 6});
    std::copy(mine.begin(), mine.begin() + 10, dm.begin() + sizeof(DEVMODEW));
    p.pPublicDMIn = pub;
    // Only 10 of the header's 19 bytes lie in the private area after the public DEVMODE, so the
    // merge must write the defaults.
    EXPECT_EQ(Call(OEMDM_MERGE, dm.data() + sizeof(DEVMODEW), 19), S_OK);
    EXPECT_EQ(Out(), Block({1, 2, 3}));
}

TEST_F(MergeFixture, Failures) {
    for (DWORD mode : {OEMDM_DEFAULT, OEMDM_CONVERT, OEMDM_MERGE}) {
        SetLastError(0);
        // With a buffer one byte short of the 19-byte block, every writing mode fails and sets the
        // last error.
        EXPECT_EQ(Call(mode, nullptr, 18), E_FAIL) << mode;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SetLastError(0);
    EXPECT_EQ(OemDevMode(OEMDM_SIZE, nullptr, &cfg), E_FAIL);
    EXPECT_EQ(OemDevMode(OEMDM_SIZE, &p, nullptr), E_FAIL);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Success is reported only for a block written.
    p.pOEMDMOut = nullptr;
    p.cbBufSize = 19;
    // A null output buffer fails even when the size would fit.
    EXPECT_EQ(OemDevMode(OEMDM_DEFAULT, &p, &cfg), E_FAIL);
}

TEST(Devmode, WithoutBlockSettings) {
    FakeConfig cfg({});
    std::vector<std::uint8_t> out(32, 0xEE);
    OEMDMPARAM p{};
    p.pOEMDMOut = out.data();
    EXPECT_EQ(OemDevMode(OEMDM_SIZE, &p, &cfg), S_OK);
    EXPECT_EQ(p.cbBufSize, 0u);
    p.cbBufSize = 32;
    // With no block settings, DEFAULT succeeds without touching the buffer, as the unchanged 0xEE
    // bytes show.
    EXPECT_EQ(OemDevMode(OEMDM_DEFAULT, &p, &cfg), S_OK);
    EXPECT_EQ(out, std::vector<std::uint8_t>(32, 0xEE));
}

}  // namespace
