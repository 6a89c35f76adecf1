#include "model/ppdparser/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>

#include "model/nodepool.h"
#include "model/ppdparser/ppdio.h"
#include "model/ppdparser/ppdsource.h"
#include "model/ppdparser/testing/memory_source.h"
#include "model/ppdparser/tests/filing_expect.h"

namespace PPDParser {
namespace {

std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Reads the text as one input named "main".
struct Reading {
    MemorySource::Blocks blocks;
    std::vector<std::u16string> opened;
    MemorySource source{&blocks, nullptr, &opened};
    CPPDSettings settings{&source};

    explicit Reading(std::string text) { blocks[u"main"] = std::move(text); }
    int Parse() { return settings.Parse(u"main", &source); }
    const PPDStatement& At(std::size_t i) const { return *settings.Statements().at(i); }
    const CPPDEntry* Find(int list, const std::u16string& name) const {
        for (const auto& entry : settings.List(list)) {
            if (entry->Name() == name) return entry;
        }
        return nullptr;
    }
};

TEST(PPDStatementReader, LinesBecomeTypedStatements) {
    struct Case {
        const char* line;
        const char* keyword;
        const char* written;
        const char* option;
        const char* optionTranslation;
        const char* value;
        const char* valueTranslation;
        int kind, prefixClass, listIndex, validity, id;
    };
    const Case cases[] = {
        {"*PageSize Letter/US Letter: \"<</PageSize [612 792]>> setpagedevice\"", "*PageSize",
         "*PageSize", "Letter", "US Letter", "<</PageSize [612 792]>> setpagedevice", "", 5, 0, 0,
         0, 109},
        {"*NickName: \"QZX Zarna\"", "*NickName", "*NickName", "", "", "QZX Zarna", "", 3, 0, 0, 0,
         21},
        {"*DefaultPageSize: Letter", "*PageSize", "*DefaultPageSize", "", "", "Letter", "", 2, 1, 0,
         0, 110},
        {"*?PageSize: \"query\"", "*PageSize", "*?PageSize", "", "", "query", "", 5, 2, 0, 3, 0},
        {"*ParamCustomPageSize Width: 1 points 0 1000", "*CustomPageSize", "*ParamCustomPageSize",
         "Width", "", "1 points 0 1000", "", 2, 3, 0, 0, 131},
        {"*OpenGroup: InstallableOptions/Installed", "*OpenGroup", "*OpenGroup", "", "",
         "InstallableOptions", "Installed", 2, 0, 0, 0, 4},
        {"*OpenUI *Duplex/Two-Sided: PickOne", "*OpenUI", "*OpenUI", "*Duplex", "Two-Sided",
         "PickOne", "", 2, 0, 5, 0, 2},
        {"*Foo: ^Symbol here", "*Foo", "*Foo", "", "", "Symbol here", "", 4, 0, 0, 0, 0},
        {"*End", "*End", "*End", "", "", "", "", 1, 0, 0, 0, 14},
        {"*Foo Bar:", "*Foo", "*Foo", "Bar", "", "", "", 1, 0, 0, 0, 0},
        {"*Foo Bar: ", "*Foo", "*Foo", "Bar", "", "", "", 0, 0, 0, 0, 0},
        {"*QZXFlags: NoSetupTxt", "*QZXFlags", "*QZXFlags", "", "", " NoSetupTxt", "", 6, 0, 7, 0,
         253},
        {"*QZXRange *QZScale/Scale: (25;400;1;100;0): \"/QZScale exch def\"", "*QZXRange",
         "*QZXRange", "*QZScale", "Scale", "(25;400;1;100;0):/QZScale exch def", "", 7, 0, 6, 0,
         258},
        {"*QZXRange *QZScale: (25;400)", "*QZXRange", "*QZXRange", "*QZScale", "", "(25;400)", "",
         0, 0, 6, 3, 0},
        // A blank before the colon leaves only the keyword.
        {"*PageSize Letter : \"x\"", "*PageSize", "*PageSize", "", "", "", "", 0, 0, 0, 2, 0},
        {"*OpenUI", "*OpenUI", "*OpenUI", "", "", "", "", 1, 0, 5, 2, 0},
        // Hidden prefixes.
        {"*%QZXUI_DefaultFoo: Bar", "*Foo", "*DefaultFoo", "", "", "Bar", "", 2, 1, 6, 0, 0},
        {"*%PS_InputSlot Tray1: \"(code)\"", "*InputSlot", "*InputSlot", "Tray1", "", "(code)", "",
         5, 0, 5, 0, 103},
        {"*%DM_Foo: Bar", "*Foo", "*Foo", "", "", "Bar", "", 2, 0, 4, 0, 0},
        {"*%QZXNONUI_DefaultFoo: Bar", "*Foo", "*DefaultFoo", "", "", "Bar", "", 2, 1, 7, 0, 0},
        {"*%Foo: Bar", "*Foo", "*Foo", "", "", "Bar", "", 2, 0, 7, 0, 0},
        {"*%JobNote *QZFor/Notes: 80: Notes", "*JobNote", "*JobNote", "*QZFor", "Notes",
         "80: Notes", "", 2, 0, 0, 0, 261},
        // Hex runs in options and option translations.
        {"*Foo A<42>C/<4445>F: x", "*Foo", "*Foo", "ABC", "DEF", "x", "", 2, 0, 0, 0, 0},
        {"*Foo <4z1x4>/<414>: x", "*Foo", "*Foo", "A", "A", "x", "", 2, 0, 0, 0, 0},
        {"*Foo <41/<4142: x", "*Foo", "*Foo", "A", "AB", "x", "", 2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Reading r(std::string(c.line) + "\r\n");
        ASSERT_EQ(r.Parse(), 1);
        ASSERT_EQ(r.settings.Statements().size(), 1u);
        const PPDStatement& s = r.At(0);
        EXPECT_EQ(s.Keyword(), U16(c.keyword));
        EXPECT_EQ(s.KeywordWritten(), U16(c.written));
        EXPECT_EQ(s.Option(), U16(c.option));
        EXPECT_EQ(s.OptionTranslation(), U16(c.optionTranslation));
        EXPECT_EQ(s.Value(), U16(c.value));
        EXPECT_EQ(s.ValueTranslation(), U16(c.valueTranslation));
        EXPECT_EQ(s.valueKind, c.kind);
        EXPECT_EQ(s.PrefixClass(), c.prefixClass);
        EXPECT_EQ(s.listIndex, c.listIndex);
        EXPECT_EQ(s.validity, c.validity);
        EXPECT_EQ(s.Id(), c.id);
    }
}

TEST(PPDStatementReader, LinesWithoutStatementAreSkipped) {
    Reading r("*% a comment\n*%\n*%\tanother\nplain text\n*\n\n  *Indented: x\n*Real: yes\n");
    ASSERT_EQ(r.Parse(), 1);
    ASSERT_EQ(r.settings.Statements().size(), 1u);
    EXPECT_EQ(r.At(0).Keyword(), u"*Real");
}

// Keywords come back in any order; keywords alike in length and most of
// their characters, or only in case, keep their own texts, prefix and row.
TEST(PPDStatementReader, RepeatedAndLookAlikeKeywordsKeepTheirOwnMeaning) {
    Reading r(
        "*KeyA1Z: a\n*KeyB1Z: b\n*DefaultKeyA1Z: c\n*KeyA1Z: d\n*OpenUI *KeyB1Z: PickOne\n"
        "*KeyB1Z: e\n*openui *KeyA1Z: PickOne\n*DefaultKeyB1Z: f\n*KeyA1Z: g\n"
        // Alike but near their start, like translations per language.
        "*XaKey67890: h\n*XbKey67890: i\n*XaKey67890: j\n*XbKey67890: k\n");
    ASSERT_EQ(r.Parse(), 1);
    const struct {
        const char16_t* keyword;
        const char16_t* written;
        int prefixClass;
        std::int32_t id;
        const char16_t* value;
    } cases[] = {
        {u"*KeyA1Z", u"*KeyA1Z", 0, 0, u"a"},
        {u"*KeyB1Z", u"*KeyB1Z", 0, 0, u"b"},
        {u"*KeyA1Z", u"*DefaultKeyA1Z", 1, 0, u"c"},
        {u"*KeyA1Z", u"*KeyA1Z", 0, 0, u"d"},
        {u"*OpenUI", u"*OpenUI", 0, kKwOpenUI, u"PickOne"},
        {u"*KeyB1Z", u"*KeyB1Z", 0, 0, u"e"},
        {u"*openui", u"*openui", 0, kKwOpenUI, u"PickOne"},
        {u"*KeyB1Z", u"*DefaultKeyB1Z", 1, 0, u"f"},
        {u"*KeyA1Z", u"*KeyA1Z", 0, 0, u"g"},
        {u"*XaKey67890", u"*XaKey67890", 0, 0, u"h"},
        {u"*XbKey67890", u"*XbKey67890", 0, 0, u"i"},
        {u"*XaKey67890", u"*XaKey67890", 0, 0, u"j"},
        {u"*XbKey67890", u"*XbKey67890", 0, 0, u"k"},
    };
    ASSERT_EQ(r.settings.Statements().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const PPDStatement& s = r.At(i);
        EXPECT_EQ(s.Keyword(), cases[i].keyword);
        EXPECT_EQ(s.KeywordWritten(), cases[i].written);
        EXPECT_EQ(s.PrefixClass(), cases[i].prefixClass);
        EXPECT_EQ(s.Id(), cases[i].id);
        EXPECT_EQ(s.Value(), cases[i].value);
    }
}

// Keywords met before are found again by their bytes, compared several at a
// time: keywords that differ from another of their length in one byte, at
// any place, are each their own.
TEST(PPDStatementReader, KeywordsDifferingInOneByteStayApart) {
    std::string text;
    std::vector<std::string> written;
    for (std::size_t n = 2; n <= 26; ++n) {
        const std::string plain = "*" + std::string(n - 1, 'k');
        for (std::size_t at = 1; at < n; ++at) {
            std::string other = plain;
            other[at] = 'x';
            for (const std::string& keyword : {plain, other}) {
                text += keyword + ": v\n";
                written.push_back(keyword);
            }
        }
    }
    Reading r(text);
    ASSERT_EQ(r.Parse(), 1);
    ASSERT_EQ(r.settings.Statements().size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(r.At(i).KeywordWritten(), U16(written[i])) << i;
}

TEST(PPDStatementReader, MultiLineValuesKeepTheirLineEnds) {
    Reading r(
        "*PageSize Tabloid/Tabloid: \"\r\n  <</PageSize [792 1224]\n  >> setpagedevice\"\n"
        "*End\n");
    ASSERT_EQ(r.Parse(), 1);
    ASSERT_EQ(r.settings.Statements().size(), 2u);
    EXPECT_EQ(r.At(0).Value(), u"\r\n  <</PageSize [792 1224]\n  >> setpagedevice");
    EXPECT_EQ(r.At(0).valueParts, 3);
    EXPECT_EQ(r.At(0).valueKind, 5);
    EXPECT_EQ(r.At(1).Keyword(), u"*End");
    EXPECT_FALSE(r.At(1).HasValue());
}

// A statement's option, option translation and value translation come from
// one line each, so the longest line fills any of them whole, read as bytes
// or widened.
TEST(PPDStatementReader, TextsFillingTheLongestLineStayWhole) {
    const std::string o(240, 'o');
    const std::string t(239, 't');
    const std::string u(238, 'u');
    Reading r("*PageSize " + o + ": x\n" +        //
              "*PageSize a/" + t + ": x\n" +      //
              "*Foo: \"v\"/" + u + "\n" +         //
              "*PageSize \xE9" + o + ": x\n" +    //
              "*PageSize a/\xE9" + t + ": x\n" +  //
              "*Foo: \"v\"/\xE9" + u + "\n");
    ASSERT_EQ(r.Parse(), 1);
    ASSERT_EQ(r.settings.Statements().size(), 6u);
    for (std::size_t wide = 0; wide < 2; ++wide) {
        SCOPED_TRACE(wide);
        const std::u16string lead = wide != 0 ? u"\u00E9" : u"";
        const PPDStatement& option = r.At(3 * wide);
        EXPECT_EQ(option.Option(), lead + U16(o));
        EXPECT_EQ(option.Value(), u"x");
        const PPDStatement& translation = r.At(3 * wide + 1);
        EXPECT_EQ(translation.Option(), u"a");
        EXPECT_EQ(translation.OptionTranslation(), lead + U16(t));
        EXPECT_EQ(translation.Value(), u"x");
        const PPDStatement& valueTranslation = r.At(3 * wide + 2);
        EXPECT_EQ(valueTranslation.Value(), u"v");
        EXPECT_EQ(valueTranslation.ValueTranslation(), lead + U16(u));
    }
}

// ASCII lines are read as their bytes, other lines widened: where both kinds
// meet in one statement, or one keyword comes on both, the texts are the
// same as if every line had been widened.
// Narrow texts widen in chunks of sixteen, eight and four bytes with the
// tail taken again overlapping: every length around those edges, each byte
// in its place, nothing written past the text.
TEST(PPDText, NarrowTextsWidenWholeAtEveryLength) {
    std::string bytes;
    for (int i = 0; i < 70; ++i) bytes.push_back(static_cast<char>(i % 2 ? 0x7F - i : 0x21 + i));
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const PPDText text(std::string_view(bytes.data(), n));
        std::u16string out(n + 8, u'#');
        text.CopyTo(out.data());
        EXPECT_EQ(out.substr(0, n), U16(bytes.substr(0, n))) << n;
        EXPECT_EQ(out.substr(n), std::u16string(8, u'#')) << n;
    }
}

TEST(PPDStatementReader, AsciiAndOtherLinesMeetInOneStatement) {
    Reading r(
        "*Foo Opt/Tr: \"v1\nv2 \xE9\nv3\" /Fin\n"
        "*Foo Caf\xE9: \"w1\r\nw2\" /T\n"
        "*Foo Bar: \"x1\nx2\nx3\"\n"
        "*Foo Caf<E9>/<E9>t<E9>: z\n"
        "*Bar Caf\xE9: 1\n"
        "*Bar X: 2/Two \xE9\n"
        "*QZXRange *QZScale/Scale: (25;400;1;100;0): \"/QZScale\n\xE9 exch def\"\n");
    ASSERT_EQ(r.Parse(), 1);
    const struct {
        const char16_t* keyword;
        const char16_t* option;
        const char16_t* optionTranslation;
        const char16_t* value;
        const char16_t* valueTranslation;
        int parts, kind;
    } cases[] = {
        {u"*Foo", u"Opt", u"Tr", u"v1\nv2 \u00E9\nv3", u"Fin", 3, kValueInvocation},
        {u"*Foo", u"Caf\u00E9", u"", u"w1\r\nw2", u"T", 2, kValueInvocation},
        {u"*Foo", u"Bar", u"", u"x1\nx2\nx3", u"", 3, kValueInvocation},
        {u"*Foo", u"Caf\u00E9", u"\u00E9t\u00E9", u"z", u"", 1, kValueString},
        {u"*Bar", u"Caf\u00E9", u"", u"1", u"", 1, kValueString},
        {u"*Bar", u"X", u"", u"2", u"Two \u00E9", 1, kValueString},
        {u"*QZXRange", u"*QZScale", u"Scale", u"(25;400;1;100;0):/QZScale\n\u00E9 exch def", u"", 3,
         kValueRange},
    };
    ASSERT_EQ(r.settings.Statements().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const PPDStatement& s = r.At(i);
        EXPECT_EQ(s.Keyword(), cases[i].keyword);
        EXPECT_EQ(s.Option(), cases[i].option);
        EXPECT_EQ(s.OptionTranslation(), cases[i].optionTranslation);
        EXPECT_EQ(s.Value(), cases[i].value);
        EXPECT_EQ(s.ValueTranslation(), cases[i].valueTranslation);
        EXPECT_EQ(s.valueParts, cases[i].parts);
        EXPECT_EQ(s.valueKind, cases[i].kind);
    }
}

TEST(PPDStatementReader, BrokenStatementsStopTheInput) {
    const std::string longLine = "*Long: \"" + std::string(300, 'x') + "\"\n";
    struct Case {
        std::string text;
        int result;
        std::size_t statements;
    };
    const Case cases[] = {
        // Text after a closing quote drops that statement alone.
        {"*A: x\n*PageSize A4: \"x\" junk\n*B: y\n", 1, 2},
        // A long line outside a quoted value ends the input quietly.
        {"*A: x\n" + longLine + "*B: y\n", 1, 1},
        // Inside a quoted value it breaks the statement.
        {"*A: \"x\n" + longLine + "\"\n*B: y\n", 0, 0},
        // A quoted value the data ends in is dropped, without error.
        {"*A: x\n*B: \"open\n", 1, 1},
        {"*A: x\n*B: \"open", 1, 1},
        {"*A: x", 1, 1},
        {"", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        Reading r(c.text);
        EXPECT_EQ(r.Parse(), c.result);
        EXPECT_EQ(r.settings.Statements().size(), c.statements);
    }
}

// Real PPDs carry text after a closing quote. The statement is dropped and
// the reading goes on: the rest of the PPD, its constraints included, is
// kept.
TEST(PPDStatementReader, TextAfterAClosingQuoteDropsOnlyItsStatement) {
    Reading r(
        "*OpenUI *PageSize: PickOne\n"
        "*DefaultPageSize: Legal\n"
        "*PageSize A4: \"a4\" stray\n"
        "*PageSize Letter: \"two\n"
        "lines\" stray too\n"
        "*PageSize Legal: \"legal\"\n"
        "*CloseUI: *PageSize\n"
        "*Font Garamond: \"(501.008)\" ExtendedRoman ROM\n"
        "*UIConstraints: *PageSize Legal *Duplex True\n"
        "*UIConstraints: *Duplex True *PageSize Legal\n");
    ASSERT_EQ(r.Parse(), 1);
    ASSERT_EQ(r.settings.BuildLists(), 1);
    const CPPDEntry* pageSize = r.Find(5, u"*PageSize");
    ASSERT_NE(pageSize, nullptr);
    ASSERT_EQ(pageSize->Options().size(), 1u);
    EXPECT_EQ(pageSize->Options()[0]->Option(), u"Legal");
    EXPECT_EQ(r.Find(1, u"*Font"), nullptr);
    ASSERT_NE(r.settings.UIConstraintsEntry(), nullptr);
    EXPECT_EQ(r.settings.UIConstraintsEntry()->Related().size(), 2u);
}

// A default line names its own key: inside another key's UI block it is filed
// as if it stood outside, and the block keeps the default it states.
TEST(PPDStatementReader, ADefaultLineInsideAnotherKeysBlockNamesItsOwnKey) {
    Reading r(
        "*OpenUI *OutputBin: PickOne\n"
        "*DefaultOutputBin: Upper\n"
        "*OutputBin Upper: \"u\"\n"
        "*DefaultOutputOrder: Normal\n"
        "*OutputBin Lower: \"l\"\n"
        "*CloseUI: *OutputBin\n");
    ASSERT_EQ(r.Parse(), 1);
    ASSERT_EQ(r.settings.BuildLists(), 1);
    const CPPDEntry* outputBin = r.Find(5, u"*OutputBin");
    ASSERT_NE(outputBin, nullptr);
    ASSERT_NE(outputBin->Default(), nullptr);
    EXPECT_EQ(outputBin->Default()->Value(), u"Upper");
    EXPECT_EQ(outputBin->Options().size(), 2u);
    const CPPDEntry* outputOrder = r.Find(1, u"*OutputOrder");
    ASSERT_NE(outputOrder, nullptr);
    ASSERT_NE(outputOrder->Default(), nullptr);
    EXPECT_EQ(outputOrder->Default()->Value(), u"Normal");
}

// A "*%" line that no hidden-keyword row rewrites is a comment when it names
// a structure keyword, a default, or a key the PPD opens in the open: it
// never replaces or removes what the PPD states. Other private "*%" keywords
// still read as statements of list 7.
TEST(PPDStatementReader, CommentedOutStandardStatementsStayComments) {
    Reading r(
        "*OpenUI *Booklet: PickOne\n"
        "*DefaultBooklet: On\n"
        "*Booklet On: \"on\"\n"
        "*%Booklet Off: \"off\"\n"
        "*%DefaultBooklet: Off\n"
        "*%CloseUI: *Booklet\n"
        "*Booklet Half: \"half\"\n"
        "*CloseUI: *Booklet\n"
        "*%Booklet Constraints==\n"
        "*%UIConstraints: *Booklet On *Duplex None\n"
        "*%NonUIConstraints: *Booklet On *Duplex None\n"
        "*%OpenUI *Old: PickOne\n"
        "*%OpenGroup: Old\n"
        "*%DefaultOld: A\n"
        "*UIConstraints: *Booklet On *Duplex DuplexTumble\n"
        "*%QZUseDefaultSettings: False\n"
        "*%Duplex None: \"not opened here\"\n");
    ASSERT_EQ(r.Parse(), 1);
    ASSERT_EQ(r.settings.BuildLists(), 1);
    const CPPDEntry* booklet = r.Find(5, u"*Booklet");
    ASSERT_NE(booklet, nullptr);
    std::vector<std::u16string> options;
    for (const PPDStatement* s : booklet->Options()) options.emplace_back(s->Option().Str());
    EXPECT_EQ(options, (std::vector<std::u16string>{u"On", u"Half"}));
    ASSERT_NE(booklet->Default(), nullptr);
    EXPECT_EQ(booklet->Default()->Value(), u"On");
    ASSERT_NE(r.settings.UIConstraintsEntry(), nullptr);
    EXPECT_EQ(r.settings.UIConstraintsEntry(), r.Find(1, u"*UIConstraints"));
    EXPECT_EQ(r.settings.UIConstraintsEntry()->Related().size(), 1u);
    EXPECT_EQ(r.settings.NonUIConstraintsEntry(), nullptr);
    std::vector<std::u16string> private7;
    for (const CPPDEntry* entry : r.settings.List(7)) private7.emplace_back(entry->Name());
    EXPECT_EQ(private7, (std::vector<std::u16string>{u"*QZUseDefaultSettings"}));
    // A key the PPD does not open keeps its commented option (where its row
    // files it).
    ASSERT_NE(r.Find(5, u"*Duplex"), nullptr);
    EXPECT_EQ(r.Find(5, u"*Duplex")->Options().size(), 1u);
    EXPECT_TRUE(r.settings.List(2).empty());
}

TEST(PPDStatementReader, MissingInputsReadAsEmpty) {
    Reading r("*A: x\n");
    EXPECT_EQ(r.settings.Parse(u"absent", &r.source), 1);
    EXPECT_TRUE(r.settings.Statements().empty());
    EXPECT_EQ(r.settings.Parse(nullptr, &r.source), 0);
}

TEST(PPDStatementReader, StatementsAreFiledByBlockGroupAndPrefix) {
    Reading r(
        "*NickName: \"QZX\"\n"
        "*OpenUI *PageSize/Page Size: PickOne\n"
        "*OrderDependency: 30 AnySetup *PageSize\n"
        "*DefaultPageSize: Letter\n"
        "*PageSize Letter/US Letter: \"a\"\n"
        "*PageSize A4/A4: \"b\"\n"
        "*CloseUI: *PageSize\n"
        "*DefaultImageableArea: Letter\n"
        "*ImageableArea Letter: \"1 2 3 4\"\n"
        "*End\n"
        "*OpenGroup: InstallableOptions/Installed\n"
        "*OpenGroup: Nested\n"
        "*OpenUI *Option1/Finisher: Boolean\n"
        "*DefaultOption1: False\n"
        "*Option1 True/On: \"\"\n"
        "*CloseUI: *Option1\n"
        "*OpenUI *InputSlot: PickOne\n"
        "*InputSlot Tray1: \"t\"\n"
        "*CloseUI: *InputSlot\n"
        "*CloseGroup: InstallableOptions\n"
        "*OpenUI *InstalledMemory: PickOne\n"
        "*InstalledMemory 1GB: \"\"\n"
        "*CloseUI: *InstalledMemory\n"
        "*OpenGroup: DriverProperties\n"
        "*TwoWay: True\n"
        "*CloseGroup: DriverProperties\n"
        "*OpenGroup: Finishing\n"
        "*Staple: Yes\n"
        "*CloseGroup: Finishing\n"
        "*%PS_DefaultFoo: Bar\n"
        "*%PS_InputSlot Tray3: \"c\"\n"
        "*QZXRange *QZScale/Scale: (25;400;1;100;0): \"s\"\n"
        "*%QZXUI_DefaultQZScale: 100\n"
        "*%QZXNONUI_QZScale: extra\n"
        "*%QZXNONUI_QZVersion: \"1\"\n"
        "*QZXFlags: NoSetupTxt\n"
        "*QZXJobNote *QZFor/Notes: 80: Notes\n"
        "*%JobNote *QZBilling/Billing: 32: Billing\n"
        "*StringSoup *QZSoup: 1024: Soup\n"
        "*MixedMedia *QZMixedMedia: 100;8: Ranges\n"
        "*UIConstraints: *PageSize A4 *Option1 True\n"
        "*UIConstraints: *Option1 True *PageSize A4\n"
        "*NonUIConstraints: *QZScale *PageSize\n");
    ASSERT_EQ(r.Parse(), 1);
    ASSERT_EQ(r.settings.BuildLists(), 1);
    EXPECT_TRUE(r.settings.List(0).empty());

    const CPPDEntry* nick = r.Find(1, u"*NickName");
    ASSERT_NE(nick, nullptr);
    EXPECT_EQ(nick->Related().size(), 1u);
    const CPPDEntry* area = r.Find(1, u"*ImageableArea");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->Options().size(), 1u);
    ASSERT_NE(area->Default(), nullptr);
    const CPPDEntry* end = r.Find(1, u"*End");
    ASSERT_NE(end, nullptr);  // found or made, and stays empty
    EXPECT_TRUE(end->Related().empty());

    // A UI block outside groups: list 5, every statement up to *CloseUI.
    const CPPDEntry* pageSize = r.Find(5, u"*PageSize");
    ASSERT_NE(pageSize, nullptr);
    EXPECT_EQ(pageSize->Options().size(), 2u);
    EXPECT_EQ(pageSize->Related().size(), 2u);  // *OpenUI and *OrderDependency
    EXPECT_EQ(pageSize->Translation(), u"Page Size");
    ASSERT_NE(pageSize->Default(), nullptr);
    EXPECT_EQ(pageSize->Default()->Value(), u"Letter");

    // The installable options group; the nested group changes nothing; a
    // keyword whose row names a list goes there from inside a group; and
    // *InstalledMemory goes to list 2 from outside.
    ASSERT_NE(r.Find(2, u"*Option1"), nullptr);
    EXPECT_EQ(r.Find(2, u"*Option1")->Options().size(), 1u);
    ASSERT_NE(r.Find(2, u"*InstalledMemory"), nullptr);
    const CPPDEntry* inputSlot = r.Find(5, u"*InputSlot");
    ASSERT_NE(inputSlot, nullptr);
    EXPECT_EQ(inputSlot->Options().size(), 2u);  // Tray1, and Tray3 from "*%PS_"
    ASSERT_NE(r.Find(3, u"*TwoWay"), nullptr);
    ASSERT_NE(r.Find(5, u"*Staple"), nullptr);
    ASSERT_NE(r.Find(4, u"*Foo"), nullptr);

    const CPPDEntry* scale = r.Find(6, u"*QZScale");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->Kind(), kEntryRange);
    EXPECT_EQ(scale->Translation(), u"Scale");
    ASSERT_NE(scale->Default(), nullptr);
    EXPECT_EQ(scale->Default()->Value(), u"100");
    EXPECT_EQ(scale->Related().size(), 2u);  // the range, and the list-7 line joining it
    EXPECT_EQ(r.Find(7, u"*QZScale"), nullptr);
    ASSERT_NE(r.Find(7, u"*QZVersion"), nullptr);
    ASSERT_NE(r.Find(7, u"*QZXFlags"), nullptr);
    ASSERT_NE(r.Find(6, u"*QZFor"), nullptr);
    EXPECT_EQ(r.Find(6, u"*QZFor")->Kind(), kEntryJobNote);
    ASSERT_NE(r.Find(1, u"*QZBilling"), nullptr);
    EXPECT_EQ(r.Find(1, u"*QZBilling")->Kind(), kEntryJobNote);
    EXPECT_EQ(r.Find(1, u"*QZSoup")->Kind(), kEntryStringSoup);
    EXPECT_EQ(r.Find(1, u"*QZMixedMedia")->Kind(), kEntryMixedMedia);

    ASSERT_NE(r.settings.UIConstraintsEntry(), nullptr);
    EXPECT_EQ(r.settings.UIConstraintsEntry(), r.Find(1, u"*UIConstraints"));
    EXPECT_EQ(r.settings.UIConstraintsEntry()->Kind(), kEntryConstraints);
    EXPECT_EQ(r.settings.UIConstraintsEntry()->Related().size(), 2u);
    EXPECT_EQ(r.settings.NonUIConstraintsEntry(), r.Find(1, u"*NonUIConstraints"));
}

TEST(PPDStatementReader, LanguageFollowsTheLanguageVersion) {
    struct Case {
        const char* encoding;
        const char* version;
        UINT codePage;
        LANGID langId;
        const char16_t* code;
    };
    const Case cases[] = {
        {"", "English", 1252, 0x0409, u"en"},
        {"", "japanese", 932, 0x0411, u"ja"},
        {"", "Korean", 65001, 0x0412, u"ko_KR"},
        {"", "KOREAN", 949, 0x0412, u"ko_KR"},  // the switch to UTF-8 is case-sensitive
        {"", "Polish", 65001, 0x0415, u"pl"},
        {"", "Russian", 1251, 0x0419, u"ru"},
        {"", "Chinese", 936, 0x0804, u"zh_CN"},
        {"*LanguageEncoding: BIG5\n", "Chinese", 950, 1028, u"zh_TW"},
        {"", "TradChinese", 950, 0x0404, u"zh_TW"},
        {"", "Klingon", 3, 0, u"en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Reading r(std::string(c.encoding) + "*LanguageVersion: " + c.version + "\n");
        ASSERT_EQ(r.Parse(), 1);
        EXPECT_EQ(r.settings.CodePage(), c.codePage);
        EXPECT_EQ(r.settings.LangId(), c.langId);
        EXPECT_EQ(std::u16string(r.settings.LanguageCode()), c.code);
        // The version is filed; the encoding is not.
        ASSERT_EQ(r.settings.Statements().size(), 1u);
        EXPECT_EQ(r.At(0).Id(), kKwLanguageVersion);
    }
}

TEST(PPDStatementReader, KoreanSwitchesTheFollowingLinesToUtf8) {
    const std::string hangul = "\xED\x95\x9C\xEA\xB8\x80";  // U+D55C U+AE00
    Reading r("*Before " + hangul + ": x\n*LanguageVersion: Korean\n*After " + hangul + "/" +
              hangul + ": \"y\"\n*Hex <" + "ED959C" + ">: z\n");
    ASSERT_EQ(r.Parse(), 1);
    ASSERT_EQ(r.settings.Statements().size(), 4u);
    EXPECT_EQ(r.At(0).Option().size(), 6u);  // six bytes of code page 1252
    EXPECT_EQ(r.At(2).Option(), u"\uD55C\uAE00");
    EXPECT_EQ(r.At(2).OptionTranslation(), u"\uD55C\uAE00");
    EXPECT_EQ(r.At(3).Option(), u"\uD55C");
}

// Lines of a single-byte page keep their texts as their bytes with that page,
// decoded only where their characters are asked for: the same characters as
// lines widened on reading, across a language switch, continuation lines and
// hex runs. Lines of a double-byte page are widened on reading.
TEST(PPDStatementReader, LinesOfSingleBytePagesKeepTheirBytes) {
    Reading r(
        "*fr.PageSize Legal/L\xE9gal: \"\xE9\"\n"
        "*K\xE9y: v\n"
        "*Multi: \"ab\xE9\n\xE9"
        "cd\"/tr\xE9s\n"
        "*Mixed: \"ab\ncd\xE9\"\n"
        "*Hex \xE9<41>/x: y\n"
        "*Hex <>/x\xE9: y\n"
        "*LanguageVersion: Russian\n"
        "*ru.PageSize A4/\xC0\xE1: \"\xE9\"\n"
        "*LanguageVersion: Japanese\n"
        "*ja.PageSize A4/\x83\x67: \"x\"\n"
        "*ja.Multi: \"ab\n\x83\x67\"\n");
    ASSERT_EQ(r.Parse(), 1);
    struct Case {
        std::size_t at;
        const char16_t* written;
        const char16_t* option;
        const char16_t* translation;
        const char16_t* value;
        const char16_t* valueTranslation;
        std::uint16_t valuePage;  // 0: the value is not bytes of a page
        bool translationAsBytes;
    };
    const Case cases[] = {
        {0, u"*fr.PageSize", u"Legal", u"L\u00E9gal", u"\u00E9", u"", 1252, true},
        {1, u"*K\u00E9y", u"", u"", u"v", u"", 1252, true},
        {2, u"*Multi", u"", u"",
         u"ab\u00E9\n\u00E9"
         u"cd",
         u"tr\u00E9s", 1252, true},
        {3, u"*Mixed", u"", u"", u"ab\ncd\u00E9", u"", 1252, true},
        // A decoded run makes the statement's texts UTF-16.
        {4, u"*Hex",
         u"\u00E9"
         u"A",
         u"x", u"y", u"", 0, false},
        // A run decoded to nothing leaves the others as they were read.
        {5, u"*Hex", u"", u"x\u00E9", u"y", u"", 1252, true},
        {7, u"*ru.PageSize", u"A4", u"\u0410\u0431", u"\u0439", u"", 1251, true},
        {9, u"*ja.PageSize", u"A4", u"\u30C8", u"x", u"", 0, false},
        // An ASCII line goes on in a line widened on reading.
        {10, u"*ja.Multi", u"", u"", u"ab\n\u30C8", u"", 0, false},
    };
    ASSERT_EQ(r.settings.Statements().size(), 11u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const PPDStatement& s = r.At(c.at);
        EXPECT_EQ(s.KeywordWritten(), c.written);
        EXPECT_EQ(s.Option().Str(), c.option);
        EXPECT_EQ(s.OptionTranslation().Str(), c.translation);
        EXPECT_EQ(s.Value().Str(), c.value);
        EXPECT_EQ(s.Value(), c.value);
        EXPECT_EQ(s.ValueTranslation().Str(), c.valueTranslation);
        EXPECT_EQ(s.Value().IsBytes(), c.valuePage != 0);
        EXPECT_EQ(s.Value().CodePage(), c.valuePage);
        EXPECT_FALSE(s.Value().IsNarrow());
        EXPECT_EQ(s.OptionTranslation().IsBytes(), c.translationAsBytes);
    }
}

TEST(PPDStatementReader, HexRunsGoThroughCodePage932) {
    Reading r(
        "*LanguageVersion: Japanese\n"
        "*PageSize A4/<82608253>: \"a\"\n"
        "*OpenUI *PageSize/<97708E86835483438359>: PickOne\n"
        "*InputSlot Tray1/<8367838C8343>1: \"t\"\n"
        "*InputSlot Tray2/\x83\x67\x83\x8C\x83\x43: \"t\"\n"
        "*Odd X/<826>: \"o\"\n");
    ASSERT_EQ(r.Parse(), 1);
    ASSERT_EQ(r.settings.Statements().size(), 6u);
    EXPECT_EQ(r.At(1).OptionTranslation(), u"\uFF21\uFF14");  // fullwidth A4
    EXPECT_EQ(r.At(2).OptionTranslation(), u"用紙サイズ");
    EXPECT_EQ(r.At(3).OptionTranslation(), u"トレイ1");
    EXPECT_EQ(r.At(4).OptionTranslation(), u"トレイ");  // raw bytes widened on reading
    EXPECT_EQ(r.At(5).OptionTranslation(), u"\u30FB");  // a lone lead byte is replaced
}

TEST(PPDStatementReader, ExtensionIncludesNameResourcesOfTheSameModule) {
    Reading r("*LanguageVersion: Japanese\n*Include: \"IDR_PPDEXTENSIONS\"\n*Last: 1\n");
    r.blocks[u"IDR_PPDEXTENSIONS"] = "*Ext1: a\n*Include: \"IDR_PPDEXTENSIONS2\"\n*Ext3: c\n";
    r.blocks[u"IDR_PPDEXTENSIONS2"] = "*Ext2: b\n";
    ASSERT_EQ(r.Parse(), 1);
    std::vector<std::u16string> keywords;
    for (const auto& s : r.settings.Statements()) keywords.emplace_back(s->Keyword());
    EXPECT_EQ(keywords, (std::vector<std::u16string>{u"*LanguageVersion", u"*Ext1", u"*Ext2",
                                                     u"*Ext3", u"*Last"}));
    // Inputs are asked for in the PPD's language once it is known.
    EXPECT_EQ(r.source.languages, (std::vector<LANGID>{0, 0x0411, 0x0411}));
}

TEST(PPDStatementReader, IncludeCyclesAndDeepNestingStop) {
    Reading cycle("*A: 1\n*Include: \"b\"\n*Include: \"main\"\n*A: 2\n");
    cycle.blocks[u"b"] = "*B: 1\n*Include: \"main\"\n*Include: \"b\"\n";
    ASSERT_EQ(cycle.Parse(), 1);
    EXPECT_EQ(cycle.settings.Statements().size(), 3u);  // A, B, A

    Reading deep("*Include: \"f1\"\n");
    for (int i = 1; i < 30; ++i) {
        deep.blocks[U16("f" + std::to_string(i))] =
            "*Depth: " + std::to_string(i) + "\n*Include: \"f" + std::to_string(i + 1) + "\"\n";
    }
    ASSERT_EQ(deep.Parse(), 1);
    EXPECT_EQ(deep.settings.Statements().size(), std::size_t(kMaxIncludeDepth - 1));
}

// Includes may bring a file in many times over, but only so much in all: a
// PPD that asks for more statements or bytes fails the reading, and its
// lists are never built.
TEST(PPDStatementReader, WhatIncludesBringInIsBounded) {
    struct Case {
        const char* what;
        std::function<void(MemorySource::Blocks&)> make;
    };
    const Case cases[] = {
        {"a million statements through six levels of ten includes each",
         [](MemorySource::Blocks& blocks) {
             for (int level = 0; level < 6; ++level) {
                 std::string text;
                 for (int i = 0; i < 10; ++i) {
                     text += level == 5 ? "*Leaf: " + std::to_string(i) + "\n"
                                        : "*Include: \"l" + std::to_string(level + 1) + "\"\n";
                 }
                 blocks[level == 0 ? u"main" : U16("l" + std::to_string(level))] = text;
             }
         }},
        {"17 MiB through one include read 17 times",
         [](MemorySource::Blocks& blocks) {
             blocks[u"main"] = "*A: 1\n";
             for (int i = 0; i < 17; ++i) blocks[u"main"] += "*Include: \"mib\"\n";
             blocks[u"mib"] = std::string(1 << 20, 'x') + "\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reading r("");
        c.make(r.blocks);
        EXPECT_EQ(r.Parse(), 0);
        EXPECT_TRUE(r.settings.Failed());
        EXPECT_LE(r.settings.Statements().size(), kMaxPPDStatements);
        EXPECT_EQ(r.settings.BuildLists(), 0);
        EXPECT_EQ(r.Parse(), 0);
    }
    // Just below the bounds all is read.
    Reading within("*A: 1\n*Include: \"mib\"\n*B: 2\n");
    within.blocks[u"mib"] = std::string(kMaxPPDBytes - 30, 'x') + "\n";
    EXPECT_EQ(within.Parse(), 1);
    EXPECT_FALSE(within.settings.Failed());
    EXPECT_EQ(within.settings.Statements().size(), 2u);
    EXPECT_EQ(within.settings.BuildLists(), 1);
}

// The reader keeps statements and texts in blocks of its own: texts read
// early stay intact while later ones fill new blocks, an include's statements
// take their places among the others, a value larger than a block is whole,
// and a reader that takes over the blocks of one gone reads its own texts
// (the pool keeps blocks from the second reader that gives any on, so the
// third round takes over blocks even when this test runs alone).
TEST(PPDStatementReader, TextsStayIntactAsTheStorageGrows) {
    constexpr int kStatements = 6000;  // dozens of statement and text blocks
    auto line = [](int i) {
        return "*Key" + std::to_string(i % 7) + " Option" + std::to_string(i) + "/Translation " +
               std::to_string(i) + ": \"value " + std::to_string(i) + "\"\n";
    };
    std::string large = "*Large: \"";
    for (int i = 0; i < 400; ++i) large += std::string(200, static_cast<char>('a' + i % 26)) + "\n";
    large += "\"\n";
    std::string text;
    for (int i = 0; i < kStatements; ++i) {
        text += line(i);
        if (i == kStatements / 2) text += "*Include: \"inc\"\n" + large;
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Reading r(text);
        r.blocks[u"inc"] = "*Included: \"from the include\"\n";
        ASSERT_EQ(r.Parse(), 1);
        ASSERT_EQ(r.settings.BuildLists(), 1);
        const auto& statements = r.settings.Statements();
        ASSERT_EQ(statements.size(), std::size_t(kStatements + 2));
        EXPECT_EQ(statements.at(statements.size()), nullptr);
        std::size_t at = 0;
        for (int i = 0; i < kStatements; ++i) {
            const PPDStatement& s = *statements.at(at++);
            ASSERT_EQ(s.Keyword(), U16("*Key" + std::to_string(i % 7)));
            ASSERT_EQ(s.Option(), U16("Option" + std::to_string(i)));
            ASSERT_EQ(s.OptionTranslation(), U16("Translation " + std::to_string(i)));
            ASSERT_EQ(s.Value(), U16("value " + std::to_string(i)));
            if (i != kStatements / 2) continue;
            EXPECT_EQ(statements.at(at++)->Value(), u"from the include");
            const PPDStatement& big = *statements.at(at++);
            EXPECT_EQ(big.Value().size(), 400u * 201u);
            EXPECT_EQ(big.valueParts, 401);
            EXPECT_EQ(big.Value().Str().substr(big.Value().size() - 201),
                      std::u16string(200, u'j') + u"\n");
        }
        // Every statement reached its entry, which names itself with its text.
        const CPPDEntry* key3 = r.Find(1, u"*Key3");
        ASSERT_NE(key3, nullptr);
        ASSERT_EQ(key3->Options().size(), std::size_t((kStatements - 3 + 6) / 7));
        EXPECT_EQ(key3->Options().back()->Value(), U16("value " + std::to_string(kStatements - 5)));
        // Each list is made at its size: growing it would leave the room it
        // grew out of in the reader's memory until the reader goes.
        for (int list = 0; list < kPPDListCount; ++list) {
            for (const CPPDEntry* entry : r.settings.List(list)) {
                EXPECT_EQ(entry->Room(), entry->Options().size() + entry->Related().size() +
                                             entry->Params().size())
                    << list;
            }
        }
    }
}

// Requests announced before they are made get a block that holds what the
// current one cannot, no more: room made and never used stays with the
// store until the reader goes.
// The filing's memory: once the process keeps chunks, a piece given back is
// taken again for the next filing, not left to malloc to hand out meanwhile.
TEST(PPDStore, FilingMemoryIsTakenAgainOnceChunksAreKept) {
    model::KeepChunks();
    CKeptChunkMemory memory;
    constexpr std::size_t kBytes = 200 * 1024;
    void* first = memory.allocate(kBytes);
    memory.deallocate(first, kBytes);
    const std::unique_ptr<std::byte[]> meanwhile(new std::byte[kBytes]);
    void* again = memory.allocate(kBytes);
    EXPECT_EQ(again, first);
    memory.deallocate(again, kBytes);
}

TEST(PPDStore, AnnouncedRequestsGetTheRoomTheyNeed) {
    constexpr std::size_t kInput = 64 * 1024;  // blocks for 3/2 of it: 96 KiB
    const struct {
        std::size_t before, announced, piece;
        bool newBlock;
    } cases[] = {
        {1000, 2000, 8, false},             // fits in the first block
        {96 * 1024 - 512, 40000, 8, true},  // the first block's end, and beyond it
        {96 * 1024 - 512, 40000, 24, true},
        {96 * 1024, 100, 8, true},              // the first block full
        {96 * 1024 - 512, 30000, 30000, true},  // one piece of 30000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        // Blocks that readers gone left in the process's pool are taken
        // whole, whatever their size: these stores hold them meanwhile.
        std::array<CPPDStore, CBlockMemory::kPooledBlocks> pooled;
        for (CPPDStore& holder : pooled) holder.Allocate(1);
        CPPDStore store;
        store.ExpectInput(kInput);
        store.AllocateBytes(c.before);
        const std::size_t before = store.BlockBytes();
        store.ExpectMore(c.announced);
        std::vector<std::pair<std::byte*, std::size_t>> pieces;
        for (std::size_t done = 0; done < c.announced; done += c.piece) {
            const std::size_t n = std::min(c.piece, c.announced - done);
            auto* room = static_cast<std::byte*>(store.Memory()->allocate(n, 8));
            std::fill_n(room, n, static_cast<std::byte>(pieces.size()));
            pieces.emplace_back(room, n);
        }
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto [room, n] = pieces[i];
            ASSERT_EQ(std::count(room, room + n, static_cast<std::byte>(i)),
                      static_cast<std::ptrdiff_t>(n));
        }
        if (!c.newBlock) {
            EXPECT_EQ(store.BlockBytes(), before);
        } else {
            // Only the alignment of the first piece and a little slack.
            EXPECT_LE(store.BlockBytes() - store.UsedBytes(), 64u);
            EXPECT_LE(store.BlockBytes() - before, c.announced + 64u);
        }
    }
}

TEST(PPDIncludePath, BareNamesComeFromTheIncludingFolderAndLongPathsAreRefused) {
    struct Case {
        const char16_t* including;
        const char16_t* included;
        const char16_t* path;  // null: refused
    };
    const Case cases[] = {
        {u"/ppd/main.ppd", u"fonts.inc", u"/ppd/fonts.inc"},
        {u"C:\\drv\\main.ppd", u"fonts.inc", u"C:\\drv\\fonts.inc"},
        {u"C:main.ppd", u"fonts.inc", u"C:fonts.inc"},
        {u"/ppd/main.ppd", u"sub/fonts.inc", u"sub/fonts.inc"},
        {u"/ppd/main.ppd", u"/abs/fonts.inc", u"/abs/fonts.inc"},
        {u"/ppd/main.ppd", u"D:fonts.inc", u"D:fonts.inc"},
        {u"IDR_PPDEXTENSIONS", u"IDR_MORE", u"IDR_MORE"},
        {u"/ppd/main.ppd", u"", nullptr},
    };
    for (const Case& c : cases) {
        std::u16string path = u"unchanged";
        EXPECT_EQ(MakeIncludePath(c.including, c.included, path), c.path != nullptr);
        EXPECT_EQ(path, c.path != nullptr ? c.path : u"unchanged");
    }
    const std::u16string folder = u"/" + std::u16string(200, u'd') + u"/main.ppd";
    std::u16string path;
    EXPECT_TRUE(MakeIncludePath(folder.c_str(), std::u16string(259 - 202, u'n'), path));
    EXPECT_EQ(path.size(), 259u);
    EXPECT_FALSE(MakeIncludePath(folder.c_str(), std::u16string(260 - 202, u'n'), path));
    EXPECT_FALSE(MakeIncludePath(u"/x", std::u16string(300, u'n'), path));
}

// Files on disk: includes come from the including file's folder.
class PPDFileReading : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qzx-ppd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::create_directories(dir_ / "sub");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::u16string Path(const std::string& name) const { return U16((dir_ / name).string()); }

    std::filesystem::path dir_;
};

TEST_F(PPDFileReading, IncludesAreReadFromTheIncludingFilesFolder) {
    Write("main.ppd", "*Main: 1\n*Include: \"sub/mid.ppd\"\n*Include: \"missing.ppd\"\n*Main: 2\n");
    Write("sub/mid.ppd", "*Mid: 1\n*Include: \"leaf.inc\"\n");
    Write("sub/leaf.inc", "*Leaf: 1\n");
    Write("leaf.inc", "*WrongLeaf: 1\n");
    Write("sub/main.ppd", "*WrongMain: 1\n");
    CPPDSettings settings;
    // "sub/mid.ppd" has a folder, so it is taken as written: relative to the
    // working folder, not to the PPD.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    const int result = settings.Parse(Path("main.ppd").c_str());
    std::filesystem::current_path(previous);
    ASSERT_EQ(result, 1);
    std::vector<std::u16string> keywords;
    for (const auto& s : settings.Statements()) keywords.emplace_back(s->Keyword());
    EXPECT_EQ(keywords, (std::vector<std::u16string>{u"*Main", u"*Mid", u"*Leaf", u"*Main"}));
}

// Only regular files are read: an include of a FIFO or of a device that
// never ends is skipped at once and the reading goes on. When the reading
// waits on the FIFO, the test opens its other end; /dev/zero would be read
// for good, so a reading still busy then ends the test program.
TEST_F(PPDFileReading, IncludesOfAFifoOrADeviceAreSkipped) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo.inc").c_str(), 0600), 0);
    Write("main.ppd", "*A: 1\n*Include: \"fifo.inc\"\n*Include: \"/dev/zero\"\n*B: 2\n");
    CPPDSettings settings;
    auto parse =
        std::async(std::launch::async, [&] { return settings.Parse(Path("main.ppd").c_str()); });
    if (parse.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the reading waits for the FIFO";
        const int other = ::open((dir_ / "fifo.inc").c_str(), O_RDWR | O_NONBLOCK);
        if (parse.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::fprintf(stderr, "the reading of /dev/zero never ends\n");
            std::_Exit(1);
        }
        if (other >= 0) ::close(other);
    }
    EXPECT_EQ(parse.get(), 1);
    std::vector<std::u16string> keywords;
    for (const auto& s : settings.Statements()) keywords.emplace_back(s->Keyword());
    EXPECT_EQ(keywords, (std::vector<std::u16string>{u"*A", u"*B"}));
}

// A file that includes itself under many spellings of its path is one file:
// it is read once, and each spelling is a cycle that is not followed.
TEST_F(PPDFileReading, AFileIncludingItselfUnderOtherNamesIsReadOnce) {
    const std::string dir = dir_.string();
    const std::string spellings[] = {dir + "/main.ppd", dir + "//main.ppd", dir + "/./main.ppd",
                                     dir + "/sub/../main.ppd", dir + "/sub/.././/main.ppd"};
    std::string text = "*Top: 1\n";
    for (const std::string& spelling : spellings) text += "*Include: \"" + spelling + "\"\n";
    Write("main.ppd", text + "*Bottom: 1\n");
    CPPDSettings settings;
    ASSERT_EQ(settings.Parse(Path("main.ppd").c_str()), 1);
    std::vector<std::u16string> keywords;
    for (const auto& s : settings.Statements()) keywords.emplace_back(s->Keyword());
    EXPECT_EQ(keywords, (std::vector<std::u16string>{u"*Top", u"*Bottom"}));
}

}  // namespace
}  // namespace PPDParser

namespace PPDParser {
namespace {

std::u16string SamplePath(const char* name) {
    const std::filesystem::path here(__FILE__);
    return U16((here.parent_path() / "../../../samples/zarna" / name).lexically_normal().string());
}

TEST(PPDSampleModel, TheSamplePPDFilesEveryKindOfEntry) {
    CPPDSettings settings;
    ASSERT_EQ(settings.Parse(SamplePath("QZXZARNA.PPD").c_str()), 1);
    ASSERT_EQ(settings.BuildLists(), 1);
    EXPECT_EQ(settings.CodePage(), 1252u);
    const CPPDEntry* fonts = FindEntry(settings, 1, u"*Font");  // from the included file
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(fonts->Options().size(), 5u);
    ExpectEntries(settings, {
                                {5, u"*PageSize", kEntryOption, 3},
                                {5, u"*InputSlot", kEntryOption, 3},
                                {5, u"*Duplex", kEntryOption, 3},
                                {2, u"*InstalledMemory", kEntryOption, 2},
                                {2, u"*QZXFinisher", kEntryOption, 2},
                                {3, u"*TwoWayComm", kEntryOption, 2},
                                {3, u"*QZXIPAddress", kEntryOption, 0},
                                {5, u"*QZColorMode", kEntryOption, 2},
                                {5, u"*QZBookMargin", kEntryRange, 0},
                                {6, u"*QZScale", kEntryRange, 0},
                                {6, u"*QZBookSpine", kEntryFloatRange, 0},
                                {6, u"*QZFor", kEntryJobNote, 0},
                                {1, u"*QZBillingCode", kEntryJobNote, 0},
                                {1, u"*QZJobTexts", kEntryStringSoup, 0},
                                {6, u"*CustomPrintSize", kEntryJobNote, 0},
                                {6, u"*~QZSimulation", kEntryJobNote, 0},
                                {6, u"*QZMixedMedia", kEntryMixedMedia, 0},
                                {6, u"*QZBlockTexts", kEntryStringSoup, 0},
                                {6, u"*QZJobMonitor", kEntryOption, 2},
                                {6, u"*QZ_WatermarkStr", kEntryJobNote, 0},
                                {7, u"*QZVersion", kEntryOption, 0},
                                {7, u"*QZXFlags", kEntryOption, 0},
                                {4, u"*QZDrvMirror", kEntryOption, 0},
                                {1, u"*UIConstraints", kEntryConstraints, 0},
                            });
    EXPECT_EQ(FindEntry(settings, 6, u"*QZScale")->Default()->Value(), u"100");
    EXPECT_EQ(FindEntry(settings, 6, u"*CustomPrintSize")->Default()->Value(), u"False");
    EXPECT_EQ(settings.UIConstraintsEntry()->Related().size(), 5u);
    EXPECT_EQ(settings.NonUIConstraintsEntry()->Related().size(), 1u);
}

std::u16string FixturePath(const char* name) {
    const std::filesystem::path here(__FILE__);
    return U16((here.parent_path() / "fixtures" / name).lexically_normal().string());
}

std::vector<std::u16string> OptionsOf(const CPPDEntry& entry) {
    std::vector<std::u16string> options;
    for (const PPDStatement* s : entry.Options()) options.emplace_back(s->Option().Str());
    return options;
}

// Two shapes of real PPDs: a default line whose keyword differs from its
// block's in letter case ("*DefaultColorMODEL" in "*OpenUI *ColorModel"), and
// a commented-out choice in a job-control block. Each key keeps the default
// the PPD states and only its own choices, and no stray key appears.
TEST(PPDRealShapes, DefaultsInOtherCaseAndCommentedJobControlChoicesKeepTheirKey) {
    struct Case {
        const char* file;
        int list;
        const char16_t* key;
        const char16_t* stray;
        const char16_t* defaultValue;
        std::vector<std::u16string> options;
    };
    const Case cases[] = {
        {"default-case.ppd", 5, u"*ColorModel", u"*ColorMODEL", u"CMYK", {u"CMYK", u"Gray"}},
        {"jcl-commented.ppd", 1, u"*JCLRGB", u"*JCLRGB", u"Standard", {u"Standard", u"Vivid"}},
    };
    for (const Case& c : cases) {
        CPPDSettings settings;
        ASSERT_EQ(settings.Parse(FixturePath(c.file).c_str()), 1) << c.file;
        ASSERT_EQ(settings.BuildLists(), 1) << c.file;
        const CPPDEntry* key = FindEntry(settings, c.list, c.key);
        ASSERT_NE(key, nullptr) << c.file;
        ASSERT_NE(key->Default(), nullptr) << c.file;
        EXPECT_EQ(key->Default()->Value(), c.defaultValue) << c.file;
        EXPECT_EQ(OptionsOf(*key), c.options) << c.file;
        for (int list = 1; list < kPPDListCount; ++list) {
            for (const auto& entry : settings.List(list)) {
                if (entry == key) continue;
                EXPECT_FALSE(SameIgnoringCase(entry->Name(), c.stray))
                    << c.file << ": a stray "
                    << std::string(entry->Name().begin(), entry->Name().end()) << " in list "
                    << list;
            }
        }
    }
}

TEST(PPDSampleModel, TheJapaneseVariantReadsThroughCodePage932) {
    CPPDSettings settings;
    ASSERT_EQ(settings.Parse(SamplePath("QZXZARNJ.PPD").c_str()), 1);
    ASSERT_EQ(settings.BuildLists(), 1);
    EXPECT_EQ(settings.CodePage(), 932u);
    EXPECT_EQ(settings.LangId(), 0x0411);
    const CPPDEntry* pageSize = FindEntry(settings, 5, u"*PageSize");
    ASSERT_NE(pageSize, nullptr);
    EXPECT_EQ(pageSize->Translation(), u"用紙サイズ");
    ASSERT_EQ(pageSize->Options().size(), 2u);
    EXPECT_EQ(pageSize->Options()[0]->OptionTranslation(), u"Ａ４");
    const CPPDEntry* inputSlot = FindEntry(settings, 5, u"*InputSlot");
    ASSERT_NE(inputSlot, nullptr);
    EXPECT_EQ(inputSlot->Translation(), u"給紙トレイ");
    EXPECT_EQ(FindEntry(settings, 6, u"*QZScale")->Translation(), u"拡大縮小 (%)");
}

}  // namespace
}  // namespace PPDParser
