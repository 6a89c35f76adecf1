// A printer of the sample model with the modules its pages need, a core
// driver stand-in, the property-sheet stand-in and the driver's parameter
// block: what the driver hands the UI plug-in's sheet callbacks. The page
// procedures are wrapped so that the notifications each page receives and
// the sheet function calls are logged in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "integration/bidiclient.h"
#include "peers/coredriver/coredriver_double.h"
#include "peers/propsheet/sheet.h"
#include "platform/print/oemui.h"
#include "ui/propsheets.h"

namespace uitest {

namespace fs = std::filesystem;

struct FolderSpec {
    bool images = true;    // ".DLL"
    bool language = true;  // ".LAN"
    bool damagedLanguage = false;
    bool libraryPage = false;  // a language module with the properties library page
    bool oem = false;          // ".OEM"
    bool qsi = true;           // ".QSI"
    bool help = true;          // ".CHM"
    // The sample's own ".LAN" and ".DLL" instead of the sheet tests' (the
    // installable options page's templates and images).
    bool sampleModules = false;
    std::string extra;  // PPD statements appended to the sample's
    std::u16string port = u"LPT1:";
    std::u16string server;  // a connection to another machine's printer
    // The sample's own language and image modules (every page's template,
    // strings and images), its two-way server and print-server scenario; the
    // image module is the driver's configuration file (with damagedLanguage
    // the damaged language module instead of the sample's).
    bool samplePages = false;
};

class CoreUI : public peers::CoreUIDouble {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
};

// One logged event: a page's notification (its index in the order the
// pages were added) or a call of the common property-sheet function.
struct Event {
    int page;        // -1 for a sheet function call
    UINT code;       // PSN_*, or CPSFUNC_*
    LONG_PTR value;  // the page's answer (DWLP_MSGRESULT), or the call's lParam2
    bool operator==(const Event&) const = default;
};
std::string Describe(const std::vector<Event>& events);

class SheetFixture {
  public:
    explicit SheetFixture(const std::string& name, const FolderSpec& spec = {});
    ~SheetFixture();
    SheetFixture(const SheetFixture&) = delete;
    SheetFixture& operator=(const SheetFixture&) = delete;

    // Builds the document sheet ("Printing Preferences" with flags).
    HRESULT Init(DWORD flags = DM_USER_DEFAULT);
    // Builds the printer-properties sheet.
    HRESULT InitDevice();
    HWND Open();
    HRESULT Destroy();
    // Closes and destroys the sheet, and makes a new one for the next Init.
    void Reset();

    HANDLE printer = nullptr;
    std::u16string printerName;
    fs::path folder;
    std::u16string ppd;
    CoreUI core;
    OEMUIOBJ uiObject{sizeof(OEMUIOBJ), nullptr};
    std::vector<BYTE> privateBlock;
    DEVMODEW publicDevmode{};
    OEMUIPSPARAM param{};
    PROPSHEETUI_INFO info{};
    std::unique_ptr<peers::PropertySheet> sheet;

    ui::PropSheetsInfo* Context() const {
        return reinterpret_cast<ui::PropSheetsInfo*>(info.UserData);
    }
    static std::vector<Event>& Log();

  private:
    bool device_ = false;
};

// A two-way link that never connects: the sheet goes on as loaded.
class SilentLink : public integration::BiDiLink {
  public:
    void* Connect(const char16_t*, const char16_t*, const char16_t*, const char16_t*) override {
        return nullptr;
    }
    void Disconnect(void**) override {}
    void RequestTopics(void*, int32_t) override {}
    int32_t GetTopicText(void*, int32_t, int32_t*, char16_t**) override { return 0; }
    void FreeText(char16_t*) override {}
    int32_t IsConnected(void*) override { return 0; }
    int32_t IsConnectedTo(void*, const char16_t*) override { return 0; }
};
std::shared_ptr<integration::BiDiLink> MakeSilentLink();

// A combo's item texts, the selected one, and choosing an item by its text
// as a user does.
std::u16string ComboText(HWND combo, int index);
std::vector<std::string> ComboTexts(HWND combo);
std::string Selected(HWND combo);
void Choose(HWND combo, const std::u16string& text);
// The current option keyword of a key in the sheet's driver state.
std::string CurrentOption(const SheetFixture& f, std::int32_t keyId);

// The PPD statements of a Boolean key (without '*'), options True and
// False, with the default given.
std::string BooleanKey(const std::string& key, const std::string& value);

// The private DEVMODE block of the sample's defaults (through the plug-ins'
// own DevMode answers).
std::vector<BYTE> DefaultPrivateBlock(HANDLE printer);

// The sample's two-way server and print-server scenario beside a folder's
// PPD; the access library logs the processes it serves in, so that the
// fixture can end, when it goes, the servers its sheets started. A server
// left running would answer a later test's printer of the model (it is
// found by the PPD's base name) and turn it away (it serves only its own
// folder).
void AddTwoWayServer(const fs::path& folder);
void StopTwoWayServers(const fs::path& folder);

}  // namespace uitest
