// The installable options page of the printer-properties sheet: which of the
// printer's installable options are installed (two lists the user moves
// options between, the PPD's defaults, or what the print server reports),
// how the plug-in reaches the print server (two-way communication, update
// from the server, e-mail notification and their addresses), and a picture
// of the printer redrawn from the options at every change.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "integration/pictures/memorydc.h"
#include "integration/pictures/printerimage.h"
#include "model/soup.h"
#include "ui/basetab.h"
#include "ui/controlkit.h"
#include "ui/pagesettings.h"

namespace ui {

// An edit's text in a settings record: always holds a text (the empty one
// at first).
class StrSetting {
  public:
    StrSetting();
    explicit StrSetting(const char16_t* text);
    StrSetting(const StrSetting& other);
    StrSetting& operator=(const StrSetting& other);
    virtual ~StrSetting();

    virtual void Assign(const StrSetting& other);
    // Both hold a text and the texts are equal.
    virtual bool Equals(const StrSetting& other) const;
    // Null gives the empty text; 1, or 0 when memory runs out.
    int SetText(const char16_t* text);
    const char16_t* GetText() const { return text_.buffer; }
    EditText* Edit() { return &text_; }

  private:
    EditText text_{};
};

struct InsOptTabDataWrapper {
    int twoWay = 0;
    int updateFromServer = 0;
    int email = 0;
    int emailReady = 0;  // shown, never saved
    int updatedProps = 0;
    StrSetting serverAddress;
    StrSetting emailAddress;

    bool operator==(const InsOptTabDataWrapper& other) const;
};

class CInsOptTabSettings : public CBasicSettings<InsOptTabDataWrapper> {
  public:
    void UpdateControlStates(CBaseDriverTab* page, SubclassRecord* kit) override;
    bool Load(CBaseDriverTab* page) override;
    bool Save(CBaseDriverTab* page, model::KVCache* dest,
              const model::ConstraintTable* table) override;
    virtual void BindControls(SubclassRecord* kit);

  private:
    // The loaded address is the port's host and stays so whatever is typed.
    bool addressFollowsPort_ = false;
};

class CInsOptDriverTab : public CBaseDriverTab {
  public:
    static constexpr int kDialogId = 1127;
    static constexpr int kTwoWayTemplateId = 1172;
    static constexpr int kEmailTemplateId = 1253;
    static constexpr int kHelpId = 5009;
    static constexpr int kAllTopics = 15;
    enum Control : int {
        kTwoWayAnchor = 1136,
        kEmailAnchor = 1154,
        kPicture = 1145,
        kAvailable = 1190,
        kInstalled = 1217,
        kInstall = 1199,
        kRemove = 1226,
        kDefaults = 1055,
        kUpdateNow = 1343,
        kTwoWay = 1307,
        kUpdateMode = 1334,
        kEmail = 1352,
        kServerAddress = 1325,
        kEmailAddress = 1370,
        kServerAddressLabel = 1316,
        kEmailAddressLabel = 1361,
        kAvailableImage = 1235,
        kInstalledImage = 1244,
        kAvailableLabel = 1163,
        kInstalledLabel = 1181,
        kEmailReadyLabel = 1208,
    };

    CInsOptDriverTab(PropSheetsInfo* owner, PROPSHEETUI_INFO* info);
    ~CInsOptDriverTab() override;

    DialogTemplateEx GetDialogTemplate(HMODULE module, int id) override;
    const char16_t* GetTitle() override;
    bool IsHidden() override;
    INT_PTR WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnNotify(HWND window, WPARAM controlId, NMHDR* header) override;
    INT_PTR OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam) override;
    int UpdateControlStates(HWND window) override;

    CInsOptTabSettings& Settings() { return insOptSettings_; }
    int RefreshOptionLists(HWND window);
    int RefreshTwoWaySettings(int topics);
    bool RequestServerData(const char16_t* address, int topics);
    void DrawPrinterPicture(HWND window);
    void OnPaint(HWND window);
    // (key, option) pairs of the list items; the off option of each key.
    bool HasPicture() const { return picture_ != nullptr; }
    bool HasPrinterImage() const { return printerImage_ != nullptr && printerImage_->HasImages(); }
    model::SoupSlotID OffOption(model::SoupSlotID key) const;
    // Whether the page shows the basic XPS driver's reduced form.
    bool IsBasicXps() const;

    static int OnInsOptDefaults(HWND window, WPARAM wParam, LPARAM lParam);
    static int OnInsOptInstall(HWND window, WPARAM wParam, LPARAM lParam);
    static int OnInsOptRemove(HWND window, WPARAM wParam, LPARAM lParam);
    static int OnInsOptUpdateFromServer(HWND window, WPARAM wParam, LPARAM lParam);
    static int OnInsOptListSelChange(HWND window, WPARAM wParam, LPARAM lParam);

  private:
    using OptionPair = std::pair<model::SoupSlotID, model::SoupSlotID>;
    // An item's text and the soup slot it comes from.
    using ListText = std::pair<model::SoupSlotID, const char16_t*>;
    // The list's horizontal extent: its widest text and the width of an "M".
    void SetListExtent(HWND list, const std::vector<ListText>& texts);
    bool ApplyInstallableChoice(HWND window, const OptionPair& pair);
    // The pair of the list's selected item, or null.
    static const OptionPair* SelectedPair(HWND window, int list);
    bool AddOptionListItem(HWND list, const char16_t* text, const OptionPair& pair);
    // Rebuilds after a change: the page's record, the lists, the control
    // states, and the sheet learns that the page changed.
    void AfterChange(HWND window);
    void FreeItemData();

    CInsOptTabSettings insOptSettings_;
    std::unique_ptr<CMemoryDC> pictureBackground_;
    HBITMAP picture_ = nullptr;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    std::unique_ptr<PrinterImage> printerImage_;
    std::deque<OptionPair> itemData_;  // stable addresses, the items' data
    std::map<model::SoupSlotID, model::SoupSlotID> offOptions_;
    std::vector<int> textWidths_;  // by soup slot; -1 not measured yet
    HGDIOBJ widthFont_ = nullptr;
};

}  // namespace ui
