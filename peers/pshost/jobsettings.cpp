/*
 * Builds a job's DEVMODE from a PPD. It acquires the PPD's configuration and asks the OEM DEVMODE
 * code for its private block's size and defaults. It then loads the job sections into the current
 * settings and lets the caller's callback change them. The settings are written back into the
 * block, which goes behind a zeroed public DEVMODEW. WatermarkDevmode is one such callback, and
 * PrinterPpd finds an installed printer's PPD through the spooler and the driver's data file.
 */
#include "peers/pshost/jobsettings.h"

#include <cstring>
#include <memory>

#include "model/callcontext.h"
#include "model/cfgmanager.h"
#include "model/keytable.h"
#include "platform/print/oemps.h"
#include "platform/print/spooler.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"
#include "settings/drvstate.h"
#include "settings/note.h"

namespace peers {

std::vector<std::uint8_t> JobDevmode(
    const std::u16string& ppd,
    const std::function<bool(model::CBaseSoup*, model::KVCache*)>& change) {
    // An empty path returns at once, before any setting classes are installed or a configuration
    // is acquired.
    if (ppd.empty()) return {};
    settings::InstallSettingClasses();
    model::CfgSettings* cfg = model::AcquireCfgSettings(nullptr, ppd.c_str());
    if (cfg == nullptr) return {};
    settings::CfgDevmodeConfig blockConfig(cfg);
    OEMDMPARAM param{};
    std::vector<std::uint8_t> block;
    // If the size query fails, block stays empty, so the configuration is still released and an
    // empty vector returned.
    if (settings::OemDevMode(OEMDM_SIZE, &param, &blockConfig) == S_OK) {
        // The block takes the size the OEM code reported, and OEMDM_DEFAULT then fills it in place
        // through pOEMDMOut.
        block.resize(param.cbBufSize);
        param.pOEMDMOut = block.data();
        settings::OemDevMode(OEMDM_DEFAULT, &param, &blockConfig);
        settings::CBaseDrvState state(cfg);
        model::KVCache* current = state.GetCurrentSettings();
        settings::CBaseDrvState::LoadJobSections(cfg, current);
        // SettingsToPrivateDevmode takes a pointer to this pointer, which starts at the block's
        // first byte.
        void* at = block.data();
        // A configuration that could not be built has no soup of settings.
        if (state.GetSoup() == nullptr || current == nullptr || !change(state.GetSoup(), current) ||
            !state.SettingsToPrivateDevmode(cfg, &at, current))
            block.clear();
    }
    // Reached on every path after a successful acquire, so the configuration is released before
    // the result is built.
    model::ReleaseCfgSettings(nullptr, ppd.c_str(), cfg);
    if (block.empty()) return {};
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    // Only dmSize and dmDriverExtra are set in the public part; a 16-byte block, for example,
    // gives sizeof(DEVMODEW) + 16 bytes with dmDriverExtra 16.
    dm.dmDriverExtra = static_cast<WORD>(block.size());
    std::vector<std::uint8_t> bytes(sizeof dm);
    std::memcpy(bytes.data(), &dm, sizeof dm);
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

std::vector<std::uint8_t> WatermarkDevmode(const std::u16string& ppd,
                                           const std::u16string& description) {
    return JobDevmode(ppd, [&](model::CBaseSoup* soup, model::KVCache* current) {
        // With no such slot, or a setting there that is not a note, the callback says false and
        // JobDevmode returns empty.
        const model::SoupSlotID slot = soup->Find(u"*QZ_WatermarkStr");
        auto* note = slot.IsValid() ? dynamic_cast<settings::CKeyNoteSetting*>(current->Find(slot))
                                    : nullptr;
        return note != nullptr &&
               note->SetText(soup, nullptr, u"*QZ_WatermarkStr", description.c_str());
    });
}

std::u16string PrinterPpd(const std::u16string& printer) {
    HANDLE handle = nullptr;
    std::u16string name = printer;
    // OpenPrinterW takes a non-const name, hence the copy.
    if (!OpenPrinterW(name.data(), &handle, nullptr)) return {};
    // ClosePrinter runs when the function returns, whatever the data file turned out to be.
    const std::unique_ptr<void, decltype(&ClosePrinter)> closer(handle, &ClosePrinter);
    const model::GeneralInfo<IPrintOemDriverPS> call(handle, nullptr);
    const char16_t* file = call.GetDataFile();
    // A driver that reports no data file gives an empty PPD, which callers treat as no printer.
    return file != nullptr ? std::u16string(file) : std::u16string();
}

}  // namespace peers
