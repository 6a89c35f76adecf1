/*
 * Provides the document settings page: a settings record for page size, orientation, mirroring and
 * negative output, and the page that shows it. CDocTabSettings::Load copies the options from the
 * driver state into DOCTABDATA. BindControls ties the record's fields to combos and check boxes
 * through the control kit, and UpdateControlStates hides each check box whose option is the
 * not-available one. Save writes the record back into a KVCache. The page's OnInitDialog installs
 * the kit, fills the combos and binds the record, in that order. Its UpdateControlStates marks
 * constrained page sizes and picks one of sixteen preview images from the current settings.
 */
#include "ui/doctab.h"

#include <iterator>

#include "model/optutil.h"
#include "settings/keyutil.h"
#include "settings/printsize.h"
#include "ui/cfghold.h"
#include "ui/drvstateui.h"
#include "ui/propsheets.h"

namespace ui {

namespace {

// Predefined slot numbers: the kKey names are settings read through the key setting utility, and
// the kOption names are options compared or written.
constexpr int kKeyPropPage = 5073;
constexpr int kOptionDocSettings = 5094;
constexpr int kKeyPageSize = 5095;
constexpr int kKeyOrientation = 5067;
constexpr int kOptionPortrait = 5068;
constexpr int kKeyMirroring = 5124;
constexpr int kKeyNegative = 5125;
constexpr int kOptionNotAvailable = 5126;
constexpr int kKeyCustomPageSizeText = 5129;
constexpr int kOptionCustomPageSize = 5131;
constexpr int kKeyUserRotate180 = 5133;
constexpr int kOptionTrue = 5056;
constexpr int kOptionFalse = 5057;

// Shown for the custom entry when the option tree has no string for it.
constexpr char16_t kCustomSizeText[] = u"Custom Size";
constexpr char16_t kPaperDimension[] = u"*PaperDimension";
constexpr char16_t kCustomPageSize[] = u"*CustomPageSize";

// By landscape x 8 + rotated x 4 + mirrored x 2 + negative.
constexpr WORD kPreviewImages[16] = {103, 105, 104, 106, 107, 109, 108, 110,
                                     111, 113, 112, 114, 115, 117, 116, 118};

}  // namespace

// ---- the settings ------------------------------------------------------------------

bool CDocTabSettings::Load(CBaseDriverTab* page) {
    // Zero-initialised: without a state or soup every field is 0, so notAvailable equals both
    // mirroring and negative and UpdateControlStates hides both check boxes.
    DOCTABDATA data{};
    CDrvStateUI* state = page != nullptr ? page->GetDriverState() : nullptr;
    if (state != nullptr && state->GetSoup() != nullptr) {
        model::CBaseSoup* soup = state->GetSoup();
        const settings::CKeySettingUtility util = SettingUtilityOf(state);
        // yes is the True option. If its slot is invalid, both flags stay 0.
        const model::SoupSlotID yes = soup->GetPredefinedSlot(kOptionTrue, true);
        data.notAvailable = soup->GetPredefinedSlot(kOptionNotAvailable, true).Value();
        data.pageSize = util.GetOption(kKeyPageSize).Value();
        data.orientation = util.GetOption(kKeyOrientation).Value();
        data.mirroring = util.GetOption(kKeyMirroring).Value();
        data.negative = util.GetOption(kKeyNegative).Value();
        // The check box binds to this 0/1 flag, not to the option value itself.
        data.mirrorFlag = yes.IsValid() && data.mirroring == yes.Value() ? 1 : 0;
        data.negativeFlag = yes.IsValid() && data.negative == yes.Value() ? 1 : 0;
    }
    record_.data = data;
    // Always succeeds, even when nothing could be read.
    return true;
}

void CDocTabSettings::UpdateControlStates(CBaseDriverTab*, SubclassRecord* kit) {
    const DOCTABDATA& data = record_.data;
    // A check box is shown only when its option differs from the not-available one.
    ShowDlgControl(kit, CDocDriverTab::kMirror, data.mirroring != data.notAvailable ? 1 : 0);
    ShowDlgControl(kit, CDocDriverTab::kNegative, data.negative != data.notAvailable ? 1 : 0);
}

bool CDocTabSettings::Save(CBaseDriverTab* page, model::KVCache* dest,
                           const model::ConstraintTable*) {
    CDrvStateUI* state = page != nullptr ? page->GetDriverState() : nullptr;
    // Having nothing to write still counts as success.
    if (state == nullptr || state->GetSoup() == nullptr || dest == nullptr) return true;
    model::CBaseSoup* soup = state->GetSoup();
    const settings::CKeySettingUtility util = SettingUtilityOf(state);
    const DOCTABDATA& data = record_.data;
    // A non-empty note leaves the stored custom dimensions untouched by the seeding below.
    const char16_t* customText = util.GetNoteText(kKeyCustomPageSizeText);
    util.SetOption(*dest, kKeyPageSize, model::SoupSlotID(data.pageSize));
    util.SetOption(*dest, kKeyOrientation, model::SoupSlotID(data.orientation));
    // Mirroring and negative are written only as True or False, and not at all when the option is
    // the not-available one.
    if (data.mirroring != data.notAvailable)
        util.SetOptionById(*dest, kKeyMirroring, data.mirrorFlag != 0 ? kOptionTrue : kOptionFalse);
    if (data.negative != data.notAvailable)
        util.SetOptionById(*dest, kKeyNegative,
                           data.negativeFlag != 0 ? kOptionTrue : kOptionFalse);
    // A custom size chosen for the first time starts with the dimensions of
    // the PPD's default paper.
    const model::SoupSlotID custom = soup->GetPredefinedSlot(kOptionCustomPageSize, true);
    if (custom.IsValid() && data.pageSize == custom.Value() &&
        (customText == nullptr || customText[0] == u'\0')) {
        const model::COptionUtil options(soup, state->GetOptionForest());
        // The *PaperDimension invocation of the default page size supplies the starting
        // dimensions.
        const char16_t* dimension = options.GetOptionInvocation(
            soup->Intern(kPaperDimension), util.GetDefaultOption(kKeyPageSize));
        if (dimension != nullptr && dimension[0] != u'\0') {
            if (std::unique_ptr<char16_t[]> size =
                    settings::FormatPrintSize(dimension, nullptr, true, true)) {
                util.SetNote(*dest, kKeyCustomPageSizeText, size.get());
            }
        }
    }
    return true;
}

void CDocTabSettings::BindControls(SubclassRecord* kit) {
    DOCTABDATA& data = record_.data;
    // Each binding points into record_.data, so exchanges read and write the record directly.
    const KitDataBinding bindings[] = {
        {CDocDriverTab::kPageSize, &data.pageSize, ExchangeComboValue},
        {CDocDriverTab::kOrientation, &data.orientation, ExchangeComboValue},
        {CDocDriverTab::kMirror, &data.mirrorFlag, ExchangeCheckBox},
        {CDocDriverTab::kNegative, &data.negativeFlag, ExchangeCheckBox},
    };
    SetDataBindings(kit, bindings, static_cast<int>(std::size(bindings)));
}

// ---- the page ----------------------------------------------------------------------

CDocDriverTab::CDocDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info)
    : CBaseDriverTab(owner, info, kDialogId, &docSettings_) {}

const char16_t* CDocDriverTab::GetTitle() {
    return GetOptionTitle(kKeyPropPage, kOptionDocSettings);
}

bool CDocDriverTab::IsHidden() {
    return IsOptionPageHidden(kKeyPropPage, kOptionDocSettings);
}

INT_PTR CDocDriverTab::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return CBaseDriverTab::WindowProc(window, message, wParam, lParam);
}

INT_PTR CDocDriverTab::OnNotify(HWND window, WPARAM controlId, NMHDR* header) {
    return CBaseDriverTab::OnNotify(window, controlId, header);
}

INT_PTR CDocDriverTab::OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) {
    // The base page runs first. If KitRecord then finds no kit record, the page stays unfilled and
    // unbound.
    CBaseDriverTab::OnInitDialog(window, wParam, lParam);
    if (SubclassRecord* kit = KitRecord(window)) {
        // This comes before filling: the combos must already run the kit procedure to handle
        // KIT_SETSEPARATOR and their owner-drawn items.
        InstallKitOnChildren(kit);
        FillCombos(window);
        docSettings_.BindControls(kit);
    }
    // A non-zero return from WM_INITDIALOG lets the system set the default focus.
    return 1;
}

int CDocDriverTab::UpdateControlStates(HWND window) {
    // Page sizes the constraints rule out are marked in the combo, and then the preview is
    // redrawn.
    MarkConstrainedItems(window, kPageSize, kKeyPageSize);
    UpdatePreview(window);
    return CBaseDriverTab::UpdateControlStates(window);
}

void CDocDriverTab::FillCombos(HWND window) {
    if (window == nullptr) return;
    const int noFalse[] = {kOptionFalse};
    // Orientation gets no extra table entries; the False option is passed as its one excluded id.
    FillComboFromTable(window, kOrientation, kKeyOrientation, nullptr, 0);
    FillOptionCombo(window, kOrientation, kKeyOrientation, noFalse, 1);

    const char16_t* customText = kCustomSizeText;
    bool customSizes = false;
    CDrvStateUI* state = GetDriverState();
    if (state != nullptr && state->GetSoup() != nullptr) {
        model::CBaseSoup* soup = state->GetSoup();
        const model::COptionUtil options(soup, state->GetOptionForest());
        if (const char16_t* translation =
                options.GetOptionString(soup->GetPredefinedSlot(kKeyPageSize, true),
                                        soup->GetPredefinedSlot(kOptionCustomPageSize, true))) {
            // The translated name replaces the English fallback.
            customText = translation;
        }
        customSizes = HasCustomPageSize(state);
    }
    // A printer whose PPD cannot set a size of its own would get a job
    // without any page size: the entry is offered only where it can.
    const ComboTableEntry custom[] = {
        {reinterpret_cast<std::intptr_t>(customText), kOptionCustomPageSize, 1}};
    const int noCustom[] = {kOptionCustomPageSize};
    // The custom table entry is added only when HasCustomPageSize holds (count 1, else 0). The
    // same option is FillOptionCombo's one excluded id.
    FillComboFromTable(window, kPageSize, kKeyPageSize, custom, customSizes ? 1 : 0);
    FillOptionCombo(window, kPageSize, kKeyPageSize, noCustom, 1);
    SendDlgItemMessageW(window, kPageSize, KIT_SETSEPARATOR, static_cast<WPARAM>(-1), 0);
    // The preview shows the settings as they stand when the combos are filled.
    UpdatePreview(window);
}

bool CDocDriverTab::HasCustomPageSize(CDrvStateUI* state) {
    // A missing state, soup or option tree means no custom size.
    if (state == nullptr || state->GetSoup() == nullptr || state->GetOptionForest() == nullptr)
        return false;
    model::CBaseSoup* soup = state->GetSoup();
    const model::OptionForest* forest = state->GetOptionForest();
    const model::SoupSlotID key = soup->Find(kCustomPageSize);
    const model::OptionForest::List* list = key.IsValid() ? forest->FindList(key) : nullptr;
    // The choice is kept as an option of *PageSize: one the PPD does not list
    // is refused when the settings are read back, and the next opening would
    // silently show the default size again.
    return list != nullptr && !list->empty() &&
           forest->FindElement(soup->GetPredefinedSlot(kKeyPageSize, true),
                               soup->GetPredefinedSlot(kOptionCustomPageSize, true)) != nullptr;
}

WORD CDocDriverTab::PreviewImage(bool landscape, bool rotated, bool mirrored, bool negative) {
    // Each flag is one bit of an index from 0 to 15, so the table is never overrun. For example,
    // landscape and mirrored give 8 + 2 = 10, the table's eleventh entry.
    const int index =
        (landscape ? 8 : 0) + (rotated ? 4 : 0) + (mirrored ? 2 : 0) + (negative ? 1 : 0);
    return kPreviewImages[index];
}

void CDocDriverTab::UpdatePreview(HWND window) {
    CDrvStateUI* state = GetDriverState();
    if (window == nullptr || state == nullptr || state->GetSoup() == nullptr) return;
    const settings::CKeySettingUtility util = SettingUtilityOf(state);
    // These values are read from the settings, not from record_.data. Landscape means any
    // orientation other than portrait, and rotation comes from a key that none of this page's
    // bindings covers.
    const ControlImage image{kPreview,
                             PreviewImage(!util.IsOption(kKeyOrientation, kOptionPortrait),
                                          util.IsOption(kKeyUserRotate180, kOptionTrue),
                                          util.IsOption(kKeyMirroring, kOptionTrue),
                                          util.IsOption(kKeyNegative, kOptionTrue))};
    // The images are loaded from the images module.
    SetControlImages(GetModule(kModuleImages), window, &image, 1);
}

}  // namespace ui
