// qzx-printers: installs, removes and lists the printers of this machine (the
// spooler's store under the platform root), and plays the spooler's side of
// the UI plug-in's printer and driver events: each command is one process,
// as the spooler's event calls come in one.
//
//   qzx-printers add NAME --driver D --port P --ppd PATH [--config PATH]
//                         [--share S] [--server S] [--driver-path PATH]
//                         [--cache-of PRINTER] [--no-event]
//       installs the printer and raises its initialisation (failing when the
//       printer is left without its storage); --cache-of first
//       copies the printer data of PRINTER, as a client caches the data of the
//       server's printer it connects to; --no-event installs it alone
//   qzx-printers remove NAME [--no-event]
//       raises the printer's deletion and removes it (a printer whose own
//       storage entry the event left stays, and the tool fails); --no-event removes it
//       alone, as when the spooler's call never reached the plug-in
//   qzx-printers list
//   qzx-printers event NAME init|delete|cache-refresh|cache-delete|invalidate
//       invalidate: only the first step of a release (the storage entry loses
//       its validation mark), as an event cut short leaves it
//   qzx-printers driver-event init|delete|other --level 1|2|3 --driver D [--ppd PATH]
//       the driver event with that level's driver information; after an
//       installation the files of the archive folder are listed
//   qzx-printers show NAME            the printer's storage, client id and server
//   qzx-printers set-data NAME [--key K] VALUE TEXT
//       a printer-data text, as any user of the printer may set one; the key
//       "@client" is the one the printer's client id names (its driver
//       properties)
//   qzx-printers dump [--guids FILE]  the printer storage as text; FILE keeps
//                                     the GUIDs' numbers from dump to dump
//
// The events go to the UI plug-in as the spooler sends them: its library is
// loaded, its object made through DllGetClassObject with the OEM UI class id,
// and its PrinterEvent or DriverEvent called. The plug-in is the one built
// with this tool, or the library QZX_UI_PLUGIN names.
//
// An event command fails when the event left a switch to the spooler's
// identity undone ("spoolss.dll" beside the program records them).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "integration/driverevents.h"
#include "integration/printerevents.h"
#include "peers/coredriver/pluginmodule.h"
#include "peers/printers/dump.h"
#include "peers/spoolss/spoolss.h"
#include "platform/base/text.h"
#include "platform/kernel/file.h"
#include "platform/kernel/folder.h"
#include "platform/kernel/module.h"
#include "platform/kernel/registry.h"
#include "platform/print/com.h"
#include "platform/print/events.h"
#include "platform/print/oemui.h"
#include "platform/print/spooler.h"

namespace {

constexpr char kUsage[] =
    "usage: qzx-printers add NAME --driver D --port P --ppd PATH [--config PATH]\n"
    "                        [--share S] [--server S] [--driver-path PATH]\n"
    "                        [--cache-of PRINTER] [--no-event]\n"
    "       qzx-printers remove NAME [--no-event]\n"
    "       qzx-printers list\n"
    "       qzx-printers event NAME init|delete|cache-refresh|cache-delete|invalidate\n"
    "       qzx-printers driver-event init|delete|other --level N --driver D [--ppd PATH]\n"
    "       qzx-printers show NAME\n"
    "       qzx-printers set-data NAME [--key K] VALUE TEXT\n"
    "       qzx-printers dump [--guids FILE]\n"
    "       qzx-printers --help\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Help() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "\nInstalls, removes and lists the printers of the state root $QZX_ROOT (the\n"
        "spooler's store), and plays the spooler's printer and driver events to the\n"
        "UI plug-in (the one built with this tool, or the library QZX_UI_PLUGIN names).\n"
        "  add           installs the printer: its PPD (--ppd) is the driver's data\n"
        "                file, --config its configuration file (the model's image\n"
        "                module beside the PPD), --port its port (IP_<address> for a\n"
        "                printer on a print server); then raises its initialisation\n"
        "                (--no-event: none); --cache-of first copies the printer data\n"
        "                of another printer, as a client of a server's printer does\n"
        "  remove        raises the printer's deletion and removes it\n"
        "  list, show    the printers; one printer's storage, client id and server\n"
        "  event         one printer event; invalidate: only a release's first step\n"
        "  driver-event  the driver event with that level's driver information\n"
        "  set-data      a printer-data text (--key @client: the driver properties)\n"
        "  dump          the printer storage as text (--guids FILE keeps GUID numbers)\n"
        "A printer of the sample model, for qzx-pshost and qzx-uihost: its PPD in a\n"
        "folder DIR holding the built model's files (build/samples/zarna/QZXZARNA.*,\n"
        "QZXZARNARes.xml and QZXFONTS.INC):\n"
        "  qzx-printers add \"Zarna Desk\" --driver \"QZX Zarna PS\" --port LPT1: \\\n"
        "      --ppd DIR/QZXZARNA.PPD --config DIR/QZXZARNA.DLL\n"
        "Exit status: 0 when done, 1 when it failed (saying why), 2 for bad usage.\n",
        stdout);
    return 0;
}

// The spooler's identity switches of this process, checked after an event.
class SpoolerSwitches {
  public:
    SpoolerSwitches() : spoolss_(LoadLibraryW(u"spoolss.dll")) {}
    ~SpoolerSwitches() {
        if (spoolss_) FreeLibrary(spoolss_);
    }
    SpoolerSwitches(const SpoolerSwitches&) = delete;
    SpoolerSwitches& operator=(const SpoolerSwitches&) = delete;
    bool Balanced() const {
        auto balanced = spoolss_ ? reinterpret_cast<QzxSpoolssBalancedFn>(
                                       GetProcAddress(spoolss_, "QzxSpoolssBalanced"))
                                 : nullptr;
        return !balanced || balanced() == 1;
    }

  private:
    HMODULE spoolss_;
};

// The UI plug-in's object for one event, released and its library let go
// afterwards, as the spooler holds it.
class UiPlugin {
  public:
    UiPlugin() {
        const char* given = std::getenv("QZX_UI_PLUGIN");
#ifdef QZX_UI_PLUGIN
        if (given == nullptr || *given == 0) given = QZX_UI_PLUGIN;
#endif
        if (given == nullptr || *given == 0) {
            error_ = "no UI plug-in (QZX_UI_PLUGIN)";
            return;
        }
        module_ = peers::LoadPluginModule(platform::Utf8ToUtf16(given), &error_);
        if (module_ == nullptr) return;
        auto getClass =
            reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(module_, "DllGetClassObject"));
        IClassFactory* factory = nullptr;
        if (FAILED(getClass(CLSID_OEMUI, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
            factory == nullptr) {
            error_ = "the plug-in serves no OEM UI class";
            return;
        }
        if (FAILED(factory->CreateInstance(nullptr, IID_IPrintOemUI,
                                           reinterpret_cast<void**>(&object_)))) {
            object_ = nullptr;
        }
        factory->Release();
        if (object_ == nullptr) error_ = "the plug-in makes no IPrintOemUI object";
    }
    ~UiPlugin() {
        if (object_ != nullptr) object_->Release();
        peers::UnloadPluginModule(module_);
    }
    UiPlugin(const UiPlugin&) = delete;
    UiPlugin& operator=(const UiPlugin&) = delete;

    IPrintOemUI* get() const {
        return object_;
    }
    // Said once, on stderr, when there is no object.
    bool Usable() const {
        if (object_ == nullptr) std::fprintf(stderr, "qzx-printers: %s\n", error_.c_str());
        return object_ != nullptr;
    }

  private:
    HMODULE module_ = nullptr;
    IPrintOemUI* object_ = nullptr;
    std::string error_;
};

// What the printer's events left of its storage: whether it is registered
// (initialised, with its list key or its own entry, valid, counted and
// complete),
// whether its own entry is still there, and whether all of that could be
// read.
struct StorageState {
    bool registered = false;
    bool ownEntry = false;
    bool known = true;
    DWORD error = ERROR_SUCCESS;  // why it is not known
};

StorageState ReadStorageState(const std::u16string& name) {
    StorageState state;
    integration::ScopedPrinter printer(name.c_str());
    const auto unknown = [&state](DWORD error) {
        state.known = false;
        state.error = error;
    };
    if (!printer.get()) {
        if (GetLastError() != ERROR_INVALID_PRINTER_NAME) unknown(GetLastError());
        return state;
    }
    // A value's text; empty when it is not there, and then an error other
    // than its absence makes the state unknown.
    auto text = [&](const char16_t* value) {
        std::unique_ptr<char16_t[]> read = integration::ReadPrinterString(printer.get(), value);
        if (read) return std::u16string(read.get());
        DWORD type = 0, needed = 0;
        const DWORD rc = GetPrinterDataW(printer.get(), const_cast<char16_t*>(value), &type,
                                         nullptr, 0, &needed);
        if (rc != ERROR_FILE_NOT_FOUND) unknown(rc);
        return std::u16string();
    };
    const std::u16string storage = text(u"PrinterStorage"), list = text(u"PrinterList");
    if (storage.empty() || list.empty()) return state;
    const integration::PrinterInfo2 info = integration::GetPrinterInfo2(printer.get());
    if (!info) {
        unknown(GetLastError());
        return state;
    }
    platform::ScopedKey key;
    if (info->pServerName && info->pPortName &&
        std::u16string(info->pServerName) + u"\\" + info->pPortName == name) {
        const std::u16string member =
            list + u"\\" + integration::PrinterNameToKeyName(name.c_str());
        state.registered = RegOpenKeyW(HKEY_LOCAL_MACHINE, member.c_str(), key.Out()) == 0;
        return state;
    }
    if (const LONG rc = RegOpenKeyW(HKEY_LOCAL_MACHINE, storage.c_str(), key.Out());
        rc != ERROR_SUCCESS) {
        if (rc != ERROR_FILE_NOT_FOUND) unknown(static_cast<DWORD>(rc));
        return state;
    }
    std::vector<platform::RegistryValue> values;
    if (const LONG rc = platform::ReadRegistryValues(HKEY_LOCAL_MACHINE, storage.c_str(), values);
        rc != ERROR_SUCCESS) {
        unknown(static_cast<DWORD>(rc));
        return state;
    }
    std::u16string owner, client;
    bool counted = false;
    for (const auto& v : values) {
        if (v.name == u"ClientConnections") counted = v.type == REG_DWORD && v.data.size() == 4;
        std::u16string value(v.data.size() / 2, u'\0');
        std::memcpy(value.data(), v.data.data(), value.size() * 2);
        while (!value.empty() && value.back() == u'\0') value.pop_back();
        if (v.name == u"PrinterNm") owner = value;
        if (v.name == u"ClientID") client = value;
    }
    if (!platform::SamePrinterName(owner, name)) return state;
    state.ownEntry = true;
    platform::ScopedKey validation;
    state.registered = counted && !client.empty() && client == text(u"ClientID") &&
                       RegOpenKeyW(key.get(), u"ValidationKey", validation.Out()) == ERROR_SUCCESS;
    return state;
}

int RaisePrinterEvent(const std::u16string& name, INT event) {
    UiPlugin plugin;
    if (!plugin.Usable()) return 1;
    SpoolerSwitches switches;
    std::u16string printer = name;
    const HRESULT result = plugin.get()->PrinterEvent(printer.data(), event, 0, 0);
    if (!switches.Balanced()) {
        std::fputs("qzx-printers: the event left the spooler's identity switched\n", stderr);
        return 1;
    }
    if (result != S_OK) return 1;
    // The event answers S_OK whatever it could do: the spooler's stand-in
    // tells whether the printer was left with its storage, or rid of it.
    if (event == PRINTER_EVENT_INITIALIZE && !ReadStorageState(name).registered) {
        std::fputs("qzx-printers: the printer was left without its storage\n", stderr);
        return 1;
    }
    return 0;
}

// The printer data values of one printer copied to another.
bool CopyPrinterData(const std::u16string& from, const std::u16string& to) {
    integration::ScopedPrinter source(from.c_str()), target(to.c_str());
    if (!source.get() || !target.get()) return false;
    DWORD needed = 0, count = 0;
    EnumPrinterDataExW(source.get(), u"PrinterDriverData", nullptr, 0, &needed, &count);
    std::vector<std::max_align_t> buffer(needed / sizeof(std::max_align_t) + 1);
    auto* bytes = reinterpret_cast<BYTE*>(buffer.data());
    if (EnumPrinterDataExW(source.get(), u"PrinterDriverData", bytes, needed, &needed, &count) !=
        ERROR_SUCCESS)
        return false;
    const auto* values = reinterpret_cast<const PRINTER_ENUM_VALUESW*>(bytes);
    for (DWORD i = 0; i < count; ++i)
        if (SetPrinterDataW(target.get(), values[i].pValueName, values[i].dwType, values[i].pData,
                            values[i].cbData) != ERROR_SUCCESS)
            return false;
    return true;
}

int Fail(const char* printer, const std::string& why) {
    std::fprintf(stderr, "qzx-printers: \"%s\": %s\n", printer, why.c_str());
    return 1;
}

int Add(int argc, char** argv) {
    platform::PrinterSetup setup;
    setup.name = platform::Utf8ToUtf16(argv[2]);
    struct Option {
        const char* flag;
        std::u16string platform::PrinterSetup::*member;
    } const options[] = {
        {"--driver", &platform::PrinterSetup::driver},
        {"--port", &platform::PrinterSetup::port},
        {"--ppd", &platform::PrinterSetup::dataFile},
        {"--config", &platform::PrinterSetup::configFile},
        {"--share", &platform::PrinterSetup::share},
        {"--server", &platform::PrinterSetup::server},
        {"--driver-path", &platform::PrinterSetup::driverPath},
    };
    const char* cacheOf = nullptr;
    bool event = true;
    for (int i = 3; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--no-event") == 0) {
            event = false;
            --i;
            continue;
        }
        const Option* found = nullptr;
        for (const Option& o : options)
            if (std::strcmp(argv[i], o.flag) == 0) found = &o;
        if (i + 1 < argc && std::strcmp(argv[i], "--cache-of") == 0) {
            cacheOf = argv[i + 1];
            continue;
        }
        if (!found || i + 1 >= argc) return Usage();
        setup.*found->member = platform::Utf8ToUtf16(argv[i + 1]);
    }
    if (setup.dataFile.empty()) return Usage();
    if (platform::AddPrinter(setup)) {
        if (cacheOf && !CopyPrinterData(platform::Utf8ToUtf16(cacheOf), setup.name))
            return Fail(argv[2],
                        std::string("the data of \"") + cacheOf + "\" could not be copied");
        return event ? RaisePrinterEvent(setup.name, PRINTER_EVENT_INITIALIZE) : 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_PRINTER_ALREADY_EXISTS)
        return Fail(argv[2], "a printer of that name is already installed");
    if (error == ERROR_INVALID_PRINTER_NAME || error == ERROR_INVALID_PARAMETER)
        return Fail(argv[2], "not a usable printer name, driver or port");
    return Fail(argv[2], platform::DescribeStoreError(error));
}

int Remove(const char* name, bool raise) {
    // The plug-in hears of the deletion while the printer is still there; a
    // printer whose own storage entry the event left stays, so that its
    // removal can be made again.
    const std::u16string wideName = platform::Utf8ToUtf16(name);
    const int raised = raise ? RaisePrinterEvent(wideName, PRINTER_EVENT_DELETE) : 0;
    if (raise) {
        const StorageState left = ReadStorageState(wideName);
        if (!left.known)
            return Fail(name, platform::DescribeStoreError(left.error) +
                                  ": the printer's storage is unknown, the printer stays");
        if (left.ownEntry)
            return Fail(name, "the printer's storage was not released: the printer stays");
    }
    if (platform::RemovePrinter(wideName)) return raised;
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_PRINTER_NAME) return Fail(name, "no such printer");
    return Fail(name, platform::DescribeStoreError(error));
}

int List() {
    std::vector<platform::PrinterSetup> printers;
    if (!platform::ListPrinters(printers)) {
        std::fprintf(stderr, "qzx-printers: %s\n",
                     platform::DescribeStoreError(GetLastError()).c_str());
        return 1;
    }
    for (const auto& p : printers)
        std::printf(
            "%s\tdriver=%s\tport=%s\tppd=%s\tconfig=%s\tshare=%s\tserver=%s\n",
            platform::Utf16ToUtf8(p.name).c_str(), platform::Utf16ToUtf8(p.driver).c_str(),
            platform::Utf16ToUtf8(p.port).c_str(), platform::Utf16ToUtf8(p.dataFile).c_str(),
            platform::Utf16ToUtf8(p.configFile).c_str(), platform::Utf16ToUtf8(p.share).c_str(),
            platform::Utf16ToUtf8(p.server).c_str());
    // Output that could not be written is a failure too.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int Event(const char* name, const std::string& which) {
    const struct {
        const char* word;
        INT event;
    } events[] = {{"init", PRINTER_EVENT_INITIALIZE},
                  {"delete", PRINTER_EVENT_DELETE},
                  {"cache-refresh", PRINTER_EVENT_CACHE_REFRESH},
                  {"cache-delete", PRINTER_EVENT_CACHE_DELETE}};
    if (which == "invalidate") {
        const std::u16string wideName = platform::Utf8ToUtf16(name);
        integration::ScopedPrinter printer(wideName.c_str());
        if (!printer.get()) return Fail(name, "no such printer");
        SpoolerSwitches switches;
        integration::InvalidateStorage(printer.get());
        return switches.Balanced() ? 0 : Fail(name, "the spooler's identity stayed switched");
    }
    for (const auto& e : events)
        if (which == e.word) {
            if (RaisePrinterEvent(platform::Utf8ToUtf16(name), e.event) == 0) return 0;
            return Fail(name, "the printer event failed");
        }
    return Usage();
}

// The files below folder, relative, in name order.
void ListFiles(const std::u16string& folder, const std::string& shown) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + u"*.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::u16string name = found.cFileName;
        if (name == u"." || name == u"..") continue;
        const std::string path = shown + platform::Utf16ToUtf8(name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ListFiles(folder + name + u"\\", path + "/");
        } else {
            std::printf("  %s (%u bytes)\n", path.c_str(), found.nFileSizeLow);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

int DriverEvent(int argc, char** argv) {
    const std::string which = argv[2];
    DWORD event = which == "init"     ? DRIVER_EVENT_INITIALIZE
                  : which == "delete" ? DRIVER_EVENT_DELETE
                                      : 0;
    if (which != "init" && which != "delete" && which != "other") return Usage();
    DWORD level = 0;
    std::u16string driver, ppd;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--level")
            level = static_cast<DWORD>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (flag == "--driver")
            driver = platform::Utf8ToUtf16(argv[i + 1]);
        else if (flag == "--ppd")
            ppd = platform::Utf8ToUtf16(argv[i + 1]);
        else
            return Usage();
    }
    if (argc % 2 == 0) return Usage();
    DRIVER_INFO_1W info1 = {driver.data()};
    DRIVER_INFO_2W info2 = {
        3, driver.data(), nullptr, nullptr, ppd.empty() ? nullptr : ppd.data(), nullptr};
    DRIVER_INFO_3W info3 = {
        3,       driver.data(), nullptr, nullptr, ppd.empty() ? nullptr : ppd.data(),
        nullptr, nullptr,       nullptr, nullptr, nullptr};
    BYTE* info = level == 1   ? reinterpret_cast<BYTE*>(&info1)
                 : level == 2 ? reinterpret_cast<BYTE*>(&info2)
                              : reinterpret_cast<BYTE*>(&info3);
    UiPlugin plugin;
    if (!plugin.Usable()) return 1;
    SpoolerSwitches switches;
    const HRESULT result = plugin.get()->DriverEvent(event, level, info, 0);
    if (result == S_OK || result == S_FALSE)
        std::printf("driver event %s, level %u: %s\n", which.c_str(), level,
                    result == S_OK ? "S_OK" : "S_FALSE");
    else
        std::printf("driver event %s, level %u: 0x%08X\n", which.c_str(), level,
                    static_cast<unsigned>(result));
    // A driver's information with its PPD that answers S_FALSE had no PPD
    // there or no configuration, and any other answer but S_OK is a failure;
    // a removal that answers S_OK and leaves the archive folder or the
    // driver's storage did not do its work.
    if (result != S_OK && level >= 2 && level <= 3 && !ppd.empty()) {
        std::fputs("qzx-printers: the driver event failed\n", stderr);
        return 1;
    }
    if (result == S_OK && event == DRIVER_EVENT_DELETE) {
        const std::u16string folder = integration::ArchiveFolderOf(ppd.c_str());
        const std::u16string tree = integration::DriverStorageRoot(driver);
        platform::ScopedKey key;
        if ((!folder.empty() && GetFileAttributesW(folder.substr(0, folder.size() - 1).c_str()) !=
                                    INVALID_FILE_ATTRIBUTES) ||
            (integration::IsPlainKeyName(driver) &&
             RegOpenKeyW(HKEY_LOCAL_MACHINE, tree.c_str(), key.Out()) != ERROR_FILE_NOT_FOUND)) {
            std::fputs("qzx-printers: the driver's files or storage were left\n", stderr);
            return 1;
        }
    }
    if (result == S_OK && event == DRIVER_EVENT_INITIALIZE) {
        const std::u16string folder = integration::ArchiveFolderOf(ppd.c_str());
        std::printf("archive folder %s:\n", platform::Utf16ToUtf8(folder).c_str());
        if (!folder.empty()) ListFiles(folder, "");
    }
    if (!switches.Balanced()) {
        std::fputs("qzx-printers: the event left the spooler's identity switched\n", stderr);
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Show(const char* name) {
    const std::u16string wideName = platform::Utf8ToUtf16(name);
    integration::ScopedPrinter printer(wideName.c_str());
    if (!printer.get()) return Fail(name, "no such printer");
    auto text = [&](const char16_t* value) {
        std::unique_ptr<char16_t[]> read = integration::ReadPrinterString(printer.get(), value);
        return read ? platform::Utf16ToUtf8(read.get()) : std::string("(none)");
    };
    const std::string storage = text(u"PrinterStorage");
    DWORD connections = 0;
    std::unique_ptr<char16_t[]> path =
        integration::ReadPrinterString(printer.get(), u"PrinterStorage");
    platform::ScopedKey entry;
    if (path && RegOpenKeyW(HKEY_LOCAL_MACHINE, path.get(), entry.Out()) == ERROR_SUCCESS) {
        DWORD bytes = sizeof connections;
        RegQueryValueExW(entry.get(), u"ClientConnections", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&connections), &bytes);
    }
    std::printf(
        "printer \"%s\"\n  storage entry: HKLM\\%s%s\n  client id: %s\n"
        "  two-way server: %s\n  initialised: %u times\n",
        name, storage.c_str(), entry.get() ? "" : " (missing)", text(u"ClientID").c_str(),
        text(u"QZTwoWayServer").c_str(), connections);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int SetData(int argc, char** argv) {
    std::u16string key = u"PrinterDriverData";
    int at = 3;
    if (argc == 7 && std::strcmp(argv[3], "--key") == 0) {
        key = platform::Utf8ToUtf16(argv[4]);
        at = 5;
    } else if (argc != 5) {
        return Usage();
    }
    const std::u16string wideName = platform::Utf8ToUtf16(argv[2]);
    integration::ScopedPrinter printer(wideName.c_str());
    if (!printer.get()) return Fail(argv[2], "no such printer");
    if (key == u"@client") {
        std::unique_ptr<char16_t[]> client =
            integration::ReadPrinterString(printer.get(), u"ClientID");
        if (!client) return Fail(argv[2], "the printer has no client id");
        key = client.get();
    }
    const std::u16string value = platform::Utf8ToUtf16(argv[at]);
    std::u16string text = platform::Utf8ToUtf16(argv[at + 1]);
    const DWORD rc = SetPrinterDataExW(printer.get(), key.c_str(), value.c_str(), REG_SZ,
                                       reinterpret_cast<BYTE*>(text.data()),
                                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    return rc == ERROR_SUCCESS ? 0 : Fail(argv[2], platform::DescribeStoreError(rc));
}

int Dump(const char* numberingFile) {
    std::string text;
    if (!peers::DumpPrinterStorage(text, numberingFile)) {
        std::fprintf(stderr, "qzx-printers: %s\n",
                     platform::DescribeStoreError(GetLastError()).c_str());
        return 1;
    }
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string command = argv[1];
    if (command == "--help" && argc == 2) return Help();
    if (command == "add" && argc >= 3) return Add(argc, argv);
    if (command == "remove" && argc == 3) return Remove(argv[2], true);
    if (command == "remove" && argc == 4 && std::strcmp(argv[3], "--no-event") == 0)
        return Remove(argv[2], false);
    if (command == "list" && argc == 2) return List();
    if (command == "event" && argc == 4) return Event(argv[2], argv[3]);
    if (command == "driver-event" && argc >= 3) return DriverEvent(argc, argv);
    if (command == "show" && argc == 3) return Show(argv[2]);
    if (command == "set-data" && argc >= 5) return SetData(argc, argv);
    if (command == "dump" && argc == 2) return Dump(nullptr);
    if (command == "dump" && argc == 4 && std::strcmp(argv[2], "--guids") == 0)
        return Dump(argv[3]);
    return Usage();
}
