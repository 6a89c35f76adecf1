/*
 * Handles the document and printer property sheet callbacks and owns each sheet's shared context.
 * Enter wraps Answer, which at PROPSHEETUI_REASON_INIT runs DocumentInit or DeviceInit. Each
 * builds a PropSheetsInfo and its pages, hands it to the property sheet through UserData, offers
 * the pages and syncs the first page with the two-way server; document sheets may also ask about
 * installable options. PROPSHEETUI_REASON_DESTROY deletes the context. Syncing loads the settings,
 * resolves the server address from the port and printer data, then merges server topics minus the
 * user's own changes; saving repeats the server step before writing the state.
 */
#include "ui/propsheets.h"

#include <atomic>
#include <cstring>
#include <string>

#include "integration/kw/kwsession.h"
#include "integration/portinfo.h"
#include "model/cfgmanager.h"
#include "model/entryguard.h"
#include "model/regutil.h"
#include "model/resources.h"
#include "model/strutil.h"
#include "platform/print/spooler.h"
#include "settings/keyutil.h"
#include "ui/abouttab.h"
#include "ui/cfghold.h"
#include "ui/confirmdlg.h"
#include "ui/doctab.h"
#include "ui/insopttab.h"
#include "ui/kwtab.h"
#include "ui/pstab.h"

namespace ui {

using model::KVCache;

namespace {

constexpr int kKeySpecialOption = 5011;
constexpr int kKeyTwoWayComm = 5016;
constexpr int kKeyUpdateZarna = 5017;
constexpr int kKeyAddress = 5020;
constexpr int kOptionTrue = 5056;
constexpr int kOptionFalse = 5057;
constexpr int kKeyUpdatedProps = 5107;
constexpr int kKeyUseDefaultSettings = 5109;
constexpr int kOptionRemoveInstOptionsPopup = 5147;
constexpr int kOptionShowDocumentSizeUI = 5148;
constexpr int kOptionDefaultBiDiStateOff = 5149;

constexpr char16_t kTwoWayServerValue[] = u"QZTwoWayServer";
constexpr char16_t kUpdatedPropsValue[] = u"QZUpdatedProps";
constexpr char16_t kShowAttention[] = u"QZShowAttention";
constexpr char16_t kConfirmInstallables[] = u"QZConfirmInstallablesDialog";
constexpr char16_t kSheetTitle[] = u"OEM UI Page";
constexpr DWORD kTwoWayServerBytes = 256;
constexpr UINT kBusyCaption = 127;
constexpr UINT kBusyText = 128;
constexpr std::size_t kHostChars = 256;

// Read by CreateBiDiClient for every new client; a change reaches only clients made afterwards.
std::atomic<unsigned> g_twoWayWaitMs{3000};
// When null, each new client gets integration::DefaultBiDiLink().
std::atomic<BiDiLinkFactory> g_linkFactory{nullptr};

// Built afresh for each call from the state's current settings, defaults and soup, so earlier
// merges into the state are seen.
settings::CKeySettingUtility SettingUtility(const CDrvStateUI* state) {
    settings::CKeySettingUtility util;
    util.Attach(state->GetCurrentSettings(), state->GetDefaultSettings(), state->GetSoup());
    return util;
}

// True only when the key's current option is kOptionTrue.
bool IsTrue(const CDrvStateUI* state, int keyId) {
    return SettingUtility(state).IsOption(keyId, kOptionTrue);
}

// Also false when the option utility for the state is not valid.
bool HasSpecialOption(const CDrvStateUI* state, int optionId) {
    const settings::CQZXOptionUtility util(state);
    return util.IsValid() && util.HasListedValue(kKeySpecialOption, optionId, kOptionTrue);
}

// The byte count includes the terminator: "host" is 5 characters, so 10 bytes. The value name is
// copied because the call takes a non-const string.
bool WriteTwoWayServer(HANDLE printer, const std::u16string& address) {
    std::u16string name = kTwoWayServerValue;
    const auto bytes = static_cast<DWORD>((address.size() + 1) * sizeof(char16_t));
    return SetPrinterDataW(printer, name.data(), REG_SZ,
                           reinterpret_cast<BYTE*>(const_cast<char16_t*>(address.c_str())),
                           bytes) == ERROR_SUCCESS;
}

// Where the PPD has no *UpdatedProps, the printer's data keeps what saving
// the installable options page notes in it: the user's own choices stand.
// Only a REG_DWORD 1 counts.
bool PrinterNotesUpdatedProps(HANDLE printer) {
    std::u16string name = kUpdatedPropsValue;
    DWORD type = 0;
    DWORD value = 0;
    DWORD read = 0;
    return GetPrinterDataW(printer, name.data(), &type, reinterpret_cast<BYTE*>(&value),
                           sizeof value, &read) == ERROR_SUCCESS &&
           type == REG_DWORD && read == sizeof value && value == 1;
}

void NotePrinterUpdatedProps(HANDLE printer) {
    std::u16string name = kUpdatedPropsValue;
    DWORD value = 1;
    SetPrinterDataW(printer, name.data(), REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value);
}

// Builds the pages of a sheet in order, offers each, and answers whether
// any was added.
bool OfferPages(PropSheetsInfo* sheet, PROPSHEETUI_INFO* info) {
    bool added = false;
    for (const auto& page : sheet->Pages()) {
        // Every page is offered even after one fails; the answer is true when at least one
        // returned non-zero.
        if (page->AddPage(info) != 0) added = true;
    }
    return added;
}

// Syncs the first page only, under a hold on the data file's configuration; nothing happens when
// there is no page or no configuration.
void SyncFirstPage(PropSheetsInfo* sheet, int topics) {
    if (sheet->Pages().empty()) return;
    const CfgHold hold(sheet->GetDataFile());
    if (hold.Get() != nullptr)
        sheet->SyncWithServer(hold.Get(), sheet->Pages().front().get(), topics);
}

// Decides whether the installable options prompt is due, stores that per data file under
// HKEY_CURRENT_USER, and shows the prompt when it is due and not yet answered.
void AskAboutInstallables(PropSheetsInfo* sheet) {
    CDrvStateUI* state = sheet->GetDriverState();
    const std::u16string path = SheetKeyPath(sheet->GetDataFile());
    auto key = std::make_unique<model::GPRegUtil>(HKEY_CURRENT_USER, path.c_str());
    key->Create();
    DWORD attention = 0;
    // Due only with a valid state, both two-way keys set true, and a client that reports itself
    // connected.
    if (state != nullptr && state->IsValid() && IsTrue(state, kKeyTwoWayComm) &&
        IsTrue(state, kKeyUpdateZarna) && sheet->GetClient() != nullptr &&
        sheet->GetClient()->IsConnected() == 1) {
        attention = 1;
    }
    if (attention == 1 && sheet->GetPrinter() != nullptr) {
        const integration::CPortInfo port(sheet->GetPrinter());
        // The printer's own name is what the user must be allowed to
        // administer.
        if (port.HasServerName() && port.LacksAdminAccess()) attention = 0;
    }
    if (state != nullptr && state->IsValid() &&
        HasSpecialOption(state, kOptionRemoveInstOptionsPopup)) {
        attention = 0;
    }
    // Rewritten at every opening; a value that stands needs no write (each
    // write is a flushed change of the store).
    if (key->ReadDWORD(kShowAttention, static_cast<DWORD>(-1)) != attention)
        key->WriteDWORD(kShowAttention, attention);
    // The stored value is read back, so a failed write keeps the earlier decision in force.
    if (key->ReadDWORD(kShowAttention, static_cast<DWORD>(-1)) != 1) return;
    // Once kConfirmInstallables holds any value, the prompt is not shown again.
    if (key->ReadDWORD(kConfirmInstallables, static_cast<DWORD>(-1)) != static_cast<DWORD>(-1))
        return;
    // No registry lock is held while the modal dialog runs.
    key.reset();
    if (sheet->Pages().empty()) return;
    CMessageBox box(sheet->Pages().front().get(), GetActiveWindow());
    box.Show();
}

HRESULT Answer(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core,
               void (*init)(PROPSHEETUI_INFO*, IPrintCoreUI2*)) {
    // A missing info or a mismatched version fails the call and sets ERROR_INVALID_PARAMETER as
    // the last error.
    if (info == nullptr || info->Version != PROPSHEETUI_INFO_VERSION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        if (info != nullptr) info->Result = 0;
        return E_FAIL;
    }
    switch (info->Reason) {
        // Result is 0 before init runs; only a complete initialisation sets it to 1.
        case PROPSHEETUI_REASON_INIT:
            info->Result = 0;
            init(info, core);
            break;
        case PROPSHEETUI_REASON_GET_INFO_HEADER: {
            auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
            if (header != nullptr) header->pTitle = const_cast<LPWSTR>(kSheetTitle);
            info->Result = 1;
            break;
        }
        case PROPSHEETUI_REASON_DESTROY:
            // Deleting a null UserData does nothing, so a sheet that was never kept needs no
            // special case.
            delete reinterpret_cast<PropSheetsInfo*>(info->UserData);
            info->UserData = 0;
            info->Result = 1;
            break;
        case PROPSHEETUI_REASON_SET_RESULT: {
            const auto* result = reinterpret_cast<const SETRESULT_INFO*>(lParam);
            info->Result = result != nullptr ? static_cast<ULONG_PTR>(result->Result) : 0;
            break;
        }
        // Unknown reasons still answer S_OK, with Result 0.
        default:
            info->Result = 0;
    }
    return S_OK;
}

// Whatever throws in a sheet callback answers as a failed call: Result 0.
HRESULT Enter(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core,
              void (*init)(PROPSHEETUI_INFO*, IPrintCoreUI2*)) {
    return model::GuardEntry(E_FAIL, [&] { return Answer(info, lParam, core, init); });
}

// From the moment its pages are offered, the sheet belongs to the property
// sheet, which frees it at PROPSHEETUI_REASON_DESTROY whatever follows.
PropSheetsInfo* KeepSheet(PROPSHEETUI_INFO* info, std::unique_ptr<PropSheetsInfo> sheet) {
    // UserData is set before ownership is released, so at every point one owner holds the sheet.
    info->UserData = reinterpret_cast<ULONG_PTR>(sheet.get());
    return sheet.release();
}

// Null when there is no memory for the sheet context.
std::unique_ptr<PropSheetsInfo> NewSheet(PROPSHEETUI_INFO* info, IPrintCoreUI2* core) {
    // lParamInit is read as the OEM parameters; without them the sheet has no printer handle and
    // its constructor makes no driver state.
    const auto* param = reinterpret_cast<const OEMUIPSPARAM*>(info->lParamInit);
    return std::unique_ptr<PropSheetsInfo>(new (std::nothrow) PropSheetsInfo(
        param != nullptr ? param->hPrinter : nullptr, core, info));
}

// While another sheet of the process holds the properties library, a
// document sheet does not open: the user is told why.
bool LibraryBusy(PROPSHEETUI_INFO* info) {
    // Only the library's use count is read under the lock; the holder is unlocked whenever it
    // exists, even when Lock gave null.
    model::Syncher<integration::KWManager>* holder = integration::GetKWManager();
    integration::KWManager* manager = holder != nullptr ? holder->Lock() : nullptr;
    const std::int32_t count = manager != nullptr ? manager->useCount : 0;
    if (holder != nullptr) holder->Unlock(manager);
    if (count == 0) return false;
    const auto* param = reinterpret_cast<const OEMUIPSPARAM*>(info->lParamInit);
    char16_t ppd[model::kCallTextChars] = {};
    if (param != nullptr)
        model::ReadPrinterText(param->hPrinter, model::PrinterText::kDataFile, ppd);
    std::unique_ptr<char16_t[]> text;
    std::unique_ptr<char16_t[]> caption;
    std::u16string language = ppd;
    // The texts come from the language module named like the PPD with its last three characters
    // replaced: "C:\d\ABC.PPD" becomes "C:\d\ABC.LAN". Names shorter than three characters, or
    // reaching MAX_PATH, skip the module.
    if (language.size() >= 3) {
        language.replace(language.size() - 3, 3, u"LAN");
        if (language.size() < MAX_PATH) {
            HMODULE module =
                LoadLibraryExW(language.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (module != nullptr) {
                text = model::LoadResString(module, kBusyText, 0, 3);
                caption = model::LoadResString(module, kBusyCaption, 0, 3);
                FreeLibrary(module);
            }
        }
    }
    // The module's texts are used only when both load; otherwise a fixed English warning is shown.
    if (text != nullptr && caption != nullptr)
        MessageBoxW(nullptr, text.get(), caption.get(), MB_SYSTEMMODAL | MB_ICONWARNING);
    else
        MessageBoxW(nullptr, u"An instance of Zarna driver is already running in 32-bit mode.",
                    u"Attention", MB_ICONWARNING);
    // True stops DocumentInit before any sheet is made, so Result stays 0.
    return true;
}

// Pages are made in sheet order: the library page and the PostScript page are required, the
// document page is optional, and the about page is required. A failure of a required page returns
// before KeepSheet, so the unique_ptr frees the sheet.
void DocumentInit(PROPSHEETUI_INFO* info, IPrintCoreUI2* core) {
    if (LibraryBusy(info)) return;
    std::unique_ptr<PropSheetsInfo> sheet = NewSheet(info, core);
    // Without the sheet context or one of the pages it cannot do without,
    // the sheet is not made: what was built goes, Result stays 0.
    if (sheet == nullptr || sheet->MakePage<CKWDriverTab>(info, 0) == nullptr ||
        sheet->MakePage<CPSDriverTab>(info) == nullptr) {
        return;
    }
    // The document page only while the user's defaults are edited.
    const auto* param = reinterpret_cast<const OEMUIPSPARAM*>(info->lParamInit);
    const CDrvStateUI* state = sheet->GetDriverState();
    // The document page is made for user-default editing unless kOptionShowDocumentSizeUI is
    // listed among the special options; a failure to make it is ignored.
    const bool userDefault = param != nullptr && (param->dwFlags & DM_USER_DEFAULT) != 0;
    const bool sizeHidden =
        state != nullptr && state->IsValid() && HasSpecialOption(state, kOptionShowDocumentSizeUI);
    if (userDefault && !sizeHidden) sheet->MakePage<CDocDriverTab>(info);
    if (sheet->MakePage<CAboutDriverTab>(info) == nullptr) return;
    PropSheetsInfo* kept = KeepSheet(info, std::move(sheet));
    // The server sync runs only when some page was added, yet Result becomes 1 once the sheet is
    // kept.
    if (OfferPages(kept, info)) SyncFirstPage(kept, kTopicDefaults);
    AskAboutInstallables(kept);
    info->Result = 1;
}

// The printer sheet needs the installable options and about pages, never checks the library's use
// count, and syncs all four topics.
void DeviceInit(PROPSHEETUI_INFO* info, IPrintCoreUI2* core) {
    std::unique_ptr<PropSheetsInfo> sheet = NewSheet(info, core);
    if (sheet == nullptr || sheet->MakePage<CInsOptDriverTab>(info) == nullptr ||
        sheet->MakePage<CAboutDriverTab>(info) == nullptr) {
        return;
    }
    PropSheetsInfo* kept = KeepSheet(info, std::move(sheet));
    if (OfferPages(kept, info))
        SyncFirstPage(kept, kTopicConnect | kTopicFeatures | kTopicEmail | kTopicDefaults);
    info->Result = 1;
}

}  // namespace

// The buffer holds 129 characters and at most 256 bytes are read, so the terminator index is at
// most 128. An odd byte count rounds down: 11 bytes end the text after 5 characters. A null handle
// or output, or a value that is not REG_SZ, fails.
bool ReadTwoWayServerValue(HANDLE printer, std::u16string* text) {
    // The stored text is terminated within what was read, whatever the
    // value holds.
    char16_t stored[kTwoWayServerBytes / sizeof(char16_t) + 1] = {};
    DWORD type = 0;
    DWORD read = 0;
    std::u16string name = kTwoWayServerValue;
    if (printer == nullptr || text == nullptr ||
        GetPrinterDataW(printer, name.data(), &type, reinterpret_cast<BYTE*>(stored),
                        kTwoWayServerBytes, &read) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    stored[std::min<DWORD>(read, kTwoWayServerBytes) / sizeof(char16_t)] = u'\0';
    *text = stored;
    return true;
}

// Keeps what follows the last '|': "a|b" gives "b", text without a bar is returned whole, and "a|"
// gives an empty string, as does null.
std::u16string LastTwoWayAddress(const char16_t* text) {
    if (text == nullptr) return {};
    const std::u16string all = text;
    const std::size_t bar = all.rfind(u'|');
    return bar == std::u16string::npos ? all : all.substr(bar + 1);
}

// True when the PPD's option forest has a list for the *UpdatedProps key.
bool HasUpdatedPropsKey(const CDrvStateUI* state) {
    const model::OptionForest* forest = state != nullptr ? state->GetOptionForest() : nullptr;
    return forest != nullptr && state->GetSoup() != nullptr &&
           forest->FindList(state->GetSoup()->GetPredefinedSlot(kKeyUpdatedProps, true)) != nullptr;
}

// Strips folders at either slash kind and keeps the first 8 characters of the file name:
// "...\ABCDEFGHIJ.PPD" gives "ABCDEFGH" under the fixed per-user key; a null path gives the key's
// base.
std::u16string SheetKeyPath(const char16_t* ppd) {
    std::u16string name = ppd != nullptr ? ppd : u"";
    const std::size_t slash = name.find_last_of(u"\\/");
    if (slash != std::u16string::npos) name = name.substr(slash + 1);
    return u"Software\\QZX\\Task Ledger\\Driver\\" + name.substr(0, 8);
}

unsigned GetTwoWayWaitMs() {
    return g_twoWayWaitMs.load();
}

void SetTwoWayWaitMs(unsigned ms) {
    g_twoWayWaitMs = ms;
}

void SetBiDiLinkFactory(BiDiLinkFactory factory) {
    g_linkFactory = factory;
}

HRESULT OnDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core) {
    return Enter(info, lParam, core, DocumentInit);
}

HRESULT OnDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core) {
    return Enter(info, lParam, core, DeviceInit);
}

// ---- PropSheetsInfo ---------------------------------------------------------------

PropSheetsInfo::PropSheetsInfo(HANDLE printer, IPrintCoreUI2* core, PROPSHEETUI_INFO* info)
    : GeneralInfo(printer, core) {
    // The configuration hold lasts only for the constructor. The driver state is made only when
    // the configuration, OEM parameters, core UI object and core interface all exist; otherwise it
    // stays null and syncing and saving answer false.
    const CfgHold hold(GetDataFile());
    if (info != nullptr) {
        comPropSheet_ = info->hComPropSheet;
        comPropSheetFunction_ = info->pfnComPropSheet;
        param_ = reinterpret_cast<OEMUIPSPARAM*>(info->lParamInit);
    }
    coreObject_ = param_ != nullptr ? param_->poemuiobj : nullptr;
    if (hold.Get() != nullptr && param_ != nullptr && coreObject_ != nullptr && core != nullptr) {
        codePage_ = hold.Get()->GetCodePage();
        langId_ = hold.Get()->GetLangId();
        drvState_ = std::make_unique<CDrvStateUI>(hold.Get(), core, param_, coreObject_);
    }
}

PropSheetsInfo::~PropSheetsInfo() {
    // The client and pages go first, while the library interface and driver state they may use
    // still exist.
    client_.reset();
    pages_.clear();
    // Every use the sheet raised is given back, also a refused one.
    if (kwAcquired_) integration::ReleaseKWInterface(kw_);
    kw_ = nullptr;
    drvState_.reset();
}

integration::KWInterface* PropSheetsInfo::GetKWInterface(HMODULE module,
                                                         const integration::KWSessionInfo* info,
                                                         int useTqm) {
    // Asked once: each request raises the process's use count, and the
    // sheet gives it back once.
    if (!kwAcquired_ && module != nullptr) {
        // A null module asks nothing and leaves a later call free to ask.
        kw_ = integration::AcquireKWInterface(module, info, useTqm);
        kwAcquired_ = true;
    }
    return kw_;
}

void PropSheetsInfo::SetSheetRect(const RECT& rect) {
    // Only the first rectangle is kept; later calls change nothing once the stored one is
    // non-empty.
    if (IsRectEmpty(&sheetRect_)) sheetRect_ = rect;
}

void PropSheetsInfo::NoteUserChanges(const KVCache& changes) {
    // Collected over the sheet's life; ApplyServerData drops every server value that matches one
    // of these.
    userChanges_.Merge(changes);
}

// Answers true without contacting the server when the state is invalid or either two-way key is
// off. With no address the client is dropped, ApplyServerData then finds no client, and the sync
// answers false.
bool PropSheetsInfo::SyncWithServer(model::CfgSettings* cfg, CBaseDriverTab* page, int topics) {
    if (drvState_ == nullptr || page == nullptr) return false;
    if (!drvState_->LoadSettings(cfg, param_, coreObject_)) return false;
    // Runs after loading, so the address and two-way defaults it notes sit on top of the loaded
    // settings.
    ResolveTwoWayServer();
    if (!drvState_->IsValid()) return true;
    const settings::CKeySettingUtility util = SettingUtility(drvState_.get());
    const bool twoWay = util.IsOption(kKeyTwoWayComm, kOptionTrue);
    const bool update = util.IsOption(kKeyUpdateZarna, kOptionTrue);
    const std::u16string address = LastTwoWayAddress(util.GetNoteText(kKeyAddress));
    if (!twoWay || !update) return true;
    if (!CreateBiDiClient(cfg, address.empty() ? nullptr : address.c_str(), topics)) return false;
    return ApplyServerData(cfg, topics);
}

// Answers 1 when an address case applied. For a port with a server name, a stored
// kTwoWayServerValue is used unless it is "(null)" or "localhost", which fall back to the resolved
// host; with nothing stored, the resolved host is also written there. For other ports, the
// resolved host is noted only when *UpdatedProps is not true.
int PropSheetsInfo::ResolveTwoWayServer() {
    if (drvState_ == nullptr || !drvState_->IsValid()) return 0;
    const settings::CKeySettingUtility util = SettingUtility(drvState_.get());
    const bool updated = util.IsOption(kKeyUpdatedProps, kOptionTrue);
    const bool offByDefault = HasSpecialOption(drvState_.get(), kOptionDefaultBiDiStateOff);
    // A PPD without *UpdatedProps cannot note that the user's choices stand:
    // the printer's data notes it, or the two-way link switched off would
    // be on again at every opening.
    const bool noted = !HasUpdatedPropsKey(drvState_.get()) && param_ != nullptr &&
                       param_->hPrinter != nullptr && PrinterNotesUpdatedProps(param_->hPrinter);
    KVCache scratch;
    int result = 0;
    // Defaults apply only when neither *UpdatedProps nor the printer's note says the user chose.
    // For example, with kOptionDefaultBiDiStateOff listed, two-way is set false and the update key
    // true.
    const auto defaults = [&] {
        if (updated || noted) return;
        util.SetOptionById(scratch, kKeyTwoWayComm, offByDefault ? kOptionFalse : kOptionTrue);
        util.SetOptionById(scratch, kKeyUpdateZarna, kOptionTrue);
    };
    if (param_ != nullptr && param_->hPrinter != nullptr) {
        integration::CPortInfo port(param_->hPrinter);
        char16_t host[kHostChars] = {};
        char16_t queue[kHostChars] = {};
        if (port.HasServerName()) {
            std::u16string stored;
            if (ReadTwoWayServerValue(param_->hPrinter, &stored)) {
                std::u16string address;
                if (stored != u"(null)" && stored != u"localhost")
                    address = stored;
                else if (port.ResolveServerHost(host, kHostChars, queue, kHostChars))
                    address = host;
                if (!address.empty())
                    util.SetNote(scratch, kKeyAddress, LastTwoWayAddress(address.c_str()).c_str());
                defaults();
                result = 1;
            } else if (port.ResolveServerHost(host, kHostChars, queue, kHostChars)) {
                const std::u16string address = LastTwoWayAddress(host);
                WriteTwoWayServer(param_->hPrinter, address);
                util.SetNote(scratch, kKeyAddress, address.c_str());
                defaults();
                result = 1;
            }
        } else if (port.ResolveServerHost(host, kHostChars, queue, kHostChars)) {
            if (!updated) util.SetNote(scratch, kKeyAddress, host);
            defaults();
            result = 1;
        }
    }
    // Merged in every case, also when empty because no case applied.
    drvState_->MergeKVCache(&scratch);
    return result;
}

// A client already connected to this address is kept; otherwise it is replaced. The replacement is
// null, and the answer false, when the configuration, data file or .SRV path is missing. The
// client's program is the data file's path with the .SRV extension.
bool PropSheetsInfo::CreateBiDiClient(model::CfgSettings* cfg, const char16_t* address,
                                      int topics) {
    if (address == nullptr || address[0] == u'\0') {
        client_.reset();
        return true;
    }
    if (client_ != nullptr && client_->IsConnectedTo(address) == 1) return true;
    std::unique_ptr<integration::CBiDiClient> fresh;
    if (cfg != nullptr && GetDataFile() != nullptr) {
        std::unique_ptr<char16_t[]> program = model::NewPathWithExtension(GetDataFile(), u".SRV");
        if (program != nullptr) {
            const BiDiLinkFactory factory = g_linkFactory.load();
            fresh = std::make_unique<integration::CBiDiClient>(
                program.get(), GetDataFile(), address, nullptr,
                factory != nullptr ? factory() : integration::DefaultBiDiLink());
            fresh->SetWaitMs(GetTwoWayWaitMs());
            // Zero topics requests nothing from the new client.
            if (topics != 0) fresh->RequestTopics(topics);
        }
    }
    client_ = std::move(fresh);
    return client_ != nullptr;
}

bool PropSheetsInfo::FetchServerTopics(model::CfgSettings* cfg, int topics, KVCache* dest) {
    if (cfg == nullptr || client_ == nullptr) return false;
    return client_->ApplyTopics(cfg, cfg->GetOptionForest(), dest, topics);
}

bool PropSheetsInfo::ApplyServerData(model::CfgSettings* cfg, int topics) {
    if (drvState_ == nullptr) return false;
    KVCache scratch;
    if (!FetchServerTopics(cfg, topics, &scratch)) return false;
    // What the user chose in this sheet stands against the server's
    // defaults.
    for (auto it = userChanges_.MapBegin(); it != userChanges_.MapEnd(); ++it) {
        if (const model::CKeySetting* chosen = userChanges_.GetAt(it)) {
            // For example, if the user picked one option for a key and the server offers another,
            // the offer is removed, so the merge keeps the user's choice.
            if (const model::CKeySetting* offered = scratch.FindMatching(chosen))
                scratch.Remove(offered);
        }
    }
    return drvState_->MergeKVCache(&scratch);
}

bool PropSheetsInfo::IsClientConnectedTo(const char16_t* address) {
    return address != nullptr && client_ != nullptr && client_->IsConnectedTo(address) == 1;
}

// Order matters: kKeyUseDefaultSettings is set false only when both two-way keys are on, the
// address is stored in the printer data, server defaults are merged (keeping the user's changes),
// and only then is the state saved. The merge's result is not checked.
bool PropSheetsInfo::SaveSettings(model::CfgSettings* cfg, CBaseDriverTab* page) {
    if (cfg == nullptr || page == nullptr || drvState_ == nullptr || !drvState_->IsValid())
        return false;
    const settings::CKeySettingUtility util = SettingUtility(drvState_.get());
    const bool twoWay = util.IsOption(kKeyTwoWayComm, kOptionTrue);
    const bool update = util.IsOption(kKeyUpdateZarna, kOptionTrue);
    const std::u16string address = LastTwoWayAddress(util.GetNoteText(kKeyAddress));
    KVCache scratch;
    util.SetOptionById(scratch, kKeyUseDefaultSettings,
                       twoWay && update ? kOptionFalse : kOptionTrue);
    drvState_->MergeKVCache(&scratch);
    if (!address.empty() && param_ != nullptr && param_->hPrinter != nullptr)
        WriteTwoWayServer(param_->hPrinter, address);
    if (twoWay &&
        CreateBiDiClient(cfg, address.empty() ? nullptr : address.c_str(), kTopicDefaults) &&
        client_ != nullptr) {
        ApplyServerData(cfg, kTopicDefaults);
    }
    if (!drvState_->SaveSettings(cfg, param_, coreObject_)) return false;
    // The installable options page's save sets *UpdatedProps; a PPD without
    // the key has it noted in the printer's data.
    if (dynamic_cast<CInsOptDriverTab*>(page) != nullptr && !HasUpdatedPropsKey(drvState_.get()) &&
        param_ != nullptr && param_->hPrinter != nullptr) {
        // Only the installable options page writes this note, and only for a PPD without
        // *UpdatedProps.
        NotePrinterUpdatedProps(param_->hPrinter);
    }
    return true;
}

}  // namespace ui
