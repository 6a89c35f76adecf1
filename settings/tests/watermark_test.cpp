/*
 * Exercises the watermark feature from its description text to the printed page.
 * ParseWatermarkDesc turns a comma-separated description into a WatermarkDesc, and
 * BuildWatermarkPS turns that into a PostScript resource whose template depends on language and
 * font. CKeyWatermarkStr is made by the key-setting factory from a kind-3 record; it stores the
 * description, builds its resource once and hands it out through the two-call producers, together
 * with a show-page call for each page. The Watermarks fixture wires its soup, option forest and
 * current-settings cache into a TestState before each test, and a setting yields nothing until
 * BuildResource has run. The Ghostscript tests feed those outputs to the bbox and txtwrite devices
 * to check where, in which font and on which pages the text lands.
 */
#include "settings/watermark.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <typeinfo>

#include "model/cfgsettings.h"
#include "model/keytable.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "samples/tests/cfg_compare.h"
#include "settings/cfgfactory.h"
#include "settings/tests/gsjob.h"
#include "settings/tests/testutil.h"

namespace settings {
namespace {

using model::CStrSoup;
using namespace settings::testing;

// The thread's ANSI code page for one scope.
class CodePageScope {
  public:
    // Saves the thread's code page before setting the new one; the destructor restores the saved
    // page, and copying is deleted so the restore runs exactly once.
    explicit CodePageScope(UINT codePage) : saved_(platform::GetThreadAnsiCodePage()) {
        platform::SetThreadAnsiCodePage(codePage);
    }
    ~CodePageScope() { platform::SetThreadAnsiCodePage(saved_); }
    CodePageScope(const CodePageScope&) = delete;
    CodePageScope& operator=(const CodePageScope&) = delete;

  private:
    UINT saved_;
};

// Builds a description in the field order the parser reads: x and y offsets, red 255, green 0,
// blue 0, three fields of 7, the angle in tenths of a degree, two fields of 9, the size, the font
// and the text, which may itself hold commas since it comes last.
std::u16string Desc(const char16_t* offsets, const char16_t* angle, const char16_t* size,
                    const char16_t* font, const char16_t* text) {
    return std::u16string(offsets) + u",255,0,0,7,7,7," + angle + u",9,9," + size + u"," + font +
           u"," + text;
}

TEST(WatermarkDesc, FieldsTable) {
    // Each row gives a description, whether it parses and, when it does, the expected fields; the
    // text comes out as the hexadecimal of its bytes, so "Hi" gives 4869, and an angle of 450
    // tenths gives 45 degrees.
    struct Case {
        std::u16string text;
        bool ok;
        const char16_t* hex;
        const char16_t* font;
        int size, angle, x, y;
        // Red sits in the low byte, so 255,128,1 packs to 0x0180FF; parts outside 0..255 are
        // clamped first, so 300,-1,255 packs to 0xFF00FF.
        std::uint32_t colour;
    } cases[] = {
        {u"10,20,255,128,1,5,6,7,450,9,10,48,Helvetica,Hi, there", true, u"48692C207468657265",
         u"Helvetica", 48, 45, 10, 20, 0x0180FF},
        // Empty fields do not count; the text runs to the first CR.
        {u",,10,,20,,255,128,1,5,6,7,450,9,10,48,Helvetica,,,Hi\r\nmore", true, u"4869",
         u"Helvetica", 48, 45, 10, 20, 0x0180FF},
        // Numbers read like _wtoi: leading digits after blanks, 0 without.
        {u" -7,+3x,x,0,0,5,6,7,0,9,10,12pt,Times-Roman,A", true, u"41", u"Times-Roman", 12, 0, -7,
         3, 0},
        // Beyond 32 bits the number stops at the limit; colours stay in 0..255.
        {u"99999999999,-99999999999,300,-1,255,5,6,7,0,9,10,12,F,A", true, u"41", u"F", 12, 0,
         INT_MAX, INT_MIN, 0xFF00FF},
        {u"10,20,255,128,1,5,6,7,450,9,10,48,Helvetica", false},
        {u"10,20,255,128,1,5,6,7,450,9,10,48,Helvetica,", false},
        {u"10,20,255,128,1,5,6,7,450,9,10,48,Helvetica,\r\nHi", false},
        {u"", false},
        // Font names that would end the PostScript name, the string or the line.
        {u"0,0,0,0,0,5,6,7,0,9,10,12,Hel vetica,A", false},
        {u"0,0,0,0,0,5,6,7,0,9,10,12,Helvetica\r\n%%EndSetup,A", false},
        {u"0,0,0,0,0,5,6,7,0,9,10,12,Helv) run (x,A", false},
        {u"0,0,0,0,0,5,6,7,0,9,10,12,Helvetica/x,A", false},
        {u"0,0,0,0,0,5,6,7,0,9,10,12,Helv%x,A", false},
        {u"0,0,0,0,0,5,6,7,0,9,10,12,Helv\\,A", false},
        {u"0,0,0,0,0,5,6,7,0,9,10,12,Helv{,A", false},
        {u"0,0,0,0,0,5,6,7,0,9,10,12,\u00C4rial,A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        WatermarkDesc desc;
        // A sentinel size lets a refused parse show that it left the description unwritten.
        desc.size = -99;
        ASSERT_EQ(ParseWatermarkDesc(c.text.c_str(), &desc), c.ok);
        if (!c.ok) {
            EXPECT_EQ(desc.size, -99);  // untouched
            continue;
        }
        EXPECT_EQ(desc.hexText, c.hex);
        EXPECT_EQ(desc.font, c.font);
        EXPECT_EQ(desc.size, c.size);
        EXPECT_EQ(desc.angle, c.angle);
        EXPECT_EQ(desc.xOffset, c.x);
        EXPECT_EQ(desc.yOffset, c.y);
        EXPECT_EQ(desc.colour, c.colour);
    }
    // Each of PostScript's delimiters, alone, first, inside and last.
    for (const char16_t delimiter : std::u16string_view(u"()<>[]{}/%")) {
        // Ten delimiters in four positions each make 40 font names, and every one must be refused.
        for (const std::u16string& font :
             {std::u16string(1, delimiter), delimiter + std::u16string(u"Helvetica"),
              u"Helv" + std::u16string(1, delimiter) + u"etica",
              u"Helvetica" + std::u16string(1, delimiter)}) {
            SCOPED_TRACE(Narrow(font));
            WatermarkDesc refused;
            EXPECT_FALSE(ParseWatermarkDesc((u"0,0,0,0,0,5,6,7,0,9,10,12," + font + u",A").c_str(),
                                            &refused));
        }
    }
    WatermarkDesc desc;
    // A null description or a null output is refused rather than read or written.
    EXPECT_FALSE(ParseWatermarkDesc(nullptr, &desc));
    EXPECT_FALSE(ParseWatermarkDesc(u"0,0,0,0,0,5,6,7,0,9,10,12,F,A", nullptr));
}

// In this table tenths are cut toward zero to whole degrees; a result of 0 or more is taken modulo
// 360, and a negative one becomes its remainder plus 360. So -10 gives -1 and then 359, -3600
// gives -360 and then 360, and -5 gives 0 before any wrapping.
TEST(WatermarkDesc, AnglesInWholeDegrees) {
    struct Case {
        const char16_t* tenths;
        int degrees;
    } cases[] = {
        {u"450", 45},  {u"-3600", 360}, {u"3600", 0}, {u"3599", 359},  {u"-450", 315},
        {u"-10", 359}, {u"-5", 0},      {u"7201", 0}, {u"-7200", 360}, {u"0", 0},
    };
    for (const Case& c : cases) {
        WatermarkDesc desc;
        ASSERT_TRUE(ParseWatermarkDesc(Desc(u"0,0", c.tenths, u"12", u"F", u"A").c_str(), &desc));
        EXPECT_EQ(desc.angle, c.degrees) << Narrow(c.tenths);
    }
}

TEST(WatermarkDesc, EuroLandsOnItsOwnByte) {
    struct Case {
        UINT codePage;
        const char16_t* text;
        const char16_t* hex;
    } cases[] = {
        {1252, u"5\u20AC", u"3580"},    // the page has the Euro at 0x80
        {437, u"5\u20AC?", u"35803F"},  // converted to "?": the pair becomes 80
        // Double byte: the Euro's byte follows the two of the ideograph.
        {932, u"\u65E5\u20AC", u"93FA80"},
        {932, u"\u20AC\u65E5?", u"8093FA3F"},
        // A text holding U+FEFF is UTF-8, where the Euro is itself.
        {437, u"\uFEFF\u20AC", u"EFBBBFE282AC"},
    };
    for (const Case& c : cases) {
        // The scope lives inside the loop, so each case parses under its own code page and the
        // earlier page is back before the next case.
        const CodePageScope scope(c.codePage);
        WatermarkDesc desc;
        ASSERT_TRUE(ParseWatermarkDesc(Desc(u"0,0", u"0", u"12", u"F", c.text).c_str(), &desc));
        EXPECT_EQ(desc.hexText, c.hex) << c.codePage;
    }
}

// The lines of a text that each end with CR LF; what follows the last CR LF
// is left out.
std::vector<std::string> CrLfLines(const std::string& text) {
    // Only lines ended by CR LF count: "a\r\nb\r\nc" gives "a" and "b", and the tail "c" is
    // dropped.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
         at = end + 2) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// The line of a resource that starts with the prefix, or "<none>".
std::string LineWith(const std::u16string& resource, std::string_view prefix) {
    // Returns the whole first line that starts with the prefix, so tests can compare full lines;
    // narrowing suffices for the ASCII resources built here.
    for (const std::string& line : CrLfLines(Narrow(resource))) {
        if (line.starts_with(prefix)) return line;
    }
    return "<none>";
}

TEST(WatermarkPS, TemplateFollowsLanguageAndFont) {
    // Pairs of font name and local name, handed to every build with their count of 2; Symbol maps
    // to itself and ZapfDingbats to another name, and under the French code the two get different
    // templates.
    const WatermarkFontRow fonts[] = {{u"Symbol", u"Symbol"}, {u"ZapfDingbats", u"Dingbats"}};
    struct Case {
        LANGID langId;
        const char16_t* code;
        const char16_t* font;
        // In this table most rows give 32 lines, fonts ending in -V or -v give 40, and the Chinese
        // language ids 0x804 and 0x404 give 35.
        std::size_t lines;
        const char* fontLine;   // the first line naming the font
        // The angle's printed precision tells the templates apart: 45.0 with the code "en" or a
        // self-named local font, and 45.000000 with "fr" on another font or with a null code.
        const char* angleLine;  // the angle as the template prints it
    } cases[] = {
        {0x409, u"en", u"Helvetica", 32, "/Helvetica findfont /Encoding", "/Angle 45.0 def  "},
        {0x40C, u"fr", u"Helvetica", 32, "/Helvetica findfont /Encoding", "/Angle 45.000000 def  "},
        {0x409, nullptr, u"Helvetica", 32, "/Helvetica findfont /Encoding",
         "/Angle 45.000000 def  "},
        // A font whose local name is its own name is not Latin: template E.
        {0x40C, u"fr", u"Symbol", 32, "/Symbol findfont /Encoding", "/Angle 45.0 def  "},
        {0x40C, u"fr", u"ZapfDingbats", 32, "/ZapfDingbats findfont /Encoding",
         "/Angle 45.000000 def  "},
        {0x411, u"en", u"Ryumin-Light-83pv-RKSJ-H", 32, "/Ryumin-Light-83pv-RKSJ-H findfont",
         "/Angle 45.0 def  "},
        {0x411, u"en", u"Ryumin-Light-v", 40, "/Ryumin-Light-v findfont  dup", " /Angle 45.0 def"},
        {0x409, u"ja", u"Gothic-V", 40, "/Gothic-V findfont  dup", " /Angle 45.0 def"},
        {0x804, u"en", u"xAdobeSongStd-Lightx", 35,
         " (Resource/AcroCIDFont/AdobeSongStd-Light) run", " /Angle 45.0 def"},
        {0x404, u"en", u"AdobeHeitiStd-Regular-B", 35,
         " (Resource/AcroCIDFont/AdobeHeitiStd-Regular) run", " /Angle 45.0 def"},
        {0x804, u"en", u"STSong-Light", 35, " (Resource/AcroCIDFont/STSong-Light) run",
         " /Angle 45.0 def"},
    };
    // One description is reused across the rows; each parse overwrites it before the build.
    WatermarkDesc desc;
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.font));
        ASSERT_TRUE(
            ParseWatermarkDesc(Desc(u"10,20", u"450", u"48", c.font, u"Hi").c_str(), &desc));
        const std::u16string ps = BuildWatermarkPS(desc, false, c.langId, c.code, fonts, 2);
        EXPECT_EQ(CrLfLines(Narrow(ps)).size(), c.lines);
        EXPECT_TRUE(ps.ends_with(u"\r\n"));
        EXPECT_EQ(LineWith(ps, "%%QZX Begin Watermark resource"), "%%QZX Begin Watermark resource");
        EXPECT_NE(LineWith(ps, c.fontLine), "<none>") << Narrow(ps);
        EXPECT_NE(LineWith(ps, c.angleLine), "<none>") << Narrow(ps);
        // No comma appears anywhere in the resource, so none of its numbers, such as 45.000000,
        // uses a comma as its decimal mark.
        EXPECT_EQ(ps.find(u','), std::u16string::npos);
    }
}

TEST(WatermarkPS, ArgumentsOfEachOrder) {
    WatermarkDesc desc;
    // Colour 255,51,0 becomes 1.00 0.20 0.00 because each part is divided by 255; the angle of
    // -900 tenths becomes -90 and then 270; and the text stops at the CR.
    ASSERT_TRUE(ParseWatermarkDesc(
        u"10,20,255,51,0,5,6,7,-900,9,10,48,Foo-V,\u00C9t\u00E9, 2024\r\nrest", &desc));
    // É and é come out as the single bytes C9 and E9, and the comma inside the text is kept.
    EXPECT_EQ(desc.hexText, u"C974E92C2032303234");
    // With the code "en" colours print with two decimals; the German build below prints six.
    const std::u16string latin = BuildWatermarkPS(desc, false, 0x409, u"en", nullptr, 0);
    EXPECT_EQ(LineWith(latin, "/Watermark"),
              "/Watermark <C974E92C2032303234> def  /FontSize 48 def ");
    EXPECT_EQ(LineWith(latin, "/WaterMarkColor"),
              "/WaterMarkColor {1.00 0.20 0.00 setrgbcolor} bind def");
    EXPECT_EQ(LineWith(latin, "/Angle"), "/Angle 270.0 def  ");
    EXPECT_EQ(LineWith(latin, "/XOffset"), "/XOffset 10 def  ");
    EXPECT_EQ(LineWith(latin, "/YOffset"), "/YOffset 20 def  ");
    EXPECT_EQ(LineWith(latin, "/Encoding ISOLatin1EncodingCopy"),
              "/Encoding ISOLatin1EncodingCopy def currentdict end /Foo-V-ISOLatin1 exch "
              "definefont pop   /Font /Foo-V-ISOLatin1 def} ifelse");
    const std::u16string other = BuildWatermarkPS(desc, false, 0x407, u"de", nullptr, 0);
    EXPECT_EQ(LineWith(other, "/WaterMarkColor"),
              "/WaterMarkColor {1.000000 0.200000 0.000000 setrgbcolor} bind def");

    // Landscape: the offsets turn with the page.
    const std::u16string vertical = BuildWatermarkPS(desc, true, 0x411, u"ja", nullptr, 0);
    EXPECT_EQ(LineWith(vertical, "/Watermark"), "/Watermark <C974E92C2032303234> def");
    EXPECT_EQ(LineWith(vertical, "/FontSize"), "/FontSize 48 def");
    // With the Japanese id the font is named directly, without the ISOLatin1 copy that the Latin
    // template defines.
    EXPECT_EQ(LineWith(vertical, "/Font "), "/Font /Foo-V def");
    EXPECT_EQ(LineWith(vertical, "/XOffset"), "/XOffset -20 def");
    EXPECT_EQ(LineWith(vertical, "/YOffset"), "/YOffset 10 def");

    const std::u16string chinese = BuildWatermarkPS(desc, true, 0x804, u"en", nullptr, 0);
    // The Chinese template composes its font from the GB-EUC-H CMap and the named font, and stores
    // the result under Font.
    EXPECT_EQ(LineWith(chinese, " /Font /GB-EUC-H"),
              " /Font /GB-EUC-H [/Foo-V] composefont pop /Font /Font def");
    EXPECT_EQ(LineWith(chinese, " /Watermark"),
              " /Watermark <C974E92C2032303234> def /FontSize 48 def ");
    EXPECT_EQ(LineWith(chinese, " /XOffset"), " /XOffset -20 def /YOffset 10 def gsave");
    // The font is found through the name Font holds, not the name Font.
    EXPECT_EQ(LineWith(chinese, " Font findfont"),
              " Font findfont FontSize scalefont setfont WaterMarkColor");

    // A description not made by the parser is held to its rules.
    WatermarkDesc made = desc;
    made.font = u"Helvetica findfont} def";
    EXPECT_EQ(BuildWatermarkPS(made, false, 0x409, u"en", nullptr, 0), u"");
    made = desc;
    made.hexText = u"41> def (";
    EXPECT_EQ(BuildWatermarkPS(made, false, 0x409, u"en", nullptr, 0), u"");

    // An offset at the 32-bit limit turns without overflowing.
    ASSERT_TRUE(
        ParseWatermarkDesc(Desc(u"0,-99999999999", u"0", u"12", u"F", u"A").c_str(), &desc));
    const std::u16string turned = BuildWatermarkPS(desc, true, 0x409, u"en", nullptr, 0);
    EXPECT_EQ(LineWith(turned, "/XOffset"), "/XOffset 2147483647 def  ");
}

class Watermarks : public ::testing::Test {
  protected:
    // Points the state at the fixture's own soup, forest and current cache; the defaults cache
    // stays null.
    void SetUp() override {
        state.soup = &soup;
        state.forest = &forest;
        state.current = &current;
    }
    std::unique_ptr<CKeyWatermarkStr> Make(const std::u16string& text) {
        const SoupSlotID key = soup.GetPredefinedSlot(model::QZ_PROP_WATERMARKSTR, true);
        // Nine 16-bit fields make 18 bytes, the value of the second field; kind 3 is the record
        // the factory turns into a watermark.
        const Bytes bytes = Le16({3, 18, key.Value(), -1, -1, -1, -1, -1, 255});
        const KeyRecord record(bytes.data(), bytes.size());
        std::unique_ptr<CKeyBaseSetting> made = CreateKeySetting(&soup, &record);
        // A factory that makes some other class gives null here, so the caller's ASSERT catches it
        // instead of a bad cast.
        if (dynamic_cast<CKeyWatermarkStr*>(made.get()) == nullptr) return nullptr;
        std::unique_ptr<CKeyWatermarkStr> setting(static_cast<CKeyWatermarkStr*>(made.release()));
        // SetText accepts even a description that will not parse; only BuildResource checks it.
        EXPECT_TRUE(setting->SetText(&soup, &forest, u"*QZ_WatermarkStr", text.c_str()));
        return setting;
    }
    std::u16string ShowPage(const CKeyWatermarkStr& s, int page) {
        return TwoCall<char16_t>(
            [&](char16_t* out, unsigned n) { return s.GetShowPageW(&state, out, n, page); });
    }
    CStrSoup soup;
    OptionForest forest;
    model::KVCache current;
    TestState state;
};

TEST_F(Watermarks, FactoryMakesTheWatermark) {
    auto setting = Make(u"");
    ASSERT_NE(setting, nullptr);
    // A clone keeps the watermark's dynamic type.
    EXPECT_EQ(typeid(*setting->Clone()), typeid(CKeyWatermarkStr));
    const SoupSlotID key = soup.GetPredefinedSlot(model::QZ_PROP_WATERMARKSTR, true);
    // A range record of kind 1 for the same key is not turned into any setting.
    const Bytes range = RangeRecord(key, SoupSlotID(-1), 0, 10, 1);
    const KeyRecord record(range.data(), range.size());
    EXPECT_EQ(CreateKeySetting(&soup, &record), nullptr);
}

TEST_F(Watermarks, ResourceIsBuiltOnceAndCarriedByClones) {
    auto setting = Make(Desc(u"10,20", u"0", u"48", u"Helvetica", u"Draft"));
    ASSERT_NE(setting, nullptr);
    // Before any build, neither the resource nor the show-page call exists.
    EXPECT_EQ(FeatureA(*setting, &state), "<none>");
    EXPECT_EQ(ShowPage(*setting, 1), u"<none>");
    ASSERT_TRUE(setting->BuildResource(false, 0x409, u"en", true, nullptr, 0));
    const std::string narrow = FeatureA(*setting, &state);
    EXPECT_EQ(narrow.rfind("%%QZX Begin Watermark resource\r\n", 0), 0u) << narrow;
    EXPECT_EQ(FeatureW(*setting, &state), std::u16string(narrow.begin(), narrow.end()));
    // A buffer of exactly the resource's length leaves no room for the terminator, so the producer
    // writes nothing and returns 0.
    std::string small(narrow.size(), '\0');
    EXPECT_EQ(setting->GetFeatureA(&state, small.data(), static_cast<unsigned>(narrow.size())), 0u);

    // Later builds keep the first resource and its first-page-only flag.
    ASSERT_TRUE(setting->BuildResource(true, 0x411, u"ja", false, nullptr, 0));
    EXPECT_EQ(FeatureA(*setting, &state), narrow);
    EXPECT_TRUE(setting->FirstPageOnly());
    const auto clone = setting->Clone();
    EXPECT_EQ(FeatureA(static_cast<CKeyWatermarkStr&>(*clone), &state), narrow);
    EXPECT_TRUE(static_cast<CKeyWatermarkStr&>(*clone).FirstPageOnly());

    // A description that does not parse builds nothing, and nothing is kept.
    auto bad = Make(u"10,20,Helvetica,Draft");
    EXPECT_FALSE(bad->BuildResource(false, 0x409, u"en", false, nullptr, 0));
    EXPECT_EQ(bad->GetResource(), nullptr);
    EXPECT_EQ(FeatureW(*bad, &state), u"<none>");
    ASSERT_TRUE(bad->SetText(&soup, &forest, u"*QZ_WatermarkStr",
                             Desc(u"0,0", u"0", u"12", u"Helvetica", u"Ok").c_str()));
    EXPECT_TRUE(bad->BuildResource(false, 0x409, u"en", false, nullptr, 0));
    EXPECT_NE(bad->GetResource(), nullptr);
}

TEST_F(Watermarks, ShowPageCallOnTheRightPages) {
    // 33 units: 31 characters of text followed by CR LF.
    const std::u16string call = u"userdict /QZXWaterMark get exec\r\n";
    struct Case {
        bool firstPageOnly;
        int page;
        bool drawn;
    } cases[] = {{true, 1, true},  {true, 2, false}, {true, 0, false},
                 {false, 1, true}, {false, 2, true}, {false, 7, true}};
    // With the first-page flag only page 1 draws, and page 0 counts as no page; without it every
    // page from 1 on draws.
    for (const Case& c : cases) {
        auto setting = Make(Desc(u"0,0", u"0", u"12", u"Helvetica", u"A"));
        ASSERT_TRUE(setting->BuildResource(false, 0x409, u"en", c.firstPageOnly, nullptr, 0));
        EXPECT_EQ(ShowPage(*setting, c.page), c.drawn ? call : u"<none>")
            << c.firstPageOnly << ' ' << c.page;
    }
    auto setting = Make(Desc(u"0,0", u"0", u"12", u"Helvetica", u"A"));
    ASSERT_TRUE(setting->BuildResource(false, 0x409, u"en", false, nullptr, 0));
    // 33 units hold the call's text but not its terminator, so the producer asks for 34 and writes
    // nothing.
    char16_t small[33] = {u'x'};
    EXPECT_EQ(setting->GetShowPageW(&state, small, 33, 1), 34u);
    EXPECT_EQ(small[0], u'x');  // too small: the size, nothing written
}

// Ghostscript judges the resources: each template, portrait and landscape,
// with and without the controller's page procedures, draws its text where
// the offsets put it, and the show-page call draws it on the right pages.
struct GsCase {
    LANGID langId;
    const char16_t* code;
    const char16_t* font;
    bool latin;  // txtwrite can read the text back
};

constexpr GsCase kGsCases[] = {
    {0x409, u"en", u"Helvetica", true},      // E
    {0x40C, u"fr", u"Times-Roman", true},    // L
    {0x411, u"en", u"Courier-V", false},     // V
    {0x804, u"en", u"STSong-Light", false},  // C, without the CID font: Helvetica
};

// An A4 page in points; the text size doubles as the check's tolerance, half of it either way.
constexpr double kPageW = 595, kPageH = 842, kSize = 40;

// A portrait job of one page whose setup holds the resource and whose page
// makes the show-page call.
GsJob WatermarkJob(const std::string& resource, const std::string& call, bool controller) {
    GsJob job;
    job.setup = "globaldict /QZX_LandscapeDoc false put\r\n" + resource;
    job.pages = {call};
    job.withController = controller;
    job.options = "-sPAPERSIZE=a4 -dFIXEDMEDIA";
    return job;
}

TEST_F(Watermarks, GhostscriptDrawsEveryTemplateWhereTheOffsetsSay) {
    // One page per template and orientation; each page defines its resource
    // and calls it, as a job would.
    struct Page {
        const GsCase* c;
        bool landscape;
    };
    // Records, for each job page in order, which case and orientation made it.
    std::vector<Page> pages;
    GsJob job;
    job.pages.clear();
    job.options = "-sPAPERSIZE=a4 -dFIXEDMEDIA";
    for (const GsCase& c : kGsCases) {
        for (bool landscape : {false, true}) {
            auto setting = Make(Desc(u"40,-60", u"0", u"40", c.font, u"Draft"));
            ASSERT_TRUE(setting->BuildResource(landscape, c.langId, c.code, false, nullptr, 0));
            // Each page sets the landscape flag for itself, so one job mixes both orientations.
            job.pages.push_back(std::string("globaldict /QZX_LandscapeDoc ") +
                                (landscape ? "true" : "false") + " put\r\n" +
                                FeatureA(*setting, &state) + Narrow(ShowPage(*setting, 1)));
            pages.push_back({&c, landscape});
        }
    }
    for (bool controller : {false, true}) {
        job.withController = controller;
        job.device = "bbox";
        const GsResult bbox = RunGhostscript(job);
        ASSERT_TRUE(bbox.ok) << bbox.log;
        const std::vector<GsBox> boxes = PageBoxes(bbox.log);
        // The bbox device reports one box per page, and the count must match the pages built.
        ASSERT_EQ(boxes.size(), pages.size()) << bbox.log;
        job.device = "txtwrite";
        const GsResult text = RunGhostscript(job);
        ASSERT_TRUE(text.ok) << text.log;
        std::size_t textAt = 0;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const Page& page = pages[i];
            SCOPED_TRACE(Narrow(page.c->font) + (page.landscape ? " landscape" : " portrait") +
                         (controller ? " controller" : ""));
            const GsBox& box = boxes[i];
            ASSERT_GT(box[2] - box[0], 10) << bbox.log;
            ASSERT_GT(box[3] - box[1], 10) << bbox.log;
            // The text's centre, turned with the page in landscape.
            const double x = kPageW / 2 + (page.landscape ? 60 : 40);
            const double y = kPageH / 2 + (page.landscape ? 40 : -60);
            EXPECT_NEAR((box[0] + box[2]) / 2, x, kSize / 2) << bbox.log;
            EXPECT_NEAR((box[1] + box[3]) / 2, y, kSize / 2) << bbox.log;
            // Turned a quarter in landscape: taller than wide.
            EXPECT_EQ(box[3] - box[1] > box[2] - box[0], page.landscape) << bbox.log;
            // txtwrite writes a page's text, then the next page's.
            if (!page.c->latin) continue;
            // Searching from just past the previous hit requires the pages' texts to appear in
            // page order.
            const std::size_t found = text.log.find("Draft", textAt);
            ASSERT_NE(found, std::string::npos) << text.log;
            textAt = found + 1;
        }
    }
}

TEST_F(Watermarks, GhostscriptChineseFallbackDrawsInHelvetica) {
    auto setting = Make(Desc(u"0,0", u"0", u"40", u"AdobeSongStd-Light", u"Draft"));
    // Without that CID font the Chinese template falls back to Helvetica, and the txtwrite output
    // names each text's font.
    ASSERT_TRUE(setting->BuildResource(false, 0x804, u"en", false, nullptr, 0));
    GsJob job = WatermarkJob(FeatureA(*setting, &state), Narrow(ShowPage(*setting, 1)), true);
    job.device = "txtwrite";
    job.options += " -dTextFormat=1";
    const GsResult text = RunGhostscript(job);
    ASSERT_TRUE(text.ok) << text.log;
    EXPECT_NE(text.log.find("font=\"Helvetica\""), std::string::npos) << text.log;
    EXPECT_EQ(text.log.find("font=\"Font\""), std::string::npos) << text.log;

    // Looking up the name Font instead finds no font of that name.
    std::string named = job.setup;
    const std::size_t at = named.find(" Font findfont");
    ASSERT_NE(at, std::string::npos);
    // " Font findfont" is 14 characters; replacing them with " /Font findfont" looks up the
    // literal name instead of the name Font holds.
    named.replace(at, 14, " /Font findfont");
    job.setup = named;
    const GsResult wrong = RunGhostscript(job);
    EXPECT_NE(wrong.log.find("font=\"Font\""), std::string::npos) << wrong.log;
}

TEST_F(Watermarks, GhostscriptShowsTheEuroItWasGiven) {
    const CodePageScope scope(437);  // the page lacks the Euro
    auto setting = Make(Desc(u"0,0", u"0", u"40", u"Helvetica", u"5\u20AC"));
    ASSERT_TRUE(setting->BuildResource(false, 0x409, u"en", false, nullptr, 0));
    const std::string resource = FeatureA(*setting, &state);
    // Code page 437 has no Euro, yet the hex carries it as 80 after the 35 of "5", and txtwrite
    // reads it back as the UTF-8 Euro.
    EXPECT_NE(resource.find("<3580>"), std::string::npos) << resource;
    GsJob job = WatermarkJob(resource, Narrow(ShowPage(*setting, 1)), false);
    job.device = "txtwrite";
    const GsResult text = RunGhostscript(job);
    ASSERT_TRUE(text.ok) << text.log;
    EXPECT_NE(text.log.find("5\xE2\x82\xAC"), std::string::npos) << text.log;
}

TEST_F(Watermarks, GhostscriptDrawsOnThePagesThatCarryTheWatermark) {
    for (bool firstPageOnly : {true, false}) {
        // An angle of 300 tenths is 30 degrees.
        auto setting = Make(Desc(u"0,0", u"300", u"40", u"Helvetica", u"Draft"));
        ASSERT_TRUE(setting->BuildResource(false, 0x409, u"en", firstPageOnly, nullptr, 0));
        GsJob job;
        job.setup = "globaldict /QZX_LandscapeDoc false put\r\n" + FeatureA(*setting, &state);
        job.pages.clear();
        for (int page = 1; page <= 3; ++page) {
            const std::u16string call = ShowPage(*setting, page);
            // A page whose call reports nothing gets empty content, so nothing should draw on it.
            job.pages.push_back(call == u"<none>" ? std::string() : Narrow(call));
        }
        job.device = "bbox";
        const GsResult result = RunGhostscript(job);
        ASSERT_TRUE(result.ok) << result.log;
        const std::vector<GsBox> boxes = PageBoxes(result.log);
        ASSERT_EQ(boxes.size(), 3u) << result.log;
        for (std::size_t page = 0; page < 3; ++page) {
            // A blank page's box has no width, so width tells a drawn page from a blank one.
            const bool drawn = boxes[page][2] > boxes[page][0];
            EXPECT_EQ(drawn, page == 0 || !firstPageOnly) << firstPageOnly << ' ' << page;
        }
    }
}

TEST_F(Watermarks, UserTextNeverEndsALine) {
    // Whatever the text holds reaches the job only as hexadecimal digits.
    auto setting =
        Make(Desc(u"0,0", u"0", u"40", u"Helvetica", u"a>\n%%EndSetup\n} stop (\u00FF) def \\"));
    ASSERT_TRUE(setting->BuildResource(false, 0x409, u"en", false, nullptr, 0));
    const std::string resource = FeatureA(*setting, &state);
    std::size_t bytes = 0;
    // Adding up each line with its CR LF back to the resource's length shows that the resource
    // ends with CR LF and that no line holds a stray CR or LF.
    for (const std::string& line : CrLfLines(resource)) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        bytes += line.size() + 2;
    }
    EXPECT_EQ(bytes, resource.size());
    // The %%EndSetup in the text never appears, because the text reaches the job only as hex
    // digits.
    EXPECT_EQ(resource.find("EndSetup"), std::string::npos);
    const GsResult result =
        RunGhostscript(WatermarkJob(resource, Narrow(ShowPage(*setting, 1)), false));
    EXPECT_TRUE(result.ok) << result.log;
}

// The sample model's watermark key: the watermark class, no watermark by
// default.
TEST(SampleWatermark, TheSampleKeyIsTheWatermark) {
    namespace fs = std::filesystem;
    InstallSettingClasses();
    // A directory for each process keeps concurrent runs from sharing files.
    const fs::path dir =
        fs::path(platform::PlatformRoot()) / ("watermark-sample-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* name : {"QZXZARNA.PPD", "QZXFONTS.INC", "QZXZARNA.LAN"}) {
        fs::copy_file(fs::path(QZX_SAMPLE_DIR) / name, dir / name,
                      fs::copy_options::overwrite_existing);
    }
    {
        // The configuration lives in this block, so it is gone before the factory is cleared and
        // the directory removed.
        model::testing::Config config(dir / "QZXZARNA.PPD");
        model::CfgSettings& cfg = config.cfg;
        ASSERT_NE(cfg.GetKVCache(), nullptr);
        const SoupSlotID key = cfg.GetSoup()->Find(u"*QZ_WatermarkStr");
        const auto* defaults = dynamic_cast<const CKeyWatermarkStr*>(cfg.GetKVCache()->Find(key));
        ASSERT_NE(defaults, nullptr);
        EXPECT_EQ(std::u16string(defaults->GetString()), u"");
        EXPECT_EQ(defaults->GetMaxLength(), 255);
        auto none = defaults->Clone();
        // An empty description builds no resource.
        EXPECT_FALSE(static_cast<CKeyWatermarkStr&>(*none).BuildResource(false, 0x409, u"en", false,
                                                                         nullptr, 0));

        // A job's description builds; the private block carries it to another
        // process (SampleDevmode.TheGridTravelsToAnotherProcess).
        auto job = defaults->Clone();
        auto& mine = static_cast<CKeyWatermarkStr&>(*job);
        // A null forest and a null key name are accepted here.
        ASSERT_TRUE(mine.SetText(cfg.GetSoup(), nullptr, nullptr,
                                 Desc(u"30,-40", u"300", u"36", u"Helvetica", u"Sample").c_str()));
        EXPECT_TRUE(mine.BuildResource(false, 0x409, u"en", true, nullptr, 0));
    }
    // Clears the key-setting factory so later tests start without it.
    model::SetKeySettingFactory(nullptr);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace settings
