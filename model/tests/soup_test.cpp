#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/nodepool.h"
#include "model/soup.h"

namespace model {
void PrintTo(const SoupSlotID& slot, std::ostream* os) {
    *os << slot.Value();
}
}  // namespace model

namespace {

using model::CStrSoup;
using model::SoupSlotID;
using Bytes = std::vector<std::uint8_t>;

Bytes Blob(const CStrSoup& soup) {
    Bytes out(soup.Serialize(nullptr, 0));
    EXPECT_EQ(soup.Serialize(out.data(), out.size()), out.size());
    return out;
}

void Put32(Bytes& b, std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}

std::u16string Text(const CStrSoup& soup, model::SoupSlotID slot) {
    const char16_t* s = soup.GetString(slot);
    return s ? std::u16string(s) : std::u16string(u"<null>");
}

// A large zeroed array (as a soup's slot arrays are) touches only the pages
// of the elements written: a load writes a few elements of thousands.
TEST(ZeroedArrays, PagesNeverWrittenAreNeverTouched) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (std::size_t pages : {4u, 16u}) {
        auto array = model::ZeroedArrayOf<std::uint32_t>(pages * page / sizeof(std::uint32_t));
        array[array.size() / 2] = 7;
        const auto at = reinterpret_cast<std::uintptr_t>(array.data());
        const std::uintptr_t first = (at + page - 1) / page * page;
        const std::uintptr_t last = (at + array.size() * sizeof(std::uint32_t)) / page * page;
        std::vector<unsigned char> resident((last - first) / page);
        ASSERT_EQ(::mincore(reinterpret_cast<void*>(first), last - first, resident.data()), 0);
        EXPECT_LE(std::count_if(resident.begin(), resident.end(),
                                [](unsigned char in) { return (in & 1) != 0; }),
                  1)
            << pages << " pages";
        EXPECT_EQ(std::count(array.begin(), array.end(), 0u), array.size() - 1);
    }
}

// Zeroed memory of the size from which it is mapped, and just around it, is
// given back the way it was taken: mapped memory is unmapped (its pages are
// gone), memory from the heap goes back to the heap (the sanitizers and the
// C library tell a free of what the heap never gave, and a leak).
TEST(ZeroedArrays, AroundTheSizeWhereTheyAreMappedGoBackAsTaken) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct Case {
        std::size_t count;
        std::size_t size;
    };
    const Case cases[] = {
        {model::kMappedZeroes - 1, 1}, {model::kMappedZeroes, 1},
        {model::kMappedZeroes + 1, 1}, {model::kMappedZeroes / 4 - 1, 4},
        {model::kMappedZeroes / 4, 4}, {model::kMappedZeroes / 8, 8},
    };
    for (const Case& c : cases) {
        const std::size_t bytes = c.count * c.size;
        SCOPED_TRACE(bytes);
        auto* memory = static_cast<unsigned char*>(model::AllocateZeroed(c.count, c.size));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(std::count(memory, memory + bytes, 0), static_cast<std::ptrdiff_t>(bytes));
        std::memset(memory, 0xA5, bytes);
        std::vector<unsigned char> resident((bytes + page - 1) / page);
        model::FreeZeroed(memory, c.count, c.size);
        if (bytes < model::kMappedZeroes) continue;
        const auto at = reinterpret_cast<std::uintptr_t>(memory);
        EXPECT_EQ(at % page, 0u);
        // Unmapped: no page of it is there to ask about.
        const int asked =
            ::mincore(reinterpret_cast<void*>(at / page * page), bytes, resident.data());
        const int error = errno;
        EXPECT_EQ(asked, -1);
        EXPECT_EQ(error, ENOMEM);
    }
}

TEST(StringSoup, InternIsExactAndStable) {
    CStrSoup soup;
    EXPECT_EQ(soup.Intern(u"Letter"), 0);
    EXPECT_EQ(soup.Intern(u"letter"), 1);
    EXPECT_EQ(soup.Intern(u"Letter"), 0);
    EXPECT_EQ(soup.Intern(std::u16string(u"letter")), 1);
    EXPECT_EQ(soup.Intern(static_cast<const char16_t*>(nullptr)), -1);
    EXPECT_EQ(soup.Count(), 2);
    EXPECT_EQ(soup.TotalChars(), 14);
    EXPECT_EQ(soup.GetString(-1), nullptr);
    EXPECT_EQ(soup.GetString(2), nullptr);
    EXPECT_EQ(Text(soup, 1), u"letter");
}

TEST(StringSoup, AddOfAPresentTextGivesANewSlotThatFindAnswers) {
    CStrSoup soup;
    EXPECT_EQ(soup.Add(u"A4"), 0);
    EXPECT_EQ(soup.Add(u"A4"), 1);
    EXPECT_EQ(soup.Find(u"A4"), 1);
    EXPECT_EQ(soup.Intern(u"A4"), 1);
    EXPECT_EQ(Text(soup, 0), u"A4");
    EXPECT_EQ(Text(soup, 1), u"A4");
    EXPECT_EQ(soup.Find(u"A3"), -1);
}

TEST(StringSoup, GoldenBlobs) {
    CStrSoup empty;
    Bytes expectEmpty(48, 0);
    expectEmpty[0] = 48;
    expectEmpty[8] = 48;
    EXPECT_EQ(Blob(empty), expectEmpty);

    CStrSoup two;
    two.Intern(u"A");
    two.Intern(u"Bc");
    const Bytes expect = [] {
        Bytes b(48, 0);
        b[0] = 48, b[4] = 8, b[8] = 61, b[12] = 2;
        for (std::uint8_t x : {56, 0, 0, 0, 58, 0, 0, 0, 0x41, 0, 0x42, 0x63, 0}) b.push_back(x);
        return b;
    }();
    EXPECT_EQ(Blob(two), expect);

    Bytes small(60);
    EXPECT_EQ(two.Serialize(small.data(), small.size()), 0u);
    EXPECT_EQ(small, Bytes(60, 0));
}

TEST(StringSoup, RoundTripKeepsSlotsDuplicatesAndNonAscii) {
    CStrSoup soup;
    for (const char16_t* s : {u"*PageSize", u"A4", u"\u7528\u7d19", u"", u"\U0001F600 x", u"A4"})
        soup.Add(s);
    CStrSoup copy;
    copy.Intern(u"something else");
    const Bytes blob = Blob(soup);
    ASSERT_EQ(copy.Deserialize(blob.data(), blob.size()), 1);
    ASSERT_EQ(copy.Count(), soup.Count());
    for (int i = 0; i < soup.Count(); ++i) EXPECT_EQ(Text(copy, i), Text(soup, i)) << i;
    EXPECT_EQ(copy.Find(u"A4"), 5);
    EXPECT_EQ(copy.Find(u"something else"), -1);
}

TEST(StringSoup, DeserializeRejectsMalformedBlobsAndKeepsContent) {
    CStrSoup two;
    two.Intern(u"A");
    two.Intern(u"Bc");
    const Bytes good = Blob(two);
    struct Case {
        const char* what;
        std::size_t at;
        std::int32_t value;
        std::size_t size;  // 0: the blob's own size
    } cases[] = {
        {"total above size", 8, 62, 0},
        {"header size 52", 0, 52, 0},
        {"negative header size", 0, -4, 0},
        {"count past the end", 12, 4, 0},
        {"negative count", 12, -1, 0},
        {"count that overflows 32-bit products", 12, 0x40000001, 0},
        {"shorter than a header", 0, 48, 47},
    };
    for (const auto& c : cases) {
        Bytes bad = good;
        Put32(bad, c.at, c.value);
        CStrSoup soup;
        soup.Intern(u"kept");
        EXPECT_EQ(soup.Deserialize(bad.data(), c.size ? c.size : bad.size()), 0) << c.what;
        EXPECT_EQ(soup.Count(), 1) << c.what;
        EXPECT_EQ(Text(soup, 0), u"kept") << c.what;
    }
    CStrSoup soup;
    EXPECT_EQ(soup.Deserialize(nullptr, 48), 0);
}

TEST(StringSoup, DeserializeToleratesOddOffsets) {
    CStrSoup two;
    two.Intern(u"A");
    two.Intern(u"Bc");
    Bytes blob = Blob(two);
    struct Case {
        std::int32_t offset;
        std::u16string expect;
    } cases[] = {
        {0, u""},    // an empty string in its slot
        {61, u""},   // not below the size
        {-5, u""},   // negative: outside the blob
        {59, u"c"},  // inside another string
    };
    for (const auto& c : cases) {
        Bytes b = blob;
        Put32(b, 52, c.offset);
        CStrSoup soup;
        ASSERT_EQ(soup.Deserialize(b.data(), b.size()), 1);
        EXPECT_EQ(Text(soup, 0), u"A");
        EXPECT_EQ(Text(soup, 1), c.expect) << c.offset;
    }
    // A last string without its terminator ends at the blob's end.
    Bytes cut = blob;
    cut.pop_back();
    Put32(cut, 8, static_cast<std::int32_t>(cut.size()));
    CStrSoup soup;
    ASSERT_EQ(soup.Deserialize(cut.data(), cut.size()), 1);
    EXPECT_EQ(Text(soup, 1), u"Bc");
    // A header shorter than 48 leaves the fields beyond it at 0.
    Bytes shortHeader = blob;
    Put32(shortHeader, 0, 8);
    ASSERT_EQ(soup.Deserialize(shortHeader.data(), shortHeader.size()), 1);
    EXPECT_EQ(soup.Count(), 0);
}

// Texts laid out by our writer are read in one pass; any blob that only
// looks so (a NUL inside a text, texts out of order or shared) reads text
// by text as before, and one that would need more room than its size
// allows is refused.
TEST(StringSoup, DeserializeTakesLaidOutTextsAndRefusesSharedOnes) {
    CStrSoup three;
    for (const char16_t* s : {u"AB", u"", u"Cde"}) three.Add(s);
    const Bytes blob = Blob(three);  // texts at 60, 63, 64
    CStrSoup soup;
    ASSERT_EQ(soup.Deserialize(blob.data(), blob.size()), 1);
    EXPECT_EQ(Text(soup, 0), u"AB");
    EXPECT_EQ(Text(soup, 1), u"");
    EXPECT_EQ(Text(soup, 2), u"Cde");

    Bytes inner = blob;
    inner[61] = 0;  // "A" NUL: the NUL ends the text
    ASSERT_EQ(soup.Deserialize(inner.data(), inner.size()), 1);
    EXPECT_EQ(Text(soup, 0), u"A");
    EXPECT_EQ(Text(soup, 2), u"Cde");

    Bytes swapped = blob;
    Put32(swapped, 48, 64);
    Put32(swapped, 56, 60);
    ASSERT_EQ(soup.Deserialize(swapped.data(), swapped.size()), 1);
    EXPECT_EQ(Text(soup, 0), u"Cde");
    EXPECT_EQ(Text(soup, 2), u"AB");

    // Many slots naming one long text: more than any blob of ours holds.
    CStrSoup many;
    many.Add(u"a long text that many slots name");
    for (int i = 0; i < 40; ++i) {
        const char16_t text[] = {static_cast<char16_t>(u'0' + i), 0};
        many.Add(text);
    }
    Bytes shared = Blob(many);
    const std::int32_t first = static_cast<std::int32_t>(48 + 4 * many.Count());
    for (int i = 0; i < many.Count(); ++i) Put32(shared, 48 + 4 * i, first);
    CStrSoup kept;
    kept.Intern(u"kept");
    EXPECT_EQ(kept.Deserialize(shared.data(), shared.size()), 0);
    EXPECT_EQ(Text(kept, 0), u"kept");
}

// A loaded soup widens each text when it is first asked for: whichever
// way and order its texts are reached, they are those written, and a
// soup that keeps the blob's owner needs no copy of it.
TEST(StringSoup, LoadedTextsAreThoseWrittenInAnyOrderOfUse) {
    CStrSoup soup;
    for (const char16_t* s :
         {u"*PageSize", u"A4", u"\u7528\u7d19", u"", u"\U0001F600 x", u"A4", u"None", u"Letter"})
        soup.Add(s);
    const Bytes blob = Blob(soup);
    enum Use { kGetString, kFind, kPredefined, kTotal, kSerialize };
    const std::vector<std::vector<Use>> orders = {{kGetString, kFind},  {kPredefined, kGetString},
                                                  {kFind, kPredefined}, {kTotal, kGetString},
                                                  {kSerialize, kFind},  {kPredefined, kSerialize}};
    for (std::size_t o = 0; o < orders.size(); ++o) {
        for (bool owned : {false, true}) {
            CStrSoup copy;
            if (owned) {
                std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[blob.size()]);
                std::memcpy(bytes.get(), blob.data(), blob.size());
                const std::uint8_t* at = bytes.get();
                ASSERT_EQ(copy.Deserialize(std::move(bytes), at, blob.size()), 1);
            } else {
                Bytes scratch = blob;
                ASSERT_EQ(copy.Deserialize(scratch.data(), scratch.size()), 1);
                std::fill(scratch.begin(), scratch.end(), 0xEE);  // the soup keeps a copy
            }
            // A few texts widened ahead of the rest.
            EXPECT_EQ(Text(copy, 2), u"\u7528\u7d19") << o;
            EXPECT_EQ(Text(copy, 6), u"None") << o;
            for (Use use : orders[o]) {
                switch (use) {
                    case kGetString:
                        for (int i = soup.Count() - 1; i >= 0; --i)
                            EXPECT_EQ(Text(copy, i), Text(soup, i)) << o << " " << i;
                        break;
                    case kFind:
                        EXPECT_EQ(copy.Find(u"A4"), 5) << o;
                        EXPECT_EQ(copy.Find(u"\U0001F600 x"), 4) << o;
                        EXPECT_EQ(copy.Find(u""), 3) << o;
                        break;
                    case kPredefined:
                        EXPECT_EQ(copy.GetPredefinedSlot(model::QZ_PROP_PAGESIZE, true), 0) << o;
                        EXPECT_EQ(copy.GetPredefinedSlot(5036, true), 6) << o;
                        break;
                    case kTotal:
                        EXPECT_EQ(copy.TotalChars(), soup.TotalChars()) << o;
                        break;
                    case kSerialize:
                        EXPECT_EQ(Blob(copy), blob) << o;
                        break;
                }
            }
            EXPECT_EQ(copy.Count(), soup.Count());
            EXPECT_EQ(copy.TotalChars(), soup.TotalChars()) << o;
            EXPECT_EQ(copy.Intern(u"Legal"), soup.Count()) << o;
            EXPECT_EQ(Text(copy, 7), u"Letter") << o;
        }
    }
}

// A loaded soup finds every predefined key's text at the slot it has, among
// texts that share its length and end units, texts longer than any of them,
// empty ones and ones beyond ASCII; a text with a NUL inside is not one.
TEST(StringSoup, LoadedSoupFindsEveryPredefinedTextAtItsSlot) {
    const model::PredefinedKeyRow* rows = model::PredefinedKeyTable();
    for (bool clean : {true, false}) {
        CStrSoup soup;
        std::vector<SoupSlotID> slots;
        for (std::size_t r = 0; r < model::kPredefinedKeyCount; ++r) {
            std::u16string text = rows[r].text;
            std::u16string near = text;
            if (near.size() > 2) near[near.size() / 2] ^= 0x20;  // same ends and length
            soup.Add(near.c_str());
            soup.Add(u"");
            soup.Add((text + text + text + text + text).c_str());
            soup.Add((u"é" + text).c_str());
            slots.push_back(soup.Add(text.c_str()));
        }
        Bytes blob = Blob(soup);
        if (!clean) {
            // The first long text is cut after its first copy of the first
            // key's text by a NUL: it reads as that text (which the later
            // slot still answers for), and the blob is no longer clean.
            const auto get32 = [&blob](std::size_t at) {
                return static_cast<std::size_t>(blob[at] | blob[at + 1] << 8 | blob[at + 2] << 16 |
                                                blob[at + 3] << 24);
            };
            blob[get32(get32(0) + 4 * 2) + std::u16string_view(rows[0].text).size()] = 0;
        }
        CStrSoup copy;
        ASSERT_EQ(copy.Deserialize(blob.data(), blob.size()), 1);
        for (std::size_t r = 0; r < model::kPredefinedKeyCount; ++r) {
            EXPECT_EQ(copy.GetPredefinedSlot(rows[r].id, true), slots[r]) << r;
        }
        EXPECT_EQ(copy.Count(), soup.Count()) << clean;  // none added
        EXPECT_EQ(Text(copy, 2), clean ? Text(soup, 2) : std::u16string(rows[0].text));
    }
}

// Whether a slot is none of some ids' slots is told only once every id has
// resolved, and never for a slot one of them resolved to (nor one sharing
// its place in the summary); forgotten with what was resolved.
TEST(StringSoup, ResolvedIdsTellSlotsApartOnlyOnceAllResolved) {
    static constexpr model::CBaseSoup::PredefinedIds kIds{
        std::array<std::int32_t, 3>{5036, 5095, 4999}};
    CStrSoup soup;
    for (int i = 0; i < 70; ++i)
        soup.Intern(u"t" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
    EXPECT_FALSE(soup.ResolvedAndNoneIs(kIds, 3));
    EXPECT_EQ(soup.GetPredefinedSlot(5036, true), 70);
    EXPECT_FALSE(soup.ResolvedAndNoneIs(kIds, 3));  // *PageSize not yet
    soup.Intern(u"*PageSize");
    EXPECT_FALSE(soup.ResolvedAndNoneIs(kIds, 3));  // found, not yet asked
    EXPECT_EQ(soup.GetPredefinedSlot(5095, true), 71);
    EXPECT_FALSE(soup.ResolvedAndNoneIs(kIds, 70));
    EXPECT_FALSE(soup.ResolvedAndNoneIs(kIds, 71));
    EXPECT_FALSE(soup.ResolvedAndNoneIs(kIds, 6));  // 70 % 64
    EXPECT_FALSE(soup.ResolvedAndNoneIs(kIds, -1));
    EXPECT_TRUE(soup.ResolvedAndNoneIs(kIds, 3));
    EXPECT_TRUE(soup.ResolvedAndNoneIs(kIds, 69));
    soup.Clear();
    soup.Intern(u"x");
    EXPECT_FALSE(soup.ResolvedAndNoneIs(kIds, 3));
}

TEST(StringSoup, PredefinedSlotsBelongToEachSoup) {
    CStrSoup a, b;
    a.Intern(u"x");
    EXPECT_EQ(a.GetPredefinedSlot(model::QZ_PROP_PAGESIZE, true), 1);
    EXPECT_EQ(a.GetPredefinedSlot(model::QZ_PROP_PAGESIZE, true), 1);
    EXPECT_EQ(b.GetPredefinedSlot(model::QZ_PROP_PAGESIZE, false), -1);
    EXPECT_EQ(b.GetPredefinedSlot(model::QZ_PROP_PAGESIZE, true), 0);
    EXPECT_EQ(Text(b, 0), u"*PageSize");
    // A text already in the soup resolves to its slot.
    CStrSoup c;
    c.Intern(u"q");
    c.Intern(u"None");
    EXPECT_EQ(c.GetPredefinedSlot(5036, true), 1);
    EXPECT_EQ(c.Count(), 2);
    for (int id : {4999, 5164, -1, 0}) EXPECT_EQ(c.GetPredefinedSlot(id, true), -1) << id;

    // Clear, Deserialize and AppendSoup forget what was resolved.
    const Bytes blob = Blob(a);  // {"x", "*PageSize"}
    c.Clear();
    c.Intern(u"y");
    EXPECT_EQ(c.GetPredefinedSlot(5036, true), 1);
    CStrSoup other;
    other.Intern(u"None");
    other.Intern(u"p");
    c.AppendSoup(other);
    EXPECT_EQ(c.GetPredefinedSlot(5036, true), 0);
    ASSERT_EQ(c.Deserialize(blob.data(), blob.size()), 1);
    EXPECT_EQ(c.GetPredefinedSlot(5036, true), 2);
    EXPECT_EQ(c.GetPredefinedSlot(5095, true), 1);

    // A loaded soup answers as a lookup would: the later of equal texts.
    CStrSoup twice;
    for (const char16_t* text : {u"None", u"*PageSize", u"x", u"None", u"*PageSizes"})
        twice.Add(text);
    const Bytes loaded = Blob(twice);
    for (bool lookedUpFirst : {false, true}) {
        CStrSoup d;
        ASSERT_EQ(d.Deserialize(loaded.data(), loaded.size()), 1);
        if (lookedUpFirst) {
            EXPECT_EQ(d.Find(u"x"), 2);
        }
        EXPECT_EQ(d.GetPredefinedSlot(5036, true), 3) << lookedUpFirst;
        EXPECT_EQ(d.GetPredefinedSlot(model::QZ_PROP_PAGESIZE, true), 1) << lookedUpFirst;
        EXPECT_EQ(d.Find(u"None"), 3);
        EXPECT_EQ(d.Count(), 5);
    }
}

TEST(StringSoup, AppendSoupCopiesSlotForSlot) {
    CStrSoup src;
    src.Add(u"a");
    src.Add(u"b");
    src.Add(u"a");
    CStrSoup dst;
    dst.Intern(u"old");
    dst.AppendSoup(src);
    ASSERT_EQ(dst.Count(), 3);
    EXPECT_EQ(Text(dst, 2), u"a");
    EXPECT_EQ(dst.Find(u"a"), 2);
    EXPECT_EQ(dst.Find(u"old"), -1);
    dst.AppendSoup(dst);
    EXPECT_EQ(dst.Count(), 3);
}

// Each text beyond ASCII takes its own UTF-8 bytes (a lone surrogate the
// replacement character's), between ASCII texts, whether the soup made its
// texts, loaded them from a blob or was cleared of such texts before.
TEST(StringSoup, TextsBeyondAsciiWriteTheirOwnUtf8) {
    const std::u16string lone(1, static_cast<char16_t>(0xD800));
    const std::vector<std::u16string> texts = {
        u"a", u"\u00e9", u"", lone + u"b", u"\U0001F600", u"cd", u"\u7528\u7d19"};
    const Bytes utf8 = {'a',  0,    0xC3, 0xA9, 0,   0, 0xEF, 0xBF, 0xBD, 'b',  0,    0xF0, 0x9F,
                        0x98, 0x80, 0,    'c',  'd', 0, 0xE7, 0x94, 0xA8, 0xE7, 0xB4, 0x99, 0};
    CStrSoup soup;
    for (const auto& text : texts) soup.Add(text.c_str());
    const Bytes blob = Blob(soup);
    ASSERT_EQ(blob.size(), 48 + 4 * texts.size() + utf8.size());
    EXPECT_EQ(Bytes(blob.end() - static_cast<std::ptrdiff_t>(utf8.size()), blob.end()), utf8);
    CStrSoup loaded;
    ASSERT_EQ(loaded.Deserialize(blob.data(), blob.size()), 1);
    EXPECT_EQ(Blob(loaded), blob);
    EXPECT_EQ(Text(loaded, 1), u"\u00e9");
    EXPECT_EQ(Blob(loaded), blob);
    soup.Clear();
    soup.Add(u"a");
    EXPECT_EQ(Blob(soup), Bytes({48, 0, 0, 0, 4, 0, 0, 0, 54, 0, 0, 0, 1,  0, 0, 0, 0,   0,
                                 0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,   0,
                                 0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 52, 0, 0, 0, 'a', 0}));
}

// A text interned from a view ends at its first null, wherever that lies
// among the units the hash takes eight at a time.
TEST(StringSoup, InternTextStopsAtTheFirstNull) {
    CStrSoup soup;
    CStrSoup terminated;
    for (std::size_t length = 1; length <= 24; ++length) {
        for (std::size_t nul = 0; nul <= length; ++nul) {
            std::u16string text;
            for (std::size_t i = 0; i < length; ++i)
                text += static_cast<char16_t>(u'a' + (i * 7 + length + nul) % 26);
            if (nul < length) text[nul] = u'\0';
            SCOPED_TRACE(testing::Message() << length << " " << nul);
            const SoupSlotID slot = soup.InternText(text);
            EXPECT_EQ(slot, terminated.Intern(text.c_str()));
            EXPECT_EQ(Text(soup, slot), std::u16string(text.c_str()));
        }
    }
    EXPECT_EQ(Blob(soup), Blob(terminated));
}

// A narrow text is its bytes as units: interned either way round it finds the
// slot of its widened form, ends at its first null wherever that lies among
// the units hashed eight at a time (or in the tail after them), and a byte
// beyond ASCII is written as the character it is.
TEST(StringSoup, InternNarrowIsTheWidenedTextsSlot) {
    CStrSoup mixed;
    CStrSoup wide;
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t nul = 0; nul <= length; ++nul) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i)
                text += static_cast<char>('a' + (i * 7 + length + nul) % 26);
            if (length % 3 == 0) text[length / 2] = static_cast<char>(0xE9);
            if (nul < length) text[nul] = '\0';
            std::u16string widened;
            for (char c : text) widened += static_cast<char16_t>(static_cast<unsigned char>(c));
            SCOPED_TRACE(testing::Message() << length << " " << nul);
            const SoupSlotID expected = wide.InternText(widened);
            // Every other text goes in wide first, then narrow; the rest the
            // other way round.
            if ((length + nul) % 2 == 0) {
                EXPECT_EQ(mixed.InternText(widened), expected);
                EXPECT_EQ(mixed.InternNarrow(text), expected);
            } else {
                EXPECT_EQ(mixed.InternNarrow(text), expected);
                EXPECT_EQ(mixed.InternText(widened), expected);
            }
            EXPECT_EQ(Text(mixed, expected), std::u16string(widened.c_str()));
        }
    }
    EXPECT_EQ(Blob(mixed), Blob(wide));
    CStrSoup narrow;
    EXPECT_EQ(narrow.InternNarrow(""), 0);
    EXPECT_EQ(narrow.InternNarrow("caf\xE9"), 1);
    const Bytes blob = Blob(narrow);
    EXPECT_EQ(Bytes(blob.end() - 7, blob.end()), Bytes({0, 'c', 'a', 'f', 0xC3, 0xA9, 0}));
}

// Whatever a soup is told to expect (nothing, far too little, about right,
// far too much), it keeps every text, also texts longer than its chunks and
// after a clear, and writes the blob of a soup told nothing.
TEST(StringSoup, ExpectedRoomKeepsEveryText) {
    std::vector<std::u16string> texts;
    for (std::size_t i = 0; i < 1500; ++i) {
        const std::size_t length = i % 97 == 0 ? 600 + 37 * (i % 300) : i % 41;
        std::u16string text(length, static_cast<char16_t>(u'A' + i % 26));
        texts.push_back(text + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                        std::u16string(i % 7 == 0 ? u"\u00e9t\u00e9" : u""));
    }
    CStrSoup plain;
    for (const auto& text : texts) plain.Intern(text);
    for (std::size_t units :
         {std::size_t{0}, std::size_t{1}, std::size_t{20000}, std::size_t{1} << 24}) {
        SCOPED_TRACE(units);
        CStrSoup soup;
        soup.Intern(u"before");
        for (int round = 0; round < 2; ++round) {
            soup.Clear();
            soup.ExpectUnits(units);
            for (const auto& text : texts) soup.Intern(text);
            ASSERT_EQ(soup.Count(), plain.Count());
            for (std::int32_t slot = 0; slot < soup.Count(); ++slot)
                ASSERT_EQ(Text(soup, slot), Text(plain, slot)) << slot;
            EXPECT_EQ(soup.TotalChars(), plain.TotalChars());
            EXPECT_EQ(Blob(soup), Blob(plain));
        }
    }
}

// ASCII texts are kept as bytes and texts beyond ASCII as units, side by side
// at any byte offset: each answers as its units, interned again (wide or
// narrow) it finds its slot, and blobs and copies are the same whether no
// text, every other text or every text was asked for as units first.
TEST(StringSoup, TextsKeptAsBytesAnswerAsUnitsInAnyOrderOfUse) {
    std::vector<std::u16string> texts;
    for (std::size_t i = 0; i < 1200; ++i) {
        std::u16string text(i % 9, static_cast<char16_t>(u'a' + i % 26));
        text += static_cast<char16_t>(u'0' + i % 10);
        text += static_cast<char16_t>(u'A' + i / 26 % 26);
        if (i % 5 == 0) text += u"\u00e9";
        if (i % 11 == 0) text += u"\U0001F600";
        texts.push_back(text);
    }
    std::vector<Bytes> blobs;
    std::vector<Bytes> copies;
    for (std::size_t askEvery : {0, 2, 1}) {
        SCOPED_TRACE(askEvery);
        CStrSoup soup;
        soup.ExpectUnits(64);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(soup.Intern(texts[i]), static_cast<std::int32_t>(i));
            if (askEvery != 0 && i % askEvery == 0) {
                ASSERT_EQ(Text(soup, static_cast<std::int32_t>(i)), texts[i]);
            }
        }
        blobs.push_back(Blob(soup));
        CStrSoup copy;
        copy.AppendSoup(soup);
        copies.push_back(Blob(copy));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(soup.Intern(texts[i]), static_cast<std::int32_t>(i)) << i;
            if (i % 5 != 0 && i % 11 != 0) {
                const std::string narrow(texts[i].begin(), texts[i].end());
                ASSERT_EQ(soup.InternNarrow(narrow), static_cast<std::int32_t>(i)) << i;
            }
            ASSERT_EQ(Text(soup, static_cast<std::int32_t>(i)), texts[i]);
        }
        EXPECT_EQ(soup.Count(), static_cast<std::int32_t>(texts.size()));
        EXPECT_EQ(Blob(soup), blobs.back());
    }
    EXPECT_EQ(blobs[1], blobs[0]);
    EXPECT_EQ(blobs[2], blobs[0]);
    for (const Bytes& copy : copies) EXPECT_EQ(copy, blobs[0]);
}

// A soup that keeps its texts in its own blob answers as before: every text
// at its slot, found there again, predefined keys resolved before and after,
// new texts after its count, and the same blob. A blob not of the soup as it
// stands is refused and leaves the soup as it was.
TEST(StringSoup, KeepingTextsInItsOwnBlobAnswersAsBefore) {
    const std::vector<std::u16string> texts = {u"*PageSize", u"A4", u"\u00e9t\u00e9", u"",
                                               u"Letter",    u"x",  u"\u7528\u7d19"};
    CStrSoup soup;
    for (const auto& text : texts) soup.Intern(text);
    EXPECT_EQ(soup.GetPredefinedSlot(model::QZ_PROP_PAGESIZE, true), 0);
    const Bytes made = Blob(soup);
    CStrSoup other;
    other.Intern(u"A4");
    const Bytes otherBlob = Blob(other);
    for (const Bytes* wrong : {&otherBlob, &made}) {
        const std::size_t size = wrong == &made ? made.size() - 1 : wrong->size();
        const std::shared_ptr<std::uint8_t[]> owner(new std::uint8_t[wrong->size()]);
        std::memcpy(owner.get(), wrong->data(), wrong->size());
        EXPECT_EQ(soup.KeepTextsIn(owner, owner.get(), size), 0);
        EXPECT_EQ(Blob(soup), made);
    }
    const std::shared_ptr<std::uint8_t[]> owner(new std::uint8_t[made.size()]);
    std::memcpy(owner.get(), made.data(), made.size());
    ASSERT_EQ(soup.KeepTextsIn(owner, owner.get(), made.size()), 1);
    // Already reading from a blob: refused.
    EXPECT_EQ(soup.KeepTextsIn(owner, owner.get(), made.size()), 0);
    EXPECT_EQ(soup.Count(), static_cast<std::int32_t>(texts.size()));
    EXPECT_EQ(soup.GetPredefinedSlot(model::QZ_PROP_PAGESIZE, false), 0);
    EXPECT_EQ(Text(soup, 2), texts[2]);
    EXPECT_EQ(Blob(soup), made);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(soup.Intern(texts[i]), static_cast<std::int32_t>(i)) << i;
    EXPECT_EQ(soup.GetPredefinedSlot(5036, true), static_cast<std::int32_t>(texts.size()));
    EXPECT_EQ(Text(soup, static_cast<std::int32_t>(texts.size())), u"None");
    EXPECT_EQ(soup.Intern(u"new"), static_cast<std::int32_t>(texts.size()) + 1);
}

// Past the slots two-byte index entries reach, the index moves to wider ones:
// every text is still found at its slot, a text added again at its later slot
// (also around the move), each at once and at the end, and an absent text is
// not found.
TEST(StringSoup, ManyTextsMoveTheIndexToWiderEntries) {
    const auto text = [](std::size_t i) {
        return std::u16string{u't', static_cast<char16_t>(u'a' + i % 26),
                              static_cast<char16_t>(u'0' + i / 26 % 10),
                              static_cast<char16_t>(u'A' + i / 260 % 26),
                              static_cast<char16_t>(u'a' + i / 6760 % 26)};
    };
    constexpr std::size_t kTexts = 70000;
    CStrSoup soup;
    std::vector<std::int32_t> slots(kTexts);
    for (std::size_t i = 0; i < kTexts; ++i) {
        slots[i] = soup.Intern(text(i)).Value();
        ASSERT_EQ(slots[i], soup.Count() - 1) << i;
        if (i % 20000 == 0 || (i >= 65530 && i <= 65536)) {
            slots[i / 2] = soup.Add(text(i / 2).c_str()).Value();
            ASSERT_EQ(slots[i / 2], soup.Count() - 1) << i;
            ASSERT_EQ(soup.Find(text(i / 2).c_str()), slots[i / 2]) << i;
        }
        // Found at once, also the slots on either side of the move.
        ASSERT_EQ(soup.Find(text(i).c_str()), slots[i]) << i;
    }
    for (std::size_t i = 0; i < kTexts; ++i) ASSERT_EQ(soup.Find(text(i).c_str()), slots[i]) << i;
    EXPECT_EQ(soup.Find(u"absent"), -1);
}

TEST(StringSoup, ConcurrentInternOfOneTextGivesOneSlot) {
    CStrSoup soup;
    std::vector<std::thread> threads;
    std::vector<model::SoupSlotID> slots(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                soup.Intern(std::u16string(u"k") + char16_t(u'a' + i % 26));
            slots[t] = soup.Intern(u"shared");
            soup.GetPredefinedSlot(5095, true);
        });
    for (auto& th : threads) th.join();
    for (const auto& s : slots) EXPECT_EQ(s, slots[0]);
    EXPECT_EQ(soup.Count(), 26 + 2);
}

// A process that builds configurations one after another takes the blob of
// the last one's soup again (kept, not given back to malloc): memory that
// malloc hands out meanwhile is other memory.
TEST(StringSoup, BlobsAreTakenAgainOnceChunksAreKept) {
    model::KeepChunks();
    CStrSoup soup;
    for (int i = 0; i < 4000; ++i)
        soup.Intern(u"text number " + std::u16string(1, u'a' + i % 26) +
                    std::u16string(i / 26 + 1, u'x'));
    std::size_t size = 0;
    std::shared_ptr<std::uint8_t[]> blob = soup.Serialize(&size);
    ASSERT_TRUE(blob);
    const std::uint8_t* first = blob.get();
    blob.reset();
    const std::unique_ptr<std::uint8_t[]> meanwhile(new std::uint8_t[size]);
    std::size_t again = 0;
    blob = soup.Serialize(&again);
    EXPECT_EQ(again, size);
    EXPECT_EQ(blob.get(), first);
}

}  // namespace
