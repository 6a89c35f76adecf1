// The UI driver host: plays the PostScript core driver's UI side around a UI
// plug-in, as the PostScript driver host plays its rendering side. It loads
// the plug-in, creates its object through the class factory with the OEM UI
// class id, publishes its own IPrintCoreUI2 (the core driver's options from
// the printer's PPD, the job's DEVMODE and the caller), asks HideStandardUI,
// sizes, defaults and merges the private DEVMODE block, and runs the common
// property-sheet UI over one PROPSHEETUI_INFO: GET_INFO_HEADER, INIT with an
// OEMUIPSPARAM carrying the private and public DEVMODE, the printer and the
// flags, the pages the plug-in adds through the common property-sheet
// function (shown by the property-sheet stand-in), SET_RESULT for each result
// a page sets, and DESTROY when the sheet closes. A script of user actions
// drives the sheet; after OK the job's DEVMODE holds what the sheet applied.
// Every call between host and plug-in is recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "peers/coredriver/coredriver_double.h"
#include "peers/propsheet/sheet.h"
#include "platform/kernel/module.h"
#include "platform/print/oemui.h"

namespace peers {

// One step of a script, one a line:
//   tab N             clicks the sheet's tab N (0 the first)
//   page TITLE        clicks the tab of the page with that title
//   render-each PFX   shows every page in turn and writes each as PFX<N>.png
//   select ID INDEX   picks item INDEX of combo ID on the current page
//   click ID          clicks control ID of the current page
//   dblclick ID TEXT  double-clicks the item TEXT of list box ID
//   type ID TEXT      focuses control ID and types TEXT (the rest of the line)
//   render FILE       writes the sheet's pixels as a PNG file
//   answer ID         the next message box or modal dialog answers with ID
//   apply | ok | cancel | help
//   dialog click|select|type|render ...
//                     the same in the next modal dialog the plug-in shows
//                     (while its sheet opens or runs), in script order
// Blank lines and lines starting with '#' are skipped.
struct UiAction {
    enum Kind {
        Tab,
        Page,
        Select,
        Click,
        DoubleClick,
        Type,
        Render,
        RenderEach,
        Answer,
        Apply,
        Ok,
        Cancel,
        Help
    } kind;
    int control = 0;
    int index = 0;
    bool inDialog = false;  // played in the next modal dialog
    std::string text;  // Type, Page, DoubleClick: UTF-8; Render: the file; RenderEach: the prefix
};

// The actions of a script; false (with the line's number in *badLine) for a
// line that is none of the above.
bool ParseUiScript(const std::string& script, std::vector<UiAction>* actions, int* badLine);

struct UiSheetRequest {
    std::u16string printer;     // an installed printer whose driver data file is the PPD
    bool documentSheet = true;  // false: the printer-properties sheet
    // DM_USER_DEFAULT ("Printing Preferences"), else an application's document.
    bool userDefault = true;
    // The job's DEVMODE to start from (as WriteJobDevmode lays it out); empty
    // for the defaults.
    std::vector<std::uint8_t> devmode;
    // Core options other than the PPD's defaults (feature without '*', option).
    std::vector<std::pair<std::string, std::string>> coreOptions;
    // A core driver that answers GetOptions' size query with S_OK (and
    // nothing written) instead of E_OUTOFMEMORY.
    bool coreSizeQueryAnswersOk = false;
};

// One call between host and plug-in.
struct UiHostCall {
    std::string name;  // "DllGetClassObject", "DevMode SIZE", "INIT", "CPSFUNC_SET_RESULT", ...
    HRESULT hr = S_OK;
    LONG_PTR result = 0;  // the PROPSHEETUI_INFO's Result, a DevMode size, ...
    std::string detail;   // a title, a feature/option list, ...
};

class UiDriverHost {
  public:
    UiDriverHost();
    ~UiDriverHost();
    UiDriverHost(const UiDriverHost&) = delete;
    UiDriverHost& operator=(const UiDriverHost&) = delete;

    // Loads the plug-in library (kept until the host goes or loads another).
    bool Load(const std::u16string& pluginPath);
    // Creates the plug-in's object and opens its sheet (modeless, on this
    // thread). False (Error() tells the step) when a step failed; the sheet
    // may then have no page.
    bool Open(const UiSheetRequest& request);
    // Runs the actions on the open sheet; false at the first one that cannot
    // be done (no sheet, no such control, a file not written).
    bool Run(const std::vector<UiAction>& actions);
    // The actions to play in the next modal dialog the plug-in shows; the
    // dialog's ending is theirs to cause. With none, a modal dialog is
    // cancelled and counts as a failure (DialogError), so the host never
    // waits on a user who is not there. Armed until the host goes.
    void PlayInNextDialog(std::vector<UiAction> actions);
    bool DialogPlayed() const { return dialogPlayed_; }
    const std::string& DialogError() const { return dialogError_; }
    // Closes the sheet with Cancel when it is still open, ends the plug-in's
    // sheet (DESTROY) and releases its object. Done by the destructor too.
    void Close();

    bool IsOpen() const;
    PropertySheet& Sheet() { return *sheet_; }
    // How the sheet closed (CPSUI_OK after OK, else CPSUI_CANCEL) and the
    // result the plug-in answered last.
    LONG_PTR ClosedWith() const { return closedWith_; }
    // The page window of the current page, its control.
    HWND CurrentPage() const;
    HWND Control(int id) const;

    // The job's DEVMODE as the sheet leaves it: the public part, the core
    // driver's options and the plug-in's private block.
    std::vector<std::uint8_t> DevmodeBytes() const;
    // The core driver the plug-in talks to (its options and its calls).
    CoreUIDouble& Core() { return *core_; }
    const std::vector<UiHostCall>& Calls() const { return calls_; }
    // The names of the calls, in order.
    std::vector<std::string> CallNames() const;
    const std::string& Error() const { return error_; }
    HMODULE Module() const { return module_; }

    struct Impl;

  private:
    bool Fail(const std::string& what);
    void Record(const std::string& name, HRESULT hr, LONG_PTR result = 0,
                const std::string& detail = {});
    HRESULT CallSheet(WORD reason, LPARAM lParam, const char* name);
    bool RenderSheet(const std::string& file);
    bool ShowPage(int index);
    void PlayDialog(HWND dialog);
    // A select, click or type on a control.
    static void ActOn(HWND control, const UiAction& a);
    void Unload();

    HMODULE module_ = nullptr;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<CoreUIDouble> core_;
    std::unique_ptr<PropertySheet> sheet_;
    std::vector<UiHostCall> calls_;
    std::string error_;
    LONG_PTR closedWith_ = CPSUI_CANCEL;
    std::vector<UiAction> dialogActions_;
    bool dialogPlayed_ = false;
    std::string dialogError_;
};

}  // namespace peers
