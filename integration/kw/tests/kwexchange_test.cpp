// The session information, the custom page size and the driver keys around
// the dialog, and the watermark round trip.
#include <cstring>

#include "integration/kw/kwsessioninfo.h"
#include "integration/kw/kwwatermark.h"
#include "integration/kw/tests/kwfixture.h"
#include "integration/kw/tests/memorystore.h"
#include "platform/base/text.h"
#include "settings/range.h"

namespace integration {
namespace {

using testing::KWConfig;
using testing::Texts;

// Each byte becomes two upper-case hex digits, high nibble first (byte >> 4), then low nibble
// (byte & 15), in memory order. For example, byte 0x2F gives "2F", so a run of a record's bytes
// can be compared as one string.
std::string Hex(const void* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The record is read as raw bytes at fixed offsets rather than through its field names, so a
// change of layout or packing fails here. Right after InitKWSessionInfo, only the eight bytes at
// 0x6c0 to 0x6c7 may be non-zero.
TEST(KWSessionInfoRecord, FieldsSitWhereTheLibraryReadsThem) {
    KWSessionInfo info;
    InitKWSessionInfo(&info);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    EXPECT_EQ(Hex(bytes + 0x6c0, 8), "FFFF000040000000");
    // Every byte outside 0x6c0 to 0x6c7 must be zero; the streamed offset names the first byte
    // that is not.
    for (std::size_t i = 0; i < sizeof info; ++i) {
        if (i < 0x6c0 || i >= 0x6c8) {
            ASSERT_EQ(bytes[i], 0) << i;
        }
    }

    // A return of 1 is success. The UTF-16 arguments land as narrow, zero-terminated bytes, each
    // at its own offset, as the following checks show.
    ASSERT_EQ(FillKWSessionInfo(&info, u"10.1.2.3", u"/tmp/", u"en", CP_ACP, true), 1);
    EXPECT_EQ(Hex(bytes + 0x000, 9), "31302E312E322E3300");  // "10.1.2.3"
    // Nothing is written at 0x40, the slot between the address at 0x000 and the text at 0x240, so
    // that slot stays empty.
    EXPECT_EQ(Hex(bytes + 0x040, 1), "00");
    // "guest" is stored even though no argument supplied it.
    EXPECT_EQ(Hex(bytes + 0x240, 6), "677565737400");  // "guest"
    EXPECT_EQ(Hex(bytes + 0x440, 6), "2F746D702F00");  // "/tmp/"
    EXPECT_EQ(Hex(bytes + 0x640, 3), "656E00");        // "en"
    // CP_ACP is passed, yet the slot at 0x680 holds the text UTF8.
    EXPECT_EQ(Hex(bytes + 0x680, 5), "5554463800");    // "UTF8"
    // The eight bytes at 0x6c0 no longer match their values after InitKWSessionInfo, so filling
    // rewrites them.
    EXPECT_EQ(Hex(bytes + 0x6c0, 8), "1E00000005000000");
    EXPECT_EQ(Hex(bytes + 0x6c8, 1), "00");
    EXPECT_EQ(Hex(bytes + 0x8c8, 1), "00");
    // The same call with false as the last argument succeeds, and dataFlags then reads 64, unlike
    // the bytes written by the call with true.
    ASSERT_EQ(FillKWSessionInfo(&info, u"h", u"/tmp/", u"en", CP_ACP, false), 1);
    EXPECT_EQ(info.dataFlags, 64);
}

// The slots are 64 bytes for the address (0x000 to 0x03f), 512 for the folder (0x440 to 0x63f) and
// 64 for the language (0x640 to 0x67f), each including its terminator. So 63 and 511 characters
// fit, while 64 and 512 are refused with 0 rather than cut short.
TEST(KWSessionInfoRecord, TextsThatDoNotFitAreRefusedNotCut) {
    const std::u16string address63(63, u'1');
    const std::u16string address64(64, u'1');
    const std::u16string folder511(511, u'f');
    const std::u16string folder512(512, u'f');
    struct Case {
        const char* name;
        std::u16string address, folder, language;
        int result;
    };
    const Case cases[] = {
        {"63-byte address", address63, u"/t/", u"en", 1},
        {"64-byte address", address64, u"/t/", u"en", 0},
        {"511-byte folder", u"a", folder511, u"en", 1},
        {"512-byte folder", u"a", folder512, u"en", 0},
        {"64-byte language", u"a", u"/t/", std::u16string(64, u'e'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is deliberately left uninitialised before FillKWSessionInfo. When the fill is
        // refused, the record still matches a freshly initialised one byte for byte, which shows
        // the fill initialises it even when it fails.
        KWSessionInfo info;
        EXPECT_EQ(FillKWSessionInfo(&info, c.address.c_str(), c.folder.c_str(), c.language.c_str(),
                                    CP_ACP, false),
                  c.result);
        if (c.result == 0) {
            KWSessionInfo constructed;
            InitKWSessionInfo(&constructed);
            EXPECT_EQ(std::memcmp(&info, &constructed, sizeof info), 0);
        }
    }
}

class KWCustomSize : public KWConfig {};

// PrepareCustomPageSize rewrites **CustomPageSize only while *PageSize is CustomPageSize. A
// prepared False takes the first two numbers of *%CustomPageSize, and a prepared size is
// reformatted to two decimals. With any other page size the value becomes False.
TEST_F(KWCustomSize, PreparedBeforeAndFinishedAfterTheDialog) {
    struct Case {
        const char* name;
        const char16_t* pageSize;
        const char16_t* custom;    // *%CustomPageSize
        const char16_t* prepared;  // **CustomPageSize before
        std::u16string preparedAfter;
    };
    const Case cases[] = {
        {"custom, prepared False takes the custom size", u"CustomPageSize",
         u"595 842 0 0 ShortEdge", u"False", u"595.00 842.00"},
        {"custom, prepared text normalised", u"CustomPageSize", u"595 842", u"100 200",
         u"100.00 200.00"},
        {"not custom", u"A4", u"595 842", u"100 200", u"False"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a copy of the defaults, so every key that Put touches already
        // exists in the cache.
        model::KVCache settings(*defaults_);
        Put(settings, u"*PageSize", c.pageSize);
        Put(settings, u"*%CustomPageSize", c.custom);
        Put(settings, u"**CustomPageSize", c.prepared);
        PrepareCustomPageSize(&settings, soup_);
        EXPECT_EQ(Value(settings, u"**CustomPageSize"), c.preparedAfter);
    }
}

// After the dialog, "595,5 842,25" comes back as "595.50 842.25". *%CustomPageSize then takes the
// whole-number parts 595 and 842, and keeps the remaining fields "0 0 ShortEdge" of the default
// "612 792 0 0 ShortEdge". *%Mirroring copies *QZDrvMirror.
TEST_F(KWCustomSize, DecimalCommasComeBackAsPoints) {
    model::KVCache current;
    Put(current, u"*PageSize", u"CustomPageSize");
    Put(current, u"**CustomPageSize", u"595,5 842,25");
    Put(current, u"*QZDrvMirror", u"True");
    model::KVCache defaults(*defaults_);
    Put(defaults, u"*%CustomPageSize", u"612 792 0 0 ShortEdge");
    FinishCustomPageSize(&current, soup_, &defaults);
    EXPECT_EQ(Value(current, u"**CustomPageSize"), u"595.50 842.25");
    EXPECT_EQ(Value(current, u"*%CustomPageSize"), u"595 842 0 0 ShortEdge");
    EXPECT_EQ(Value(current, u"*%Mirroring"), u"True");

    // When the page size is not custom, **CustomPageSize becomes False. This cache holds no
    // *QZDrvMirror, so *%Mirroring is set to False as well.
    model::KVCache notCustom;
    Put(notCustom, u"*PageSize", u"A4");
    FinishCustomPageSize(&notCustom, soup_, &defaults);
    EXPECT_EQ(Value(notCustom, u"**CustomPageSize"), u"False");
    EXPECT_EQ(Value(notCustom, u"*%Mirroring"), u"False");
}

using testing::MemoryStore;

class KWWatermarks : public KWConfig {
  protected:
    // This returns the first value of the *QZ_WATERMARK range, or -1 when the key is absent or is
    // not a range setting.
    static double Place(const model::KVCache& cache, CBaseSoup* soup) {
        const auto* range = dynamic_cast<const settings::CKeyRangeSetting*>(
            cache.Find(soup->Find(u"*QZ_WATERMARK")));
        return range != nullptr ? range->GetValueInUnit(0) : -1;
    }
    void Select(model::KVCache& cache, const char16_t* text, double place) {
        Put(cache, u"*QZ_WatermarkStr", text);
        // Cloning the default keeps the range limits the PPD declares (0 to 1000 in steps of 1),
        // so SetValue works within them.
        auto range = Default(u"*QZ_WATERMARK")->Clone();
        static_cast<settings::CKeyRangeSetting&>(*range).SetValue(place, 0);
        cache.Set(range.get());
    }
};

// PrepareWatermarkList renumbers the stored entries from 0, in numeric order of their names, and
// drops entries whose text is empty. The place is 1-based. For example, with store {1 Sample, 4
// Draft} and text Mine, Mine is appended as entry 2 and the place becomes 3. Duplicate texts keep
// the place they were given.
TEST_F(KWWatermarks, OfferedListAndSelection) {
    struct Case {
        const char* name;
        KWPairTexts store;
        const char16_t* text;
        double place;
        KWPairTexts offered;
        double placeAfter;
    };
    const Case cases[] = {
        {"numbered from 1, text matches",
         {{u"1", u"Sample"}, {u"2", u"Confidential"}},
         u"Confidential",
         2,
         {{u"0", u"Sample"}, {u"1", u"Confidential"}},
         2},
        {"numbered from 0, text matches",
         {{u"0", u"Sample"}, {u"1", u"Confidential"}},
         u"Confidential",
         2,
         {{u"0", u"Sample"}, {u"1", u"Confidential"}},
         2},
        {"sorted by number, not by name",
         {{u"10", u"Ten"}, {u"9", u"Nine"}},
         u"Ten",
         2,
         {{u"0", u"Nine"}, {u"1", u"Ten"}},
         2},
        {"a text not in the store joins above the largest name",
         {{u"1", u"Sample"}, {u"4", u"Draft"}},
         u"Mine",
         0,
         {{u"0", u"Sample"}, {u"1", u"Draft"}, {u"2", u"Mine"}},
         3},
        {"duplicate texts keep the stored place",
         {{u"1", u"Same"}, {u"2", u"Same"}},
         u"Same",
         2,
         {{u"0", u"Same"}, {u"1", u"Same"}},
         2},
        {"empty entries left out",
         {{u"1", u""}, {u"2", u"Kept"}},
         u"Kept",
         1,
         {{u"0", u"Kept"}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStore store;
        for (const auto& [name, value] : c.store) store.SetString(name.c_str(), value.c_str());
        model::KVCache settings(*defaults_);
        Select(settings, c.text, c.place);
        OwnedPairList list(PrepareWatermarkList(soup_, &settings, &store, nullptr));
        EXPECT_EQ(Texts(list.get()), c.offered);
        EXPECT_EQ(Place(settings, soup_), c.placeAfter);
        // The number of entries is compared with the seed to show the offered list came from a
        // copy and the store was not edited.
        EXPECT_EQ(store.GetCount(), c.store.size());  // the store itself is untouched
    }
}

// StoreWatermarkList replaces the whole store and returns 1. The old entry "7" is gone, the
// returned pairs are stored under their own names, and a WMInitialized entry with an empty value
// is added.
TEST_F(KWWatermarks, ReturnedListReplacesTheStoreAndSelects) {
    MemoryStore store;
    store.SetString(u"7", u"Old");
    OwnedPairList returned(MakePairList({{u"0", u"Sample"}, {u"1", u"Confidential"}}));
    ASSERT_EQ(StoreWatermarkList(returned.get(), &store), 1);
    KWPairTexts entries;
    for (auto it = store.Begin(); it != store.End(); ++it)
        entries.emplace_back(it->first, store.GetEntryValue(it));
    EXPECT_EQ(entries,
              (KWPairTexts{{u"0", u"Sample"}, {u"1", u"Confidential"}, {u"WMInitialized", u""}}));

    struct Case {
        double place;
        std::u16string text;
        double number;
    };
    // The place is 1-based into the returned list: 2 selects Confidential. A place of 0, or one
    // past the two entries (3), clears the text and sets the place to 0.
    for (const Case& c : {Case{2, u"Confidential", 2}, Case{0, u"", 0}, Case{3, u"", 0}}) {
        SCOPED_TRACE(c.place);
        model::KVCache current;
        Select(current, u"before", c.place);
        EXPECT_EQ(ApplyWatermarkSelection(soup_, &current, defaults_, returned.get()), 1);
        EXPECT_EQ(Value(current, u"*QZ_WatermarkStr"), c.text);
        EXPECT_EQ(Place(current, soup_), c.number);
    }

    // A library that answers no list leaves the store and the selection.
    model::KVCache current;
    Select(current, u"Sample", 1);
    // With no list, both calls return 0; the three stored entries and the current text stay as
    // they were.
    EXPECT_EQ(StoreWatermarkList(nullptr, &store), 0);
    EXPECT_EQ(ApplyWatermarkSelection(soup_, &current, defaults_, nullptr), 0);
    EXPECT_EQ(store.GetCount(), 3u);
    EXPECT_EQ(Value(current, u"*QZ_WatermarkStr"), u"Sample");
}

}  // namespace
}  // namespace integration
