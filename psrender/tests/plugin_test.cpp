// The rendering plug-in as the driver meets it: the real module loaded, its
// class factory and plug-in object, and devices of the sample model driven
// through the hook table and the injection points by a small driver double.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "peers/coredriver/coredriver_double.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/module.h"
#include "platform/print/oemps.h"
#include "platform/print/spooler.h"
#include "psrender/tests/driver_options.h"

namespace {

namespace fs = std::filesystem;

// The module, loaded once for the whole test program.
const peers::PluginModule& KWPSR() {
    static const peers::PluginModule plugin = peers::LoadPluginModule(QZX_KWPSR);
    return plugin;
}

IClassFactory* Factory() {
    void* factory = nullptr;
    if (KWPSR().getClassObject == nullptr ||
        KWPSR().getClassObject(CLSID_OEMRENDER, IID_IClassFactory, &factory) != S_OK) {
        return nullptr;
    }
    return static_cast<IClassFactory*>(factory);
}

IPrintOemPS* NewPlugin() {
    IClassFactory* factory = Factory();
    if (factory == nullptr) return nullptr;
    void* object = nullptr;
    factory->CreateInstance(nullptr, IID_IPrintOemPS, &object);
    factory->Release();
    return static_cast<IPrintOemPS*>(object);
}

TEST(PluginEntry, ExportsOnlyItsTwoFunctionsAndServesItsOwnClass) {
    ASSERT_NE(KWPSR().getClassObject, nullptr);
    ASSERT_NE(KWPSR().canUnloadNow, nullptr);
    EXPECT_EQ(GetProcAddress(KWPSR().module, "_ZN8psrender10HookTableEv"), nullptr);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(KWPSR().getClassObject(CLSID_OEMUI, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(KWPSR().getClassObject(CLSID_OEMRENDER, IID_IPrintOemPS, &object), E_NOINTERFACE);
    EXPECT_EQ(KWPSR().canUnloadNow(), S_OK);
}

TEST(PluginEntry, ObjectsAndLocksKeepTheModuleLoaded) {
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(KWPSR().canUnloadNow(), S_OK);
    EXPECT_EQ(
        factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IPrintOemPS, &object),
        CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemPS, &object), S_OK);
    auto* plugin = static_cast<IPrintOemPS*>(object);
    EXPECT_EQ(KWPSR().canUnloadNow(), S_FALSE);
    EXPECT_EQ(plugin->AddRef(), 2u);
    EXPECT_EQ(plugin->Release(), 1u);
    EXPECT_EQ(plugin->Release(), 0u);
    EXPECT_EQ(KWPSR().canUnloadNow(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(KWPSR().canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(KWPSR().canUnloadNow(), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST(PluginEntry, GetInfoAnswers) {
    IPrintOemPS* plugin = NewPlugin();
    ASSERT_NE(plugin, nullptr);
    struct Case {
        DWORD mode;
        DWORD size;
        HRESULT hr;
        DWORD error;  // when failing
        DWORD needed;
        DWORD value;
    };
    const Case cases[] = {
        {OEMGI_GETSIGNATURE, 4, S_OK, 0, 4, 0x515A5849},
        {OEMGI_GETVERSION, 8, S_OK, 0, 4, 1},
        {OEMGI_GETSIGNATURE, 3, E_FAIL, ERROR_INSUFFICIENT_BUFFER, 77, 0},
        {OEMGI_GETINTERFACEVERSION, 64, E_FAIL, ERROR_INVALID_PARAMETER, 77, 0},
        {OEMGI_GETPUBLISHERINFO, 4, E_FAIL, ERROR_NOT_SUPPORTED, 0, 0},
        {9, 4, E_FAIL, ERROR_INVALID_PARAMETER, 77, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        BYTE buffer[64] = {};
        DWORD needed = 77;
        SetLastError(0);
        EXPECT_EQ(plugin->GetInfo(c.mode, buffer, c.size, &needed), c.hr);
        EXPECT_EQ(needed, c.needed);
        if (c.hr == S_OK) {
            DWORD value = 0;
            std::memcpy(&value, buffer, 4);
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    DWORD value = 0;
    SetLastError(0);
    EXPECT_EQ(plugin->GetInfo(OEMGI_GETSIGNATURE, &value, 4, nullptr), E_FAIL);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    plugin->Release();
}

// ---- devices of the sample model -------------------------------------------

// The core driver around the plug-in: its service interface (the current
// option of each feature, the job's spool stream per device) and its own DDI
// functions, which record their calls.
class DriverDouble : public psrender::testing::DriverOptions {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!(iid == IID_IUnknown) && !(iid == IID_IPrintOemDriverPS)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IPrintOemDriverPS*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT DrvWriteSpoolBuf(LPVOID devobj, LPVOID buffer, DWORD size, DWORD* written) override {
        spool[devobj].append(static_cast<const char*>(buffer), size);
        *written = size;
        return S_OK;
    }

    ULONG refs = 1;
    std::map<void*, std::string> spool;
};

std::vector<std::string> g_driverCalls;

BOOL DriverBitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*,
                  BRUSHOBJ*, POINTL*, ROP4 rop4) {
    g_driverCalls.push_back("BitBlt " + std::to_string(rop4));
    return 7;
}
BOOL DriverStartDoc(SURFOBJ*, LPWSTR name, DWORD job) {
    g_driverCalls.push_back("StartDoc " + std::string(name != nullptr ? "named" : "unnamed") + " " +
                            std::to_string(job));
    return TRUE;
}
BOOL DriverSendPage(SURFOBJ*) {
    g_driverCalls.push_back("SendPage");
    return TRUE;
}

DRVFN g_driverFunctions[] = {
    {INDEX_DrvBitBlt, reinterpret_cast<PFN>(&DriverBitBlt)},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(&DriverStartDoc)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(&DriverSendPage)},
    // Only the last entry of an index counts.
    {INDEX_DrvBitBlt, reinterpret_cast<PFN>(&DriverBitBlt)},
};
DRVENABLEDATA g_driverTable = {DDI_DRIVER_VERSION_NT5, 4, g_driverFunctions};

// The sample model's files in a folder of the test's root, the modules
// beside the PPD only where asked. Files already there are kept: a module the
// process has loaded must not be overwritten under its mapping.
std::string SampleFolder(bool withModules) {
    const std::string folder =
        platform::PlatformRoot() + (withModules ? "/drv-modules" : "/drv-plain");
    fs::create_directories(folder);
    for (const char* file : {"QZXZARNA.PPD", "QZXFONTS.INC", "QZXZARNA.LAN"})
        fs::copy_file(std::string(QZX_SAMPLE_DIR) + "/" + file, folder + "/" + file,
                      fs::copy_options::skip_existing);
    if (withModules) {
        for (const char* file : {"QZXZARNA.OEM", "QZXZARNA.UAT"})
            fs::copy_file(std::string(QZX_SAMPLE_DIR) + "/" + file, folder + "/" + file,
                          fs::copy_options::skip_existing);
    }
    return folder;
}

class Printer {
  public:
    explicit Printer(const std::u16string& name, const std::string& ppd) : name_(name) {
        platform::PrinterSetup setup;
        setup.name = name;
        setup.driver = u"Zarna PS";
        setup.port = u"LPT1:";
        setup.dataFile = platform::Utf8ToUtf16(ppd);
        setup.configFile = u"PS5UI.DLL";
        setup.driverPath = u"PSCRIPT5.DLL";
        EXPECT_TRUE(platform::AddPrinter(setup));
        EXPECT_TRUE(OpenPrinterW(name_.data(), &handle_, nullptr));
    }
    ~Printer() {
        ClosePrinter(handle_);
        platform::RemovePrinter(name_);
    }
    HANDLE handle() const { return handle_; }
    std::u16string& name() { return name_; }

  private:
    std::u16string name_;
    HANDLE handle_ = nullptr;
};

// One device context: the job's private block from the plug-in's own
// defaults, the device object and the surface the hooks are called with.
struct Device {
    std::vector<BYTE> block;
    DEVMODEW publicDM{};
    DEVOBJ devobj{};
    SURFOBJ surface{};
    DEVINFO devinfo{};
};

class PluginDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        g_driverCalls.clear();
        plugin_ = NewPlugin();
        ASSERT_NE(plugin_, nullptr);
        ASSERT_EQ(plugin_->PublishDriverInterface(&driver_), S_OK);
        DRVENABLEDATA hooks{};
        ASSERT_EQ(plugin_->EnableDriver(DDI_DRIVER_VERSION_NT5, sizeof hooks, &hooks), S_OK);
        EXPECT_EQ(hooks.iDriverVersion, PRINTER_OEMINTF_VERSION);
        ASSERT_EQ(hooks.c, 27u);
        for (ULONG i = 0; i < hooks.c; ++i) hooks_[hooks.pdrvfn[i].iFunc] = hooks.pdrvfn[i].pfn;
    }
    void TearDown() override {
        if (plugin_ == nullptr) return;
        plugin_->DisableDriver();
        plugin_->Release();
        EXPECT_EQ(driver_.refs, 1u);
    }

    // The private block as the driver asks the plug-in for it.
    std::vector<BYTE> DefaultBlock(HANDLE printer) {
        OEMDMPARAM param{};
        param.cbSize = sizeof param;
        param.hPrinter = printer;
        if (plugin_->DevMode(OEMDM_SIZE, &param) != S_OK) return {};
        std::vector<BYTE> block(param.cbBufSize);
        param.pOEMDMOut = block.data();
        if (plugin_->DevMode(OEMDM_DEFAULT, &param) != S_OK) return {};
        return block;
    }

    void Enable(Device& device, Printer& printer, bool withBlock = true) {
        if (withBlock && device.block.empty()) device.block = DefaultBlock(printer.handle());
        device.devobj.dwSize = sizeof(DEVOBJ);
        device.devobj.hPrinter = printer.handle();
        device.devobj.pOEMDM = device.block.empty() ? nullptr : device.block.data();
        if (device.publicDM.dmSize == 0) {
            device.publicDM.dmSize = sizeof(DEVMODEW);
            device.publicDM.dmFields = DM_ORIENTATION;
            device.publicDM.dmOrientation = DMORIENT_PORTRAIT;
        }
        device.devobj.pPublicDM = &device.publicDM;
        device.surface.dhpdev = reinterpret_cast<DHPDEV>(&device.devobj);
        PDEVOEM state = nullptr;
        ASSERT_EQ(
            plugin_->EnablePDEV(&device.devobj, printer.name().data(), 0, nullptr, 0, nullptr,
                                sizeof device.devinfo, &device.devinfo, &g_driverTable, &state),
            S_OK);
        EXPECT_EQ(device.devinfo.flGraphicsCaps & GCAPS_DONTJOURNAL, GCAPS_DONTJOURNAL);
        device.devobj.pdevOEM = state;
    }
    void Disable(Device& device) { EXPECT_EQ(plugin_->DisablePDEV(&device.devobj), S_OK); }

    template <class Fn>
    Fn Hook(ULONG index) {
        return reinterpret_cast<Fn>(hooks_.at(index));
    }
    BOOL StartDoc(Device& device, const char16_t* name) {
        std::u16string text = name != nullptr ? name : u"";
        return Hook<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(
            &device.surface, name != nullptr ? text.data() : nullptr, 12);
    }
    // The text written at one injection point and the result reported.
    std::string Inject(Device& device, DWORD index, DWORD* result = nullptr,
                       HRESULT* hr = nullptr) {
        std::string& spool = driver_.spool[&device.devobj];
        const std::size_t before = spool.size();
        DWORD answer = 99;
        const HRESULT got = plugin_->Command(&device.devobj, index, nullptr, 0, &answer);
        if (result != nullptr) *result = answer;
        if (hr != nullptr) *hr = got;
        return spool.substr(before);
    }

    IPrintOemPS* plugin_ = nullptr;
    DriverDouble driver_;
    std::map<ULONG, PFN> hooks_;
};

TEST(PluginEntry, TheFirstPublishedDriverInterfaceIsKept) {
    // An object that is no driver: the query fails and nothing is kept.
    struct NotADriver : IUnknown {
        HRESULT QueryInterface(REFIID, void** object) override {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
    } stranger;
    DriverDouble first;
    DriverDouble second;
    IPrintOemPS* plugin = NewPlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->PublishDriverInterface(&stranger), E_NOINTERFACE);
    EXPECT_EQ(plugin->PublishDriverInterface(&first), S_OK);
    EXPECT_EQ(plugin->PublishDriverInterface(&second), S_OK);
    EXPECT_EQ(first.refs, 2u);
    EXPECT_EQ(second.refs, 1u);
    EXPECT_EQ(plugin->DisableDriver(), S_OK);
    EXPECT_EQ(first.refs, 1u);
    // Released with the object when DisableDriver did not come.
    EXPECT_EQ(plugin->PublishDriverInterface(&second), S_OK);
    EXPECT_EQ(plugin->Release(), 0u);
    EXPECT_EQ(second.refs, 1u);
}

TEST_F(PluginDevice, TheJobCommentsOpenWithTitleNUpAndDriverLines) {
    Printer printer(u"Zarna", SampleFolder(true) + "/QZXZARNA.PPD");
    Device device;
    Enable(device, printer);
    EXPECT_EQ(StartDoc(device, u"Report"), TRUE);
    DWORD result = 99;
    HRESULT hr = E_FAIL;
    const std::string comments = Inject(device, PSINJECT_COMMENTS, &result, &hr);
    EXPECT_EQ(comments.rfind("%%QZTitle: Report\r\n%%N-Up: 1\r\n%%QZXDriver\r\n", 0), 0u)
        << comments;
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(result, ERROR_NOT_SUPPORTED);  // the driver's own comments stay
    // Every feature text ends its line, so each %%BeginFeature opens one.
    const std::string setup = Inject(device, PSINJECT_BEGINSETUP, &result);
    EXPECT_EQ(result, ERROR_NOT_SUPPORTED);
    for (std::size_t at = setup.find("%%BeginFeature"); at != std::string::npos;
         at = setup.find("%%BeginFeature", at + 1)) {
        EXPECT_TRUE(at == 0 || setup[at - 1] == '\n') << setup.substr(0, at);
    }
    EXPECT_NE(setup.find("%%BeginFeature: *QZSourceAppType PSRENDER_TESTS\r\n  %%EmptyOption\r\n"
                         "%%EndFeature\r\n"),
              std::string::npos);
    EXPECT_EQ(Inject(device, PSINJECT_ENDSETUP, &result),
              "%%EndZarnaPreparse1: True\r\n"
              "/YKXPPDInsertionComplete where { pop YKXPPDInsertionComplete } if\r\n");
    EXPECT_EQ(result, ERROR_SUCCESS);
    Disable(device);
}

TEST_F(PluginDevice, ControlCharactersOfTheDocumentNameNeverReachTheJob) {
    Printer printer(u"Zarna", SampleFolder(true) + "/QZXZARNA.PPD");
    Device device;
    Enable(device, printer);
    ASSERT_EQ(StartDoc(device, u"Q3\r\nerasepage showpage\n%%EOF\x01"), TRUE);
    const std::string comments = Inject(device, PSINJECT_COMMENTS);
    EXPECT_EQ(comments.rfind("%%QZTitle: Q3  erasepage showpage %%EOF \r\n%%N-Up: 1\r\n", 0), 0u)
        << comments;
    Disable(device);
}

TEST_F(PluginDevice, UnhandledPointsWriteNothingAndReportNotSupported) {
    Printer printer(u"Zarna", SampleFolder(false) + "/QZXZARNA.PPD");
    Device device;
    Enable(device, printer);
    for (DWORD index : {PSINJECT_PAGENUMBER, PSINJECT_BEGINSTREAM, PSINJECT_ORIENTATION,
                        PSINJECT_ENDPAGECOMMENTS, PSINJECT_VMRESTORE, DWORD{500}}) {
        SCOPED_TRACE(index);
        DWORD result = 0;
        HRESULT hr = E_FAIL;
        EXPECT_EQ(Inject(device, index, &result, &hr), "");
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(result, ERROR_NOT_SUPPORTED);
    }
    // Without a device state at all.
    DEVOBJ bare{};
    DWORD result = 0;
    EXPECT_EQ(plugin_->Command(&bare, PSINJECT_COMMENTS, nullptr, 0, &result), S_OK);
    EXPECT_EQ(result, ERROR_NOT_SUPPORTED);
    Disable(device);
}

TEST_F(PluginDevice, HooksForwardToTheDriverOnlyForTheirOwnDevices) {
    Printer printer(u"Zarna", SampleFolder(false) + "/QZXZARNA.PPD");
    Device device;
    Enable(device, printer);
    const auto bitBlt = Hook<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
    EXPECT_EQ(bitBlt(&device.surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, 42),
              7);
    // A device without the plug-in's state, and one without the function.
    DEVOBJ foreign{};
    SURFOBJ foreignSurface{};
    foreignSurface.dhpdev = reinterpret_cast<DHPDEV>(&foreign);
    EXPECT_EQ(bitBlt(&foreignSurface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, 43),
              FALSE);
    EXPECT_EQ(bitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, 44),
              FALSE);
    EXPECT_EQ(Hook<PFN_DrvStartPage>(INDEX_DrvStartPage)(&device.surface), FALSE);
    const auto realize = Hook<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush);
    EXPECT_EQ(realize(nullptr, &device.surface, nullptr, nullptr, nullptr, 0), TRUE);
    EXPECT_EQ(realize(nullptr, &foreignSurface, nullptr, nullptr, nullptr, 0), FALSE);
    EXPECT_EQ(Hook<PFN_DrvSendPage>(INDEX_DrvSendPage)(&device.surface), TRUE);

    EXPECT_EQ(StartDoc(device, u"First"), TRUE);
    EXPECT_EQ(StartDoc(device, nullptr), TRUE);
    EXPECT_EQ(g_driverCalls, (std::vector<std::string>{"BitBlt 42", "SendPage", "StartDoc named 12",
                                                       "StartDoc unnamed 12"}));
    EXPECT_EQ(driver_.spool[&device.devobj], "");
    EXPECT_EQ(Inject(device, PSINJECT_COMMENTS).rfind("%%QZTitle: First\r\n", 0), 0u);
    Disable(device);
}

TEST_F(PluginDevice, ResetCarriesTheJobStateAndDevicesKeepTheirOwn) {
    Printer printer(u"Zarna", SampleFolder(false) + "/QZXZARNA.PPD");
    Device first;
    Device other;
    Enable(first, printer);
    Enable(other, printer);
    ASSERT_EQ(StartDoc(first, u"Letters"), TRUE);
    ASSERT_EQ(StartDoc(other, u"Invoices"), TRUE);
    Inject(first, PSINJECT_BEGINPAGESETUP);
    Inject(first, PSINJECT_BEGINPAGESETUP);

    Device reset;
    Enable(reset, printer);
    EXPECT_EQ(plugin_->ResetPDEV(&first.devobj, &reset.devobj), S_OK);
    Disable(first);
    EXPECT_EQ(Inject(reset, PSINJECT_COMMENTS).rfind("%%QZTitle: Letters\r\n", 0), 0u);
    EXPECT_EQ(Inject(other, PSINJECT_COMMENTS).rfind("%%QZTitle: Invoices\r\n", 0), 0u);
    // A missing side copies nothing and still succeeds.
    EXPECT_EQ(plugin_->ResetPDEV(nullptr, &reset.devobj), S_OK);
    Disable(reset);
    Disable(other);
}

TEST_F(PluginDevice, ADamagedOrForeignPrivateBlockFallsBackToTheDefaults) {
    Printer printer(u"Zarna", SampleFolder(false) + "/QZXZARNA.PPD");
    Device plain;
    Enable(plain, printer);
    ASSERT_EQ(StartDoc(plain, u"Doc"), TRUE);
    const std::string expected = Inject(plain, PSINJECT_BEGINSETUP);
    Disable(plain);

    for (int damage : {0, 1, 2}) {
        SCOPED_TRACE(damage);
        Device device;
        device.block = DefaultBlock(printer.handle());
        ASSERT_GT(device.block.size(), 20u);
        if (damage == 0) device.block[device.block.size() - 1] ^= 0x5A;  // checksum fails
        if (damage == 1) device.block[12] ^= 0xFF;                       // checksum field
        if (damage == 2) device.block.resize(device.block.size() - 4);   // size disagrees
        if (damage == 2) device.block[0] = static_cast<BYTE>(device.block.size());
        Enable(device, printer);
        ASSERT_EQ(StartDoc(device, u"Doc"), TRUE);
        EXPECT_EQ(Inject(device, PSINJECT_BEGINSETUP), expected);
        Disable(device);

        // The driver's merge of such a block gives the defaults.
        OEMDMPARAM param{};
        param.cbSize = sizeof param;
        param.hPrinter = printer.handle();
        std::vector<BYTE> out(DefaultBlock(printer.handle()).size());
        param.pOEMDMIn = device.block.data();
        param.pOEMDMOut = out.data();
        param.cbBufSize = static_cast<DWORD>(out.size());
        EXPECT_EQ(plugin_->DevMode(OEMDM_MERGE, &param), S_OK);
        EXPECT_EQ(out, DefaultBlock(printer.handle()));
    }
}

TEST_F(PluginDevice, WithoutConfigurationAJobWithThePluginsBlockDoesNotStart) {
    Printer model(u"Zarna", SampleFolder(false) + "/QZXZARNA.PPD");
    const std::vector<BYTE> block = DefaultBlock(model.handle());
    Printer printer(u"Lost", platform::PlatformRoot() + "/nowhere/LOST.PPD");
    Device withBlock;
    withBlock.block = block;
    Enable(withBlock, printer);
    SetLastError(0);
    EXPECT_EQ(StartDoc(withBlock, u"Secret"), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_TRUE(g_driverCalls.empty());
    Device without;
    Enable(without, printer, false);
    EXPECT_EQ(StartDoc(without, u"Plain"), TRUE);
    DWORD result = 0;
    EXPECT_EQ(Inject(without, PSINJECT_COMMENTS, &result), "");
    EXPECT_EQ(result, ERROR_NOT_SUPPORTED);
    Disable(withBlock);
    Disable(without);
}

}  // namespace
