// The context of a plug-in call: the printer's three texts from the spooler
// and the reference held on the core driver.
#include "model/callcontext.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/print/spooler.h"

namespace model {
namespace {

// Counts references without ever deleting, so the test can watch a holder take one and give it
// back.
class FakeCore : public IPrintCoreUI2 {
  public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Starts at 1 for the test's own reference.
    ULONG refs = 1;
};

// Registers the printer with the spooler and opens a handle to it. The destructor closes the
// handle and removes the printer, so a later test can register the same name again.
struct Printer {
    HANDLE handle = nullptr;
    std::u16string name;
    explicit Printer(const platform::PrinterSetup& setup) : name(setup.name) {
        EXPECT_TRUE(platform::AddPrinter(setup));
        EXPECT_TRUE(OpenPrinterW(name.data(), &handle, nullptr));
    }
    ~Printer() {
        ClosePrinter(handle);
        platform::RemovePrinter(name);
    }
};

platform::PrinterSetup ZarnaPrinter(const char16_t* name) {
    platform::PrinterSetup setup;
    setup.name = name;
    setup.driver = u"Zarna PS";
    setup.port = u"LPT1:";
    // These three paths and the driver name are the texts the first test expects the context to
    // give back.
    setup.dataFile = u"C:\\drivers\\QZXZARNA.PPD";
    setup.configFile = u"C:\\drivers\\PS5UI.DLL";
    setup.driverPath = u"C:\\drivers\\PSCRIPT5.DLL";
    return setup;
}

TEST(CallContext, ThePrinterGivesItsPpdConfigurationFileAndDriverName) {
    Printer printer(ZarnaPrinter(u"Zarna One"));
    FakeCore core;
    {
        // Holding the core takes a reference, 1 to 2. Leaving the scope gives it back, which is
        // checked after the block.
        GeneralInfo<IPrintCoreUI2> info(printer.handle, &core);
        EXPECT_EQ(core.refs, 2u);
        ASSERT_NE(info.GetDataFile(), nullptr);
        EXPECT_EQ(std::u16string(info.GetDataFile()), u"C:\\drivers\\QZXZARNA.PPD");
        ASSERT_NE(info.GetConfigFile(), nullptr);
        EXPECT_EQ(std::u16string(info.GetConfigFile()), u"C:\\drivers\\PS5UI.DLL");
        ASSERT_NE(info.GetDriverName(), nullptr);
        EXPECT_EQ(std::u16string(info.GetDriverName()), u"Zarna PS");
        EXPECT_EQ(info.GetPrinter(), printer.handle);
        EXPECT_EQ(info.GetCore(), &core);
    }
    EXPECT_EQ(core.refs, 1u);

    // The cast pointer is only a recognisable value; the test just compares what comes back.
    DevmodeInfo<IPrintOemDriverPS> devmode(printer.handle, nullptr,
                                           reinterpret_cast<OEMDMPARAM*>(&core));
    EXPECT_EQ(devmode.GetParam(), reinterpret_cast<OEMDMPARAM*>(&core));
    EXPECT_NE(devmode.GetDataFile(), nullptr);
}

TEST(CallContext, NoPrinterOrAPathTooLongLeavesTheTextsEmpty) {
    GeneralInfo<IPrintCoreUI2> none(nullptr, nullptr);
    EXPECT_EQ(none.GetDataFile(), nullptr);
    EXPECT_EQ(none.GetConfigFile(), nullptr);
    EXPECT_EQ(none.GetDriverName(), nullptr);

    // A path that does not fit is refused whole, never cut into another path.
    platform::PrinterSetup setup = ZarnaPrinter(u"Zarna Long");
    // 3 + 256 + 4 = 263 characters. Only the data file is refused; the configuration file is still
    // read.
    setup.dataFile = u"C:\\" + std::u16string(256, u'p') + u".PPD";
    Printer printer(setup);
    GeneralInfo<IPrintCoreUI2> info(printer.handle, nullptr);
    EXPECT_EQ(info.GetDataFile(), nullptr);
    EXPECT_NE(info.GetConfigFile(), nullptr);
}

}  // namespace
}  // namespace model
