// The private block over the sample model as a driver installs it (the PPD,
// its include and its language module): the bytes of its default block, the
// driver's call order, and blocks from elsewhere that must fall back to the
// defaults without touching the configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/cfgsettings.h"
#include "model/kvcache.h"
#include "model/records.h"
#include "platform/base/root.h"
#include "platform/print/com.h"
#include "platform/testing/child.h"
#include "samples/tests/cfg_compare.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"
#include "settings/mmedia.h"
#include "settings/note.h"
#include "settings/watermark.h"

namespace settings {
namespace {

namespace fs = std::filesystem;
using model::testing::Config;
using Bytes = std::vector<std::uint8_t>;

// The lines of the sample's keys whose texts its block carries as ids of its
// own texts, and of that carrier. Without them every note travels as its
// characters: the tests that pin the block byte by byte read that model.
constexpr const char* kBlockTextLines[] = {"CustomPrintSize", "~QZSimulation", "QZXUI_MixedMedia",
                                           "QZBlockTexts", "QZ_WatermarkStr"};
// The notes the two-way link fills (the server's address and properties):
// always left out, the block's layout is pinned without them.
constexpr const char* kTwoWayNoteLines[] = {"*QZXJobNote *QZXIPAddress",
                                            "*QZXJobNote *QZDRVServer"};

// Where the block's settings lie in the sample's payload, in the record order
// of the block's key section.
struct Field {
    std::size_t offset;
    std::size_t size;
};
constexpr Field kScale{0, 8};          // range, 100
constexpr Field kSpine{8, 8};          // range, 0
constexpr Field kFor{16, 254};         // note of 127 characters
constexpr Field kJobMonitor{270, 4};   // option, False
constexpr Field kShowMonitor{274, 4};  // option, True (from the language module)
constexpr Field kUserName{278, 128};   // note of 64 characters
constexpr Field kCopies{406, 8};       // copies range, 1
constexpr std::uint32_t kPayloadSize = 414;
constexpr std::uint32_t kBlockSize = kDevmodeHeaderSize + kPayloadSize;

// Soup slots of the sample's option texts.
constexpr std::int32_t kSlotTrue = 0x16;
constexpr std::int32_t kSlotFalse = 0x61;

Bytes GoldenBlock() {
    Bytes block(kBlockSize, 0);
    const std::uint8_t header[] = {0xAE, 0x01, 0x00, 0x00, 0x49, 0x58, 0x5A, 0x51,
                                   0x01, 0x00, 0x00, 0x00, 0x51, 0xEE, 0x8F, 0x03};
    std::memcpy(block.data(), header, sizeof header);
    std::uint8_t* payload = block.data() + kDevmodeHeaderSize;
    const std::uint8_t hundred[] = {0, 0, 0, 0, 0, 0, 0x59, 0x40};
    const std::uint8_t one[] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    std::memcpy(payload + kScale.offset, hundred, 8);
    payload[kJobMonitor.offset] = kSlotFalse;
    payload[kShowMonitor.offset] = kSlotTrue;
    std::memcpy(payload + kCopies.offset, one, 8);
    return block;
}

Bytes FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Recomputes the checksum, so a changed payload reaches the payload's checks.
void Seal(Bytes& block) {
    model::WriteU32(
        block.data(), 12,
        DevmodeChecksum(block.data() + kDevmodeHeaderSize, block.size() - kDevmodeHeaderSize));
}

void PutI32(Bytes& block, Field field, std::int32_t value) {
    model::WriteI32(block.data() + kDevmodeHeaderSize, field.offset, value);
}
void PutF64(Bytes& block, Field field, double value) {
    model::WriteF64(block.data() + kDevmodeHeaderSize, field.offset, value);
}
void PutText(Bytes& block, Field field, const std::u16string& text) {
    for (std::size_t i = 0; i < field.size / 2; ++i) {
        model::WriteU16(block.data() + kDevmodeHeaderSize, field.offset + 2 * i,
                        i < text.size() ? text[i] : 0);
    }
}

// One DevMode call as the driver makes it: the input block lies at the end of
// the private area of its public DEVMODE. size is the buffer size in and the
// answered size out.
HRESULT DevModeCall(DevmodeConfig* cfg, DWORD mode, const Bytes* in, Bytes* out, DWORD* size) {
    const std::size_t inSize = in != nullptr ? in->size() : 0;
    Bytes dm(sizeof(DEVMODEW) + inSize);
    auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
    pub->dmSize = sizeof(DEVMODEW);
    pub->dmDriverExtra = static_cast<WORD>(inSize);
    if (in != nullptr) std::copy(in->begin(), in->end(), dm.begin() + sizeof(DEVMODEW));
    OEMDMPARAM p{};
    p.pPublicDMIn = in != nullptr ? pub : nullptr;
    p.pOEMDMIn = in != nullptr ? dm.data() + sizeof(DEVMODEW) : nullptr;
    p.pOEMDMOut = out != nullptr ? out->data() : nullptr;
    p.cbBufSize = *size;
    const HRESULT hr = OemDevMode(mode, &p, cfg);
    *size = p.cbBufSize;
    return hr;
}

class SampleDevmode : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallSettingClasses();
        dir_ =
            fs::path(platform::PlatformRoot()) / ("devmode-sample-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        Install(dir_, nullptr);
        config_ = std::make_unique<Config>(dir_ / "QZXZARNA.PPD");
        block_ = std::make_unique<CfgDevmodeConfig>(&config_->cfg);
        ASSERT_NE(config_->cfg.GetKVCache(), nullptr);
    }
    void TearDown() override {
        block_.reset();
        config_.reset();
        model::SetKeySettingFactory(nullptr);
        fs::remove_all(dir_);
    }

    // The sample model in folder, without its block texts (kBlockTextLines)
    // unless whole; lines holding drop are left out of the PPD and the line
    // extra is added at its end.
    static void Install(const fs::path& folder, const char* drop, const char* extra = nullptr,
                        bool whole = false) {
        fs::create_directories(folder);
        for (const char* name : {"QZXFONTS.INC", "QZXZARNA.LAN"}) {
            fs::copy_file(fs::path(QZX_SAMPLE_DIR) / name, folder / name,
                          fs::copy_options::overwrite_existing);
        }
        std::ifstream in(fs::path(QZX_SAMPLE_DIR) / "QZXZARNA.PPD", std::ios::binary);
        std::ofstream out(folder / "QZXZARNA.PPD", std::ios::binary);
        const auto holds = [](const std::string& line, const char* part) {
            return part != nullptr && line.find(part) != std::string::npos;
        };
        for (std::string line; std::getline(in, line);) {
            const bool blockText =
                std::any_of(std::begin(kBlockTextLines), std::end(kBlockTextLines),
                            [&](const char* part) { return holds(line, part); });
            const bool twoWayNote =
                std::any_of(std::begin(kTwoWayNoteLines), std::end(kTwoWayNoteLines),
                            [&](const char* part) { return holds(line, part); });
            if ((whole || !blockText) && !twoWayNote && !holds(line, drop)) out << line << '\n';
        }
        if (extra != nullptr) out << extra << '\n';
    }

    // MERGE of in into a buffer of the block's size: the answered block.
    Bytes Merge(const Bytes& in) {
        Bytes out(kBlockSize, 0xEE);
        DWORD size = kBlockSize;
        EXPECT_EQ(DevModeCall(block_.get(), OEMDM_MERGE, &in, &out, &size), S_OK);
        EXPECT_EQ(size, kBlockSize);
        return out;
    }

    std::int32_t Slot(const char16_t* text) const {
        return config_->cfg.GetSoup()->Find(text).Value();
    }

    fs::path dir_;
    std::unique_ptr<Config> config_;
    std::unique_ptr<CfgDevmodeConfig> block_;
};

TEST_F(SampleDevmode, DefaultBlockGoldenBytes) {
    ASSERT_EQ(Slot(u"True"), kSlotTrue);
    ASSERT_EQ(Slot(u"False"), kSlotFalse);
    std::uint32_t size = 0;
    const std::uint8_t* section = config_->cfg.GetSection(9, &size);
    ASSERT_EQ(size, kPayloadSize);
    const Bytes golden = GoldenBlock();
    EXPECT_EQ(Bytes(section, section + size),
              Bytes(golden.begin() + kDevmodeHeaderSize, golden.end()));
    EXPECT_EQ(DevmodeChecksum(section, size), 0x038FEE51u);
    Bytes block(kBlockSize, 0xEE);
    ASSERT_TRUE(WriteDefaultDevmode(block.data(), kBlockSize, block_.get()));
    EXPECT_EQ(block, golden);
    EXPECT_TRUE(CDevmode(block.data(), kBlockSize, block_.get()).IsValid());
}

TEST_F(SampleDevmode, DriverCallOrder) {
    DWORD size = 0;
    ASSERT_EQ(DevModeCall(block_.get(), OEMDM_SIZE, nullptr, nullptr, &size), S_OK);
    ASSERT_EQ(size, kBlockSize);
    Bytes defaults(size, 0xEE);
    ASSERT_EQ(DevModeCall(block_.get(), OEMDM_DEFAULT, nullptr, &defaults, &size), S_OK);
    EXPECT_EQ(defaults, GoldenBlock());

    // A block of the same PPD with the user's choices.
    Bytes mine = defaults;
    PutF64(mine, kScale, 150.0);
    PutText(mine, kFor, u"Deliver to room 4 (north)");
    PutI32(mine, kJobMonitor, kSlotTrue);
    PutI32(mine, kShowMonitor, kSlotFalse);
    Seal(mine);
    EXPECT_EQ(Merge(mine), mine);

    // The block an older version of the PPD wrote: one key fewer, a shorter
    // payload.
    const fs::path older = dir_ / "older";
    Install(older, "QZJobMonitor");
    Config old(older / "QZXZARNA.PPD");
    CfgDevmodeConfig oldBlock(&old.cfg);
    DWORD oldSize = 0;
    ASSERT_EQ(DevModeCall(&oldBlock, OEMDM_SIZE, nullptr, nullptr, &oldSize), S_OK);
    ASSERT_EQ(oldSize, kBlockSize - kJobMonitor.size);
    Bytes oldDefaults(oldSize);
    ASSERT_EQ(DevModeCall(&oldBlock, OEMDM_DEFAULT, nullptr, &oldDefaults, &oldSize), S_OK);
    EXPECT_EQ(Merge(oldDefaults), defaults);

    // A damaged block: one payload byte changed after it was sealed.
    Bytes damaged = mine;
    damaged[kDevmodeHeaderSize + kFor.offset] ^= 0x20;
    EXPECT_EQ(Merge(damaged), defaults);
}

TEST_F(SampleDevmode, ForeignPayloadsFallBackToTheDefaults) {
    model::CBaseSoup* soup = config_->cfg.GetSoup();
    const std::int32_t texts = soup->Count();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Field field;
        std::int32_t id;      // for option fields
        double value;         // for range fields
        std::uint32_t total;  // the header's size field; 0 keeps it
    };
    const Case cases[] = {
        {"option of another key", kJobMonitor, Slot(u"CMYK"), 0, 0},
        {"a key's text as option", kShowMonitor, Slot(u"*QZScale"), 0, 0},
        {"slot past the soup's end", kJobMonitor, texts + 5, 0, 0},
        {"slot past 16-bit records", kJobMonitor, 0x7FFFFFFF, 0, 0},
        {"id below none", kShowMonitor, -2, 0, 0},
        {"scale not a number", kScale, 0, nan, 0},
        {"copies infinite", kCopies, 0, -inf, 0},
        {"size one short", kSpine, 0, 1.0, kBlockSize - 1},
        {"size one over", kSpine, 0, 1.0, kBlockSize + 1},
    };
    const Bytes defaults = GoldenBlock();
    for (const Case& c : cases) {
        Bytes block = defaults;
        if (c.field.size == 4) {
            PutI32(block, c.field, c.id);
        } else {
            PutF64(block, c.field, c.value);
        }
        Seal(block);
        if (c.total != 0) model::WriteU32(block.data(), 0, c.total);
        EXPECT_EQ(Merge(block), defaults) << c.what;
        EXPECT_FALSE(CDevmode(block.data(), kBlockSize, block_.get()).IsValid()) << c.what;
    }

    // The same fields with values the configuration knows are taken as they are.
    Bytes accepted = defaults;
    PutI32(accepted, kJobMonitor, -1);  // no option chosen
    PutI32(accepted, kShowMonitor, kSlotFalse);
    PutF64(accepted, kCopies, 3.0);
    PutText(accepted, kUserName, std::u16string(64, u'x'));  // no terminator
    Seal(accepted);
    EXPECT_EQ(Merge(accepted), accepted);

    // Judging foreign blocks, refused or taken, adds nothing to the soup.
    EXPECT_EQ(soup->Count(), texts);
}

TEST_F(SampleDevmode, ADefaultOptionTheKeyDoesNotListStillTravels) {
    const fs::path variant = dir_ / "unlisted";
    Install(variant, "DefaultQZJobMonitor", "*%QZXUI_DefaultQZJobMonitor: Maybe");
    Config unlisted(variant / "QZXZARNA.PPD");
    CfgDevmodeConfig blockConfig(&unlisted.cfg);
    Bytes block(kBlockSize);
    ASSERT_TRUE(WriteDefaultDevmode(block.data(), kBlockSize, &blockConfig));
    const std::int32_t maybe = unlisted.cfg.GetSoup()->Find(u"Maybe").Value();
    ASSERT_EQ(model::ReadI32(block.data() + kDevmodeHeaderSize, kJobMonitor.offset), maybe);

    // The user changed another setting: the block is taken with the PPD's own
    // default; the same unlisted option on another key is not.
    PutF64(block, kScale, 150.0);
    Seal(block);
    Bytes out(kBlockSize);
    DWORD size = kBlockSize;
    ASSERT_EQ(DevModeCall(&blockConfig, OEMDM_MERGE, &block, &out, &size), S_OK);
    EXPECT_EQ(out, block);
    PutI32(block, kShowMonitor, maybe);
    Seal(block);
    ASSERT_EQ(DevModeCall(&blockConfig, OEMDM_MERGE, &block, &out, &size), S_OK);
    EXPECT_NE(out, block);
}

// A note of no length has an empty form: the settings behind it in the block
// are still read, so the user's choices travel.
TEST_F(SampleDevmode, ANoteOfNoLengthKeepsTheSettingsBehindIt) {
    const fs::path variant = dir_ / "empty-note";
    Install(variant, nullptr);
    {
        // The note keeps its place in the record order; only its length changes.
        std::ifstream in(variant / "QZXZARNA.PPD", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string from = "Job Notes: 127:";
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), "Job Notes: 0:");
        std::ofstream(variant / "QZXZARNA.PPD", std::ios::binary | std::ios::trunc) << text;
    }
    Config empty(variant / "QZXZARNA.PPD");
    CfgDevmodeConfig blockConfig(&empty.cfg);
    const std::uint32_t size = kBlockSize - kFor.size;
    ASSERT_EQ(GetPrivateDevmodeSize(&blockConfig), size);
    Bytes block(size);
    ASSERT_TRUE(WriteDefaultDevmode(block.data(), size, &blockConfig));
    // The job monitor's option lies where the note's text was.
    model::WriteI32(block.data() + kDevmodeHeaderSize, kJobMonitor.offset - kFor.size,
                    empty.cfg.GetSoup()->Find(u"True").Value());
    Seal(block);
    Bytes out(size);
    DWORD answered = size;
    ASSERT_EQ(DevModeCall(&blockConfig, OEMDM_MERGE, &block, &out, &answered), S_OK);
    EXPECT_EQ(out, block);
}

// With a soup setting among the block's settings the notes travel as ids of
// the texts the block carries in that setting's area.
TEST_F(SampleDevmode, NoteTextsTravelAsIdsOfTheBlocksOwnTexts) {
    const fs::path variant = dir_ / "texts";
    Install(variant, nullptr, "*%QZXUI_StringSoup *QZNoteTexts/Note Texts: 256: Texts");
    Config texts(variant / "QZXZARNA.PPD");
    CfgDevmodeConfig blockConfig(&texts.cfg);
    model::CfgSettings& cfg = texts.cfg;
    model::CBaseSoup* soup = cfg.GetSoup();
    ASSERT_NE(cfg.GetKVCache(), nullptr);
    const std::int32_t count = soup->Count();
    const SoupSlotID forKey = soup->Find(u"*QZFor");

    // Section 9 now holds the notes' ids (4 bytes each) and the 512-byte area.
    const std::uint32_t total = GetPrivateDevmodeSize(&blockConfig);
    ASSERT_EQ(total, kBlockSize - kFor.size - kUserName.size + 8 + 512);
    Bytes defaults(total);
    ASSERT_TRUE(WriteDefaultDevmode(defaults.data(), total, &blockConfig));

    // The user's note written as the driver state writes the job's settings.
    model::KVCache job(*cfg.GetKVCache());
    auto* note = dynamic_cast<CKeyNoteSetting*>(job.Find(forKey));
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(note->SetText(soup, nullptr, nullptr, u"Deliver to room 4"));
    Bytes mine = defaults;
    ASSERT_EQ(cfg.WriteSettingsBinary(&job, 5, mine.data() + kDevmodeHeaderSize,
                                      total - kDevmodeHeaderSize),
              total - kDevmodeHeaderSize);
    Seal(mine);
    Bytes out(total);
    DWORD size = total;
    const auto merge = [&](const Bytes& in) {
        size = total;
        std::fill(out.begin(), out.end(), 0xEE);
        EXPECT_EQ(DevModeCall(&blockConfig, OEMDM_MERGE, &in, &out, &size), S_OK);
        return out;
    };
    ASSERT_EQ(merge(mine), mine);
    model::KVCache read(*cfg.GetKVCache());
    ASSERT_EQ(cfg.ReadSettingsBinary(&read, 5, out.data() + kDevmodeHeaderSize,
                                     total - kDevmodeHeaderSize),
              total - kDevmodeHeaderSize);
    EXPECT_EQ(std::u16string(dynamic_cast<CKeyNoteSetting*>(read.Find(forKey))->GetString()),
              u"Deliver to room 4");

    // In record order: the two ranges, the note's id, the option of
    // *QZJobMonitor, then the area, opening with the blob's header size.
    const std::size_t noteAt = kDevmodeHeaderSize + kFor.offset;
    const std::size_t areaAt = noteAt + 8;
    ASSERT_EQ(model::ReadI32(mine.data(), areaAt), 48);
    struct Case {
        const char* what;
        std::size_t at;
        std::int32_t value;
    };
    const Case cases[] = {
        {"note id past the block's texts", noteAt, 400},
        {"note id below none", noteAt, -2},
        {"area that is no blob", areaAt, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        Bytes bad = mine;
        model::WriteI32(bad.data(), c.at, c.value);
        Seal(bad);
        EXPECT_EQ(merge(bad), defaults) << c.what;
    }
    EXPECT_EQ(soup->Count(), count);
}

// One process loaded its texts from the cache; another rewrote the cache for
// a changed PPD; the first then rebuilds. Both must number every text alike,
// or a block written by one is refused by the other.
TEST_F(SampleDevmode, AConfigurationRebuiltForAChangedPpdAgreesWithAFreshOne) {
    const fs::path shared = dir_ / "shared";
    Install(shared, nullptr);
    const fs::path ppd = shared / "QZXZARNA.PPD";
    const fs::path cache = shared / "QZXZARNA.PBJ";
    ASSERT_NE(Config(ppd).cfg.GetKVCache(), nullptr);
    Config first(ppd);
    // Its texts and constraint tables from the cache.
    ASSERT_NE(first.cfg.GetSoup(), nullptr);
    ASSERT_NE(first.cfg.GetConstraints(1), nullptr);
    ASSERT_NE(first.cfg.GetConstraints(0), nullptr);
    ASSERT_EQ(first.cfg.BuildCount(), 0);
    const std::int32_t oldTrue = first.cfg.GetSoup()->Find(u"True").Value();

    // The PPD loses an early statement: a fresh build numbers the texts after
    // it one lower.
    const auto time = fs::last_write_time(ppd);
    Install(shared, "*Manufacturer:");
    fs::last_write_time(ppd, time + std::chrono::seconds(10));
    Config second(ppd);
    ASSERT_NE(second.cfg.GetKVCache(), nullptr);
    ASSERT_EQ(second.cfg.BuildCount(), 1);
    const std::int32_t newTrue = second.cfg.GetSoup()->Find(u"True").Value();
    ASSERT_NE(newTrue, oldTrue);
    const Bytes written = FileBytes(cache);

    ASSERT_NE(first.cfg.GetKVCache(), nullptr);
    ASSERT_EQ(first.cfg.BuildCount(), 1);
    model::testing::ExpectSameConfiguration(first.cfg, second.cfg, "rebuilt and fresh");
    EXPECT_TRUE(FileBytes(cache) == written) << "the rebuild rewrote the cache with other numbers";

    // The user's choice written by the first process reaches the second.
    CfgDevmodeConfig firstBlock(&first.cfg);
    CfgDevmodeConfig secondBlock(&second.cfg);
    const std::uint32_t total = GetPrivateDevmodeSize(&secondBlock);
    ASSERT_EQ(GetPrivateDevmodeSize(&firstBlock), total);
    Bytes mine(total);
    ASSERT_TRUE(WriteDefaultDevmode(mine.data(), total, &firstBlock));
    PutI32(mine, kJobMonitor, first.cfg.GetSoup()->Find(u"True").Value());
    Seal(mine);
    Bytes out(total);
    DWORD size = total;
    ASSERT_EQ(DevModeCall(&secondBlock, OEMDM_MERGE, &mine, &out, &size), S_OK);
    EXPECT_EQ(model::ReadI32(out.data() + kDevmodeHeaderSize, kJobMonitor.offset), newTrue);
}

// The default block comes from the cache: a damaged one of the right size
// must not become every job's defaults. It is a miss: rebuilt and rewritten.
TEST_F(SampleDevmode, ADamagedDefaultSectionInTheCacheIsRebuilt) {
    const fs::path cache = dir_ / "QZXZARNA.PBJ";
    const Bytes good = FileBytes(cache);
    ASSERT_GT(good.size(), model::CfgCacheLayout::kHeaderSize);
    const std::size_t entry =
        model::CfgCacheLayout::kDirectory + 9 * model::CfgCacheLayout::kEntrySize;
    const std::uint32_t at = model::ReadU32(good.data(), entry + 4);
    ASSERT_EQ(model::ReadU32(good.data(), entry + 8), kPayloadSize);
    struct Case {
        const char* what;
        Field field;
        std::int32_t value;
    };
    const Case cases[] = {
        {"the job monitor on", kJobMonitor, kSlotTrue},
        {"an option no key has", kShowMonitor, 0x7FFF},
        {"scale's bytes changed", kScale, 0x12345678},
    };
    for (const Case& c : cases) {
        Bytes damaged = good;
        model::WriteI32(damaged.data(), at + c.field.offset, c.value);
        std::ofstream(cache, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(damaged.data()),
                   static_cast<std::streamsize>(damaged.size()));
        Config later(dir_ / "QZXZARNA.PPD");
        CfgDevmodeConfig blockConfig(&later.cfg);
        Bytes block(kBlockSize, 0xEE);
        ASSERT_TRUE(WriteDefaultDevmode(block.data(), kBlockSize, &blockConfig)) << c.what;
        EXPECT_TRUE(block == GoldenBlock()) << c.what;
        EXPECT_EQ(later.cfg.BuildCount(), 1) << c.what;
        EXPECT_TRUE(FileBytes(cache) == good) << c.what << ": the cache was not repaired";
    }
}

TEST_F(SampleDevmode, ABlockCutByItsDevmodeIsNotRead) {
    // The header claims the whole block, but the DEVMODE's private area ends
    // before its last byte.
    Bytes block = GoldenBlock();
    PutI32(block, kJobMonitor, kSlotTrue);
    Seal(block);
    block.pop_back();
    EXPECT_EQ(Merge(block), GoldenBlock());
}

// The sample's own block: the notes (the watermark among them) and the
// mixed-media grid travel as ids of the texts its soup key carries.
constexpr Field kWholePrintSize{20, 4};  // note, "False"
constexpr Field kWholeGrid{28, 3200};    // mixed media, 100 rows of 8 cells
constexpr Field kWholeTexts{3228, 2048};
constexpr std::uint32_t kWholePayloadSize = 5300;
constexpr const char* kBlockChildVariable = "QZX_DEVMODE_SAMPLE_CHILD";
constexpr char16_t kJobWatermark[] = u"30,-40,0,0,255,0,0,0,300,0,0,36,Helvetica,Sample \u20AC";

// The grid and notes of a job, as the driver state would hold them.
struct JobTexts {
    const char16_t* key;
    const char16_t* value;
};
constexpr JobTexts kJobCells[] = {
    {u"RangeNum0", u"1-3"},
    {u"RangeProp0_0", u"A4"},
    {u"RangeNum1", u"4-"},
    {u"RangeProp1_2", u"Punched"},
    {u"RangeNum99", u"Caf\u00E9 paper"},
};

CKeyMMediaSetting* GridOf(model::CfgSettings& cfg, model::KVCache& settings) {
    return dynamic_cast<CKeyMMediaSetting*>(settings.Find(cfg.GetSoup()->Find(u"*QZMixedMedia")));
}
CKeyNoteSetting* NoteOf(model::CfgSettings& cfg, model::KVCache& settings, const char16_t* key) {
    return dynamic_cast<CKeyNoteSetting*>(settings.Find(cfg.GetSoup()->Find(key)));
}

// Child: takes the block its parent wrote as it stands and reads the job's
// texts from it.
TEST(SampleDevmodeChild, ReadsTheParentsGrid) {
    const char* spec = std::getenv(kBlockChildVariable);
    if (!spec) GTEST_SKIP() << "runs only as the child of a private block test";
    const char* space = std::strchr(spec, ' ');
    ASSERT_NE(space, nullptr);
    ::setenv(platform::kRootVariable, std::string(spec, space).c_str(), 1);
    InstallSettingClasses();
    const fs::path dir(space + 1);
    Config config(dir / "QZXZARNA.PPD");
    model::CfgSettings& cfg = config.cfg;
    ASSERT_NE(cfg.GetKVCache(), nullptr);
    CfgDevmodeConfig blockConfig(&cfg);
    const Bytes mine = FileBytes(dir / "block.bin");
    ASSERT_EQ(mine.size(), kDevmodeHeaderSize + kWholePayloadSize);
    Bytes out(mine.size(), 0xEE);
    DWORD size = static_cast<DWORD>(out.size());
    ASSERT_EQ(DevModeCall(&blockConfig, OEMDM_MERGE, &mine, &out, &size), S_OK);
    ASSERT_TRUE(out == mine) << "the parent's block was not taken";

    model::KVCache read(*cfg.GetKVCache());
    ASSERT_EQ(cfg.ReadSettingsBinary(&read, 5, out.data() + kDevmodeHeaderSize, kWholePayloadSize),
              kWholePayloadSize);
    CKeyMMediaSetting* grid = GridOf(cfg, read);
    ASSERT_NE(grid, nullptr);
    auto sent = GridOf(cfg, *cfg.GetKVCache())->Clone();
    for (const JobTexts& cell : kJobCells) {
        ASSERT_TRUE(sent->SetText(nullptr, nullptr, cell.key, cell.value));
    }
    const auto& expected = dynamic_cast<const CKeyMMediaSetting&>(*sent);
    for (int row = 0; row < grid->GetRows(); ++row) {
        for (int column = 0; column < grid->GetColumns(); ++column) {
            const char16_t* got = grid->GetCellText(row, column);
            const char16_t* want = expected.GetCellText(row, column);
            EXPECT_EQ(got != nullptr ? std::u16string(got) : u"<empty>",
                      want != nullptr ? std::u16string(want) : u"<empty>")
                << row << ", " << column;
        }
    }
    EXPECT_EQ(std::u16string(NoteOf(cfg, read, u"*CustomPrintSize")->GetString()),
              u"595.00 842.00");
    EXPECT_EQ(std::u16string(NoteOf(cfg, read, u"*~QZSimulation")->GetString()), u"EFBBBFPhoto");
    auto* watermark = dynamic_cast<CKeyWatermarkStr*>(NoteOf(cfg, read, u"*QZ_WatermarkStr"));
    ASSERT_NE(watermark, nullptr);
    EXPECT_EQ(std::u16string(watermark->GetString()), kJobWatermark);
    EXPECT_TRUE(watermark->BuildResource(false, 0x409, u"en", false, nullptr, 0));
}

TEST_F(SampleDevmode, TheGridTravelsToAnotherProcess) {
    const fs::path whole = dir_ / "whole";
    Install(whole, nullptr, nullptr, true);
    Config config(whole / "QZXZARNA.PPD");
    model::CfgSettings& cfg = config.cfg;
    CfgDevmodeConfig blockConfig(&cfg);
    const std::uint32_t total = GetPrivateDevmodeSize(&blockConfig);
    ASSERT_EQ(total, kDevmodeHeaderSize + kWholePayloadSize);
    Bytes defaults(total);
    ASSERT_TRUE(WriteDefaultDevmode(defaults.data(), total, &blockConfig));
    // The defaults: no print size ("False", one of the block's texts), an
    // empty grid, the area opening with its blob's size.
    const std::uint8_t* payload = defaults.data() + kDevmodeHeaderSize;
    EXPECT_EQ(Bytes(payload + kWholeGrid.offset, payload + kWholeGrid.offset + kWholeGrid.size),
              Bytes(kWholeGrid.size, 0));
    model::CStrSoup blockTexts;
    ASSERT_EQ(blockTexts.Deserialize(payload + kWholeTexts.offset, kWholeTexts.size), 1);
    const char16_t* printSize =
        blockTexts.GetString(model::ReadI32(payload, kWholePrintSize.offset));
    ASSERT_NE(printSize, nullptr);
    EXPECT_EQ(std::u16string(printSize), u"False");

    // The job's grid and notes written as the driver state writes them.
    model::KVCache job(*cfg.GetKVCache());
    CKeyMMediaSetting* grid = GridOf(cfg, job);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetRows(), 100);
    ASSERT_EQ(grid->GetColumns(), 8);
    for (const JobTexts& cell : kJobCells) {
        ASSERT_TRUE(grid->SetText(nullptr, nullptr, cell.key, cell.value));
    }
    ASSERT_TRUE(NoteOf(cfg, job, u"*CustomPrintSize")
                    ->SetText(cfg.GetSoup(), nullptr, nullptr, u"595.00 842.00"));
    ASSERT_TRUE(NoteOf(cfg, job, u"*~QZSimulation")
                    ->SetText(cfg.GetSoup(), nullptr, nullptr, u"\u00EF\u00BB\u00BFPhoto"));
    ASSERT_TRUE(NoteOf(cfg, job, u"*QZ_WatermarkStr")
                    ->SetText(cfg.GetSoup(), nullptr, nullptr, kJobWatermark));
    Bytes mine = defaults;
    ASSERT_EQ(cfg.WriteSettingsBinary(&job, 5, mine.data() + kDevmodeHeaderSize, kWholePayloadSize),
              kWholePayloadSize);
    Seal(mine);
    std::ofstream(whole / "block.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(mine.data()), static_cast<std::streamsize>(total));
    const pid_t child =
        qzx_testing::SpawnTestChild("SampleDevmodeChild.ReadsTheParentsGrid", kBlockChildVariable,
                                    platform::PlatformRoot() + " " + whole.string());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(qzx_testing::ChildSucceeded(child));

    // A cell naming no text of the block is refused: the defaults stand.
    const model::CBaseSoup* soup = cfg.GetSoup();
    const std::int32_t count = soup->Count();
    Bytes foreign = mine;
    model::WriteU32(foreign.data() + kDevmodeHeaderSize, kWholeGrid.offset + 4 * 7, 1000);
    Seal(foreign);
    Bytes out(total, 0xEE);
    DWORD size = total;
    ASSERT_EQ(DevModeCall(&blockConfig, OEMDM_MERGE, &foreign, &out, &size), S_OK);
    EXPECT_EQ(out, defaults);
    EXPECT_EQ(soup->Count(), count);
}

}  // namespace
}  // namespace settings
