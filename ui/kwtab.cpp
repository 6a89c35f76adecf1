/*
 * Hosts the KW library's own interface inside a property-sheet page. On first activation the page
 * is fitted to the screen, the library's interface is opened over it, and the sheet grows to the
 * size the interface took; later activations refit the page to the sheet and open the interface
 * again. A session record built from the two-way and address settings reaches the library through
 * the owner's GetKWInterface. Leaving the page has the library validate and save its settings,
 * then checks them against the PPD's constraints and restores the watermark store if the user
 * refuses. created_ records whether the interface is open, so that reset and destroy close it at
 * most once.
 */
#include "ui/kwtab.h"

#include <algorithm>

#include "integration/kw/kwsession.h"
#include "integration/kw/kwsessioninfo.h"
#include "integration/pictures/printerimage.h"
#include "integration/portinfo.h"
#include "platform/kernel/file.h"
#include "settings/keyutil.h"
#include "ui/cfghold.h"
#include "ui/drvstateui.h"
#include "ui/propsheets.h"

namespace ui {

namespace {

// Settings keys and options looked up through the key utility; kInstallableSection names the
// configuration section loaded as the installed options.
constexpr int kKeyTwoWayComm = 5016;
constexpr int kKeyUpdateZarna = 5017;
constexpr int kKeyAddress = 5020;
constexpr int kKeyPropPage = 5073;
constexpr int kOptionZarnaPrintPage = 5076;
constexpr int kOptionTrue = 5056;
constexpr int kOptionYes = 5098;
constexpr int kKeyUpdatedProps = 5107;
constexpr int kKeyWsPrintQueue = 5162;
constexpr int kKeyWsPrintEnable = 5163;
constexpr int kInstallableSection = 1;
constexpr UINT kCodePageString = 118;
constexpr int kDefaultLogo = 3097;
// Character count of both the host and the queue buffers that ResolveServerHost fills.
constexpr std::size_t kHostChars = 256;
// Caps the fitted page height at this share of the desktop's height.
constexpr int kScreenPercent = 80;

// A fresh utility reads the state's settings as they are at the call, so callers make a new one
// after the settings are reloaded or merged.
settings::CKeySettingUtility UtilityOf(const CDrvStateUI* state) {
    settings::CKeySettingUtility util;
    util.Attach(state->GetCurrentSettings(), state->GetDefaultSettings(), state->GetSoup());
    return util;
}

}  // namespace

CKWDriverTab::CKWDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info, int suppress)
    : CBaseDriverTab(owner, info, kDialogId, nullptr), suppress_(suppress) {}

CKWDriverTab::~CKWDriverTab() = default;

const char16_t* CKWDriverTab::GetTitle() {
    return GetOptionTitle(kKeyPropPage, kOptionZarnaPrintPage);
}

bool CKWDriverTab::IsHidden() {
    return IsOptionPageHidden(kKeyPropPage, kOptionZarnaPrintPage);
}

// Gives null when any prerequisite is missing, when the two-way communication option is off, or
// when the fill fails. Only a fully filled record is handed to the library.
std::unique_ptr<integration::KWSessionInfo> CKWDriverTab::NewSessionInfo(
    model::CfgSettings* cfg) const {
    auto info = std::make_unique<integration::KWSessionInfo>();
    integration::InitKWSessionInfo(info.get());
    CDrvStateUI* state = GetDriverState();
    if (cfg == nullptr || state == nullptr || state->GetSoup() == nullptr) return nullptr;
    const settings::CKeySettingUtility util = UtilityOf(state);
    if (!util.IsOption(kKeyTwoWayComm, kOptionTrue)) return nullptr;
    char16_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // A text cut to its field would send the library elsewhere: no record.
    if (!integration::FillKWSessionInfo(info.get(), util.GetNoteText(kKeyAddress), temp,
                                        cfg->GetLanguageCode(), cfg->GetCodePage(),
                                        util.IsOption(kKeyUpdateZarna, kOptionTrue))) {
        return nullptr;
    }
    return info;
}

int CKWDriverTab::CreateKWUI(HWND window) {
    // The return value is 1 only when the library's interface ends up shown. Every other path,
    // including a nonzero suppress_, leaves it 0 and reveals the fallback text.
    if (owner_ == nullptr || GetPPDPath() == nullptr) return 0;
    const CfgHold cfg(GetPPDPath());
    CDrvStateUI* state = GetDriverState();
    int result = 0;
    if (cfg.Get() != nullptr && state != nullptr && state->GetSoup() != nullptr) {
        const settings::CKeySettingUtility util = UtilityOf(state);
        // The address is read before any reload so that the user's typed value can be put back
        // afterwards.
        const std::unique_ptr<char16_t[]> address = util.GetCurrentValueText(kKeyAddress);
        integration::CPortInfo port(owner_->GetPrinter());
        // The reload runs only for a printer with a server name, no admin access, and the
        // updated-properties option set.
        if (port.HasServerName() && port.LacksAdminAccess() &&
            util.IsOption(kKeyUpdatedProps, kOptionTrue)) {
            // The printer's own settings come first, the address the user
            // may have typed stays.
            state->LoadSettings(cfg.Get(), owner_->GetParam(), owner_->GetCoreObject());
            model::KVCache kept;
            UtilityOf(state).SetNote(kept, kKeyAddress, address != nullptr ? address.get() : u"");
            state->MergeKVCache(&kept);
        }
        const std::unique_ptr<integration::KWSessionInfo> info = NewSessionInfo(cfg.Get());
        // A utility made after the reload and merge, so the update flag and the WS print settings
        // reflect the printer's own settings.
        const settings::CKeySettingUtility now = UtilityOf(state);
        integration::KWInterface* kw = owner_->GetKWInterface(
            owner_->GetModule(), info.get(), now.IsOption(kKeyUpdateZarna, kOptionTrue) ? 1 : 0);
        settings::CBaseStore* store = state->GetWatermarkStore();
        if (kw != nullptr && store != nullptr && kw->IsLoaded()) {
            const std::unique_ptr<char16_t[]> codePage =
                LoadModuleString(this, kModuleLanguage, kCodePageString);
            char16_t host[kHostChars] = {};
            char16_t queue[kHostChars] = {};
            port.ResolveServerHost(host, kHostChars, queue, kHostChars);
            std::u16string queueName = queue;
            // A port resolved by the device with WS printing enabled uses the queue from the
            // settings note instead of the resolved queue; a missing note gives an empty name.
            if (port.IsResolvedByDevice() && now.IsOption(kKeyWsPrintEnable, kOptionYes)) {
                const char16_t* text = now.GetNoteText(kKeyWsPrintQueue);
                queueName = text != nullptr ? text : u"";
            }
            model::KVCache installed;
            cfg.Get()->LoadKeySection(kInstallableSection, &installed, nullptr, nullptr);
            if (suppress_ == 0) {
                // -1 means the PPD's resources have no IDB_LOGO bitmap, so the built-in default
                // logo id is passed instead.
                const int found = FindResXmlBitmapId(GetPPDPath(), u"IDB_LOGO");
                kw->OpenUI(window, GetPPDPath(), state->GetSoup(), state->GetCurrentSettings(),
                           state->GetDefaultSettings(), state->GetOptionForest(), store,
                           queueName.c_str(), owner_->GetPrinter(), GetModule(kModuleImages),
                           found == -1 ? kDefaultLogo : found, &installed, codePage.get(),
                           cfg.Get()->GetLanguageCode());
                // interfaceRect_ takes the page's size after the library opened its interface;
                // OnNotify sizes the sheet from it.
                GetWindowRect(window, &interfaceRect_);
                // The library's interface may still have refused to stand
                // in the page: the text says so instead of an empty page.
                result = kw->IsUIUp() ? 1 : 0;
            }
        }
    }
    if (result == 0) ShowWindow(GetDlgItem(window, kFallbackText), SW_SHOW);
    return result;
}

void CKWDriverTab::DestroyKWUI() {
    if (owner_ == nullptr || GetPPDPath() == nullptr) return;
    const CfgHold cfg(GetPPDPath());
    CDrvStateUI* state = GetDriverState();
    // Passing no session record and 0 fetches the interface already obtained; it is closed only
    // under the same conditions in which CreateKWUI opened it.
    integration::KWInterface* kw = owner_->GetKWInterface(owner_->GetModule(), nullptr, 0);
    if (cfg.Get() != nullptr && state != nullptr && state->GetWatermarkStore() != nullptr &&
        kw != nullptr && kw->IsLoaded() && suppress_ == 0) {
        kw->CloseUI();
    }
}

int CKWDriverTab::ApplyKWUI(HWND window) {
    // 1 lets the page go; missing prerequisites or suppression never hold the user on the page.
    if (owner_ == nullptr || GetPPDPath() == nullptr) return 1;
    const CfgHold cfg(GetPPDPath());
    CDrvStateUI* state = GetDriverState();
    integration::KWInterface* kw = owner_->GetKWInterface(owner_->GetModule(), nullptr, 0);
    if (cfg.Get() == nullptr || state == nullptr || state->GetWatermarkStore() == nullptr ||
        kw == nullptr || state->GetSoup() == nullptr || !kw->IsLoaded()) {
        return 1;
    }
    // Defaults first and current settings over them, so the library sees every key, with the
    // user's values winning.
    model::KVCache full;
    full.Merge(*state->GetDefaultSettings());
    full.Merge(*state->GetCurrentSettings());
    if (suppress_ != 0) return 1;
    const int verdict = kw->ValidateSettings();
    if (verdict != 0) {
        // The library approves of what its own page knows; the PPD's
        // constraints over the whole job are checked as for every other
        // page, and what the user refuses there leaves the settings, the
        // watermark list among them, as they were.
        settings::CBaseStore* store = state->GetWatermarkStore();
        const std::unique_ptr<settings::CBaseStore> before = store->Clone();
        model::KVCache taken;
        if (kw->SaveUI(state->GetSoup(), &taken, &full, state->GetOptionForest(), store) &&
            !ValidateProposed(cfg.Get(), state, &taken, window) && before != nullptr) {
            store->AssignEntries(before.get());
        }
    }
    return verdict;
}

INT_PTR CKWDriverTab::OnNotify(HWND window, WPARAM controlId, NMHDR* header) {
    // A picture of a cancelled page lives until the next notification.
    const std::unique_ptr<CMemoryDC> previous = std::move(snapshot_);
    if (window == nullptr || header == nullptr) return 0;
    switch (header->code) {
        case PSN_HELP:
            SetHelpId(kHelpId);
            return CBaseDriverTab::OnNotify(window, controlId, header);
        case PSN_RESET:
            if (created_) {
                const SIZE size = RectSize(interfaceRect_);
                if (size.cx > 0 && size.cy > 0) {
                    // Before the interface closes, the page is captured so that OnEraseBackground
                    // can repaint it while the sheet goes away. A failed DC or print drops the
                    // snapshot.
                    snapshot_ = std::make_unique<CMemoryDC>(24, &size);
                    if (snapshot_->GetHDC() == nullptr ||
                        !PrintWindow(window, snapshot_->GetHDC(), PW_CLIENTONLY)) {
                        snapshot_.reset();
                    }
                }
                // Cleared before closing, so OnDestroy does not close the interface a second time.
                created_ = 0;
                DestroyKWUI();
            }
            return CBaseDriverTab::OnNotify(window, controlId, header);
        case PSN_APPLY:
            return CBaseDriverTab::OnNotify(window, controlId, header);
        case PSN_KILLACTIVE:
            if (created_ && ApplyKWUI(window) == 0) {
                // A nonzero message result keeps the page active while the library rejects its
                // settings.
                SetWindowLongPtrW(window, DWLP_MSGRESULT, 1);
                return 1;
            }
            return CBaseDriverTab::OnNotify(window, controlId, header);
        case PSN_SETACTIVE: {
            RECT page{};
            GetWindowRect(window, &page);
            if (owner_ != nullptr) owner_->SetSheetRect(page);
            if (!created_) {
                FitPageToScreen(window, &beforeFit_);
                interfaceRect_ = RECT{};
                CreateKWUI(window);
                // Without the library's interface the page keeps its fitted
                // size, so the sheet never shrinks around the fallback text.
                if (IsRectEmpty(&interfaceRect_)) GetWindowRect(window, &interfaceRect_);
                // Offsets that move the page back to where it stood before fitting. For example, a
                // left of 100 before and 90 after gives dx = 10.
                const int dx = beforeFit_.left - interfaceRect_.left;
                const int dy = beforeFit_.top - interfaceRect_.top;
                // How much the page grew, which the sheet must grow by. For example, 600 wide now
                // against 500 before gives cx = 100.
                const SIZE growth = RectSizeDelta(interfaceRect_, beforeFit_);
                created_ = 1;
                SetPageRect(interfaceRect_);
                GrowPropertySheet(window, growth.cx, growth.cy);
                MoveWindowBy(true, window, dx, dy);
            } else {
                FitToSheet(window);
                CreateKWUI(window);
            }
            ClearSheetContextHelp(window);
            return 0;
        }
        default:
            return 0;
    }
}

INT_PTR CKWDriverTab::OnEraseBackground(HWND, HDC dc) {
    // Without a snapshot, the default erase runs; with one, the captured page is drawn at its
    // recorded size.
    if (snapshot_ == nullptr) return 0;
    const SIZE size = RectSize(interfaceRect_);
    BitBlt(dc, 0, 0, size.cx, size.cy, snapshot_->GetHDC(), 0, 0, SRCCOPY);
    return 1;
}

void CKWDriverTab::OnDestroy(HWND) {
    // A sheet closed with OK never cancels the page: the interface is
    // closed here, before the sheet gives the library back.
    if (!created_) return;
    // Cleared first, so a later reset finds nothing open.
    created_ = 0;
    DestroyKWUI();
}

// ---- sizes -------------------------------------------------------------------------

SIZE RectSize(const RECT& r) {
    return SIZE{r.right - r.left, r.bottom - r.top};
}

SIZE RectSizeDelta(const RECT& a, const RECT& b) {
    const SIZE sa = RectSize(a);
    const SIZE sb = RectSize(b);
    // a minus b, per axis; negative when a is smaller.
    return SIZE{sa.cx - sb.cx, sa.cy - sb.cy};
}

void SizeWindowBy(HWND window, int dx, int dy) {
    RECT r{};
    if (window == nullptr || !GetWindowRect(window, &r)) return;
    const SIZE size = RectSize(r);
    // Keeps the window's position and z-order and changes only its size.
    SetWindowPos(window, nullptr, 0, 0, size.cx + dx, size.cy + dy,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

void MoveWindowBy(bool inParent, HWND window, int dx, int dy) {
    RECT r{};
    if (window == nullptr || !GetWindowRect(window, &r)) return;
    POINT at{r.left, r.top};
    // A child window is positioned in its parent's client coordinates, so the screen point is
    // converted first.
    if (inParent && GetParent(window) != nullptr) ScreenToClient(GetParent(window), &at);
    SetWindowPos(window, nullptr, at.x + dx, at.y + dy, 0, 0,
                 SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
}

int FitPageToScreen(HWND page, RECT* before) {
    RECT r{};
    if (page == nullptr || !GetWindowRect(page, &r)) return 0;
    // The page's rectangle before resizing is handed back for OnNotify's offset and growth
    // arithmetic.
    if (before != nullptr) *before = r;
    HWND sheet = GetParent(page);
    RECT outer{};
    RECT desktop{};
    // Without a sheet window, the page keeps its size and the call still reports success.
    if (sheet == nullptr || !GetWindowRect(sheet, &outer)) return 1;
    GetWindowRect(GetDesktopWindow(), &desktop);
    // The sheet's frame around the page, removed from the target sizes so that the whole sheet
    // fits.
    const SIZE chrome = RectSizeDelta(outer, r);
    const int width = CKWDriverTab::kSheetWidth - chrome.cx;
    // For example, a desktop 1000 high gives 800; with 60 of frame that is 740, unless the second
    // bound is smaller.
    const int height = std::min(RectSize(desktop).cy * kScreenPercent / 100 - chrome.cy,
                                CKWDriverTab::kSheetWidth - chrome.cy);
    const SIZE now = RectSize(r);
    SizeWindowBy(page, width - now.cx, height - now.cy);
    return 1;
}

}  // namespace ui
