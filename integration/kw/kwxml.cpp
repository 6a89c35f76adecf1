#include "integration/kw/kwxml.h"

#include "integration/kw/kwpairs.h"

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

std::u16string SpliceConfiguration(std::u16string_view document, std::u16string_view configuration,
                                   std::u16string_view options) {
    std::u16string out;
    out.reserve(document.size() + configuration.size() + options.size());
    std::size_t from = 0;
    const std::size_t start = document.find(u"<Configuration");
    const std::size_t end = start == std::u16string_view::npos ? start : document.find(u'>', start);
    if (end != std::u16string_view::npos) {
        out.append(document.substr(0, start));
        out.append(configuration);
        from = end + 1;
    }
    constexpr std::u16string_view kOpen = u"<InstallableOptions>";
    constexpr std::u16string_view kClose = u"</InstallableOptions>";
    const std::size_t open = document.find(kOpen, from);
    const std::size_t close =
        open == std::u16string_view::npos ? open : document.find(kClose, open + kOpen.size());
    if (close != std::u16string_view::npos) {
        out.append(document.substr(from, open - from));
        out.append(options);
        from = close + kClose.size();
    }
    out.append(document.substr(from));
    return out;
}

}  // namespace integration
