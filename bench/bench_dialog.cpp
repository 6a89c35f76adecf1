// Creating and rendering a page-sized dialog with every control kind: what
// happens each time a user opens a sheet.
//
// usage: bench_dialog [benchmark flags]
#include <benchmark/benchmark.h>

#include "bench/manual.h"
#include "platform/window/dialog.h"
#include "platform/window/testing/dlgbuilder.h"

namespace {

using platform::testing::DialogBuilder;

// Dialog procedure: on WM_INITDIALOG it fills the combo (105) and list (106) with the same four
// paper names, selects combo index 1 ("A4") and checks 101 among radios 101–102; any other message
// returns FALSE for default handling.
INT_PTR Fill(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG) return FALSE;
    for (const char16_t* s : {u"Letter", u"A4", u"Legal", u"Tabloid"}) {
        SendDlgItemMessageW(dialog, 105, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendDlgItemMessageW(dialog, 106, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    SendDlgItemMessageW(dialog, 105, CB_SETCURSEL, 1, 0);
    CheckRadioButton(dialog, 101, 102, 101);
    // TRUE lets the dialog manager set the default focus.
    return TRUE;
}

DialogBuilder Demo() {
    // Sizes are dialog units; every item fits inside, e.g. Cancel ends at 195+50=245 across and
    // 195+14=209 down.
    DialogBuilder b(WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 252, 218, u"Demo");
    // Class 0x80 is the standard button class, so item 100 is a group box framing both radios and
    // the checkbox.
    b.Item(0x80, u"", BS_GROUPBOX | WS_CHILD | WS_VISIBLE, 7, 7, 238, 60, 100, u"Orientation")
        .Button(BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 14, 20, 80, 10, 101, u"Portrait")
        .Button(BS_AUTORADIOBUTTON, 14, 34, 80, 10, 102, u"Landscape")
        .Button(BS_AUTOCHECKBOX | WS_TABSTOP, 14, 48, 80, 10, 103, u"Collate")
        .Static(SS_LEFT, 7, 75, 60, 8, 104, u"Paper size:")
        .Combo(CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, 70, 73, 100, 80, 105)
        .List(LBS_NOTIFY | WS_TABSTOP, 7, 92, 100, 60, 106)
        .Edit(ES_AUTOHSCROLL | WS_TABSTOP, 115, 92, 100, 12, 107)
        .Button(BS_DEFPUSHBUTTON | WS_TABSTOP, 140, 195, 50, 14, IDOK, u"OK")
        .Button(BS_PUSHBUTTON | WS_TABSTOP, 195, 195, 50, 14, IDCANCEL, u"Cancel");
    return b;
}

void BM_CreateAndRenderDemoDialog(benchmark::State& state) {
    DialogBuilder b = Demo();
    // The template is built once outside the loop, so only creation, painting and destruction are
    // timed.
    const DLGTEMPLATE* t = b.Template();
    for (auto _ : state) {
        // Modeless creation with Fill, so WM_INITDIALOG fills the controls before the call
        // returns.
        HWND dialog = CreateDialogIndirectParamW(nullptr, t, nullptr, Fill, 0);
        platform::PaintWindowTree(dialog);
        benchmark::DoNotOptimize(platform::GetWindowSurface(dialog));
        DestroyWindow(dialog);
        platform::PumpMessages();
    }
}
// Milliseconds, since each iteration creates and paints a whole window tree.
BENCHMARK(BM_CreateAndRenderDemoDialog)->Unit(benchmark::kMillisecond);

}  // namespace

QZX_BENCHMARK_MAIN()
