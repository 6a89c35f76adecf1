// qzx-printers: installs, removes and lists the printers of this machine (the
// spooler's store under the platform root).
//
//   qzx-printers add NAME --driver D --port P --ppd PATH [--config PATH]
//                         [--share S] [--server S] [--driver-path PATH]
//   qzx-printers remove NAME
//   qzx-printers list
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/print/spooler.h"

namespace {

int Usage() {
    std::fputs(
        "usage: qzx-printers add NAME --driver D --port P --ppd PATH [--config PATH]\n"
        "                        [--share S] [--server S] [--driver-path PATH]\n"
        "       qzx-printers remove NAME\n"
        "       qzx-printers list\n",
        stderr);
    return 2;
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
    for (int i = 3; i < argc; i += 2) {
        const Option* found = nullptr;
        for (const Option& o : options)
            if (std::strcmp(argv[i], o.flag) == 0) found = &o;
        if (!found || i + 1 >= argc) return Usage();
        setup.*found->member = platform::Utf8ToUtf16(argv[i + 1]);
    }
    if (setup.dataFile.empty()) return Usage();
    if (platform::AddPrinter(setup)) return 0;
    const DWORD error = GetLastError();
    if (error == ERROR_PRINTER_ALREADY_EXISTS)
        return Fail(argv[2], "a printer of that name is already installed");
    if (error == ERROR_INVALID_PRINTER_NAME || error == ERROR_INVALID_PARAMETER)
        return Fail(argv[2], "not a usable printer name, driver or port");
    return Fail(argv[2], platform::DescribeStoreError(error));
}

int Remove(const char* name) {
    if (platform::RemovePrinter(platform::Utf8ToUtf16(name))) return 0;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string command = argv[1];
    if (command == "add" && argc >= 3) return Add(argc, argv);
    if (command == "remove" && argc == 3) return Remove(argv[2]);
    if (command == "list" && argc == 2) return List();
    return Usage();
}
