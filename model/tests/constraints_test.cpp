/*
 * Tests the constraint builder and the section format against hand-made inputs. The
 * ConstraintTables fixture sets up a small soup, defaults and option forest. Block writes
 * statements as a compiled constraint block, Finish reads and normalises it, and Text prints a
 * table as one string so whole tables compare at once. The tests follow the data: statements are
 * normalised, derived onto page size or print size, built in one call or step by step, written as
 * section bytes, loaded back and rejected when damaged. The StatementTexts and ConstraintSections
 * tests build their own soups or raw section bytes without the fixture.
 */
#include "model/constraints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "model/records.h"

namespace model {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Truncates each UTF-16 unit to one char, so only texts under 0x100 print unchanged; a null
// pointer gives an empty string.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}

// A small option model: keys with their options (first the default) and a
// way to write constraint statements as a compiled constraint block.
class ConstraintTables : public ::testing::Test {
  protected:
    // Slots are interned in this order, and tables iterate by slot, so *Duplex sorts before
    // *PageSize and Transparency before Glossy in the expected texts. *Stapling's default, Right,
    // is not its first option, and it has no None, False or Off, which one normalising case relies
    // on.
    void SetUp() override {
        AddKey(u"*Duplex", {u"None", u"DuplexNoTumble", u"DuplexTumble"}, u"None");
        AddKey(u"*MediaType", {u"Plain", u"Transparency", u"Glossy"}, u"Plain");
        AddKey(u"*Collate", {u"True", u"False"}, u"True");
        AddKey(u"*PageSize", {u"Letter", u"A4"}, u"Letter");
        AddKey(u"*QZPrintSize", {u"SameAsPageSize", u"Letter", u"A4"}, u"SameAsPageSize");
        AddKey(u"*Stapling", {u"Left", u"Right", u"Top"}, u"Right");
        // The key gets a default of option -1 and no forest entry, so statements that name it must
        // add nothing.
        const CKeyOldSetting note(soup.Intern(u"*QZNote"), -1);  // a key without options
        defaults.Set(&note);
    }

    // Registers the key in the forest and appends each option in the given order, with its three
    // extra fields set to -1. It then sets def as the key's default in the defaults cache.
    void AddKey(const char16_t* key, std::vector<const char16_t*> list, const char16_t* def) {
        const SoupSlotID k = soup.Intern(key);
        options.SetData(k, CKeyData(k));
        for (const char16_t* text : list) {
            const CKeyOldSetting option(k, soup.Intern(text));
            options.AddElement(k, COptData(&option, -1, -1, -1));
        }
        const CKeyOldSetting setting(k, soup.Intern(def));
        defaults.Set(&setting);
    }

    // Statements of up to four tokens each, as the *UIConstraints record of a
    // constraint block. GCC 12 at -O3 takes the block's size for one that may
    // wrap to nothing and warns on every write into it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    // The header holds the offset-table position 42, the total size and two entries. The first
    // table entry points at the record at 50, which holds an I16 11, a U32 statement count, one
    // eight-byte row of four I16 slots per statement, and eight spare bytes. One statement gives
    // 50 + 6 + 8 + 8 = 72 bytes, and the second table entry stays zero.
    Bytes Block(const std::vector<std::vector<const char16_t*>>& statements) {
        const std::size_t record = 50;
        Bytes block(record + 6 + 8 * statements.size() + 8, 0);
        WriteU32(block.data(), BlockHeader::kTableOffset, 42);
        WriteU32(block.data(), BlockHeader::kTotal, static_cast<std::uint32_t>(block.size()));
        WriteU32(block.data(), BlockHeader::kEntries, 2);
        WriteU32(block.data(), 42, record);
        WriteI16(block.data(), record, 11);
        WriteU32(block.data(), record + 2, static_cast<std::uint32_t>(statements.size()));
        for (std::size_t i = 0; i < statements.size(); ++i) {
            for (std::size_t t = 0; t < 4; ++t) {
                // Missing tokens are written as slot -1, so a two-token statement leaves its row's
                // last two slots at -1. Token t of statement i lands at record + 6 + 8i + 2t; for
                // example, statement 1, token 2 lands at 68.
                const SoupSlotID slot =
                    t < statements[i].size() ? soup.Intern(statements[i][t]) : SoupSlotID(-1);
                WriteI16(block.data(), record + 6 + 8 * i + 2 * t,
                         static_cast<std::int16_t>(slot.Value()));
            }
        }
        return block;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    // Uses EXPECT, not ASSERT, on the read, so a failed read still finishes the table and the text
    // comparison shows what was kept.
    void Finish(ConstraintTable& table,
                const std::vector<std::vector<const char16_t*>>& statements) {
        const Bytes block = Block(statements);
        ConstraintBuilder builder(&soup, &defaults, &options);
        EXPECT_TRUE(builder.ReadPpdConstraints(table, block.data(), block.size()));
        builder.FinishConstraintTable(table);
    }

    // "Key.Option>Key.Option,Key.Option;" per source with targets.
    std::string Text(const ConstraintTable& table) const {
        std::string out;
        for (auto it = table.Begin(); it != table.End(); ++it) {
            // A source with no targets prints nothing, so a case whose statements all normalise
            // away expects an empty string.
            if (it->second.list == nullptr || it->second.list->empty()) continue;
            out += Pair(it->first) + ">";
            for (std::size_t i = 0; i < it->second.list->size(); ++i) {
                out += (i != 0 ? "," : "") + Pair((*it->second.list)[i]);
            }
            out += ";";
        }
        return out;
    }
    // The + 1 drops the key's first unit, turning *Duplex into Duplex; an invalid option slot
    // prints as *.
    std::string Pair(const SlotPair& pair) const {
        return Narrow(soup.GetString(pair.first) + 1) + "." +
               (pair.second.IsValid() ? Narrow(soup.GetString(pair.second)) : "*");
    }

    CStrSoup soup;
    KVCache defaults;
    OptionForest options;
};

// Every case shares the fixture's soup, so texts such as Sideways or *Unknown, once interned in
// one case, keep their slots in later ones. Targets sort by slot, so Transparency, interned in
// SetUp before Glossy, comes first in the ordering case.
TEST_F(ConstraintTables, StatementsNormalise) {
    struct Case {
        const char* what;
        std::vector<std::vector<const char16_t*>> statements;
        const char* expected;
    } cases[] = {
        {"both options named",
         {{u"*Duplex", u"DuplexTumble", u"*MediaType", u"Transparency"}},
         "Duplex.DuplexTumble>MediaType.Transparency;"},
        {"no first option: every option but the off one",
         {{u"*Duplex", u"*MediaType", u"Transparency"}},
         "Duplex.DuplexNoTumble>MediaType.Transparency;Duplex.DuplexTumble>MediaType."
         "Transparency;"},
        {"a source against a whole key keeps nothing",
         {{u"*MediaType", u"Transparency", u"*Duplex"}},
         ""},
        {"an unlisted first option stands for the whole key",
         {{u"*Duplex", u"Sideways", u"*MediaType", u"Transparency"}},
         "Duplex.DuplexNoTumble>MediaType.Transparency;Duplex.DuplexTumble>MediaType."
         "Transparency;"},
        {"without None, False or Off the default is the off option",
         {{u"*Stapling", u"*Duplex", u"DuplexTumble"}},
         "Stapling.Left>Duplex.DuplexTumble;Stapling.Top>Duplex.DuplexTumble;"},
        {"targets ordered by slot, without duplicates",
         {{u"*Duplex", u"DuplexTumble", u"*MediaType", u"Glossy"},
          {u"*Duplex", u"DuplexTumble", u"*MediaType", u"Transparency"},
          {u"*Duplex", u"DuplexTumble", u"*MediaType", u"Glossy"}},
         "Duplex.DuplexTumble>MediaType.Transparency,MediaType.Glossy;"},
        {"two statements covering the whole target key leave nothing",
         {{u"*Duplex", u"DuplexTumble", u"*Collate", u"True"},
          {u"*Duplex", u"DuplexTumble", u"*Collate", u"False"}},
         ""},
        {"keys without options or not keys at all add nothing",
         {{u"*QZNote", u"*Duplex"},
          {u"*Duplex", u"DuplexTumble", u"*QZNote"},
          {u"*Unknown", u"X", u"*Duplex", u"DuplexTumble"},
          {u"*Duplex", u"DuplexTumble", u"*Unknown", u"X"},
          {u"*Duplex"}},
         ""},
        {"mirrored statements",
         {{u"*Duplex", u"DuplexNoTumble", u"*PageSize", u"A4"},
          {u"*PageSize", u"A4", u"*Duplex", u"DuplexNoTumble"}},
         "Duplex.DuplexNoTumble>PageSize.A4;PageSize.A4>Duplex.DuplexNoTumble;"},
    };
    // Each case gets a fresh table, so no case sees another's sources.
    for (const Case& c : cases) {
        ConstraintTable table;
        Finish(table, c.statements);
        EXPECT_EQ(Text(table), c.expected) << c.what;
    }
}

// *QZPrintSize.Letter becomes *PageSize.Letter, and its targets are appended to that existing
// source's list after MediaType.Glossy. A *QZPrintSize target such as A4 is renamed the same way.
TEST_F(ConstraintTables, DerivedTablesMovePrintSizeAndPageSize) {
    ConstraintTable table;
    Finish(table, {{u"*QZPrintSize", u"Letter", u"*Duplex", u"DuplexTumble"},
                   {u"*PageSize", u"A4", u"*Duplex", u"DuplexNoTumble"},
                   {u"*PageSize", u"Letter", u"*MediaType", u"Glossy"},
                   {u"*Duplex", u"DuplexTumble", u"*QZPrintSize", u"A4"}});
    ConstraintBuilder builder(&soup, &defaults, &options);
    ConstraintTable derived;
    builder.DeriveConstraintTable(table, derived, builder.PrintSizeMap(true));
    EXPECT_EQ(Text(derived),
              "Duplex.DuplexTumble>PageSize.A4;"
              "PageSize.Letter>MediaType.Glossy,Duplex.DuplexTumble;"  // merged: lists concatenated
              "PageSize.A4>Duplex.DuplexNoTumble;");
    // Reuses derived: the expected text holds only this derivation's sources, with *PageSize
    // renamed to *QZPrintSize in sources and targets alike.
    builder.DeriveConstraintTable(table, derived, builder.PrintSizeMap(false));
    EXPECT_EQ(Text(derived),
              "Duplex.DuplexTumble>QZPrintSize.A4;"
              "QZPrintSize.Letter>MediaType.Glossy,Duplex.DuplexTumble;"
              "QZPrintSize.A4>Duplex.DuplexNoTumble;");
}

// The statements as read, before normalising: each source with its targets
// in statement order, whatever order the sources come in.
TEST_F(ConstraintTables, ReadTableKeepsEachSourcesStatementOrder) {
    const Bytes block = Block({{u"*PageSize", u"Letter", u"*Duplex", u"DuplexTumble"},
                               {u"*Duplex", u"DuplexTumble", u"*MediaType", u"Glossy"},
                               {u"*PageSize", u"Letter", u"*MediaType", u"Transparency"},
                               {u"*Duplex", u"DuplexTumble", u"*PageSize", u"A4"},
                               {u"*PageSize", u"Letter", u"*Duplex", u"DuplexNoTumble"}});
    // Read without FinishConstraintTable, so targets keep statement order and DuplexNoTumble stays
    // after MediaType.Transparency rather than in slot order.
    ConstraintBuilder builder(&soup, &defaults, &options);
    ConstraintTable table;
    ASSERT_TRUE(builder.ReadPpdConstraints(table, block.data(), block.size()));
    // *Duplex was interned before *PageSize: its source comes first.
    EXPECT_EQ(Text(table),
              "Duplex.DuplexTumble>MediaType.Glossy,PageSize.A4;"
              "PageSize.Letter>Duplex.DuplexTumble,MediaType.Transparency,Duplex.DuplexNoTumble;");
}

// A table handed in may hold pairs the option forest does not: unlisted
// options and keys without options drop out on the way.
TEST_F(ConstraintTables, FinishDropsPairsTheForestLacks) {
    // The hand-filled table has three sources. The first is Sideways, an option the forest does
    // not list. The second is DuplexTumble, with one target on *QZNote, a key without options, and
    // one on Glossy. The third is an *Unknown source with no targets. Only the Glossy target
    // survives finishing.
    const SoupSlotID duplex = soup.Find(u"*Duplex");
    const SoupSlotID media = soup.Find(u"*MediaType");
    ConstraintTable table;
    table.SetData({duplex, soup.Intern(u"Sideways")}, duplex);
    table.AddElement({duplex, soup.Intern(u"Sideways")},
                     COptConstraints(media, soup.Find(u"Transparency")));
    table.SetData({duplex, soup.Find(u"DuplexTumble")}, duplex);
    table.AddElement({duplex, soup.Find(u"DuplexTumble")},
                     COptConstraints(soup.Find(u"*QZNote"), -1));
    table.AddElement({duplex, soup.Find(u"DuplexTumble")},
                     COptConstraints(media, soup.Find(u"Glossy")));
    table.SetData({soup.Intern(u"*Unknown"), 7}, soup.Find(u"*Unknown"));  // no targets
    ConstraintBuilder builder(&soup, &defaults, &options);
    builder.FinishConstraintTable(table);
    EXPECT_EQ(Text(table), "Duplex.DuplexTumble>MediaType.Glossy;");
}

// The sections in one go are those of the steps one by one.
TEST_F(ConstraintTables, SectionsInOneGoAreTheStepsSections) {
    // Mixes the rules: a *QZPrintSize source, a statement with no first option, one against a
    // whole key, two covering all of *Collate, and a *Stapling source whose off option is its
    // default.
    const Bytes block = Block({{u"*QZPrintSize", u"Letter", u"*Duplex", u"DuplexTumble"},
                               {u"*PageSize", u"A4", u"*Duplex", u"DuplexNoTumble"},
                               {u"*Duplex", u"*MediaType", u"Transparency"},
                               {u"*MediaType", u"Transparency", u"*Duplex"},
                               {u"*Stapling", u"*QZPrintSize", u"A4"},
                               {u"*QZPrintSize", u"A4", u"*Stapling", u"Left"},
                               {u"*Duplex", u"DuplexTumble", u"*Collate", u"True"},
                               {u"*Duplex", u"DuplexTumble", u"*Collate", u"False"},
                               {u"*PageSize", u"Letter", u"*MediaType", u"Glossy"}});
    ConstraintBuilder builder(&soup, &defaults, &options);
    Bytes toPageSize;
    Bytes toPrintSize;
    ASSERT_TRUE(
        builder.BuildConstraintSections(block.data(), block.size(), toPageSize, toPrintSize));
    // A builder that looks only at the statements' keys makes the same.
    Bytes ofBlock[2];
    // The static form takes the soup, defaults and forest directly instead of going through a
    // builder object.
    ASSERT_TRUE(ConstraintBuilder::BuildSectionsOfBlock(&soup, &defaults, &options, block.data(),
                                                        block.size(), ofBlock[0], ofBlock[1]));
    EXPECT_EQ(ofBlock[0], toPageSize);
    EXPECT_EQ(ofBlock[1], toPrintSize);
    // The block is 50 + 6 + 9 * 8 + 8 = 136 bytes. Dropping 9 leaves 127, one byte short of the
    // last row's end at 128, so the block reads as cut.
    Bytes cut(block.begin(), block.end() - 9);
    EXPECT_FALSE(ConstraintBuilder::BuildSectionsOfBlock(&soup, &defaults, &options, cut.data(),
                                                         cut.size(), ofBlock[0], ofBlock[1]));
    ConstraintTable table;
    ASSERT_TRUE(builder.ReadPpdConstraints(table, block.data(), block.size()));
    builder.FinishConstraintTable(table);
    // Does the steps by hand: read, finish, derive with each map and serialize. Each result must
    // match the section built in one call for the same direction.
    for (const bool onto : {true, false}) {
        ConstraintTable derived;
        builder.DeriveConstraintTable(table, derived, builder.PrintSizeMap(onto));
        Bytes section(SerializeConstraints(derived, nullptr, 0));
        ASSERT_EQ(SerializeConstraints(derived, section.data(), section.size()), section.size());
        EXPECT_EQ(section, onto ? toPageSize : toPrintSize);
        // 52 bytes is an empty section, so some statements must survive into both sections.
        EXPECT_GT(section.size(), 52u);
    }
}

// A block of no statements gives the sections a builder makes of it, and
// adds the texts a builder adds to the soup, in the same order.
TEST_F(ConstraintTables, SectionsOfNoStatementsAreTheBuildersSections) {
    // Each builder gets its own fresh soup so their contents can be compared slot by slot; both
    // share the fixture's defaults and forest.
    const Bytes block = Block({});
    CStrSoup soups[2];
    Bytes made[2];
    {
        const ConstraintBuilder builder(&soups[0], &defaults, &options);
        ASSERT_TRUE(builder.BuildConstraintSections(block.data(), block.size(), made[0], made[1]));
    }
    Bytes ofBlock[2];
    ASSERT_TRUE(ConstraintBuilder::BuildSectionsOfBlock(
        &soups[1], &defaults, &options, block.data(), block.size(), ofBlock[0], ofBlock[1]));
    EXPECT_EQ(ofBlock[0], made[0]);
    EXPECT_EQ(ofBlock[1], made[1]);
    // Building adds texts even for an empty block, and the static path must add them in the same
    // order.
    ASSERT_GT(soups[0].Count(), 0);
    ASSERT_EQ(soups[1].Count(), soups[0].Count());
    for (std::int32_t slot = 0; slot < soups[0].Count(); ++slot)
        EXPECT_EQ(Narrow(soups[1].GetString(slot)), Narrow(soups[0].GetString(slot))) << slot;
}

// Interning through the memory of statement texts answers what the soup
// answers and adds the same texts in the same order, also once more texts
// than it has places come and go.
TEST(StatementTexts, AnswersAsTheSoup) {
    // Makes 3000 texts from base-7 digit suffixes, one distinct text per i; i = 0 gives *Opt
    // alone.
    std::vector<std::u16string> texts;
    for (int i = 0; i < 3000; ++i) {
        std::u16string text = u"*Opt";
        for (int n = i; n != 0; n /= 7) text += static_cast<char16_t>(u'a' + n % 7);
        texts.push_back(text);
    }
    // Long texts that differ only between their first and last four units.
    for (int i = 0; i < 600; ++i) {
        std::u16string text = u"*Long";
        for (int n = i; n != 0; n /= 5) text += static_cast<char16_t>(u'a' + n % 5);
        texts.push_back(text + u"Tail");
    }
    // Adds every third of the first 3600 texts again, so repeats must get their existing slots
    // back.
    for (int i = 0; i < 3600; i += 3) texts.push_back(texts[static_cast<std::size_t>(i)]);
    texts.push_back(std::u16string(u"A\0B", 3));  // the soup keeps what comes before a null
    texts.push_back(u"A");
    texts.push_back(u"xy");
    // Short texts whose loaded bytes agree and only the length differs, and
    // the lengths where the narrow keys change how they are loaded.
    for (const char16_t* text : {u"AAA", u"AB", u"ABB", u"ABCD", u"ABCDABCD", u"ABCDEFGHIJKLMNOP",
                                 u"ABCDEFGHXJKLMNOP", u"ABCDEFGHIJKLMNOPQ", u"\u00E9t\u00E9"})
        texts.push_back(text);
    // Room made for a large PPD, and for one of a few constraints, which the
    // texts then far outnumber.
    for (std::size_t statements : {SIZE_MAX, std::size_t{3}}) {
        SCOPED_TRACE(statements);
        CStrSoup plain;
        CStrSoup remembered;
        CStrSoup other;
        {
            StatementTexts memory(&remembered, statements);
            // While memory lives, For returns it for the soup it was made for and nullptr for any
            // other soup.
            ASSERT_EQ(StatementTexts::For(&remembered), &memory);
            EXPECT_EQ(StatementTexts::For(&other), nullptr);
            // Every other text that fits in bytes comes in both forms, as a
            // short constraint's tokens do.
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const std::u16string& text = texts[i];
                const bool bytes =
                    std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x100; });
                std::string narrow;
                for (char16_t c : text) narrow += static_cast<char>(c);
                // Odd-indexed texts whose units all fit in a byte go through InternNarrow with
                // both forms; the rest go through Intern.
                const SoupSlotID slot = bytes && i % 2 == 1
                                            ? memory.InternNarrow(narrow, text)
                                            : StatementTexts::Intern(&remembered, text);
                // plain is filled by InternRecordText in step with remembered, and both start
                // empty, so each slot must match.
                EXPECT_EQ(slot.Value(), InternRecordText(&plain, text).Value()) << i;
            }
            // An empty text interns to -1, not to a new slot.
            EXPECT_EQ(StatementTexts::Intern(&remembered, u"").Value(), -1);
            // Another soup is asked itself.
            EXPECT_EQ(StatementTexts::Intern(&other, texts[5]).Value(), 0);
        }
        // Once memory is destroyed, the soup has no memory and interning must still match plain.
        EXPECT_EQ(StatementTexts::For(&remembered), nullptr);
        EXPECT_EQ(StatementTexts::Intern(&remembered, u"later").Value(),
                  InternRecordText(&plain, u"later").Value());
        // Serialized byte for byte, the two soups must be equal, which means the same texts in the
        // same order.
        Bytes a(plain.Serialize(nullptr, 0));
        Bytes b(remembered.Serialize(nullptr, 0));
        ASSERT_EQ(plain.Serialize(a.data(), a.size()), a.size());
        ASSERT_EQ(remembered.Serialize(b.data(), b.size()), b.size());
        EXPECT_EQ(a, b);
    }
}

// Each cut size stops inside a part the reader needs. 41 ends before the offset table at 42, 49
// ends inside that table's second entry, and 68 ends halfway through the second row.
TEST_F(ConstraintTables, ShortBlocksReportFalse) {
    ConstraintBuilder builder(&soup, &defaults, &options);
    ConstraintTable table;
    Bytes block = Block({{u"*Duplex", u"DuplexTumble", u"*MediaType", u"Transparency"},
                         {u"*Duplex", u"DuplexNoTumble", u"*MediaType", u"Glossy"}});
    EXPECT_FALSE(builder.ReadPpdConstraints(table, block.data(), 41));
    EXPECT_FALSE(builder.ReadPpdConstraints(table, block.data(), 49));  // offset table cut
    EXPECT_FALSE(
        builder.ReadPpdConstraints(table, block.data(), 50 + 6 + 8 + 4));  // one row and a half
    // None of the failed reads added anything to the table.
    EXPECT_TRUE(table.IsEmpty());
    WriteU32(block.data(), 50 + 2, 0x7FFFFFFF);  // count far beyond the block
    EXPECT_FALSE(builder.ReadPpdConstraints(table, block.data(), block.size()));
    WriteU32(block.data(), 42, 0xFFFFFFF0);  // record offset outside the block
    EXPECT_FALSE(builder.ReadPpdConstraints(table, block.data(), block.size()));
}

// The empty section is 52 bytes, little-endian. It holds the offset-table position 42 at byte 2,
// the total 52 at byte 6 and one entry at byte 10. That entry, at 42, points at 46, where an I16
// 11 and a U32 record count of 0 at 48 end the header.
TEST_F(ConstraintTables, SectionBytes) {
    ConstraintTable table;
    Bytes empty(SerializeConstraints(table, nullptr, 0));
    ASSERT_EQ(empty.size(), 52u);
    ASSERT_EQ(SerializeConstraints(table, empty.data(), empty.size()), 52u);
    Bytes golden(52, 0);
    golden[2] = 42;
    golden[6] = 52;
    golden[10] = 1;
    golden[42] = 46;
    golden[46] = 11;
    EXPECT_EQ(empty, golden);

    // Each record is an I16 target count, an I32 source key and an I32 source option, then an I32
    // key and option per target. Here that is 10 + 8 * 2 = 26 bytes, so 52 + 26 = 78 in all.
    table.SetData({3, 7}, 3);
    table.AddElement({3, 7}, COptConstraints(0x0102, 0x0304));
    table.AddElement({3, 7}, COptConstraints(5, -1));
    table.SetData({1, 2}, 1);  // a source without targets writes no record
    Bytes section(SerializeConstraints(table, nullptr, 0));
    ASSERT_EQ(section.size(), 52u + 10 + 16);
    ASSERT_EQ(SerializeConstraints(table, section.data(), section.size()), section.size());
    const Bytes record = {2,    0,    3, 0, 0,    0,    7,    0,
                          0,    0,                                // n, source key, source option
                          0x02, 0x01, 0, 0, 0x04, 0x03, 0,    0,  // target 1
                          5,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF};  // target 2
    EXPECT_EQ(Bytes(section.begin() + 52, section.end()), record);
    // The header's total at offset 6 and record count at 48 reflect the single record written.
    EXPECT_EQ(ReadU32(section.data(), 6), section.size());
    EXPECT_EQ(ReadU32(section.data(), 48), 1u);

    // Too small for the record: the section says it holds none.
    Bytes small(60);
    EXPECT_EQ(SerializeConstraints(table, small.data(), small.size()), 52u);
    EXPECT_EQ(ReadU32(small.data(), 48), 0u);
    // With 51 bytes even the header does not fit, and nothing is written.
    EXPECT_EQ(SerializeConstraints(table, small.data(), 51), 0u);
}

TEST_F(ConstraintTables, SectionsLoadBack) {
    ConstraintTable table;
    Finish(table, {{u"*Duplex", u"*MediaType", u"Transparency"},
                   {u"*PageSize", u"A4", u"*Duplex", u"DuplexNoTumble"},
                   {u"*Duplex", u"DuplexNoTumble", u"*PageSize", u"A4"}});
    Bytes section(SerializeConstraints(table, nullptr, 0));
    section.resize(SerializeConstraints(table, section.data(), section.size()));
    ConstraintTable loaded;
    // Loading the serialized table back must give the same text, and each source keeps its key
    // slot as data.
    ASSERT_TRUE(LoadConstraintSection(loaded, section.data(), section.size()));
    EXPECT_EQ(Text(loaded), Text(table));
    EXPECT_EQ(*loaded.FindData({soup.Find(u"*PageSize"), soup.Find(u"A4")}),
              soup.Find(u"*PageSize"));
}

// Records in another order than the writer's, a source repeated: the table
// is the same as from its records in order, a repeat's targets after the
// first's; a fault after them keeps them and reports false.
TEST(ConstraintSections, RecordsInAnyOrderLoadAsTheOrderedTable) {
    using Record = std::pair<SlotPair, std::vector<SlotPair>>;
    // Writes a section by hand in the writer's layout, but with the records in the given order;
    // the header fields match the golden header in SectionBytes.
    const auto section = [](const std::vector<Record>& records, bool faultAtEnd) {
        Bytes bytes(52, 0);
        for (const auto& [source, targets] : records) {
            const std::size_t at = bytes.size();
            bytes.resize(at + 10 + 8 * targets.size());
            WriteI16(bytes.data(), at, static_cast<std::int16_t>(targets.size()));
            WriteI32(bytes.data(), at + 2, source.first.Value());
            WriteI32(bytes.data(), at + 6, source.second.Value());
            for (std::size_t t = 0; t < targets.size(); ++t) {
                WriteI32(bytes.data(), at + 10 + 8 * t, targets[t].first.Value());
                WriteI32(bytes.data(), at + 14 + 8 * t, targets[t].second.Value());
            }
        }
        if (faultAtEnd) bytes.resize(bytes.size() + 10, 0);  // a record of no targets
        WriteU32(bytes.data(), 2, 42);
        WriteU32(bytes.data(), 6, static_cast<std::uint32_t>(bytes.size()));
        WriteU32(bytes.data(), 10, 1);
        WriteU32(bytes.data(), 42, 46);
        WriteI16(bytes.data(), 46, 11);
        // The record count includes the bad record, since the bool adds 1.
        WriteU32(bytes.data(), 48, static_cast<std::uint32_t>(records.size() + faultAtEnd));
        return bytes;
    };
    const auto text = [](const ConstraintTable& table) {
        std::string out;
        for (auto it = table.Begin(); it != table.End(); ++it) {
            out += std::to_string(it->first.first.Value()) + "," +
                   std::to_string(it->first.second.Value()) + "=" +
                   std::to_string(it->second.data->Value()) + ":";
            for (const COptConstraints& target : *it->second.list)
                out += " " + std::to_string(target.first.Value()) + "," +
                       std::to_string(target.second.Value());
            out += ";";
        }
        return out;
    };
    // {5, 1} appears twice and -1 sorts before 1. The expected text therefore orders sources by
    // key then option, and lists 9,9 before 7,7, the repeat's target after the first's. Each
    // source's data is its key.
    const std::vector<Record> records = {{{5, 1}, {{9, 9}}},
                                         {{2, 3}, {{4, 4}, {4, 5}}},
                                         {{5, -1}, {{6, 6}}},
                                         {{5, 1}, {{7, 7}}},
                                         {{1, 8}, {{2, 2}}}};
    const std::string expected = "1,8=1: 2,2;2,3=2: 4,4 4,5;5,-1=5: 6,6;5,1=5: 9,9 7,7;";
    for (const bool fault : {false, true}) {
        const Bytes bytes = section(records, fault);
        ConstraintTable table;
        EXPECT_EQ(LoadConstraintSection(table, bytes.data(), bytes.size()), !fault);
        EXPECT_EQ(text(table), expected) << fault;
        // Read again into a table that holds the first reading: each target twice.
        EXPECT_EQ(LoadConstraintSection(table, bytes.data(), bytes.size()), !fault);
        // The second load appended rather than replaced: {5, 1} went from 2 targets to 4, still
        // ending with 7.
        EXPECT_EQ(table.FindList({5, 1})->size(), 4u);
        EXPECT_EQ(table.FindList({5, 1})->back().first.Value(), 7);
    }
    // In order, as written, the same table.
    const std::vector<Record> ordered = {{{1, 8}, {{2, 2}}},
                                         {{2, 3}, {{4, 4}, {4, 5}}},
                                         {{5, -1}, {{6, 6}}},
                                         {{5, 1}, {{9, 9}, {7, 7}}}};
    const Bytes bytes = section(ordered, false);
    ConstraintTable table;
    EXPECT_TRUE(LoadConstraintSection(table, bytes.data(), bytes.size()));
    EXPECT_EQ(text(table), expected);
    // In order up to a late record out of order, or up to a fault, or with a
    // count of records that the bytes cannot hold: what the same records
    // give read in order, up to the fault.
    std::vector<Record> late = ordered;
    // {3, 0} comes after {5, 1}, out of slot order, yet it loads into its sorted place.
    late.push_back({{3, 0}, {{1, 1}}});
    const Bytes lateBytes = section(late, false);
    ConstraintTable lateTable;
    EXPECT_TRUE(LoadConstraintSection(lateTable, lateBytes.data(), lateBytes.size()));
    EXPECT_EQ(text(lateTable), "1,8=1: 2,2;2,3=2: 4,4 4,5;3,0=3: 1,1;5,-1=5: 6,6;5,1=5: 9,9 7,7;");
    // A zero-target record after the ordered ones fails the load but keeps everything read before
    // it.
    const Bytes cut = section(ordered, true);
    ConstraintTable cutTable;
    EXPECT_FALSE(LoadConstraintSection(cutTable, cut.data(), cut.size()));
    EXPECT_EQ(text(cutTable), expected);
    Bytes overstated = section(ordered, false);
    // With a count of 0xFFFFFFFF, the four real records load, then running past the bytes reports
    // false.
    WriteU32(overstated.data(), 48, 0xFFFFFFFFu);
    ConstraintTable overstatedTable;
    EXPECT_FALSE(LoadConstraintSection(overstatedTable, overstated.data(), overstated.size()));
    EXPECT_EQ(text(overstatedTable), expected);
}

TEST_F(ConstraintTables, BadSectionsAreMisses) {
    ConstraintTable table;
    // The statement normalises into two sources, DuplexNoTumble and DuplexTumble, with one target
    // each, so two 18-byte records follow the 52-byte header.
    Finish(table, {{u"*Duplex", u"*MediaType", u"Transparency"}});
    Bytes good(SerializeConstraints(table, nullptr, 0));
    good.resize(SerializeConstraints(table, good.data(), good.size()));
    ASSERT_EQ(good.size(), 52u + 2 * 18);
    // Copies good with one U32 or I16 value written at the given offset.
    const auto patched = [&good](std::size_t at, std::uint32_t value, bool wide) {
        Bytes bytes = good;
        if (wide) {
            WriteU32(bytes.data(), at, value);
        } else {
            WriteI16(bytes.data(), at, static_cast<std::int16_t>(value));
        }
        return bytes;
    };
    // A bad second record, at 52 + 18 = 70, leaves 1 source. A bad first record leaves 0. An
    // overstated record count still reads both records and leaves 2.
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t size;
        std::size_t loaded;  // sources read before the fault
    } cases[] = {
        {"41 bytes", good, 41, 0},
        {"section shorter than its total", good, good.size() - 1, 0},
        {"record cut short", patched(6, static_cast<std::uint32_t>(good.size() - 1), true),
         good.size() - 1, 1},
        {"total beyond the section", patched(6, 1000, true), good.size(), 0},
        {"offset table outside", patched(2, 0xFFFFFFFC, true), good.size(), 0},
        {"too many table entries", patched(10, 0x40000000, true), good.size(), 0},
        {"block offset outside", patched(42, 0xFFFFFFFF, true), good.size(), 0},
        {"more records than bytes", patched(48, 0xFFFFFFFF, true), good.size(), 2},
        {"target count of 0", patched(52 + 18, 0, false), good.size(), 1},
        {"negative target count", patched(52, 0xFFFF, false), good.size(), 0},
        {"target count past the end", patched(52 + 18, 0x7FFF, false), good.size(), 1},
    };
    for (const Case& c : cases) {
        ConstraintTable loaded;
        EXPECT_FALSE(LoadConstraintSection(loaded, c.bytes.data(), c.size)) << c.what;
        std::size_t sources = 0;
        for (auto it = loaded.Begin(); it != loaded.End(); ++it) ++sources;
        EXPECT_EQ(sources, c.loaded) << c.what;
    }
    ConstraintTable none;
    // A null pointer with size 0 is reported false, not loaded as an empty section.
    EXPECT_FALSE(LoadConstraintSection(none, nullptr, 0));
}

}  // namespace
}  // namespace model
