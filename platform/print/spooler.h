// Win32-shaped print spooler: the printers of this machine and their data.
//
// Printers live in the spooler's own registry hive (platform/kernel/registry.h), so
// every process under the same platform root sees the same printers:
//   Printers\<key name>            "Name", "Driver", "Port", "Share", "Server",
//                                  "DataFile" (the PPD), "ConfigFile",
//                                  "DriverPath"; all REG_SZ
//   Printers\<key name>\Data\<k>   printer data of key k (nested keys by "\")
// The key name is the printer name with each "\" as ","; printer names may
// not contain ",". GetPrinterDataW and SetPrinterDataW work on the key
// "PrinterDriverData". Each printer carries its own driver description.
//
// GetPrinterW and GetPrinterDriverW fill the caller's buffer with the fixed
// structure followed by the strings it points at; a smaller buffer gives FALSE
// and ERROR_INSUFFICIENT_BUFFER with the size needed. The printer data calls
// return their error code (ERROR_MORE_DATA for a small buffer, with the size
// needed) and also set it as the thread's last error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win32.h"

inline constexpr DWORD PRINTER_ACCESS_ADMINISTER = 0x4;
inline constexpr DWORD PRINTER_ACCESS_USE = 0x8;
inline constexpr DWORD PRINTER_ALL_ACCESS = 0xF000C;

inline constexpr DWORD PRINTER_ATTRIBUTE_SHARED = 0x8;
inline constexpr DWORD PRINTER_ATTRIBUTE_NETWORK = 0x10;
inline constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x40;

inline constexpr DWORD ERROR_PRINTER_ALREADY_EXISTS = 1802;

struct PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    void* pDevMode;
    DWORD DesiredAccess;
};

struct PRINTER_INFO_2W {
    LPWSTR pServerName;  // null for a printer of this machine
    LPWSTR pPrinterName;
    LPWSTR pShareName;  // null when not shared
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    void* pDevMode;  // no default DEVMODE is kept: always null
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    void* pSecurityDescriptor;  // always null
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};

struct DRIVER_INFO_2W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
};

struct PRINTER_ENUM_VALUESW {
    LPWSTR pValueName;
    DWORD cbValueName;  // bytes, terminator included
    DWORD dwType;
    BYTE* pData;
    DWORD cbData;
};

// Unknown printers give FALSE and ERROR_INVALID_PRINTER_NAME. A printer opens
// with any access asked except the rights refused on it
// (platform::SetPrinterAccessDenied): asking one of those gives FALSE and
// ERROR_ACCESS_DENIED. Without defaults nothing is asked.
BOOL OpenPrinterW(LPWSTR printerName, HANDLE* printer, PRINTER_DEFAULTSW* defaults);
BOOL ClosePrinter(HANDLE printer);
BOOL GetPrinterW(HANDLE printer, DWORD level, BYTE* buffer, DWORD bufferBytes, DWORD* needed);
// The environment is not looked at (one environment here).
BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, BYTE* buffer,
                       DWORD bufferBytes, DWORD* needed);

DWORD GetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD* type, BYTE* data, DWORD dataBytes,
                      DWORD* needed);
DWORD SetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD type, BYTE* data, DWORD dataBytes);
DWORD DeletePrinterDataW(HANDLE printer, LPWSTR valueName);
DWORD GetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD* type, BYTE* data,
                        DWORD dataBytes, DWORD* needed);
DWORD SetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, BYTE* data,
                        DWORD dataBytes);
DWORD DeletePrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName);
// The values of one key: an array of PRINTER_ENUM_VALUESW followed by the
// names and data. ERROR_FILE_NOT_FOUND for a missing key.
DWORD EnumPrinterDataExW(HANDLE printer, LPCWSTR keyName, BYTE* values, DWORD valuesBytes,
                         DWORD* needed, DWORD* count);
// Deletes the key with its subkeys.
DWORD DeletePrinterKeyW(HANDLE printer, LPCWSTR keyName);

namespace platform {

// What installing a printer records.
struct PrinterSetup {
    std::u16string name;
    std::u16string driver;
    std::u16string port;
    std::u16string share;
    std::u16string server;
    std::u16string dataFile;  // the PPD
    std::u16string configFile;
    std::u16string driverPath;
};

// Records a new printer in one change. False (last error
// ERROR_PRINTER_ALREADY_EXISTS, ERROR_INVALID_PRINTER_NAME for an empty name, one
// longer than 200 characters or with a ",", ERROR_INVALID_PARAMETER without a
// driver or port) when it was not added.
bool AddPrinter(const PrinterSetup& setup);
// Refuses the access rights (PRINTER_ACCESS_*) to this machine's users when
// they open the printer; 0 refuses nothing. False (last error as for
// RemovePrinter) when it was not recorded.
bool SetPrinterAccessDenied(const std::u16string& name, DWORD deniedAccess);
// Removes the printer with all its data. False when it was not removed:
// ERROR_INVALID_PRINTER_NAME when there is no such printer, else the store's
// own error (ERROR_BADDB for a damaged store, ERROR_ACCESS_DENIED, ...).
bool RemovePrinter(const std::u16string& name);
// The installed printers in name order. False (the store's error as the last
// error, printers empty) when the store cannot be read.
bool ListPrinters(std::vector<PrinterSetup>& printers);

// Whether two names are one printer's, as the store finds printers by name:
// without regard to the case of ASCII letters. A name no printer can have
// is no printer's.
bool SamePrinterName(std::u16string_view a, std::u16string_view b);

// For the tools that manage printers: what went wrong with the printer store
// for an error of the calls above, in words, with the way out where there is
// one (a damaged store is never replaced here: it is left for its owner to
// move aside).
std::string DescribeStoreError(DWORD error);

}  // namespace platform
