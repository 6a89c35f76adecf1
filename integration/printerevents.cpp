#include "integration/printerevents.h"

#include <cstring>
#include <new>
#include <string_view>

#include "integration/portinfo.h"
#include "integration/prnregutil.h"
#include "model/callcontext.h"
#include "model/regutil.h"
#include "platform/base/text.h"
#include "platform/base/wstr.h"
#include "platform/print/com.h"
#include "platform/print/events.h"
#include "platform/rpc/uuid.h"
#include "settings/stores.h"

namespace integration {
namespace {

constexpr std::u16string_view kPropsRoot = u"Software\\QZX\\PrinterProps\\";
constexpr std::u16string_view kLedgerRoot = u"Software\\QZX\\Task Ledger\\Driver\\";
constexpr const char16_t* kValidationKey = u"ValidationKey";
constexpr const char16_t* kMachineWatermarks =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Watermark";
constexpr std::size_t kPpdPrefixChars = 8;
constexpr std::size_t kHostChars = 512;

std::u16string_view View(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

bool SetPrinterString(HANDLE printer, const char16_t* name, std::u16string_view text) {
    std::u16string value(text);
    return SetPrinterDataW(
               printer, const_cast<char16_t*>(name), REG_SZ, reinterpret_cast<BYTE*>(value.data()),
               static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" of hex digits.
bool IsGuidText(std::u16string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-'
                 : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                     (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

bool IsBracedGuid(std::u16string_view text) {
    return text.size() == 38 && text.front() == u'{' && text.back() == u'}' &&
           IsGuidText(text.substr(1, 36));
}

bool IsListMember(const PrinterInfo2& info, const char16_t* printerName) {
    if (!info || !info->pServerName || !info->pPortName || !printerName) return false;
    return std::u16string(info->pServerName) + u"\\" + info->pPortName == printerName;
}

// The printer's storage path ("PrinterStorage"), printer list ("PrinterList")
// or cross-reference list ("CrossRefList") as kept in its data, only when it
// is the path its driver name and printer id give: a value a user changed
// never names a key to open or delete.
std::unique_ptr<char16_t[]> ReadCheckedPath(HANDLE printer, const char16_t* valueName) {
    std::unique_ptr<char16_t[]> value = ReadPrinterString(printer, valueName);
    if (!value) return nullptr;
    PrinterInfo2 info = GetPrinterInfo2(printer);
    if (!info || !IsPlainKeyName(View(info->pDriverName))) return nullptr;
    std::u16string expected = DriverStorageRoot(info->pDriverName);
    const std::u16string_view name = valueName;
    if (name == u"PrinterList") {
        expected += u"\\Ptr";
    } else if (name == u"CrossRefList") {
        expected += u"\\XID";
    } else {
        std::unique_ptr<char16_t[]> id = ReadPrinterString(printer, u"PrinterID");
        if (!id || !IsGuidText(id.get())) return nullptr;
        expected += u"\\XID\\{" + std::u16string(id.get()) + u"}";
    }
    return expected == value.get() ? std::move(value) : nullptr;
}

// The first 8 characters of the PPD's file name.
std::u16string PpdPrefix(const char16_t* ppdPath) {
    const std::u16string_view path = View(ppdPath);
    const std::size_t slash = path.find_last_of(u"\\/");
    const std::u16string_view file =
        slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    return std::u16string(file.substr(0, kPpdPrefixChars));
}

// Whether a printer other than this one has a PPD of the same prefix (file
// names compare ignoring the case of ASCII letters).
bool PrefixSharedByOtherPrinter(const char16_t* printerName, const std::u16string& prefix) {
    std::vector<platform::PrinterSetup> printers;
    if (!platform::ListPrinters(printers)) return true;  // unknown: keep the pages' tree
    for (const auto& p : printers) {
        if (platform::SamePrinterName(p.name, View(printerName))) continue;
        const std::u16string other = PpdPrefix(p.dataFile.c_str());
        if (!other.empty() && _wcsicmp(other.c_str(), prefix.c_str()) == 0) return true;
    }
    return false;
}

// Printer deletion: the pages' HKCU tree of the PPD goes when no other
// printer uses it, this printer's storage is released; the driver's tree and
// the other printers' entries stay.
void DeletePrinterStorage(HANDLE printer, const char16_t* printerName, const char16_t* ppdPath) {
    const std::u16string prefix = PpdPrefix(ppdPath);
    const std::u16string ledger = std::u16string(kLedgerRoot) + prefix;
    model::GPRegUtil hold(HKEY_CURRENT_USER, ledger.c_str());
    // Without the registry mutex another process may be registering the
    // printer at this moment: its storage stays as it is.
    if (!hold.Held()) return;
    if (IsPlainKeyName(prefix) && !PrefixSharedByOtherPrinter(printerName, prefix))
        model::GPRegUtil::DeleteKeyTree(HKEY_CURRENT_USER, ledger.c_str());
    UnregisterPrinterStorage(printer, printerName);
}

// ERROR_SUCCESS when the key is there, ERROR_FILE_NOT_FOUND when it is not,
// another error when that could not be read.
LONG KeyState(HKEY root, const char16_t* path) {
    platform::ScopedKey key;
    return RegOpenKeyW(root, path, key.Out());
}

// ERROR_SUCCESS when the value is there, ERROR_FILE_NOT_FOUND when it (or
// its key) is not, another error when that could not be read.
LONG ValueState(HKEY root, const char16_t* path, const char16_t* name) {
    platform::ScopedKey key;
    if (const LONG rc = RegOpenKeyW(root, path, key.Out()); rc != ERROR_SUCCESS) return rc;
    DWORD bytes = 0;
    return RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, &bytes);
}

// The printer's storage path when the entry there records this printer as
// its owner: the path in the printer's data is the user's to change, the
// entry's "PrinterNm" is not, so a printer never takes another's entry. An
// event may name the printer in any case of its letters, as the store does.
std::unique_ptr<char16_t[]> OwnStoragePath(HANDLE printer, const char16_t* printerName) {
    std::unique_ptr<char16_t[]> storage = ReadCheckedPath(printer, u"PrinterStorage");
    if (!storage || !printerName) return nullptr;
    PrnRegUtil entry(HKEY_LOCAL_MACHINE, storage.get());
    std::unique_ptr<char16_t[]> owner = entry.ReadString(u"PrinterNm", nullptr);
    return owner && platform::SamePrinterName(owner.get(), printerName) ? std::move(storage)
                                                                        : nullptr;
}

// Whether the printer of that name is alive and keeps the storage as its own.
bool OwnerHoldsStorage(const char16_t* owner, const char16_t* storage) {
    ScopedPrinter printer(owner);
    if (!printer.get()) return false;
    std::unique_ptr<char16_t[]> path = ReadCheckedPath(printer.get(), u"PrinterStorage");
    return path && View(path.get()) == View(storage);
}

std::vector<std::u16string> SubkeyNames(HKEY key) {
    std::vector<std::u16string> names;
    DWORD count = 0, longest = 0;
    if (!key || RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    std::vector<char16_t> name(longest + 1);
    for (DWORD i = 0; i < count; ++i)
        if (RegEnumKeyW(key, i, name.data(), longest + 1) == ERROR_SUCCESS)
            names.emplace_back(name.data());
    return names;
}

}  // namespace

ScopedPrinter::ScopedPrinter(const char16_t* name) {
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!name || !OpenPrinterW(const_cast<char16_t*>(name), &printer_, &defaults))
        printer_ = nullptr;
}

bool IsPlainKeyName(std::u16string_view name) {
    return !name.empty() && name != u"." && name != u".." &&
           name.find(u'\\') == std::u16string_view::npos;
}

std::u16string DriverStorageRoot(std::u16string_view driver) {
    return std::u16string(kPropsRoot) + std::u16string(driver);
}

std::unique_ptr<char16_t[]> NewGuidString() {
    UUID uuid;
    RPC_WSTR text = nullptr;
    if (UuidCreate(&uuid) != RPC_S_OK || UuidToStringW(&uuid, &text) != RPC_S_OK) return nullptr;
    const std::size_t length = platform::Wcslen(text);
    std::unique_ptr<char16_t[]> copy(new (std::nothrow) char16_t[length + 1]);
    if (copy) std::memcpy(copy.get(), text, (length + 1) * sizeof(char16_t));
    RpcStringFreeW(&text);
    return copy;
}

std::unique_ptr<char16_t[]> ReadPrinterString(HANDLE printer, const char16_t* valueName) {
    DWORD type = 0, needed = 0;
    char16_t* name = const_cast<char16_t*>(valueName);
    if (GetPrinterDataW(printer, name, &type, nullptr, 0, &needed) != ERROR_MORE_DATA)
        return nullptr;
    const DWORD chars = needed / 2 + 2;
    std::unique_ptr<char16_t[]> text(new (std::nothrow) char16_t[chars]());
    if (!text ||
        GetPrinterDataW(printer, name, &type, reinterpret_cast<BYTE*>(text.get()),
                        chars * sizeof(char16_t), &needed) != ERROR_SUCCESS ||
        type != REG_SZ)
        return nullptr;
    return text;
}

PrinterInfo2 GetPrinterInfo2(HANDLE printer) {
    PrinterInfo2 info;
    DWORD needed = 0;
    if (GetPrinterW(printer, 2, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(PRINTER_INFO_2W))
        return info;
    const std::size_t units = (needed + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    std::unique_ptr<std::max_align_t[]> bytes(new (std::nothrow) std::max_align_t[units]);
    if (bytes && GetPrinterW(printer, 2, reinterpret_cast<BYTE*>(bytes.get()), needed, &needed))
        info.bytes_ = std::move(bytes);
    return info;
}

std::u16string PrinterNameToKeyName(const char16_t* printerName) {
    std::u16string key;
    if (!printerName || !*printerName) return key;
    std::string bytes;
    const int length = static_cast<int>(platform::Wcslen(printerName));
    BOOL lossy = FALSE;
    int size = WideCharToMultiByte(CP_ACP, 0, printerName, length, nullptr, 0, nullptr, &lossy);
    const bool utf8 = lossy || View(printerName).find(u'\uFEFF') != std::u16string_view::npos;
    if (utf8) {
        bytes = "\xEF\xBB\xBF" + platform::Utf16ToUtf8(View(printerName));
    } else if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_ACP, 0, printerName, length, bytes.data(), size, nullptr, nullptr);
    }
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    for (unsigned char byte : bytes) {
        key += kHex[byte >> 4];
        key += kHex[byte & 0xF];
    }
    return key;
}

std::u16string KeyNameToPrinterName(const char16_t* keyName) {
    const std::u16string_view hex = View(keyName);
    if (hex.empty() || hex.size() % 2 != 0) return {};
    std::string bytes;
    auto digit = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes += static_cast<char>(high * 16 + low);
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return platform::Utf8ToUtf16(bytes.substr(3));
    const int size =
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string name(static_cast<std::size_t>(size > 0 ? size : 0), u'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), name.data(),
                            size);
    return name;
}

HRESULT OnPrinterEvent(const char16_t* printerName, INT event, DWORD /*flags*/,
                       std::intptr_t /*lParam*/) {
    ScopedPrinter printer(printerName);
    if (!printer.get()) return S_FALSE;
    model::GeneralInfo<IUnknown> info(printer.get(), nullptr);
    switch (event) {
        case PRINTER_EVENT_INITIALIZE:
            InitPrinterStorage(printer.get());
            RegisterPrinterConnection(printer.get(), printerName, 1);
            break;
        case PRINTER_EVENT_DELETE:
            DeletePrinterStorage(printer.get(), printerName, info.GetDataFile());
            break;
        case PRINTER_EVENT_CACHE_REFRESH:
            RegisterPrinterConnection(printer.get(), printerName, 0);
            break;
        case PRINTER_EVENT_CACHE_DELETE:
            UnregisterPrinterStorage(printer.get(), printerName);
            break;
        default:
            break;
    }
    return S_OK;
}

void InitPrinterStorage(HANDLE printer) {
    // One initialisation at a time in every process, so a printer initialised
    // from two places at once gets one identity.
    model::GPRegUtil hold(nullptr, nullptr);
    if (!hold.Held()) return;
    settings::CUserStore machine(HKEY_LOCAL_MACHINE, kMachineWatermarks, 0);
    settings::CAdminStore copy(printer, u"Watermark", 0);
    std::unique_ptr<char16_t[]> id = NewGuidString();
    // Only a printer without the value is new: one whose value could not be
    // read keeps the identity it has.
    DWORD type = 0, needed = 0;
    if (GetPrinterDataW(printer, const_cast<char16_t*>(u"PrinterStorage"), &type, nullptr, 0,
                        &needed) != ERROR_FILE_NOT_FOUND)
        return;
    PrinterInfo2 info = GetPrinterInfo2(printer);
    // A driver name that is no plain key name gets no storage: its paths
    // would reach outside the driver's tree.
    if (!info || !id || !IsPlainKeyName(View(info->pDriverName))) return;
    const std::u16string root = DriverStorageRoot(info->pDriverName);
    std::u16string server = info->pServerName ? info->pServerName : u"(null)";

    // "PrinterStorage" says the printer is initialised: it is written last
    // and only when everything before it was, so a process killed or a write
    // failed on the way leaves a printer that the next initialisation takes
    // up from the start, never one whose lists are missing for good.
    bool written = SetPrinterString(printer, u"PrinterID", id.get());
    written = SetPrinterString(printer, u"PrinterList", root + u"\\Ptr") && written;
    written = SetPrinterString(printer, u"CrossRefList", root + u"\\XID") && written;

    const std::size_t bar = server.rfind(u'|');
    if (bar != std::u16string::npos) server.erase(0, bar + 1);
    CPortInfo port(printer);
    char16_t host[kHostChars] = {}, queue[kHostChars] = {};
    written = SetPrinterString(printer, u"QZTwoWayServer",
                               port.ResolveServerHost(host, kHostChars, queue, kHostChars)
                                   ? std::u16string_view(host)
                                   : std::u16string_view(server)) &&
              written;
    written =
        SetPrinterString(printer, u"IsZarnaServer", IsLocalControllerService() ? u"1" : u"0") &&
        written;

    // Only a machine without the list has no watermarks: a list that could
    // not be read (a damaged hive, a failed read) is no empty one, and leaves
    // the printer for the next initialisation to give it its copy.
    const bool read =
        machine.Load() || KeyState(HKEY_LOCAL_MACHINE, kMachineWatermarks) == ERROR_FILE_NOT_FOUND;
    copy.AssignEntries(&machine);
    // A machine without watermarks has nothing to copy (and the printer no
    // key to save into).
    written = read && (copy.GetCount() == 0 || copy.Save()) && written;
    if (written) SetPrinterString(printer, u"PrinterStorage", root + u"\\XID\\{" + id.get() + u"}");
}

void RegisterPrinterConnection(HANDLE printer, const char16_t* printerName, int raiseCount) {
    if (IsListMember(GetPrinterInfo2(printer), printerName))
        AddPrinterListEntry(printer, printerName);
    else
        AddClientConnection(printer, printerName, raiseCount);
}

void AddPrinterListEntry(HANDLE printer, const char16_t* printerName) {
    std::unique_ptr<char16_t[]> list = ReadCheckedPath(printer, u"PrinterList");
    const std::u16string keyName = PrinterNameToKeyName(printerName);
    if (!list || keyName.empty()) return;
    const std::u16string path = std::u16string(list.get()) + u"\\" + keyName;
    PrnRegUtil key(HKEY_LOCAL_MACHINE, path.c_str());
    key.Create();
}

void AddClientConnection(HANDLE printer, const char16_t* printerName, int raiseCount) {
    std::unique_ptr<char16_t[]> storage = ReadCheckedPath(printer, u"PrinterStorage");
    std::unique_ptr<char16_t[]> list = ReadCheckedPath(printer, u"PrinterList");
    std::vector<std::u16string> stale;
    CollectStaleStorages(printer, stale);
    PurgeStaleStorages(stale);
    if (!storage || !list || !printerName) return;

    PrnRegUtil entry(HKEY_LOCAL_MACHINE, storage.get());
    if (!entry.Held()) return;
    // The owner is recorded before anything else: an entry that names
    // another printer is not this one's (its path in the printer data is the
    // user's to change), and an entry cut short anywhere after still names
    // the printer whose client key goes with it. Only a value that is not
    // there is written: one that could not be read leaves the connection.
    const LONG named = ValueState(HKEY_LOCAL_MACHINE, storage.get(), u"PrinterNm");
    std::unique_ptr<char16_t[]> owner = entry.ReadString(u"PrinterNm", nullptr);
    if (named == ERROR_SUCCESS
            ? !owner || !platform::SamePrinterName(owner.get(), printerName)
            : named != ERROR_FILE_NOT_FOUND || !entry.WriteString(u"PrinterNm", printerName))
        return;
    const std::u16string validation = std::u16string(storage.get()) + u"\\" + kValidationKey;
    model::GPRegUtil::CreateKey(HKEY_LOCAL_MACHINE, validation.c_str());
    if (raiseCount) entry.Increment(u"ClientConnections");
    const LONG hasClient = ValueState(HKEY_LOCAL_MACHINE, storage.get(), u"ClientID");
    std::unique_ptr<char16_t[]> clientId = entry.ReadString(u"ClientID", nullptr);
    if (hasClient == ERROR_SUCCESS ? !clientId : hasClient != ERROR_FILE_NOT_FOUND) return;
    if (!clientId) {
        std::unique_ptr<char16_t[]> guid = NewGuidString();
        if (!guid) return;
        const std::u16string braced = u"{" + std::u16string(guid.get()) + u"}";
        // An entry that has a client id is complete: a process killed before
        // it leaves one that the next connection completes.
        if (entry.WriteString(u"ClientID", braced.c_str()))
            SetPrinterString(printer, u"ClientID", braced);
        return;
    }
    // The entry's client id is the one that counts: a printer whose own copy
    // was lost or changed gets it back.
    std::unique_ptr<char16_t[]> own = ReadPrinterString(printer, u"ClientID");
    if (!own || View(own.get()) != View(clientId.get()))
        SetPrinterString(printer, u"ClientID", clientId.get());
}

void UnregisterPrinterStorage(HANDLE printer, const char16_t* printerName) {
    bool invalidate = false;
    if (IsListMember(GetPrinterInfo2(printer), printerName)) {
        // A connection shares the entry of the printer it connects to: the
        // entry goes only with its last reference, never while its owner
        // still keeps it.
        std::unique_ptr<char16_t[]> storage = ReadCheckedPath(printer, u"PrinterStorage");
        std::unique_ptr<char16_t[]> owner = RemovePrinterListEntry(printerName);
        invalidate = owner && (platform::SamePrinterName(owner.get(), printerName) ||
                               !OwnerHoldsStorage(owner.get(), storage.get()));
    } else {
        // Any other printer releases only the entry that records it.
        invalidate = OwnStoragePath(printer, printerName) != nullptr;
    }
    if (invalidate) InvalidateStorage(printer);
    std::vector<std::u16string> stale;
    CollectStaleStorages(printer, stale);
    PurgeStaleStorages(stale);
}

std::unique_ptr<char16_t[]> RemovePrinterListEntry(const char16_t* printerName) {
    ScopedPrinter printer(printerName);
    if (!printer.get()) return nullptr;
    std::unique_ptr<char16_t[]> list = ReadCheckedPath(printer.get(), u"PrinterList");
    std::unique_ptr<char16_t[]> storage = ReadCheckedPath(printer.get(), u"PrinterStorage");
    const std::u16string keyName = PrinterNameToKeyName(printerName);
    if (!list || keyName.empty()) return nullptr;
    const std::u16string path = std::u16string(list.get()) + u"\\" + keyName;
    DeleteKeyTreeAsSpooler(HKEY_LOCAL_MACHINE, path.c_str());
    if (!storage || IsStorageReferenced(list.get(), storage.get())) return nullptr;
    PrnRegUtil entry(HKEY_LOCAL_MACHINE, storage.get());
    return entry.ReadString(u"PrinterNm", nullptr);
}

void InvalidateStorage(HANDLE printer) {
    std::unique_ptr<char16_t[]> storage = ReadCheckedPath(printer, u"PrinterStorage");
    if (!storage) return;
    const std::u16string validation = std::u16string(storage.get()) + u"\\" + kValidationKey;
    DeleteKeyTreeAsSpooler(HKEY_LOCAL_MACHINE, validation.c_str());
    DeleteValueAsSpooler(HKEY_LOCAL_MACHINE, storage.get(), u"Invalid");
    DeleteValueAsSpooler(HKEY_LOCAL_MACHINE, storage.get(), u"Valid");
}

void CollectStaleStorages(HANDLE printer, std::vector<std::u16string>& stale) {
    std::unique_ptr<char16_t[]> xref = ReadCheckedPath(printer, u"CrossRefList");
    if (!xref) return;
    PrnRegUtil entries(HKEY_LOCAL_MACHINE, xref.get());
    for (const std::u16string& name : SubkeyNames(entries.Key())) {
        if (!IsPlainKeyName(name)) continue;
        const std::u16string path = std::u16string(xref.get()) + u"\\" + name;
        const std::u16string validation = path + u"\\" + kValidationKey;
        PrnRegUtil valid(HKEY_LOCAL_MACHINE, validation.c_str());
        if (!valid.Key()) stale.push_back(path);
    }
}

void PurgeStaleStorages(std::vector<std::u16string>& stale) {
    for (const std::u16string& path : stale) {
        PrnRegUtil entry(HKEY_LOCAL_MACHINE, path.c_str());
        if (!entry.Key()) continue;
        // Registered again since it was collected (by another process): it stays.
        platform::ScopedKey validation;
        if (RegOpenKeyW(entry.Key(), kValidationKey, validation.Out()) == ERROR_SUCCESS) continue;
        std::unique_ptr<char16_t[]> clientId = entry.ReadString(u"ClientID", nullptr);
        std::unique_ptr<char16_t[]> owner = entry.ReadString(u"PrinterNm", nullptr);
        // The stale entry itself goes, with the printer-data key it names:
        // a printer made again under the owner's name keeps its new storage.
        model::GPRegUtil::DeleteKeyTree(HKEY_LOCAL_MACHINE, path.c_str());
        if (!owner || !clientId || !IsBracedGuid(clientId.get())) continue;
        ScopedPrinter printer(owner.get());
        if (printer.get()) DeletePrinterKeyW(printer.get(), clientId.get());
    }
    stale.clear();
}

void DeleteClientStorage(HANDLE printer) {
    PrinterInfo2 info = GetPrinterInfo2(printer);
    std::unique_ptr<char16_t[]> storage =
        info ? OwnStoragePath(printer, info->pPrinterName) : nullptr;
    if (!storage) return;
    PrnRegUtil entry(HKEY_LOCAL_MACHINE, storage.get());
    std::unique_ptr<char16_t[]> clientId = entry.ReadString(u"ClientID", nullptr);
    if (!clientId || !IsBracedGuid(clientId.get())) return;
    model::GPRegUtil::DeleteKeyTree(HKEY_LOCAL_MACHINE, storage.get());
    DeletePrinterKeyW(printer, clientId.get());
}

bool IsStorageReferenced(const char16_t* listPath, const char16_t* storagePath) {
    if (!listPath || !storagePath) return false;
    PrnRegUtil list(HKEY_LOCAL_MACHINE, listPath);
    for (const std::u16string& keyName : SubkeyNames(list.Key())) {
        const std::u16string name = KeyNameToPrinterName(keyName.c_str());
        if (name.empty()) break;
        ScopedPrinter printer(name.c_str());
        if (!printer.get()) continue;
        std::unique_ptr<char16_t[]> storage = ReadCheckedPath(printer.get(), u"PrinterStorage");
        if (storage && View(storage.get()) == View(storagePath)) return true;
    }
    return false;
}

}  // namespace integration
