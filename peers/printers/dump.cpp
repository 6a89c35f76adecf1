/*
 * Builds a text dump of the printer storage. For each listed printer, Walk collects the lines of
 * its Data subtree in the spooler hive; then the two fixed registry trees are walked the same way.
 * GuidMask replaces each GUID with a number. Printer lines teach it new GUIDs, while tree lines
 * only reuse numbers already known. An optional file carries the numbers from one dump to the
 * next.
 */
#include "peers/printers/dump.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <vector>

#include "platform/base/text.h"
#include "platform/kernel/registry.h"
#include "platform/print/spooler.h"

namespace peers {
namespace {

// REG_SZ data is read as UTF-16 with trailing NULs dropped, then quoted. A 4-byte REG_DWORD is
// written in decimal. Anything else gives its type and uppercase hex, e.g. bytes 0x0A 0xFF give
// "hex:0AFF".
std::string ValueText(const platform::RegistryValue& value) {
    if (value.type == REG_SZ) {
        // Halving the byte count drops an odd final byte.
        std::u16string text(value.data.size() / 2, u'\0');
        std::memcpy(text.data(), value.data.data(), text.size() * 2);
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        return "\"" + platform::Utf16ToUtf8(text) + "\"";
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        std::memcpy(&number, value.data.data(), 4);
        return std::to_string(number);
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex = "type " + std::to_string(value.type) + " hex:";
    for (BYTE b : value.data) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    return hex;
}

// The key's line, one line per value, then its subkeys' in name order.
void Walk(HKEY root, const std::u16string& path, const std::string& shown,
          std::vector<std::string>& lines) {
    platform::ScopedKey key;
    // A key that cannot be opened adds no line at all, not even its own.
    if (RegOpenKeyW(root, path.c_str(), key.Out()) != ERROR_SUCCESS) return;
    lines.push_back(shown);
    std::vector<platform::RegistryValue> values;
    platform::ReadRegistryValues(root, path.c_str(), values);
    for (const auto& value : values)
        lines.push_back(shown + " : " + platform::Utf16ToUtf8(value.name) + " = " +
                        ValueText(value));
    std::vector<std::u16string> names;
    char16_t name[MAX_PATH];
    for (DWORD i = 0; RegEnumKeyW(key.get(), i, name, MAX_PATH) == ERROR_SUCCESS; ++i)
        names.emplace_back(name);
    for (const auto& sub : names)
        Walk(root, path + u"\\" + sub, shown + "\\" + platform::Utf16ToUtf8(sub), lines);
}

class GuidMask {
  public:
    // With learn, unseen GUIDs get the next number; without, <other guid>.
    std::string Apply(const std::string& line, bool learn) {
        static const std::regex kGuid(
            "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
        std::string out;
        auto begin = std::sregex_iterator(line.begin(), line.end(), kGuid);
        std::size_t last = 0;
        for (auto it = begin; it != std::sregex_iterator(); ++it) {
            const std::string guid = it->str();
            out += line.substr(last, static_cast<std::size_t>(it->position()) - last);
            auto found = numbers_.find(guid);
            // New numbers are the map's size plus one, so after Load they continue from the count
            // of loaded entries. For example, an empty map gives the first two distinct GUIDs
            // <guid 1> and <guid 2>.
            if (found == numbers_.end() && learn)
                found = numbers_.emplace(guid, numbers_.size() + 1).first;
            out += found != numbers_.end() ? "<guid " + std::to_string(found->second) + ">"
                                           : "<other guid>";
            last = static_cast<std::size_t>(it->position() + it->length());
        }
        return out + line.substr(last);
    }

    void Load(const char* path) {
        // Reads whitespace-separated GUID and number pairs, stopping at the first pair that does
        // not parse. For a duplicate GUID, emplace keeps the earlier entry.
        std::ifstream in(path);
        std::string guid;
        std::size_t number = 0;
        while (in >> guid >> number) numbers_.emplace(guid, number);
    }
    bool Save(const char* path) const {
        // Rewrites the whole map in GUID-text order. The result is the stream state after the
        // flush.
        std::ofstream out(path, std::ios::trunc);
        for (const auto& [guid, number] : numbers_) out << guid << ' ' << number << '\n';
        return static_cast<bool>(out.flush());
    }

  private:
    // Keyed by the GUID text exactly as matched, so case differences give separate entries.
    std::map<std::string, std::size_t> numbers_;
};

}  // namespace

bool DumpPrinterStorage(std::string& text, const char* numberingFile) {
    std::vector<platform::PrinterSetup> printers;
    // Fails before clearing text when the printers cannot be listed.
    if (!platform::ListPrinters(printers)) return false;
    GuidMask mask;
    if (numberingFile) mask.Load(numberingFile);
    text.clear();
    for (const auto& printer : printers) {
        std::u16string key = printer.name;
        // Backslashes in the name become commas for the key, e.g. "\\srv\p" becomes ",,srv,p".
        std::replace(key.begin(), key.end(), u'\\', u',');
        std::vector<std::string> lines;
        Walk(platform::kSpoolerHive, u"Printers\\" + key + u"\\Data", "data", lines);
        text += "printer \"" + platform::Utf16ToUtf8(printer.name) + "\"\n";
        for (const auto& line : lines) text += "  " + mask.Apply(line, true) + "\n";
    }
    const struct {
        HKEY root;
        const char16_t* path;
        const char* shown;
    } trees[] = {
        {HKEY_LOCAL_MACHINE, u"Software\\QZX\\PrinterProps", "HKLM\\Software\\QZX\\PrinterProps"},
        {HKEY_CURRENT_USER, u"Software\\QZX\\Task Ledger", "HKCU\\Software\\QZX\\Task Ledger"},
    };
    for (const auto& tree : trees) {
        std::vector<std::string> lines;
        Walk(tree.root, tree.path, tree.shown, lines);
        for (auto& line : lines) line = mask.Apply(line, false);
        // Sorting is per tree, so the HKLM tree's lines still come before the HKCU tree's.
        std::sort(lines.begin(), lines.end());
        for (const auto& line : lines) text += line + "\n";
    }
    // Without a numbering file the dump succeeds here. With one, the result is whether Save
    // succeeded.
    return !numberingFile || mask.Save(numberingFile);
}

}  // namespace peers
