// The XML documents handed to the properties library: the device with its
// PPD and installable options, and the TQM library's own document with the
// plug-in's configuration element and installable options spliced in. Every
// inserted text is escaped for XML 1.0.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "integration/kw/kwabi.h"

namespace integration {

// The text as XML character data or attribute value: & < > " ' as entities,
// tab, line feed and carriage return as character references (an attribute
// value would lose them); characters XML 1.0 cannot carry (other controls,
// unpaired surrogates, U+FFFE, U+FFFF) become U+FFFD.
std::u16string XmlEscape(std::u16string_view text);

// The InstallableOptions element of the pairs; empty for no pair.
std::u16string InstallableOptionsXml(const KWPairList* pairs);

// The device document: language, PPD path and the installable options
// element (which may be empty).
std::u16string TmqDataDocument(std::u16string_view language, std::u16string_view ppdPath,
                               std::u16string_view installableOptions);

// The configuration element the TQM library's document is given.
std::u16string ConfigurationElement(std::u16string_view locale, std::u16string_view ppdPath,
                                    std::u16string_view server, std::int32_t dataFlags);

// The TQM library's document with the attributes of its first
// Configuration element replaced by those of configuration (what the
// element holds stays), and the first InstallableOptions element behind its
// start tag, inside it or after it, replaced by options. The elements are
// found in the parsed document, so a name in a comment, a CDATA section or an
// attribute value is none of them. Nothing unless both elements are found,
// and nothing when the document, or an element to put in, is not
// well-formed XML or has a document type (whose entities could hide either).
std::optional<std::u16string> SpliceConfiguration(std::u16string_view document,
                                                  std::u16string_view configuration,
                                                  std::u16string_view options);

}  // namespace integration
