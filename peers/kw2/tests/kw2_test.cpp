// The stand-in properties library "kw2.dll" and its TQM library, called the
// way the UI plug-in calls them: its exports and variants, its interface
// inside a page with the change notification, the job-control callbacks and
// the XML it reads, its scripted readiness and verdict, the TQM status
// thread, queue attributes and memory, and the breaches it records.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "integration/kw/kwabi.h"
#include "peers/kw2/kw2abi.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/module.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/testing/uidriver.h"
#include "platform/window/window.h"

namespace {

using kw2::Handle;
using kw2::Pair;
using kw2::PairList;

// The exports as the plug-in binds them.
struct Api {
    // Bind fills each field in SetUp from the export with the same role. The type is forced by
    // reinterpret_cast, so each signature must match the library's own, because the compiler
    // cannot catch a mismatch.
    Handle (*init)(void*);
    int (*beginSession)(void*, Handle*);
    int (*init2)(Handle, HWND);
    int (*isServerReady)(Handle);
    int (*setJobKeyValues)(Handle, const PairList*);
    int (*setWatermarks)(Handle, const PairList*);
    int (*setJobControlsSettings)(Handle, const PairList*);
    int (*setReadOnly)(Handle, const PairList*);
    // Run takes the Init instance, the session, the run record, a mode, a reserved pointer and an
    // out value. The session test passes mode 6, null and a given out, and the log echoes these as
    // "mode=6 reserved=null out=given".
    int (*run)(Handle, Handle, const void*, int, void*, std::uint64_t*);
    int (*createNotifications)(kw2::NotificationList**);
    int (*registerNotifications)(Handle, kw2::NotificationList*);
    int (*unregisterNotifications)(Handle);
    int (*destroyNotifications)(kw2::NotificationList**);
    int (*saveDrvUI)(Handle);
    int (*getJobKeyValues)(Handle, int, void*, PairList**);
    int (*getWatermarks)(Handle, PairList**);
    int (*free)(PairList**);
    int (*validate)(Handle);
    int (*term2)(Handle);
    int (*endSession)(Handle);
    int (*term)(Handle);
    int (*dllEnd)();
    // Pool 0 counts what the properties exports hand out, such as lists and the notification list.
    // Pool 1 counts what the TQM exports hand out. TearDown expects both to be zero.
    std::uint64_t (*outstanding)(int);
    int (*tqmInitialize)(const void*, void*, kw2::TqmStatusRecord*, Handle*);
    int (*tqmTerminate)(Handle);
    int (*tqmDllEndEx)();
    int (*tqmFree)(Handle, void**);
    int (*tqmAlloc)(Handle, void**, std::uint64_t);
    int (*tqmSetUserData)(Handle, void*);
    int (*tqmGetUserData)(Handle, void**);
    int (*tqmQueue)(Handle, const char16_t*, PairList**, PairList**);
};

template <typename F>
void Bind(HMODULE module, const char* name, F& slot) {
    // The cast gives the untyped entry the type of its slot. A missing export fails the test and
    // names the export.
    slot = reinterpret_cast<F>(GetProcAddress(module, name));
    ASSERT_NE(slot, nullptr) << name;
}

HMODULE LoadPath(const char* path) {
    // Paths arrive as UTF-8 and are widened for LoadLibraryExW.
    const std::u16string wide = platform::Utf8ToUtf16(path);
    return LoadLibraryExW(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr, 0);
}

std::vector<std::string> CallLog() {
    std::vector<std::string> lines;
    // A missing log file gives an empty vector. SetUp deletes the file, so the lines read here
    // come only from the current test's calls.
    std::ifstream in(platform::PlatformDir("kw2") + "/calls.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

void WriteScenario(const std::string& text) {
    // This overwrites the whole scenario. The cases in ScenarioScripts rewrite it between sessions
    // and expect each new session to follow the new text.
    std::ofstream(platform::PlatformDir("kw2") + "/scenario.ini") << text;
}

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// A list as the plug-in builds one, owning its texts.
struct OwnedList {
    // texts holds each entry's key and then its value, so pair i points at texts[2i] and
    // texts[2i+1].
    std::vector<std::u16string> texts;
    std::vector<Pair> pairs;
    PairList list{};

    explicit OwnedList(const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
        // Reserving the full size first keeps texts from reallocating, and pairs are built only
        // once every text is in place, so the c_str pointers stay valid. An OwnedList must stay
        // where it was built, because list and pairs point into its own vectors.
        texts.reserve(entries.size() * 2);
        for (const auto& [k, v] : entries) {
            texts.push_back(k);
            texts.push_back(v);
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            pairs.push_back(Pair{texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
        }
        // The list is a view: count is the number of pairs and pairs is the vector's storage,
        // which stays fixed while the object does.
        list.count = pairs.size();
        list.pairs = pairs.data();
    }
};

std::vector<std::pair<std::u16string, std::u16string>> Read(const PairList* list) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    // A null list reads as empty. Otherwise exactly count pairs are copied, so every entry up to
    // count must have a non-null key and value.
    for (std::uint64_t i = 0; list && i < list->count; ++i) {
        out.emplace_back(list->pairs[i].key, list->pairs[i].value);
    }
    return out;
}

// The plug-in's side of the job-control callbacks, as a test plays it.
struct Caller {
    std::u16string document;
    int xmlCalls = 0;
    int released = 0;
    int notified = 0;
    HBITMAP picture = nullptr;
    HBITMAP logo = nullptr;

    // The block is zeroed by calloc and has one unit more than the document, so the copy is
    // followed by a terminator. A 10-unit document takes 22 bytes. Ownership passes to the
    // library, which must hand the block back through Release, because Release frees it with
    // std::free.
    static int Xml(void* context, char16_t** out) {
        auto* self = static_cast<Caller*>(context);
        ++self->xmlCalls;
        auto* block = static_cast<char16_t*>(std::calloc(self->document.size() + 1, 2));
        std::memcpy(block, self->document.data(), self->document.size() * 2);
        *out = block;
        return 0;
    }
    // Clearing the caller's pointer is what the log reports as "cleared=1".
    static int Release(void** block) {
        std::free(*block);
        *block = nullptr;
        return 0;
    }
    static std::uint8_t Picture(void* context, HBITMAP* bitmap, std::int32_t* width,
                                std::int32_t* height, std::int32_t* fourth, std::int32_t which) {
        auto* self = static_cast<Caller*>(context);
        // which 1 picks the picture and which 0 picks the logo. Any other value answers 0; the
        // session log expects "which=2 result=0".
        HBITMAP chosen = which == 1 ? self->picture : which == 0 ? self->logo : nullptr;
        BITMAP info{};
        // The callback also answers 0 when GetObjectW cannot describe the bitmap. Any out pointer
        // may be null and is then skipped.
        if (!chosen || !GetObjectW(chosen, sizeof info, &info)) return 0;
        if (bitmap) *bitmap = chosen;
        if (width) *width = info.bmWidth;
        if (height) *height = info.bmHeight;
        if (fourth) *fourth = -1;
        return 1;
    }
    static int Notify(void* context, int changed) {
        // & binds tighter than ?:, so a call counts only when the low byte of changed is nonzero.
        // Two edits take notified from 0 to 2.
        static_cast<Caller*>(context)->notified += changed & 0xFF ? 1 : 0;
        return 0;
    }

    void Fill(unsigned char* record) {
        // The layout follows the kw2 offsets: the version goes in the first four bytes, then the
        // context and three callbacks at their offsets, 8 bytes each, which assumes 64-bit
        // pointers. Every other byte stays zero.
        std::memset(record, 0, kw2::kJobControlSize);
        std::memcpy(record, &kw2::kJobControlVersion, 4);
        // These locals give memcpy an addressable object to copy each pointer's value from.
        void* self = this;
        auto xml = &Caller::Xml;
        auto release = &Caller::Release;
        auto picture = &Caller::Picture;
        std::memcpy(record + kw2::kJobControlContext, &self, 8);
        std::memcpy(record + kw2::kJobControlXml, &xml, 8);
        std::memcpy(record + kw2::kJobControlRelease, &release, 8);
        std::memcpy(record + kw2::kJobControlPicture, &picture, 8);
    }
};

HBITMAP SolidBitmap(int width, int height, COLORREF colour) {
    HDC screen = GetDC(nullptr);
    // The bitmap is filled through a memory DC, and the old object is selected back before
    // DeleteDC, so the returned bitmap is selected into no DC. The caller owns it and deletes it.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, width, height};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

class Kw2Test : public ::testing::Test {
  protected:
    // One load serves every test in the suite, so whatever one test leaves outstanding shows up in
    // that test's own TearDown.
    static HMODULE module_;
    Api api{};

    static void SetUpTestSuite() { module_ = LoadPath(QZX_KW2); }

    void SetUp() override {
        ASSERT_NE(module_, nullptr);
        // Removing the log and the scenario makes each test start with an empty log and the
        // library's defaults.
        std::filesystem::remove(platform::PlatformDir("kw2") + "/calls.log");
        std::filesystem::remove(platform::PlatformDir("kw2") + "/scenario.ini");
        Bind(module_, "Init", api.init);
        Bind(module_, "KW1_1BeginSession", api.beginSession);
        Bind(module_, "Init2", api.init2);
        Bind(module_, "KW1_1IsServerReady", api.isServerReady);
        Bind(module_, "KW1_1SetJobKeyValues", api.setJobKeyValues);
        Bind(module_, "KW1_1SetWatermarks", api.setWatermarks);
        Bind(module_, "KW1_1SetJobControlsSettings", api.setJobControlsSettings);
        Bind(module_, "KWSetJobReadOnlyKeys", api.setReadOnly);
        Bind(module_, "Run", api.run);
        Bind(module_, "KW1_1CreateNotificationList", api.createNotifications);
        Bind(module_, "KW1_1RegisterNotificationList", api.registerNotifications);
        Bind(module_, "KW1_1UnRegisterNotificationList", api.unregisterNotifications);
        Bind(module_, "KW1_1DestroyNotificationList", api.destroyNotifications);
        Bind(module_, "KW1_1SaveDrvUI", api.saveDrvUI);
        Bind(module_, "KW1_1GetJobKeyValues", api.getJobKeyValues);
        Bind(module_, "KW1_1GetWatermarks", api.getWatermarks);
        Bind(module_, "KW1_1Free", api.free);
        Bind(module_, "KW1_1ValidateSettings", api.validate);
        Bind(module_, "Term2", api.term2);
        Bind(module_, "KW1_1EndSession", api.endSession);
        Bind(module_, "Term", api.term);
        Bind(module_, "KW1_1DllEnd", api.dllEnd);
        Bind(module_, "QZXKW2_Outstanding", api.outstanding);
        Bind(module_, "TQMInitialize", api.tqmInitialize);
        Bind(module_, "TQMTerminate", api.tqmTerminate);
        Bind(module_, "TQMDllEndEx", api.tqmDllEndEx);
        Bind(module_, "TQMFreeMemory", api.tqmFree);
        Bind(module_, "TQMAllocMemory", api.tqmAlloc);
        Bind(module_, "TQMSetUserData", api.tqmSetUserData);
        Bind(module_, "TQMGetUserData", api.tqmGetUserData);
        Bind(module_, "TQMGetQueueAttributes", api.tqmQueue);
    }

    void TearDown() override {
        // Each list, block and notification list a test received must have been given back by the
        // time it ends.
        EXPECT_EQ(api.outstanding(0), 0u);
        EXPECT_EQ(api.outstanding(1), 0u);
        // Any VIOLATION line fails the test. HostileCallers deletes the log first, because it
        // provokes such lines on purpose.
        EXPECT_EQ(Joined(CallLog()).find("VIOLATION"), std::string::npos) << Joined(CallLog());
    }
};

HMODULE Kw2Test::module_ = nullptr;

// Every entry point the plug-in binds, in each build of the library.
TEST(Kw2Exports, EachVariantHasWhatItShould) {
    // The plug-in's own tables of names, so that the two cannot drift apart.
    std::vector<const char*> required;
    // Run and ValidateSettings are left out here because one build lacks each of them. The two
    // checks below require each one to be present exactly when the case says it should be.
    for (std::size_t slot = 0; slot < integration::kKWSlotCount; ++slot)
        if (slot != integration::kKWRun && slot != integration::kKWValidateSettings)
            required.push_back(integration::kKWExportNames[slot]);
    for (const char* name : integration::kTQMExportNames) required.push_back(name);
    struct Case {
        const char* path;
        bool run;
        bool validate;
    } cases[] = {
        {QZX_KW2, true, true}, {QZX_KW2_NORUN, false, true}, {QZX_KW2_NOVALIDATE, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each build's path must contain /libKWUI/kw2.dll.
        EXPECT_NE(std::string(c.path).find("/libKWUI/kw2.dll"), std::string::npos);
        HMODULE module = LoadPath(c.path);
        ASSERT_NE(module, nullptr);
        for (const char* name : required) EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
        EXPECT_EQ(GetProcAddress(module, "Run") != nullptr, c.run);
        EXPECT_EQ(GetProcAddress(module, "KW1_1ValidateSettings") != nullptr, c.validate);
        // Nothing of the library's insides leaves the file.
        EXPECT_EQ(GetProcAddress(module,
                                 "_ZN3kw26RecordERKNSt7__cxx1112basic_stringIcSt11char_"
                                 "traitsIcESaIcEEE"),
                  nullptr);
    }
}

// A whole session as the plug-in runs it: the interface inside the page,
// the job's settings and watermarks in it, the callbacks called at Run, a
// user's edits reported through the notification list and handed back.
TEST_F(Kw2Test, SessionShowsTheJobAndHandsBackTheUsersEdits) {
    Caller caller;
    caller.document =
        u"<?xml version=\"1.0\" encoding=\"UTF16\"?>\n<TMQData>\n <Configuration locale=\"en\" "
        u"ppdLocation0=\"C:\\a &amp; &lt;b&gt; &quot;c&quot;.PPD\" />\n <Device>\n"
        u"    <InstallableOptions>\n"
        u"          <InstalledOptions key=\"Finisher\" value=\"Booklet &amp; Staple\"/>\n"
        u"          <InstalledOptions key=\"Memory\" value=\"1GB\"/>\n"
        u"    </InstallableOptions>\n </Device>\n</TMQData>";
    // These sizes come back in the log's picture lines: 260x160 for which=1 and 48x32 for which=0.
    caller.picture = SolidBitmap(260, 160, RGB(40, 90, 160));
    caller.logo = SolidBitmap(48, 32, RGB(200, 60, 40));
    unsigned char record[kw2::kJobControlSize];
    caller.Fill(record);

    WNDCLASSEXW wc{sizeof wc};
    // Both the top window and the page use this class, which only does default handling.
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"Kw2TestPage";
    RegisterClassExW(&wc);
    HWND top = CreateWindowExW(0, u"Kw2TestPage", u"Sheet", WS_VISIBLE, 0, 0, 760, 560, nullptr,
                               nullptr, nullptr, nullptr);
    HWND page = CreateWindowExW(0, u"Kw2TestPage", u"", WS_CHILD | WS_VISIBLE, 5, 5, 740, 520, top,
                                nullptr, nullptr, nullptr);

    // Init receives the caller's context and returns a nonzero instance. BeginSession reads the
    // record and yields the session. Init2 then builds the panel inside page.
    const Handle init = api.init(&caller);
    ASSERT_NE(init, 0u);
    Handle session = 0;
    ASSERT_EQ(api.beginSession(record, &session), 0);
    ASSERT_EQ(api.init2(init, page), 1);
    HWND panel = GetDlgItem(page, kw2::kPanelId);
    ASSERT_NE(panel, nullptr);
    RECT pageRect, panelRect;
    GetClientRect(page, &pageRect);
    GetClientRect(panel, &panelRect);
    // The panel must fill the page's client area, so its right and bottom edges match the page's.
    EXPECT_EQ(panelRect.right, pageRect.right);
    EXPECT_EQ(panelRect.bottom, pageRect.bottom);

    // QZ_WATERMARK "2" selects position 2 of the watermark combo. fixed marks Collate as
    // read-only.
    OwnedList job({{u"Duplex", u"DuplexNoTumble"}, {u"QZ_WATERMARK", u"2"}, {u"Collate", u"True"}});
    OwnedList marks({{u"0", u"Sample"}, {u"1", u"Confidential"}});
    OwnedList fixed(Entries{{u"Collate", u"True"}});
    // With no scenario, the server is ready on the very first poll.
    EXPECT_EQ(api.isServerReady(session), 1);
    EXPECT_EQ(api.setJobKeyValues(session, &job.list), 0);
    EXPECT_EQ(api.setReadOnly(session, &fixed.list), 0);
    EXPECT_EQ(api.setWatermarks(session, &marks.list), 0);
    unsigned char run[kw2::kRunRecordSize] = {};
    // The copy takes the title's 20 characters without a terminator. The rest of the zeroed record
    // follows them.
    std::memcpy(run, "Printing Preferences", 20);
    const std::uint32_t metric = 8192;
    std::memcpy(run + kw2::kRunUnits, &metric, 4);
    std::uint64_t out = 0;
    // The callbacks happen during Run: the document once, its release, and the picture callback
    // for which 1, 0 and 2, as the log checks at the end confirm.
    EXPECT_EQ(api.run(init, session, run, 6, nullptr, &out), 0);
    kw2::NotificationList* notifications = nullptr;
    ASSERT_EQ(api.createNotifications(&notifications), 0);
    // The library allocates the notification list, and the test sets its own context and callback
    // in it before registering. The check of notified below shows that nothing was reported before
    // the edits.
    notifications->context = &caller;
    notifications->notify = &Caller::Notify;
    EXPECT_EQ(api.registerNotifications(session, notifications), 0);

    HWND duplex = GetDlgItem(panel, kw2::kDuplexCombo);
    HWND watermark = GetDlgItem(panel, kw2::kWatermarkCombo);
    // DuplexNoTumble is at position 1. Picking position 2 later comes back as DuplexTumble.
    EXPECT_EQ(SendMessageW(duplex, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageW(watermark, CB_GETCOUNT, 0, 0), 3);
    // Two watermarks give three items. Position 1 later comes back as "Sample", the entry keyed
    // "0", so the list's entries start at position 1 and the preset "2" is Confidential.
    EXPECT_EQ(SendMessageW(watermark, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendMessageW(GetDlgItem(panel, kw2::kJobList), LB_GETCOUNT, 0, 0), 3);
    // The picture and logo controls must show the same bitmaps the picture callback returned for
    // which 1 and 0.
    EXPECT_EQ(reinterpret_cast<HBITMAP>(
                  SendMessageW(GetDlgItem(panel, kw2::kPicture), STM_GETIMAGE, IMAGE_BITMAP, 0)),
              caller.picture);
    EXPECT_EQ(reinterpret_cast<HBITMAP>(
                  SendMessageW(GetDlgItem(panel, kw2::kLogo), STM_GETIMAGE, IMAGE_BITMAP, 0)),
              caller.logo);
    EXPECT_EQ(caller.xmlCalls, 1);
    EXPECT_EQ(caller.notified, 0);

    // The user's edits through the test driver: each one is reported.
    platform::testing::SelectComboItem(duplex, 2);
    platform::testing::SelectComboItem(watermark, 1);
    EXPECT_EQ(caller.notified, 2);
    // Only a successful render of the top window is checked.
    HBITMAP surface = platform::testing::Render(top);
    ASSERT_NE(surface, nullptr);

    // A reopening's settings merge into what the interface holds.
    OwnedList again(Entries{{u"Collate", u"False"}});
    // Collate becomes False even though fixed marked it read-only, as the values read back below
    // show.
    EXPECT_EQ(api.setJobControlsSettings(session, &again.list), 0);

    // With no scenario, the verdict is 1.
    EXPECT_EQ(api.validate(session), 1);
    EXPECT_EQ(api.saveDrvUI(session), 0);
    PairList* values = nullptr;
    PairList* watermarks = nullptr;
    std::uint64_t unused = 0;
    // The values come back in job order, with the watermark's text appended as QZ_WatermarkStr.
    EXPECT_EQ(api.getJobKeyValues(session, 0, &unused, &values), 0);
    EXPECT_EQ(api.getWatermarks(session, &watermarks), 0);
    using P = std::vector<std::pair<std::u16string, std::u16string>>;
    // The chosen watermark comes back as its position and its text.
    EXPECT_EQ(Read(values), (P{{u"Duplex", u"DuplexTumble"},
                               {u"QZ_WATERMARK", u"1"},
                               {u"Collate", u"False"},
                               {u"QZ_WatermarkStr", u"Sample"}}));
    EXPECT_EQ(Read(watermarks), (P{{u"0", u"Sample"}, {u"1", u"Confidential"}}));
    EXPECT_EQ(api.outstanding(0), 3u);  // two lists and the notification list
    // Free clears the caller's pointer, so a list cannot be freed twice through the same variable.
    EXPECT_EQ(api.free(&values), 0);
    EXPECT_EQ(api.free(&watermarks), 0);
    EXPECT_EQ(values, nullptr);

    // The teardown runs in reverse order. Notifications are unregistered before the list is
    // destroyed. Term2 removes the panel before the session ends. DllEnd comes last, and its log
    // line reports nothing left.
    EXPECT_EQ(api.unregisterNotifications(session), 0);
    EXPECT_EQ(api.destroyNotifications(&notifications), 0);
    EXPECT_EQ(api.term2(init), 0);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(api.endSession(session), 0);
    EXPECT_EQ(api.term(init), 0);
    EXPECT_EQ(api.dllEnd(), 0);
    // The window and the bitmaps go only after the library is done, because the panel's controls
    // showed these bitmaps.
    DestroyWindow(top);
    DeleteObject(caller.picture);
    DeleteObject(caller.logo);

    const std::string log = Joined(CallLog());
    for (const char* expected :
         {"Run init=", "title=Printing Preferences", "units=8192 mode=6 reserved=null out=given",
          "callback xml result=0 document=given",
          // The record escapes the backslash.
          "xml parsed=1 root=TMQData configuration=locale:en,ppdLocation0:C:\\\\a & <b> \"c\".PPD,",
          "installable-options-element=1 options=2",
          "xml option key=Finisher value=Booklet & Staple", "callback release result=0 cleared=1",
          "callback picture which=1 result=1 bitmap=given width=260 height=160 fourth=-1",
          "callback picture which=0 result=1 bitmap=given width=48 height=32 fourth=-1",
          "callback picture which=2 result=0", "edit Duplex=DuplexTumble notify=1",
          "edit QZ_WATERMARK=1 notify=1", "callback NotifyPageChanged changed=1 result=0",
          "KW1_1SetJobControlsSettings session=", "pairs=[Collate=False]",
          "KW1_1DllEnd outstanding=0 sessions=0 instances=0"}) {
        // Each fragment may appear anywhere in the log; their order is not checked.
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
}

// Readiness, the verdict and the failures of Init, the session and Init2
// come from the scenario.
TEST_F(Kw2Test, ScenarioScriptsReadinessVerdictAndFailures) {
    struct Case {
        const char* scenario;
        // The answers are listed in poll order.
        std::vector<int> polls;  // KW1_1IsServerReady's answers in turn
        int verdict;
    } cases[] = {
        {"", {1, 1}, 1},
        {"[kw2]\nready-after = 3\nvalidate = 0\n", {0, 0, 1, 1}, 0},
        {"[kw2]\nready-after = never\nvalidate = 257\n", {0, 0, 0, 0, 0}, 257},
    };
    unsigned char record[kw2::kJobControlSize];
    Caller caller;
    caller.Fill(record);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The scenario is written before BeginSession, so each session follows its own case. The
        // same record serves every session.
        WriteScenario(c.scenario);
        Handle session = 0;
        ASSERT_EQ(api.beginSession(record, &session), 0);
        std::vector<int> answers;
        for (std::size_t i = 0; i < c.polls.size(); ++i) {
            answers.push_back(api.isServerReady(session));
        }
        EXPECT_EQ(answers, c.polls);
        EXPECT_EQ(api.validate(session), c.verdict);
        EXPECT_EQ(api.endSession(session), 0);
    }
    // With every step failing, Init returns instance 0, and BeginSession returns kCallbackFailed
    // and leaves session at 0.
    WriteScenario("[kw2]\ninit = fail\nbegin-session = fail\ninit2 = fail\n");
    EXPECT_EQ(api.init(&caller), 0u);
    Handle session = 0;
    EXPECT_EQ(api.beginSession(record, &session), kw2::kCallbackFailed);
    EXPECT_EQ(session, 0u);
    // When only Init2 fails, Init still succeeds and Init2 returns 0 without adding a panel. The
    // instance must still be ended with Term.
    WriteScenario("[kw2]\ninit2 = fail\n");
    const Handle init = api.init(&caller);
    HWND top = CreateWindowExW(0, u"Static", u"", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
    EXPECT_EQ(api.init2(init, top), 0);
    EXPECT_EQ(GetDlgItem(top, kw2::kPanelId), nullptr);
    EXPECT_EQ(api.term(init), 0);
    DestroyWindow(top);
}

// What a caller hands the library is read with bounds: null entries are
// skipped, a count beyond reason is capped; breaches of the contract are
// recorded, never followed.
TEST_F(Kw2Test, HostileCallersAreRecordedNotFollowed) {
    unsigned char record[kw2::kJobControlSize];
    Caller caller;
    caller.Fill(record);
    Handle session = 0;
    ASSERT_EQ(api.beginSession(record, &session), 0);
    const char16_t* key = u"Duplex";
    // The first pair has a null key and the second a null value. Both are skipped, which the log
    // shows as "count=3 skipped=2".
    Pair pairs[] = {{nullptr, u"x"}, {key, nullptr}, {key, u"DuplexTumble"}};
    PairList list{3, pairs};
    EXPECT_EQ(api.setJobKeyValues(session, &list), 0);
    // A count of all ones with null pairs is capped and never read through. A null list is
    // accepted as well; both return 0.
    PairList empty{~0ull, nullptr};
    EXPECT_EQ(api.setWatermarks(session, &empty), 0);
    EXPECT_EQ(api.setWatermarks(session, nullptr), 0);
    PairList* values = nullptr;
    // A null third argument is accepted.
    EXPECT_EQ(api.getJobKeyValues(session, 0, nullptr, &values), 0);
    using P = std::vector<std::pair<std::u16string, std::u16string>>;
    EXPECT_EQ(Read(values), (P{{u"Duplex", u"DuplexTumble"}}));
    // copy keeps the address after free clears values, so the second free hands back a block that
    // is no longer outstanding.
    PairList* copy = values;
    EXPECT_EQ(api.free(&values), 0);
    EXPECT_EQ(api.free(&copy), kw2::kCallbackFailed);  // a second release
    EXPECT_EQ(api.endSession(session), 0);
    // The session has ended, so it is unknown: the call answers 0 and logs a VIOLATION.
    EXPECT_EQ(api.isServerReady(session), 0);  // after the end
    const std::string log = Joined(CallLog());
    EXPECT_NE(log.find("KW1_1SetJobKeyValues session="), std::string::npos);
    EXPECT_NE(log.find("count=3 skipped=2 pairs=[Duplex=DuplexTumble]"), std::string::npos);
    EXPECT_NE(log.find("VIOLATION KW1_1Free released a block it was not given"), std::string::npos);
    EXPECT_NE(log.find("VIOLATION KW1_1IsServerReady with an unknown session"), std::string::npos);
    // Removing the log keeps this test's deliberate VIOLATION lines from failing TearDown.
    std::filesystem::remove(platform::PlatformDir("kw2") + "/calls.log");
}

// The TQM library's status thread, as scripted, with the plug-in waiting
// for it as the plug-in does.
struct StatusWait {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    std::uint32_t status = 0;
    std::uint32_t error = 0;

    // This runs on the library's reporter thread. It updates the fields under the mutex and then
    // notify_all wakes the waiting test.
    static int Callback(kw2::TqmStatusRecord* record) {
        auto* self = static_cast<StatusWait*>(record->context);
        std::lock_guard lock(self->mutex);
        ++self->calls;
        self->status = record->status;
        self->error = record->error;
        self->changed.notify_all();
        return 0;
    }
};

std::vector<unsigned char> SessionInfo(const char* server) {
    // The buffer is zero-filled. The server is copied without a terminator, so the zeros end it,
    // and it must fit the 64-byte field the library reads. User, encoding and temp stay empty,
    // which the log shows as "user= ... encoding= temp=empty".
    std::vector<unsigned char> info(kw2::kSessionInfoSize);
    std::memcpy(info.data() + kw2::kSessionServer, server, std::strlen(server));
    std::memcpy(info.data() + kw2::kSessionLocale, "en", 2);
    const std::int32_t flags = 30, version = 5;
    std::memcpy(info.data() + kw2::kSessionDataFlags, &flags, 4);
    std::memcpy(info.data() + kw2::kSessionVersion, &version, 4);
    return info;
}

TEST_F(Kw2Test, TqmReportsItsStatusFromItsOwnThread) {
    struct Case {
        const char* status;
        int calls;
        std::uint32_t error;
    } cases[] = {{"ready", 1, 0}, {"error", 1, 7}, {"never", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        WriteScenario(std::string("[tqm]\nstatus = ") + c.status + "\n");
        StatusWait wait;
        kw2::TqmStatusRecord status{};
        status.callback = &StatusWait::Callback;
        status.context = &wait;
        unsigned char record[kw2::kJobControlSize] = {};
        Handle handle = 0;
        const auto info = SessionInfo("10.1.2.3");
        ASSERT_EQ(api.tqmInitialize(info.data(), record, &status, &handle), 0);
        ASSERT_NE(handle, 0u);
        if (c.calls) {
            std::unique_lock lock(wait.mutex);
            // The predicate also covers a callback that finished before the wait began, so no
            // notification is missed.
            wait.changed.wait(lock, [&] { return wait.calls > 0; });
        }
        // Terminating joins the thread: after it, nothing more comes.
        EXPECT_EQ(api.tqmTerminate(handle), 0);
        // TQMTerminate has joined the reporter, so its writes are complete before calls is read
        // without the lock.
        EXPECT_EQ(wait.calls, c.calls);
        if (c.calls) {
            EXPECT_EQ(wait.status, kw2::kTqmReady);
            EXPECT_EQ(wait.error, c.error);
        }
        std::uint32_t version = 0;
        void* context = nullptr;
        // TQMInitialize rewrites the caller's record: the version, and the handle's value as the
        // context.
        std::memcpy(&version, record, 4);
        std::memcpy(&context, record + kw2::kJobControlContext, 8);
        EXPECT_EQ(version, kw2::kJobControlVersion);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(context), handle);
    }
    // All three sessions were terminated, so DllEndEx logs zero sessions.
    EXPECT_EQ(api.tqmDllEndEx(), 0);
    const std::string log = Joined(CallLog());
    EXPECT_NE(log.find("TQMInitialize server=10.1.2.3 user= locale=en encoding= temp=empty "
                       "flags=30 version=5 status=ready"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("TQMDllEndEx outstanding=0 sessions=0"), std::string::npos);
    WriteScenario("[tqm]\ninitialize = fail\n");
    StatusWait wait;
    // The callback is the fifth member and the context the sixth; the four before them are zero.
    kw2::TqmStatusRecord status{0, 0, 0, 0, &StatusWait::Callback, &wait};
    unsigned char record[kw2::kJobControlSize] = {};
    Handle handle = 0;
    const auto info = SessionInfo("");
    // A failed initialize leaves handle at 0.
    EXPECT_EQ(api.tqmInitialize(info.data(), record, &status, &handle), kw2::kCallbackFailed);
    EXPECT_EQ(handle, 0u);
}

// The library's own document through its record, its user data, the
// queue's attributes from the scenario and its memory, all given back.
TEST_F(Kw2Test, TqmAnswersItsDocumentQueuesAndMemory) {
    struct Shape {
        const char* xml;
        bool configuration;
        bool options;
    } shapes[] = {
        {"full", true, true}, {"no-configuration", false, true}, {"no-options", true, false}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.xml);
        // "status = never" means no thread is started. The print queue has its own A section,
        // while B comes only from the "*" section.
        WriteScenario(std::string("[tqm]\nstatus = never\nxml = ") + shape.xml +
                      "\n[queue print A]\nDuplex = DuplexTumble\nQZMixedMedia = On\n"
                      "[queue * B]\nCollate = True\n");
        kw2::TqmStatusRecord status{};
        unsigned char record[kw2::kJobControlSize] = {};
        Handle handle = 0;
        // The server holds all four characters that Escape rewrites.
        const auto info = SessionInfo("srv<&>\"");
        ASSERT_EQ(api.tqmInitialize(info.data(), record, &status, &handle), 0);
        int user = 0;
        void* back = nullptr;
        EXPECT_EQ(api.tqmSetUserData(handle, &user), 0);
        EXPECT_EQ(api.tqmGetUserData(handle, &back), 0);
        EXPECT_EQ(back, &user);

        kw2::XmlCallback xml = nullptr;
        kw2::ReleaseCallback release = nullptr;
        void* context = nullptr;
        // These are the entries the library wrote into the record. The context holds the handle's
        // value.
        std::memcpy(&xml, record + kw2::kJobControlXml, 8);
        std::memcpy(&release, record + kw2::kJobControlRelease, 8);
        std::memcpy(&context, record + kw2::kJobControlContext, 8);
        ASSERT_NE(xml, nullptr);
        char16_t* document = nullptr;
        ASSERT_EQ(xml(context, &document), 0);
        // The text is converted to UTF-8, and the "UTF-8" argument overrides the document's own
        // UTF16 declaration. XML_PARSE_NONET stops libxml2 from fetching anything over the
        // network.
        const std::string text = platform::Utf16ToUtf8(document);
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "t.xml", "UTF-8",
                                      XML_PARSE_NONET);
        EXPECT_NE(doc, nullptr) << text;
        xmlFreeDoc(doc);
        EXPECT_EQ(text.find("<Configuration") != std::string::npos, shape.configuration);
        EXPECT_EQ(text.find("<InstallableOptions>") != std::string::npos, shape.options);
        if (shape.configuration) {
            EXPECT_NE(text.find("server=\"srv&lt;&amp;&gt;&quot;\""), std::string::npos);
        }
        void* block = document;
        // The record's own release entry returns the document to pool 1 and clears the pointer.
        EXPECT_EQ(release(&block), 0);
        EXPECT_EQ(block, nullptr);

        PairList* a = nullptr;
        PairList* b = nullptr;
        EXPECT_EQ(api.tqmQueue(handle, u"print", &a, &b), 0);
        using P = std::vector<std::pair<std::u16string, std::u16string>>;
        EXPECT_EQ(Read(a), (P{{u"Duplex", u"DuplexTumble"}, {u"QZMixedMedia", u"On"}}));
        EXPECT_EQ(Read(b), (P{{u"Collate", u"True"}}));
        PairList* otherA = nullptr;
        PairList* otherB = nullptr;
        // "other" matches no A section, yet A still comes back as a list with count 0, and it must
        // be freed like the others.
        EXPECT_EQ(api.tqmQueue(handle, u"other", &otherA, &otherB), 0);
        EXPECT_EQ(otherA->count, 0u);
        EXPECT_EQ(Read(otherB), (P{{u"Collate", u"True"}}));
        void* memory = nullptr;
        EXPECT_EQ(api.tqmAlloc(handle, &memory, 4096), 0);
        // Four lists plus the 4096-byte block make 5; the document was already released.
        EXPECT_EQ(api.outstanding(1), 5u);
        for (void** p :
             {reinterpret_cast<void**>(&a), reinterpret_cast<void**>(&b),
              reinterpret_cast<void**>(&otherA), reinterpret_cast<void**>(&otherB), &memory}) {
            EXPECT_EQ(api.tqmFree(handle, p), 0);
            EXPECT_EQ(*p, nullptr);
        }
        // 1<<40 exceeds the library's 256 MiB limit, so the call fails.
        EXPECT_EQ(api.tqmAlloc(handle, &memory, 1ull << 40), kw2::kCallbackFailed);
        EXPECT_EQ(api.tqmTerminate(handle), 0);
    }
    WriteScenario("[tqm]\nxml = fail\nstatus = never\n");
    kw2::TqmStatusRecord status{};
    unsigned char record[kw2::kJobControlSize] = {};
    Handle handle = 0;
    const auto info = SessionInfo("s");
    ASSERT_EQ(api.tqmInitialize(info.data(), record, &status, &handle), 0);
    kw2::XmlCallback xml = nullptr;
    std::memcpy(&xml, record + kw2::kJobControlXml, 8);
    // document is preset to a non-null value to show that the failing callback clears it.
    char16_t* document = reinterpret_cast<char16_t*>(&status);
    // The context is passed as the handle's value, as FillJobControl writes it into the record.
    EXPECT_EQ(xml(reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle)), &document),
              kw2::kCallbackFailed);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(api.tqmTerminate(handle), 0);
}

}  // namespace
