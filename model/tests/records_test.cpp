/*
 * Builds binary key records, list blocks and constraint blocks from PPD entries and checks their
 * bytes and the string soup they intern into. EntryBuilder makes an entry's statements by hand,
 * while the ListBlocks fixture and the constraint-block test parse a real PPD from a temporary
 * file. Most builders are called twice: a size pass with a null buffer answers the room needed,
 * then a write pass fills a buffer of that size. The expected slots follow the order in which each
 * soup first interns a text. Le16, Cat and F64 spell out the expected little-endian bytes.
 */
#include "model/records.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "model/ppdparser/entry.h"
#include "model/ppdparser/reader.h"

namespace model {
namespace {

using PPDParser::CPPDEntry;
using PPDParser::PPDKeyword;
using PPDParser::PPDStatement;
using Bytes = std::vector<std::uint8_t>;

// Widens each char to one UTF-16 unit as it stands, without decoding, so only single-byte text
// keeps its meaning.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Statements built by hand, owned here like the reader owns its own.
class EntryBuilder {
  public:
    // The entry holds only raw pointers to statements, and the builder owns them. The builder must
    // therefore outlive every use of the entry.
    EntryBuilder(const char16_t* name, std::int32_t kind) : entry(name, kind) {}

    // An option line: the keyword is the entry's own name, with prefix 0.
    EntryBuilder& Option(const char16_t* option, const char16_t* translation,
                         const char16_t* value) {
        return Add(0, entry.Name(), option, translation, value);
    }
    // A statement under another keyword, such as *OrderDependency or *QZXRange, with prefix 0.
    EntryBuilder& Related(const char16_t* keyword, const char16_t* option,
                          const char16_t* translation, const char16_t* value) {
        return Add(0, keyword, option, translation, value);
    }
    // Prefix 1 marks the keyword as the entry's default, e.g. *DefaultPageSize. Option and
    // translation stay empty.
    EntryBuilder& Default(const char16_t* value) { return Add(1, entry.Name(), u"", u"", value); }
    // A statement whose texts are narrow, as the reader keeps those of ASCII
    // lines.
    EntryBuilder& RelatedNarrow(const char16_t* keyword, std::string_view value) {
        // The statement and its keyword row are kept in vectors so that the raw pointers handed to
        // the entry stay valid.
        auto s = std::make_unique<PPDStatement>();
        const auto length = static_cast<std::uint16_t>(std::u16string_view(keyword).size());
        s->SetKeyword(*keywords_.emplace_back(
            std::make_unique<PPDKeyword>(PPDKeyword{keyword, nullptr, length, length, 0, 0})));
        // Three empty narrow texts and the value. TextsSize sizes a zero-filled narrow buffer, and
        // SetTexts lays all four texts into it.
        const PPDParser::PPDText none{std::string_view()};
        const PPDParser::PPDText text{value};
        auto& room = narrowTexts_.emplace_back(
            std::make_unique<std::string>(PPDStatement::TextsSize(none, none, none, text), '\0'));
        s->SetTexts(room->data(), none, none, none, text);
        // An empty value counts as zero parts, anything else as one part.
        s->valueParts = value.empty() ? 0 : 1;
        entry.AddStatement(s.get());
        statements_.push_back(std::move(s));
        return *this;
    }

    // Public so that the tests can hand it straight to BuildRecord and BuildConstraintRecord.
    CPPDEntry entry;

  private:
    // The keyword is a literal or the entry's name, which outlive the
    // statements; the other texts are kept here with them.
    EntryBuilder& Add(int prefix, std::u16string_view keyword, const char16_t* option,
                      const char16_t* translation, const char16_t* value) {
        auto s = std::make_unique<PPDStatement>();
        const auto length = static_cast<std::uint16_t>(keyword.size());
        s->SetKeyword(*keywords_.emplace_back(std::make_unique<PPDKeyword>(PPDKeyword{
            keyword.data(), nullptr, length, length, 0, static_cast<std::int8_t>(prefix)})));
        // One wide buffer per statement, sized by TextsSize for option, translation, an empty
        // third text and the value.
        auto& texts = texts_.emplace_back(std::make_unique<std::u16string>(
            PPDStatement::TextsSize(option, translation, u"", value), u'\0'));
        s->SetTexts(texts->data(), option, translation, u"", value);
        // Only the first unit is tested, so an empty value gives zero parts.
        s->valueParts = *value != 0 ? 1 : 0;
        entry.AddStatement(s.get());
        statements_.push_back(std::move(s));
        return *this;
    }
    // Owners of everything the entry points to; destroying the builder frees them all.
    std::vector<std::unique_ptr<PPDStatement>> statements_;
    std::vector<std::unique_ptr<PPDKeyword>> keywords_;
    std::vector<std::unique_ptr<std::u16string>> texts_;
    std::vector<std::unique_ptr<std::string>> narrowTexts_;
};

// Runs the two-call form against the same soup. The size pass answers the largest record, and the
// write pass returns the bytes actually written, which may be fewer. A failed record writes 0, so
// the result is empty.
Bytes Build(const CPPDEntry& entry, CStrSoup& soup, bool* overflow = nullptr) {
    const std::size_t largest = BuildRecord(entry, InternRecordText, &soup, nullptr, 0, overflow);
    Bytes out(largest);
    const std::size_t written =
        BuildRecord(entry, InternRecordText, &soup, out.data(), out.size(), overflow);
    // Trims unused room, e.g. 42 reserved but 34 written when the default is already among the
    // options.
    out.resize(written);
    return out;
}

// Low byte first. Negative fields wrap through the mask, so -1 gives FF FF and 34 gives 22 00.
Bytes Le16(std::initializer_list<int> fields) {
    Bytes out;
    for (int f : fields) {
        out.push_back(static_cast<std::uint8_t>(f & 0xFF));
        out.push_back(static_cast<std::uint8_t>((f >> 8) & 0xFF));
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Raw bytes of a little-endian IEEE-754 double, e.g. 1.0 is 00 00 00 00 00 00 F0 3F.
Bytes F64(std::initializer_list<std::uint8_t> bytes) {
    return Bytes(bytes);
}

// Two options, a default chosen by the caller, and a related *OrderDependency statement.
EntryBuilder PageSize(const char16_t* defaultOption) {
    EntryBuilder b(u"*PageSize", PPDParser::kEntryOption);
    b.Option(u"A4", u"A4 paper", u"a4")
        .Option(u"Letter", u"US Letter", u"L")
        .Default(defaultOption);
    b.Related(u"*OrderDependency", u"", u"", u"30 AnySetup");
    return b;
}

TEST(KeyRecords, OptionRecordWithTheDefaultAmongItsOptions) {
    CStrSoup soup;
    EntryBuilder b = PageSize(u"Letter");
    // Slots: 0 *PageSize, 1 A4, 2 A4 paper, 3 a4, 4 Letter, 5 US Letter, 6 L, 7 30 AnySetup.
    const Bytes expected = Le16({0, 34, 0, -1, -1, 4, 2, 1, 1, 2, 3, 3, 4, 5, 6, 6, 7});
    // The sixth field holds the default's slot (4, Letter) and the seventh holds the option count,
    // 2. The second field, 34, is the record's byte length.
    EXPECT_EQ(Build(b.entry, soup), expected);
    EXPECT_EQ(soup.Count(), 8);
    // The size pass answers room for the extra default row.
    EXPECT_EQ(BuildRecord(b.entry, InternRecordText, &soup, nullptr, 0, nullptr), 42u);
}

// Tabloid is not an option, so it takes the next slot and the count becomes 3. The record grows to
// 21 fields, the 42 bytes the size pass reserved in the test above.
TEST(KeyRecords, OptionRecordAddsARowForADefaultItDoesNotList) {
    CStrSoup soup;
    EntryBuilder b = PageSize(u"Tabloid");
    // Tabloid is slot 7, the related value slot 8.
    const Bytes expected =
        Le16({0, 42, 0, -1, -1, 7, 3, 1, 1, 2, 3, 3, 4, 5, 6, 6, 7, -1, -1, -1, 8});
    EXPECT_EQ(Build(b.entry, soup), expected);
}

TEST(KeyRecords, DefaultAloneGivesOneRow) {
    CStrSoup soup;
    EntryBuilder b(u"*QZXIPAddress", PPDParser::kEntryOption);
    // No options at all: 12 fields, 24 bytes, with the default's text in slot 1.
    b.Default(u"0.0.0.0");
    EXPECT_EQ(Build(b.entry, soup), Le16({0, 24, 0, -1, -1, 1, 1, 0, 1, -1, -1, -1}));
}

TEST(KeyRecords, RangeRecordTakesItsDefaultFromTheDefaultStatement) {
    CStrSoup soup;
    EntryBuilder b(u"*QZCount", PPDParser::kEntryRange);
    // The value carries five numbers in parentheses and a code text after ":". The code text is
    // interned on its own as slot 2.
    b.Related(u"*QZXRange", u"*QZCount", u"Count", u"(1;999;1;1;0):/N exch def").Default(u"5");
    // The length is 50: seven 16-bit fields (14 bytes), four doubles (32) and four closing bytes.
    // The fourth double is 5, from the default statement, not the 1 in the parentheses.
    const Bytes expected =
        Cat({Le16({1, 50, 0, 1, 0, 2, 3}), F64({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),  // 1
             F64({0, 0, 0, 0, 0, 0x38, 0x8F, 0x40}),                             // 999
             F64({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),                                // 1
             F64({0, 0, 0, 0, 0, 0, 0x14, 0x40}),                                // 5
             Bytes{0, 0, 0, 0}});
    EXPECT_EQ(Build(b.entry, soup), expected);
    EXPECT_EQ(std::u16string(soup.GetString(2)), u"/N exch def");
}

TEST(KeyRecords, RangeValuesThatFailTheRecord) {
    const char16_t* const bad[] = {
        u"",                   // empty
        u"1;2;3;4;5):x",       // no "("
        u"(1;2;3;4;5)",        // no ":"
        u"(1;2:3;4;5):x",      // a ":" before the ")"
        u"(1;1e999;1;1;0):x",  // infinite maximum
        u"(1;9;1;1;1e300):x",  // precision beyond the int range
    };
    // Each bad value gets a fresh soup and builder; an empty result means the record was refused.
    for (const char16_t* value : bad) {
        CStrSoup soup;
        EntryBuilder b(u"*QZCount", PPDParser::kEntryFloatRange);
        b.Related(u"*QZXFloatRange", u"*QZCount", u"", value);
        EXPECT_EQ(Build(b.entry, soup).size(), 0u) << std::string(value, value + 3);
    }
    CStrSoup soup;
    EntryBuilder b(u"*QZCount", PPDParser::kEntryRange);
    // A well-formed range whose default overflows a double refuses the record too.
    b.Related(u"*QZXRange", u"*QZCount", u"", u"(1;9;1;1;0):x").Default(u"1e400");
    EXPECT_EQ(Build(b.entry, soup).size(), 0u);
}

TEST(KeyRecords, NoteSoupAndMixedMediaRecords) {
    {
        CStrSoup soup;
        EntryBuilder b(u"*QZFor", PPDParser::kEntryJobNote);
        // The number before ":" lands in the last field, and the text after ": " is interned
        // without its leading blank.
        b.Related(u"*QZXJobNote", u"*QZFor", u"Job Notes", u"127: Notes");
        // 0 *QZFor, 1 Job Notes, 2 Notes.
        EXPECT_EQ(Build(b.entry, soup), Le16({3, 18, 0, 1, 2, -1, -1, -1, 127}));
    }
    {
        CStrSoup soup;
        EntryBuilder b(u"*QZFor", PPDParser::kEntryJobNote);
        // The blanks after the colon are dropped as well, giving UTF8|Latin1. The empty
        // translation leaves -1 in the fourth field.
        b.Related(u"*QZXJobNote", u"*QZFor", u"", u"99999:   UTF8|Latin1")
            .Related(u"*QZXComment", u"", u"", u"%%For: <*QZFor>")
            .Related(u"*QZXInvocation", u"", u"", u"(<*QZFor>) x")
            .Default(u"nobody");
        // 0 *QZFor, 1 UTF8|Latin1, 2 invocation, 3 comment, 4 nobody; the
        // length is held to 16 bits instead of wrapping.
        EXPECT_EQ(Build(b.entry, soup), Le16({3, 18, 0, -1, 1, 2, 3, 4, 32767}));
    }
    {
        CStrSoup soup;
        EntryBuilder b(u"*QZ_WatermarkStr", PPDParser::kEntryStringSoup);
        // A string-soup record: kind 4, length 12, ending with the number 2048.
        b.Related(u"*StringSoup", u"*QZ_WatermarkStr", u"Watermark", u"2048: Watermarks");
        EXPECT_EQ(Build(b.entry, soup), Le16({4, 12, 0, 1, 2, 2048}));
    }
    {
        CStrSoup soup;
        EntryBuilder b(u"*QZMixedMedia", PPDParser::kEntryMixedMedia);
        // Both numbers before ":" are kept, 100 and 8. The third field is 1 when a value is
        // present and 0 in the case below.
        b.Related(u"*MixedMedia", u"*QZMixedMedia", u"", u"100;8: Page ranges");
        EXPECT_EQ(Build(b.entry, soup), Le16({5, 14, 1, -1, 0, 100, 8}));
    }
    {
        CStrSoup soup;  // always written, even without a value
        EntryBuilder b(u"*QZMixedMedia", PPDParser::kEntryMixedMedia);
        EXPECT_EQ(Build(b.entry, soup), Le16({5, 14, 0, -1, -1, 0, 0}));
    }
    {
        CStrSoup soup;  // a note without ":" builds nothing
        EntryBuilder b(u"*QZFor", PPDParser::kEntryJobNote);
        b.Related(u"*QZXJobNote", u"*QZFor", u"", u"127 Notes");
        EXPECT_EQ(Build(b.entry, soup).size(), 0u);
    }
}

TEST(KeyRecords, ConstraintRecordSkipsValuesWithOneToken) {
    CStrSoup soup;
    EntryBuilder b(u"*UIConstraints", PPDParser::kEntryConstraints);
    // Slots are reused across values: *PageSize stays 0 and *Duplex stays 2 in both rows. Letter
    // gets 4, after *Solo's 3.
    b.Related(u"*UIConstraints", u"", u"", u"*PageSize A4 *Duplex")
        .Related(u"*UIConstraints", u"", u"", u"*Solo")
        .Related(u"*UIConstraints", u"", u"", u"*Duplex  *PageSize\tLetter");
    const std::size_t size =
        BuildConstraintRecord(b.entry, 11, InternRecordText, &soup, nullptr, 0, nullptr);
    ASSERT_EQ(size, 30u);
    // Pre-filled with 0xEE, so the trailing eight zero bytes show that the write pass clears the
    // room sized for the refused value.
    Bytes out(size, 0xEE);
    ASSERT_EQ(
        BuildConstraintRecord(b.entry, 11, InternRecordText, &soup, out.data(), size, nullptr),
        30u);
    // *Solo interns (slot 3) before its value is refused.
    const Bytes expected = Cat({Le16({11, 2, 0, 0, 1, 2, -1, 2, 0, 4, -1}), Bytes(8, 0)});
    EXPECT_EQ(out, expected);
    // Constraint entries build nothing in list blocks.
    EXPECT_EQ(BuildRecord(b.entry, InternRecordText, &soup, nullptr, 0, nullptr), 0u);
}

// The plain interning as a callback of its own: the records then hand it
// every text in UTF-16.
SoupSlotID InternWide(CBaseSoup* soup, std::u16string_view text) {
    // Same slots as InternRecordText, so both callbacks must yield the same tokens.
    return InternRecordText(soup, text);
}

// Tokens end at blanks, tabs and line ends only, wherever they fall among
// the units a scan takes at a time, in a value held wide or narrow (short or
// long) and for either callback; other units below the blank and units with
// the top bit set stay in their token.
TEST(KeyRecords, ConstraintTokensEndOnlyAtBlanksAndLineEnds) {
    const std::u16string control(1, u'\x01');
    const std::u16string high(1, static_cast<char16_t>(0xFF21));
    struct Case {
        std::u16string value;
        std::vector<std::u16string> tokens;
    };
    // Case five keeps only the first 254 units of a 302-unit token. In case four the fifth token,
    // extra, is dropped because a row holds four slots.
    std::vector<Case> cases = {
        {u"*A a *B b", {u"*A", u"a", u"*B", u"b"}},
        {u"  *Key" + control + u"X\tOpt" + high + u"ion\r\n*Bb  ",
         {u"*Key" + control + u"X", u"Opt" + high + u"ion", u"*Bb"}},
        {u"*PageSize\tLetter *Duplex\nDuplexTumble",
         {u"*PageSize", u"Letter", u"*Duplex", u"DuplexTumble"}},
        {u"*abcdefg *h\x1f! *ijkl mnopqrstu extra",
         {u"*abcdefg", u"*h\x1f!", u"*ijkl", u"mnopqrstu"}},
        {u"*x" + std::u16string(300, u'y') + u" z", {u"*x" + std::u16string(252, u'y'), u"z"}},
        {u"\r\n*\u00e9 \x7f\u00ff", {u"*\u00e9", u"\x7f\u00ff"}},
    };
    // Two tokens of every total length around the pieces a scan takes, the
    // separator anywhere among them.
    for (std::size_t length = 3; length <= 70; ++length) {
        // For length 10, first is "*kkk" (4 units) and second is five o's, joined by a blank
        // because 10 is even. Lengths too short for two tokens are skipped.
        const std::u16string first = u"*" + std::u16string(length / 3 + length % 5, u'k');
        if (first.size() + 2 > length) continue;
        const std::u16string second(length - first.size() - 1, u'o');
        cases.push_back({first + (length % 2 == 0 ? u" " : u"\t") + second, {first, second}});
    }
    for (const auto& c : cases) {
        // Only values whose units all fit in a byte can also be tried narrow. Forms 0 and 1 are
        // wide, 2 and 3 narrow, and the form's parity picks the callback.
        const bool fitsBytes =
            std::all_of(c.value.begin(), c.value.end(), [](char16_t unit) { return unit <= 0xFF; });
        for (int form = 0; form < (fitsBytes ? 4 : 2); ++form) {
            SCOPED_TRACE(testing::Message() << c.value.size() << " " << form);
            const RecordInternFn intern = form % 2 == 0 ? InternRecordText : InternWide;
            CStrSoup soup;
            EntryBuilder b(u"*UIConstraints", PPDParser::kEntryConstraints);
            if (form < 2) {
                b.Related(u"*UIConstraints", u"", u"", c.value.c_str());
            } else {
                // Each unit's low byte is copied; fitsBytes makes this lossless.
                b.RelatedNarrow(u"*UIConstraints", std::string(c.value.begin(), c.value.end()));
            }
            // One value always gives a 22-byte record here, so the write pass must fill exactly
            // that.
            Bytes out(BuildConstraintRecord(b.entry, 11, intern, &soup, nullptr, 0, nullptr));
            ASSERT_EQ(
                BuildConstraintRecord(b.entry, 11, intern, &soup, out.data(), out.size(), nullptr),
                22u);
            std::vector<std::int16_t> expected;
            for (const auto& token : c.tokens)
                expected.push_back(static_cast<std::int16_t>(soup.Find(token.c_str()).Value()));
            // Rows hold four slots; unused ones read -1.
            expected.resize(4, -1);
            for (std::size_t t = 0; t < 4; ++t) {
                EXPECT_EQ(ReadI16(out.data(), 6 + 2 * t), expected[t]) << t;
                if (t < c.tokens.size()) {
                    // A token the soup never interned would Find as negative and would otherwise
                    // match a -1 in the record.
                    EXPECT_GE(expected[t], 0) << t;
                }
            }
        }
    }
}

SoupSlotID HugeSlot(CBaseSoup*, std::u16string_view text) {
    // Every non-empty text gets 40000, past the int16 maximum of 32767, which as int16 would wrap
    // to -25536.
    return text.empty() ? SoupSlotID(-1) : SoupSlotID(40000);
}

TEST(KeyRecords, SlotsBeyondSixteenBitsAreRefusedNotWrapped) {
    CStrSoup soup;
    EntryBuilder b = PageSize(u"Letter");
    bool overflow = false;
    Bytes out(64, 0);
    const std::size_t n = BuildRecord(b.entry, HugeSlot, &soup, out.data(), out.size(), &overflow);
    EXPECT_TRUE(overflow);
    ASSERT_GT(n, 6u);
    // The key field is written as -1, not as the wrapped value, and the overflow flag is raised.
    EXPECT_EQ(ReadI16(out.data(), RecordLayout::kKey), -1);
}

class ListBlocks : public ::testing::Test {
  protected:
    // The file name carries the process id so that concurrent runs do not collide. The file is
    // removed once parsed.
    void Parse(const std::string& text) {
        const auto path = std::filesystem::temp_directory_path() /
                          ("records_" + std::to_string(::getpid()) + ".ppd");
        std::ofstream(path) << text;
        ASSERT_EQ(ppd.Parse(U16(path.string()).c_str()), 1);
        ASSERT_EQ(ppd.BuildLists(), 1);
        std::filesystem::remove(path);
    }
    // The buffer is filled with 0xEE first, so any byte the write pass skips shows up in
    // comparisons.
    Bytes Block(int list) {
        const std::size_t size = WriteListBlock(ppd, list, InternRecordText, &soup, nullptr, 0);
        Bytes out(size, 0xEE);
        if (size == 0) return out;
        const std::int32_t before = soup.Count();
        // Shrinks to what the write pass reports, which may be less than the size pass answered.
        out.resize(WriteListBlock(ppd, list, InternRecordText, &soup, out.data(), out.size()));
        EXPECT_EQ(soup.Count(), before) << "the write pass interns what the size pass did";
        return out;
    }
    PPDParser::CPPDSettings ppd;
    CStrSoup soup;
};

// The default Tabloid is not among the options, and *Solo is a one-token constraint that gets
// refused.
constexpr const char* kSmallPPD =
    "*PPD-Adobe: \"4.3\"\n"
    "*OpenUI *PageSize/Page Size: PickOne\n"
    "*DefaultPageSize: Tabloid\n"
    "*PageSize A4/A4: \"a4\"\n"
    "*PageSize Letter/Letter: \"letter\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *Duplex/Duplex: PickOne\n"
    "*DefaultDuplex: None\n"
    "*Duplex None/Off: \"\"\n"
    "*CloseUI: *Duplex\n"
    "*UIConstraints: *PageSize A4 *Duplex None\n"
    "*UIConstraints: *Solo\n";

TEST_F(ListBlocks, BlockHeaderTableAndRecordsAgreeWithTheSizePass) {
    Parse(kSmallPPD);
    int list = -1;
    // The list holding *PageSize is found by search, since the test does not fix which list it
    // falls in.
    for (int i = 0; i < PPDParser::kPPDListCount; ++i) {
        for (const auto& e : ppd.List(i)) {
            if (e->Name() == u"*PageSize") list = i;
        }
    }
    ASSERT_GE(list, 0);
    const std::size_t entries = ppd.List(list).size();
    const Bytes block = Block(list);
    ASSERT_GE(block.size(), BlockHeader::kSize);
    EXPECT_EQ(ReadU16(block.data(), BlockHeader::kTag), list);
    // The offset table starts at byte 42, right after the header.
    EXPECT_EQ(ReadU32(block.data(), BlockHeader::kTableOffset), 42u);
    EXPECT_EQ(ReadU32(block.data(), BlockHeader::kTotal), block.size());
    const std::uint32_t records = ReadU32(block.data(), BlockHeader::kEntries);
    EXPECT_GE(records, 2u);
    EXPECT_EQ(ReadU32(block.data(), BlockHeader::kKindCounts), records);  // all option records
    // Records follow the table contiguously, each starting where the previous one's Length ends,
    // and the last ends at the block's end.
    std::size_t expectedOffset = BlockHeader::kSize + 4 * entries;
    for (std::uint32_t i = 0; i < records; ++i) {
        const std::uint32_t offset = ReadU32(block.data(), BlockHeader::kSize + 4 * i);
        EXPECT_EQ(offset, expectedOffset);
        const KeyRecord record = KeyRecord::InBlock(block.data(), block.size(), offset);
        EXPECT_EQ(record.Kind(), kRecordOption);
        if (std::u16string(soup.GetString(record.Key())) == u"*PageSize") {
            EXPECT_EQ(record.I16(RecordLayout::kOptCount), 3);  // Tabloid added
        }
        expectedOffset += record.Length();
    }
    EXPECT_EQ(expectedOffset, block.size());
    // Too small for the table: nothing.
    Bytes small(BlockHeader::kSize, 0);
    // A buffer of header size alone cannot hold the table, so nothing is written.
    EXPECT_EQ(WriteListBlock(ppd, list, InternRecordText, &soup, small.data(), small.size()), 0u);
    // List 8, a null callback or a slot past 16 bits each give 0 already in the size pass.
    EXPECT_EQ(WriteListBlock(ppd, 8, InternRecordText, &soup, nullptr, 0), 0u);
    EXPECT_EQ(WriteListBlock(ppd, list, nullptr, &soup, nullptr, 0), 0u);
    EXPECT_EQ(WriteListBlock(ppd, list, HugeSlot, &soup, nullptr, 0), 0u);
}

TEST_F(ListBlocks, ConstraintBlock) {
    Parse(kSmallPPD);
    const std::size_t size = WriteConstraintsBlock(ppd, InternRecordText, &soup, nullptr, 0);
    // 50 bytes of header and two table slots, plus one 22-byte record.
    ASSERT_EQ(size, 50u + 22u);
    Bytes block(size, 0xEE);
    // A buffer one byte short writes nothing rather than a partial block.
    EXPECT_EQ(WriteConstraintsBlock(ppd, InternRecordText, &soup, block.data(), size - 1), 0u);
    ASSERT_EQ(WriteConstraintsBlock(ppd, InternRecordText, &soup, block.data(), size), size);
    EXPECT_EQ(ReadU16(block.data(), BlockHeader::kTag), 0);
    EXPECT_EQ(ReadU32(block.data(), BlockHeader::kEntries), 2u);
    EXPECT_EQ(ReadU32(block.data(), BlockHeader::kTotal), size);
    // The two table slots at 42 and 46 hold the UI and non-UI constraint records' offsets. There
    // are no non-UI constraints here, so that slot is 0.
    EXPECT_EQ(ReadU32(block.data(), 42), 50u);
    EXPECT_EQ(ReadU32(block.data(), 46), 0u);
    EXPECT_EQ(ReadI16(block.data(), 50), 11);
    // The record's tag 11 is followed by a count of 1, because *Solo's single token is refused.
    EXPECT_EQ(ReadU32(block.data(), 52), 1u);
}

TEST_F(ListBlocks, NoConstraintsLeavesBothSlotsZero) {
    Parse("*PPD-Adobe: \"4.3\"\n*ModelName: \"X\"\n");
    Bytes block(WriteConstraintsBlock(ppd, InternRecordText, &soup, nullptr, 0), 0xEE);
    // Header and both table slots only; no record follows.
    ASSERT_EQ(block.size(), 50u);
    ASSERT_EQ(WriteConstraintsBlock(ppd, InternRecordText, &soup, block.data(), block.size()), 50u);
    EXPECT_EQ(ReadU32(block.data(), 42), 0u);
    EXPECT_EQ(ReadU32(block.data(), 46), 0u);
}

// The texts of a single-byte page other than Latin-1 (Russian: 1251) enter
// the soup as that page reads them, in option records and in constraints.
TEST_F(ListBlocks, TextsOfASingleBytePageAreReadByThatPage) {
    // "Тип", "Бумага", "Пленка" in 1251.
    Parse(
        "*PPD-Adobe: \"4.3\"\n"
        "*LanguageVersion: Russian\n"
        "*OpenUI *MediaType/\xD2\xE8\xEF: PickOne\n"
        "*DefaultMediaType: Plain\n"
        "*MediaType Plain/\xC1\xF3\xEC\xE0\xE3\xE0: \"b\"\n"
        "*MediaType \xCF\xEB\xE5\xED\xEA\xE0/\xCF\xEB\xE5\xED\xEA\xE0: \"p\"\n"
        "*CloseUI: *MediaType\n"
        "*UIConstraints: *MediaType \xCF\xEB\xE5\xED\xEA\xE0 *PageSize A4\n");
    // Writing every list block interns the option and translation texts.
    for (int list = 0; list < PPDParser::kPPDListCount; ++list) Block(list);
    Bytes constraints(WriteConstraintsBlock(ppd, InternRecordText, &soup, nullptr, 0));
    ASSERT_EQ(
        WriteConstraintsBlock(ppd, InternRecordText, &soup, constraints.data(), constraints.size()),
        constraints.size());
    const SoupSlotID film = soup.Find(u"\u041F\u043B\u0435\u043D\u043A\u0430");
    EXPECT_TRUE(soup.Find(u"\u0422\u0438\u043F").IsValid());
    EXPECT_TRUE(soup.Find(u"\u0411\u0443\u043C\u0430\u0433\u0430").IsValid());
    ASSERT_TRUE(film.IsValid());
    // The constraint's option (the first row of its record).
    const std::size_t record = ReadU32(constraints.data(), 42);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(ReadI16(constraints.data(), record + RecordLayout::kConstraintRows + 2),
              film.Value());
    // Nothing was read as Latin-1 (whose letters the page's bytes would be).
    for (std::int32_t slot = 0; slot < soup.Count(); ++slot) {
        const std::u16string text = soup.GetString(slot);
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char16_t c) {
            return c >= 0x80 && c <= 0xFF;
        })) << slot;
    }
}

// The block made in one pass is the block of the two-call form, whichever
// statements read as no constraint and whichever entries are absent; a slot
// past 16 bits gives no block.
TEST(ConstraintBlocks, OnePassBlockIsTheTwoCallBlock) {
    const std::string head = "*PPD-Adobe: \"4.3\"\n*ModelName: \"X\"\n";
    // The cases cover a full PPD, headers only, non-UI constraints only, a mix with one-token
    // values, and single-token values alone.
    for (const std::string& statements : {
             std::string(kSmallPPD),
             std::string(),
             head + "*NonUIConstraints: *A x *B y\n*NonUIConstraints: *Solo\n",
             head + "*UIConstraints: *Solo\n*UIConstraints: *A *B\n*NonUIConstraints: *C\n" +
                 "*UIConstraints: *A x *B y\n*UIConstraints: *One\n" +
                 "*NonUIConstraints: *C z *D\n*NonUIConstraints: *E\n",
             head + "*UIConstraints: *Solo\n*NonUIConstraints: *Alone\n",
         }) {
        SCOPED_TRACE(statements);
        const auto path = std::filesystem::temp_directory_path() /
                          ("records_block_" + std::to_string(::getpid()) + ".ppd");
        // An empty case still writes the header lines so that the file parses.
        std::ofstream(path) << (statements.empty() ? head : statements);
        PPDParser::CPPDSettings ppd;
        ASSERT_EQ(ppd.Parse(U16(path.string()).c_str()), 1);
        ASSERT_EQ(ppd.BuildLists(), 1);
        std::filesystem::remove(path);
        CStrSoup twoCalls;
        Bytes expected(WriteConstraintsBlock(ppd, InternRecordText, &twoCalls, nullptr, 0));
        ASSERT_EQ(WriteConstraintsBlock(ppd, InternRecordText, &twoCalls, expected.data(),
                                        expected.size()),
                  expected.size());
        CStrSoup onePass;
        EXPECT_EQ(BuildConstraintsBlock(ppd, InternRecordText, &onePass), expected);
        EXPECT_EQ(onePass.Count(), twoCalls.Count());
        // HugeSlot only refuses a block that has a record to intern; with no constraint entries
        // there is nothing to refuse.
        if (ppd.UIConstraintsEntry() != nullptr || ppd.NonUIConstraintsEntry() != nullptr) {
            EXPECT_TRUE(BuildConstraintsBlock(ppd, HugeSlot, &onePass).empty());
        }
        // Made against a soup of its own and moved into a soup that holds
        // some of its texts already, the block and that soup are those of the
        // making against it.
        CStrSoup direct;
        CStrSoup into;
        // Both soups get the same four texts first, so their slots match while differing from
        // those of a fresh soup.
        for (CStrSoup* soup : {&direct, &into}) {
            for (const char16_t* text : {u"*Other", u"y", u"*B", u"*Solo"})
                InternRecordText(soup, text);
        }
        const Bytes made = BuildConstraintsBlock(ppd, InternRecordText, &direct);
        CStrSoup own;
        Bytes moved = BuildConstraintsBlock(ppd, InternRecordText, &own);
        // The block's slots, numbered in own, are rewritten into into's slots, interning texts it
        // lacks. Afterwards both the bytes and the soup must match the direct build slot for slot.
        ASSERT_TRUE(MoveConstraintsBlockSlots(moved, own, &into));
        EXPECT_EQ(moved, made);
        ASSERT_EQ(into.Count(), direct.Count());
        for (std::int32_t slot = 0; slot < into.Count(); ++slot)
            EXPECT_EQ(std::u16string(into.GetString(slot)), direct.GetString(slot));
    }
}

}  // namespace
}  // namespace model
