// The PostScript driver host: plays the core PostScript driver around a
// rendering plug-in the way the platform's own driver calls it. It loads the
// plug-in, creates its object through the class factory, publishes its own
// service interface (DrvGetDriverSetting answers the job's core options,
// DrvWriteSpoolBuf writes into the job), sizes and merges the private
// DEVMODE block, hooks its own DDI functions through the plug-in's table,
// enables a device, prints a document (text, a fill and an image per page)
// and asks the plug-in's Command at every injection point of the PostScript
// it writes. Every call is recorded for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "peers/pshost/psjob.h"
#include "platform/kernel/module.h"
#include "platform/print/oemps.h"

namespace peers {

struct HostJob {
    std::u16string printer;  // an installed printer whose driver data file is the PPD
    std::u16string documentName;
    bool nullDocumentName = false;  // DrvStartDoc without a name
    int pages = 2;
    bool landscape = false;
    // A job's DEVMODE as an application hands it over (public part, then the
    // private area holding the plug-in's block); empty for the defaults.
    std::vector<std::uint8_t> devmode;
    // ResetPDEV after this page (0: never), to a device in the other orientation.
    int resetAfterPage = 0;
    // Core options other than the PPD's defaults (feature without '*', option).
    std::vector<std::pair<std::string, std::string>> coreOptions;
    // Write the job without the plug-in (no hooks, no injection).
    bool withoutPlugin = false;
};

// One call between host and plug-in.
struct HostCall {
    std::string name;  // "GetInfo", "Command", "DrvStartDoc", ...
    DWORD point = 0;   // the injection point of a Command
    HRESULT hr = S_OK;
    DWORD result = 0;     // Command's result, GetInfo's answer
    std::string written;  // what the plug-in wrote during the call
};

class PsDriverHost {
  public:
    PsDriverHost();
    ~PsDriverHost();
    PsDriverHost(const PsDriverHost&) = delete;
    PsDriverHost& operator=(const PsDriverHost&) = delete;

    // Loads the plug-in library (kept until the host goes or loads another).
    // False when it cannot be loaded or lacks its exports.
    bool Load(const std::u16string& pluginPath);
    // Prints the job into ps. False (with Error() telling the step) when a
    // step failed; a document the plug-in refuses at DrvStartDoc ends there.
    bool Print(const HostJob& job, std::string* ps);

    // The calls of the last job.
    const std::vector<HostCall>& Calls() const { return calls_; }
    // What the plug-in wrote at the point over the job, in order.
    std::string InjectedAt(DWORD point) const;
    const std::string& Error() const { return error_; }
    // The features DrvGetDriverSetting was asked for.
    const std::vector<std::string>& AskedFeatures() const;
    HMODULE Module() const { return module_; }

    struct Impl;

  private:
    // Lets go of the library; it is unloaded when it holds no objects.
    void Unload();

    HMODULE module_ = nullptr;
    std::unique_ptr<Impl> impl_;
    std::vector<HostCall> calls_;
    std::string error_;
};

// Points the process at a temporary platform root of its own (made on the
// first call, removed when the process ends) and installs the printer there
// with the PPD as its data file: for programs that have no root of their own,
// as benchmarks and fuzz targets. False when either fails.
bool InstallPrinterInNewRoot(const std::u16string& printer, const std::u16string& ppd);

}  // namespace peers
