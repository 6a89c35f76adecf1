/*
 * Keeps printers in the spooler registry hive, one key per printer under "Printers\" holding the
 * fields of kFields as strings plus an optional DeniedAccess DWORD, with driver data in
 * "Data\<key>" subkeys below it. A handle is a registered Printer that holds only the key path, so
 * every call reads or writes the store afresh, and a printer removed after opening shows up as a
 * missing or deleted key that is reported as ERROR_INVALID_PRINTER_NAME. The GetPrinter calls and
 * EnumPrinterDataExW share one two-pass scheme: Layout first counts the bytes a fixed part and its
 * trailing strings need, then places them into the caller's buffer. The BOOL calls report errors
 * through SetLastError and return FALSE; the DWORD data calls also return the error they set.
 */
#include "platform/print/spooler.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/base/handle.h"
#include "platform/base/root.h"
#include "platform/base/wstr.h"
#include "platform/kernel/registry.h"

namespace platform {
namespace {

// Longer names are refused by PrinterPath, and ListPrinters sizes its key-name buffer from this
// limit plus a terminator.
constexpr std::size_t kMaxPrinterNameChars = 200;
constexpr const char16_t* kDriverDataKey = u"PrinterDriverData";

// Caches nothing but the path, so a handle stays valid after its printer is removed and only its
// later store access fails.
class Printer : public KernelObject {
  public:
    explicit Printer(std::u16string path) : path(std::move(path)) {}
    const std::u16string path;  // "Printers\<key name>"
};

// "Printers\<key name>" of a printer name; empty for a name that cannot be one.
std::u16string PrinterPath(const std::u16string& name) {
    // A comma is refused because each backslash becomes a comma in the key name; otherwise "a\b"
    // and "a,b" would share the key "Printers\a,b". Example: "\\srv\lp" gives "Printers\,,srv,lp".
    if (name.empty() || name.size() > kMaxPrinterNameChars ||
        name.find(u',') != std::u16string::npos)
        return {};
    std::u16string key = name;
    std::replace(key.begin(), key.end(), u'\\', u',');
    return u"Printers\\" + key;
}

// Stores the UTF-16 units in native byte order with a terminating NUL, so "ab" becomes 6 bytes and
// an empty string becomes 2 zero bytes.
std::vector<BYTE> StringBytes(const std::u16string& text) {
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

// An odd trailing byte is dropped by the division, and trailing NULs (the stored terminator) are
// stripped; NULs inside the text are kept.
std::u16string BytesString(const std::vector<BYTE>& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    while (!text.empty() && text.back() == 0) text.pop_back();
    return text;
}

// The stored fields of a printer, in the order they are recorded.
struct Field {
    const char16_t* name;
    std::u16string PrinterSetup::*member;
};
// AddPrinter writes these values in this order, and ReadSetup matches stored value names against
// the same names without regard to case; stored values outside this table are ignored.
constexpr Field kFields[] = {
    {u"Name", &PrinterSetup::name},
    {u"Driver", &PrinterSetup::driver},
    {u"Port", &PrinterSetup::port},
    {u"Share", &PrinterSetup::share},
    {u"Server", &PrinterSetup::server},
    {u"DataFile", &PrinterSetup::dataFile},
    {u"ConfigFile", &PrinterSetup::configFile},
    {u"DriverPath", &PrinterSetup::driverPath},
};

// A printer that is not there is an unknown name; any other failure (a
// damaged or unreadable store) is told as it is.
DWORD PrinterError(LONG rc) {
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PRINTER_NAME : static_cast<DWORD>(rc);
}

// The access rights this machine's users are refused on a printer.
constexpr const char16_t* kDeniedAccess = u"DeniedAccess";

// Fields missing from the store keep whatever setup already held. *denied is cleared only after a
// successful read, and it is taken only from a REG_DWORD of exactly 4 bytes; in any other case it
// stays 0. If two values match one field, the later one wins.
DWORD ReadSetup(const std::u16string& path, PrinterSetup& setup, DWORD* denied = nullptr) {
    std::vector<RegistryValue> values;
    LONG rc = ReadRegistryValues(kSpoolerHive, path.c_str(), values);
    if (rc != ERROR_SUCCESS) return PrinterError(rc);
    if (denied) *denied = 0;
    for (const RegistryValue& v : values) {
        for (const Field& f : kFields)
            if (_wcsicmp(v.name.c_str(), f.name) == 0) setup.*f.member = BytesString(v.data);
        if (denied && _wcsicmp(v.name.c_str(), kDeniedAccess) == 0 && v.type == REG_DWORD &&
            v.data.size() == sizeof(DWORD))
            std::memcpy(denied, v.data.data(), sizeof(DWORD));
    }
    return ERROR_SUCCESS;
}

std::shared_ptr<Printer> Find(HANDLE printer) {
    return LookupHandleAs<Printer>(printer);
}

// Returns the error it sets, for the DWORD-returning calls.
DWORD Done(DWORD error) {
    SetLastError(error);
    return error;
}

// The BOOL form of Done: the caller reads the reason through GetLastError.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Lays strings out behind a fixed part: with a null base only counts.
class Layout {
  public:
    // Offsets count from base, and the strings start right after the fixed part of fixedBytes.
    Layout(BYTE* base, std::size_t fixedBytes) : base_(base), offset_(fixedBytes) {}
    LPWSTR String(const std::u16string& text) {
        return reinterpret_cast<LPWSTR>(Place(text.c_str(), (text.size() + 1) * 2, 2));
    }
    // An empty string gives a null pointer and takes no space.
    LPWSTR StringOrNull(const std::u16string& text) {
        return text.empty() ? nullptr : String(text);
    }
    // Raw data is aligned to 8 bytes, strings to 2. Empty data still gets an aligned position but
    // copies nothing.
    BYTE* Bytes(const std::vector<BYTE>& data) { return Place(data.data(), data.size(), 8); }
    std::size_t Size() const { return offset_; }

  private:
    // Rounds up to the alignment before placing, e.g. offset 13 with align 8 becomes 16. With a
    // null base nothing is written and null is returned, so a counting pass advances exactly as
    // the placing pass does.
    BYTE* Place(const void* data, std::size_t bytes, std::size_t align) {
        offset_ = (offset_ + align - 1) / align * align;
        BYTE* at = base_ ? base_ + offset_ : nullptr;
        if (at && bytes) std::memcpy(at, data, bytes);
        offset_ += bytes;
        return at;
    }
    BYTE* base_;
    std::size_t offset_;
};

// The two-call protocol over a layout function fill(Layout&, BYTE* base).
template <class Fill>
BOOL FillBuffer(BYTE* buffer, DWORD bufferBytes, DWORD* needed, Fill fill) {
    // A null buffer is allowed only with a size of 0, which is the sizing call of the protocol.
    if (!needed || (!buffer && bufferBytes)) return Fail(ERROR_INVALID_PARAMETER);
    Layout count(nullptr, 0);
    fill(count, nullptr);
    *needed = static_cast<DWORD>(count.Size());
    // *needed is already set here, so the caller can retry with that many bytes.
    if (bufferBytes < *needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // The fill function replaces this layout with its own, so the starting offset here does not
    // count.
    Layout place(buffer, 0);
    fill(place, buffer);
    return TRUE;
}

// A level-2 structure of the printer: build fills it from the printer's
// setup, placing its strings behind the fixed part.
template <class Info, class Build>
BOOL GetLevel2(HANDLE printer, DWORD level, BYTE* buffer, DWORD bufferBytes, DWORD* needed,
               Build build) {
    auto p = Find(printer);
    if (!p) return Fail(ERROR_INVALID_HANDLE);
    // The handle is checked before the level, so a bad handle reports ERROR_INVALID_HANDLE
    // whatever level was asked for.
    if (level != 2) return Fail(ERROR_INVALID_LEVEL);
    PrinterSetup setup;
    // The setup is read once and both passes lay it out. A separate sizing call reads the store on
    // its own, so a change in between can make the second call report ERROR_INVALID_BUFFER again.
    if (DWORD rc = ReadSetup(p->path, setup); rc != ERROR_SUCCESS) return Fail(rc);
    return FillBuffer(buffer, bufferBytes, needed, [&](Layout& layout, BYTE* base) {
        // Strings go behind sizeof(Info), and the filled info is copied in afterwards, because its
        // pointers are only known once the strings have been placed.
        Layout strings(base, sizeof(Info));
        Info info{};
        build(setup, strings, info);
        if (base) std::memcpy(base, &info, sizeof info);
        // Hands the string layout back so that Size() counts the fixed part plus every string.
        layout = strings;
    });
}

// Opens the printer's own key: fails once the printer has been removed.
DWORD OpenPrinterKey(HANDLE printer, ScopedKey& key) {
    auto p = Find(printer);
    if (!p) return ERROR_INVALID_HANDLE;
    // Any failure to open the key is reported as an unknown printer, including a key removed after
    // the handle was opened.
    return RegOpenKeyW(kSpoolerHive, p->path.c_str(), key.Out()) == ERROR_SUCCESS
               ? ERROR_SUCCESS
               : ERROR_INVALID_PRINTER_NAME;
}

// "Data\<key>" below the printer's key; empty for a missing key name.
std::u16string DataPath(LPCWSTR keyName) {
    // A null or empty key name gives an empty path, which every caller rejects as
    // ERROR_INVALID_PARAMETER.
    return keyName && *keyName ? u"Data\\" + std::u16string(keyName) : std::u16string();
}

DWORD ErrorOf(LONG rc) {
    // A key deleted under an open handle means its printer was removed.
    return rc == ERROR_KEY_DELETED ? ERROR_INVALID_PRINTER_NAME : static_cast<DWORD>(rc);
}

}  // namespace

bool AddPrinter(const PrinterSetup& setup) {
    std::u16string path = PrinterPath(setup.name);
    if (path.empty()) return Fail(ERROR_INVALID_PRINTER_NAME);
    // Driver and port are required; the other fields may be empty and are still written, each as a
    // 2-byte empty REG_SZ.
    if (setup.driver.empty() || setup.port.empty()) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<RegistryValue> values;
    for (const Field& f : kFields) values.push_back({f.name, REG_SZ, StringBytes(setup.*f.member)});
    LONG rc = WriteRegistryValues(kSpoolerHive, path.c_str(), values, true);
    // The store reports an existing printer key this way.
    if (rc == ERROR_ALREADY_EXISTS) return Fail(ERROR_PRINTER_ALREADY_EXISTS);
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
    return true;
}

bool SetPrinterAccessDenied(const std::u16string& name, DWORD deniedAccess) {
    std::u16string path = PrinterPath(name);
    if (path.empty()) return Fail(ERROR_INVALID_PRINTER_NAME);
    PrinterSetup setup;
    // Reads the setup first, so a name that is not in the store fails as an unknown printer before
    // anything is written.
    if (DWORD rc = ReadSetup(path, setup); rc != ERROR_SUCCESS) return Fail(rc);
    std::vector<BYTE> bytes(sizeof deniedAccess);
    std::memcpy(bytes.data(), &deniedAccess, sizeof deniedAccess);
    LONG rc =
        WriteRegistryValues(kSpoolerHive, path.c_str(), {{kDeniedAccess, REG_DWORD, bytes}}, false);
    if (rc != ERROR_SUCCESS) return Fail(PrinterError(rc));
    return true;
}

bool RemovePrinter(const std::u16string& name) {
    std::u16string path = PrinterPath(name);
    if (path.empty()) return Fail(ERROR_INVALID_PRINTER_NAME);
    // Deletes the whole key, Data subkeys included. Open handles stay registered, but their later
    // calls fail.
    LONG rc = RegDeleteTreeW(kSpoolerHive, path.c_str());
    if (rc != ERROR_SUCCESS) return Fail(PrinterError(rc));
    return true;
}

bool SamePrinterName(std::u16string_view a, std::u16string_view b) {
    const std::u16string first = PrinterPath(std::u16string(a));
    const std::u16string second = PrinterPath(std::u16string(b));
    // Compares the store keys without regard to case, so "LP" and "lp" are one printer; an invalid
    // first name is never equal to anything.
    return !first.empty() && first.size() == second.size() &&
           _wcsicmp(first.c_str(), second.c_str()) == 0;
}

bool ListPrinters(std::vector<PrinterSetup>& printers) {
    printers.clear();
    ScopedKey key;
    LONG rc = RegOpenKeyW(kSpoolerHive, u"Printers", key.Out());
    // No printer was ever installed.
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
    // Holds the longest name PrinterPath accepts, plus its terminator. Enumeration returns the
    // stored key form, with commas, while the Name field comes from the stored value.
    char16_t name[kMaxPrinterNameChars + 1];
    for (DWORD i = 0;; ++i) {
        // Any enumeration error other than the end of the list aborts the listing with that error.
        rc = RegEnumKeyW(key.get(), i, name, kMaxPrinterNameChars + 1);
        if (rc == ERROR_NO_MORE_ITEMS) return true;
        if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
        PrinterSetup setup;
        DWORD read = ReadSetup(u"Printers\\" + std::u16string(name), setup);
        // One removed meanwhile is simply not listed.
        if (read == ERROR_INVALID_PRINTER_NAME) continue;
        if (read != ERROR_SUCCESS) return Fail(read);
        printers.push_back(std::move(setup));
    }
}

std::string DescribeStoreError(DWORD error) {
    const std::string dir = PlatformDir("registry");
    const std::string hive = dir + "/SPOOLER.hive";
    // One message per store failure, naming the hive file or its folder so the user can act on it.
    switch (error) {
        case ERROR_BADDB:
            return "the printer store " + hive +
                   " is damaged and cannot be read; it is left as it is. To start an empty "
                   "store (without the printers it held), move it aside, for example: mv '" +
                   hive + "' '" + hive + ".damaged'";
        case ERROR_ACCESS_DENIED:
            return "the printer store in " + dir +
                   " cannot be opened or written (access denied: the folder is read-only, or "
                   "SPOOLER.hive or SPOOLER.lock is not a file that can be opened)";
        case ERROR_HANDLE_DISK_FULL:
            return "the printer store " + hive + " could not be written (is the disk full?)";
        case ERROR_LOCK_VIOLATION:
            return "the lock of the printer store " + dir + "/SPOOLER.lock cannot be taken";
        default:
            return "the printer store in " + dir + " failed (error " + std::to_string(error) + ")";
    }
}

}  // namespace platform

using namespace platform;

BOOL OpenPrinterW(LPWSTR printerName, HANDLE* printer, PRINTER_DEFAULTSW* defaults) {
    if (!printer) return Fail(ERROR_INVALID_PARAMETER);
    *printer = nullptr;
    std::u16string path = printerName ? PrinterPath(printerName) : std::u16string();
    if (path.empty()) return Fail(ERROR_INVALID_PRINTER_NAME);
    PrinterSetup setup;
    DWORD denied = 0;
    if (DWORD rc = ReadSetup(path, setup, &denied); rc != ERROR_SUCCESS) return Fail(rc);
    // Refused if any requested right is among the denied ones, e.g. denied 0x8 and desired 0xC.
    // With null defaults nothing is checked.
    if (defaults && (defaults->DesiredAccess & denied) != 0) return Fail(ERROR_ACCESS_DENIED);
    *printer = RegisterHandle(std::make_shared<Printer>(path));
    // A null result from RegisterHandle is taken as exhaustion.
    return *printer ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL ClosePrinter(HANDLE printer) {
    // Only printer handles are closed here; any other kind of handle fails as invalid.
    if (!Find(printer)) return Fail(ERROR_INVALID_HANDLE);
    return CloseHandle(printer);
}

BOOL GetPrinterW(HANDLE printer, DWORD level, BYTE* buffer, DWORD bufferBytes, DWORD* needed) {
    return GetLevel2<PRINTER_INFO_2W>(
        printer, level, buffer, bufferBytes, needed,
        [](const PrinterSetup& s, Layout& strings, PRINTER_INFO_2W& info) {
            // Server and share are null when unset, while the other strings are always placed,
            // even when empty. Fields the store does not keep get fixed values.
            info.pServerName = strings.StringOrNull(s.server);
            info.pPrinterName = strings.String(s.name);
            info.pShareName = strings.StringOrNull(s.share);
            info.pPortName = strings.String(s.port);
            info.pDriverName = strings.String(s.driver);
            info.pComment = strings.String(u"");
            info.pLocation = strings.String(u"");
            info.pSepFile = strings.String(u"");
            info.pPrintProcessor = strings.String(u"winprint");
            info.pDatatype = strings.String(u"RAW");
            info.pParameters = strings.String(u"");
            // Shared when a share name is set; network when a server is set, local otherwise.
            info.Attributes =
                (s.share.empty() ? 0 : PRINTER_ATTRIBUTE_SHARED) |
                (s.server.empty() ? PRINTER_ATTRIBUTE_LOCAL : PRINTER_ATTRIBUTE_NETWORK);
            info.Priority = 1;
        });
}

BOOL GetPrinterDriverW(HANDLE printer, LPWSTR, DWORD level, BYTE* buffer, DWORD bufferBytes,
                       DWORD* needed) {
    return GetLevel2<DRIVER_INFO_2W>(
        printer, level, buffer, bufferBytes, needed,
        [](const PrinterSetup& s, Layout& strings, DRIVER_INFO_2W& info) {
            // Version and environment are fixed; the three file names are placed even when empty.
            info.cVersion = 3;
            info.pName = strings.String(s.driver);
            info.pEnvironment = strings.String(u"Windows x64");
            info.pDriverPath = strings.String(s.driverPath);
            info.pDataFile = strings.String(s.dataFile);
            info.pConfigFile = strings.String(s.configFile);
        });
}

DWORD GetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD* type, BYTE* data,
                        DWORD dataBytes, DWORD* needed) {
    std::u16string path = DataPath(keyName);
    // needed is required, and a null data pointer is allowed only with a size of 0.
    if (path.empty() || !needed || (!data && dataBytes)) return Done(ERROR_INVALID_PARAMETER);
    auto p = Find(printer);
    if (!p) return Done(ERROR_INVALID_HANDLE);
    // The key's values in one read of the store (a sheet reads many values
    // as it opens); a removed printer is told from a missing key only when
    // nothing was found.
    std::vector<RegistryValue> values;
    // All values of the key come from a single read of the store.
    const LONG rc = ReadRegistryValues(kSpoolerHive, (p->path + u"\\" + path).c_str(), values);
    if (rc != ERROR_SUCCESS) {
        ScopedKey printerKey;
        // Tells a removed printer from a data key that was never written: only when the printer
        // key itself still opens is the read's own error returned.
        if (DWORD open = OpenPrinterKey(printer, printerKey); open != ERROR_SUCCESS)
            return Done(open);
        return Done(ErrorOf(rc));
    }
    // A null value name matches the value whose name is empty.
    const std::u16string name = valueName ? valueName : u"";
    for (const RegistryValue& v : values) {
        if (_wcsicmp(v.name.c_str(), name.c_str()) != 0) continue;
        if (type) *type = v.type;
        *needed = static_cast<DWORD>(v.data.size());
        if (dataBytes < v.data.size()) return Done(ERROR_MORE_DATA);
        std::copy(v.data.begin(), v.data.end(), data);
        return Done(ERROR_SUCCESS);
    }
    // No matching value: *type and *needed are left as they were.
    return Done(ERROR_FILE_NOT_FOUND);
}

DWORD SetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, BYTE* data,
                        DWORD dataBytes) {
    std::u16string path = DataPath(keyName);
    if (path.empty() || (!data && dataBytes)) return Done(ERROR_INVALID_PARAMETER);
    ScopedKey printerKey;
    if (DWORD rc = OpenPrinterKey(printer, printerKey); rc != ERROR_SUCCESS) return Done(rc);
    ScopedKey key;
    // The Data subkey is created on the first write, so setting a value under a new key name
    // works.
    LONG rc = RegCreateKeyW(printerKey.get(), path.c_str(), key.Out());
    if (rc == ERROR_SUCCESS) rc = RegSetValueExW(key.get(), valueName, 0, type, data, dataBytes);
    return Done(ErrorOf(rc));
}

DWORD DeletePrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName) {
    std::u16string path = DataPath(keyName);
    if (path.empty()) return Done(ERROR_INVALID_PARAMETER);
    ScopedKey printerKey;
    if (DWORD rc = OpenPrinterKey(printer, printerKey); rc != ERROR_SUCCESS) return Done(rc);
    ScopedKey key;
    LONG rc = RegOpenKeyW(printerKey.get(), path.c_str(), key.Out());
    // A missing key or value is reported as the registry reports it.
    if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(key.get(), valueName);
    return Done(ErrorOf(rc));
}

DWORD GetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD* type, BYTE* data, DWORD dataBytes,
                      DWORD* needed) {
    // The three calls without Ex all use the PrinterDriverData key.
    return GetPrinterDataExW(printer, kDriverDataKey, valueName, type, data, dataBytes, needed);
}

DWORD SetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD type, BYTE* data, DWORD dataBytes) {
    return SetPrinterDataExW(printer, kDriverDataKey, valueName, type, data, dataBytes);
}

DWORD DeletePrinterDataW(HANDLE printer, LPWSTR valueName) {
    return DeletePrinterDataExW(printer, kDriverDataKey, valueName);
}

DWORD EnumPrinterDataExW(HANDLE printer, LPCWSTR keyName, BYTE* values, DWORD valuesBytes,
                         DWORD* needed, DWORD* count) {
    std::u16string path = DataPath(keyName);
    if (path.empty() || !needed || !count || (!values && valuesBytes))
        return Done(ERROR_INVALID_PARAMETER);
    *count = 0;
    ScopedKey printerKey;
    if (DWORD rc = OpenPrinterKey(printer, printerKey); rc != ERROR_SUCCESS) return Done(rc);
    std::vector<RegistryValue> found;
    // Read relative to the opened printer key, not through its path.
    LONG rc = ReadRegistryValues(printerKey.get(), path.c_str(), found);
    if (rc != ERROR_SUCCESS) return Done(ErrorOf(rc));
    auto fill = [&](Layout& layout, BYTE* base) {
        // The array of entries comes first and the names and data follow it, e.g. for two values:
        // entry0, entry1, name0, data0, name1, data1.
        std::size_t arrayBytes = found.size() * sizeof(PRINTER_ENUM_VALUESW);
        Layout after(base, arrayBytes);
        for (std::size_t i = 0; i < found.size(); ++i) {
            PRINTER_ENUM_VALUESW entry{};
            entry.pValueName = after.String(found[i].name);
            // A byte count that includes the terminator: "Size" gives 10.
            entry.cbValueName = static_cast<DWORD>((found[i].name.size() + 1) * 2);
            entry.dwType = found[i].type;
            entry.pData = after.Bytes(found[i].data);
            entry.cbData = static_cast<DWORD>(found[i].data.size());
            // The entry is written only after its strings are placed, because its pointers come
            // from them.
            if (base) std::memcpy(base + i * sizeof entry, &entry, sizeof entry);
        }
        layout = after;
    };
    if (!FillBuffer(values, valuesBytes, needed, fill)) {
        // FillBuffer reports a short buffer as ERROR_INSUFFICIENT_BUFFER, and this call turns it
        // into ERROR_MORE_DATA. *needed is already set, and *count stays 0.
        return Done(GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_MORE_DATA : GetLastError());
    }
    *count = static_cast<DWORD>(found.size());
    return Done(ERROR_SUCCESS);
}

DWORD DeletePrinterKeyW(HANDLE printer, LPCWSTR keyName) {
    std::u16string path = DataPath(keyName);
    if (path.empty()) return Done(ERROR_INVALID_PARAMETER);
    ScopedKey printerKey;
    if (DWORD rc = OpenPrinterKey(printer, printerKey); rc != ERROR_SUCCESS) return Done(rc);
    // Removes the key with all its values and subkeys.
    return Done(ErrorOf(RegDeleteTreeW(printerKey.get(), path.c_str())));
}
