/*
 * Exercises the spooler against a store that is recreated for each test. The fixture deletes the
 * spooler hive, installs one printer and opens it under a differently cased name, so every test
 * starts from that single printer and an open handle. The tests cover installing, listing and
 * removing printers; name matching; a damaged store; the fixed-structure-plus-strings buffers; the
 * two-call size protocol of printer data; nested data keys; handles of removed printers; and
 * refused access rights.
 */
#include "platform/print/spooler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/registry.h"

namespace {

using platform::PrinterSetup;

// The setup every test installs, differing only in its name. It has no share and no server, so the
// printer reads back as local, with null server and share names.
PrinterSetup OfficeSetup(const std::u16string& name) {
    return PrinterSetup{name, u"QZX Zarna PS", u"IP_10.0.0.7", u"",
                        u"",  u"/ppd/Z.PPD",   u"/drv/ui.so",  u"/drv/ps.so"};
}

class SpoolerTest : public testing::Test {
  protected:
    void SetUp() override {
        // Removing the hive file gives an empty store: with no file the store holds no printers,
        // as ADamagedStoreIsToldAsItIs shows at its end.
        std::filesystem::remove(platform::PlatformDir("registry") + "/SPOOLER.hive");
        ASSERT_TRUE(platform::AddPrinter(OfficeSetup(u"Office")));
        // Opening by "office" for the printer installed as "Office" relies on the store matching
        // names without regard to ASCII case.
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"office"), &printer_, nullptr));
    }
    void TearDown() override {
        // A test that closes the handle itself sets printer_ to null, so it is not closed a second
        // time here.
        if (printer_) ClosePrinter(printer_);
    }
    // A wide string value of printer data, as the driver reads it.
    DWORD SetText(const char16_t* key, const char16_t* name, const std::u16string& text) {
        // The byte count includes the terminator at two bytes per UTF-16 unit, so "alice" is (5 +
        // 1) * 2 = 12 bytes.
        return SetPrinterDataExW(printer_, key, name, REG_SZ,
                                 reinterpret_cast<BYTE*>(const_cast<char16_t*>(text.c_str())),
                                 static_cast<DWORD>((text.size() + 1) * 2));
    }
    HANDLE printer_ = nullptr;
};

TEST_F(SpoolerTest, InstallListRemove) {
    // Names match without regard to ASCII case, so "OFFICE" collides with the installed "Office".
    EXPECT_FALSE(platform::AddPrinter(OfficeSetup(u"OFFICE")));
    EXPECT_EQ(GetLastError(), ERROR_PRINTER_ALREADY_EXISTS);
    for (const char16_t* bad : {u"", u"a,b"}) {
        EXPECT_FALSE(platform::AddPrinter(OfficeSetup(bad)));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    }
    PrinterSetup noDriver = OfficeSetup(u"NoDriver");
    noDriver.driver.clear();
    // A setup without a driver is refused as well; only the failure is checked.
    EXPECT_FALSE(platform::AddPrinter(noDriver));

    // A connection name such as "\\host\queue" is stored under the key ",,host,queue", with each
    // backslash written as a comma.
    PrinterSetup connection = OfficeSetup(u"\\\\host\\queue");
    connection.server = u"\\\\host";
    connection.share = u"queue";
    ASSERT_TRUE(platform::AddPrinter(connection));
    std::vector<PrinterSetup> list;
    ASSERT_TRUE(platform::ListPrinters(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, u"\\\\host\\queue");  // ",," sorts before letters
    EXPECT_EQ(list[0].server, u"\\\\host");
    EXPECT_EQ(list[1].name, u"Office");
    EXPECT_EQ(list[1].dataFile, u"/ppd/Z.PPD");

    // Removal also matches the name case-blind. A second removal finds nothing and reports the
    // name as invalid, and so does opening that name.
    ASSERT_TRUE(platform::RemovePrinter(u"\\\\HOST\\queue"));
    EXPECT_FALSE(platform::RemovePrinter(u"\\\\host\\queue"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    HANDLE none = nullptr;
    EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"\\\\host\\queue"), &none, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
}

// Two names are one printer's exactly when the store finds the printer of
// the one by the other.
TEST_F(SpoolerTest, SamePrinterNameIsHowTheStoreFindsAPrinter) {
    // The added name carries a non-ASCII letter, so the cases below can show that only ASCII
    // letters are folded.
    ASSERT_TRUE(platform::AddPrinter(OfficeSetup(u"\\\\srv\\Caf\u00e9")));
    // Each pair is an installed name and a name asked for: exact; case changed; truncated; with a
    // trailing space; empty; ASCII case changed around the accented letter; the accented letter's
    // own case changed; and the key-name spelling with commas.
    const struct {
        const char16_t* installed;
        const char16_t* asked;
    } cases[] = {
        {u"Office", u"Office"},
        {u"Office", u"oFFICE"},
        {u"Office", u"Offic"},
        {u"Office", u"Office "},
        {u"Office", u""},
        {u"\\\\srv\\Caf\u00e9", u"\\\\SRV\\cAF\u00e9"},
        {u"\\\\srv\\Caf\u00e9", u"\\\\srv\\Caf\u00c9"},
        {u"\\\\srv\\Caf\u00e9", u",,srv,Caf\u00e9"},
    };
    for (const auto& c : cases) {
        HANDLE found = nullptr;
        // The store's answer is whatever OpenPrinterW does. SamePrinterName must agree with it in
        // both argument orders, so the comma spelling, which no printer can have, matches nothing.
        const bool opens = OpenPrinterW(const_cast<LPWSTR>(c.asked), &found, nullptr);
        if (found) ClosePrinter(found);
        EXPECT_EQ(platform::SamePrinterName(c.installed, c.asked), opens)
            << platform::Utf16ToUtf8(c.asked);
        EXPECT_EQ(platform::SamePrinterName(c.asked, c.installed), opens);
    }
}

// A store that cannot be read is told as such, never as "no printers" or
// "no such printer".
TEST_F(SpoolerTest, ADamagedStoreIsToldAsItIs) {
    // A hive file overwritten with bytes that are not a valid hive stands for a damaged store.
    const std::string hive = platform::PlatformDir("registry") + "/SPOOLER.hive";
    std::ofstream(hive, std::ios::binary | std::ios::trunc) << "QZXH damaged";
    // The list starts out non-empty, so the test can see that a failed read clears it.
    std::vector<PrinterSetup> list{OfficeSetup(u"Stale")};
    EXPECT_FALSE(platform::ListPrinters(list));
    EXPECT_EQ(GetLastError(), ERROR_BADDB);
    EXPECT_TRUE(list.empty());
    // Each call that must read the store reports ERROR_BADDB, rather than a missing printer or a
    // success.
    EXPECT_FALSE(platform::RemovePrinter(u"Office"));
    EXPECT_EQ(GetLastError(), ERROR_BADDB);
    EXPECT_FALSE(platform::AddPrinter(OfficeSetup(u"Other")));
    EXPECT_EQ(GetLastError(), ERROR_BADDB);
    HANDLE printer = nullptr;
    EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Office"), &printer, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BADDB);

    // No store at all is no printers.
    std::filesystem::remove(hive);
    // Once the file is gone the same list call succeeds with an empty list.
    EXPECT_TRUE(platform::ListPrinters(list));
    EXPECT_TRUE(list.empty());
}

TEST_F(SpoolerTest, PrinterAndDriverInfoInTheCallersBuffer) {
    DWORD needed = 0;
    // Level 2 with no buffer reports the size needed: the fixed PRINTER_INFO_2W plus its strings,
    // which is more than the structure's size.
    EXPECT_FALSE(GetPrinterW(printer_, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(needed, sizeof(PRINTER_INFO_2W));
    std::vector<BYTE> buffer(needed);
    DWORD again = 0;
    // A buffer one byte short still fails and reports the same size, so the reported size is
    // exact.
    EXPECT_FALSE(GetPrinterW(printer_, 2, buffer.data(), needed - 1, &again));
    EXPECT_EQ(again, needed);
    // Only level 2 is answered; level 1 is refused even when the buffer has room enough.
    EXPECT_FALSE(GetPrinterW(printer_, 1, buffer.data(), needed, &again));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    ASSERT_TRUE(GetPrinterW(printer_, 2, buffer.data(), needed, &again));
    PRINTER_INFO_2W info;
    // memcpy reads the fixed part out of the byte buffer, and its pointers still point into that
    // buffer.
    std::memcpy(&info, buffer.data(), sizeof info);
    // Within the buffer, behind its fixed part.
    auto inside = [&](const void* p, std::size_t fixed) {
        auto b = static_cast<const BYTE*>(p);
        return b >= buffer.data() + fixed && b < buffer.data() + buffer.size();
    };
    EXPECT_TRUE(inside(info.pPrinterName, sizeof info));
    EXPECT_EQ(std::u16string(info.pPrinterName), u"Office");
    EXPECT_EQ(std::u16string(info.pDriverName), u"QZX Zarna PS");
    EXPECT_EQ(std::u16string(info.pPortName), u"IP_10.0.0.7");
    // A local printer with no share gives null pointers rather than empty strings, and carries
    // only the local attribute.
    EXPECT_EQ(info.pServerName, nullptr);
    EXPECT_EQ(info.pShareName, nullptr);
    EXPECT_EQ(info.Attributes, PRINTER_ATTRIBUTE_LOCAL);

    // The driver description follows the same two-call protocol; the environment is passed as null
    // because it is not looked at.
    EXPECT_FALSE(GetPrinterDriverW(printer_, nullptr, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    buffer.assign(needed, 0);
    ASSERT_TRUE(GetPrinterDriverW(printer_, nullptr, 2, buffer.data(), needed, &again));
    DRIVER_INFO_2W driver;
    std::memcpy(&driver, buffer.data(), sizeof driver);
    EXPECT_TRUE(inside(driver.pDataFile, sizeof driver));
    EXPECT_EQ(std::u16string(driver.pDataFile), u"/ppd/Z.PPD");
    EXPECT_EQ(std::u16string(driver.pConfigFile), u"/drv/ui.so");
    EXPECT_EQ(std::u16string(driver.pDriverPath), u"/drv/ps.so");
    EXPECT_EQ(std::u16string(driver.pName), u"QZX Zarna PS");
}

TEST_F(SpoolerTest, PrinterDataTwoCallProtocol) {
    const std::u16string text = u"server.example";
    // The value goes under PrinterDriverData, and its size counts the terminator.
    ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(u"QZTwoWayServer"), REG_SZ,
                              reinterpret_cast<BYTE*>(const_cast<char16_t*>(text.c_str())),
                              static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
    DWORD type = 0, needed = 0;
    // Value names are looked up without regard to case.
    LPWSTR name = const_cast<LPWSTR>(u"qztwowayserver");
    // A null buffer of zero bytes asks only for the size: ERROR_MORE_DATA, with needed set to the
    // value's byte count, here (14 + 1) * 2 = 30.
    EXPECT_EQ(GetPrinterDataW(printer_, name, &type, nullptr, 0, &needed), ERROR_MORE_DATA);
    EXPECT_EQ(needed, (text.size() + 1) * 2);
    std::vector<char16_t> value(needed / 2);
    // A buffer two bytes short, one unit fewer than the value, is still too small.
    EXPECT_EQ(GetPrinterDataW(printer_, name, &type, reinterpret_cast<BYTE*>(value.data()),
                              needed - 2, &needed),
              ERROR_MORE_DATA);
    ASSERT_EQ(GetPrinterDataW(printer_, name, &type, reinterpret_cast<BYTE*>(value.data()), needed,
                              &needed),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(value.data()), text);
    // The same value under its key name.
    EXPECT_EQ(GetPrinterDataExW(printer_, u"PrinterDriverData", name, &type, nullptr, 0, &needed),
              ERROR_MORE_DATA);

    // An unknown value and an unknown key both give ERROR_FILE_NOT_FOUND, and that code is also
    // left as the thread's last error.
    EXPECT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"Missing"), &type, nullptr, 0, &needed),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetPrinterDataExW(printer_, u"NoKey", u"x", &type, nullptr, 0, &needed),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeletePrinterDataW(printer_, name), ERROR_SUCCESS);
    // Deleting the same value again finds nothing.
    EXPECT_EQ(DeletePrinterDataW(printer_, name), ERROR_FILE_NOT_FOUND);
    // An empty key name is refused as a parameter error; it is not treated as a missing key.
    EXPECT_EQ(GetPrinterDataExW(printer_, u"", u"x", &type, nullptr, 0, &needed),
              ERROR_INVALID_PARAMETER);
}

TEST_F(SpoolerTest, EnumerateAndDeleteKeys) {
    // Backslashes nest keys: Client sits under Store, and Deeper under Client.
    ASSERT_EQ(SetText(u"Store\\Client", u"Name", u"alice"), ERROR_SUCCESS);
    BYTE bytes[] = {1, 2, 3};
    ASSERT_EQ(SetPrinterDataExW(printer_, u"Store\\Client", u"Raw", REG_BINARY, bytes, 3),
              ERROR_SUCCESS);
    ASSERT_EQ(SetText(u"Store\\Client\\Deeper", u"X", u"y"), ERROR_SUCCESS);

    // count starts at 9 to show that a call with too small a buffer resets it to 0.
    DWORD needed = 0, count = 9;
    EXPECT_EQ(EnumPrinterDataExW(printer_, u"Store\\Client", nullptr, 0, &needed, &count),
              ERROR_MORE_DATA);
    EXPECT_EQ(count, 0u);
    std::vector<BYTE> buffer(needed);
    // Key names match without regard to case, just as value names do.
    ASSERT_EQ(
        EnumPrinterDataExW(printer_, u"store\\client", buffer.data(), needed, &needed, &count),
        ERROR_SUCCESS);
    ASSERT_EQ(count, 2u);
    PRINTER_ENUM_VALUESW entries[2];
    std::memcpy(entries, buffer.data(), sizeof entries);
    EXPECT_EQ(std::u16string(entries[0].pValueName), u"Name");
    // cbValueName counts bytes including the terminator: "Name" is (4 + 1) * 2 = 10.
    EXPECT_EQ(entries[0].cbValueName, 10u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(entries[0].pData)), u"alice");
    EXPECT_EQ(entries[1].dwType, REG_BINARY);
    ASSERT_EQ(entries[1].cbData, 3u);
    EXPECT_EQ(std::memcmp(entries[1].pData, bytes, 3), 0);
    // The value data follow the entry array and lie inside the buffer.
    EXPECT_GE(entries[1].pData, buffer.data() + sizeof entries);
    EXPECT_LE(entries[1].pData + 3, buffer.data() + buffer.size());

    // Enumeration lists only the key's own values, not those of its subkeys. Store has none, so
    // nothing is needed and the call succeeds.
    EXPECT_EQ(EnumPrinterDataExW(printer_, u"Store", nullptr, 0, &needed, &count), ERROR_SUCCESS);
    EXPECT_EQ(needed, 0u);  // a key with subkeys only
    // Deleting Store takes Client and Deeper with it, and a second deletion then finds no key.
    EXPECT_EQ(DeletePrinterKeyW(printer_, u"Store"), ERROR_SUCCESS);
    EXPECT_EQ(EnumPrinterDataExW(printer_, u"Store\\Client", nullptr, 0, &needed, &count),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeletePrinterKeyW(printer_, u"Store"), ERROR_FILE_NOT_FOUND);
}

// A printer removed while open: its handle fails, and a printer added again
// under the name starts without the old data.
TEST_F(SpoolerTest, RemovedPrinter) {
    // This value is set before the removal, to show that it does not survive a re-add.
    ASSERT_EQ(SetText(u"K", u"V", u"old"), ERROR_SUCCESS);
    ASSERT_TRUE(platform::RemovePrinter(u"Office"));
    // The old handle no longer reaches any printer, for setting data, getting data and level-2
    // info alike.
    EXPECT_EQ(SetText(u"K", u"V", u"new"), ERROR_INVALID_PRINTER_NAME);
    DWORD needed = 0;
    DWORD gone = 0;
    EXPECT_EQ(GetPrinterDataExW(printer_, u"K", u"V", &gone, nullptr, 0, &needed),
              ERROR_INVALID_PRINTER_NAME);
    EXPECT_FALSE(GetPrinterW(printer_, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    // After the re-add the old handle works again on the new printer, which has no K\V, so the
    // lookup gives not-found rather than an invalid printer.
    ASSERT_TRUE(platform::AddPrinter(OfficeSetup(u"Office")));
    DWORD type = 0;
    EXPECT_EQ(GetPrinterDataExW(printer_, u"K", u"V", &type, nullptr, 0, &needed),
              ERROR_FILE_NOT_FOUND);

    EXPECT_TRUE(ClosePrinter(printer_));
    // A handle closes once; closing it again gives ERROR_INVALID_HANDLE. printer_ is then cleared
    // so that TearDown leaves it alone.
    EXPECT_FALSE(ClosePrinter(printer_));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    printer_ = nullptr;
}

TEST_F(SpoolerTest, RefusedRightsAreRefusedAtOpen) {
    // Only administering is refused. PRINTER_ALL_ACCESS includes that bit (0xF000C & 0x4 is
    // nonzero), so it is refused too, while use alone, or no defaults at all, opens.
    ASSERT_TRUE(platform::SetPrinterAccessDenied(u"Office", PRINTER_ACCESS_ADMINISTER));
    struct Case {
        bool withDefaults;
        DWORD asked;
        bool opens;
    } cases[] = {
        {true, PRINTER_ACCESS_ADMINISTER, false},
        {true, PRINTER_ALL_ACCESS, false},
        {true, PRINTER_ACCESS_USE, true},
        {false, 0, true},
    };
    for (const Case& c : cases) {
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, c.asked};
        HANDLE h = nullptr;
        // The last error is cleared so that a refusal shows its own code.
        SetLastError(0);
        const BOOL opened =
            OpenPrinterW(const_cast<LPWSTR>(u"Office"), &h, c.withDefaults ? &defaults : nullptr);
        EXPECT_EQ(opened != FALSE, c.opens) << c.asked;
        if (opened) {
            ClosePrinter(h);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            // A refused open leaves the caller's handle null.
            EXPECT_EQ(h, nullptr);
        }
    }
    // Refusing nothing gives the right back; the printer's setup is untouched.
    ASSERT_TRUE(platform::SetPrinterAccessDenied(u"Office", 0));
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office"), &h, &admin));
    ClosePrinter(h);
    // Changing access leaves the recorded setup, such as the PPD path, as it was.
    std::vector<PrinterSetup> printers;
    ASSERT_TRUE(platform::ListPrinters(printers));
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].dataFile, u"/ppd/Z.PPD");
    // An unknown printer gives ERROR_INVALID_PRINTER_NAME, as it does for RemovePrinter.
    EXPECT_FALSE(platform::SetPrinterAccessDenied(u"Nobody", 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
}

}  // namespace
