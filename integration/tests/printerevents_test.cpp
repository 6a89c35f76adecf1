// Printer events and the printer storage, in this process; the scripted
// sequences across processes are in peers/printers.
#include "integration/printerevents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "model/regutil.h"
#include "peers/spoolss/spoolss.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/iofault.h"
#include "platform/kernel/module.h"
#include "platform/kernel/registry.h"
#include "platform/print/com.h"
#include "platform/print/events.h"
#include "platform/print/spooler.h"

namespace integration {
namespace {

// The driver every test printer is added with; the events keep that driver's storage under
// kDriverTree in the machine's registry.
constexpr const char16_t* kDriver = u"QZX Zarna PS";
constexpr const char16_t* kDriverTree = u"Software\\QZX\\PrinterProps\\QZX Zarna PS";

// A registry tree as text, for comparing before and after.
void Snapshot(HKEY root, const std::u16string& path, std::string& out) {
    // Writes the key's path, then each value's name and byte size, then recurses into the subkeys;
    // since only sizes are recorded, a value rewritten with the same length compares equal, and a
    // missing key adds nothing.
    platform::ScopedKey key;
    if (RegOpenKeyW(root, path.c_str(), key.Out()) != ERROR_SUCCESS) return;
    out += platform::Utf16ToUtf8(path) + "\n";
    std::vector<platform::RegistryValue> values;
    platform::ReadRegistryValues(root, path.c_str(), values);
    for (const auto& v : values)
        out += "  " + platform::Utf16ToUtf8(v.name) + " " + std::to_string(v.data.size()) + "\n";
    char16_t name[MAX_PATH];
    // The subkey names are collected before recursing, so each nested call opens its own key.
    std::vector<std::u16string> names;
    for (DWORD i = 0; RegEnumKeyW(key.get(), i, name, MAX_PATH) == ERROR_SUCCESS; ++i)
        names.emplace_back(name);
    for (const auto& sub : names) Snapshot(root, path + u"\\" + sub, out);
}

std::string Snapshot(HKEY root, const std::u16string& path) {
    std::string out;
    Snapshot(root, path, out);
    return out;
}

class Printer {
  public:
    explicit Printer(const std::u16string& name) : printer_(name.c_str()) {}
    HANDLE get() const { return printer_.get(); }
    std::u16string Text(const char16_t* value) const {
        std::unique_ptr<char16_t[]> text = ReadPrinterString(get(), value);
        return text ? std::u16string(text.get()) : u"<none>";
    }
    // A value of the printer's copy of the machine's watermarks.
    std::u16string Watermark(const char16_t* name) const {
        // The buffer holds 8 units but the call is given 14 bytes, so the last unit stays zero and
        // a stored text of up to 7 units is always terminated.
        char16_t text[8] = {};
        DWORD type = 0, needed = 0;
        return GetPrinterDataExW(get(), u"Watermark", name, &type, reinterpret_cast<BYTE*>(text),
                                 sizeof text - sizeof text[0], &needed) == ERROR_SUCCESS
                   ? std::u16string(text)
                   : u"<none>";
    }
    // The size counts the terminator: u"ab" is written as 6 bytes.
    void Set(const char16_t* value, std::u16string text) const {
        ASSERT_EQ(SetPrinterDataW(get(), const_cast<char16_t*>(value), REG_SZ,
                                  reinterpret_cast<BYTE*>(text.data()),
                                  static_cast<DWORD>((text.size() + 1) * 2)),
                  ERROR_SUCCESS);
    }

  private:
    ScopedPrinter printer_;
};

// Returns 0 when the key or the value is missing, since value starts at 0 and a failed query
// leaves it so.
DWORD ReadDword(const std::u16string& path, const char16_t* name) {
    platform::ScopedKey key;
    DWORD value = 0, bytes = sizeof value;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, path.c_str(), key.Out()) != ERROR_SUCCESS) return 0;
    RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes);
    return value;
}

bool KeyExists(HKEY root, const std::u16string& path) {
    platform::ScopedKey key;
    return RegOpenKeyW(root, path.c_str(), key.Out()) == ERROR_SUCCESS;
}

// The machine's watermark list; initialisation copies its values into the printer's Watermark
// data.
constexpr const char16_t* kMachineWatermarks =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Watermark";

class PrinterEvents : public testing::Test {
  protected:
    // The printers a test added go, with what the events and the test wrote
    // of the registry: the next test of the process starts from none.
    void TearDown() override {
        // Only printers this test added are removed, then every tree the events or the tests write
        // under.
        for (const std::u16string& name : added_) platform::RemovePrinter(name);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\QZX\\PrinterProps");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMachineWatermarks);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Victim");
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\QZX\\Task Ledger");
    }
    void Add(const std::u16string& name, const std::u16string& port = u"LPT1:",
             const std::u16string& server = u"", const std::u16string& ppd = u"/d/QZXZARNA.PPD") {
        platform::PrinterSetup setup;
        setup.name = name;
        setup.driver = kDriver;
        setup.port = port;
        setup.server = server;
        setup.dataFile = ppd;
        // A name is recorded only after AddPrinter succeeds, so TearDown never removes a printer
        // this test did not make.
        ASSERT_TRUE(platform::AddPrinter(setup));
        added_.push_back(name);
    }
    // Calls the event entry point with both trailing arguments zero.
    static HRESULT Raise(const std::u16string& name, INT event) {
        return OnPrinterEvent(name.c_str(), event, 0, 0);
    }

  private:
    std::vector<std::u16string> added_;
};

TEST_F(PrinterEvents, InitialisesOnceAndRegistersAgainEachTime) {
    // Each value is "D" or "C" as UTF-16 with its terminator: one letter byte and then three zero
    // bytes.
    const std::vector<platform::RegistryValue> watermarks = {{u"Draft", REG_SZ, {'D', 0, 0, 0}},
                                                             {u"Copy", REG_SZ, {'C', 0, 0, 0}}};
    ASSERT_EQ(
        platform::WriteRegistryValues(HKEY_LOCAL_MACHINE, kMachineWatermarks, watermarks, false),
        ERROR_SUCCESS);
    Add(u"Office");
    ASSERT_EQ(Raise(u"Office", PRINTER_EVENT_INITIALIZE), S_OK);
    Printer printer(u"Office");
    const char16_t* kept[] = {u"PrinterID",      u"PrinterStorage", u"PrinterList", u"CrossRefList",
                              u"QZTwoWayServer", u"IsZarnaServer",  u"ClientID"};
    std::vector<std::u16string> first;
    for (const char16_t* value : kept) first.push_back(printer.Text(value));
    const std::u16string id = printer.Text(u"PrinterID");
    // The storage path is the driver tree, then XID, then the printer's id in braces; the printer
    // list and the cross-reference list sit beside it.
    EXPECT_EQ(first[1], std::u16string(kDriverTree) + u"\\XID\\{" + id + u"}");
    EXPECT_EQ(first[2], std::u16string(kDriverTree) + u"\\Ptr");
    EXPECT_EQ(first[3], std::u16string(kDriverTree) + u"\\XID");
    EXPECT_EQ(first[4], u"(null)");
    EXPECT_EQ(first[5], u"0");
    // The first initialisation registers one client connection in the storage entry.
    EXPECT_EQ(ReadDword(first[1], u"ClientConnections"), 1u);

    // The machine's watermarks were copied into the printer's data.
    EXPECT_EQ(printer.Watermark(u"Draft"), u"D");

    ASSERT_EQ(Raise(u"Office", PRINTER_EVENT_INITIALIZE), S_OK);
    // A second initialisation keeps all seven values unchanged and counts a second connection.
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(printer.Text(kept[i]), first[i]);
    EXPECT_EQ(ReadDword(first[1], u"ClientConnections"), 2u);
    // A cache refresh registers without counting.
    ASSERT_EQ(Raise(u"Office", PRINTER_EVENT_CACHE_REFRESH), S_OK);
    EXPECT_EQ(ReadDword(first[1], u"ClientConnections"), 2u);

    // An unknown printer gives S_FALSE instead of an error.
    EXPECT_EQ(Raise(u"Nobody", PRINTER_EVENT_INITIALIZE), S_FALSE);
}

// A printer is marked initialised only with its copy of the machine's
// watermarks: a list that could not be read is no empty list, and the next
// initialisation makes the copy.
TEST_F(PrinterEvents, AWatermarkListThatCannotBeReadLeavesThePrinterForTheNextInitialisation) {
    ASSERT_EQ(platform::WriteRegistryValues(HKEY_LOCAL_MACHINE, kMachineWatermarks,
                                            {{u"Draft", REG_SZ, {'D', 0, 0, 0}}}, false),
              ERROR_SUCCESS);
    Add(u"Office");
    const Printer printer(u"Office");
    // Replacing the machine hive file with damaged bytes makes the watermark list unreadable
    // during this one initialisation; it still returns S_OK but leaves PrinterStorage unwritten.
    const std::string hive = platform::PlatformDir("registry") + "/HKLM.hive";
    std::filesystem::rename(hive, hive + ".good");
    std::ofstream(hive, std::ios::binary) << "QZXH damaged";
    EXPECT_EQ(Raise(u"Office", PRINTER_EVENT_INITIALIZE), S_OK);
    std::filesystem::rename(hive + ".good", hive);
    EXPECT_EQ(printer.Text(u"PrinterStorage"), u"<none>");

    // With the hive restored, the next initialisation writes the storage and copies the
    // watermarks.
    ASSERT_EQ(Raise(u"Office", PRINTER_EVENT_INITIALIZE), S_OK);
    EXPECT_NE(printer.Text(u"PrinterStorage"), u"<none>");
    EXPECT_EQ(printer.Watermark(u"Draft"), u"D");
}

TEST_F(PrinterEvents, TwoWayServerFromTheHostOrTheServerName) {
    const struct {
        const char16_t* port;
        const char16_t* server;
        const char16_t* expected;
    } cases[] = {
        {u"LPT1:", u"", u"(null)"},
        {u"LPT1:", u"first|second|third", u"third"},
        {u"IP_10.0.0.9", u"", u"10.0.0.9"},
    };
    // The counter names the printers "Printer A", "Printer B" and so on.
    int n = 0;
    for (const auto& c : cases) {
        const std::u16string name = u"Printer " + std::u16string(1, char16_t(u'A' + n++));
        Add(name, c.port, c.server);
        ASSERT_EQ(Raise(name, PRINTER_EVENT_INITIALIZE), S_OK);
        EXPECT_EQ(Printer(name).Text(u"QZTwoWayServer"), c.expected)
            << platform::Utf16ToUtf8(c.port) << " " << platform::Utf16ToUtf8(c.server);
    }
}

TEST_F(PrinterEvents, HostilePrinterDataChangesNothingOutsideTheDriverTree) {
    // What a user of the printer must not reach: a key of the machine, another
    // driver's storage with a stale-looking entry.
    const std::u16string other = u"Software\\QZX\\PrinterProps\\Other";
    // An entry under another driver's tree with a client id, an owner and a Valid value, the same
    // kind of entry the events register and purge.
    const std::u16string victimEntry = other + u"\\XID\\{11111111-2222-4333-8444-555555555555}";
    ASSERT_EQ(platform::WriteRegistryValues(HKEY_LOCAL_MACHINE, victimEntry.c_str(),
                                            {{u"ClientID", REG_SZ, {'x', 0, 0, 0}},
                                             {u"PrinterNm", REG_SZ, {'V', 0, 0, 0}},
                                             {u"Valid", REG_SZ, {'1', 0, 0, 0}}},
                                            false),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::WriteRegistryValues(HKEY_LOCAL_MACHINE, u"Software\\Victim\\ValidationKey",
                                            {{u"Valid", REG_SZ, {'1', 0, 0, 0}}}, false),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::WriteRegistryValues(HKEY_LOCAL_MACHINE, u"Software\\Victim",
                                            {{u"Invalid", REG_SZ, {'1', 0, 0, 0}}}, false),
              ERROR_SUCCESS);
    Add(u"V");
    ASSERT_EQ(Raise(u"V", PRINTER_EVENT_INITIALIZE), S_OK);
    // Both trees are snapshotted after V is initialised, so V's own entry is outside the
    // comparison.
    const std::string otherBefore = Snapshot(HKEY_LOCAL_MACHINE, other);
    const std::string victimBefore = Snapshot(HKEY_LOCAL_MACHINE, u"Software\\Victim");
    // The id builds a path that starts inside V's own entry and climbs out with "..".
    const std::u16string id = Printer(u"V").Text(u"PrinterID");

    const struct {
        const char16_t* value;
        std::u16string text;
    } cases[] = {
        {u"PrinterStorage", u"Software\\Victim"},
        {u"PrinterStorage", victimEntry},
        {u"PrinterStorage", std::u16string(kDriverTree) + u"\\..\\Other\\XID"},
        {u"PrinterStorage",
         std::u16string(kDriverTree) + u"\\XID\\{" + id + u"}\\..\\..\\..\\Other"},
        {u"PrinterStorage", u""},
        {u"CrossRefList", u"Software"},
        {u"CrossRefList", other + u"\\XID"},
        {u"PrinterList", u"Software"},
        {u"PrinterID", u"x}\\..\\..\\..\\..\\Victim"},
    };
    const INT events[] = {PRINTER_EVENT_CACHE_DELETE, PRINTER_EVENT_CACHE_REFRESH,
                          PRINTER_EVENT_INITIALIZE, PRINTER_EVENT_DELETE};
    for (const auto& c : cases) {
        Printer printer(u"V");
        const std::u16string kept = printer.Text(c.value);
        printer.Set(c.value, c.text);
        // Every event in turn, deletion included, runs with the rewritten value; neither snapshot
        // may change.
        for (INT event : events) {
            ASSERT_EQ(Raise(u"V", event), S_OK);
            // The printer's own entry may come and go; nothing else changes.
            EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"Software\\Victim"), victimBefore)
                << platform::Utf16ToUtf8(c.value) << " = " << platform::Utf16ToUtf8(c.text);
            EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, other), otherBefore)
                << platform::Utf16ToUtf8(c.value) << " = " << platform::Utf16ToUtf8(c.text);
        }
        // The original value is put back and the printer initialised again, so the next case
        // starts from a registered printer.
        printer.Set(c.value, kept);
        ASSERT_EQ(Raise(u"V", PRINTER_EVENT_INITIALIZE), S_OK);
    }
}

TEST_F(PrinterEvents, EverySwitchToTheSpoolerIsUndoneOnItsThread) {
    // The spoolss.dll loaded here exports two counters: how many switches to the spooler were
    // made, and whether each was undone on the same thread.
    HMODULE spoolss = LoadLibraryW(u"spoolss.dll");
    ASSERT_NE(spoolss, nullptr) << "the stand-in lies beside the test program";
    auto switches =
        reinterpret_cast<QzxSpoolssSwitchesFn>(GetProcAddress(spoolss, "QzxSpoolssSwitches"));
    auto balanced =
        reinterpret_cast<QzxSpoolssBalancedFn>(GetProcAddress(spoolss, "QzxSpoolssBalanced"));
    ASSERT_TRUE(switches && balanced);

    Add(u"One");
    Add(u"\\\\srv\\One", u"One", u"\\\\srv");
    Add(u"Two");
    // Events on several threads at once, including ones that fail midway
    // (a printer with damaged paths, one that is gone).
    Printer(u"Two").Set(u"PrinterStorage", u"Software\\Victim");
    std::vector<std::thread> threads;
    for (const char16_t* name : {u"One", u"\\\\srv\\One", u"Two", u"Gone"})
        threads.emplace_back([name] {
            for (INT event :
                 {PRINTER_EVENT_INITIALIZE, PRINTER_EVENT_CACHE_REFRESH, PRINTER_EVENT_CACHE_DELETE,
                  PRINTER_EVENT_INITIALIZE, PRINTER_EVENT_DELETE})
                Raise(name, event);
        });
    for (auto& t : threads) t.join();
    EXPECT_GT(switches(nullptr, 0), 10u);
    EXPECT_EQ(balanced(), 1);
    FreeLibrary(spoolss);
}

TEST_F(PrinterEvents, ListKeyNamesRoundTripAndNeverCollide) {
    // Each character is written as the two hex digits of its code page 1252 byte: "AB" gives 41
    // and 42, é gives E9.
    EXPECT_EQ(PrinterNameToKeyName(u"AB"), u"4142");
    EXPECT_EQ(PrinterNameToKeyName(u"\\\\s\\\u00e9"), u"5C5C735CE9");  // code page 1252
    // Names outside that code page, byte-order marks and a character needing two UTF-16 units must
    // also map back and never share a key.
    const char16_t* names[] = {u"Office",       u"\\\\srv\\Caf\u00e9", u"\u65e5\u672c",
                               u"\u4e2d\u56fd", u"\uFEFFlead",         u"mid\uFEFFdle",
                               u"\U0001F5A8"};
    std::vector<std::u16string> keys;
    for (const char16_t* name : names) {
        const std::u16string key = PrinterNameToKeyName(name);
        EXPECT_EQ(KeyNameToPrinterName(key.c_str()), name) << platform::Utf16ToUtf8(name);
        for (const auto& other : keys) EXPECT_NE(key, other);
        keys.push_back(key);
    }
    // Empty, odd-length and non-hex key names give an empty printer name.
    for (const char16_t* bad : {u"", u"4", u"4G", u"zz"}) EXPECT_EQ(KeyNameToPrinterName(bad), u"");
}

TEST_F(PrinterEvents, DeletionKeepsOtherPrintersAndTheSharedPagesTree) {
    Add(u"A", u"LPT1:", u"", u"/a/QZXZARNA.PPD");
    Add(u"B", u"LPT2:", u"", u"/b/qzxzarna_other.PPD");
    Add(u"C", u"LPT3:", u"", u"/c/OTHERPPD.PPD");
    // A's and B's data files both begin with QZXZARNA (B's in lower case) and C's with OTHERPPD;
    // the ledger keys below are named after those prefixes.
    for (const char16_t* name : {u"A", u"B", u"C"})
        ASSERT_EQ(Raise(name, PRINTER_EVENT_INITIALIZE), S_OK);
    const std::u16string ledger = u"Software\\QZX\\Task Ledger\\Driver\\";
    for (const char16_t* prefix : {u"QZXZARNA", u"OTHERPPD"})
        ASSERT_TRUE(
            model::GPRegUtil::CreateKey(HKEY_CURRENT_USER, (ledger + prefix + u"\\Pages").c_str()));
    const std::u16string storageB = Printer(u"B").Text(u"PrinterStorage");

    // The deletion event comes while the printer still exists, before it is removed.
    ASSERT_EQ(Raise(u"A", PRINTER_EVENT_DELETE), S_OK);
    ASSERT_TRUE(platform::RemovePrinter(u"A"));
    // The shared ledger key stays while B still uses it, and B's storage stays valid.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, ledger + u"QZXZARNA"));  // B's PPD shares it
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, storageB + u"\\ValidationKey"));
    {
        model::GPRegUtil entry(HKEY_LOCAL_MACHINE, storageB.c_str());
        // B's client id still matches its entry, so A's deletion did not take B's entry over.
        EXPECT_EQ(Printer(u"B").Text(u"ClientID"), entry.ReadString(u"ClientID", u"").get());
    }

    // Named in another case, as the store finds it: still no other printer.
    ASSERT_EQ(Raise(u"c", PRINTER_EVENT_DELETE), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ledger + u"OTHERPPD"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, storageB));
}

TEST_F(PrinterEvents, APrinterNeverTakesAnotherPrintersStorage) {
    Add(u"A", u"LPT1:");
    Add(u"B", u"LPT2:");
    for (const char16_t* name : {u"A", u"B"})
        ASSERT_EQ(Raise(name, PRINTER_EVENT_INITIALIZE), S_OK);
    const Printer b(u"B");
    const std::u16string idB = b.Text(u"PrinterID"), storageB = b.Text(u"PrinterStorage");
    const std::u16string clientB = b.Text(u"ClientID");
    std::u16string on = u"On";
    // 6 bytes is "On" with its terminator; the value sits in B's per-client key and must survive
    // A's events.
    ASSERT_EQ(SetPrinterDataExW(b.get(), clientB.c_str(), u"Duplex", REG_SZ,
                                reinterpret_cast<BYTE*>(on.data()), 6),
              ERROR_SUCCESS);

    // A user of A points A's data at B's storage, then A's events come.
    for (INT event : {PRINTER_EVENT_INITIALIZE, PRINTER_EVENT_CACHE_REFRESH,
                      PRINTER_EVENT_CACHE_DELETE, PRINTER_EVENT_DELETE}) {
        const Printer a(u"A");
        a.Set(u"PrinterID", idB);
        a.Set(u"PrinterStorage", storageB);
        ASSERT_EQ(Raise(u"A", event), S_OK);
        // B's entry stays valid with one connection, and A never takes B's client id.
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, storageB + u"\\ValidationKey")) << event;
        EXPECT_EQ(ReadDword(storageB, u"ClientConnections"), 1u) << event;
        EXPECT_NE(a.Text(u"ClientID"), clientB) << event;
        char16_t text[4] = {};
        DWORD type = 0, needed = 0;
        EXPECT_EQ(GetPrinterDataExW(b.get(), clientB.c_str(), u"Duplex", &type,
                                    reinterpret_cast<BYTE*>(text), sizeof text, &needed),
                  ERROR_SUCCESS)
            << event;
    }
    // B's own initialisation then finds its entry as it was: the same client id and a second
    // connection.
    ASSERT_EQ(Raise(u"B", PRINTER_EVENT_INITIALIZE), S_OK);
    EXPECT_EQ(b.Text(u"ClientID"), clientB);
    EXPECT_EQ(ReadDword(storageB, u"ClientConnections"), 2u);
}

TEST_F(PrinterEvents, AFailedReadNeverGivesANewIdentity) {
    Add(u"Office");
    ASSERT_EQ(Raise(u"Office", PRINTER_EVENT_INITIALIZE), S_OK);
    const Printer printer(u"Office");
    const char16_t* ids[] = {u"PrinterID", u"PrinterStorage", u"ClientID"};
    std::vector<std::u16string> first;
    for (const char16_t* value : ids) first.push_back(printer.Text(value));
    const std::string tree = Snapshot(HKEY_LOCAL_MACHINE, kDriverTree);

    // Every read and open of a later initialisation failing in turn.
    for (platform::IoCall call : {platform::IoCall::kRead, platform::IoCall::kOpen}) {
        for (unsigned n = 1;; ++n) {
            ASSERT_LT(n, 500u);
            platform::IoFault fault;
            fault.call = call;
            fault.nth = n;
            platform::ArmIoFault(fault);
            Raise(u"Office", PRINTER_EVENT_INITIALIZE);
            const bool fired = platform::SeenIoFault().fired;
            platform::DisarmIoFault();
            // After each failure the printer keeps its ids and the whole driver tree is unchanged,
            // so a failed read never leads to a new identity.
            for (std::size_t i = 0; i < first.size(); ++i)
                ASSERT_EQ(printer.Text(ids[i]), first[i])
                    << platform::IoCallName(call) << " #" << n;
            ASSERT_EQ(Snapshot(HKEY_LOCAL_MACHINE, kDriverTree), tree)
                << platform::IoCallName(call) << " #" << n;
            if (!fired) break;
        }
    }
}

TEST_F(PrinterEvents, AnInitialisationCutShortIsFinishedByTheNext) {
    // Each write of the first initialisation failing in turn (a hive change
    // is a write and a rename): what it leaves, the next one finishes, and
    // the printer's deletion then takes everything it made.
    for (platform::IoCall call : {platform::IoCall::kWrite, platform::IoCall::kRename}) {
        for (unsigned n = 1;; ++n) {
            ASSERT_LT(n, 200u);
            // A new printer for each round, "Cut 1", "Cut 2" and so on, so each failure starts
            // from a printer that was never initialised.
            const std::u16string name = u"Cut " + platform::Utf8ToUtf16(std::to_string(n));
            const std::string where =
                std::string(platform::IoCallName(call)) + " #" + std::to_string(n);
            Add(name);
            platform::IoFault fault;
            fault.call = call;
            fault.nth = n;
            platform::ArmIoFault(fault);
            Raise(name, PRINTER_EVENT_INITIALIZE);
            const bool fired = platform::SeenIoFault().fired;
            platform::DisarmIoFault();

            const Printer printer(name);
            const std::u16string storage = printer.Text(u"PrinterStorage");
            // PrinterStorage is written last: when it is present, every other marker must already
            // be there.
            if (storage != u"<none>") {
                // Marked initialised only when all of it was written.
                for (const char16_t* value : {u"PrinterID", u"PrinterList", u"CrossRefList",
                                              u"QZTwoWayServer", u"IsZarnaServer"})
                    EXPECT_NE(printer.Text(value), u"<none>") << where;
                // An entry with a client id names its owner.
                model::GPRegUtil entry(HKEY_LOCAL_MACHINE, storage.c_str());
                if (entry.ReadString(u"ClientID", nullptr)) {
                    EXPECT_TRUE(entry.ReadString(u"PrinterNm", nullptr)) << where;
                }
            }
            // A clean initialisation after the cut must finish the entry: the storage path built
            // from the id, and a client id and owner name matching the printer.
            ASSERT_EQ(Raise(name, PRINTER_EVENT_INITIALIZE), S_OK);
            const std::u16string id = printer.Text(u"PrinterID");
            const std::u16string done = printer.Text(u"PrinterStorage");
            EXPECT_EQ(done, std::u16string(kDriverTree) + u"\\XID\\{" + id + u"}") << where;
            EXPECT_EQ(printer.Text(u"PrinterList"), std::u16string(kDriverTree) + u"\\Ptr")
                << where;
            {
                model::GPRegUtil entry(HKEY_LOCAL_MACHINE, done.c_str());
                std::unique_ptr<char16_t[]> client = entry.ReadString(u"ClientID", u"");
                EXPECT_EQ(printer.Text(u"ClientID"), client.get()) << where;
                std::unique_ptr<char16_t[]> owner = entry.ReadString(u"PrinterNm", u"");
                EXPECT_EQ(std::u16string(owner.get()), name) << where;
            }
            ASSERT_EQ(Raise(name, PRINTER_EVENT_DELETE), S_OK);
            ASSERT_TRUE(platform::RemovePrinter(name));
            // Nothing of it is left behind: no entry, valid or stale.
            platform::ScopedKey xid;
            DWORD entries = 0;
            // RegQueryInfoKeyW's fifth argument receives the subkey count; if XID is absent,
            // entries stays 0.
            if (RegOpenKeyW(HKEY_LOCAL_MACHINE, (std::u16string(kDriverTree) + u"\\XID").c_str(),
                            xid.Out()) == ERROR_SUCCESS)
                RegQueryInfoKeyW(xid.get(), nullptr, nullptr, nullptr, &entries, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(entries, 0u) << where;
            // The loop stops on the first failure, so one fault does not repeat through every
            // later n.
            if (::testing::Test::HasFailure() || !fired) break;
        }
    }
}

TEST_F(PrinterEvents, APurgeKeepsAnEntryRegisteredAgainSinceItsCollection) {
    Add(u"Office");
    Add(u"Annex", u"LPT2:");
    for (const char16_t* name : {u"Office", u"Annex"})
        ASSERT_EQ(Raise(name, PRINTER_EVENT_INITIALIZE), S_OK);
    const Printer office(u"Office");
    const std::u16string storage = office.Text(u"PrinterStorage");
    // Office is made stale and collected by Annex; Office's cache refresh then registers it again
    // before the purge.
    InvalidateStorage(office.get());
    std::vector<std::u16string> stale;
    CollectStaleStorages(Printer(u"Annex").get(), stale);
    ASSERT_EQ(stale, std::vector<std::u16string>{storage});
    // Office registers again between Annex's collection and its purge.
    ASSERT_EQ(Raise(u"Office", PRINTER_EVENT_CACHE_REFRESH), S_OK);
    const std::u16string client = office.Text(u"ClientID");
    // The purge must keep an entry registered again after its collection, with Office's current
    // client id.
    PurgeStaleStorages(stale);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, storage + u"\\ValidationKey"));
    model::GPRegUtil entry(HKEY_LOCAL_MACHINE, storage.c_str());
    EXPECT_EQ(std::u16string(entry.ReadString(u"ClientID", u"").get()), client);
}

TEST_F(PrinterEvents, TextsStoredWithoutTheirTerminatorReadWhole) {
    Add(u"Office");
    ASSERT_EQ(Raise(u"Office", PRINTER_EVENT_INITIALIZE), S_OK);
    const Printer office(u"Office");
    const std::u16string storage = office.Text(u"PrinterStorage");
    // The printer's own values written again without their zero: the events
    // read the same paths and the printer keeps its identity.
    for (const char16_t* value : {u"PrinterID", u"PrinterStorage", u"PrinterList", u"CrossRefList",
                                  u"ClientID", u"QZTwoWayServer"}) {
        std::u16string text = office.Text(value);
        // The size leaves out the terminator: text.size() * 2 bytes.
        ASSERT_EQ(SetPrinterDataW(office.get(), const_cast<char16_t*>(value), REG_SZ,
                                  reinterpret_cast<BYTE*>(text.data()),
                                  static_cast<DWORD>(text.size() * 2)),
                  ERROR_SUCCESS);
        EXPECT_EQ(office.Text(value), text) << platform::Utf16ToUtf8(value);
    }
    ASSERT_EQ(Raise(u"Office", PRINTER_EVENT_INITIALIZE), S_OK);
    EXPECT_EQ(office.Text(u"PrinterStorage"), storage);
    // The events still read the same paths: the storage is kept and the connection count reaches
    // 2.
    EXPECT_EQ(ReadDword(storage, u"ClientConnections"), 2u);
    ASSERT_EQ(Raise(u"Office", PRINTER_EVENT_DELETE), S_OK);
    // Deletion still finds and removes the storage from the unterminated values.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, storage));
}

}  // namespace
}  // namespace integration
