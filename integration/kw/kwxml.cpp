#include "integration/kw/kwxml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <memory>

#include "integration/kw/kwpairs.h"
#include "platform/base/text.h"

namespace integration {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The markup characters as entities; tab, line feed and carriage return as
// references, which an attribute value keeps. Null for any other character.
const char16_t* EntityOf(char16_t c) {
    switch (c) {
        case u'&':
            return u"&amp;";
        case u'<':
            return u"&lt;";
        case u'>':
            return u"&gt;";
        case u'"':
            return u"&quot;";
        case u'\'':
            return u"&apos;";
        case u'\t':
            return u"&#9;";
        case u'\n':
            return u"&#10;";
        case u'\r':
            return u"&#13;";
        default:
            return nullptr;
    }
}

}  // namespace

std::u16string XmlEscape(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (const char16_t* entity = EntityOf(c)) {
            out += entity;
        } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            out += c;
            out += text[++i];
        } else if (c < 0x20 || IsHighSurrogate(c) || IsLowSurrogate(c) || c == 0xFFFE ||
                   c == 0xFFFF) {
            out += kReplacement;
        } else {
            out += c;
        }
    }
    return out;
}

std::u16string InstallableOptionsXml(const KWPairList* pairs) {
    std::u16string lines;
    ForEachPair(pairs, [&](std::u16string_view key, std::u16string_view value) {
        lines += u"          <InstalledOptions key=\"" + XmlEscape(key) + u"\" value=\"" +
                 XmlEscape(value) + u"\"/>\n";
    });
    if (lines.empty()) return {};
    return u"    <InstallableOptions>\n" + lines + u"    </InstallableOptions>\n";
}

std::u16string TmqDataDocument(std::u16string_view language, std::u16string_view ppdPath,
                               std::u16string_view installableOptions) {
    std::u16string document =
        u"<?xml version=\"1.0\" encoding=\"UTF16\"?>\n<TMQData>\n <Configuration locale=\"" +
        XmlEscape(language) + u"\" encoding=\"UTF8\" ppdLocation0=\"" + XmlEscape(ppdPath) +
        u"\"  ControlScope=\"Driver\"  /> \n <Device deviceName=\"\" deviceID=\"0\"> \n";
    if (!installableOptions.empty()) {
        document += u"\n";
        document += installableOptions;
    }
    document += u"\n    </Device> \n</TMQData>";
    return document;
}

std::u16string ConfigurationElement(std::u16string_view locale, std::u16string_view ppdPath,
                                    std::u16string_view server, std::int32_t dataFlags) {
    return u"<Configuration locale=\"" + XmlEscape(locale) +
           u"\" encoding=\"UTF8\" ppdLocation0=\"" + XmlEscape(ppdPath) +
           u"\"  pddLocation0=\"\" server=\"" + XmlEscape(server) + u"\" dataFlags=\"" +
           DecimalText(dataFlags) + u"\" ControlScope=\"Driver\"  />";
}

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using OwnedDoc = std::unique_ptr<xmlDoc, DocFree>;

struct ParserFree {
    void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

// What a document type declares (entities above all, whose references keep
// the elements they stand for out of reach of the splice, and whose
// expansion costs what its author likes) has no place in these documents:
// the reading stops where the declaration begins, before any of it is read.
void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    *static_cast<bool*>(parser->_private) = true;
    xmlStopParser(parser);
}

// The text read as XML: no network, no document type (so no entity but the
// predefined ones), nothing reported.
OwnedDoc ParseXml(std::u16string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX) / sizeof(char16_t)) {
        return nullptr;
    }
    const std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
    if (!parser || parser->sax == nullptr) return nullptr;
    bool typed = false;
    parser->_private = &typed;
    parser->sax->internalSubset = &RefuseDocumentType;
    OwnedDoc doc(xmlCtxtReadMemory(parser.get(), reinterpret_cast<const char*>(text.data()),
                                   static_cast<int>(text.size() * sizeof(char16_t)), "tqm.xml",
                                   "UTF-16LE",
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (typed) return nullptr;
    return doc;
}

// The first element of that name among first, its following siblings and
// what they hold, in document order.
xmlNode* FindElement(xmlNode* first, const char* name) {
    for (xmlNode* node = first; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name))) return node;
        if (xmlNode* inner = FindElement(node->children, name)) return inner;
    }
    return nullptr;
}

// The first element of that name that follows element in document order,
// outside it.
xmlNode* FindElementAfter(xmlNode* element, const char* name) {
    for (xmlNode* node = element; node != nullptr && node->type == XML_ELEMENT_NODE;
         node = node->parent) {
        if (xmlNode* found = FindElement(node->next, name)) return found;
    }
    return nullptr;
}

// The first element of that name behind element's start tag: inside it,
// else after it.
xmlNode* FindElementBehind(xmlNode* element, const char* name) {
    if (xmlNode* inside = FindElement(element->children, name)) return inside;
    return FindElementAfter(element, name);
}

// The element that text holds, read into a document of its own.
xmlNode* MadeElement(const OwnedDoc& made) {
    return made ? xmlDocGetRootElement(made.get()) : nullptr;
}

// Gives element the attributes of the element that text holds in place of
// its own; what element holds stays.
bool ReplaceAttributes(xmlNode* element, std::u16string_view text) {
    const OwnedDoc made = ParseXml(text);
    const xmlNode* root = MadeElement(made);
    if (root == nullptr) return false;
    xmlAttr* copies = xmlCopyPropList(element, root->properties);
    if (copies == nullptr && root->properties != nullptr) return false;
    while (element->properties != nullptr) xmlRemoveProp(element->properties);
    element->properties = copies;
    return true;
}

// Puts a copy of the element that text holds in the place of old.
bool ReplaceElement(xmlDoc* doc, xmlNode* old, std::u16string_view text) {
    const OwnedDoc made = ParseXml(text);
    xmlNode* root = MadeElement(made);
    xmlNode* copy = root != nullptr ? xmlDocCopyNode(root, doc, 1) : nullptr;
    if (copy == nullptr) return false;
    xmlReplaceNode(old, copy);
    xmlFreeNode(old);
    return true;
}

// The document's XML declaration as it was written, with its line end;
// empty when it has none.
std::u16string_view Declaration(std::u16string_view document) {
    std::size_t at = document.starts_with(u'\uFEFF') ? 1 : 0;
    if (document.substr(at, 5) != u"<?xml" || document.size() <= at + 5 ||
        (document[at + 5] != u' ' && document[at + 5] != u'\t' && document[at + 5] != u'\r' &&
         document[at + 5] != u'\n')) {
        return {};
    }
    const std::size_t end = document.find(u"?>", at);
    return end == std::u16string_view::npos ? std::u16string_view{}
                                            : document.substr(at, end + 2 - at);
}

}  // namespace

std::optional<std::u16string> SpliceConfiguration(std::u16string_view document,
                                                  std::u16string_view configuration,
                                                  std::u16string_view options) {
    const OwnedDoc doc = ParseXml(document);
    if (!doc) return std::nullopt;
    xmlNode* config = FindElement(xmlDocGetRootElement(doc.get()), "Configuration");
    if (config == nullptr) return std::nullopt;
    xmlNode* installed = FindElementBehind(config, "InstallableOptions");
    if (installed == nullptr || !ReplaceAttributes(config, configuration) ||
        !ReplaceElement(doc.get(), installed, options)) {
        return std::nullopt;
    }
    // Everything but the declaration as libxml2 writes it, the declaration as
    // the library wrote it.
    xmlBuffer* buffer = xmlBufferCreate();
    if (buffer == nullptr) return std::nullopt;
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL);
    const bool saved = save != nullptr && xmlSaveDoc(save, doc.get()) >= 0;
    if (save != nullptr) xmlSaveClose(save);
    std::optional<std::u16string> out;
    if (saved) {
        const std::u16string_view declaration = Declaration(document);
        out.emplace(declaration);
        if (!declaration.empty()) *out += u'\n';
        *out += platform::Utf8ToUtf16(
            std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                             static_cast<std::size_t>(xmlBufferLength(buffer))));
    }
    xmlBufferFree(buffer);
    return out;
}

}  // namespace integration
