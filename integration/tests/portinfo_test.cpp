// Finding a printer's print server from its port, printer and server names.
#include "integration/portinfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/registry.h"
#include "platform/print/spooler.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

// Registry string data is the UTF-16 units plus the terminator, so u"ab" becomes 6 bytes.
std::vector<BYTE> Text(const std::u16string& text) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(char16_t));
}

// A DWORD as its 4 raw bytes in native order, as REG_DWORD data is stored.
std::vector<BYTE> Dword(DWORD value) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&value);
    return std::vector<BYTE>(bytes, bytes + sizeof value);
}

void SetValues(HKEY root, const std::u16string& key, std::vector<platform::RegistryValue> values) {
    ASSERT_EQ(platform::WriteRegistryValues(root, key.c_str(), values, false), ERROR_SUCCESS);
}

// Each port gets its own key under the Standard TCP/IP port monitor, where the resolver looks for
// HostName, IPAddress, Protocol, PortNumber and Queue.
void AddTcpIpPort(const std::u16string& port, std::vector<platform::RegistryValue> values) {
    SetValues(
        HKEY_LOCAL_MACHINE,
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" +
            port,
        std::move(values));
}

// result, host and queue come from ResolveServerHost, and byDevice comes from IsResolvedByDevice.
struct Resolved {
    int result;
    std::u16string host;
    std::u16string queue;
    int byDevice;
};

class PortInfo : public testing::Test {
  protected:
    // Removes every printer and the whole SYSTEM tree of the machine and SOFTWARE tree of the
    // user, so port keys and marker keys written by one test never reach the next.
    void TearDown() override {
        std::vector<platform::PrinterSetup> printers;
        platform::ListPrinters(printers);
        for (const auto& printer : printers) platform::RemovePrinter(printer.name);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM");
        RegDeleteTreeW(HKEY_CURRENT_USER, u"SOFTWARE");
    }

    // Installs a printer on the port and resolves it.
    Resolved Resolve(const std::u16string& port, const std::u16string& printerName = u"Printer One",
                     const std::u16string& share = u"", const char16_t* novell = nullptr) {
        // Removing first lets the same printer name be installed again on each case's port.
        platform::RemovePrinter(printerName);
        platform::PrinterSetup setup;
        setup.name = printerName;
        setup.driver = u"QZX Zarna Sample";
        setup.port = port;
        setup.share = share;
        EXPECT_TRUE(platform::AddPrinter(setup));
        HANDLE printer = nullptr;
        std::u16string name = printerName;
        EXPECT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
        // The optional address-and-port text is stored as printer data; its size in bytes counts
        // the terminator.
        if (novell != nullptr) {
            std::u16string value = novell;
            SetPrinterDataW(printer, const_cast<LPWSTR>(u"NovellSNMPAddressAndPort"), REG_SZ,
                            reinterpret_cast<BYTE*>(value.data()),
                            static_cast<DWORD>((value.size() + 1) * 2));
        }
        CPortInfo info(printer);
        // The buffers start filled, so the expected empty strings in refused cases show that the
        // resolver cleared them.
        char16_t host[256] = u"untouched";
        char16_t queue[256] = u"untouched";
        const int result = info.ResolveServerHost(host, 256, queue, 256);
        ClosePrinter(printer);
        // The flag is read after the printer handle is closed, so it is kept in the CPortInfo
        // object itself.
        return {result, host, queue, info.IsResolvedByDevice()};
    }
};

TEST_F(PortInfo, PortPatterns) {
    // Protocol 1 with PortNumber 9103 is expected to give the queue "hold", while port 9100 is
    // reported as the text "9100".
    AddTcpIpPort(u"IP_10.9.9.9", {{u"HostName", REG_SZ, Text(u"ctrl1")},
                                  {u"Protocol", REG_DWORD, Dword(1)},
                                  {u"PortNumber", REG_DWORD, Dword(9103)}});
    AddTcpIpPort(u"IP_10.9.9.10", {{u"HostName", REG_SZ, Text(u"ctrl1")},
                                   {u"Protocol", REG_DWORD, Dword(1)},
                                   {u"PortNumber", REG_DWORD, Dword(9100)}});
    // An empty HostName falls back to IPAddress, and protocol 2 takes its queue from the Queue
    // value.
    AddTcpIpPort(u"IP_10.9.9.11", {{u"HostName", REG_SZ, Text(u"")},
                                   {u"IPAddress", REG_SZ, Text(u"10.9.9.11")},
                                   {u"Protocol", REG_DWORD, Dword(2)},
                                   {u"Queue", REG_SZ, Text(u"lprq")}});
    // A port key with only a HostName gives the queue "unknown".
    AddTcpIpPort(u"lan port", {{u"HostName", REG_SZ, Text(u"ctrl2")}});
    AddTcpIpPort(u"z port", {{u"HostName", REG_SZ, Text(u"ctrl3")},
                             {u"Protocol", REG_DWORD, Dword(2)},
                             {u"Queue", REG_SZ, Text(u"Z")}});
    struct Case {
        const char16_t* port;
        int result;
        const char16_t* host;
        const char16_t* queue;
    };
    // Ports with no registry key resolve by their text alone: IP_ prefix gives the address, a _RAW
    // suffix the host, user@host the part before @, a UNC name the server and share, host:queue
    // both parts, and a URL only its host.
    const Case cases[] = {
        {u"IP_10.1.2.3", 1, u"10.1.2.3", u""},
        {u"IP_10.9.9.9", 1, u"ctrl1", u"hold"},
        {u"IP_10.9.9.10", 1, u"ctrl1", u"9100"},
        {u"IP_10.9.9.11", 1, u"10.9.9.11", u"lprq"},
        {u"lan port", 1, u"ctrl2", u"unknown"},
        {u"z port", 1, u"ctrl3", u""},
        {u"ctrl1_RAW", 1, u"ctrl1", u""},
        {u"ops@ctrl1", 1, u"ops", u""},
        {u"\\\\ctrl1\\print", 1, u"ctrl1", u"print"},
        {u"\\\\ctrl1", 1, u"ctrl1", u""},
        {u"ctrl1:hold", 1, u"ctrl1", u"hold"},
        {u"http://ctrl1/ipp/print", 1, u"ctrl1", u""},
        {u"HTTPS://ctrl1", 1, u"ctrl1", u""},
        {u"localhost", 1, u"localhost", u""},
        // No pattern, no name lookup and a printer name with a blank.
        {u"E-Mail:x", 0, u"", u""},
        {u"e:x", 0, u"", u""},
        {u"http:", 0, u"", u""},
        {u"@ctrl1", 0, u"", u""},
        // Ports of this machine.
        {u"FILE:", 0, u"", u""},
        {u"COM1:", 0, u"", u""},
        {u"lpt2:", 0, u"", u""},
    };
    for (const Case& c : cases) {
        // Each UTF-16 unit is cut to one char; that is enough for the ASCII port names in the
        // table.
        SCOPED_TRACE(std::string(c.port, c.port + std::u16string_view(c.port).size()));
        const Resolved r = Resolve(c.port);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.queue, c.queue);
        // None of these ports is resolved through a device record, so the device flag stays 0.
        EXPECT_EQ(r.byDevice, 0);
    }
}

TEST_F(PortInfo, PrinterNameWhenThePortSaysNothing) {
    // A port that yields nothing falls back to the printer name: a UNC printer name gives its
    // server as host and its share as queue.
    EXPECT_EQ(Resolve(u"E-Mail:x", u"\\\\ctrl5\\queue5").host, u"ctrl5");
    EXPECT_EQ(Resolve(u"E-Mail:x", u"\\\\ctrl5\\queue5").queue, u"queue5");
    // A plain printer name without a blank is taken as the host itself.
    const Resolved plain = Resolve(u"E-Mail:x", u"ctrl6");
    EXPECT_EQ(plain.result, 1);
    EXPECT_EQ(plain.host, u"ctrl6");
}

TEST_F(PortInfo, PortInAnExistingFolderIsLocal) {
    // mkdtemp makes a unique folder; a "C:" folder with "spool" inside it gives a port path whose
    // folder exists, so IsLocalPort returns 1, and it returns 0 once the folder is missing.
    std::string pattern = (fs::temp_directory_path() / "port-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::create_directories(fs::path(pattern) / "C:" / "spool");
    const std::u16string base(pattern.begin(), pattern.end());
    EXPECT_EQ(IsLocalPort(base + u"/C:\\spool\\out.prn"), 1);
    EXPECT_EQ(IsLocalPort(base + u"/C:\\missing\\out.prn"), 0);
    const Resolved r = Resolve(base + u"/C:\\spool\\out.prn");
    // A port pointing into an existing folder is local, so nothing is resolved and the host is
    // left empty.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.host, u"");
    fs::remove_all(pattern);
}

TEST_F(PortInfo, ControllerServiceAndNetWareSourcesComeFirst) {
    // While the qzx_zarna service key exists, the printer resolves to localhost with its share
    // name as queue, ahead of the port pattern; local ports such as FILE: are still refused.
    SetValues(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\qzx_zarna", {});
    const Resolved local = Resolve(u"ctrl1_RAW", u"Printer One", u"shared1");
    EXPECT_EQ(local.result, 1);
    EXPECT_EQ(local.host, u"localhost");
    EXPECT_EQ(local.queue, u"shared1");
    EXPECT_EQ(Resolve(u"FILE:").result, 0);
    // Removing the service key lets the second half run without it; the printer-data address then
    // takes over.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM");

    const Resolved novell = Resolve(u"ctrl1_RAW", u"Printer One", u"", u"nw1:8000");
    // The text before the colon becomes the host and the port number is dropped, so no queue is
    // given.
    EXPECT_EQ(novell.host, u"nw1");
    EXPECT_EQ(novell.queue, u"");
    // An empty host part is ignored, and the port pattern decides again.
    EXPECT_EQ(Resolve(u"ctrl1_RAW", u"Printer One", u"", u":8000").host, u"ctrl1");
}

TEST_F(PortInfo, NetWarePrinterIsRefused) {
    // A per-user printer-data key for this server and queue makes the UNC port refused outright.
    SetValues(HKEY_CURRENT_USER, u"SOFTWARE\\NETWARE\\PRINTER DATA\\ctrl1\\print", {});
    const Resolved r = Resolve(u"\\\\ctrl1\\print");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.host, u"");
}

// The port text has a blank and matches no pattern, so the host comes from a chain of keys:
// PnPData's DeviceInstanceID leads to the device's ContainerID, which names the provider key
// urn:uuid: plus the id without braces; that key's LocationInformation URL gives the host.
TEST_F(PortInfo, DeviceLocationFromItsWebServicesRecord) {
    SetValues(HKEY_LOCAL_MACHINE,
              u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Printer One\\PnPData",
              {{u"DeviceInstanceID", REG_SZ, Text(u"SWD\\PRINTENUM\\dev1")}});
    SetValues(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\SWD\\PRINTENUM\\dev1",
              {{u"ContainerID", REG_SZ, Text(u"{1234-abcd}")}});
    SetValues(HKEY_LOCAL_MACHINE,
              u"SYSTEM\\CurrentControlSet\\Enum\\SWD\\DAFWSDProvider\\urn:uuid:1234-abcd",
              {{u"LocationInformation", REG_SZ, Text(u"http://10.1.2.3:80/wsd/print")}});
    const Resolved r = Resolve(u"WSD-1 2");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.host, u"10.1.2.3");
    EXPECT_EQ(r.byDevice, 1);
}

TEST_F(PortInfo, DeviceLocationOfTheFirstVersionSix) {
    SetValues(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
              {{u"CurrentMajorVersionNumber", REG_DWORD, Dword(6)},
               {u"CurrentMinorVersionNumber", REG_DWORD, Dword(0)}});
    SetValues(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\IPBusEnumRoot\\UMB\\a",
              {{u"FriendlyName", REG_SZ, Text(u"Other Printer")},
               {u"LocationInformation", REG_SZ, Text(u"http://10.0.0.1/")}});
    SetValues(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\IPBusEnumRoot\\UMB\\b",
              {{u"FriendlyName", REG_SZ, Text(u"Printer One")},
               {u"LocationInformation", REG_SZ, Text(u"http://10.1.2.4:5357/x")}});
    const Resolved r = Resolve(u"WSD-1 2");
    // TearDown clears only the machine's SYSTEM tree and the user's SOFTWARE tree, so the machine
    // version values are removed here.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE");
    EXPECT_EQ(r.host, u"10.1.2.4");
    EXPECT_EQ(r.byDevice, 1);
}

TEST_F(PortInfo, HostFromLocationText) {
    std::u16string host;
    // The host is the text between the scheme and the first colon or slash.
    EXPECT_EQ(HostFromLocation(u"http://10.1.2.3:80/wsd", host), 1);
    EXPECT_EQ(host, u"10.1.2.3");
    EXPECT_EQ(HostFromLocation(u"http:", host), 0);
    // A 64-character host is refused while 63 is accepted, so host names are limited to 63
    // characters.
    EXPECT_EQ(HostFromLocation(u"http://" + std::u16string(64, u'h') + u"/", host), 0);
    EXPECT_EQ(HostFromLocation(u"http://" + std::u16string(63, u'h') + u"/", host), 1);
}

TEST_F(PortInfo, WithoutBuffersOrPrinterNothingIsResolved) {
    CPortInfo none(nullptr);
    char16_t host[8] = u"keep";
    char16_t queue[8] = u"keep";
    // With no printer handle the call returns 0 and does not touch the buffers.
    EXPECT_EQ(none.ResolveServerHost(host, 8, queue, 8), 0);
    EXPECT_EQ(std::u16string(host), u"keep");
    EXPECT_EQ(IsPlainHostName(nullptr), 0);
    // An empty name counts as plain, a null one does not, and a hyphen is allowed where an
    // underscore is not.
    EXPECT_EQ(IsPlainHostName(u""), 1);
    EXPECT_EQ(IsPlainHostName(u"ctrl-1"), 1);
    EXPECT_EQ(IsPlainHostName(u"ctrl_1"), 0);
    EXPECT_EQ(IsSheetHostProcess(), 0);
}

}  // namespace
}  // namespace integration
