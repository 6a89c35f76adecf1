// A small UI plug-in of the UI driver host's own tests: the OEM UI class with
// one page ("Fake Page") holding a check box (1001, the core driver's duplex),
// an edit (1003, the job's copies), a list box of three trays (1005), a
// button that asks a question in a message box and shows the answer's id in
// a label (1006, 1008), a disabled button (1007), a read-only edit (1009,
// an address the page keeps) and a button that opens a modal dialog
// ("Options": a check box 1011, OK and Cancel) and shows how it ended in the
// label (1010). Its private block holds
// the check box's state. On PSN_APPLY the page writes the block, the copies and the
// core option, and reports its result; PSN_HELP asks for help context 387.
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/print/oemui.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/propsheet.h"
#include "platform/window/shell.h"
#include "platform/window/testing/dlgbuilder.h"

namespace {

// GetInfo hands out this signature, and DevMode stamps it into each private block it writes and
// requires it on any block it merges.
constexpr DWORD kSignature = 0x454B4146;  // "FAKE"
constexpr int kDuplexBox = 1001;
constexpr int kCopiesEdit = 1003;
constexpr int kTrayList = 1005;
constexpr int kAskButton = 1006;
constexpr int kLockedButton = 1007;
constexpr int kAnswerLabel = 1008;
constexpr int kAddressEdit = 1009;
constexpr int kOptionsButton = 1010;
constexpr int kOptionsCheck = 1011;

// The private block's layout: the OEM extra header, then the duplex check box's state, stored as 0
// or 1.
struct FakeBlock {
    OEM_DMEXTRAHEADER header;
    DWORD duplex;
};

// Counts the live FakeUI and Factory objects. DllCanUnloadNow lets the library go only when it is
// zero.
std::atomic<long> g_objects{0};

class FakeUI;
// PageProc is static and does not read the page's lParam, so it finds its object here. AddPage
// sets it, and only the object named here clears it on PROPSHEETUI_REASON_DESTROY.
FakeUI* g_page = nullptr;  // the object whose page is shown (one at a time)

class FakeUI : public platform::RefCounted<IPrintOemUI2> {
  public:
    FakeUI() { ++g_objects; }

    // Answers IUnknown, IPrintOemUI and IPrintOemUI2 with the same pointer and adds a reference.
    // Any other interface leaves *object null.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IPrintOemUI) && !(iid == IID_IPrintOemUI2))
            return E_NOINTERFACE;
        *object = static_cast<IPrintOemUI2*>(this);
        AddRef();
        return S_OK;
    }

    // The needed size is set before anything is checked, so a caller whose buffer was too small
    // learns the size. Only OEMGI_GETSIGNATURE is supported.
    HRESULT GetInfo(DWORD mode, void* buffer, DWORD size, DWORD* needed) override {
        if (needed) *needed = sizeof(DWORD);
        if (mode != OEMGI_GETSIGNATURE || buffer == nullptr || size < sizeof(DWORD)) return E_FAIL;
        std::memcpy(buffer, &kSignature, sizeof kSignature);
        return S_OK;
    }
    // OEMDM_SIZE only reports the block's size. Every other mode needs an output buffer at least
    // that big, and writes a whole block.
    HRESULT DevMode(DWORD mode, OEMDMPARAM* p) override {
        if (p == nullptr) return E_INVALIDARG;
        if (mode == OEMDM_SIZE) {
            p->cbBufSize = sizeof(FakeBlock);
            return S_OK;
        }
        if (p->pOEMDMOut == nullptr || p->cbBufSize < sizeof(FakeBlock)) return E_FAIL;
        FakeBlock block{{sizeof(FakeBlock), kSignature, 1}, 0};
        // Merging needs an incoming block. OEMDM_MERGE with a null input falls to the branch below
        // and returns E_NOTIMPL, as any other unsupported mode does.
        if (mode == OEMDM_MERGE && p->pOEMDMIn != nullptr) {
            FakeBlock in;
            std::memcpy(&in, p->pOEMDMIn, sizeof in);
            // A foreign or damaged block leaves the defaults.
            if (in.header.dwSize == sizeof in && in.header.dwSignature == kSignature)
                block.duplex = in.duplex != 0;
        } else if (mode != OEMDM_DEFAULT) {
            return E_NOTIMPL;
        }
        std::memcpy(p->pOEMDMOut, &block, sizeof block);
        return S_OK;
    }
    // Only the first driver interface is taken. A second call fails, so the IPrintCoreUI2
    // reference released in the destructor is never overwritten.
    HRESULT PublishDriverInterface(IUnknown* driver) override {
        if (driver == nullptr || core_ != nullptr) return E_FAIL;
        return driver->QueryInterface(IID_IPrintCoreUI2, reinterpret_cast<void**>(&core_));
    }
    HRESULT CommonUIProp(DWORD, OEMCUIPPARAM*) override { return E_NOTIMPL; }
    // Answers the sheet's reasons in order: GET_INFO_HEADER gives the title, INIT adds the page,
    // SET_RESULT passes the sheet's result back, and DESTROY forgets the page. Unknown reasons get
    // Result 0.
    HRESULT DocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam) override {
        if (info == nullptr || info->Version != PROPSHEETUI_INFO_VERSION) return E_FAIL;
        switch (info->Reason) {
            case PROPSHEETUI_REASON_GET_INFO_HEADER:
                reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam)->pTitle =
                    const_cast<LPWSTR>(u"Fake Page");
                info->Result = 1;
                break;
            case PROPSHEETUI_REASON_INIT:
                info->Result = AddPage(info) ? 1 : 0;
                break;
            case PROPSHEETUI_REASON_SET_RESULT:
                info->Result = reinterpret_cast<SETRESULT_INFO*>(lParam)->Result;
                break;
            case PROPSHEETUI_REASON_DESTROY:
                if (g_page == this) g_page = nullptr;
                info->Result = 1;
                break;
            default:
                info->Result = 0;
        }
        return S_OK;
    }
    // The printer-properties sheet shows the same single page as the document sheet.
    HRESULT DevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam) override {
        return DocumentPropertySheets(info, lParam);
    }
    HRESULT DevQueryPrintEx(POEMUIOBJ, DEVQUERYPRINT_INFO*, DEVMODEW*, void*) override {
        return E_NOTIMPL;
    }
    HRESULT DeviceCapabilities(POEMUIOBJ, HANDLE, LPWSTR, WORD, void*, DEVMODEW*, void*, DWORD,
                               DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT UpgradePrinter(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT PrinterEvent(LPWSTR, INT, DWORD, LPARAM) override { return E_NOTIMPL; }
    HRESULT DriverEvent(DWORD, DWORD, BYTE*, LPARAM) override { return E_NOTIMPL; }
    HRESULT QueryColorProfile(HANDLE, POEMUIOBJ, DEVMODEW*, void*, ULONG, void*, ULONG*,
                              FLONG*) override {
        return E_NOTIMPL;
    }
    HRESULT FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) override { return E_NOTIMPL; }
    HRESULT UpdateExternalFonts(HANDLE, HANDLE, LPWSTR) override { return E_NOTIMPL; }
    HRESULT QueryJobAttributes(HANDLE, DEVMODEW*, DWORD, BYTE*) override { return E_NOTIMPL; }
    // Both the document and the printer-properties UI are hidden; only this page is shown.
    HRESULT HideStandardUI(DWORD mode) override {
        return mode == OEMCUIP_DOCPROP || mode == OEMCUIP_PRNPROP ? S_OK : E_NOTIMPL;
    }
    HRESULT DocumentEvent(HANDLE, HDC, INT, ULONG, void*, ULONG, void*, INT*) override {
        return E_NOTIMPL;
    }

  private:
    // The destructor is private, so the object only ends through Release. It gives back the core
    // driver interface, if one was published.
    ~FakeUI() override {
        if (core_) core_->Release();
        --g_objects;
    }

    // Keeps the sheet's parameters, handle and callback for PageProc's later use. The dialog
    // template is kept in template_ because page.pResource points into it for as long as the page
    // exists.
    bool AddPage(PROPSHEETUI_INFO* info) {
        param_ = reinterpret_cast<OEMUIPSPARAM*>(info->lParamInit);
        sheet_ = info->hComPropSheet;
        function_ = info->pfnComPropSheet;
        if (param_ == nullptr || function_ == nullptr) return false;
        template_ =
            platform::testing::DialogBuilder(WS_CHILD | WS_CAPTION, 0, 0, 200, 80, u"Fake Page")
                .Button(BS_AUTOCHECKBOX | WS_TABSTOP, 7, 7, 120, 10, kDuplexBox,
                        u"Print on both sides")
                .Edit(ES_AUTOHSCROLL | WS_TABSTOP, 7, 24, 40, 12, kCopiesEdit)
                .List(LBS_NOTIFY | WS_TABSTOP, 60, 24, 60, 30, kTrayList)
                .Button(BS_PUSHBUTTON | WS_TABSTOP, 130, 24, 50, 14, kAskButton, u"Ask")
                .Button(BS_PUSHBUTTON | WS_DISABLED, 130, 42, 50, 14, kLockedButton, u"Locked")
                .Static(SS_LEFT, 7, 60, 40, 10, kAnswerLabel, u"")
                .Edit(ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP, 60, 60, 60, 12, kAddressEdit)
                .Button(BS_PUSHBUTTON | WS_TABSTOP, 130, 60, 50, 14, kOptionsButton, u"Options")
                .Bytes();
        PROPSHEETPAGEW page{};
        page.dwSize = sizeof page;
        page.dwFlags = PSP_DLGINDIRECT | PSP_HASHELP;
        page.pResource = reinterpret_cast<const DLGTEMPLATE*>(template_.data());
        page.pfnDlgProc = &PageProc;
        page.lParam = reinterpret_cast<LPARAM>(this);
        // g_page is set before the page is added, so that PageProc finds this object once the
        // page's dialog is created.
        g_page = this;
        return function_(sheet_, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0) !=
               0;
    }

    // Returns null when there are no parameters or no private block, so callers can skip the check
    // box's state.
    FakeBlock* Block() const {
        return param_ && param_->pOEMDM ? static_cast<FakeBlock*>(param_->pOEMDM) : nullptr;
    }

    // PageProc ignores every message while no page is registered. On WM_INITDIALOG it fills the
    // controls from the private block, the public DEVMODE's copies and the fixed tray names.
    static INT_PTR PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        FakeUI* self = g_page;
        if (self == nullptr) return FALSE;
        if (message == WM_INITDIALOG) {
            FakeBlock* block = self->Block();
            CheckDlgButton(window, kDuplexBox, block && block->duplex ? BST_CHECKED : 0);
            if (self->param_->pPublicDM)
                SetDlgItemInt(window, kCopiesEdit,
                              static_cast<UINT>(self->param_->pPublicDM->dmCopies), FALSE);
            SetDlgItemTextW(window, kAddressEdit, u"10.0.0.7");
            for (const char16_t* tray : {u"Tray 1", u"Tray 2", u"Tray 3"})
                SendDlgItemMessageW(window, kTrayList, LB_ADDSTRING, 0,
                                    reinterpret_cast<LPARAM>(tray));
            return TRUE;
        }
        // Runs the modal Options dialog and shows the id it ended with (IDOK or IDCANCEL) in the
        // label.
        if (message == WM_COMMAND && LOWORD(wParam) == kOptionsButton) {
            const std::vector<BYTE> options =
                platform::testing::DialogBuilder(WS_POPUP | WS_CAPTION, 0, 0, 120, 60, u"Options")
                    .Button(BS_AUTOCHECKBOX | WS_TABSTOP, 7, 7, 100, 10, kOptionsCheck, u"Staple")
                    .Button(BS_DEFPUSHBUTTON | WS_TABSTOP, 7, 40, 50, 14, IDOK, u"OK")
                    .Button(BS_PUSHBUTTON | WS_TABSTOP, 63, 40, 50, 14, IDCANCEL, u"Cancel")
                    .Bytes();
            const INT_PTR ended = DialogBoxIndirectParamW(
                nullptr, reinterpret_cast<const DLGTEMPLATE*>(options.data()), window, &OptionsProc,
                0);
            SetDlgItemInt(window, kAnswerLabel, static_cast<UINT>(ended), FALSE);
            return TRUE;
        }
        if (message == WM_COMMAND && LOWORD(wParam) == kAskButton) {
            // The label shows the message box's answer id, so a script can check which button
            // answered it.
            const int answer = MessageBoxW(window, u"Replace the toner?", u"Fake", MB_OKCANCEL);
            SetDlgItemInt(window, kAnswerLabel, static_cast<UINT>(answer), FALSE);
            return TRUE;
        }
        // Any other command, including edit and list box notifications, marks the page changed.
        if (message == WM_COMMAND) {
            // A change enables the sheet's Apply.
            SendMessageW(GetParent(window), PSM_CHANGED, reinterpret_cast<WPARAM>(window), 0);
            return TRUE;
        }
        if (message != WM_NOTIFY) return FALSE;
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // Apply writes the duplex state to the private block. The copies are written only when the
        // edit reads as a number from 1 to 999 and a public DEVMODE exists.
        if (header->code == PSN_APPLY) {
            const bool duplex = IsDlgButtonChecked(window, kDuplexBox) == BST_CHECKED;
            if (FakeBlock* block = self->Block()) block->duplex = duplex ? 1 : 0;
            BOOL read = FALSE;
            const UINT copies = GetDlgItemInt(window, kCopiesEdit, &read, FALSE);
            if (read && copies > 0 && copies < 1000 && self->param_->pPublicDM)
                self->param_->pPublicDM->dmCopies = static_cast<SHORT>(copies);
            if (self->core_) {
                // The option list is a feature name and an option name, each ending in a NUL,
                // followed by one more NUL. "Duplex\0None\0\0" is 7 + 4 + 2 = 13 bytes.
                const std::string list =
                    std::string("Duplex\0", 7) + (duplex ? "DuplexNoTumble" : "None") + '\0' + '\0';
                DWORD result = 0;
                self->core_->SetOptions(self->param_->poemuiobj, SETOPTIONS_FLAG_KEEP_CONFLICT,
                                        list.data(), static_cast<DWORD>(list.size()), &result);
            }
            // The sheet's result is set to CPSUI_OK, whatever SetOptions reported. PSNRET_NOERROR
            // then lets the apply complete.
            self->function_(self->sheet_, CPSFUNC_SET_RESULT, 0, CPSUI_OK);
            SetWindowLongPtrW(window, DWLP_MSGRESULT, PSNRET_NOERROR);
            return TRUE;
        }
        // The help button asks for help context 387 in FAKE.CHM.
        if (header->code == PSN_HELP) {
            HtmlHelpW(window, u"FAKE.CHM", HH_HELP_CONTEXT, 387);
            return TRUE;
        }
        return FALSE;
    }

    // The Options dialog ends with the id of the button that closed it, which PageProc then shows.
    static INT_PTR OptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
        if (message == WM_INITDIALOG) return TRUE;
        if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    }

    // Set once by PublishDriverInterface and released in the destructor. When it is null, Apply
    // skips the core option.
    IPrintCoreUI2* core_ = nullptr;
    OEMUIPSPARAM* param_ = nullptr;
    HANDLE sheet_ = nullptr;
    PFNCOMPROPSHEET function_ = nullptr;
    std::vector<BYTE> template_;
};

// The class factory that DllGetClassObject hands out. It makes a new FakeUI for each
// CreateInstance.
class Factory : public platform::RefCounted<IClassFactory> {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    // Aggregation is refused. Release after QueryInterface leaves the caller with the reference it
    // was given; when QueryInterface fails, nothing keeps the new object.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* ui = new (std::nothrow) FakeUI;
        if (ui == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = ui->QueryInterface(iid, object);
        ui->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

  private:
    ~Factory() override { --g_objects; }
};

}  // namespace

// Only CLSID_OEMUI is served. Any other class id fails with *object left null.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID iid,
                                                                            void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_OEMUI)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory;
    if (factory == nullptr) return E_OUTOFMEMORY;
    // Factory has no constructor that counts, so the count is raised here to balance the decrement
    // in its destructor.
    ++g_objects;
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

// S_FALSE while any FakeUI or Factory is still alive, as counted by g_objects.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_objects == 0 ? S_OK : S_FALSE;
}
