// Memory that runs out inside the UI plug-in ends at its edge: the sheet
// callbacks and the page procedures answer as failed calls, keep nothing
// half made, and the sheet goes on once memory is back.
#include <gtest/gtest.h>

#include "model/testing/allocfail.h"
#include "platform/window/testing/uidriver.h"
#include "ui/basetab.h"
#include "ui/tests/sheetfixture.h"

namespace {

using model::testing::AllocationAllowance;
using uitest::SheetFixture;

TEST(SheetMemory, ASheetThatRunsOutWhileItIsBuiltFailsAndKeepsNothing) {
    ui::SetBiDiLinkFactory(uitest::MakeSilentLink);
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "device sheet" : "document sheet");
        SheetFixture f(device ? "MemoryDevice" : "MemoryDocument");
        f.param.dwFlags = device ? 0 : DM_USER_DEFAULT;
        int failed = 0;
        bool built = false;
        // Allowances from none at all to enough for the whole sheet.
        for (long allowed = 0; !built && allowed < 1000000;
             allowed += allowed < 500 ? 1 : allowed / 8) {
            SCOPED_TRACE(allowed);
            f.info.Reason = PROPSHEETUI_REASON_INIT;
            HRESULT hr = E_FAIL;
            {
                const AllocationAllowance limit(allowed);
                hr = device ? ui::OnDevicePropertySheets(&f.info, 0, &f.core)
                            : ui::OnDocumentPropertySheets(&f.info, 0, &f.core);
            }
            ASSERT_TRUE(hr == S_OK || hr == E_FAIL);
            built = f.info.Result == 1;
            if (!built) {
                ASSERT_EQ(f.info.Result, 0u);
                ++failed;
            }
            // What was kept goes at the sheet's end as usual.
            f.Reset();
        }
        EXPECT_TRUE(built);
        EXPECT_GT(failed, 0);
    }
    ui::SetBiDiLinkFactory(nullptr);
}

TEST(SheetMemory, APageProcedureThatRunsOutLeavesTheMessageUnhandled) {
    ui::SetBiDiLinkFactory(uitest::MakeSilentLink);
    SheetFixture f("MemoryPage");
    ASSERT_EQ(f.Init(), S_OK);
    ASSERT_NE(f.Open(), nullptr);
    platform::testing::Pump();
    const HWND page = f.sheet->PageWindow(0);
    ASSERT_NE(page, nullptr);
    PSHNOTIFY apply{};
    apply.hdr.hwndFrom = GetParent(page);
    apply.hdr.code = PSN_APPLY;
    const auto notify = reinterpret_cast<LPARAM>(&apply);
    INT_PTR answer = TRUE;
    {
        const AllocationAllowance none(0);
        answer = ui::CBaseDriverTab::PageDialogProc(page, WM_NOTIFY, 0, notify);
    }
    EXPECT_EQ(answer, FALSE);
    EXPECT_EQ(ui::CBaseDriverTab::PageDialogProc(page, WM_NOTIFY, 0, notify), TRUE);
    EXPECT_EQ(GetWindowLongPtrW(page, DWLP_MSGRESULT), PSNRET_NOERROR);
    ui::SetBiDiLinkFactory(nullptr);
}

}  // namespace
