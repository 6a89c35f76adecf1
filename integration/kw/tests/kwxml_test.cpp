// The XML handed to the library, read back with libxml2; the TQM splice; the
// job-control record and the picture callback.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "integration/kw/kwjobcontrol.h"
#include "integration/kw/kwsession.h"
#include "integration/kw/kwxml.h"
#include "integration/kw/tests/kwfixture.h"
#include "model/testing/allocfail.h"
#include "platform/base/text.h"
#include "platform/window/gdi.h"

namespace integration {
namespace {

using testing::KWConfig;

// A parsed document, freed at the end of the test.
struct Document {
    explicit Document(const std::u16string& text) {
        // The size is given in bytes, two per UTF-16 unit, and the encoding is forced.
        // XML_PARSE_NONET keeps the parser off the network, and the other two flags silence its
        // reports. On failure doc stays null, which tests check.
        doc = xmlReadMemory(reinterpret_cast<const char*>(text.data()),
                            static_cast<int>(text.size() * sizeof(char16_t)), "kw.xml", "UTF-16LE",
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    }
    ~Document() { xmlFreeDoc(doc); }
    // Copying is removed so that each parsed document is freed exactly once.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Every element's attributes by element name, in document order.
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> Elements() const {
        std::vector<std::pair<std::string, std::map<std::string, std::string>>> out;
        Walk(xmlDocGetRootElement(doc), out);
        return out;
    }
    // Visits depth first: an element, then its children, then its siblings. Text, comments and
    // CDATA are skipped, so comparisons cover only element names and attribute sets. For example,
    // <T><D e="x"/></T> gives [T {}] then [D {e: x}].
    static void Walk(xmlNodePtr node,
                     std::vector<std::pair<std::string, std::map<std::string, std::string>>>& out) {
        for (; node != nullptr; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            std::map<std::string, std::string> attributes;
            for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
                // With inLine set, entity and character references in the value come back as plain
                // text. The result is then freed, and a null result is stored as empty.
                xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
                attributes[reinterpret_cast<const char*>(a->name)] =
                    value != nullptr ? reinterpret_cast<const char*>(value) : "";
                xmlFree(value);
            }
            out.emplace_back(reinterpret_cast<const char*>(node->name), attributes);
            Walk(node->children, out);
        }
    }
    xmlDocPtr doc = nullptr;
};

std::string Utf8(const std::u16string& text) {
    return platform::Utf16ToUtf8(text);
}

// OpenWithoutOptions passes an empty cache as both the current and the installed values, with no
// page and no store. The built document then has no InstallableOptions element.
class KWXml : public KWConfig {
  protected:
    // Opens kw's interface over a job without installable options.
    void OpenWithoutOptions(KWInterface& kw) {
        kw.OpenUI(nullptr, u"/p.PPD", soup_, &empty_, defaults_, forest_, nullptr, nullptr, nullptr,
                  nullptr, 0, &empty_, u"1252", u"en");
    }
    model::KVCache empty_;
};

TEST_F(KWXml, DeviceDocumentCarriesHostileTextsIntact) {
    const std::u16string hostile = u"a\"b<c>&d'e" + std::u16string(3000, u'v') + u"\u00E9";
    const std::u16string path = u"/tmp/x\"y<z>&'.PPD";
    struct Case {
        const char* name;
        std::u16string language, value, valueRead;
    };
    const Case cases[] = {
        {"quotes, brackets, ampersands and 3,000 characters", u"en", hostile, hostile},
        {"control characters become U+FFFD", u"e\x01n", u"x\x02y\ty\r\n", u"x\uFFFDy\ty\r\n"},
        {"an unpaired surrogate", u"en",
         u"a\xD800"
         u"b",
         u"a\uFFFDb"},
        {"the noncharacters U+FFFE and U+FFFF", u"en", u"a\uFFFEb\uFFFFc", u"a\uFFFDb\uFFFDc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::KVCache installed(*defaults_);
        Put(installed, u"*QZJobName", c.value.c_str());
        model::KVCache current(installed);
        // An interface built with no plug-in still serves as the context that BuildTmqDataXml
        // reads after OpenUI.
        KWInterface kw(nullptr, nullptr, nullptr, nullptr, 0);
        kw.OpenUI(nullptr, path.c_str(), soup_, &current, defaults_, forest_, nullptr, nullptr,
                  nullptr, nullptr, 0, &installed, u"1252", c.language.c_str());
        char16_t* text = nullptr;
        ASSERT_EQ(BuildTmqDataXml(&kw, &text), kKWOk);
        ASSERT_NE(text, nullptr);
        const std::u16string document(text);
        FreeAndClear(reinterpret_cast<void**>(&text));
        // FreeAndClear both frees the text and nulls the caller's pointer.
        EXPECT_EQ(text, nullptr);

        const Document parsed(document);
        ASSERT_NE(parsed.doc, nullptr);
        const auto elements = parsed.Elements();
        ASSERT_GE(elements.size(), 4u);
        EXPECT_EQ(elements[0].first, "TMQData");
        EXPECT_EQ(elements[1].first, "Configuration");
        EXPECT_EQ(elements[1].second.at("ppdLocation0"), Utf8(path));
        // The expected locale maps each code unit below 0x20 to U+FFFD. Here only the 0x01 of
        // "e\x01n" changes.
        std::u16string language = c.language;
        for (char16_t& ch : language)
            if (ch < 0x20) ch = 0xFFFD;
        EXPECT_EQ(elements[1].second.at("locale"), Utf8(language));
        std::map<std::string, std::string> options;
        for (const auto& [name, attributes] : elements)
            if (name == "InstalledOptions") options[attributes.at("key")] = attributes.at("value");
        EXPECT_EQ(options.at("QZJobName"), Utf8(c.valueRead));
        // Duplex is never set by the test, so its "None" comes from the defaults copied into
        // installed.
        EXPECT_EQ(options.at("Duplex"), "None");
    }
    // A null context with a null output answers as failed.
    EXPECT_EQ(BuildTmqDataXml(nullptr, nullptr), kKWFailed);
}

TEST_F(KWXml, NoInstallableOptionsNoElement) {
    KWInterface kw(nullptr, nullptr, nullptr, nullptr, 0);
    OpenWithoutOptions(kw);
    char16_t* text = nullptr;
    ASSERT_EQ(BuildTmqDataXml(&kw, &text), kKWOk);
    const std::u16string document(text);
    FreeAndClear(reinterpret_cast<void**>(&text));
    EXPECT_EQ(document.find(u"InstallableOptions"), std::u16string::npos);
    const Document parsed(document);
    EXPECT_NE(parsed.doc, nullptr);
}

// Memory that runs out while the library asks for the document ends in the
// callback: it answers as failed, and answers again once memory is back.
TEST_F(KWXml, ADocumentWithoutMemoryAnswersFailed) {
    KWInterface kw(nullptr, nullptr, nullptr, nullptr, 0);
    OpenWithoutOptions(kw);
    char16_t* text = nullptr;
    {
        // No allocation may succeed while this object lives. Leaving the braces ends the limit,
        // which is why the call after it succeeds.
        const model::testing::AllocationAllowance none(0);
        EXPECT_EQ(BuildTmqDataXml(&kw, &text), kKWFailed);
    }
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(BuildTmqDataXml(&kw, &text), kKWOk);
    FreeAndClear(reinterpret_cast<void**>(&text));
}

// SpliceConfiguration replaces the start tag of the first real Configuration element with config,
// and the whole InstallableOptions element found after it with options. Any DOCTYPE, an undeclared
// entity, a parse failure, or a missing or misplaced element gives nullopt. Names inside comments,
// CDATA or attribute values are not taken as elements.
TEST(KWXmlSplice, ConfigurationAndOptionsAreReplacedWhereFoundOrNothingIsHandedOn) {
    const std::u16string config = u"<Configuration mine=\"1\" />";
    const std::u16string options =
        u"    <InstallableOptions>\n <InstalledOptions key=\"k\" value=\"v\"/>\n"
        u"    </InstallableOptions>\n";
    const std::u16string mine = config;
    // ours is options without its whitespace. The two compare equal because the comparison looks
    // only at elements and attributes.
    const std::u16string ours =
        u"<InstallableOptions><InstalledOptions key=\"k\" value=\"v\"/>"
        u"</InstallableOptions>";
    const std::u16string old = u"<InstallableOptions><Old/></InstallableOptions>";
    struct Case {
        const char* name;
        std::u16string document;
        std::optional<std::u16string> expected;  // compared as parsed elements
    };
    const Case cases[] = {
        {"both", u"<T><Configuration a=\"b\"/><D>" + old + u"</D></T>",
         u"<T>" + mine + u"<D>" + ours + u"</D></T>"},
        {"a configuration holding its options, deeper",
         u"<T><Configuration a=\"b\"><X y=\"z\"/><D>" + old + u"</D></Configuration></T>",
         u"<T><Configuration mine=\"1\"><X y=\"z\"/><D>" + ours + u"</D></Configuration></T>"},
        {"the configuration at the top, holding its options",
         u"<Configuration a=\"b\">" + old + u"</Configuration>",
         u"<Configuration mine=\"1\">" + ours + u"</Configuration>"},
        {"predefined entities and character references",
         u"<T><Configuration a=\"&amp;&#65;\"/><D e=\"&lt;&#x42;\">&gt;</D>" + old + u"</T>",
         u"<T>" + mine + u"<D e=\"&lt;B\"/>" + ours + u"</T>"},
        // Whatever cannot take both is not handed on.
        {"no configuration", u"<T>" + old + u"</T>", std::nullopt},
        {"no options", u"<T><Configuration a=\"b\"/></T>", std::nullopt},
        {"options only before the configuration", u"<T>" + old + u"<Configuration/></T>",
         std::nullopt},
        {"options holding the configuration",
         u"<T><InstallableOptions><Configuration/></InstallableOptions></T>", std::nullopt},
        {"neither", u"<T/>", std::nullopt},
        {"a configuration inside an entity",
         u"<!DOCTYPE T [<!ENTITY c \"<Configuration a='b'/>\">]><T>&c;<Configuration/>" + old +
             u"</T>",
         std::nullopt},
        {"options inside an entity",
         u"<!DOCTYPE T [<!ENTITY o \"<InstallableOptions><Old/></InstallableOptions>\">]>"
         u"<T><Configuration/>&o;" +
             old + u"</T>",
         std::nullopt},
        {"a document type without declarations", u"<!DOCTYPE T><T><Configuration/>" + old + u"</T>",
         std::nullopt},
        {"a document type outside",
         u"<!DOCTYPE T SYSTEM \"/etc/passwd\"><T><Configuration/>" + old + u"</T>", std::nullopt},
        {"an entity never declared", u"<T><Configuration/>&x;" + old + u"</T>", std::nullopt},
        {"a comment naming the configuration first",
         u"<T><!-- <Configuration x --><Configuration a=\"b\"/>" + old + u"</T>",
         u"<T>" + mine + ours + u"</T>"},
        {"a CDATA section naming the options first",
         u"<T><Configuration/><D><![CDATA[<InstallableOptions>]]></D>" + old + u"</T>",
         u"<T>" + mine + u"<D/>" + ours + u"</T>"},
        {"a '>' inside an attribute value",
         u"<T><Configuration a=\"x>y\" b=\"c\"/>" + old + u"</T>", u"<T>" + mine + ours + u"</T>"},
        {"an empty options element", u"<T><Configuration/><InstallableOptions/></T>",
         u"<T>" + mine + ours + u"</T>"},
        {"a space in the options tag",
         u"<T><Configuration/><InstallableOptions ><Old/></InstallableOptions ></T>",
         u"<T>" + mine + ours + u"</T>"},
        {"with its declaration",
         u"<?xml version=\"1.0\" encoding=\"UTF16\"?>\n<T><Configuration/>" + old + u"</T>",
         u"<T>" + mine + ours + u"</T>"},
        {"two top elements do not parse",
         u"<InstallableOptions>x</InstallableOptions><Configuration/>", std::nullopt},
        {"an unclosed options element does not parse", u"<Configuration/><InstallableOptions>x",
         std::nullopt},
        {"an empty document", u"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::u16string> made = SpliceConfiguration(c.document, config, options);
        EXPECT_EQ(made.has_value(), c.expected.has_value());
        // When only one side has a value, the mismatch was already reported above.
        if (!made || !c.expected) continue;
        const Document got(*made);
        const Document expected(*c.expected);
        ASSERT_NE(got.doc, nullptr) << Utf8(*made);
        EXPECT_EQ(got.Elements(), expected.Elements()) << Utf8(*made);
    }
    // The library's declaration stays as it wrote it.
    const std::u16string declared = u"<?xml version=\"1.0\" encoding=\"UTF16\"?>";
    const std::optional<std::u16string> withDeclaration =
        SpliceConfiguration(declared + u"<T><Configuration/>" + old + u"</T>", config, options);
    ASSERT_TRUE(withDeclaration.has_value());
    EXPECT_TRUE(withDeclaration->starts_with(declared));
    // The arguments are locale, PPD path, server and data flags, as the attribute checks show.
    // Quote, ampersand and angle brackets all survive the round trip through parsing, and
    // pddLocation0 is written empty.
    const std::u16string element = ConfigurationElement(u"e\"n", u"/a&b.PPD", u"<server>", 30);
    const Document parsed(element);
    ASSERT_NE(parsed.doc, nullptr);
    const auto attributes = parsed.Elements().at(0).second;
    EXPECT_EQ(attributes.at("locale"), "e\"n");
    EXPECT_EQ(attributes.at("ppdLocation0"), "/a&b.PPD");
    EXPECT_EQ(attributes.at("server"), "<server>");
    EXPECT_EQ(attributes.at("dataFlags"), "30");
    EXPECT_EQ(attributes.at("pddLocation0"), "");
}

TEST(KWJobControlRecord, OwnCallbacksSitAtTheirOffsets) {
    KWInterface kw(nullptr, nullptr, nullptr, nullptr, 0);
    kw.SetJobControlCallbacks();
    const KWJobControl& record = kw.JobControl();
    EXPECT_EQ(record.version, 13);
    EXPECT_EQ(record.context, &kw);
    // Callbacks at these offsets return fixed numbers when called with kw: 4096 at offset 80 and 0
    // at the others.
    const std::map<std::size_t, std::intptr_t> fixed = {
        {40, 0}, {48, 0}, {64, 0}, {72, 0}, {80, 4096}, {96, 0}, {104, 0}, {112, 0}, {120, 0}};
    // Offsets 16 through 440 in steps of 8 make 54 slots. Exactly twelve are set: the nine fixed
    // ones plus 32, 152 and 312.
    for (std::size_t offset = 16; offset <= 440; offset += 8) {
        SCOPED_TRACE(offset);
        const KWProc entry = record.entries[KWJobControlSlot(offset)];
        const bool expected =
            fixed.count(offset) != 0 || offset == 32 || offset == 152 || offset == 312;
        EXPECT_EQ(entry != nullptr, expected);
        if (fixed.count(offset) != 0) {
            EXPECT_EQ(reinterpret_cast<KWFixedCallback>(entry)(&kw), fixed.at(offset));
        }
    }
    EXPECT_EQ(record.entries[KWJobControlSlot(kKWXmlOffset)],
              reinterpret_cast<KWProc>(&BuildTmqDataXml));
    EXPECT_EQ(record.entries[KWJobControlSlot(kKWReleaseOffset)],
              reinterpret_cast<KWProc>(&FreeAndClear));
    EXPECT_EQ(record.entries[KWJobControlSlot(kKWBitmapOffset)],
              reinterpret_cast<KWProc>(&GetBitmapCallback));

    // Reset keeps the context and the entries at 192 and 360.
    auto& live = const_cast<KWJobControl&>(record);
    for (KWProc& entry : live.entries) entry = reinterpret_cast<KWProc>(&FreeAndClear);
    kw.ResetJobControl();
    for (std::size_t offset = 16; offset <= 440; offset += 8) {
        const bool kept = offset == 192 || offset == 360;
        EXPECT_EQ(record.entries[KWJobControlSlot(offset)] != nullptr, kept) << offset;
    }
    EXPECT_EQ(record.context, &kw);
}

class KWPictures : public KWConfig {};

TEST_F(KWPictures, BitmapCallbackFillsEveryOutputGiven) {
    HMODULE images =
        LoadLibraryExW(u"" QZX_SAMPLE_DIR "/QZXZARNA.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(images, nullptr);
    KWInterface kw(nullptr, nullptr, nullptr, nullptr, 0);
    model::KVCache current(*defaults_);
    kw.OpenUI(nullptr, ppd_.c_str(), soup_, &current, defaults_, forest_, nullptr, nullptr, nullptr,
              images, 3097, nullptr, nullptr, nullptr);
    FreeLibrary(images);

    HBITMAP bitmap = nullptr;
    std::int32_t width = 0, height = 0, fourth = 0;  // zeros, which must not stop the fill
    // Index 0 gives a 24-bit bitmap whose width and height are copied to the outputs, and fourth
    // is set to -1.
    ASSERT_TRUE(GetBitmapCallback(&kw, &bitmap, &width, &height, &fourth, 0));
    BITMAP info{};
    ASSERT_NE(GetObjectW(bitmap, sizeof info, &info), 0);
    EXPECT_EQ(info.bmBitsPixel, 24);
    EXPECT_EQ(width, info.bmWidth);
    EXPECT_EQ(height, info.bmHeight);
    EXPECT_GT(width, 0);
    EXPECT_EQ(fourth, -1);
    // All outputs null still succeeds. Index 2, and a null context, answer false.
    EXPECT_TRUE(GetBitmapCallback(&kw, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(GetBitmapCallback(&kw, &bitmap, &width, &height, &fourth, 2));
    // No OEM module beside the PPD: no printer picture.
    EXPECT_FALSE(GetBitmapCallback(&kw, &bitmap, &width, &height, &fourth, 1));
    EXPECT_FALSE(GetBitmapCallback(nullptr, &bitmap, &width, &height, &fourth, 0));
}

}  // namespace
}  // namespace integration
