// The device state from inside: the job's settings changed directly, then the
// identity notes, the injection points and the hooks as the driver meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "model/cfgmanager.h"
#include "model/keytable.h"
#include "model/testing/allocfail.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/print/spooler.h"
#include "psrender/command.h"
#include "psrender/hooks.h"
#include "psrender/jobmonitor.h"
#include "psrender/oempdev.h"
#include "psrender/plugin.h"
#include "psrender/tests/driver_options.h"
#include "settings/cfgfactory.h"
#include "settings/devmode.h"
#include "settings/keyutil.h"
#include "settings/note.h"
#include "settings/oemmodule.h"
#include "settings/stores.h"

namespace psrender {
namespace {

namespace fs = std::filesystem;
using namespace model;

// Test texts are ASCII or UTF-8 literals, widened by the plug-in's own Widen with the UTF-8 code
// page.
std::u16string Wide(const std::string& text) {
    return Widen(CP_UTF8, text.c_str());
}

// A driver interface whose spool writes land in a string. Its reference count is counted but never
// frees anything, since the object lives inside a Job.
class Driver : public psrender::testing::DriverOptions {
  public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT DrvWriteSpoolBuf(LPVOID, LPVOID buffer, DWORD size, DWORD* written) override {
        // Takes at most accept bytes and reports that count, and answers independently of it, so a
        // test can make a write partial, failing, or both.
        const DWORD taken = std::min(size, accept);
        spool.append(static_cast<const char*>(buffer), taken);
        *written = taken;
        return answer;
    }
    ULONG refs = 1;
    std::string spool;
    // What one call takes at most, and what it answers.
    DWORD accept = ~DWORD{0};
    HRESULT answer = S_OK;
};

// The driver's StartDoc always succeeds, so a FALSE from the plug-in's StartDoc hook comes from
// the plug-in.
BOOL DriverStartDoc(SURFOBJ*, LPWSTR, DWORD) {
    return TRUE;
}
// A one-entry function table, handed to CreateOemPDev as the driver's own functions.
DRVFN g_functions[] = {{INDEX_DrvStartDoc, reinterpret_cast<PFN>(&DriverStartDoc)}};
DRVENABLEDATA g_table = {DDI_DRIVER_VERSION_NT5, 1, g_functions};

// An orientation key with a Portrait default, appended to the PPD by the orientation tests.
constexpr const char* kOrientation = R"(
*OpenUI *!dmOrientation/Orientation: PickOne
*Default!dmOrientation: Portrait
*!dmOrientation Portrait/Portrait: ""
*!dmOrientation Landscape/Landscape: ""
*CloseUI: *!dmOrientation
)";

// The environment variables a test sets, put back afterwards.
class Env {
  public:
    void Set(const char* name, const char* value) {
        // Only the first Set of a name records its value, so the destructor restores the value
        // from before the test, however often it was set.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        // A null value removes the variable.
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Env() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A printer of the sample model whose PPD (with extra statements) lies in a
// folder of its own, with the ".UAT" and ".OEM" modules beside it where asked.
class Job {
  public:
    // Sample files are copied only when missing, but the PPD is written anew each time with extra
    // appended, so each printer's statements take effect. Whether the .OEM and .UAT modules exist
    // decides which identity and secure texts can be formed.
    Job(const std::string& name, const std::string& extra, bool modules) {
        settings::InstallSettingClasses();
        const fs::path folder = fs::path(platform::PlatformRoot()) / name;
        fs::create_directories(folder);
        const fs::path sample(QZX_SAMPLE_DIR);
        for (const char* file : {"QZXFONTS.INC", "QZXZARNA.LAN"})
            fs::copy_file(sample / file, folder / file, fs::copy_options::skip_existing);
        if (modules) {
            for (const char* file : {"QZXZARNA.OEM", "QZXZARNA.UAT"})
                fs::copy_file(sample / file, folder / file, fs::copy_options::skip_existing);
        }
        std::ifstream in(sample / "QZXZARNA.PPD", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string ppd = text.str();
        std::ofstream(folder / "QZXZARNA.PPD", std::ios::binary) << ppd << extra;
        ppd_ = (folder / "QZXZARNA.PPD").string();

        platform::PrinterSetup setup;
        setup.name = Wide(name);
        setup.driver = u"Zarna PS";
        setup.port = u"LPT1:";
        setup.dataFile = Wide(ppd_);
        // EXPECT rather than ASSERT, as a constructor cannot return from the test.
        EXPECT_TRUE(platform::AddPrinter(setup));
        name_ = setup.name;
        EXPECT_TRUE(OpenPrinterW(name_.data(), &devobj.hPrinter, nullptr));
        devobj.dwSize = sizeof devobj;
        // The hooks get only the surface; its dhpdev leads them to this device object and, through
        // pdevOEM, to the state.
        surface.dhpdev = reinterpret_cast<DHPDEV>(&devobj);
    }
    ~Job() {
        // The state is destroyed while the printer is still open and installed.
        Disable();
        ClosePrinter(devobj.hPrinter);
        platform::RemovePrinter(name_);
    }
    OemPDev* Enable() {
        // The old state is destroyed before the new one is made, and pdevOEM always names the
        // current state, as EnablePDEV and DisablePDEV keep it.
        Disable();
        state_ = CreateOemPDev(&devobj, name_.c_str(), &g_table, &driver);
        devobj.pdevOEM = state_.get();
        return state_.get();
    }
    void Disable() {
        devobj.pdevOEM = nullptr;
        state_.reset();
    }
    settings::CKeySettingsUtility Util() const {
        return settings::CKeySettingsUtility(state_->GetDriverState());
    }
    KVCache& Current() const { return *state_->GetDriverState()->GetCurrentSettings(); }
    std::string Inject(DWORD index) {
        // Only the bytes this one injection wrote are returned.
        const std::size_t before = driver.spool.size();
        state_->Command(&devobj, index);
        return driver.spool.substr(before);
    }
    // Sets the text of the job's note of the key; false when it has none.
    bool SetNote(std::int32_t key, const char16_t* text) const {
        return SetNoteAt(Util().Slot(key), text);
    }
    bool SetNoteAt(SoupSlotID key, const char16_t* text) const {
        // The held note is const, so a clone carries the new text and is handed back to the
        // current settings.
        const auto* held = dynamic_cast<const settings::CKeyNoteSetting*>(Current().Find(key));
        if (held == nullptr) return false;
        std::unique_ptr<CKeySetting> note = held->Clone();
        static_cast<settings::CKeyNoteSetting&>(*note).SetString(text);
        Current().Adopt(std::move(note));
        return true;
    }
    SoupSlotID KeySlot(const char16_t* key) const {
        return state_->GetDriverState()->GetSoup()->Find(key);
    }
    std::u16string Note(std::int32_t key) const {
        const char16_t* text = Util().GetNoteText(key);
        return text != nullptr ? text : u"<none>";
    }
    std::u16string ModulePath(const char16_t* extension) const {
        // The modules sit beside the PPD with the same stem, so a module's path is the PPD's path
        // with its extension swapped.
        return Wide(fs::path(ppd_).replace_extension("").string()) + extension;
    }

    Driver driver;
    DEVOBJ devobj{};
    SURFOBJ surface{};

  private:
    std::string ppd_;
    std::u16string name_;
    std::unique_ptr<OemPDev> state_;
};

TEST(Identity, UserNameText) {
    // Only the first backslash splits: the part before it is dropped and each later backslash is
    // doubled; a name without one, or empty, is kept whole.
    EXPECT_EQ(MakeUserNameText(u"ACME\\clerk7"), u"clerk7");
    EXPECT_EQ(MakeUserNameText(u"a\\b\\c"), u"b\\\\c");
    EXPECT_EQ(MakeUserNameText(u"clerk7"), u"clerk7");
    EXPECT_EQ(MakeUserNameText(u""), u"");
}

TEST(Identity, DomainTagExamples) {
    struct Case {
        const char* domain;  // null: the workstation query fails
        bool uat;
        const char16_t* tag;
    };
    // The domain, computer name and user name come from the environment. In these cases a domain
    // that is empty or equal to the computer name gets "[LOCAL]", and with the .UAT module
    // "[USER]" and the upper-cased user follow.
    const Case cases[] = {
        {"", false, u"PC1[LOCAL]"},
        {"ACME", true, u"ACME[USER]CLERK7"},
        {"PC1", true, u"PC1[LOCAL][USER]CLERK7"},
        {"pc1", true, u"PC1[USER]CLERK7"},  // compared case-sensitively, then upper-cased
    };
    // Set before the Job is enabled, so the state reads them when it is made.
    Env env;
    env.Set("QZX_COMPUTER_NAME", "PC1");
    env.Set("QZX_USER_NAME", "clerk7");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        env.Set("QZX_LOGON_DOMAIN", c.domain);
        // Each case gets its own printer and folder, so the modules of one case do not reach the
        // next.
        Job job("tag" + std::to_string(n++), "", c.uat);
        OemPDev* state = job.Enable();
        ASSERT_NE(state, nullptr);
        ASSERT_NE(state->GetDomainTag(), nullptr);
        EXPECT_EQ(std::u16string(state->GetDomainTag()), c.tag);
    }
}

TEST(Identity, NotesAreComputedOrEmptyNeverCarriedOver) {
    Env env;
    env.Set("QZX_COMPUTER_NAME", "PC1");
    env.Set("QZX_LOGON_DOMAIN", "ACME");
    env.Set("QZX_USER_NAME", "clerk7");
    // The extra line adds a domain tag note to the PPD.
    Job job("forged", "*QZXJobNote *QZXDomainTag/Domain: 64: Domain\n", true);
    OemPDev* state = job.Enable();
    ASSERT_NE(state->GetDriverState(), nullptr);
    // The incoming DEVMODE brought values of its own.
    ASSERT_TRUE(job.SetNote(QZ_PROP_FOR, u"mallory"));
    ASSERT_TRUE(job.SetNote(QZ_PROP_DOMAINTAG, u"EVIL"));
    // The sample PPD may lack an auth tag note; SetNote then answers false and the check below is
    // skipped.
    const bool tagKey = job.SetNote(QZ_PROP_USERAUTHTAG, u"FORGED");
    EXPECT_TRUE(state->StoreIdentitySettings());
    EXPECT_EQ(job.Note(QZ_PROP_FOR), u"");
    EXPECT_EQ(job.Note(QZ_PROP_DOMAINTAG), u"ACME[USER]CLERK7");
    if (tagKey) {
        EXPECT_EQ(job.Note(QZ_PROP_USERAUTHTAG), u"");
    }
}

// Turns on LDAP and copier authentication and adds the access code and auth tag notes these need.
constexpr const char* kLdap =
    "*QZXSpecialOption *QZXAuthenticateWithLDAP: \"True\"\n"
    "*QZXSpecialOption *CopierUserAuth: \"True\"\n"
    "*QZXJobNote *QZUserAccessCode/Access Code: 64: Code\n"
    "*%QZXUI_QZXJobNote *QZUserAuthTag/Tag: 1024: Tag\n";

TEST(Identity, AnLdapJobWithoutItsTagDoesNotStart) {
    Env env;
    env.Set("QZX_USER_NAME", "clerk7");
    env.Set("QZX_USER_PRINCIPAL", "clerk7@acme.example");
    // The test relies on entry 16 of the hook table being StartDoc, which the next line checks.
    const auto startDoc = reinterpret_cast<PFN_DrvStartDoc>(HookTable()[16].pfn);
    ASSERT_EQ(HookTable()[16].iFunc, INDEX_DrvStartDoc);
    {
        Job job("ldap-bare", kLdap, false);
        OemPDev* state = job.Enable();
        ASSERT_NE(state->GetDriverState(), nullptr);
        ASSERT_TRUE(job.SetNote(QZ_PROP_USERAUTHTAG, u"FORGED"));
        // Without the .UAT module the auth tag cannot be formed: the store fails and the forged
        // text is cleared rather than kept.
        EXPECT_FALSE(state->StoreIdentitySettings());
        EXPECT_EQ(job.Note(QZ_PROP_USERAUTHTAG), u"");
        char16_t name[] = u"Payroll";
        // Cleared first, so ERROR_INVALID_DATA afterwards shows the hook set it.
        SetLastError(0);
        EXPECT_EQ(startDoc(&job.surface, name, 1), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
    // With the modules beside the PPD, the same job starts and the start fills the tag, the user
    // names and the access code.
    Job job("ldap-uat", kLdap, true);
    OemPDev* state = job.Enable();
    ASSERT_NE(state->GetDriverState(), nullptr);
    char16_t name[] = u"Payroll";
    EXPECT_EQ(startDoc(&job.surface, name, 1), TRUE);
    EXPECT_NE(job.Note(QZ_PROP_USERAUTHTAG), u"");
    EXPECT_EQ(job.Note(QZ_PROP_FOR), u"clerk7");
    EXPECT_EQ(job.Note(QZ_PROP_USERNAME), u"clerk7");
    EXPECT_NE(job.Note(QZ_PROP_USERACCESSCODE), u"");
}

// The fields of a token of the stand-in ".UAT" module: "QZXUAT1:" and the
// hex of the fields, each byte XOR 0x5A, separated by 0x1F.
std::vector<std::string> TokenFields(const std::u16string& tag) {
    // Each UTF-16 unit is cut to a char; the token holds only ASCII.
    std::string token(tag.begin(), tag.end());
    // Any other tag yields no fields, which the caller asserts against.
    if (token.rfind("QZXUAT1:", 0) != 0) return {};
    // One empty field exists before any separator is met.
    std::vector<std::string> fields(1);
    // Hex pairs start after the 8-character prefix; an odd last digit is ignored.
    for (std::size_t i = 8; i + 1 < token.size(); i += 2) {
        const char c = static_cast<char>(std::stoi(token.substr(i, 2), nullptr, 16) ^ 0x5A);
        if (c == '\x1F')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    return fields;
}

TEST(Identity, TheLdapServerGoesToTheModuleOnlyWhenEnabled) {
    Env env;
    env.Set("QZX_USER_NAME", "clerk7");
    env.Set("QZX_USER_PRINCIPAL", "clerk7@acme.example");
    // The LDAP_enable key defaults to NO, so the server note's value reaches the module only after
    // the option is set to YES.
    const std::string keys = std::string(kLdap) +
                             "*%QZXUI_QZXJobNote *LDAP_server/Server: 64: Server\n"
                             "*%QZXUI_LDAP_enable YES/Yes: \"\"\n"
                             "*%QZXUI_LDAP_enable NO/No: \"\"\n"
                             "*%QZXUI_DefaultLDAP_enable: NO\n";
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        Job job(enabled ? "ldap-on" : "ldap-off", keys, true);
        OemPDev* state = job.Enable();
        ASSERT_NE(state->GetDriverState(), nullptr);
        ASSERT_TRUE(job.SetNote(QZ_PROP_LDAP_SERVER, u"ldap"));
        if (enabled) {
            ASSERT_TRUE(
                job.Util().SetOptionById(job.Current(), QZ_PROP_LDAP_ENABLE, QZ_PROP_YES_UPPER));
        }
        ASSERT_NE(state->GetLdapAuthTag(), nullptr);
        const std::vector<std::string> fields = TokenFields(state->GetLdapAuthTag());
        ASSERT_FALSE(fields.empty());
        // The key directory block: server NUL port NUL, in hex.
        const std::string directory = fields.back();
        // The directory field holds the server's text only when enabled; the second search looks
        // for the port's text the same way.
        EXPECT_EQ(directory.find("6C646170"), enabled ? 4u : std::string::npos) << directory;
        EXPECT_EQ(directory.find("333839") != std::string::npos, enabled) << directory;
    }
}

TEST(Identity, ASecureJobWhoseTextsCannotBeFormedDoesNotStart) {
    // The PIN note has a non-UI PostScript line that puts its value into a def; the department
    // note is a second secure note.
    constexpr const char* kSecure =
        "*%QZXUI_QZXJobNote *QZSecurePin/PIN: 16: Encrypt\n"
        "*%QZXNONUI_QZSecurePin: \"/QZXSecurePin (<*QZSecurePin>) def\"\n"
        "*%QZXUI_QZXJobNote *QZDeptPassword/Department: 16: Member\n";
    const auto startDoc = reinterpret_cast<PFN_DrvStartDoc>(HookTable()[16].pfn);
    char16_t name[] = u"Salaries";
    for (bool modules : {false, true}) {
        SCOPED_TRACE(modules);
        Job job(modules ? "secure-oem" : "secure-bare", kSecure, modules);
        OemPDev* state = job.Enable();
        ASSERT_NE(state->GetDriverState(), nullptr);
        // Without values the notes ask for nothing.
        EXPECT_EQ(startDoc(&job.surface, name, 1), TRUE);
        // These keys are found by their PPD names, having no predefined ids.
        ASSERT_TRUE(job.SetNoteAt(job.KeySlot(u"*QZSecurePin"), u"4711"));
        ASSERT_TRUE(job.SetNoteAt(job.KeySlot(u"*QZDeptPassword"), u"dept9"));
        // The PIN goes into the job only enciphered, which needs the module.
        EXPECT_EQ(startDoc(&job.surface, name, 1), modules ? TRUE : FALSE);
        if (modules) {
            const std::string setup = job.Inject(PSINJECT_BEGINSETUP);
            EXPECT_NE(setup.find("/QZXSecurePin ("), std::string::npos);
            // The setup holds the PIN's def but not the plain PIN.
            EXPECT_EQ(setup.find("4711"), std::string::npos);
        }
    }
}

TEST(Identity, CopierAccessCodeWithEitherScheme) {
    for (int scheme : {1, 2}) {
        SCOPED_TRACE(scheme);
        // Scheme 1 is used unless the special option asks for "2".
        const std::string extra =
            scheme == 2 ? "*QZXSpecialOption *UseSpecialAlgorithm: \"2\"\n" : "";
        Job job("copier" + std::to_string(scheme), extra, true);
        OemPDev* state = job.Enable();
        ASSERT_NE(state->GetDriverState(), nullptr);
        ASSERT_NE(state->GetCopierAccessCode(), nullptr);
        // With no access code set, the expected text is the module's encipherment of an empty
        // text, read into a zeroed buffer and cut at its first NUL.
        std::u16string expected(256, u'\0');
        {
            // The module lock lives only in this block, so it is released before the comparison.
            const settings::OEMInterfaceLock oem(
                settings::GetOEMManager(job.ModulePath(u".OEM").c_str()));
            ASSERT_TRUE(oem);
            const std::size_t n = scheme == 2 ? oem->EncryptAlgo2(u"", expected.data(), 256)
                                              : oem->EncryptAlgo1(u"", expected.data(), 256);
            ASSERT_GT(n, 0u);
            expected.resize(std::char_traits<char16_t>::length(expected.c_str()));
        }
        EXPECT_EQ(std::u16string(state->GetCopierAccessCode()), expected);
    }
}

TEST(DeviceState, TheCoreDriversOptionsBecomeTheJobsEvenWhenThePpdLacksThem) {
    Job job("core", "", false);
    // Options the core driver answers; the test expects them as the job's options even without
    // matching PPD entries.
    job.driver.options["PageSize"] = "A4";
    job.driver.options["Resolution"] = "9600dpi";
    OemPDev* state = job.Enable();
    ASSERT_NE(state->GetDriverState(), nullptr);
    CBaseSoup* soup = state->GetDriverState()->GetSoup();
    const auto optionOf = [&](const char16_t* key) -> std::u16string {
        const CKeySetting* setting = job.Current().Find(soup->Find(key));
        // An option setting's value is a soup slot, read back as its text.
        const char16_t* text = setting != nullptr ? soup->GetString(setting->GetOption()) : nullptr;
        return text != nullptr ? text : u"<none>";
    };
    EXPECT_EQ(optionOf(u"*PageSize"), u"A4");
    EXPECT_EQ(optionOf(u"*Resolution"), u"9600dpi");
}

// The print server's address that the printer keeps is the job's, also when
// the job brings the plug-in's block of defaults, whose address is empty.
TEST(DeviceState, TheAddressThePrinterKeepsIsTheJobsOverABlockOfDefaults) {
    Job job("kept", "", false);
    std::u16string clientId = u"ClientID";
    std::u16string id = u"{K1}";
    // The ClientID printer data names the administrative store the address is kept in.
    ASSERT_EQ(SetPrinterDataW(job.devobj.hPrinter, clientId.data(), REG_SZ,
                              reinterpret_cast<BYTE*>(id.data()),
                              static_cast<DWORD>((id.size() + 1) * 2)),
              ERROR_SUCCESS);
    // The note's stored form: its 255 characters.
    std::vector<BYTE> note(510, 0);
    const std::u16string address = u"10.0.0.7";
    std::memcpy(note.data(), address.data(), address.size() * 2);
    settings::CAdminStore store(job.devobj.hPrinter, id.c_str(), REG_BINARY);
    // 255 characters, that is 510 bytes: the address followed by zeros.
    store.SetBinary(u"*QZXIPAddress", note.data(), 255);
    ASSERT_TRUE(store.Save());

    const std::u16string ppd = job.ModulePath(u".PPD");
    std::vector<std::uint8_t> block;
    {
        // A private block of the PPD's defaults, whose address note is empty.
        const CfgHold hold(ppd.c_str());
        ASSERT_NE(hold.Get(), nullptr);
        settings::CfgDevmodeConfig config(hold.Get());
        block.resize(settings::GetPrivateDevmodeSize(&config));
        ASSERT_TRUE(settings::WriteDefaultDevmode(
            block.data(), static_cast<std::uint32_t>(block.size()), &config));
    }
    // Pointing pOEMDM at the block makes Enable load it as the job's private DEVMODE block.
    job.devobj.pOEMDM = block.data();
    ASSERT_NE(job.Enable()->GetDriverState(), nullptr);
    // The kept address wins over the block's empty one.
    EXPECT_EQ(platform::Utf16ToUtf8(job.Note(QZ_PROP_IPADDRESS)), "10.0.0.7");
}

TEST(DeviceState, TheJobMonitorStartsOnlyWhenTheJobAsks) {
    Env env;
    env.Set("QZX_USER_SID", "S-1-22-1-4000001");
    env.Set("QZX_USER_NAME", "clerk7");
    const auto startDoc = reinterpret_cast<PFN_DrvStartDoc>(HookTable()[16].pfn);
    char16_t name[] = u"Doc";
    Job job("monitor", "", false);
    OemPDev* state = job.Enable();
    ASSERT_NE(state->GetDriverState(), nullptr);
    EXPECT_EQ(startDoc(&job.surface, name, 1), TRUE);
    // Not asked: the start did not even prepare the user's key.
    EXPECT_FALSE(EnsureJobMonitorKey(false));
    ASSERT_TRUE(job.Util().SetOptionById(job.Current(), QZ_PROP_JOBMONITOR, QZ_PROP_TRUE));
    EXPECT_EQ(startDoc(&job.surface, name, 1), TRUE);
    EXPECT_TRUE(EnsureJobMonitorKey(false));
}

TEST(Injection, AnEpsJobGetsNothing) {
    Job job("eps",
            "*%QZXUI_%OutputFormat EPS/EPS: \"\"\n*%QZXUI_%OutputFormat PS/PS: \"\"\n"
            "*%QZXUI_Default%OutputFormat: PS\n",
            false);
    OemPDev* state = job.Enable();
    ASSERT_NE(state->GetDriverState(), nullptr);
    // A PostScript job writes something at the end of setup.
    EXPECT_NE(job.Inject(PSINJECT_ENDSETUP), "");
    // Cleared so that only the writes made as an EPS job are checked.
    job.driver.spool.clear();
    ASSERT_TRUE(job.Util().SetOptionById(job.Current(), QZ_PROP_OUTPUTFORMAT, QZ_PROP_EPS));
    for (DWORD index : {PSINJECT_COMMENTS, PSINJECT_BEGINSETUP, PSINJECT_ENDSETUP,
                        PSINJECT_BEGINPAGESETUP, PSINJECT_SHOWPAGE}) {
        // 0 is the answer the plug-in's Command turns into ERROR_NOT_SUPPORTED.
        EXPECT_EQ(state->Command(&job.devobj, index), 0);
    }
    EXPECT_EQ(job.driver.spool, "");
}

TEST(Injection, LandscapeLinesAtSetupAndWhenTheOrientationChanges) {
    Job job("orientation", kOrientation, false);
    OemPDev* state = job.Enable();
    ASSERT_NE(state->GetDriverState(), nullptr);
    // The setup writes the portrait lines; the first page setup writes the false line again, a
    // second with an unchanged orientation writes nothing, and a change to landscape writes the
    // true line.
    const std::string setup = job.Inject(PSINJECT_BEGINSETUP);
    EXPECT_NE(setup.find("userdict /QZLandscapeSetup known { 0 QZLandscapeSetup } if\r\n"
                         "globaldict /QZX_LandscapeDoc false put\r\n"),
              std::string::npos);
    EXPECT_NE(job.Inject(PSINJECT_BEGINPAGESETUP).find("QZX_LandscapeDoc false"),
              std::string::npos);
    EXPECT_EQ(job.Inject(PSINJECT_BEGINPAGESETUP).find("QZX_LandscapeDoc"), std::string::npos);
    ASSERT_TRUE(job.Util().SetOptionById(job.Current(), QZ_PROP_DMORIENTATION, QZ_PROP_LANDSCAPE));
    EXPECT_NE(job.Inject(PSINJECT_BEGINPAGESETUP)
                  .find("{ 1 QZLandscapeSetup } if\r\nglobaldict /QZX_LandscapeDoc true put\r\n"),
              std::string::npos);
    // Three page setups were injected, and each raised the counter by one.
    EXPECT_EQ(state->GetPageCounter(), 3);

    // A reset device goes on counting and knows the orientation written.
    Job next("orientation2", kOrientation, false);
    OemPDev* reset = next.Enable();
    // The reset copies the counter and the last orientation written, so the new device's landscape
    // page setup writes no orientation line and counts on from 3 to 4.
    CopyOemPDevState(&job.devobj, &next.devobj);
    EXPECT_EQ(reset->GetPageCounter(), 3);
    ASSERT_TRUE(
        next.Util().SetOptionById(next.Current(), QZ_PROP_DMORIENTATION, QZ_PROP_LANDSCAPE));
    EXPECT_EQ(next.Inject(PSINJECT_BEGINPAGESETUP).find("QZX_LandscapeDoc"), std::string::npos);
    EXPECT_EQ(reset->GetPageCounter(), 4);
}

TEST(Injection, TheNUpLineTellsWhetherLandscapeTurnsByPlus90) {
    struct Case {
        const char* name;
        const char* extra;
        const char* answer;
    };
    // The first argument of the N-Up line is true only when the PPD says Plus90; Minus90 and no
    // statement both give false.
    const Case cases[] = {
        {"nup-plus90", "*LandscapeOrientation: Plus90\n", "true"},
        {"nup-minus90", "*LandscapeOrientation: Minus90\n", "false"},
        {"nup-none", "", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job(c.name, c.extra, false);
        ASSERT_NE(job.Enable()->GetDriverState(), nullptr);
        EXPECT_NE(job.Inject(PSINJECT_BEGINSETUP)
                      .find(std::string("%%QZX Begin N-Up_Setting\r\n"
                                        "userdict /ZarnaYKdict known\r\n{\r\n"
                                        "ZarnaYKdict /QZXDoing_N_Up known\r\n{ 1 ") +
                            c.answer +
                            " ZarnaYKdict /QZXDoing_N_Up get exec } if\r\n} if\r\n"
                            "%%QZX End\r\n"),
                  std::string::npos);
    }
}

TEST(Injection, BillingClientJobAndUtf8CommentsFollowTheSpecialOptions) {
    // The placeholder block: four digits, then three billing ids of eight digits, each with a text
    // of 32 blanks; the client job id holds 80 blanks.
    const std::string billing =
        "%%QZXBILLINGCODE_STR_CODE: (0000)\r\n"
        "%%QZXBILLINGCODEID1: (00000000)\r\n%%QZXBILLINGCODESTR1: (" +
        std::string(32, ' ') +
        ")\r\n"
        "%%QZXBILLINGCODEID2: (00000000)\r\n%%QZXBILLINGCODESTR2: (" +
        std::string(32, ' ') +
        ")\r\n"
        "%%QZXBILLINGCODEID3: (00000000)\r\n%%QZXBILLINGCODESTR3: (" +
        std::string(32, ' ') + ")\r\n";
    const std::string client = "%%QZXCLIENTJOBID: (" + std::string(80, ' ') + ")\r\n";
    const char* const kBilling = "*QZXSpecialOption *QZBillingCode: \"True\"\n";
    const char* const kClient = "*QZXSpecialOption *QZClientJobID: \"True\"\n";
    struct Case {
        const char* name;
        std::string extra;
        std::string block;
    };
    // In these cases the UTF-8 comment carries the value after the last bar, or the whole value; a
    // value of 2 writes no line.
    const Case cases[] = {
        {"bill-none", "", ""},
        {"bill-code", kBilling, billing},
        {"bill-client", kClient, client},
        {"bill-utf8-31", "*QZXSpecialOption *QZUTF8_Version: \"1|3\"\n", "%%QZUTF8_Version: 3\r\n"},
        {"bill-utf8-14", "*QZXSpecialOption *QZUTF8_Version: \"4|1\"\n", "%%QZUTF8_Version: 1\r\n"},
        {"bill-utf8-4", "*QZXSpecialOption *QZUTF8_Version: \"4\"\n", "%%QZUTF8_Version: 4\r\n"},
        {"bill-utf8-2", "*QZXSpecialOption *QZUTF8_Version: \"2\"\n", ""},
        {"bill-all", std::string(kClient) + kBilling + "*QZXSpecialOption *QZUTF8_Version: \"3\"\n",
         billing + client + "%%QZUTF8_Version: 3\r\n"},
    };
    const std::string driverLine = "%%QZXDriver\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job(c.name, c.extra, false);
        ASSERT_NE(job.Enable()->GetDriverState(), nullptr);
        const std::string comments = job.Inject(PSINJECT_COMMENTS);
        const std::size_t at = comments.find(driverLine);
        ASSERT_NE(at, std::string::npos) << comments;
        // The block follows the driver line; the setting comments after it
        // never start with these names.
        std::string block;
        // Gathers the run of lines with these prefixes right after the driver line; it stops at
        // the first other line or at a text without CRLF.
        for (std::size_t line = at + driverLine.size(); line < comments.size();) {
            const std::size_t end = comments.find("\r\n", line);
            if (end == std::string::npos) break;
            const std::string text = comments.substr(line, end + 2 - line);
            if (text.rfind("%%QZXBILLINGCODE", 0) != 0 && text.rfind("%%QZXCLIENTJOBID", 0) != 0 &&
                text.rfind("%%QZUTF8_Version", 0) != 0) {
                break;
            }
            block += text;
            line = end + 2;
        }
        EXPECT_EQ(block, c.block);
    }
}

TEST(Injection, TheWatermarkIsBuiltBeforeThePointsThatWriteIt) {
    // The watermark takes part in the job's PostScript as a note of the
    // plug-in's own list.
    Job job("watermark", "*%QZXUI_QZXJobNote *QZ_WatermarkStr/Watermark: 2048: Watermarks\n",
            false);
    OemPDev* state = job.Enable();
    ASSERT_NE(state->GetDriverState(), nullptr);
    // A watermark note whose value is a comma-separated list ending in a font and a text.
    ASSERT_TRUE(
        job.SetNote(QZ_PROP_WATERMARKSTR, u"10,20,255,128,1,5,6,7,450,9,10,48,Helvetica,DRAFT"));
    EXPECT_NE(job.Inject(PSINJECT_BEGINSETUP).find("userdict /QZXWaterMark"), std::string::npos);
    // The page setup comes between setup and showpage, in the order the driver injects them.
    job.Inject(PSINJECT_BEGINPAGESETUP);
    EXPECT_NE(job.Inject(PSINJECT_SHOWPAGE).find("userdict /QZXWaterMark get exec\r\n"),
              std::string::npos);
    // A point without handler prepares nothing and writes nothing.
    EXPECT_EQ(job.Inject(PSINJECT_PAGENUMBER), "");
}

// A spool stream that takes only part of a write, or answers a failure: every
// text write says so, and so does the end of the setup.
TEST(Injection, AWriteTheSpoolTakesOnlyInPartIsAFailure) {
    Job job("partial", "", false);
    OemPDev* state = job.Enable();
    ASSERT_NE(state->GetDriverState(), nullptr);
    // Made directly on the state, so its writers can be called one by one.
    CommandProcessor processor(state);
    struct Case {
        const char* what;
        DWORD accept;
        HRESULT answer;
        bool whole;
    };
    // The line "%%Line\r\n" has 8 bytes, so taking 7 is one short; the formatted line "%%N-Up:
    // 1\r\n" has 11 bytes, so every limit below that is partial too.
    const Case cases[] = {
        {"all of it", ~DWORD{0}, S_OK, true},
        {"nothing", 0, S_OK, false},
        {"one byte", 1, S_OK, false},
        {"all but one byte", 7, S_OK, false},
        {"all of it, answering a failure", ~DWORD{0}, E_FAIL, false},
    };
    for (const Case& c : cases) {
        job.driver.accept = c.accept;
        job.driver.answer = c.answer;
        EXPECT_EQ(processor.WriteText(&job.devobj, "%%Line\r\n"), c.whole) << c.what;
        EXPECT_EQ(processor.WriteWideText(&job.devobj, u"%%Line\r\n"), c.whole) << c.what;
        EXPECT_EQ(processor.WriteFormat(&job.devobj, u"%%%%N-Up: %d\r\n", 1), c.whole) << c.what;
        // The end of the setup reports failure as 0 when one of its writes is not taken whole.
        EXPECT_EQ(state->Command(&job.devobj, PSINJECT_ENDSETUP) != 0, c.whole) << c.what;
    }
}

// A setting's comment is one line in either form: CR, LF and every other line
// break become one blank each, in the wide form as in the narrow one, and the
// wide one stays one line once narrowed for the spool stream.
TEST(Injection, CommentsLoseEveryLineBreakInBothForms) {
    struct Case {
        std::u16string wide;
        std::u16string expected;
    };
    // CR and LF each become one blank, so CRLF becomes two; VT, FF, NEL, the line and paragraph
    // separators, FS, GS, RS, tab and DEL become blanks as well, while accented letters are kept.
    const Case cases[] = {
        {u"a\rb", u"a b"},
        {u"a\nb", u"a b"},
        {u"a\r\nb", u"a  b"},
        {u"a\vb\fc", u"a b c"},
        {u"a\u0085b", u"a b"},
        {u"a\u2028b", u"a b"},
        {u"a\u2029b", u"a b"},
        {u"a\x1c\x1d\x1e", u"a   "},
        {u"\ta\x7f", u" a "},
        {u"%%EOF\r\nshowpage", u"%%EOF  showpage"},
        {u"\u00e9t\u00e9", u"\u00e9t\u00e9"},
    };
    for (const Case& c : cases) {
        const std::u16string wide = CommentValue(c.wide);
        EXPECT_EQ(wide, c.expected) << platform::Utf16ToUtf8(c.wide);
        // The narrow form of the same text, as the narrow call would give it.
        const std::string narrow = CommentValue(platform::Utf16ToUtf8(c.wide));
        EXPECT_EQ(narrow.find_first_of("\r\n\v\f"), std::string::npos)
            << platform::Utf16ToUtf8(c.wide);
        const std::string spooled = platform::Utf16ToUtf8(wide);
        EXPECT_EQ(spooled.find_first_of("\r\n\v\f"), std::string::npos)
            << platform::Utf16ToUtf8(c.wide);
    }
}

TEST(Injection, AModuleBlockIsEndedWithinItsOwnSize) {
    Job job("oemblock", "", true);
    OemPDev* state = job.Enable();
    ASSERT_NE(state->GetDriverState(), nullptr);
    CommandProcessor processor(state);
    // Kind 99 of the sample module asks for more than it fills and ends
    // nothing.
    processor.WriteOemBuffer(&job.devobj, 99);
    // The spool holds only the fill character, or nothing: no byte beyond the asked size went out.
    EXPECT_EQ(job.driver.spool.find_first_not_of('X'), std::string::npos);
    job.driver.spool.clear();
    // A well-behaved block goes out whole, as the module gives it.
    std::string expected;
    {
        const settings::OEMInterfaceLock oem(
            settings::GetOEMManager(job.ModulePath(u".OEM").c_str()));
        ASSERT_TRUE(oem);
        std::size_t size = 0;
        // A first call without buffer asks the size; a second fills a buffer of that size, cut
        // below at its first NUL.
        ASSERT_EQ(oem->CallGetBuffer(0, 1, u"Zarna PS", 1, nullptr, &size), 0);
        expected.assign(size, '\0');
        char* buffer = expected.data();
        ASSERT_EQ(oem->CallGetBuffer(0, 1, u"Zarna PS", 1, &buffer, &size), 0);
        expected.resize(std::char_traits<char>::length(expected.c_str()));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(processor.WriteOemBuffer(&job.devobj, 1));
    EXPECT_EQ(job.driver.spool, expected);
    // Kind 7 gives no block, and the write says so.
    EXPECT_FALSE(processor.WriteOemBuffer(&job.devobj, 7));
}

// Memory that runs out inside the plug-in ends at its edge: the hook, the
// COM method and the export fail as the driver expects, and the job goes on
// once memory is back.
TEST(Edges, RunningOutOfMemoryFailsTheCallAndThrowsNothing) {
    Job job("edges", "", false);
    ASSERT_NE(job.Enable(), nullptr);
    const auto startDoc = reinterpret_cast<PFN_DrvStartDoc>(HookTable()[16].pfn);
    // Made on the stack with its count at 1; it is never released, and its destructor runs at the
    // end of the test.
    IQzxPS plugin;
    char16_t name[] = u"Payroll";
    DWORD result = ERROR_SUCCESS;
    // Not null at first, so the check after the block shows DllGetClassObject cleared it.
    void* factory = &result;
    {
        // Within this block every allocation fails.
        const model::testing::AllocationAllowance none(0);
        EXPECT_EQ(startDoc(&job.surface, name, 1), FALSE);
        // Command's guard answers -1, which the method turns into E_FAIL.
        EXPECT_EQ(plugin.Command(&job.devobj, PSINJECT_BEGINSETUP, nullptr, 0, &result), E_FAIL);
        EXPECT_EQ(DllGetClassObject(CLSID_OEMRENDER, IID_IClassFactory, &factory), E_OUTOFMEMORY);
    }
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(startDoc(&job.surface, name, 1), TRUE);
    EXPECT_EQ(plugin.Command(&job.devobj, PSINJECT_BEGINSETUP, nullptr, 0, &result), S_OK);
}

// A DevMode answer that runs out of memory gives the PPD's configuration
// back: another thread takes it at once.
TEST(Edges, ADevModeThatRunsOutGivesTheConfigurationBack) {
    Job job("edges-devmode", "", false);
    const std::u16string ppd = job.ModulePath(u".PPD");
    IQzxPS plugin;
    OEMDMPARAM param{};
    param.cbSize = sizeof param;
    param.hPrinter = job.devobj.hPrinter;
    HRESULT hr = E_FAIL;
    // The allowance grows by 1 up to 500, then by an eighth of itself, e.g. 500, 562, 632, until
    // DevMode succeeds or 100000 is passed.
    for (long allowed = 0; hr != S_OK && allowed < 100000;
         allowed += allowed < 500 ? 1 : allowed / 8) {
        SCOPED_TRACE(allowed);
        {
            const model::testing::AllocationAllowance limit(allowed);
            // OEMDM_SIZE asks only for the size of the private block.
            hr = plugin.DevMode(OEMDM_SIZE, &param);
        }
        // After each try another thread must get the PPD's configuration within 30 seconds,
        // showing the failed answer did not keep it.
        auto other = std::async(std::launch::async, [&] {
            const model::CfgHold hold(ppd.c_str());
            return hold.Get() != nullptr;
        });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(other.get());
    }
    // Some allowance below the limit let the answer succeed.
    EXPECT_EQ(hr, S_OK);
}

}  // namespace
}  // namespace psrender
