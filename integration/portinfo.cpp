/*
 * Works out the host and queue of the print server behind a printer by trying its sources in a
 * fixed order: the local controller service, the printer's Novell value, the Standard TCP/IP port
 * entry, patterns in the port, printer or server name, a name lookup, and finally the device's
 * location in the registry. CPortInfo captures the printer's names once in its constructor, and
 * every later query works on those copies. ResolveServerHost is the entry point. The free helpers
 * are exported so that each step can also be called on its own.
 */
#include "integration/portinfo.h"

#include <netdb.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/base/wstr.h"
#include "platform/kernel/module.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/system.h"
#include "platform/print/spooler.h"

namespace integration {

namespace {

constexpr const char16_t* kTcpIpPorts =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
// Only the presence of this service key is tested, never its contents.
constexpr const char16_t* kControllerService = u"SYSTEM\\CurrentControlSet\\Services\\qzx_zarna";
// Longest host name accepted from a device location; a longer token yields no host.
constexpr std::size_t kMaxLocationHost = 63;

// A REG_SZ value of at most maxBytes bytes, or empty.
std::u16string ReadText(HKEY key, const char16_t* name, DWORD maxBytes) {
    // One more character than maxBytes holds, so that even a full, unterminated read keeps a zero
    // at the end. For example, 256 bytes give 129 characters, of which at most 128 are read.
    std::vector<char16_t> buffer(maxBytes / sizeof(char16_t) + 1, u'\0');
    DWORD type = 0;
    DWORD bytes = maxBytes;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    // The value need not carry its terminator: read no further than it.
    const std::size_t chars = std::min<std::size_t>(bytes / sizeof(char16_t), buffer.size() - 1);
    return std::u16string(buffer.data(), std::find(buffer.data(), buffer.data() + chars, u'\0'));
}

// True only when the read succeeds and the value's type is REG_DWORD. On other types, value may
// still have been overwritten.
bool ReadDword(HKEY key, const char16_t* name, DWORD& value) {
    DWORD type = 0;
    DWORD bytes = sizeof value;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) ==
               ERROR_SUCCESS &&
           type == REG_DWORD;
}

// The key names end with a separator; the registry here takes them without.
bool OpenKey(HKEY root, std::u16string path, platform::ScopedKey& key) {
    if (!path.empty() && path.back() == u'\\') path.pop_back();
    return RegOpenKeyW(root, path.c_str(), key.Out()) == ERROR_SUCCESS;
}

// A printer data value of type REG_SZ read into a 256-byte buffer, or empty.
bool ReadPrinterText(HANDLE printer, const char16_t* name, std::u16string& text) {
    char16_t buffer[129] = {};
    DWORD type = 0;
    DWORD needed = 0;
    if (printer == nullptr ||
        GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, reinterpret_cast<BYTE*>(buffer),
                        256, &needed) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    text.assign(buffer, std::find(buffer, buffer + std::min<DWORD>(needed / 2, 128), u'\0'));
    return true;
}

// Converts with the ANSI code page. A failed conversion gives an empty string, which callers treat
// the same as empty input.
std::string ToAnsi(const std::u16string& text) {
    if (text.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes,
                        nullptr, nullptr);
    return out;
}

// True only when getaddrinfo finds the name. This may start a real name lookup and can block. The
// address list is freed unused.
bool ResolvesByName(const std::u16string& name) {
    const std::string narrow = ToAnsi(name);
    if (narrow.empty()) return false;
    addrinfo* found = nullptr;
    if (::getaddrinfo(narrow.c_str(), nullptr, nullptr, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
}

bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
    return text.size() >= prefix.size() &&
           std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    // The sizes are compared first, so comparing only a.size() characters covers both strings
    // whole.
    return a.size() == b.size() &&
           _wcsnicmp(std::u16string(a).c_str(), std::u16string(b).c_str(), a.size()) == 0;
}

// The first n characters of word equal prefix, letter case aside (a prefix
// longer than the word never does).
bool IsPrefixOfWord(const std::u16string& prefix, const char16_t* word) {
    // _wcsnicmp stops at the word's terminator, so "HTT" matches "HTTP". An empty prefix compares
    // zero characters and matches every word.
    return _wcsnicmp(prefix.c_str(), word, prefix.size()) == 0;
}

// Returns 1 when the user's NetWare printer data holds a key for this host and port. Such a host
// is then rejected by ResolveServerHost.
int IsNetWarePrinter(const std::u16string& host, const std::u16string& port) {
    // The key is named by the port's last folder name: behind its last
    // backslash, or the whole name without one.
    const auto slash = port.rfind(u'\\');
    const std::u16string tail = slash == std::u16string::npos ? port : port.substr(slash + 1);
    platform::ScopedKey key;
    return OpenKey(HKEY_CURRENT_USER, u"SOFTWARE\\NETWARE\\PRINTER DATA\\" + host + u"\\" + tail,
                   key)
               ? 1
               : 0;
}

void CopyOut(char16_t* buffer, std::size_t size, const std::u16string& text) {
    // _TRUNCATE cuts the text to size - 1 characters and always terminates the buffer.
    wcsncpy_s(buffer, size, text.c_str(), _TRUNCATE);
}

}  // namespace

CPortInfo::CPortInfo(HANDLE printer) : printer_(printer) {
    if (printer == nullptr) return;
    DWORD needed = 0;
    // The first call only asks for the size. A result smaller than the structure means no usable
    // data.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed < sizeof(PRINTER_INFO_2W)) return;
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) return;
    PRINTER_INFO_2W info{};
    // Only the fixed part is copied out. Its string pointers still point into buffer, so they are
    // turned into owned strings before buffer goes away.
    std::copy_n(buffer.data(), sizeof info, reinterpret_cast<BYTE*>(&info));
    if (info.pPortName == nullptr) return;
    auto text = [](const char16_t* s) {
        return s != nullptr ? std::u16string(s) : std::u16string();
    };
    port_ = text(info.pPortName);
    share_ = text(info.pShareName);
    printerName_ = text(info.pPrinterName);
    server_ = text(info.pServerName);
    // Set only when a port name exists. Without one the object stays invalid and ResolveServerHost
    // returns 0.
    valid_ = 1;
}

int CPortInfo::ResolveServerHost(char16_t* hostOut, std::size_t hostSize, char16_t* queueOut,
                                 std::size_t queueSize) {
    // A sheet host returns before the output buffers are touched.
    if (IsSheetHostProcess()) return 0;
    if (hostSize == 0 || queueSize == 0) hostOut = queueOut = nullptr;
    if (!valid_ || hostOut == nullptr || queueOut == nullptr) return 0;
    hostOut[0] = u'\0';
    // Both outputs are emptied before any source is tried, so a failure leaves empty strings.
    queueOut[0] = u'\0';
    if (IsLocalPort(port_)) return 0;

    std::u16string host;
    std::u16string queue;
    int result = 1;
    std::u16string novell;
    // Sources in order, where the first one that yields a host wins. With a local controller
    // service, the host is "localhost" and the queue is the share name.
    if (IsLocalControllerService()) {
        host = u"localhost";
        queue = share_;
    } else if (ReadPrinterText(printer_, u"NovellSNMPAddressAndPort", novell) && !novell.empty() &&
               novell[0] != u':') {
        host = novell.substr(0, novell.find(u':'));
    } else if (ReadTcpIpPortHost(port_, host, queue) || ParseHostFromName(port_, host, queue)) {
    } else if (!printerName_.empty()
                   ? ParseHostFromName(printerName_, host, queue)
                   : !server_.empty() && ParseHostFromName(server_, host, queue)) {
    } else if (ResolvesByName(port_)) {
        host = port_;
    } else if (IsPlainHostName(printerName_.c_str())) {
        host = printerName_;
    } else {
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        // The device location is tried only on major version 6 or later.
        if (!GetVersionExW(&version) || version.dwMajorVersion < 6 ||
            !ResolveDeviceLocation(host)) {
            result = 0;
        }
    }
    // A host found but known as a NetWare printer counts as not found. The queue already found is
    // still copied out below.
    if (result == 1 && IsNetWarePrinter(host, port_)) {
        host.clear();
        result = 0;
    }
    CopyOut(hostOut, hostSize, host);
    CopyOut(queueOut, queueSize, queue);
    return result;
}

int CPortInfo::ResolveDeviceLocation(std::u16string& host) {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version)) return 0;
    std::u16string location;
    // Every version except 6.0 goes through the printer's PnP device instance. Version 6.0
    // searches the UMB bus entries instead.
    if (version.dwMajorVersion != 6 || version.dwMinorVersion != 0) {
        platform::ScopedKey pnp;
        if (!OpenKey(HKEY_LOCAL_MACHINE,
                     u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + printerName_ +
                         u"\\PnPData\\",
                     pnp)) {
            return 0;
        }
        const std::u16string id = ReadText(pnp.get(), u"DeviceInstanceID", 256);
        if (id.empty()) return 0;
        platform::ScopedKey device;
        if (!OpenKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\" + id + u"\\",
                     device)) {
            return 0;
        }
        platform::ScopedKey wsd;
        HKEY source = device.get();
        // On versions such as 6.2 or 6.3, the location sits on the WSD provider's key. That key is
        // named from the container id: "{abc}" becomes ":abc", giving "urn:uuid:abc". A minor
        // version of 0 or 1 reads the Enum key itself.
        if (version.dwMajorVersion > 5 && version.dwMinorVersion > 1) {
            std::u16string container = ReadText(device.get(), u"ContainerID", 256);
            if (container.empty()) return 0;
            if (container.back() == u'}') container.pop_back();
            if (container.front() == u'{') container.front() = u':';
            const std::u16string name = (u"urn:uuid" + container).substr(0, 511);
            if (!OpenKey(HKEY_LOCAL_MACHINE,
                         u"SYSTEM\\CurrentControlSet\\Enum\\SWD\\DAFWSDProvider\\" + name, wsd)) {
                return 0;
            }
            source = wsd.get();
        }
        location = ReadText(source, u"LocationInformation", 256);
        if (location.empty()) return 0;
    } else {
        platform::ScopedKey umb;
        if (!OpenKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\IPBusEnumRoot\\UMB\\",
                     umb)) {
            return 0;
        }
        char16_t name[256];
        // Uses the first entry whose FriendlyName equals the printer name exactly. When no entry
        // matches, the location stays empty and HostFromLocation fails.
        for (DWORD i = 0; RegEnumKeyW(umb.get(), i, name, 256) == ERROR_SUCCESS; ++i) {
            platform::ScopedKey entry;
            if (RegOpenKeyW(umb.get(), name, entry.Out()) != ERROR_SUCCESS) continue;
            if (ReadText(entry.get(), u"FriendlyName", 256) == printerName_) {
                location = ReadText(entry.get(), u"LocationInformation", 256);
                break;
            }
        }
    }
    if (!HostFromLocation(location, host)) return 0;
    // Set only on success, and never reset by this object.
    resolvedByDevice_ = 1;
    return 1;
}

int CPortInfo::HasServerName() const {
    // A server name that does not convert to ANSI counts as none.
    return ToAnsi(server_).empty() ? 0 : 1;
}

// The printer handle is the caller's and may differ from the one the object was built with. The
// printer data value must be exactly "1".
int CPortInfo::IsConnectionToController(HANDLE printer) const {
    std::u16string value;
    return HasServerName() && ReadPrinterText(printer, u"IsZarnaServer", value) && value == u"1"
               ? 1
               : 0;
}

int CPortInfo::LacksAdminAccess() const {
    // Any failure to open the printer with administer rights counts as lacking access, including a
    // printer that no longer exists. The name is copied because OpenPrinterW takes a non-const
    // pointer.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE printer = nullptr;
    std::u16string name = printerName_;
    if (!OpenPrinterW(name.data(), &printer, &defaults)) return 1;
    ClosePrinter(printer);
    return 0;
}

int IsSheetHostProcess() {
    char16_t path[260] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 260);
    // A path that fails or fills the whole buffer may be truncated, so it never counts as a sheet
    // host.
    if (length == 0 || length >= 260) return 0;
    const char16_t* name = path;
    for (const char16_t* p = path; *p != u'\0'; ++p) {
        if (*p == u'\\' || *p == u'/') name = p + 1;
    }
    return _wcsicmp(name, u"SheetHostW.exe") == 0 || _wcsicmp(name, u"SheetHostA.exe") == 0 ? 1 : 0;
}

int IsLocalControllerService() {
    platform::ScopedKey key;
    return OpenKey(HKEY_LOCAL_MACHINE, kControllerService, key) ? 1 : 0;
}

int IsLocalPort(const std::u16string& port) {
    if (port.empty()) return 0;
    if (port.find(u":\\") != std::u16string::npos) {
        const auto slash = port.rfind(u'\\');
        // The folder is the part before the last backslash, at most 259 characters. For example,
        // "C:\\out\\a.prn" counts as local when "C:\\out" exists.
        const std::u16string folder = port.substr(0, std::min<std::size_t>(slash, 259));
        if (PathIsDirectoryW(folder.c_str())) return 1;
    }
    if (port.back() == u':') {
        // Only the first three letters are checked, so "COM1:" or "lpt2:" qualify, and so does any
        // other name with those first three letters.
        if (EqualsNoCase(port, u"FILE:") || _wcsnicmp(port.c_str(), u"COM", 3) == 0 ||
            _wcsnicmp(port.c_str(), u"LPT", 3) == 0) {
            return 1;
        }
    }
    return 0;
}

int ReadTcpIpPortHost(const std::u16string& port, std::u16string& host, std::u16string& queue) {
    platform::ScopedKey key;
    if (!OpenKey(HKEY_LOCAL_MACHINE, kTcpIpPorts + port, key)) return 0;
    // HostName takes precedence; IPAddress is used only when HostName is empty.
    std::u16string name = ReadText(key.get(), u"HostName", 512);
    if (name.empty()) name = ReadText(key.get(), u"IPAddress", 512);
    // The queue stays "unknown" when Protocol or PortNumber cannot be read. With protocol 2, the
    // Queue value is used as is.
    std::u16string queueText = u"unknown";
    DWORD protocol = 0;
    if (ReadDword(key.get(), u"Protocol", protocol)) {
        DWORD number = 0;
        if (protocol == 2) {
            queueText = ReadText(key.get(), u"Queue", 512);
        } else if (ReadDword(key.get(), u"PortNumber", number)) {
            switch (number) {
                case 9101:
                case 9104:
                    queueText = u"direct";
                    break;
                case 9102:
                case 9105:
                    queueText = u"print";
                    break;
                case 9103:
                case 9106:
                    queueText = u"hold";
                    break;
                default: {
                    char16_t digits[16];
                    // Any other port number becomes its decimal text; for example, 9100 gives
                    // "9100".
                    swprintf_s(digits, 16, u"%d", static_cast<int>(number));
                    queueText = digits;
                }
            }
        }
    }
    if (name.empty()) return 0;
    host = name;
    // An empty queue or "z" in any case leaves the caller's queue as it was.
    if (!queueText.empty() && !EqualsNoCase(queueText, u"z")) queue = queueText;
    return 1;
}

int ParseHostFromName(const std::u16string& name, std::u16string& host, std::u16string& queue) {
    queue.clear();
    std::u16string found;
    const auto at = name.find(u'@');
    const auto colon = name.find(u':');
    // Patterns are tried in order. A name containing '@' yields the text before it. An "IP_"
    // prefix yields the rest of the name, with the queue taken from the TCP/IP entry of the whole
    // name. A "_RAW" suffix yields what precedes it. Otherwise "\\\\host\\queue" is split at the
    // third backslash.
    if (at != std::u16string::npos) {
        found = name.substr(0, at);
    } else if (StartsWith(name, u"IP_")) {
        std::u16string ignored;
        ReadTcpIpPortHost(name, ignored, queue);
        found = name.substr(3);
    } else if (name.size() > 4 &&
               EqualsNoCase(std::u16string_view(name).substr(name.size() - 4), u"_RAW")) {
        found = name.substr(0, name.size() - 4);
    } else if (StartsWith(name, u"\\\\") && name.find(u'\\', 3) != std::u16string::npos) {
        const auto third = name.find(u'\\', 3);
        found = name.substr(2, third - 2);
        if (third + 1 < name.size()) queue = name.substr(third + 1);
    } else if (colon != std::u16string::npos &&
               name.find(u':', colon + 1) == std::u16string::npos &&
               (colon + 1 >= name.size() || name[colon + 1] != u'\\')) {
        const std::u16string prefix = name.substr(0, colon);
        // A prefix of "E-Mail", including an empty prefix from a leading ':', gives no host.
        if (IsPrefixOfWord(prefix, u"E-Mail")) return 0;
        if (!IsPrefixOfWord(prefix, u"HTTP") && !IsPrefixOfWord(prefix, u"HTTPS")) {
            found = prefix;
            queue = name.substr(colon + 1);
        } else if (colon + 3 < name.size()) {
            // A web address: the host runs from behind "://" to the next '/'.
            const auto start = colon + 3;
            found = name.substr(start, name.find(u'/', start) - start);
        }
    } else if (StartsWith(name, u"\\\\")) {
        // "\\\\host" with no further backslash: the host is everything after the two backslashes.
        found = name.substr(2);
    } else {
        return 0;
    }
    // A pattern that leaves no host has found none.
    if (found.empty()) {
        queue.clear();
        return 0;
    }
    host = found;
    return 1;
}

int IsPlainHostName(const char16_t* name) {
    if (name == nullptr) return 0;
    for (; *name != u'\0'; ++name) {
        // A dot also fails, so "printer.local" is not plain.
        if (!std::iswalnum(static_cast<wint_t>(*name)) && *name != u'-') return 0;
    }
    return 1;
}

int HostFromLocation(const std::u16string& location, std::u16string& host) {
    // The second non-empty '/'-separated token, cut at its first ':'.
    int token = 0;
    for (std::size_t start = 0; start < location.size();) {
        const auto end = std::min(location.find(u'/', start), location.size());
        if (end > start && ++token == 2) {
            const std::u16string part = location.substr(start, end - start);
            const std::u16string name = part.substr(0, part.find(u':'));
            if (name.empty() || name.size() > kMaxLocationHost) return 0;
            host = name;
            return 1;
        }
        start = end + 1;
    }
    return 0;
}

}  // namespace integration
