/*
 * Ties one property sheet's driver state to the core driver's own feature/option list. The
 * constructor first reads the core's current choices into the core snapshot, then loads the
 * settings. LoadSettings rebuilds the current settings in a fixed order: job sections, then the
 * core's options, then the kept settings, each overwriting the one before. SaveSettings goes the
 * other way: core options, printer data, private DEVMODE, public DEVMODE and then the watermark
 * store, and the first failure ends it. ReadCoreOptions and WriteCoreOptions translate between the
 * core's NUL-separated feature/option text and key settings.
 */
#include "ui/drvstateui.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/text.h"

namespace ui {

namespace {

// A core driver that claims more than this for its option list is not
// believed: the whole list of a PPD's features is a few kilobytes.
constexpr DWORD kMaxCoreListBytes = 1u << 20;

}  // namespace

CDrvStateUI::CDrvStateUI(model::CfgSettings* cfg, IPrintCoreUI2* core, OEMUIPSPARAM* param,
                         void* coreObject)
    : CBaseDrvState(cfg) {
    // core_ is set before the reads because ReadCoreOptions and LoadSettings both start with
    // IsValid, which only tests core_.
    if (CBaseDrvState::IsValid() && core != nullptr && param != nullptr && coreObject != nullptr) {
        core_ = core;
        if (ReadCoreOptions(cfg, coreObject, GetCoreSnapshot()) &&
            LoadSettings(cfg, param, coreObject)) {
            return;
        }
    }
    // With core_ cleared IsValid is false, so every later Load, Save, Read or Write returns false
    // at once; Reset drops whatever was partly loaded.
    core_ = nullptr;
    Reset();
}

settings::DevmodeSet CDrvStateUI::SetOf(const OEMUIPSPARAM* param) {
    return settings::DevmodeSet{param->pOEMDM, param->hPrinter, param->pPublicDM};
}

bool CDrvStateUI::LoadSettings(model::CfgSettings* cfg, OEMUIPSPARAM* param, void* coreObject) {
    if (!IsValid() || coreObject == nullptr || param == nullptr || cfg == nullptr) return false;
    const settings::DevmodeSet set = SetOf(param);
    // Cleared first so that no key from an earlier load outlives this one.
    current_.Clear();
    if (!LoadJobSections(cfg, &current_)) return false;
    // Later sources overwrite earlier ones; a failing source ends the chain
    // but the PPD's defaults stand.
    if (ReadCoreOptions(cfg, coreObject, &current_)) ReadKeptSettings(cfg, set, &current_);
    return true;
}

bool CDrvStateUI::SaveSettings(model::CfgSettings* cfg, OEMUIPSPARAM* param, void* coreObject) {
    if (!IsValid() || cfg == nullptr || cfg->GetKVCache() == nullptr || coreObject == nullptr ||
        param == nullptr) {
        return false;
    }
    const settings::DevmodeSet set = SetOf(param);
    void* block = set.privateBlock;
    // The core driver is told first; if it refuses, neither the printer data nor either DEVMODE is
    // written.
    if (!WriteCoreOptions(cfg, coreObject, &current_)) return false;
    if (!SettingsToPrinterData(cfg, &set, &current_)) return false;
    // A missing private block or public DEVMODE skips that step instead of failing the save.
    if (block != nullptr && !SettingsToPrivateDevmode(cfg, &block, &current_)) return false;
    if (set.publicDevmode != nullptr && !SettingsToPublicDevmode(cfg, &set, &current_))
        return false;
    // A state without a watermark store reports the whole save as failed, even after everything
    // else was written.
    return GetWatermarkStore() != nullptr && GetWatermarkStore()->Save();
}

bool CDrvStateUI::ReadCoreOptions(model::CfgSettings* cfg, void* coreObject, model::KVCache* dest) {
    if (!IsValid() || coreObject == nullptr || dest == nullptr || cfg == nullptr) return false;
    model::OptionForest* forest = cfg->GetOptionForest();
    model::KVCache* defaults = cfg->GetKVCache();
    model::CBaseSoup* soup = GetSoup();
    if (forest == nullptr || defaults == nullptr || soup == nullptr) return false;
    DWORD needed = 0;
    // The first call, with no buffer, only asks for the size; E_OUTOFMEMORY is the one answer that
    // carries it, and any other result ends the read.
    if (core_->GetOptions(coreObject, 0, nullptr, 0, nullptr, 0, &needed) != E_OUTOFMEMORY)
        return false;
    if (needed > kMaxCoreListBytes) return false;
    // One spare byte in front for the first feature's '*', and two NULs
    // behind whatever the driver wrote, so the walk ends inside the buffer.
    std::vector<char> bytes(static_cast<std::size_t>(needed) + 3, '\0');
    DWORD written = 0;
    if (core_->GetOptions(coreObject, 0, nullptr, 0, bytes.data() + 1, needed, &written) != S_OK)
        return false;
    bytes[0] = '\0';
    // The whole buffer, NULs included, is converted, so the separators reach the wide text as
    // u'\0'.
    const int chars =
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (chars <= 0) return false;
    std::u16string text(static_cast<std::size_t>(chars), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        chars);
    text.append(2, u'\0');
    std::size_t at = 1;
    // Trace of "Duplex\0None\0" after the spare byte: at = 1, featureEnd = 7, option = 8,
    // optionEnd = 12; text[0] becomes '*', the pair reads "*Duplex" = "None", and at = 13 meets
    // the closing NUL and stops.
    while (at < text.size() && text[at] != u'\0') {
        const std::size_t featureEnd = text.find(u'\0', at);
        const std::size_t option = featureEnd + 1;
        // A feature with no option after it ends the walk; the pairs before it are kept.
        if (featureEnd == std::u16string::npos || option >= text.size() || text[option] == u'\0')
            break;
        const std::size_t optionEnd = text.find(u'\0', option);
        // The character in front of the feature is a consumed NUL (or the
        // spare one): the feature reads as its PPD keyword.
        text[at - 1] = u'*';
        const char16_t* keyword = text.c_str() + at - 1;
        const model::SoupSlotID key = soup->Intern(keyword);
        // Only keys the soup knows and the PPD defaults hold are taken: the default's clone keeps
        // that key's kind of setting, and a pair whose option text it rejects is skipped without
        // failing the read.
        if (key.IsValid()) {
            const model::CKeySetting* dflt = defaults->Find(key);
            if (dflt != nullptr) {
                std::unique_ptr<model::CKeySetting> clone = dflt->Clone();
                if (clone != nullptr &&
                    clone->SetText(soup, forest, keyword, text.c_str() + option)) {
                    dest->Adopt(std::move(clone));
                }
            }
        }
        at = optionEnd + 1;
    }
    return true;
}

bool CDrvStateUI::WriteCoreOptions(model::CfgSettings* cfg, void* coreObject,
                                   const model::KVCache* source) {
    (void)cfg;
    if (!IsValid() || coreObject == nullptr || source == nullptr) return false;
    model::CBaseSoup* soup = GetSoup();
    // Called with no buffer this only measures; 0 means the source holds no option setting.
    const DWORD size = BuildFeatureOptionList(soup, source, nullptr, 0);
    // The snapshot takes the source's settings before anything is sent, including when nothing is
    // sent at all.
    GetCoreSnapshot()->Merge(*source, true);
    if (size == 0) return true;
    std::vector<char> buffer(size, '\0');
    const DWORD length = BuildFeatureOptionList(soup, source, buffer.data(), size);
    if (length == 0) return false;
    DWORD result = 0;
    // Only S_OK counts as success; the result code SetOptions returns through result is not looked
    // at.
    return core_->SetOptions(coreObject, SETOPTIONS_FLAG_KEEP_CONFLICT, buffer.data(), length,
                             &result) == S_OK;
}

settings::CKeySettingUtility SettingUtilityOf(const CDrvStateUI* state) {
    settings::CKeySettingUtility util;
    util.Attach(state->GetCurrentSettings(), state->GetDefaultSettings(), state->GetSoup());
    return util;
}

}  // namespace ui
