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
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "peers/coredriver/coredriver_double.h"
#include "peers/propsheet/sheet.h"
#include "platform/kernel/module.h"
#include "platform/print/oemui.h"

namespace peers {

// One step of a script, one a line; UiScriptHelp() says what each does
// (qzx-uihost --help prints it). An action that cannot act (no such control,
// item or page; a control of another kind, hidden, disabled or read-only)
// fails the run with what it expected.
struct UiAction {
    enum Kind {
        Tab,
        Page,
        Select,
        Click,
        DoubleClick,
        Type,
        Replace,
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
    // Type, Replace, Page, DoubleClick: UTF-8; Select: the item's text (the
    // index is used when it is empty); Render: the file; RenderEach: the
    // prefix; Answer: the file the box's picture goes to (none when empty).
    std::string text;
    int line = 0;  // in the script, from 1; 0 for an action made in code
};

// The script language, as a user reads it.
const char* UiScriptHelp();

// The actions of a script; false for a line that is none of the above, with
// its number in *badLine and, in *why, what the line should have been.
bool ParseUiScript(const std::string& script, std::vector<UiAction>* actions, int* badLine,
                   std::string* why = nullptr);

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
    // Runs the actions on the open sheet and stops at the first one that
    // cannot be done (no sheet, no such control, a file not written), before
    // any later action acts: also at an answer that the message boxes of the
    // action after it did not take, at a message box no line answered, and
    // at dialog lines that no modal dialog took by the end of the action
    // after them. False then, Error() saying why and FailedLine() where.
    bool Run(const std::vector<UiAction>& actions);
    // The script line the run stopped at (0 when it did not stop at a line),
    // the last line whose action acted (0 for none), and what the lines
    // played may have saved: the lines of the Apply and OK presses played.
    int FailedLine() const { return failedLine_; }
    int LastPlayedLine() const { return lastPlayedLine_; }
    const std::vector<int>& SavesPlayed() const { return savesPlayed_; }
    // The actions to play in the next modal dialog the plug-in shows; the
    // dialog's ending is theirs to cause. With none, a modal dialog is
    // cancelled and counts as a failure (DialogError), so the host never
    // waits on a user who is not there. Armed until the host goes; when the
    // actions have lines, the dialog must come by the end of the first
    // action Run plays from a later line.
    void PlayInNextDialog(std::vector<UiAction> actions);
    bool DialogPlayed() const { return dialogPlayed_; }
    // What went wrong in a modal dialog or a message box: one no line
    // answered (it took its default answer and is named by its text), or a
    // line that could not act in it.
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
    // The pictures the script wrote, in order.
    const std::vector<std::string>& Pictures() const { return pictures_; }
    HMODULE Module() const { return module_; }

    struct Impl;

  private:
    bool Fail(const std::string& what, int line = 0);
    void Record(const std::string& name, HRESULT hr, LONG_PTR result = 0,
                const std::string& detail = {});
    HRESULT CallSheet(WORD reason, LPARAM lParam, const char* name);
    // "the sheet's pages are "A", "B"": for a page not found.
    std::string PageTitles() const;
    bool ShowPage(int index);
    void PlayDialog(HWND dialog);
    void AnswerBox(HWND box);
    // A select, click or type on a control; false (*why says what the
    // action expected) when it cannot act on it.
    static bool ActOn(HWND control, const UiAction& a, std::string* why);
    // What Run found that a step left unsatisfied; false with the failure
    // set then.
    bool Satisfied(const UiAction& played);
    // Writes the picture of the window's tree and records it.
    bool WritePicture(HWND window, const std::string& file);
    void Unload();

    HMODULE module_ = nullptr;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<CoreUIDouble> core_;
    std::unique_ptr<PropertySheet> sheet_;
    std::vector<UiHostCall> calls_;
    std::string error_;
    LONG_PTR closedWith_ = CPSUI_CANCEL;
    std::vector<UiAction> dialogActions_;
    std::deque<UiAction> boxAnswers_;  // for the next message boxes, in order
    std::vector<std::string> pictures_;
    bool dialogPlayed_ = false;
    std::string dialogError_;
    int dialogErrorLine_ = 0;
    int failedLine_ = 0;
    int lastPlayedLine_ = 0;
    std::vector<int> savesPlayed_;
};

}  // namespace peers
