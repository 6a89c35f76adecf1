// The driver state over the sample model: its model and watermark store, the
// client id of a printer, and the exchanges with printer data, the DEVMODE
// and the core driver's list.
#include "settings/drvstate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/keytable.h"
#include "model/ppdparser/ppdsource.h"
#include "model/regutil.h"
#include "platform/base/root.h"
#include "platform/print/spooler.h"
#include "platform/testing/child.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"
#include "settings/keyutil.h"
#include "settings/note.h"
#include "settings/oemmodule.h"
#include "settings/optsetting.h"
#include "settings/password.h"
#include "settings/range.h"
#include "settings/tests/testutil.h"

namespace settings {
namespace {

namespace fs = std::filesystem;
using model::CfgSettings;
using model::KVCache;
using settings::testing::Narrow;

// Printer name the fixture adds and opens for each test and removes afterwards; the child process
// opens the printer by this same name, so the two must agree.
constexpr const char16_t* kPrinter = u"Zarna Desk";
// A storage path under the maker's key Software\QZX\PrinterProps, the form the client-id cases
// accept; TearDown deletes the whole Software\QZX tree, so it does not outlive a test.
constexpr const char16_t* kStorage = u"Software\\QZX\\PrinterProps\\Zarna PS\\XID\\{P1}";
// Environment variable that marks a run as the child: its value is the platform root and the PPD
// path joined by one space, as the round-trip test builds it.
constexpr const char* kChildVariable = "QZX_DRVSTATE_TEST_CHILD";

// The sample PPD with custom page sizes, the TrueType and orientation keys the
// public DEVMODE maps, and the custom size note.
constexpr const char* kDevmodeKeys = R"(
*OpenUI *!dmTTOption/TrueType Fonts: PickOne
*Default!dmTTOption: DMTT_DOWNLOAD
*!dmTTOption DMTT_BITMAP/Bitmap: ""
*!dmTTOption DMTT_DOWNLOAD/Download: ""
*!dmTTOption DMTT_DOWNLOAD_OUTLINE/Outline: ""
*!dmTTOption DMTT_SUBDEV/Substitute: ""
*CloseUI: *!dmTTOption
*OpenUI *!dmOrientation/Orientation: PickOne
*Default!dmOrientation: Portrait
*!dmOrientation Portrait/Portrait: ""
*!dmOrientation Landscape/Landscape: ""
*CloseUI: *!dmOrientation
*QZXJobNote *%CustomPageSize/Custom Page Size: 64: Custom size
)";

// Widens byte by byte, each char becoming one char16_t, so only plain ASCII text, as the test
// paths and names are, comes out as the same characters.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Finds the sample model's folder relative to this source file through __FILE__; lexically_normal
// folds the two ".." steps without touching the file system.
fs::path SampleDir() {
    return (fs::path(__FILE__).parent_path() / "../../samples/zarna").lexically_normal();
}

// A copy of the sample PPD in a folder of its own with a custom page size, its
// short nick name (none when empty) and extra statements at the end.
fs::path WritePpd(const fs::path& dir, const std::string& extra,
                  const std::string& nickName = "QZX Zarna Sample") {
    // Clearing the folder first lets a variant be written again without copy_file failing on an
    // existing file; PrinterDataSavesAndTheTopLevelValueWins writes "sample" three times.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The include file goes beside the PPD copy, so the copy has the same neighbour in its own
    // folder as the sample has.
    fs::copy_file(SampleDir() / "QZXFONTS.INC", dir / "QZXFONTS.INC");
    std::ifstream in(SampleDir() / "QZXZARNA.PPD", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string ppd = text.str();
    // The A4 page-size line that the custom size goes after; if the sample lacks it, the
    // expectation below fails the test.
    const std::string a4 =
        "*PageSize A4/A4: \"<</PageSize [595 842] /ImagingBBox null>> setpagedevice\"\n";
    const std::size_t at = ppd.find(a4);
    EXPECT_NE(at, std::string::npos);
    // The custom size statement lands right after the A4 line, giving the page-size key the
    // CustomPageSize option that later tests select and look up.
    ppd.insert(at + a4.size(), "*PageSize CustomPageSize/Custom: \"\"\n");
    // The short nick name decides the watermark store path: an empty nickName drops the line
    // entirely, while a long one probes the path limit.
    const std::string nick = "*ShortNickName: \"QZX Zarna Sample\"\n";
    ppd.replace(ppd.find(nick), nick.size(),
                nickName.empty() ? "" : "*ShortNickName: \"" + nickName + "\"\n");
    std::ofstream out(dir / "QZXZARNA.PPD", std::ios::binary);
    // The extra statements follow the whole PPD text, so they are its last lines.
    out << ppd << extra;
    return dir / "QZXZARNA.PPD";
}

// A configuration as the manager makes one, without the language module.
struct Config {
    std::u16string ppdPath;
    // The PPD plug-in is made without a name; the cache plug-in is named after the PPD with the
    // .PBJ extension, the file the password test reads back as the cache.
    PPDParser::CFileIOPlugIn ppd{nullptr};
    PPDParser::CFileIOPlugIn cache;
    CfgSettings cfg;
    // Members start in declaration order, so ppdPath, ppd and cache exist before cfg receives
    // their text and addresses; moving cfg above them would hand it unbuilt members.
    explicit Config(const fs::path& file)
        : ppdPath(Wide(file.string())),
          cache(Wide(fs::path(file).replace_extension(".PBJ").string()).c_str()),
          cfg(ppdPath.c_str(), &ppd, &cache, nullptr, nullptr, nullptr) {}
};

// A state whose current settings are the PPD's, as the plug-ins load them.
struct Loaded {
    // config is built before state because it is declared first; LoadJobSections then fills the
    // state, so a fresh Loaded holds the PPD's defaults as its current settings.
    explicit Loaded(const fs::path& ppd) : config(ppd), state(&config.cfg) {
        EXPECT_TRUE(CBaseDrvState::LoadJobSections(&config.cfg, state.GetCurrentSettings()));
    }
    // Maps a predefined key or option id to its slot in this state's soup; Option and SetOption
    // both go through it.
    SoupSlotID Slot(std::int32_t id) { return state.GetSoup()->GetPredefinedSlot(id, true); }
    // The current option of a key as its text.
    std::string Option(std::int32_t key) {
        const model::CKeySetting* s = state.GetCurrentSettings()->Find(Slot(key));
        if (s == nullptr) return "<none>";
        const char16_t* text = state.GetSoup()->GetString(s->GetOption());
        return text != nullptr ? Narrow(text) : "<no text>";
    }
    // Replaces the key's setting in the current settings with one naming the given option; made is
    // a local that lives only for this call.
    void SetOption(std::int32_t key, std::int32_t option) {
        const CKeyOptSetting made(Slot(key), Slot(option));
        state.GetCurrentSettings()->Set(&made);
    }
    // Declared before state so that the state's constructor receives a configuration that is
    // already built.
    Config config;
    CBaseDrvState state;
};

// Stores text as a NUL-terminated UTF-16 value of the given type: "{PD}" takes (4 + 1) * 2 = 10
// bytes, the last two left zero by the vector's fill.
void SetPrinterText(HANDLE printer, const char16_t* name, DWORD type, const std::u16string& text) {
    // A modifiable copy of the name, since SetPrinterDataW takes a non-const pointer.
    std::u16string value(name);
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.c_str(), text.size() * 2);
    ASSERT_EQ(SetPrinterDataW(printer, value.data(), type, bytes.data(),
                              static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
}

// The printer's storage entry under the machine's key: its client id and,
// when valid, its validation key. Paths the registry refuses are only named.
void WriteStorage(HANDLE printer, const std::u16string& storage, const char16_t* clientId,
                  bool valid) {
    // Written even when empty, so an empty-storage case overwrites the path that an earlier case
    // left.
    SetPrinterText(printer, u"PrinterStorage", REG_SZ, storage);
    if (storage.empty()) return;
    // Deleting the tree first keeps an earlier case's ClientID or ValidationKey from answering for
    // this one, since the same path recurs across cases.
    model::GPRegUtil::DeleteKeyTree(HKEY_LOCAL_MACHINE, storage.c_str());
    {
        // The braces end the entry's lifetime before the validation subkey is made under it.
        model::GPRegUtil entry(HKEY_LOCAL_MACHINE, storage.c_str());
        // A null clientId leaves the value out, which is the "no client id" case.
        if (clientId != nullptr) entry.WriteString(u"ClientID", clientId);
        entry.Create();
    }
    // Only a valid entry gets the ValidationKey subkey that ReadClientID looks for when asked to
    // validate.
    if (valid) {
        model::GPRegUtil::CreateKey(HKEY_LOCAL_MACHINE, (storage + u"\\ValidationKey").c_str());
    }
}

// Each test runs against a freshly added printer and a folder named after the process id, so
// separate test processes do not share PPD copies.
class DrvStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Called before any state or setting is made; the child test calls it too, after setting
        // its root.
        InstallSettingClasses();
        dir_ = fs::path(platform::PlatformRoot()) / ("drvstate-" + std::to_string(::getpid()));
        platform::PrinterSetup setup;
        setup.name = kPrinter;
        setup.driver = u"Zarna PS";
        setup.port = u"LPT1:";
        // An ASSERT in SetUp stops the test before its body runs.
        ASSERT_TRUE(platform::AddPrinter(setup));
        std::u16string name(kPrinter);
        ASSERT_TRUE(OpenPrinterW(name.data(), &printer_, nullptr));
        // Tests hand set_ to the exchanges, which reach this printer's data through it; tests that
        // need a DEVMODE set its other fields per case.
        set_.printer = printer_;
    }
    void TearDown() override {
        // The handle is closed before the printer is removed; then the whole Software\QZX tree
        // goes, taking the storage entries and any watermark store with it.
        ClosePrinter(printer_);
        platform::RemovePrinter(kPrinter);
        model::GPRegUtil::DeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\QZX");
        fs::remove_all(dir_);
    }
    // Unless a test passes other statements, each variant carries the TrueType, orientation and
    // custom size note keys.
    fs::path Ppd(const std::string& variant, const std::string& extra = kDevmodeKeys) {
        return WritePpd(dir_ / variant, extra);
    }

    fs::path dir_;
    HANDLE printer_ = nullptr;
    DevmodeSet set_;
};

// Checks the store path built from the nick name, the defaults and current settings, the utility
// views, and the cases that leave a state invalid.
TEST_F(DrvStateTest, ModelStoreAndViews) {
    Loaded sample(Ppd("sample"));
    CBaseDrvState& state = sample.state;
    ASSERT_TRUE(state.IsValid());
    // The nick name "QZX Zarna Sample" that WritePpd writes sits between the fixed prefix and
    // "\WaterMark".
    EXPECT_EQ(Narrow(state.GetStorePath()),
              "Software\\QZX\\Task Ledger\\LocalWaterMarkData\\Printers\\QZX Zarna "
              "Sample\\WaterMark");
    ASSERT_NE(state.GetWatermarkStore(), nullptr);
    EXPECT_EQ(state.GetWatermarkStore()->KeyName(), state.GetStorePath());
    EXPECT_EQ(state.CodePage(), sample.config.cfg.GetCodePage());
    // The defaults are the configuration's; the current settings what was loaded.
    EXPECT_TRUE(state.GetDefaultSettings()->HasSameKeys(*sample.config.cfg.GetKVCache()));
    // Letter is the sample's default page size; MergeKeepsToTheCurrentKeys changes it to A4.
    EXPECT_EQ(sample.Option(model::QZ_PROP_PAGESIZE), "Letter");
    // The custom size option that WritePpd added must appear under the page-size key in the option
    // forest.
    ASSERT_NE(state.GetOptionForest()->FindElement(sample.Slot(model::QZ_PROP_PAGESIZE),
                                                   sample.Slot(model::QZ_PROP_CUSTOMPAGESIZE)),
              nullptr);

    const CQZXOptionUtility options(&state);
    const CKeySettingsUtility settings(&state);
    EXPECT_TRUE(options.IsValid());
    ASSERT_TRUE(settings.IsValid());
    // The sample's two-way communication default is True, which the printer data tests turn to
    // False and back again.
    EXPECT_TRUE(settings.IsOption(model::QZ_PROP_TWOWAYCOMM, model::QZ_PROP_TRUE));

    // A state without a configuration, or whose store path would not fit, is
    // not valid; it is never given a cut path.
    CBaseDrvState none(nullptr);
    EXPECT_FALSE(none.IsValid());
    // Without a configuration there is no soup either, unlike the too-long case below.
    EXPECT_EQ(none.GetSoup(), nullptr);
    EXPECT_FALSE(CQZXOptionUtility(&none).IsValid());
    EXPECT_FALSE(CKeySettingsUtility(&none).IsValid());
    // The store path's fixed parts take 63 of its 127 characters.
    Config longName(WritePpd(dir_ / "long", "", std::string(65, 'N')));
    // The prefix "Software\QZX\Task Ledger\LocalWaterMarkData\Printers\" is 53 characters and
    // "\WaterMark" is 10, so a 65-character nick name gives 128 and is refused, while 64 gives
    // exactly 127.
    CBaseDrvState tooLong(&longName.cfg);
    // The soup still exists when only the path is too long; the store is absent and the path left
    // empty rather than cut.
    EXPECT_NE(tooLong.GetSoup(), nullptr);
    EXPECT_FALSE(tooLong.IsValid());
    EXPECT_EQ(tooLong.GetWatermarkStore(), nullptr);
    EXPECT_EQ(Narrow(tooLong.GetStorePath()), "");
    Config fits(WritePpd(dir_ / "fits", "", std::string(64, 'N')));
    EXPECT_TRUE(CBaseDrvState(&fits.cfg).IsValid());
    // Without the nick name the soup's first text names the store.
    Config noName(WritePpd(dir_ / "unnamed", "", ""));
    // An empty nickName removes the ShortNickName line, so the store is named by the soup's string
    // at slot 0.
    const CBaseDrvState unnamed(&noName.cfg);
    ASSERT_TRUE(unnamed.IsValid());
    EXPECT_EQ(Narrow(unnamed.GetStorePath()),
              "Software\\QZX\\Task Ledger\\LocalWaterMarkData\\Printers\\" +
                  Narrow(unnamed.GetSoup()->GetString(0)) + "\\WaterMark");
}

// The vertical bar splits one flags line into separate listed values under the same key and
// subkey; a value not on the line is not listed.
TEST_F(DrvStateTest, FlagLinesBecomeListedValues) {
    Loaded sample(Ppd("flags", "*QZXFlags: *QZFor SecPrint|Member\n"));
    const CQZXOptionUtility options(&sample.state);
    ASSERT_TRUE(options.IsValid());
    EXPECT_TRUE(
        options.HasListedValue(model::QZ_PROP_FLAGS, model::QZ_PROP_FOR, model::QZ_PROP_SECPRINT));
    EXPECT_TRUE(
        options.HasListedValue(model::QZ_PROP_FLAGS, model::QZ_PROP_FOR, model::QZ_PROP_MEMBER));
    EXPECT_FALSE(
        options.HasListedValue(model::QZ_PROP_FLAGS, model::QZ_PROP_FOR, model::QZ_PROP_NONE));
}

TEST_F(DrvStateTest, MergeKeepsToTheCurrentKeys) {
    Loaded sample(Ppd("sample"));
    KVCache* current = sample.state.GetCurrentSettings();
    // Interning gives the stranger a slot in the soup, yet the current settings hold no setting
    // for it.
    const SoupSlotID stranger = sample.state.GetSoup()->Intern(u"*NotAKey");
    KVCache other;
    const CKeyOptSetting a4(sample.Slot(model::QZ_PROP_PAGESIZE),
                            sample.state.GetSoup()->Intern(u"A4"));
    const CKeyOptSetting unknown(stranger, sample.Slot(model::QZ_PROP_TRUE));
    other.Set(&a4);
    other.Set(&unknown);
    const std::size_t before = current->Size();
    // The merge takes A4 for a known key and drops the unknown key, so the current settings
    // neither grow nor gain the stranger; a null cache is refused.
    ASSERT_TRUE(sample.state.MergeKVCache(&other));
    EXPECT_EQ(sample.Option(model::QZ_PROP_PAGESIZE), "A4");
    EXPECT_EQ(current->Find(stranger), nullptr);
    EXPECT_EQ(current->Size(), before);
    EXPECT_FALSE(sample.state.MergeKVCache(nullptr));
}

// Each case writes the printer's storage entry, then reads the client id; the cases expect an id
// only for a non-empty id without "..", stored below the maker's PrinterProps key in any letter
// case, and with the ValidationKey subkey when validation is asked for.
TEST_F(DrvStateTest, ClientIdStaysInsideTheMakersKey) {
    struct Case {
        const char* name;
        std::u16string storage;
        const char16_t* clientId;
        bool valid;
        bool validate;
        const char* expected;
    };
    const Case cases[] = {
        {"validated", kStorage, u"{C1}", true, true, "{C1}"},
        {"no validation key", kStorage, u"{C1}", false, true, "<null>"},
        {"not asked to validate", kStorage, u"{C1}", false, false, "{C1}"},
        {"no client id", kStorage, nullptr, true, true, "<null>"},
        {"other key of the machine", u"Software\\Other\\XID\\{P1}", u"{C1}", true, true, "<null>"},
        {"the maker's key itself", u"Software\\QZX\\PrinterProps", u"{C1}", true, false, "<null>"},
        {"empty storage", u"", u"{C1}", true, false, "<null>"},
        {"escaping storage", u"Software\\QZX\\PrinterProps\\..\\..\\Other", u"{C1}", true, false,
         "<null>"},
        {"escaping client id", kStorage, u"..\\PrinterDriverData", true, true, "<null>"},
        {"empty client id", kStorage, u"", true, true, "<null>"},
        {"letter case of the maker's key", u"SOFTWARE\\qzx\\PrinterProps\\Z\\XID\\{P2}", u"{C2}",
         true, true, "{C2}"},
    };
    // Cases run in order against the same printer; WriteStorage's tree delete and its
    // unconditional PrinterStorage write keep each case from seeing the last one's entry.
    for (const Case& c : cases) {
        WriteStorage(printer_, c.storage, c.clientId, c.valid);
        const std::unique_ptr<char16_t[]> id = ReadClientID(printer_, c.validate);
        EXPECT_EQ(id != nullptr ? Narrow(id.get()) : "<null>", c.expected) << c.name;
    }
    // A storage path that is not text names nothing.
    SetPrinterText(printer_, u"PrinterStorage", REG_BINARY, kStorage);
    EXPECT_EQ(ReadClientID(printer_, false), nullptr);
    EXPECT_EQ(ReadClientID(nullptr, false), nullptr);
}

// The stored bytes of an option: its slot, 32-bit little-endian.
std::vector<BYTE> OptionBytes(SoupSlotID option) {
    // For example, slot 0x00012345 gives the bytes 45 23 01 00, the layout that the printer data
    // values are compared against.
    const std::uint32_t v = static_cast<std::uint32_t>(option.Value());
    return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
            static_cast<BYTE>(v >> 24)};
}

// Saving writes the settings into the client id's store and the two-way setting also at the top of
// the printer data; on reading, the top-level value wins over the store's.
TEST_F(DrvStateTest, PrinterDataSavesAndTheTopLevelValueWins) {
    WriteStorage(printer_, kStorage, u"{C1}", true);
    Loaded saver(Ppd("sample"));
    saver.SetOption(model::QZ_PROP_TWOWAYCOMM, model::QZ_PROP_FALSE);
    saver.SetOption(model::QZ_PROP_UPDATEZARNA, model::QZ_PROP_TRUE);
    ASSERT_TRUE(saver.state.SettingsToPrinterData(&saver.config.cfg, &set_,
                                                  saver.state.GetCurrentSettings()));
    // The key of the client id and the two values at the top of the data.
    settings::CAdminStore store(printer_, u"{C1}", REG_BINARY);
    // Loads the store kept under the client id {C1} that WriteStorage put in the storage entry.
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.GetCount(), 3u);  // with "*QZXIPAddress"
    DWORD type = 0;
    // Eight bytes give room to spare; needed reports the four that the slot takes.
    BYTE top[8] = {};
    DWORD needed = 0;
    std::u16string twoWay(u"*TwoWayComm");
    ASSERT_EQ(GetPrinterDataW(printer_, twoWay.data(), &type, top, sizeof top, &needed),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(needed, 4u);
    EXPECT_EQ(std::vector<BYTE>(top, top + 4), OptionBytes(saver.Slot(model::QZ_PROP_FALSE)));

    // The two-way link turned the link back on at the top of the data only.
    std::vector<BYTE> on = OptionBytes(saver.Slot(model::QZ_PROP_TRUE));
    ASSERT_EQ(SetPrinterDataW(printer_, twoWay.data(), REG_BINARY, on.data(), 4), ERROR_SUCCESS);
    // A fresh state from the PPD shows UpdateZarna False, so True afterwards can only come from
    // the store.
    Loaded reader(Ppd("sample"));
    EXPECT_EQ(reader.Option(model::QZ_PROP_UPDATEZARNA), "False");
    ASSERT_TRUE(reader.state.PrinterDataToSettings(&reader.config.cfg, &set_,
                                                   reader.state.GetCurrentSettings()));
    // True here comes from the top-level value just written, although the store saved False for
    // this key.
    EXPECT_EQ(reader.Option(model::QZ_PROP_TWOWAYCOMM), "True");
    EXPECT_EQ(reader.Option(model::QZ_PROP_UPDATEZARNA), "True");

    // A top-level value too short for the setting is not read past its end
    // (nor replaced by the entry): the PPD's value stays.
    ASSERT_EQ(SetPrinterDataW(printer_, twoWay.data(), REG_BINARY, on.data(), 2), ERROR_SUCCESS);
    Loaded shortValue(Ppd("sample"));
    // Set to False first, so that True afterwards shows that reading put back the PPD default,
    // neither keeping the current value nor taking the store's False.
    shortValue.SetOption(model::QZ_PROP_TWOWAYCOMM, model::QZ_PROP_FALSE);
    ASSERT_TRUE(shortValue.state.PrinterDataToSettings(&shortValue.config.cfg, &set_,
                                                       shortValue.state.GetCurrentSettings()));
    EXPECT_EQ(shortValue.Option(model::QZ_PROP_TWOWAYCOMM), "True");
    EXPECT_EQ(shortValue.Option(model::QZ_PROP_UPDATEZARNA), "True");

    // Missing inputs.
    EXPECT_FALSE(reader.state.PrinterDataToSettings(&reader.config.cfg, nullptr,
                                                    reader.state.GetCurrentSettings()));
    // Like the null set just above, a null configuration makes the save fail.
    EXPECT_FALSE(
        reader.state.SettingsToPrinterData(nullptr, &set_, reader.state.GetCurrentSettings()));
}

// Without a storage entry, the client id comes from the printer's own ClientID value, and only
// when that value is text; saving then writes nothing into the store.
TEST_F(DrvStateTest, ClientIdFromThePrinterData) {
    Loaded sample(Ppd("sample"));
    // No storage entry: the printer data's own text names the key.
    settings::CAdminStore store(printer_, u"{PD}", REG_BINARY);
    const std::vector<BYTE> on = OptionBytes(sample.Slot(model::QZ_PROP_TRUE));
    // The store is filled directly under {PD}; its *UpdateZarna entry holds only two of the True
    // slot's four bytes.
    store.SetBinary(u"*UpdateZarna", on.data(), 2);
    ASSERT_TRUE(store.Save());

    struct Case {
        DWORD type;
        const char* updateZarna;
    };
    // Each case loads a fresh state, so the last case's read cannot carry over; a REG_BINARY
    // ClientID leaves the PPD's False, while REG_SZ yields True.
    for (const Case& c : {Case{REG_BINARY, "False"}, Case{REG_SZ, "True"}}) {
        Loaded reader(Ppd("sample"));
        SetPrinterText(printer_, u"ClientID", c.type, u"{PD}");
        EXPECT_TRUE(reader.state.PrinterDataToSettings(&reader.config.cfg, &set_,
                                                       reader.state.GetCurrentSettings()));
        EXPECT_EQ(reader.Option(model::QZ_PROP_UPDATEZARNA), c.updateZarna) << c.type;
    }
    // Saving needs the storage entry: without it nothing is written.
    sample.SetOption(model::QZ_PROP_UPDATEZARNA, model::QZ_PROP_FALSE);
    // Saving still reports success without a storage entry.
    EXPECT_TRUE(sample.state.SettingsToPrinterData(&sample.config.cfg, &set_,
                                                   sample.state.GetCurrentSettings()));
    ASSERT_TRUE(store.Load());
    // The store's first entry is still the two-byte value written above, so the save left it as it
    // was.
    EXPECT_EQ(store.GetEntry(store.Begin())->Value().size(), 2u);
    EXPECT_EQ(std::memcmp(store.GetEntryValue(store.Begin()), on.data(), 4), 0);
}

// A store that cannot be saved makes SettingsToPrinterData return false, yet the top-level two-way
// value is still written.
TEST_F(DrvStateTest, AFailedWriteIsReportedAndTheRestStillWritten) {
    // A client id too long for a key name: the store cannot be saved.
    const std::u16string longId = u"{" + std::u16string(300, u'7') + u"}";
    // The braces and 300 digits make 302 characters, more than the 255 that a registry key name
    // may hold.
    WriteStorage(printer_, kStorage, longId.c_str(), true);
    Loaded saver(Ppd("sample"));
    saver.SetOption(model::QZ_PROP_TWOWAYCOMM, model::QZ_PROP_FALSE);
    EXPECT_FALSE(saver.state.SettingsToPrinterData(&saver.config.cfg, &set_,
                                                   saver.state.GetCurrentSettings()));
    BYTE top[8] = {};
    DWORD type = 0;
    DWORD needed = 0;
    std::u16string twoWay(u"*TwoWayComm");
    ASSERT_EQ(GetPrinterDataW(printer_, twoWay.data(), &type, top, sizeof top, &needed),
              ERROR_SUCCESS);
    // The top-level *TwoWayComm value holds the False slot, written despite the failed store.
    EXPECT_EQ(std::vector<BYTE>(top, top + 4), OptionBytes(saver.Slot(model::QZ_PROP_FALSE)));
}

// The print server's address is a plain keyword of the printer's group and a
// note of the job; the job holds the note. Whatever it holds is stored and
// read back as that note, and it never reaches the core driver's list.
TEST_F(DrvStateTest, AKeyOfTheGroupThatIsAlsoANoteComesBackAsTheNote) {
    WriteStorage(printer_, kStorage, u"{C1}", true);
    const fs::path ppd = Ppd("address");
    // An empty address, a plain one and one holding the vertical bar that separates listed values
    // must all come back unchanged.
    for (const char16_t* address : {u"", u"10.0.0.7", u"ctrl1|10.0.0.9"}) {
        SCOPED_TRACE(Narrow(address));
        // Each iteration saves from a fresh state and reads into another; both load the same PPD
        // copy.
        Loaded saver(ppd);
        ASSERT_TRUE(
            CKeySettingsUtility(&saver.state)
                .SetNote(*saver.state.GetCurrentSettings(), model::QZ_PROP_IPADDRESS, address));
        ASSERT_TRUE(saver.state.SettingsToPrinterData(&saver.config.cfg, &set_,
                                                      saver.state.GetCurrentSettings()));

        Loaded reader(ppd);
        KVCache* current = reader.state.GetCurrentSettings();
        // The reader's note is set to other text first, so the check below proves that the stored
        // address replaced it.
        ASSERT_TRUE(CKeySettingsUtility(&reader.state)
                        .SetNote(*current, model::QZ_PROP_IPADDRESS, u"not what was stored"));
        ASSERT_TRUE(reader.state.PrinterDataToSettings(&reader.config.cfg, &set_, current));
        const auto* note = dynamic_cast<const CKeyNoteSetting*>(
            current->Find(reader.Slot(model::QZ_PROP_IPADDRESS)));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(Narrow(note->GetString()), Narrow(address));

        CBaseSoup* soup = reader.state.GetSoup();
        // A null buffer of size zero asks for the size; the second call fills a buffer of exactly
        // that size and returns the same count.
        const DWORD size = reader.state.BuildFeatureOptionList(soup, current, nullptr, 0);
        std::string list(size, '#');
        ASSERT_EQ(reader.state.BuildFeatureOptionList(soup, current, list.data(), size), size);
        EXPECT_EQ(list.find("QZXIPAddress"), std::string::npos);
        // The group's options still go.
        EXPECT_NE(list.find(std::string("TwoWayComm\0True\0", 16)), std::string::npos);
    }
}

// Child: loads what its parent saved for the printer.
TEST(DrvStateChild, LoadsWhatTheParentSaved) {
    // Without the variable the test was started directly, not by the round-trip test, and it
    // skips.
    const char* spec = std::getenv(kChildVariable);
    if (!spec) GTEST_SKIP() << "runs only as the child of a driver-state test";
    // The platform root comes before the first space, and the PPD path is everything after it.
    const char* space = std::strchr(spec, ' ');
    ASSERT_NE(space, nullptr);
    ::setenv(platform::kRootVariable, std::string(spec, space).c_str(), 1);
    // The root is set before the setting classes are installed and the printer is opened, so the
    // child works in the parent's platform root.
    InstallSettingClasses();
    std::u16string name(kPrinter);
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    DevmodeSet set;
    set.printer = printer;
    // space + 1 is the PPD path that the parent wrote.
    Loaded reader(space + 1);
    // Before reading, the PPD default; afterwards False and True, which only the parent's saved
    // printer data can supply.
    EXPECT_EQ(reader.Option(model::QZ_PROP_TWOWAYCOMM), "True");
    ASSERT_TRUE(reader.state.PrinterDataToSettings(&reader.config.cfg, &set,
                                                   reader.state.GetCurrentSettings()));
    EXPECT_EQ(reader.Option(model::QZ_PROP_TWOWAYCOMM), "False");
    EXPECT_EQ(reader.Option(model::QZ_PROP_UPDATEZARNA), "True");
    ClosePrinter(printer);
}

// Saves printer data in this process, then has a child process on the same platform root and PPD
// load it back.
TEST_F(DrvStateTest, PrinterDataRoundTripBetweenProcesses) {
    WriteStorage(printer_, kStorage, u"{C1}", true);
    const fs::path ppd = Ppd("sample");
    Loaded saver(ppd);
    saver.SetOption(model::QZ_PROP_TWOWAYCOMM, model::QZ_PROP_FALSE);
    saver.SetOption(model::QZ_PROP_UPDATEZARNA, model::QZ_PROP_TRUE);
    ASSERT_TRUE(saver.state.SettingsToPrinterData(&saver.config.cfg, &set_,
                                                  saver.state.GetCurrentSettings()));
    // The child runs the single named child test; the printer and the registry tree stay until
    // this test's TearDown, after the child has finished.
    const pid_t child =
        qzx_testing::SpawnTestChild("DrvStateChild.LoadsWhatTheParentSaved", kChildVariable,
                                    platform::PlatformRoot() + " " + ppd.string());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(qzx_testing::ChildSucceeded(child));
}

TEST_F(DrvStateTest, PrivateBlockRoundTrip) {
    Loaded sample(Ppd("sample"));
    // Describes the private block for this configuration; the block's size and default content
    // come from it.
    CfgDevmodeConfig config(&sample.config.cfg);
    std::vector<std::uint8_t> block(GetPrivateDevmodeSize(&config));
    // A block no larger than the header would hold no settings to compare.
    ASSERT_GT(block.size(), kDevmodeHeaderSize);
    ASSERT_TRUE(
        WriteDefaultDevmode(block.data(), static_cast<std::uint32_t>(block.size()), &config));
    // *QZJobMonitor is interned by name; the sample defaults it to False, as the reader's first
    // check shows.
    const SoupSlotID monitor = sample.state.GetSoup()->Intern(u"*QZJobMonitor");
    const CKeyOptSetting on(monitor, sample.Slot(model::QZ_PROP_TRUE));
    sample.state.GetCurrentSettings()->Set(&on);
    // The exchange takes the block's address through a void**, so a local pointer is passed by its
    // address.
    void* pointer = block.data();
    ASSERT_TRUE(sample.state.SettingsToPrivateDevmode(&sample.config.cfg, &pointer,
                                                      sample.state.GetCurrentSettings()));
    // The written block must still parse as a private DEVMODE of the configuration's size.
    EXPECT_TRUE(
        CDevmode(block.data(), static_cast<std::uint32_t>(block.size()), &config).IsValid());

    Loaded reader(Ppd("sample"));
    EXPECT_EQ(reader.state.GetCurrentSettings()->Find(monitor)->GetOption(),
              sample.Slot(model::QZ_PROP_FALSE));
    // Reading the saver's block turns the reader's False into True; the block is still alive,
    // owned by this test's vector.
    ASSERT_TRUE(reader.state.PrivateDevmodeToSettings(&reader.config.cfg, &pointer,
                                                      reader.state.GetCurrentSettings()));
    EXPECT_EQ(reader.state.GetCurrentSettings()->Find(monitor)->GetOption(),
              sample.Slot(model::QZ_PROP_TRUE));
    void* none = nullptr;
    // A null block pointer makes the read fail.
    EXPECT_FALSE(reader.state.PrivateDevmodeToSettings(&reader.config.cfg, &none,
                                                       reader.state.GetCurrentSettings()));
}

// Every setting of the block keeps its place whatever the source holds: a key
// the source lacks is written in its default's form, and a source whose forms
// do not fill the block leaves the block as it was.
TEST_F(DrvStateTest, PrivateBlockKeepsEverySettingInItsPlace) {
    Loaded sample(Ppd("sample"));
    CfgDevmodeConfig config(&sample.config.cfg);
    const auto size = GetPrivateDevmodeSize(&config);
    std::vector<std::uint8_t> defaults(size);
    ASSERT_TRUE(WriteDefaultDevmode(defaults.data(), size, &config));
    const SoupSlotID monitor = sample.state.GetSoup()->Intern(u"*QZJobMonitor");
    const SoupSlotID scale = sample.state.GetSoup()->Intern(u"*QZScale");
    const CKeyOptSetting on(monitor, sample.Slot(model::QZ_PROP_TRUE));

    // Only the job monitor: the settings before it in the block are missing.
    KVCache partial;
    // Holds only the monitor setting, so the keys placed before it in the block have no setting in
    // this cache.
    partial.Set(&on);
    std::vector<std::uint8_t> block = defaults;
    void* pointer = block.data();
    ASSERT_TRUE(sample.state.SettingsToPrivateDevmode(&sample.config.cfg, &pointer, &partial));
    // The expected block comes from a full copy of the current settings with the monitor turned
    // on, written over the same defaults.
    KVCache whole(*sample.state.GetCurrentSettings());
    whole.Set(&on);
    std::vector<std::uint8_t> expected = defaults;
    void* wholePointer = expected.data();
    ASSERT_TRUE(sample.state.SettingsToPrivateDevmode(&sample.config.cfg, &wholePointer, &whole));
    // Makes sure the comparison below cannot pass merely because both blocks kept their defaults.
    EXPECT_TRUE(expected != defaults);
    EXPECT_TRUE(block == expected) << "settings out of place";

    // A scale of another form than the block's: nothing is written.
    const CKeyOptSetting wrongForm(scale, sample.Slot(model::QZ_PROP_TRUE));
    // The scale key is given an option setting, a form that does not match its place in the block.
    whole.Set(&wrongForm);
    block = defaults;
    pointer = block.data();
    // The write fails and, as checked next, leaves every byte of the default block as it was.
    EXPECT_FALSE(sample.state.SettingsToPrivateDevmode(&sample.config.cfg, &pointer, &whole));
    EXPECT_TRUE(block == defaults) << "the block was changed";
}

// The print server's address is kept both by the printer and in the job's
// block: the printer's stands, also against a block of defaults; without
// printer data the block's comes through. A key only the block keeps is the
// block's.
TEST_F(DrvStateTest, AKeyThePrinterKeepsIsThePrintersWhateverTheBlockHolds) {
    struct Case {
        const char* name;
        bool storage;
        const char16_t* inBlock;  // null: a block of defaults
        const char* expected;
    };
    const Case cases[] = {
        {"block of defaults", true, nullptr, "10.0.0.7"},
        {"another address in the block", true, u"10.0.0.9", "10.0.0.7"},
        {"no printer data", false, u"10.0.0.9", "10.0.0.9"},
    };
    const fs::path ppd = Ppd("kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without any storage entry or store, so only the cases with storage have
        // printer data to read.
        model::GPRegUtil::DeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\QZX");
        if (c.storage) WriteStorage(printer_, kStorage, u"{C1}", true);
        Loaded saver(ppd);
        KVCache* saved = saver.state.GetCurrentSettings();
        const CKeySettingsUtility saving(&saver.state);
        ASSERT_TRUE(saving.SetNote(*saved, model::QZ_PROP_IPADDRESS, u"10.0.0.7"));
        // Without a storage entry, saving still returns true, as in ClientIdFromThePrinterData.
        ASSERT_TRUE(saver.state.SettingsToPrinterData(&saver.config.cfg, &set_, saved));

        CfgDevmodeConfig config(&saver.config.cfg);
        // A block of defaults, which stays so when inBlock is null.
        std::vector<std::uint8_t> block(GetPrivateDevmodeSize(&config));
        ASSERT_TRUE(
            WriteDefaultDevmode(block.data(), static_cast<std::uint32_t>(block.size()), &config));
        const SoupSlotID monitor = saver.state.GetSoup()->Intern(u"*QZJobMonitor");
        const CKeyOptSetting on(monitor, saver.Slot(model::QZ_PROP_TRUE));
        // The monitor, once turned on, reaches the block only when the block is written, so the
        // reader's monitor shows which cases wrote it.
        saved->Set(&on);
        if (c.inBlock != nullptr) {
            ASSERT_TRUE(saving.SetNote(*saved, model::QZ_PROP_IPADDRESS, c.inBlock));
            void* pointer = block.data();
            ASSERT_TRUE(saver.state.SettingsToPrivateDevmode(&saver.config.cfg, &pointer, saved));
        }

        Loaded reader(ppd);
        // A copy of the fixture's set with its private block pointed at this case's block; set_
        // itself stays without one.
        DevmodeSet set = set_;
        set.privateBlock = block.data();
        // Reads the printer's kept keys and the block's; its result is not checked here.
        reader.state.ReadKeptSettings(&reader.config.cfg, set, reader.state.GetCurrentSettings());
        const char16_t* address =
            CKeySettingsUtility(&reader.state).GetNoteText(model::QZ_PROP_IPADDRESS);
        EXPECT_EQ(address != nullptr ? Narrow(address) : "<none>", c.expected);
        EXPECT_EQ(reader.state.GetCurrentSettings()->Find(monitor)->GetOption() ==
                      reader.Slot(model::QZ_PROP_TRUE),
                  c.inBlock != nullptr);
    }
}

// Baseline DEVMODE: downloaded TrueType, portrait, vertical duplex, colour, one copy, and dmFields
// zero, which the write test expects to find still zero.
DEVMODEW Devmode() {
    DEVMODEW dm{};
    dm.dmSize = sizeof(DEVMODEW);
    dm.dmTTOption = DMTT_DOWNLOAD;
    dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dmDuplex = DMDUP_VERTICAL;
    dm.dmColor = DMCOLOR_COLOR;
    dm.dmCopies = 1;
    return dm;
}

// Each case writes one public DEVMODE field and reads it into the settings; TrueType and
// orientation map without any PPD statement, duplex and colour only when the PPD has
// *UpdatePublicDevmode: True.
TEST_F(DrvStateTest, PublicDevmodeFieldsToSettings) {
    struct Case {
        const char* name;
        bool ppdAsks;
        // A pointer to member lets one loop set a different field in each case.
        SHORT DEVMODEW::*field;
        SHORT value;
        std::int32_t key;
        const char* expected;
    };
    // The values are Windows constants: TrueType 3 is DMTT_SUBDEV, orientation 2 is
    // DMORIENT_LANDSCAPE, duplex 3 is DMDUP_HORIZONTAL and colour 1 is DMCOLOR_MONOCHROME;
    // TrueType 5 has no row, so the PPD default stays.
    const Case cases[] = {
        {"TrueType substitution", false, &DEVMODEW::dmTTOption, 3, model::QZ_PROP_DMTTOPTION,
         "DMTT_SUBDEV"},
        {"TrueType without a row", false, &DEVMODEW::dmTTOption, 5, model::QZ_PROP_DMTTOPTION,
         "DMTT_DOWNLOAD"},
        {"landscape", false, &DEVMODEW::dmOrientation, 2, model::QZ_PROP_DMORIENTATION,
         "Landscape"},
        {"duplex ignored", false, &DEVMODEW::dmDuplex, 3, model::QZ_PROP_DUPLEX, "TopTop"},
        {"duplex asked for", true, &DEVMODEW::dmDuplex, 3, model::QZ_PROP_DUPLEX, "TopBottom"},
        {"colour ignored", false, &DEVMODEW::dmColor, 1, model::QZ_PROP_COLORMODE, "CMYK"},
        {"colour asked for", true, &DEVMODEW::dmColor, 1, model::QZ_PROP_COLORMODE, "Grayscale"},
    };
    const fs::path plain = Ppd("plain");
    // The same keys plus the statement that lets duplex and colour follow the DEVMODE.
    const fs::path asks = Ppd("asks", std::string(kDevmodeKeys) + "*UpdatePublicDevmode: True\n");
    for (const Case& c : cases) {
        Loaded sample(c.ppdAsks ? asks : plain);
        DEVMODEW dm = Devmode();
        dm.*c.field = c.value;
        // Points at this iteration's local dm; each case sets the pointer again before use.
        set_.publicDevmode = &dm;
        ASSERT_TRUE(sample.state.PublicDevmodeToSettings(&sample.config.cfg, &set_,
                                                         sample.state.GetCurrentSettings()));
        EXPECT_EQ(sample.Option(c.key), c.expected) << c.name;
    }
}

// Each case sets one option and writes the public DEVMODE; an option without a row leaves the
// field as Devmode made it, duplex and colour change only when the PPD asks, and dmFields stays
// zero.
TEST_F(DrvStateTest, SettingsToPublicDevmodeFields) {
    struct Case {
        const char* name;
        bool ppdAsks;
        std::int32_t key;
        std::int32_t option;
        SHORT DEVMODEW::*field;
        SHORT expected;
    };
    // Duplex TopBottom becomes DMDUP_HORIZONTAL and Grayscale becomes DMCOLOR_MONOCHROME only in
    // the asks variant; without it the vertical duplex stays.
    const Case cases[] = {
        {"TrueType", false, model::QZ_PROP_DMTTOPTION, model::QZ_PROP_DMTT_SUBDEV,
         &DEVMODEW::dmTTOption, DMTT_SUBDEV},
        {"landscape", false, model::QZ_PROP_DMORIENTATION, model::QZ_PROP_LANDSCAPE,
         &DEVMODEW::dmOrientation, DMORIENT_LANDSCAPE},
        {"option without a row", false, model::QZ_PROP_DMORIENTATION, model::QZ_PROP_FALSE,
         &DEVMODEW::dmOrientation, DMORIENT_PORTRAIT},
        {"duplex ignored", false, model::QZ_PROP_DUPLEX, model::QZ_PROP_TOPBOTTOM,
         &DEVMODEW::dmDuplex, DMDUP_VERTICAL},
        {"duplex asked for", true, model::QZ_PROP_DUPLEX, model::QZ_PROP_TOPBOTTOM,
         &DEVMODEW::dmDuplex, DMDUP_HORIZONTAL},
        {"colour asked for", true, model::QZ_PROP_COLORMODE, model::QZ_PROP_GRAYSCALE,
         &DEVMODEW::dmColor, DMCOLOR_MONOCHROME},
    };
    const fs::path plain = Ppd("plain");
    const fs::path asks = Ppd("asks", std::string(kDevmodeKeys) + "*UpdatePublicDevmode: True\n");
    for (const Case& c : cases) {
        Loaded sample(c.ppdAsks ? asks : plain);
        sample.SetOption(c.key, c.option);
        DEVMODEW dm = Devmode();
        set_.publicDevmode = &dm;
        ASSERT_TRUE(sample.state.SettingsToPublicDevmode(&sample.config.cfg, &set_,
                                                         sample.state.GetCurrentSettings()));
        EXPECT_EQ(dm.*c.field, c.expected) << c.name;
        EXPECT_EQ(dm.dmFields, 0u) << c.name;
    }
}

// The copy count and a custom paper size pass from the public DEVMODE into a range setting and the
// custom size note, and the copy count goes back out.
TEST_F(DrvStateTest, PublicDevmodeCopiesAndCustomSize) {
    Loaded sample(Ppd("sample"));
    // No PPD spells the copies key (it holds a blank): the driver's own.
    const CKeyRangeSetting copies(sample.Slot(model::QZ_PROP_KWNUMCOPIES), kUnitNone, -1, 1, 1, 999,
                                  false);
    // The range goes into both the defaults and the current settings, since the PPD gives no
    // copies setting to start from.
    sample.state.GetDefaultSettings()->Set(&copies);
    sample.state.GetCurrentSettings()->Set(&copies);
    // Selecting the custom page size is what lets the paper width and length below become the size
    // note.
    sample.SetOption(model::QZ_PROP_PAGESIZE, model::QZ_PROP_CUSTOMPAGESIZE);
    DEVMODEW dm = Devmode();
    dm.dmCopies = 3;
    // DEVMODE paper sizes are in tenths of a millimetre: 2100 by 2970 is 210 by 297 mm, which at
    // 72 points per 25.4 mm is 595.28 by 841.89 points, the note checked below.
    dm.dmPaperWidth = 2100;
    dm.dmPaperLength = 2970;
    set_.publicDevmode = &dm;
    KVCache* current = sample.state.GetCurrentSettings();
    ASSERT_TRUE(sample.state.PublicDevmodeToSettings(&sample.config.cfg, &set_, current));
    const auto* count = dynamic_cast<const CKeyRangeSetting*>(
        current->Find(sample.Slot(model::QZ_PROP_KWNUMCOPIES)));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->GetValueInUnit(kUnitNone), 3.0);
    const CKeySettingsUtility view(&sample.state);
    ASSERT_NE(view.GetNoteText(model::QZ_PROP_CUSTOMPAGESIZE_COMMENT), nullptr);
    EXPECT_EQ(Narrow(view.GetNoteText(model::QZ_PROP_CUSTOMPAGESIZE_COMMENT)), "595.28 841.89");

    std::unique_ptr<model::CKeySetting> more = count->Clone();
    // A value of 2.9 copies comes out as dmCopies 2, so the count is cut toward zero rather than
    // rounded.
    static_cast<CKeyRangeSetting&>(*more).SetValue(2.9, kUnitNone);
    current->Set(more.get());
    ASSERT_TRUE(sample.state.SettingsToPublicDevmode(&sample.config.cfg, &set_, current));
    EXPECT_EQ(dm.dmCopies, 2);
    // The paper width stays as it was read.
    EXPECT_EQ(dm.dmPaperWidth, 2100);

    // Without a public DEVMODE, both directions fail.
    set_.publicDevmode = nullptr;
    EXPECT_FALSE(sample.state.PublicDevmodeToSettings(&sample.config.cfg, &set_, current));
    EXPECT_FALSE(sample.state.SettingsToPublicDevmode(&sample.config.cfg, &set_, current));
}

// The core driver's list is pairs of NUL-terminated key and option names without the star, closed
// by one more NUL; a size query with a null buffer gives the length.
TEST_F(DrvStateTest, FeatureOptionListForTheCoreDriver) {
    Loaded sample(Ppd("sample"));
    CBaseSoup* soup = sample.state.GetSoup();
    const CKeySettingsUtility view(&sample.state);
    KVCache cache;
    const CKeyOptSetting custom(sample.Slot(model::QZ_PROP_PAGESIZE),
                                sample.Slot(model::QZ_PROP_CUSTOMPAGESIZE));
    cache.Set(&custom);
    // Without a size the custom size pair is left out: an empty option would
    // read as the end of the list.
    std::string sizeless(25, '#');
    // Worked length: "PageSize" takes 8 + 1, "CustomPageSize" 14 + 1, and the closing NUL 1,
    // giving 25.
    ASSERT_EQ(sample.state.BuildFeatureOptionList(soup, &cache, sizeless.data(), 25), 25u);
    EXPECT_EQ(sizeless, std::string("PageSize\0CustomPageSize\0\0", 25));
    // The size note is set in the state's current settings, not in cache, yet the next list built
    // from cache carries it.
    ASSERT_TRUE(view.SetNote(*sample.state.GetCurrentSettings(),
                             model::QZ_PROP_CUSTOMPAGESIZE_COMMENT, u"595.00 842.00"));

    // 24 bytes for the page-size pair, 16 for "%CustomPageSize", 14 for the size text, and the
    // closing NUL: 55 in all.
    const std::string expected(
        "PageSize\0CustomPageSize\0%CustomPageSize\0"
        "595.00 842.00\0\0",
        55);
    ASSERT_EQ(sample.state.BuildFeatureOptionList(soup, &cache, nullptr, 0), 55u);
    std::string out(55, '#');
    ASSERT_EQ(sample.state.BuildFeatureOptionList(soup, &cache, out.data(), 55), 55u);
    EXPECT_EQ(out, expected);
    // One byte short: nothing usable.
    std::string shorter(54, '#');
    // A buffer one byte short returns 0 instead of a cut list.
    EXPECT_EQ(sample.state.BuildFeatureOptionList(soup, &cache, shorter.data(), 54), 0u);

    KVCache empty;
    std::string untouched(8, '#');
    // An empty or a null cache gives 0 and leaves the buffer untouched.
    EXPECT_EQ(sample.state.BuildFeatureOptionList(soup, &empty, untouched.data(), 8), 0u);
    EXPECT_EQ(sample.state.BuildFeatureOptionList(soup, nullptr, untouched.data(), 8), 0u);
    EXPECT_EQ(untouched, std::string(8, '#'));

    // Only option settings, in key order; a range or note adds nothing.
    const DWORD all =
        sample.state.BuildFeatureOptionList(soup, sample.state.GetCurrentSettings(), nullptr, 0);
    // Built from the full current settings, at the size just queried.
    std::string whole(all, '#');
    ASSERT_EQ(sample.state.BuildFeatureOptionList(soup, sample.state.GetCurrentSettings(),
                                                  whole.data(), all),
              all);
    EXPECT_NE(whole.find(std::string("PageSize\0Letter\0", 16)), std::string::npos);
    // QZScale is not an option setting, so it is absent from the list.
    EXPECT_EQ(whole.find("QZScale"), std::string::npos);
    // The last two bytes are the NUL ending the final option and the NUL closing the list.
    EXPECT_EQ(whole.substr(all - 2), std::string("\0\0", 2));
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, which the
// callers assert against.
std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Little-endian UTF-16 bytes, low byte first: u'A' (0x0041) gives 0x41 and then 0x00.
std::string Utf16Bytes(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// Whether the bytes hold the text in UTF-16LE or in its narrow form.
bool Holds(const std::string& bytes, const std::string& text) {
    // Searching both encodings keeps the check independent of how the block, the registry file or
    // the cache stores the text.
    return bytes.find(text) != std::string::npos ||
           bytes.find(Utf16Bytes(Wide(text))) != std::string::npos;
}

CKeyNoteSetting* NoteOf(KVCache* cache, CBaseSoup* soup, const char16_t* key) {
    // Find, unlike Intern, adds nothing to the soup; an unknown key, or a setting that is not a
    // note, gives null.
    const SoupSlotID slot = soup->Find(key);
    return slot.IsValid() ? dynamic_cast<CKeyNoteSetting*>(cache->Find(slot)) : nullptr;
}

std::u16string PlainOf(const model::CKeySetting* setting, CBaseSoup* soup) {
    if (setting == nullptr) return u"<none>";
    // The first call, with a null buffer, asks for the count; a second call that returns a
    // different count is taken as failure.
    const unsigned count = setting->GetText(soup, nullptr, 0);
    std::u16string record(count, u'\0');
    if (count == 0 || setting->GetText(soup, record.data(), count) != count) return u"<none>";
    // The record's parts are NUL-separated; the plain value is the part after the first NUL, up to
    // the next one.
    const std::size_t start = record.find(u'\0') + 1;
    return record.substr(start, record.find(u'\0', start) - start);
}

// A password note, and a user-name note with a default inside the DriverProperties group.
constexpr const char* kPasswordKeys = R"(
*QZXJobNote *QZUserAuthPwd/Password: 32: Password
*OpenGroup: DriverProperties/Driver Properties
*QZXJobNote *QZUserAuthName/User Name: 32: User
*%QZXUI_DefaultQZUserAuthName: zarna-guest
*CloseGroup: DriverProperties
)";

// Passwords and user names reach the cache, the private block and the spooler's registry file only
// as cipher text, and they read back plain.
TEST_F(DrvStateTest, PasswordsAreStoredOnlyEnciphered) {
    WriteStorage(printer_, kStorage, u"{C1}", true);
    const fs::path ppd = Ppd("passwords", std::string(kDevmodeKeys) + kPasswordKeys);
    Loaded saver(ppd);
    CBaseSoup* soup = saver.state.GetSoup();
    KVCache* current = saver.state.GetCurrentSettings();
    CKeyNoteSetting* pwd = NoteOf(current, soup, u"*QZUserAuthPwd");
    CKeyNoteSetting* name = NoteOf(current, soup, u"*QZUserAuthName");
    // Both notes must be password settings, the user name included.
    ASSERT_NE(dynamic_cast<CKeyPasswordStr*>(pwd), nullptr);
    ASSERT_NE(dynamic_cast<CKeyPasswordStr*>(name), nullptr);
    const std::u16string defaultName = PlainOf(name, soup);
    // GetString yields the stored cipher text, while PlainOf gives the plain default.
    const std::u16string defaultCipher = name->GetString();

    // The cache's default sections hold the default's cipher text; the plain
    // default is only the PPD's own text (once, in the soup).
    const std::string cache = FileBytes(fs::path(ppd).replace_extension(".PBJ"));
    ASSERT_FALSE(cache.empty());
    EXPECT_EQ(Narrow(defaultName), "zarna-guest");
    // The cache checks run only when the plain default is right, so a wrong default is reported
    // once.
    if (defaultName == u"zarna-guest") {
        EXPECT_TRUE(Holds(cache, Narrow(defaultCipher)));
        EXPECT_EQ(cache.find(Utf16Bytes(u"zarna-guest")), std::string::npos);
        const std::size_t first = cache.find("zarna-guest");
        EXPECT_EQ(cache.find("zarna-guest", first + 1), std::string::npos);
    }

    ASSERT_TRUE(pwd->SetText(soup, nullptr, nullptr, u"Hunter2-Secret"));
    ASSERT_TRUE(name->SetText(soup, nullptr, nullptr, u"ann-the-user"));
    const std::string pwdCipher = Narrow(pwd->GetString());
    const std::string nameCipher = Narrow(name->GetString());
    // The cipher takes four characters per plain character plus four: the 14 characters of the
    // password give 60.
    ASSERT_EQ(pwdCipher.size(), 4 * 14 + 4u);

    CfgDevmodeConfig config(&saver.config.cfg);
    std::vector<std::uint8_t> block(GetPrivateDevmodeSize(&config));
    ASSERT_TRUE(
        WriteDefaultDevmode(block.data(), static_cast<std::uint32_t>(block.size()), &config));
    void* pointer = block.data();
    // Saved both to the block and to the printer data, so that both stores can be searched below.
    ASSERT_TRUE(saver.state.SettingsToPrivateDevmode(&saver.config.cfg, &pointer, current));
    ASSERT_TRUE(saver.state.SettingsToPrinterData(&saver.config.cfg, &set_, current));

    const std::string blockBytes(block.begin(), block.end());
    // The spooler's registry file under the platform root, which holds the printer data.
    const std::string printerData =
        FileBytes(fs::path(platform::PlatformRoot()) / "registry" / "SPOOLER.hive");
    ASSERT_FALSE(printerData.empty());
    for (const std::string* stored : {&blockBytes, &printerData, &cache}) {
        EXPECT_FALSE(Holds(*stored, "Hunter2-Secret"));
        EXPECT_FALSE(Holds(*stored, "ann-the-user"));
    }
    EXPECT_TRUE(Holds(blockBytes, pwdCipher));
    // The name's cipher must turn up in the block or in the printer data.
    EXPECT_TRUE(Holds(blockBytes, nameCipher) || Holds(printerData, nameCipher));

    // Read back, the plain values.
    Loaded reader(ppd);
    KVCache* read = reader.state.GetCurrentSettings();
    // The block is read before the printer data; pointer still addresses the saver's block.
    ASSERT_TRUE(reader.state.PrivateDevmodeToSettings(&reader.config.cfg, &pointer, read));
    ASSERT_TRUE(reader.state.PrinterDataToSettings(&reader.config.cfg, &set_, read));
    CBaseSoup* readSoup = reader.state.GetSoup();
    EXPECT_EQ(PlainOf(NoteOf(read, readSoup, u"*QZUserAuthPwd"), readSoup), u"Hunter2-Secret");
    EXPECT_EQ(PlainOf(NoteOf(read, readSoup, u"*QZUserAuthName"), readSoup), u"ann-the-user");
}

// Three secure-print notes; the PIN also has a non-UI template whose <*QZSecurePin> placeholder
// holds the enciphered PIN in the expected feature below.
constexpr const char* kSecureKeys = R"(
*QZXJobNote *QZSecureID/Secure Print: 16: SecPrint
*QZXJobNote *QZDeptPassword/Department: 16: Member|TimeToPrint
*QZXJobNote *QZSecurePin/PIN: 16: Encrypt
*%QZXNONUI_QZSecurePin: "/QZXSecurePin (<*QZSecurePin>) def"
)";

std::string CommentOf(const CKeyBaseSetting* setting, const DrvStateView* state) {
    if (setting == nullptr) return "<no setting>";
    const unsigned size = setting->GetCommentA(state, nullptr, 0);
    std::string out(size, '\0');
    if (size == 0 || setting->GetCommentA(state, out.data(), size) == 0) return "<none>";
    return out.c_str();
}

// The same two-call pattern, for the feature text.
std::string FeatureOf(const CKeyBaseSetting* setting, const DrvStateView* state) {
    if (setting == nullptr) return "<no setting>";
    const unsigned size = setting->GetFeatureA(state, nullptr, 0);
    std::string out(size, '\0');
    if (size == 0 || setting->GetFeatureA(state, out.data(), size) == 0) return "<none>";
    return out.c_str();
}

// With the module beside the PPD, the PIN is sent only enciphered, by scheme 1, or by scheme 2
// when the PPD asks for it; without the module the PIN gets no feature block.
TEST_F(DrvStateTest, SecurePrintKeysOfTheSampleModel) {
    struct Case {
        const char* variant;
        const char* extra;
        bool module;
        int scheme;  // 0: no block
    };
    const Case cases[] = {
        {"secure1", "", true, 1},
        {"secure2", "*QZXSpecialOption *UseSpecialAlgorithm: \"2\"\n", true, 2},
        {"secure0", "", false, 0},
    };
    for (const Case& c : cases) {
        const fs::path ppd = Ppd(c.variant, std::string(kDevmodeKeys) + kSecureKeys + c.extra);
        // The module file sits beside the PPD, with the same stem and the .OEM extension.
        const fs::path oem = fs::path(ppd).replace_extension(".OEM");
        // Copied only in the module cases; Ppd cleared the folder first, so no module remains from
        // an earlier run.
        if (c.module) fs::copy_file(QZX_SAMPLE_DIR "/QZXZARNA.OEM", oem);
        Loaded job(ppd);
        CBaseSoup* soup = job.state.GetSoup();
        KVCache* current = job.state.GetCurrentSettings();
        for (auto [key, value] :
             {std::pair{u"*QZSecureID", u"ID42"}, std::pair{u"*QZDeptPassword", u"dept9"},
              std::pair{u"*QZSecurePin", u"4711"}}) {
            CKeyNoteSetting* note = NoteOf(current, soup, key);
            ASSERT_NE(note, nullptr) << c.variant;
            note->SetText(soup, nullptr, key, value);
        }
        auto* id = NoteOf(current, soup, u"*QZSecureID");
        auto* dept = NoteOf(current, soup, u"*QZDeptPassword");
        auto* pin = NoteOf(current, soup, u"*QZSecurePin");
        // The ID yields a fixed comment, and the department password yields its plain text in a
        // comment and no feature.
        EXPECT_EQ(CommentOf(id, &job.state), "%% @@DEV=SECUREPRINT");
        EXPECT_EQ(CommentOf(dept, &job.state), "%%DeptPassword: dept9");
        EXPECT_EQ(FeatureOf(dept, &job.state), "<none>");

        std::string cipher;
        if (c.scheme != 0) {
            const std::u16string path = Wide(oem.string());
            // The same module is opened here to compute the cipher that the state should produce.
            const OEMInterfaceLock lock(GetOEMManager(path.c_str()));
            ASSERT_TRUE(lock);
            // 64 bytes of room; the call's result, the cipher length, trims the buffer, and zero
            // means no cipher was made.
            cipher.assign(64, '\0');
            cipher.resize(c.scheme == 2 ? lock->EncryptAlgo2("4711", cipher.data(), cipher.size())
                                        : lock->EncryptAlgo1("4711", cipher.data(), cipher.size()));
            ASSERT_FALSE(cipher.empty());
        }
        // The expected block has the cipher on the BeginFeature line, the template with the
        // placeholder replaced by it, and EndFeature, each line ending in CRLF.
        const std::string expected = c.scheme == 0 ? "<none>"
                                                   : "%%BeginFeature: *QZSecurePin " + cipher +
                                                         "\r\n  /QZXSecurePin (" + cipher +
                                                         ") def\r\n%%EndFeature\r\n";
        EXPECT_EQ(FeatureOf(pin, &job.state), expected) << c.variant;
        // Whatever the scheme, the plain PIN does not appear in the feature text.
        EXPECT_EQ(FeatureOf(pin, &job.state).find("4711"), std::string::npos);
    }
}

}  // namespace
}  // namespace settings
