/*
 * Builds the About page of the driver's property sheet, which has no settings of its own, so Load
 * and Save keep nothing. OnInitDialog runs the base setup first and then creates six child windows
 * from the texts the Build methods produce. Those texts cover the PPD, core, plug-in and library
 * versions, the server's labels and values, a scrolling notice, a link and an extra string. The
 * server values come from topics fetched into a local cache. OnEraseBackground paints every window
 * from one background picture, which is why the destructor drops those windows before the base
 * page goes.
 */
#include "ui/abouttab.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "integration/kwpath.h"
#include "integration/pictures/printerimage.h"
#include "model/optutil.h"
#include "model/strutil.h"
#include "platform/kernel/version.h"
#include "platform/window/gdi.h"
#include "settings/keybase.h"
#include "settings/keyutil.h"
#include "ui/cfghold.h"
#include "ui/drvstateui.h"
#include "ui/propsheets.h"
#include "ui/validation.h"

namespace ui {

namespace {

// Predefined key and option numbers passed to GetOptionTitle, IsOptionPageHidden,
// GetPredefinedSlot and GetNoteText.
constexpr int kKeyPropPage = 5073;
constexpr int kOptionAbout = 5111;
constexpr int kKeyVersion = 5112;
constexpr int kKeyServerInfo = 5122;
constexpr int kKeyAboutURL = 5123;
constexpr int kKeyAddress = 5020;

// String ids handed to LoadPageString; a null result for any of the five version strings empties
// the whole version text.
constexpr UINT kPluginVersion = 4716;
constexpr UINT kPPDVersionLabel = 4717;
constexpr UINT kCoreVersionLabel = 4718;
constexpr UINT kPluginVersionLabel = 4719;
constexpr UINT kNoticeFormat = 4720;
constexpr UINT kNoticeLine = 4721;
constexpr UINT kLibraryVersionLabel = 4722;
constexpr UINT kExtraText = 3657;

// Passed as text to the notice format's single %s.
constexpr char16_t kNoticeYear[] = u"2013";
// The character limit given to FormatTexts for the notice and the link target.
constexpr std::size_t kTextChars = 4096;
// The scroll interval given to the notice's CScrollWnd, in milliseconds.
constexpr int kNoticeIntervalMs = 50;

// Turns a null string from LoadPageString into an empty one, so callers can pass the result
// straight to a window.
std::u16string Text(const std::unique_ptr<char16_t[]>& text) {
    return text != nullptr ? std::u16string(text.get()) : std::u16string();
}

// The display text of a server setting: its value, put into its invocation
// where the invocation names the key in angle brackets.
std::u16string DisplayText(const settings::CKeyBaseSetting* setting, CDrvStateUI* state) {
    // A first GetText call with a null buffer asks for the size; 0 means there is nothing to show.
    model::CBaseSoup* soup = state->GetSoup();
    const unsigned size = setting->GetText(soup, nullptr, 0);
    if (size == 0) return {};
    // One extra zero past the reported size keeps the key, and the value after it, terminated even
    // when GetText fills every slot.
    std::vector<char16_t> text(size + 1, u'\0');
    if (setting->GetText(soup, text.data(), size) == 0) return {};
    const std::u16string key = text.data();
    // GetText returns the key, a NUL, then the value. For "IP\0abc" (size 6) the key is "IP",
    // valueAt is 3 and the value is "abc". When the key fills the buffer, valueAt equals
    // text.size() and the value is empty.
    const std::size_t valueAt = key.size() + 1;
    const std::u16string value = valueAt < text.size() ? text.data() + valueAt : u"";
    const char16_t* templ = setting->GetInvocation(state);
    if (templ != nullptr && templ[0] != u'\0') {
        const char16_t* name = soup->GetString(setting->GetKey());
        // The first substitution call, with no buffer, returns the size needed; a missing key name
        // skips substitution.
        const std::size_t needed =
            name != nullptr
                ? model::SubstitutePlaceholdersW(name, value.c_str(), templ, nullptr, 0, false)
                : 0;
        // If the second call fails, the code falls through to the raw value.
        if (needed > 0) {
            std::vector<char16_t> out(needed, u'\0');
            if (model::SubstitutePlaceholdersW(name, value.c_str(), templ, out.data(), needed,
                                               false) > 0)
                return out.data();
        }
    }
    return value;
}

}  // namespace

// ---- the settings ------------------------------------------------------------------

bool CAboutTabSettings::Load(CBaseDriverTab*) {
    // The page keeps no state, so loading only resets the record to empty data.
    record_.data = DUMMYDATA{};
    return true;
}

bool CAboutTabSettings::Save(CBaseDriverTab*, model::KVCache*, const model::ConstraintTable*) {
    return true;
}

void CAboutTabSettings::BindControls(SubclassRecord*) {}

// ---- versions and addresses ------------------------------------------------------------

std::u16string GetFileVersionText(const char16_t* path, bool useStringTable) {
    // Reads the version resource of the file at path; a null path, a file without version data or
    // a failed query gives an empty string.
    if (path == nullptr) return {};
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return {};
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path, handle, size, block.data())) return {};
    void* value = nullptr;
    UINT length = 0;
    // The root query "\\" yields the fixed-size VS_FIXEDFILEINFO, which is copied out of the block
    // before use.
    if (!VerQueryValueW(block.data(), u"\\", &value, &length) || value == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    VS_FIXEDFILEINFO fixed{};
    std::memcpy(&fixed, value, sizeof fixed);
    if (useStringTable) {
        void* pairs = nullptr;
        UINT pairBytes = 0;
        // The first language and code-page pair names the string table. For example {0x0409,
        // 0x04B0} builds "\\StringFileInfo\\040904b0\\FileVersion".
        if (VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &pairs, &pairBytes) &&
            pairs != nullptr && pairBytes >= 4) {
            WORD pair[2] = {};
            std::memcpy(pair, pairs, sizeof pair);
            char name[64];
            std::snprintf(name, sizeof name, "\\StringFileInfo\\%04x%04x\\FileVersion", pair[0],
                          pair[1]);
            const std::u16string query(name, name + std::strlen(name));
            void* text = nullptr;
            UINT chars = 0;
            if (VerQueryValueW(block.data(), query.c_str(), &text, &chars) && text != nullptr &&
                chars > 0) {
                // Within the block and the length it gives, whatever it holds.
                std::u16string found(static_cast<const char16_t*>(text), chars);
                // The reported length can include the terminator, so the text is cut at the first
                // NUL.
                const std::size_t end = found.find(u'\0');
                if (end != std::u16string::npos) found.resize(end);
                return found;
            }
        }
    }
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%u.%u.%u.%u", HIWORD(fixed.dwProductVersionMS),
                  LOWORD(fixed.dwProductVersionMS), HIWORD(fixed.dwProductVersionLS),
                  LOWORD(fixed.dwProductVersionLS));
    return std::u16string(numbers, numbers + std::strlen(numbers));
}

// ---- the page ----------------------------------------------------------------------

CAboutDriverTab::CAboutDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info)
    : CBaseDriverTab(owner, info, kDialogId, &aboutSettings_) {}

CAboutDriverTab::~CAboutDriverTab() {
    // The windows draw from the page's background: they go first.
    version_.reset();
    labels_.reset();
    values_.reset();
    notice_.reset();
    link_.reset();
    extra_.reset();
}

// The title and the hidden flag both come from option kOptionAbout of key kKeyPropPage.
const char16_t* CAboutDriverTab::GetTitle() {
    return GetOptionTitle(kKeyPropPage, kOptionAbout);
}

bool CAboutDriverTab::IsHidden() {
    return IsOptionPageHidden(kKeyPropPage, kOptionAbout);
}

// These three overrides forward unchanged to the base page.
INT_PTR CAboutDriverTab::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return CBaseDriverTab::WindowProc(window, message, wParam, lParam);
}

INT_PTR CAboutDriverTab::OnNotify(HWND window, WPARAM controlId, NMHDR* header) {
    return CBaseDriverTab::OnNotify(window, controlId, header);
}

int CAboutDriverTab::UpdateControlStates(HWND window) {
    return CBaseDriverTab::UpdateControlStates(window);
}

INT_PTR CAboutDriverTab::OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) {
    // The base setup runs first; the driver state and the kit record read below depend on it.
    CBaseDriverTab::OnInitDialog(window, wParam, lParam);
    bool connected = false;
    if (CDrvStateUI* state = GetDriverState(); state != nullptr && state->GetSoup() != nullptr) {
        const char16_t* address = SettingUtilityOf(state).GetNoteText(kKeyAddress);
        // The link is shown as connected only when the address note exists and the owner reports a
        // client connected to that address.
        connected = address != nullptr && owner_ != nullptr && owner_->IsClientConnectedTo(address);
    }
    if (SubclassRecord* kit = KitRecord(window)) aboutSettings_.BindControls(kit);
    version_ = std::make_unique<CMessageWnd>(window, kVersion, this, BuildVersionText(), 0);
    // Labels and values are separate windows that both bold their first line.
    labels_ = std::make_unique<CMessageWnd>(window, kServerLabels, this, BuildServerLabels(),
                                            CMessageWnd::kBoldFirstLine);
    values_ = std::make_unique<CMessageWnd>(window, kServerValues, this, BuildServerValues(),
                                            CMessageWnd::kBoldFirstLine);
    notice_ =
        std::make_unique<CScrollWnd>(window, kNotice, this, BuildNotice(), kNoticeIntervalMs, 0);
    link_ = std::make_unique<CLinkWnd>(window, kLink, this, BuildLinkText(), BuildLinkTarget(),
                                       connected, 0);
    extra_ = std::make_unique<CMessageWnd>(window, kExtra, this,
                                           Text(LoadPageString(this, kExtraText)), 0);
    // Returning 1 from WM_INITDIALOG lets the dialog manager set the default focus.
    return 1;
}

INT_PTR CAboutDriverTab::OnEraseBackground(HWND window, HDC dc) {
    if (dc == nullptr || window == nullptr) return 1;
    RECT rect{};
    GetWindowRect(window, &rect);
    // Maps the window's screen rectangle into its own client coordinates, so size is simply the
    // window's width and height.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    const SIZE size{rect.right - rect.left, rect.bottom - rect.top};
    HDC background = GetBackgroundDC();
    if (background == nullptr) {
        const char16_t* ppd = GetPPDPath();
        // A bitmap named IDB_ABOUT_ZD in the PPD's resources takes precedence; -1 falls back to
        // kBackgroundBitmap.
        int id = ppd != nullptr ? FindResXmlBitmapId(ppd, u"IDB_ABOUT_ZD") : -1;
        if (id < 0) id = kBackgroundBitmap;
        background = CreateBackground(&size, static_cast<WORD>(id));
        if (background_ != nullptr) {
            const auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
            background_->SelectDerivedFont(font, nullptr, nullptr);
        }
    }
    if (background != nullptr) BitBlt(dc, 0, 0, size.cx, size.cy, background, 0, 0, SRCCOPY);
    // Returns 1 even when nothing was drawn, so default erasing never paints over the picture.
    return 1;
}

// ---- texts -------------------------------------------------------------------------

std::u16string CAboutDriverTab::BuildVersionText() {
    CDrvStateUI* state = GetDriverState();
    if (state == nullptr || state->GetSoup() == nullptr || owner_ == nullptr) return {};
    model::CBaseSoup* soup = state->GetSoup();
    const std::unique_ptr<char16_t[]> ppdLabel = LoadPageString(this, kPPDVersionLabel);
    const std::unique_ptr<char16_t[]> coreLabel = LoadPageString(this, kCoreVersionLabel);
    const std::unique_ptr<char16_t[]> pluginLabel = LoadPageString(this, kPluginVersionLabel);
    const std::unique_ptr<char16_t[]> pluginVersion = LoadPageString(this, kPluginVersion);
    const std::unique_ptr<char16_t[]> libraryLabel = LoadPageString(this, kLibraryVersionLabel);
    // Without any one of the five strings the page shows no version text at all.
    if (ppdLabel == nullptr || coreLabel == nullptr || pluginLabel == nullptr ||
        pluginVersion == nullptr || libraryLabel == nullptr) {
        return {};
    }
    std::u16string ppdVersion;
    // The PPD version is the first value in the slot list of key kKeyVersion, and stays empty when
    // that list is missing or its first entry is invalid.
    if (const model::SlotForest::List* values =
            state->GetSlotForest()->FindList(soup->GetPredefinedSlot(kKeyVersion, true))) {
        if (!values->empty() && values->front().IsValid()) {
            if (const char16_t* text = soup->GetString(values->front())) ppdVersion = text;
        }
    }
    std::u16string libraryVersion;
    if (std::unique_ptr<char16_t[]> library =
            integration::GetKWLibraryPath(GetModule(kModuleImages))) {
        // The library version uses the string table; the core version below uses the fixed numbers
        // of the config file.
        libraryVersion = GetFileVersionText(library.get(), true);
    }
    std::u16string text;
    // Four lines, each label followed by its value and "\n".
    text += ppdLabel.get() + ppdVersion + u"\n";
    text += coreLabel.get() + GetFileVersionText(owner_->GetConfigFile(), false) + u"\n";
    text += pluginLabel.get() + std::u16string(pluginVersion.get()) + u"\n";
    text += libraryLabel.get() + libraryVersion + u"\n";
    return text;
}

std::u16string CAboutDriverTab::BuildServerLabels() {
    CDrvStateUI* state = GetDriverState();
    if (state == nullptr || state->GetSoup() == nullptr || state->GetDefaultSettings() == nullptr)
        return {};
    model::CBaseSoup* soup = state->GetSoup();
    const model::COptionUtil options(soup, state->GetOptionForest());
    const model::OptionForest::List* list =
        options.FindOptionList(soup->GetPredefinedSlot(kKeyServerInfo, true));
    std::u16string text;
    // Writes one line per option of kKeyServerInfo that has a default setting, using its
    // translation or an empty line.
    for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
        const model::COptData& option = (*list)[i];
        if (option.GetOption().IsInvalid() ||
            state->GetDefaultSettings()->Find(option.GetOption()) == nullptr) {
            continue;
        }
        const char16_t* label =
            option.Translation().IsValid() ? soup->GetString(option.Translation()) : nullptr;
        text += (label != nullptr ? label : u"");
        text += u"\n";
    }
    return text;
}

std::u16string CAboutDriverTab::BuildServerValues() {
    CDrvStateUI* state = GetDriverState();
    if (state == nullptr || state->GetSoup() == nullptr || owner_ == nullptr) return {};
    const CfgHold hold(GetPPDPath());
    if (hold.Get() == nullptr || hold.Get()->GetKVCache() == nullptr) return {};
    // Fetched topics go into this local cache, which starts from the held configuration's cache.
    model::KVCache fetched(*hold.Get()->GetKVCache());
    // A failed fetch leaves the values window empty.
    if (!owner_->FetchServerTopics(hold.Get(), kTopicFeatures, &fetched)) return {};
    model::CBaseSoup* soup = state->GetSoup();
    const model::COptionUtil options(soup, state->GetOptionForest());
    const model::OptionForest::List* list =
        options.FindOptionList(soup->GetPredefinedSlot(kKeyServerInfo, true));
    std::u16string text;
    // Values are filtered by presence in the fetched cache, labels by presence in the default
    // settings. The two columns line up only when the same options pass both filters.
    for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
        const model::SoupSlotID key = (*list)[i].GetOption();
        if (key.IsInvalid()) continue;
        const auto* setting = dynamic_cast<const settings::CKeyBaseSetting*>(fetched.Find(key));
        if (setting == nullptr) continue;
        text += DisplayText(setting, state) + u"\n";
    }
    return text;
}

std::u16string CAboutDriverTab::BuildNotice() {
    if (owner_ == nullptr || owner_->GetConfigFile() == nullptr || GetPPDPath() == nullptr)
        return {};
    const std::unique_ptr<char16_t[]> config = model::GetFileNamePart(owner_->GetConfigFile());
    const std::unique_ptr<char16_t[]> ppd = model::GetFileNamePart(GetPPDPath());
    const std::unique_ptr<char16_t[]> format = LoadPageString(this, kNoticeFormat);
    const std::unique_ptr<char16_t[]> line = LoadPageString(this, kNoticeLine);
    if (config == nullptr || ppd == nullptr || format == nullptr || line == nullptr) return {};
    // The format comes from a module: its one %s gets the year as text.
    const std::u16string notice = FormatTexts(format.get(), {kNoticeYear}, kTextChars);
    // With files a.cfg and b.ppd the text reads "a.cfg,b.ppd\n<notice>\n<line>\n".
    return std::u16string(config.get()) + u"," + ppd.get() + u"\n" + notice + u"\n" + line.get() +
           u"\n";
}

// Returns the invocation, or the display string, of the default option for kKeyAboutURL; null when
// there is no default setting.
const char16_t* CAboutDriverTab::AboutURLText(bool invocation) const {
    CDrvStateUI* state = GetDriverState();
    if (state == nullptr || state->GetSoup() == nullptr || state->GetDefaultSettings() == nullptr)
        return nullptr;
    model::CBaseSoup* soup = state->GetSoup();
    const model::SoupSlotID key = soup->GetPredefinedSlot(kKeyAboutURL, true);
    const model::CKeySetting* setting = state->GetDefaultSettings()->Find(key);
    if (setting == nullptr) return nullptr;
    const model::COptionUtil options(soup, state->GetOptionForest());
    return invocation ? options.GetOptionInvocation(key, setting->GetOption())
                      : options.GetOptionString(key, setting->GetOption());
}

std::u16string CAboutDriverTab::BuildLinkText() {
    const char16_t* text = AboutURLText(false);
    return text != nullptr ? text : u"";
}

std::u16string CAboutDriverTab::BuildLinkTarget() {
    CDrvStateUI* state = GetDriverState();
    const char16_t* address = state != nullptr && state->GetSoup() != nullptr
                                  ? SettingUtilityOf(state).GetNoteText(kKeyAddress)
                                  : nullptr;
    // Without a non-empty address there is no target, whatever the invocation holds.
    if (address == nullptr || address[0] == u'\0') return {};
    return FillLinkTarget(AboutURLText(true), address);
}

std::u16string FillLinkTarget(const char16_t* invocation, const char16_t* address) {
    // The invocation comes from the PPD: its %s takes the address as text,
    // and only a web address is ever handed to the shell.
    const std::u16string target = FormatTexts(invocation, {address}, kTextChars);
    // Any formatted result that IsWebAddress rejects becomes an empty target.
    return IsWebAddress(target) ? target : std::u16string();
}

}  // namespace ui
