// qzx-sample-job: one job's settings for an installed printer, the way the
// plug-ins reach them: the printer's PPD from the spooler, its configuration
// (built, or loaded from the cache beside the PPD), the private DEVMODE
// block's size and defaults, the driver state with the job's settings, the
// printer-scoped settings saved to and read back from the printer's data, and
// the feature/option list handed to the core driver.
//
//   qzx-sample-job PRINTER
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/callcontext.h"
#include "model/cfgmanager.h"
#include "model/kvcache.h"
#include "peers/coredriver/coredriver_double.h"
#include "platform/base/text.h"
#include "platform/print/devmode.h"
#include "platform/print/spooler.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"
#include "settings/drvstate.h"
#include "settings/modulehub.h"
#include "settings/oemmodule.h"
#include "settings/uatmodule.h"

namespace {

std::string Narrow(const char16_t* text) {
    if (text == nullptr) return "(none)";
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();
    return out;
}

// Closes the printer and hands the configuration back on every way out.
struct Job {
    HANDLE printer = nullptr;
    std::u16string ppd;
    model::CfgSettings* cfg = nullptr;
    ~Job() {
        if (cfg != nullptr) model::ReleaseCfgSettings(nullptr, ppd.c_str(), cfg);
        if (printer != nullptr) ClosePrinter(printer);
    }
};

int Fail(const std::string& what) {
    std::fprintf(stderr, "qzx-sample-job: %s\n", what.c_str());
    return 1;
}

// Which file a path names, and since when; all zero when there is none.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileIdentity IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {info.st_dev, info.st_ino, info.st_ctim};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: qzx-sample-job PRINTER");
    settings::InstallSettingClasses();
    std::u16string name = platform::Utf8ToUtf16(argv[1]);
    Job job;
    if (!OpenPrinterW(name.data(), &job.printer, nullptr)) {
        const DWORD error = GetLastError();
        return Fail(error == ERROR_INVALID_PRINTER_NAME ? std::string("no such printer")
                                                        : platform::DescribeStoreError(error));
    }

    peers::CoreUIDouble core;
    model::GeneralInfo<IPrintCoreUI2> call(job.printer, &core);
    std::printf("printer %s: driver %s, PPD %s\n", argv[1], Narrow(call.GetDriverName()).c_str(),
                Narrow(call.GetDataFile()).c_str());
    if (call.GetDataFile() == nullptr) return Fail("the printer names no PPD");
    job.ppd = call.GetDataFile();
    const std::unique_ptr<char16_t[]> cache = model::GetCfgCachePath(nullptr, job.ppd.c_str());
    if (cache == nullptr) return Fail("the PPD's path gives no cache path");
    const std::string cachePath = Narrow(cache.get());
    const FileIdentity before = IdentityOf(cachePath);
    job.cfg = model::AcquireCfgSettings(nullptr, job.ppd.c_str());
    if (job.cfg == nullptr || job.cfg->GetKVCache() == nullptr)
        return Fail("the PPD gives no configuration");
    // A built configuration is written to a new file renamed over the cache:
    // only a cache file other than the one before shows that it arrived.
    const bool built = job.cfg->BuildCount() > 0;
    if (built && IdentityOf(cachePath) == before)
        return Fail("the configuration was built, but its cache " + cachePath +
                    " could not be written");
    std::printf("configuration: %zu default settings, %s %s\n", job.cfg->GetKVCache()->Size(),
                built ? "built into" : "loaded from", cachePath.c_str());

    // The driver asks for the private block's size, then for its defaults.
    settings::CfgDevmodeConfig blockConfig(job.cfg);
    OEMDMPARAM param{};
    if (settings::OemDevMode(OEMDM_SIZE, &param, &blockConfig) != S_OK)
        return Fail("no private block size");
    std::vector<std::uint8_t> block(param.cbBufSize);
    param.pOEMDMOut = block.data();
    if (block.empty() || settings::OemDevMode(OEMDM_DEFAULT, &param, &blockConfig) != S_OK)
        return Fail("no default private block");
    std::printf("private block: %u bytes, checksum %08X\n", param.cbBufSize,
                settings::CDevmode(block.data(), param.cbBufSize, &blockConfig).ComputeChecksum());

    settings::CBaseDrvState state(job.cfg);
    if (!state.IsValid()) return Fail("no driver state");
    model::KVCache* current = state.GetCurrentSettings();
    if (!settings::CBaseDrvState::LoadJobSections(job.cfg, current))
        return Fail("the job's settings do not load");
    void* blockPtr = block.data();
    const settings::DevmodeSet set{blockPtr, job.printer, nullptr};
    if (!state.PrivateDevmodeToSettings(job.cfg, &blockPtr, current) ||
        !state.SettingsToPrinterData(job.cfg, &set, current) ||
        !state.PrinterDataToSettings(job.cfg, &set, current)) {
        return Fail("the settings do not travel");
    }
    std::printf("job settings: %zu, watermark store %s\n", current->Size(),
                Narrow(state.GetStorePath()).c_str());

    // The core driver takes the option settings as one list.
    const DWORD size = state.BuildFeatureOptionList(state.GetSoup(), current, nullptr, 0);
    std::vector<char> list(size);
    const DWORD written = state.BuildFeatureOptionList(state.GetSoup(), current, list.data(), size);
    DWORD result = 0;
    int uiObject = 0;  // the core driver's own object of the sheet; opaque to us
    if (written == 0 || core.SetOptions(&uiObject, SETOPTIONS_FLAG_KEEP_CONFLICT, list.data(),
                                        written, &result) != S_OK) {
        return Fail("the core driver refused the options");
    }
    std::printf("core driver options (%u bytes):\n", written);
    for (const auto& [feature, option] : core.lastSetPairs)
        std::printf("  %s = %s\n", feature.c_str(), option.c_str());

    // The modules beside the PPD: the OEM module's setup block for the job,
    // and whether the user-authentication module packs credentials.
    const std::u16string oemPath = settings::ModulePathBeside(job.ppd.c_str(), u"OEM");
    {
        const settings::OEMInterfaceLock oem(settings::GetOEMManager(oemPath.c_str()));
        std::size_t blockSize = 0;
        if (!oem ||
            oem->CallGetBufferEx(0, 1, call.GetDriverName(), 2, nullptr, &blockSize, 0) != 0 ||
            blockSize == 0) {
            std::printf("OEM module: none\n");
        } else {
            std::string text(blockSize, '\0');
            char* buffer = text.data();
            oem->CallGetBufferEx(0, 1, call.GetDriverName(), 2, &buffer, &blockSize, 0);
            std::printf("OEM module %s, setup block:\n%s", Narrow(oemPath.c_str()).c_str(),
                        text.c_str());
        }
    }
    const std::u16string uatPath = settings::ModulePathBeside(job.ppd.c_str(), u"UAT");
    const settings::UATInterfaceLock uat(settings::GetUATManager(uatPath.c_str()));
    const std::unique_ptr<char[]> token =
        uat && uat->IsBound()
            ? settings::PackNameCredentials(uat.get(), u"ldap.example", u"389", u"guest")
            : nullptr;
    std::printf("user-authentication module: %s\n",
                token ? "packs the guest's credentials" : "none");
    return 0;
}
