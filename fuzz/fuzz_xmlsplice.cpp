// The TQM library's document as a hostile library hands it over, spliced
// with the plug-in's configuration and installable options: whatever comes
// in, a document that goes out reads as XML without a document type, its
// first Configuration element carries exactly the plug-in's attributes, and
// the first InstallableOptions element behind its start tag holds exactly the
// plug-in's options. Input beginning with a UTF-16LE byte order mark is read
// as UTF-16LE, any other as UTF-8.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/kw/kwxml.h"
#include "platform/base/text.h"

namespace {

using Attributes = std::map<std::string, std::string>;

// Lets OwnedDoc release a parsed document with xmlFreeDoc.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using OwnedDoc = std::unique_ptr<xmlDoc, DocFree>;

OwnedDoc Read(const std::u16string& text) {
    // The units are handed over as raw bytes, twice their count, and declared UTF-16LE. NONET
    // keeps the parser off the network, the other flags silence its reports, and a failed parse
    // gives an empty owner.
    return OwnedDoc(xmlReadMemory(reinterpret_cast<const char*>(text.data()),
                                  static_cast<int>(text.size() * sizeof(char16_t)), "out.xml",
                                  "UTF-16LE",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

Attributes AttributesOf(const xmlNode* element) {
    Attributes out;
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        // The final argument 1 resolves entity references, so the value a&amp;b reads back as a&b.
        // If the same name occurs twice, the last value wins.
        xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
        out[reinterpret_cast<const char*>(a->name)] =
            value != nullptr ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
    }
    return out;
}

// Every element in document order.
void Elements(const xmlNode* node, std::vector<const xmlNode*>& out) {
    // Each element is pushed before its children and its children before its next sibling, which
    // gives document order.
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        out.push_back(node);
        Elements(node->children, out);
    }
}

bool Named(const xmlNode* node, const char* name) {
    // The match is exact and case-sensitive.
    return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const std::u16string& Configuration() {
    // Built once, with a quote, &, <, > and a tab in its arguments, so escaping in the spliced
    // output is exercised.
    static const std::u16string text =
        integration::ConfigurationElement(u"e\"n", u"/a&b<c>.PPD", u"srv\t1", 30);
    return text;
}

// The values are already escaped here. Check compares them in unescaped form.
const std::u16string kOptions =
    u"    <InstallableOptions>\n"
    u"          <InstalledOptions key=\"QZXFinisher\" value=\"a&amp;b\"/>\n"
    u"          <InstalledOptions key=\"Tray\" value=\"&lt;3&gt;\"/>\n"
    u"    </InstallableOptions>\n";

void Check(const std::u16string& spliced) {
    const OwnedDoc doc = Read(spliced);
    // Any internal or external document type counts as failure.
    if (!doc || doc->intSubset != nullptr || doc->extSubset != nullptr) std::abort();
    std::vector<const xmlNode*> elements;
    Elements(xmlDocGetRootElement(doc.get()), elements);
    std::size_t at = 0;
    while (at < elements.size() && !Named(elements[at], "Configuration")) ++at;
    if (at == elements.size()) std::abort();
    // The expected attributes come from parsing this side's own Configuration() once, so the
    // comparison does not depend on how the element spells or escapes them.
    static const Attributes configuration = [] {
        const OwnedDoc made = Read(Configuration());
        return AttributesOf(xmlDocGetRootElement(made.get()));
    }();
    if (AttributesOf(elements[at]) != configuration) std::abort();
    while (at < elements.size() && !Named(elements[at], "InstallableOptions")) ++at;
    if (at == elements.size()) std::abort();
    std::vector<Attributes> options;
    // Only direct children are examined, and text or comment nodes between them are skipped. Any
    // other element, or an InstalledOptions with content, fails the check.
    for (const xmlNode* child = elements[at]->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (!Named(child, "InstalledOptions") || child->children != nullptr) std::abort();
        options.push_back(AttributesOf(child));
    }
    // The order counts: exactly these two, in this sequence.
    const std::vector<Attributes> expected = {{{"key", "QZXFinisher"}, {"value", "a&b"}},
                                              {{"key", "Tray"}, {"value", "<3>"}}};
    if (options != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string document;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        // After the byte order mark, the bytes are copied as units and an odd last byte is
        // dropped; size 7 gives (7 - 2) / 2 = 2 units.
        document.resize((size - 2) / 2);
        std::memcpy(document.data(), data + 2, document.size() * sizeof(char16_t));
    } else {
        document =
            platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    }
    // An empty result means the splice was refused. Only a document that goes out is checked.
    const std::optional<std::u16string> spliced =
        integration::SpliceConfiguration(document, Configuration(), kOptions);
    if (spliced) Check(*spliced);
    return 0;
}
