// The document and About pages and the question about the installable
// options, over the sample's own modules: which pages each sheet shows, what
// the pages show and save, the About page's texts with a running two-way
// server, and hostile link and module texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/regutil.h"
#include "platform/base/text.h"
#include "platform/window/gdi.h"
#include "platform/window/shell.h"
#include "platform/window/testing/uidriver.h"
#include "settings/keyutil.h"
#include "ui/abouttab.h"
#include "ui/cfghold.h"
#include "ui/confirmdlg.h"
#include "ui/doctab.h"
#include "ui/drvstateui.h"
#include "ui/tests/goldenpng.h"
#include "ui/tests/sheetfixture.h"

namespace {

using uitest::FolderSpec;
using uitest::SheetFixture;
namespace drive = platform::testing;

std::string Narrow(const std::u16string& s) {
    return platform::Utf16ToUtf8(s);
}

std::vector<std::string> PageTitles(const SheetFixture& f) {
    std::vector<std::string> titles;
    for (int i = 0; i < f.sheet->PageCount(); ++i) titles.push_back(Narrow(f.sheet->PageTitle(i)));
    return titles;
}

template <class Page>
Page* FindPage(const SheetFixture& f) {
    for (const auto& page : f.Context()->Pages()) {
        if (auto* found = dynamic_cast<Page*>(page.get())) return found;
    }
    return nullptr;
}

FolderSpec SamplePages(const std::string& extra = {}) {
    FolderSpec spec;
    spec.samplePages = true;
    spec.extra = extra;
    return spec;
}

TEST(SheetPages, PagesFollowTheFlagsAndTheSpecialOption) {
    struct Case {
        const char* name;
        bool device;
        DWORD flags;
        const char* extra;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"Preferences", false, DM_USER_DEFAULT, "", {"Zarna Print", "PostScript", "Document", "About"}},
        {"ApplicationDocument", false, 0, "", {"Zarna Print", "PostScript", "About"}},
        {"NoDocumentSize",
         false,
         DM_USER_DEFAULT,
         "*QZXSpecialOption *QZShowDocumentSizeUI: \"True\"\n",
         {"Zarna Print", "PostScript", "About"}},
        {"DocumentPageOff",
         false,
         DM_USER_DEFAULT,
         "*QZXPropPage QZPPDocSettings/Document: \"False\"\n",
         {"Zarna Print", "PostScript", "About"}},
        {"PrinterProperties", true, 0, "", {"Installable Options", "About"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f(c.name, SamplePages(c.extra));
        ASSERT_EQ(c.device ? f.InitDevice() : f.Init(c.flags), S_OK);
        ASSERT_NE(f.Open(), nullptr);
        EXPECT_EQ(PageTitles(f), c.titles);
    }
}

// ---- the document page ----------------------------------------------------------------

class DocumentPageTest : public ::testing::Test {
  protected:
    void OpenDocumentPage(const std::string& extra = {}, const std::string& suffix = {}) {
        f_ = std::make_unique<SheetFixture>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix,
            SamplePages(extra));
        ASSERT_EQ(f_->Init(), S_OK);
        ASSERT_NE(f_->Open(), nullptr);
        ASSERT_TRUE(f_->sheet->Select(2));
        drive::Pump();
        page_ = f_->sheet->PageWindow(2);
        ASSERT_NE(page_, nullptr);
    }
    HWND Control(int id) const { return GetDlgItem(page_, id); }

    std::unique_ptr<SheetFixture> f_;
    HWND page_ = nullptr;
};

// The custom size is offered, first, only where the PPD can print one and
// lists it among its page sizes, so that the choice comes back: on the
// sample, which has none, no choice leaves the job without a page size.
TEST_F(DocumentPageTest, ListsTheCustomSizeFirstWhereThePPDHasOneAndNeverTheOrientationFalse) {
    struct Case {
        const char* name;
        std::string extra;
        std::vector<std::string> sizes;
    };
    const std::string neverFalse = "*%DM_!dmOrientation False/Never: \"\"\n";
    const std::string customSize =
        "*CustomPageSize True: \"pop pop pop <</PageSize [5 -2 roll]>> setpagedevice\"\n"
        "*ParamCustomPageSize Width: 1 points 72 792\n"
        "*ParamCustomPageSize Height: 2 points 72 1224\n";
    const std::string listed = "*PageSize CustomPageSize/Custom Size: \"\"\n";
    const Case cases[] = {
        {"None", "", {"US Letter", "A4", "Tabloid"}},
        {"Custom", customSize + listed, {"Custom Size", "US Letter", "A4", "Tabloid"}},
        // Kept as no option of *PageSize, the choice would not come back.
        {"CustomNotListed", customSize, {"US Letter", "A4", "Tabloid"}},
        // Listed without a way to print it, the job would have no size.
        {"ListedOnly", listed, {"US Letter", "A4", "Tabloid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDocumentPage(neverFalse + c.extra, c.name);
        EXPECT_EQ(uitest::ComboTexts(Control(ui::CDocDriverTab::kPageSize)), c.sizes);
        EXPECT_EQ(
            SendMessageW(Control(ui::CDocDriverTab::kPageSize), KIT_GETVALUE, 0, 0) ==
                f_->Context()->GetDriverState()->GetSoup()->GetPredefinedSlot(5131, true).Value(),
            c.sizes.front() == "Custom Size");
        EXPECT_EQ(uitest::ComboTexts(Control(ui::CDocDriverTab::kOrientation)),
                  (std::vector<std::string>{"Portrait", "Landscape"}));
        EXPECT_EQ(uitest::Selected(Control(ui::CDocDriverTab::kPageSize)), "US Letter");
        EXPECT_EQ(uitest::Selected(Control(ui::CDocDriverTab::kOrientation)), "Portrait");
        // The sample has no mirroring or negative keys: both boxes show.
        EXPECT_TRUE(IsWindowVisible(Control(ui::CDocDriverTab::kMirror)));
        EXPECT_TRUE(IsWindowVisible(Control(ui::CDocDriverTab::kNegative)));
        f_.reset();
    }
}

TEST_F(DocumentPageTest, ASizeAndOrientationChosenAreTheJobsAndMatchTheGolden) {
    OpenDocumentPage();
    EXPECT_FALSE(f_->sheet->ApplyEnabled());
    uitest::Choose(Control(ui::CDocDriverTab::kPageSize), u"A4");
    drive::Pump();
    uitest::Choose(Control(ui::CDocDriverTab::kOrientation), u"Landscape");
    drive::Pump();
    EXPECT_FALSE(drive::PumpHitCap());
    EXPECT_TRUE(f_->sheet->ApplyEnabled());
    EXPECT_EQ(uitest::CurrentOption(*f_, 5095), "A4");
    EXPECT_EQ(uitest::CurrentOption(*f_, 5067), "Landscape");
    uitest::ExpectMatchesGolden(f_->sheet->Window(), "document_page_changed.png");
    EXPECT_TRUE(f_->sheet->Ok());
    const auto& pairs = f_->core.options.Pairs();
    const auto has = [&](const std::string& feature, const std::string& option) {
        for (const auto& pair : pairs)
            if (pair.first == feature) return pair.second == option;
        return false;
    };
    EXPECT_TRUE(has("PageSize", "A4"));
    EXPECT_TRUE(has("!dmOrientation", "Landscape"));
}

TEST_F(DocumentPageTest, MirroringThatIsNotAvailableIsHiddenAndNeverWritten) {
    OpenDocumentPage(
        "*%PS_%Mirroring NotAvailable/Not available: \"\"\n"
        "*%PS_%Mirroring True/Mirrored: \"\"\n"
        "*%PS_%Mirroring False/Not mirrored: \"\"\n"
        "*%PS_Default%Mirroring: NotAvailable\n");
    EXPECT_FALSE(IsWindowVisible(Control(ui::CDocDriverTab::kMirror)));
    EXPECT_TRUE(IsWindowVisible(Control(ui::CDocDriverTab::kNegative)));
    uitest::Choose(Control(ui::CDocDriverTab::kPageSize), u"A4");
    drive::Pump();
    EXPECT_EQ(uitest::CurrentOption(*f_, 5124), "NotAvailable");
    // What the page saves holds the size but no mirroring.
    ui::CDocDriverTab* doc = FindPage<ui::CDocDriverTab>(*f_);
    ASSERT_NE(doc, nullptr);
    model::CBaseSoup* soup = f_->Context()->GetDriverState()->GetSoup();
    model::KVCache saved;
    EXPECT_TRUE(doc->Settings().Save(doc, &saved, nullptr));
    EXPECT_NE(saved.Find(soup->GetPredefinedSlot(5095, true)), nullptr);
    EXPECT_EQ(saved.Find(soup->GetPredefinedSlot(5124, true)), nullptr);
}

// Two-sided printing chosen elsewhere (the properties library's page) forbids
// Tabloid: the size is greyed in the list and choosing it asks; accepted, the
// duplex setting gives way.
TEST_F(DocumentPageTest, ASizeTheDuplexSettingForbidsIsGreyedAndAskedAbout) {
    f_ = std::make_unique<SheetFixture>("GreyedSize", SamplePages());
    ASSERT_EQ(f_->Init(), S_OK);
    ASSERT_NE(f_->Open(), nullptr);
    ui::CDrvStateUI* state = f_->Context()->GetDriverState();
    model::CBaseSoup* soup = state->GetSoup();
    {
        model::KVCache twoSided;
        ASSERT_TRUE(ui::SettingUtilityOf(state).SetOptionBySlots(twoSided, soup->Intern(u"*Duplex"),
                                                                 soup->Intern(u"DuplexNoTumble")));
        ASSERT_TRUE(state->MergeKVCache(&twoSided));
    }
    ASSERT_TRUE(f_->sheet->Select(2));
    drive::Pump();
    page_ = f_->sheet->PageWindow(2);
    HWND sizes = Control(ui::CDocDriverTab::kPageSize);
    ASSERT_EQ(uitest::ComboTexts(sizes), (std::vector<std::string>{"US Letter", "A4", "Tabloid"}));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SendMessageW(sizes, KIT_GETDATA, static_cast<WPARAM>(i), 0), i == 2 ? 1 : 0);
    }
    drive::Click(sizes);
    ASSERT_TRUE(SendMessageW(sizes, CB_GETDROPPEDSTATE, 0, 0));
    uitest::ExpectMatchesGolden(f_->sheet->Window(), "document_page_greyed_size.png");
    drive::Click(sizes);

    drive::AnswerNextMessageBox(IDOK);
    uitest::Choose(sizes, u"Tabloid");
    drive::Pump();
    EXPECT_EQ(platform::TakeMessageBoxCalls().size(), 1u);
    EXPECT_EQ(uitest::CurrentOption(*f_, 5095), "Tabloid");
    const model::CKeySetting* duplex =
        ui::SettingUtilityOf(state).FindSettingBySlot(soup->Intern(u"*Duplex"));
    ASSERT_NE(duplex, nullptr);
    EXPECT_EQ(duplex->GetOption(), soup->Intern(u"None"));
}

// The page size's constraints move onto the print size only while the job
// has a print size of its own.
TEST(DocumentPage, OnlyAPrintSizeOfItsOwnTakesThePageSizesConstraints) {
    SheetFixture f("PrintSizeTable", SamplePages());
    ASSERT_EQ(f.Init(), S_OK);
    ui::CDrvStateUI* state = f.Context()->GetDriverState();
    model::CBaseSoup* soup = state->GetSoup();
    const ui::CfgHold cfg(f.ppd.c_str());
    ASSERT_NE(cfg.Get(), nullptr);
    const model::SoupSlotID printSize = soup->Intern(u"*QZPrintSize");
    // The sample names the key but gives it no option.
    ASSERT_TRUE(ui::SettingUtilityOf(state).GetOption(5096).IsInvalid());
    struct Case {
        const char16_t* option;  // null: none
        int table;
    };
    for (const Case& c : {Case{nullptr, 1}, Case{u"SameAsPageSize", 1}, Case{u"Tabloid", 0}}) {
        SCOPED_TRACE(c.table);
        if (c.option != nullptr) {
            model::KVCache chosen;
            ASSERT_TRUE(ui::SettingUtilityOf(state).SetOptionBySlots(chosen, printSize,
                                                                     soup->Intern(c.option)));
            state->GetCurrentSettings()->Merge(chosen);
        }
        EXPECT_EQ(ui::CBaseDriverTab::SelectConstraintTable(cfg.Get(), state),
                  cfg.Get()->GetConstraints(c.table));
    }
}

TEST_F(DocumentPageTest, EveryRefreshOfThePreviewLeavesNoPictureBehind) {
    const std::size_t before = platform::GdiObjectCount();
    OpenDocumentPage();
    // Once round the tabs first: the other pages make what they keep.
    const auto refresh = [&] {
        ASSERT_TRUE(f_->sheet->Select(3));
        drive::Pump();
        ASSERT_TRUE(f_->sheet->Select(2));
        drive::Pump();
    };
    refresh();
    const std::size_t shown = platform::GdiObjectCount();
    for (int i = 0; i < 20; ++i) refresh();
    EXPECT_EQ(platform::GdiObjectCount(), shown);
    f_.reset();
    drive::Pump();
    EXPECT_EQ(platform::GdiObjectCount(), before);
}

TEST(DocumentPage, ThePreviewFollowsTheOrientationState) {
    struct Case {
        bool landscape, rotated, mirrored, negative;
        WORD image;
    };
    const Case cases[] = {{false, false, false, false, 103}, {false, false, false, true, 105},
                          {false, false, true, false, 104},  {false, true, false, false, 107},
                          {true, false, true, true, 114},    {true, true, true, true, 118},
                          {true, false, false, false, 111}};
    for (const Case& c : cases)
        EXPECT_EQ(ui::CDocDriverTab::PreviewImage(c.landscape, c.rotated, c.mirrored, c.negative),
                  c.image);
}

// ---- the About page and the question ------------------------------------------------------

// With the printer on the print server's port, the sheet's two-way client
// reaches the sample's real server, which asks the attention question once.
TEST(AboutPage, ShowsVersionsServerValuesAndItsLinkAfterTheQuestionAskedOnce) {
    FolderSpec spec = SamplePages();
    spec.port = u"IP_10.0.0.7";
    SheetFixture f("AboutServer", spec);
    // The server starts with the sheet: on a loaded machine that may take
    // longer than a user is kept waiting.
    struct Wait {
        unsigned before = ui::GetTwoWayWaitMs();
        Wait() { ui::SetTwoWayWaitMs(120000); }
        ~Wait() { ui::SetTwoWayWaitMs(before); }
    } wait;
    const std::u16string key = ui::SheetKeyPath(f.ppd.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());

    bool asked = false;
    drive::PlayNextModalDialog([&](HWND dialog) {
        asked = true;
        uitest::ExpectMatchesGolden(dialog, "confirm_dialog.png");
        drive::Click(GetDlgItem(dialog, ui::CMessageBox::kDoNotAskControl));
        drive::Click(GetDlgItem(dialog, IDOK));
    });
    ASSERT_EQ(f.Init(), S_OK);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(drive::DropModalPlayer());
    {
        model::GPRegUtil reg(HKEY_CURRENT_USER, key.c_str());
        EXPECT_EQ(reg.ReadDWORD(u"QZShowAttention", static_cast<DWORD>(-1)), 1u);
        EXPECT_EQ(reg.ReadDWORD(u"QZConfirmInstallablesDialog", static_cast<DWORD>(-1)), 1u);
    }

    ASSERT_NE(f.Open(), nullptr);
    ASSERT_TRUE(f.sheet->Select(3));
    drive::Pump();
    ui::CAboutDriverTab* about = FindPage<ui::CAboutDriverTab>(f);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(Narrow(about->BuildVersionText()),
              "PPD version: 1.0.4\nDriver version: 6.1.7600.16385\nPlug-in version: "
              "4.42.097.0\nProperties library version: \n");
    EXPECT_EQ(Narrow(about->BuildServerLabels()), "Print server\nServer version\n");
    EXPECT_EQ(Narrow(about->BuildServerValues()), "Zarna Print Server 7\n7.2.1\n");
    EXPECT_EQ(Narrow(about->BuildLinkText()), "Zarna Print Server on the web");
    EXPECT_EQ(Narrow(about->BuildLinkTarget()), "http://10.0.0.7/about");
    EXPECT_EQ(Narrow(about->BuildNotice()),
              "QZXZARNA.DLL,QZXZARNA.PPD\nCopyright (c) 2013 QZX. All rights reserved.\nThe QZX "
              "Zarna Sample driver.\n");
    // The notice scrolls by itself: its place is left out of the picture.
    uitest::ExpectMatchesGolden(f.sheet->Window(), "about_page.png",
                                {GetDlgItem(f.sheet->PageWindow(3), ui::CAboutDriverTab::kNotice)});

    // Asked once: the next opening shows no dialog.
    f.Reset();
    bool again = false;
    drive::PlayNextModalDialog([&](HWND dialog) {
        again = true;
        drive::Click(GetDlgItem(dialog, IDCANCEL));
    });
    ASSERT_EQ(f.Init(), S_OK);
    EXPECT_FALSE(again);
    EXPECT_TRUE(drive::DropModalPlayer());
}

// A sheet's two-way server ends with the test that started it: the model's
// server is found by the PPD's base name and serves only its own folder, so
// one left running would turn away a later printer of the model elsewhere.
TEST(AboutPage, APrinterOfTheModelAfterAnotherReachesAServerOfItsOwn) {
    FolderSpec spec = SamplePages();
    spec.port = u"IP_10.0.0.7";
    struct Wait {
        unsigned before = ui::GetTwoWayWaitMs();
        Wait() { ui::SetTwoWayWaitMs(120000); }
        ~Wait() { ui::SetTwoWayWaitMs(before); }
    } wait;
    for (const char* name : {"ServerFirst", "ServerSecond"}) {
        SCOPED_TRACE(name);
        SheetFixture f(name, spec);
        drive::PlayNextModalDialog([](HWND dialog) { drive::Click(GetDlgItem(dialog, IDOK)); });
        ASSERT_EQ(f.Init(), S_OK);
        drive::DropModalPlayer();
        ASSERT_NE(f.Open(), nullptr);
        ASSERT_TRUE(f.sheet->Select(3));
        drive::Pump();
        ui::CAboutDriverTab* about = FindPage<ui::CAboutDriverTab>(f);
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(Narrow(about->BuildServerValues()), "Zarna Print Server 7\n7.2.1\n");
    }
}

TEST(AboutPage, WithoutAServerTheValuesAreEmptyAndTheLinkIsOff) {
    SheetFixture f("AboutAlone", SamplePages());
    ASSERT_EQ(f.Init(), S_OK);
    ui::CAboutDriverTab* about = FindPage<ui::CAboutDriverTab>(f);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(Narrow(about->BuildServerLabels()), "Print server\nServer version\n");
    EXPECT_EQ(Narrow(about->BuildServerValues()), "");
    EXPECT_EQ(Narrow(about->BuildLinkTarget()), "");
}

TEST(AboutPage, TheLinkTakesTheAddressAsTextAndOnlyWebAddresses) {
    struct Case {
        const char16_t* invocation;
        const char16_t* address;
        const char* target;
    };
    const Case cases[] = {
        {u"http://%s/about", u"10.0.0.7", "http://10.0.0.7/about"},
        {u"https://%s:8443/", u"zarna.example", "https://zarna.example:8443/"},
        // Specifiers other than its one %s stand as text; a second %s gets
        // nothing: no argument is read past the address.
        {u"http://%s/%n%x%p%d%ls%%", u"10.0.0.7", "http://10.0.0.7/%n%x%p%d%ls%"},
        {u"http://%s/%s%s", u"10.0.0.7", "http://10.0.0.7/"},
        {u"http://%s/a%20b", u"10.0.0.7", "http://10.0.0.7/a%20b"},
        {u"file:///%s/etc/passwd", u"10.0.0.7", ""},
        {u"%s", u"calc.exe", ""},
        {u"cmd.exe /c %s", u"10.0.0.7", ""},
        {u"javascript:alert('%s')", u"10.0.0.7", ""},
        {u"%s", u"http://zarna.example/", "http://zarna.example/"},
        {nullptr, u"10.0.0.7", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Narrow(ui::FillLinkTarget(c.invocation, c.address)), c.target);
    }
}

TEST(AboutPage, AHostileNoticeFormatIsShownAsItStands) {
    // The damaged language module's 4720 comes before the image module's.
    FolderSpec spec = SamplePages();
    spec.damagedLanguage = true;
    SheetFixture f("AboutDamaged", spec);
    ASSERT_EQ(f.Init(), S_OK);
    ui::CAboutDriverTab* about = FindPage<ui::CAboutDriverTab>(f);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(Narrow(about->BuildNotice()),
              "QZXZARNA.DLL,QZXZARNA.PPD\n(c) %n%x2013%p %999999s\nThe QZX Zarna Sample driver.\n");
}

TEST(AboutPage, FileVersionsComeFromTheStringTableOrTheProductVersion) {
    SheetFixture f("AboutVersions", SamplePages());
    const std::u16string dll = platform::Utf8ToUtf16((f.folder / "QZXZARNA.DLL").string());
    EXPECT_EQ(Narrow(ui::GetFileVersionText(dll.c_str(), true)), "1.0.4.0");
    EXPECT_EQ(Narrow(ui::GetFileVersionText(dll.c_str(), false)), "6.1.7600.16385");
    const std::u16string ppd = f.ppd;
    EXPECT_EQ(Narrow(ui::GetFileVersionText(ppd.c_str(), true)), "");
    EXPECT_EQ(Narrow(ui::GetFileVersionText(nullptr, true)), "");
}

}  // namespace
