// The session with the stand-in properties library and its TQM library: the
// calls of open, reopen, apply, cancel and close as the library records
// them, memory handed back in full, the bounded waits, the variants without
// Run and without validation, and the one interface per process.
#include "integration/kw/kwsession.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/kw/kwjobcontrol.h"
#include "integration/kw/kwsessioninfo.h"
#include "integration/kw/kwtqm.h"
#include "integration/kw/tests/kwfixture.h"
#include "integration/kw/tests/memorystore.h"
#include "platform/base/text.h"
#include "platform/kernel/registry.h"
#include "platform/window/dialog.h"
#include "platform/window/window.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

using testing::MemoryStore;

// Converts UTF-8 text to the UTF-16 that the wide platform calls take. Here it is used only to
// build module paths for LoadLibraryExW.
std::u16string Wide(const std::string& text) {
    return platform::Utf8ToUtf16(text);
}

// Each test runs the same steps: Install puts a plug-in and library on disk, Scenario writes the
// library's script, the test drives a KWInterface, and then it reads calls.log back. The base
// KWConfig supplies defaults_, soup_, forest_, ppd_, Put and Value. seen_ counts the log lines
// already read, so each Calls() returns only the lines written since the previous one.
class KWSession : public testing::KWConfig {
  protected:
    // A plug-in module named libKWUI.so with the chosen library beside it in
    // libKWUI/, as the driver installs them; the library's script and the
    // plug-in's waits are those of no earlier test.
    void Install(const char* library, const char* folder = "plug") {
        // dir_ is kept so that Outstanding later loads the library from the same folder this
        // install used.
        dir_ = fs::path(platform::PlatformDir("plug")) / folder;
        // Deleting the log has to go together with setting seen_ back to zero. If it did not,
        // Calls() would skip that many lines of the new log.
        fs::remove(fs::path(platform::PlatformDir("kw2")) / "calls.log");
        fs::remove(fs::path(platform::PlatformDir("kw2")) / "scenario.ini");
        // Drops any wait times a previous test wrote with Waits, so a test that does not call
        // Waits runs with no values under this key.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QZX\\KWUI");
        seen_ = 0;
        const fs::path& dir = dir_;
        fs::create_directories(dir / "libKWUI");
        // Files of their own (never rewritten in place: a loaded module
        // stays mapped).
        fs::remove(dir / "libKWUI.so");
        // std::filesystem::copy_file with its default options fails when the target exists, so
        // each copy is preceded by a remove.
        fs::copy_file(QZX_SAMPLE_DIR "/QZXZARNA.DLL", dir / "libKWUI.so");
        fs::remove(dir / "libKWUI" / "kw2.dll");
        // A null library leaves libKWUI/ without kw2.dll, which gives the missing-library case in
        // VariantsAndAMissingLibrary.
        if (library != nullptr) fs::copy_file(library, dir / "libKWUI" / "kw2.dll");
        const std::u16string path = Wide((dir / "libKWUI.so").string());
        // The plug-in is mapped as a data file, not run. The handle is what AcquireKWInterface
        // receives, and TearDown frees it.
        plugin_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(plugin_, nullptr);
    }
    // Tests that free plugin_ or destroy top_ themselves set the member to nullptr, so TearDown
    // does not release those handles a second time.
    void TearDown() override {
        if (plugin_ != nullptr) FreeLibrary(plugin_);
        if (top_ != nullptr) DestroyWindow(top_);
        KWConfig::TearDown();
    }
    static void Scenario(const std::string& text) {
        // The temporary stream truncates the file, then flushes and closes at the end of the
        // statement. An empty text therefore leaves an empty script.
        std::ofstream(platform::PlatformDir("kw2") + "/scenario.ini") << text;
    }
    // Both waits are stored as REG_DWORD values under the key that Install deletes. The ASSERT
    // inside this helper ends only the helper, not the calling test.
    static void Waits(DWORD serverReadyMs, DWORD tqmStartMs) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QZX\\KWUI", &key), ERROR_SUCCESS);
        RegSetValueExW(key, u"ServerReadyMilliseconds", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&serverReadyMs), sizeof serverReadyMs);
        RegSetValueExW(key, u"TQMStartMilliseconds", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&tqmStartMs), sizeof tqmStartMs);
        RegCloseKey(key);
    }
    // The library's calls recorded since the last look, first word of each
    // line (callbacks and the library's own notes left out).
    static std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        std::ifstream in(platform::PlatformDir("kw2") + "/calls.log");
        std::size_t index = 0;
        for (std::string line; std::getline(in, line); ++index) {
            // Lines below seen_ were returned by an earlier call. The index still advances over
            // them, so seen_ ends up equal to the file's full line count.
            if (index < seen_) continue;
            // rfind at position 0 tests for a line that starts with VIOLATION. Any such line fails
            // the test, and the line is printed.
            EXPECT_EQ(line.rfind("VIOLATION", 0), std::string::npos) << line;
            // When a line has no space, find returns npos and substr keeps the whole line. For
            // example, "KW1_1DllEnd outstanding=0" yields "KW1_1DllEnd".
            const std::string word = line.substr(0, line.find(' '));
            if (word == "callback" || word == "edit" || word == "xml" || word == "option") continue;
            calls.push_back(word);
        }
        seen_ = index;
        return calls;
    }
    // Reads the whole log without regard to seen_. Tests use it for substring checks, such as the
    // outstanding=0 note.
    static std::string Log() {
        std::ifstream in(platform::PlatformDir("kw2") + "/calls.log");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    HWND Page() {
        WNDCLASSEXW wc{sizeof wc};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"KWSessionPage";
        // Each call registers the same class again. A repeat registration fails, but the class
        // registered the first time stays usable for CreateWindowExW.
        RegisterClassExW(&wc);
        top_ = CreateWindowExW(0, u"KWSessionPage", u"Sheet", WS_VISIBLE, 0, 0, 760, 560, nullptr,
                               nullptr, nullptr, nullptr);
        // The child is the page handed to OpenUI. Only the top window is kept, because destroying
        // it also destroys the child.
        return CreateWindowExW(0, u"KWSessionPage", u"", WS_CHILD | WS_VISIBLE, 5, 5, 740, 520,
                               top_, nullptr, nullptr, nullptr);
    }
    void Open(KWInterface& kw, HWND page) {
        // current_ is reset from the defaults on every call, so a second Open on the same
        // interface sends the same two values again. In the first test that reopen records only
        // KW1_1SetJobControlsSettings.
        current_ = *defaults_;
        Put(current_, u"*Duplex", u"DuplexNoTumble");
        Put(current_, u"*QZ_WatermarkStr", u"Confidential");
        store_.SetString(u"1", u"Sample");
        kw.OpenUI(page, ppd_.c_str(), soup_, &current_, defaults_, forest_, &store_, u"queue1",
                  nullptr, nullptr, 3097, defaults_, u"1252", u"en");
    }
    std::uint64_t Outstanding(int pool) const {
        const fs::path library = dir_ / "libKWUI" / "kw2.dll";
        // This is a normal load of the same file. A module the process already has loaded only
        // gains a reference, which the FreeLibrary below gives back.
        HMODULE module = LoadLibraryExW(Wide(library.string()).c_str(), nullptr, 0);
        // All ones is returned when the module or its export is missing. A check against 0 then
        // fails rather than passing.
        if (module == nullptr) return ~std::uint64_t{0};
        const auto outstanding =
            reinterpret_cast<std::uint64_t (*)(int)>(GetProcAddress(module, "QZXKW2_Outstanding"));
        const std::uint64_t count = outstanding != nullptr ? outstanding(pool) : ~std::uint64_t{0};
        FreeLibrary(module);
        return count;
    }
    static KWSessionInfo Info() {
        KWSessionInfo info;
        // A return of 1 from FillKWSessionInfo is treated as success. A failure is reported but
        // does not stop the test.
        EXPECT_EQ(FillKWSessionInfo(&info, u"10.0.0.7", u"/tmp/", u"en", 0, true), 1);
        return info;
    }

    fs::path dir_;
    HMODULE plugin_ = nullptr;
    HWND top_ = nullptr;
    model::KVCache current_;
    MemoryStore store_;
    // This counter is static because Calls and Log are static. It is shared by every fixture
    // instance, and Install resets it.
    static inline std::size_t seen_ = 0;
};

using Sequence = std::vector<std::string>;

TEST_F(KWSession, OpenReopenApplyCloseCallTheLibraryInItsOrder) {
    Install(QZX_KW2);
    Scenario("[kw2]\nready-after = 2\n");
    KWInterface* kw = AcquireKWInterface(plugin_, nullptr, 0);
    ASSERT_NE(kw, nullptr);
    ASSERT_TRUE(kw->IsLoaded());
    // Acquiring the interface alone records Init. Nothing else is recorded until a page is opened.
    EXPECT_EQ(Calls(), Sequence{"Init"});

    HWND page = Page();
    Open(*kw, page);
    EXPECT_TRUE(kw->IsUIUp());
    // With ready-after = 2, KW1_1IsServerReady is polled twice before the job values are sent. Run
    // comes only after values and watermarks are set.
    EXPECT_EQ(Calls(),
              (Sequence{"KW1_1BeginSession", "Init2", "KW1_1IsServerReady", "KW1_1IsServerReady",
                        "KW1_1SetJobKeyValues", "KW1_1SetWatermarks", "Run",
                        "KW1_1CreateNotificationList", "KW1_1RegisterNotificationList"}));
    const std::string opened = Log();
    EXPECT_NE(opened.find("Duplex"), std::string::npos);
    EXPECT_NE(opened.find("Printing Preferences"), std::string::npos);

    Open(*kw, page);
    EXPECT_EQ(Calls(), Sequence{"KW1_1SetJobControlsSettings"});

    model::KVCache destination;
    // full is the defaults overlaid with current_. In the expected sequence, each Get is followed
    // by a KW1_1Free, which is how the memory the library handed out goes back to it.
    model::KVCache full(*defaults_);
    full.Merge(current_);
    EXPECT_EQ(kw->ValidateSettings(), 1);
    EXPECT_EQ(kw->SaveUI(soup_, &destination, &full, forest_, &store_), 1);
    EXPECT_EQ(Calls(), (Sequence{"KW1_1ValidateSettings", "KW1_1SaveDrvUI", "KW1_1GetJobKeyValues",
                                 "KW1_1Free", "KW1_1GetWatermarks", "KW1_1Free"}));
    EXPECT_EQ(Value(destination, u"*Duplex"), u"DuplexNoTumble");
    EXPECT_NE(store_.Find(u"Confidential", nullptr), store_.End());

    kw->CloseUI();
    // Closing undoes the open in reverse: notifications first, then Term2 and the session end.
    EXPECT_EQ(Calls(), (Sequence{"KW1_1UnRegisterNotificationList", "KW1_1DestroyNotificationList",
                                 "Term2", "KW1_1EndSession"}));
    ReleaseKWInterface(kw);
    // Release adds Term and KW1_1DllEnd. The library's note on KW1_1DllEnd must report
    // outstanding=0.
    EXPECT_EQ(Calls(), (Sequence{"Term", "KW1_1DllEnd"}));
    EXPECT_NE(Log().find("KW1_1DllEnd outstanding=0"), std::string::npos);
}

TEST_F(KWSession, SaveTakesOnlyWhatSucceeded) {
    Install(QZX_KW2);
    struct Case {
        const char* name;
        const char* scenario;
        int result;
        bool values, watermarks;
    };
    // Each row gives the script, SaveUI's result, and whether the job values and the watermarks
    // reached the caller. A failed KW1_1GetJobKeyValues still returns 1 but leaves destination
    // without *Duplex.
    const Case cases[] = {
        {"a failed save takes nothing", "[kw2]\nsave = fail\n", 0, false, false},
        {"a failed get keeps the values out", "[kw2]\nget-job = fail\n", 1, false, true},
        {"both", "", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario(c.scenario);
        KWInterface* kw = AcquireKWInterface(plugin_, nullptr, 0);
        ASSERT_NE(kw, nullptr);
        Open(*kw, Page());
        // The store is emptied after Open, so any watermark counted below came from this save
        // only.
        store_.Clear();
        model::KVCache destination;
        model::KVCache full(*defaults_);
        full.Merge(current_);
        EXPECT_EQ(kw->SaveUI(soup_, &destination, &full, forest_, &store_), c.result);
        // The value is looked up by the key soup_ gives for *Duplex, not by its text.
        EXPECT_EQ(destination.Find(soup_->Find(u"*Duplex")) != nullptr, c.values);
        EXPECT_EQ(store_.GetCount() != 0, c.watermarks);
        kw->CloseUI();
        ReleaseKWInterface(kw);
        EXPECT_EQ(Outstanding(0), 0u);
        // Destroying the top window each round and nulling top_ lets the next round's Page keep a
        // new window, and keeps TearDown away from a handle that no longer exists.
        DestroyWindow(top_);
        top_ = nullptr;
    }
}

TEST_F(KWSession, ALibraryWhoseServerNeverComesIsLeftWithinItsTime) {
    Install(QZX_KW2);
    // Both waits are set to 300 ms. With ready-after = never, Open must give up inside that time
    // instead of polling without end.
    Waits(300, 300);
    Scenario("[kw2]\nready-after = never\nvalidate = 0\n");
    KWInterface* kw = AcquireKWInterface(plugin_, nullptr, 0);
    ASSERT_NE(kw, nullptr);
    Open(*kw, Page());
    EXPECT_FALSE(kw->IsUIUp());
    // With no interface up, ValidateSettings answers 1 without consulting the library, whose
    // script would otherwise answer 0. SaveUI answers 0.
    EXPECT_EQ(kw->ValidateSettings(), 1);
    model::KVCache destination;
    EXPECT_EQ(kw->SaveUI(soup_, &destination, defaults_, forest_, &store_), 0);
    kw->CloseUI();
    ReleaseKWInterface(kw);
    const std::string log = Log();
    // The log starts with Init, so a Run call can appear only after a newline. This finds no Run
    // line at all.
    EXPECT_EQ(log.find("\nRun "), std::string::npos) << log;
    EXPECT_EQ(log.find("KW1_1SetJobKeyValues"), std::string::npos);
    EXPECT_NE(log.find("KW1_1DllEnd outstanding=0"), std::string::npos);
}

TEST_F(KWSession, TheTQMStartEndsWithItsReportOrItsTime) {
    Install(QZX_KW2);
    Waits(2000, 300);
    struct Case {
        const char* status;
        bool started;
    };
    // The server wait is 2000 ms and the TQM wait is 300 ms. Only "ready" counts as started.
    // "error" ends the start on the report, and "never" ends it on the time.
    for (const Case& c : {Case{"ready", true}, Case{"error", false}, Case{"never", false}}) {
        SCOPED_TRACE(c.status);
        Scenario(std::string("[tqm]\nstatus = ") + c.status +
                 "\n[queue * A]\nDuplex = DuplexTumble\n[queue * B]\nCollate = True\n");
        const KWSessionInfo info = Info();
        // Passing session info, unlike the null used elsewhere, makes the acquire try to start the
        // TQM.
        KWInterface* kw = AcquireKWInterface(plugin_, &info, 1);
        ASSERT_NE(kw, nullptr);
        ASSERT_TRUE(kw->IsLoaded());
        EXPECT_EQ(kw->TQMStarted() != 0, c.started);
        // The XML slot of the job-control record depends on the start. A started TQM gets the
        // rewriter, and otherwise the plain document builder is used.
        const KWProc xml = kw->JobControl().entries[KWJobControlSlot(kKWXmlOffset)];
        EXPECT_EQ(xml, c.started ? reinterpret_cast<KWProc>(&RewriteConfigurationXml)
                                 : reinterpret_cast<KWProc>(&BuildTmqDataXml));
        Open(*kw, Page());
        if (c.started) {
            const std::string log = Log();
            EXPECT_NE(log.find("TQMGetQueueAttributes"), std::string::npos);
            EXPECT_NE(log.find("KWSetJobReadOnlyKeys"), std::string::npos);
        }
        kw->CloseUI();
        ReleaseKWInterface(kw);
        // Pools 0 and 1 are both checked after every round, each against zero.
        EXPECT_EQ(Outstanding(0), 0u);
        EXPECT_EQ(Outstanding(1), 0u);
        DestroyWindow(top_);
        top_ = nullptr;
    }
}

TEST_F(KWSession, TheTQMDocumentCarriesThePluginsConfigurationAndOptions) {
    Install(QZX_KW2);
    Waits(2000, 2000);
    Scenario("[tqm]\nstatus = ready\n");
    const KWSessionInfo info = Info();
    KWInterface* kw = AcquireKWInterface(plugin_, &info, 1);
    ASSERT_NE(kw, nullptr);
    ASSERT_TRUE(kw->TQMStarted());
    Open(*kw, Page());
    char16_t* document = nullptr;
    // The document comes from the TQM's memory, so it is copied into text and then handed back
    // through the TQM's own free function before any check runs.
    ASSERT_EQ(RewriteConfigurationXml(kw->TQMHandle(), &document), kKWOk);
    const std::u16string text(document);
    const auto free = [&] {
        const TQMUse tqm;
        tqm->Api<TQMFreeMemoryFn>(kTQMFreeMemory)(kw->TQMHandle(),
                                                  reinterpret_cast<void**>(&document));
    };
    free();
    EXPECT_NE(text.find(u"server=\"10.0.0.7\""), std::u16string::npos);
    EXPECT_NE(text.find(u"dataFlags=\"30\""), std::u16string::npos);
    EXPECT_NE(text.find(u"pddLocation0=\"\""), std::u16string::npos);
    EXPECT_NE(text.find(u"<InstalledOptions key=\"QZXFinisher\""), std::u16string::npos);
    // A document without a place for either is not handed on, and is given back.
    for (const char* shape : {"no-configuration", "no-options"}) {
        SCOPED_TRACE(shape);
        Scenario(std::string("[tqm]\nstatus = ready\nxml = ") + shape + "\n");
        // Resetting the pointer means the check below proves the failing call left it null, rather
        // than finding the already freed pointer.
        document = nullptr;
        EXPECT_EQ(RewriteConfigurationXml(kw->TQMHandle(), &document), kKWFailed);
        EXPECT_EQ(document, nullptr);
    }
    kw->CloseUI();
    ReleaseKWInterface(kw);
    EXPECT_EQ(Outstanding(1), 0u);
}

TEST_F(KWSession, VariantsAndAMissingLibrary) {
    struct Case {
        const char* name;
        const char* folder;
        const char* library;
        bool loaded;
        int messageBoxes;
    };
    const Case cases[] = {
        {"without Run: loads no interface, no message", "norun", QZX_KW2_NORUN, false, 0},
        {"without validation: loads", "novalidate", QZX_KW2_NOVALIDATE, true, 0},
        {"missing: the message", "missing", nullptr, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder each: a library once loaded stays mapped under its name.
        Install(c.library, c.folder);
        Scenario("[kw2]\nvalidate = 0\n");
        // This call throws away any boxes recorded earlier, so the count below covers only this
        // acquire.
        platform::TakeMessageBoxCalls();
        KWInterface* kw = AcquireKWInterface(plugin_, nullptr, 0);
        // Even without a library, the acquire returns an interface. Only IsLoaded tells whether
        // one was loaded.
        ASSERT_NE(kw, nullptr);
        EXPECT_EQ(kw->IsLoaded() != 0, c.loaded);
        const auto boxes = platform::TakeMessageBoxCalls();
        ASSERT_EQ(static_cast<int>(boxes.size()), c.messageBoxes);
        if (!boxes.empty()) {
            EXPECT_EQ(boxes[0].text, u"LoadLibraryEx error");
            EXPECT_EQ(boxes[0].caption, u"kwpath");
        }
        if (c.loaded) {
            Open(*kw, Page());
            EXPECT_TRUE(kw->IsUIUp());
            EXPECT_EQ(kw->ValidateSettings(), 1);
            kw->CloseUI();
            DestroyWindow(top_);
            top_ = nullptr;
        }
        ReleaseKWInterface(kw);
        // Each round's Install loads a new plug-in into plugin_, so the old one is freed and
        // nulled here.
        FreeLibrary(plugin_);
        plugin_ = nullptr;
    }
}

TEST_F(KWSession, AVerdictOfTheLibraryIsItsLowByte) {
    Install(QZX_KW2);
    // 256 is 0x100, and its low byte is 0. The library's answer is therefore read as 0 once an
    // interface is up.
    Scenario("[kw2]\nvalidate = 256\n");
    KWInterface* kw = AcquireKWInterface(plugin_, nullptr, 0);
    ASSERT_NE(kw, nullptr);
    EXPECT_EQ(kw->ValidateSettings(), 1);  // no interface yet
    Open(*kw, Page());
    EXPECT_EQ(kw->ValidateSettings(), 0);
    kw->CloseUI();
    ReleaseKWInterface(kw);
}

TEST_F(KWSession, ReleasedWithoutClosingHandsEverythingBack) {
    Install(QZX_KW2);
    KWInterface* kw = AcquireKWInterface(plugin_, nullptr, 0);
    ASSERT_NE(kw, nullptr);
    Open(*kw, Page());
    ASSERT_TRUE(kw->IsUIUp());
    // Called only to skip past the open's calls, so the check below sees just what release
    // records.
    Calls();
    ReleaseKWInterface(kw);
    EXPECT_EQ(Calls(), (Sequence{"KW1_1UnRegisterNotificationList", "KW1_1DestroyNotificationList",
                                 "Term2", "KW1_1EndSession", "Term", "KW1_1DllEnd"}));
    EXPECT_NE(Log().find("KW1_1DllEnd outstanding=0"), std::string::npos);
}

// The manager counts every acquire, including one that returns null because an interface is
// already out. Every release lowers the count, even a release of null, and the tests show it stops
// at zero.
TEST_F(KWSession, OneInterfaceAProcessAndTheCountReturnsToZero) {
    Install(QZX_KW2);
    const auto count = [] {
        model::Syncher<KWManager>* holder = GetKWManager();
        return holder->Peek()->useCount;
    };
    KWInterface* first = AcquireKWInterface(plugin_, nullptr, 0);
    KWInterface* second = AcquireKWInterface(plugin_, nullptr, 0);
    EXPECT_NE(first, nullptr);
    // Only one interface exists per process. The second acquire gets null while the first is held.
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(count(), 2);
    ReleaseKWInterface(second);
    EXPECT_EQ(count(), 1);
    ReleaseKWInterface(first);
    EXPECT_EQ(count(), 0);
    KWInterface* again = AcquireKWInterface(plugin_, nullptr, 0);
    EXPECT_NE(again, nullptr);
    ReleaseKWInterface(again);
    // The count is already 0, and releasing null leaves it at 0.
    ReleaseKWInterface(nullptr);
    EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace integration
