// The two sheets the driver builds with the plug-in's pages, and the sheet
// context that everything on a sheet shares: the driver state, the two-way
// client, the pages, the sheet's language and its size.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "integration/bidiclient.h"
#include "integration/kw/kwabi.h"
#include "model/callcontext.h"
#include "model/cfgsettings.h"
#include "model/kvcache.h"
#include "platform/print/com.h"
#include "platform/print/oemui.h"
#include "platform/window/propsheet.h"
#include "ui/basetab.h"
#include "ui/drvstateui.h"

namespace integration {
class KWInterface;
}

namespace ui {

// Two-way topics the sheets ask for.
inline constexpr int kTopicConnect = 0x01;
inline constexpr int kTopicFeatures = 0x02;
inline constexpr int kTopicEmail = 0x04;
inline constexpr int kTopicDefaults = 0x08;

HRESULT OnDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core);
HRESULT OnDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam, IPrintCoreUI2* core);

// The document sheet's registry key (HKCU): the first 8 characters of the
// PPD's file name.
std::u16string SheetKeyPath(const char16_t* ppd);

// The printer data "QZTwoWayServer" as text, terminated within the bytes
// read whatever the value holds; false when it cannot be read as REG_SZ.
bool ReadTwoWayServerValue(HANDLE printer, std::u16string* text);
// The text behind the last '|' of an address (the whole text without one).
std::u16string LastTwoWayAddress(const char16_t* text);
// Whether the PPD names *UpdatedProps, which saving the installable options
// page sets to note that the user's own choices stand.
bool HasUpdatedPropsKey(const CDrvStateUI* state);

// How long a sheet waits on the two-way server before it counts the client
// as not connected and goes on with the settings as loaded. A setting of the
// process (the sheets of one process share it); a few seconds by default.
unsigned GetTwoWayWaitMs();
void SetTwoWayWaitMs(unsigned ms);

// Makes the two-way link of new clients (tests give their own).
using BiDiLinkFactory = std::shared_ptr<integration::BiDiLink> (*)();
void SetBiDiLinkFactory(BiDiLinkFactory factory);

class PropSheetsInfo : public model::GeneralInfo<IPrintCoreUI2> {
  public:
    PropSheetsInfo(HANDLE printer, IPrintCoreUI2* core, PROPSHEETUI_INFO* info);
    ~PropSheetsInfo() override;

    // Makes a page of this sheet and keeps it (in creation order).
    template <class Page, class... Args>
    Page* MakePage(Args&&... args) {
        // Null when there is no memory for the page: the sheet decides
        // whether it can do without.
        std::unique_ptr<Page> page(new (std::nothrow) Page(this, std::forward<Args>(args)...));
        if (page == nullptr) return nullptr;
        Page* raw = page.get();
        pages_.push_back(std::move(page));
        return raw;
    }

    bool SyncWithServer(model::CfgSettings* cfg, CBaseDriverTab* page, int topics);
    int ResolveTwoWayServer();
    bool CreateBiDiClient(model::CfgSettings* cfg, const char16_t* address, int topics);
    bool ApplyServerData(model::CfgSettings* cfg, int topics);
    bool FetchServerTopics(model::CfgSettings* cfg, int topics, model::KVCache* dest);
    bool IsClientConnectedTo(const char16_t* address);
    bool SaveSettings(model::CfgSettings* cfg, CBaseDriverTab* page);

    CDrvStateUI* GetDriverState() const { return drvState_.get(); }
    OEMUIPSPARAM* GetParam() const { return param_; }
    void* GetCoreObject() const { return coreObject_; }
    integration::CBiDiClient* GetClient() const { return client_.get(); }
    HANDLE GetComPropSheet() const { return comPropSheet_; }
    PFNCOMPROPSHEET GetComPropSheetFunction() const { return comPropSheetFunction_; }
    LANGID GetLangId() const { return langId_; }
    UINT GetCodePage() const { return codePage_; }
    const RECT& GetSheetRect() const { return sheetRect_; }
    void SetSheetRect(const RECT& rect);
    const std::vector<std::unique_ptr<CBaseDriverTab>>& Pages() const { return pages_; }

    // The properties library's interface of this sheet: asked for once, at
    // the first call with a module, and kept (null when another sheet of the
    // process holds the library); given back when the sheet goes.
    integration::KWInterface* GetKWInterface(HMODULE module, const integration::KWSessionInfo* info,
                                             int useTqm);

    // The keys the user changed in this sheet (their values as applied).
    const model::KVCache& UserChanges() const { return userChanges_; }
    void NoteUserChanges(const model::KVCache& changes);

  private:
    HANDLE comPropSheet_ = nullptr;
    PFNCOMPROPSHEET comPropSheetFunction_ = nullptr;
    OEMUIPSPARAM* param_ = nullptr;
    void* coreObject_ = nullptr;
    std::vector<std::unique_ptr<CBaseDriverTab>> pages_;
    std::unique_ptr<CDrvStateUI> drvState_;
    std::unique_ptr<integration::CBiDiClient> client_;
    integration::KWInterface* kw_ = nullptr;
    bool kwAcquired_ = false;
    LANGID langId_ = 0;
    UINT codePage_ = 3;
    RECT sheetRect_{};
    model::KVCache userChanges_;
};

}  // namespace ui
