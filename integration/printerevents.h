// Printer events: each printer of the driver gets a storage identity at its
// creation, and the driver's small registry tree of printers and storage
// entries is kept in step as printers come, go and are cached.
//
// HKLM "Software\QZX\PrinterProps\<driver>":
//   XID\{<printer id>}               a storage entry: "ClientID" (the printer-
//                                    data key of the printer's driver
//                                    properties), "PrinterNm" (its owner),
//                                    "ClientConnections" (initialisations)
//   XID\{<printer id>}\ValidationKey present while the entry is valid
//   Ptr\<hex of the printer name>    a member of the printer list (a printer
//                                    connection: "<server>\<port>" is its name)
//
// The paths kept in a printer's data can be changed by any user of the
// printer, and the entries are deleted as the spooler: a path is used only
// when it is the one rebuilt from the printer's driver name and printer id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win32.h"
#include "platform/print/spooler.h"

namespace integration {

// A printer opened by name with all access, closed at the end of the scope;
// null when it could not be opened.
class ScopedPrinter {
  public:
    explicit ScopedPrinter(const char16_t* name);
    ~ScopedPrinter() {
        if (printer_) ClosePrinter(printer_);
    }
    ScopedPrinter(const ScopedPrinter&) = delete;
    ScopedPrinter& operator=(const ScopedPrinter&) = delete;
    HANDLE get() const { return printer_; }

  private:
    HANDLE printer_ = nullptr;
};

// S_OK when the printer could be opened, whatever the event; S_FALSE when not.
HRESULT OnPrinterEvent(const char16_t* printerName, INT event, DWORD flags, std::intptr_t lParam);

void InitPrinterStorage(HANDLE printer);
void RegisterPrinterConnection(HANDLE printer, const char16_t* printerName, int raiseCount);
void AddPrinterListEntry(HANDLE printer, const char16_t* printerName);
void AddClientConnection(HANDLE printer, const char16_t* printerName, int raiseCount);
void UnregisterPrinterStorage(HANDLE printer, const char16_t* printerName);
// The name of the storage's owner when no member of the printer list still
// refers to the storage of the printer of that name (whose list key goes);
// null otherwise.
std::unique_ptr<char16_t[]> RemovePrinterListEntry(const char16_t* printerName);
void InvalidateStorage(HANDLE printer);
void CollectStaleStorages(HANDLE printer, std::vector<std::u16string>& stale);
void PurgeStaleStorages(std::vector<std::u16string>& stale);
void DeleteClientStorage(HANDLE printer);
bool IsStorageReferenced(const char16_t* listPath, const char16_t* storagePath);

// The printer name in the thread's ANSI code page as upper-case hex. A name
// that code page cannot carry whole (or one with U+FEFF) is written as the
// UTF-8 byte-order mark and the name in UTF-8, so no two names share a key.
std::u16string PrinterNameToKeyName(const char16_t* printerName);
// The reverse; empty for an empty or malformed key name.
std::u16string KeyNameToPrinterName(const char16_t* keyName);

// A REG_SZ printer-data value, terminated; null when missing or of another type.
std::unique_ptr<char16_t[]> ReadPrinterString(HANDLE printer, const char16_t* valueName);

// A PRINTER_INFO_2W block with the strings it points at.
class PrinterInfo2 {
  public:
    explicit operator bool() const { return bytes_ != nullptr; }
    const PRINTER_INFO_2W* operator->() const {
        return reinterpret_cast<const PRINTER_INFO_2W*>(bytes_.get());
    }

  private:
    friend PrinterInfo2 GetPrinterInfo2(HANDLE printer);
    std::unique_ptr<std::max_align_t[]> bytes_;
};
PrinterInfo2 GetPrinterInfo2(HANDLE printer);

// One registry key name below another: not empty, ".", ".." and without a
// separator.
bool IsPlainKeyName(std::u16string_view name);
// "Software\QZX\PrinterProps\<driver>": the driver's tree of printer storage.
std::u16string DriverStorageRoot(std::u16string_view driver);

// A new GUID as text without braces; null when none could be made.
std::unique_ptr<char16_t[]> NewGuidString();

}  // namespace integration
