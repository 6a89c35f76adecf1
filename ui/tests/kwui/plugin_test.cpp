// The UI plug-in as the driver meets it: the real module loaded, its class
// factory and plug-in object, the answers of its slots, and its own
// resources.
#include <gtest/gtest.h>

#include <string>

#include "peers/coredriver/coredriver_double.h"
#include "platform/base/text.h"
#include "platform/kernel/module.h"
#include "platform/print/events.h"
#include "platform/print/oemui.h"

namespace {

// The module, loaded once for the whole test program.
const peers::PluginModule& KWUI() {
    // Function-local static, so the module is loaded on the first call and every later test gets
    // the same PluginModule; the module-wide state that canUnloadNow reports therefore carries
    // from one test to the next in the same program.
    static const peers::PluginModule plugin = peers::LoadPluginModule(QZX_KWUI);
    return plugin;
}

// Returns a new plug-in object, or null when the module has no getClassObject or refuses the UI
// class. The factory is released straight after CreateInstance, so the caller holds the object's
// only reference and must Release it. The result of CreateInstance is not checked; the pointer
// returned is whatever it left in object, null if it wrote nothing.
IPrintOemUI2* NewPlugin() {
    void* factory = nullptr;
    if (KWUI().getClassObject == nullptr ||
        KWUI().getClassObject(CLSID_OEMUI, IID_IClassFactory, &factory) != S_OK) {
        return nullptr;
    }
    void* object = nullptr;
    static_cast<IClassFactory*>(factory)->CreateInstance(nullptr, IID_IPrintOemUI2, &object);
    static_cast<IClassFactory*>(factory)->Release();
    return static_cast<IPrintOemUI2*>(object);
}

// A core driver that answers for its UI interface.
class CoreUI : public peers::CoreUIDouble {
  public:
    // Hands out this object as IPrintCoreUI2 and adds a reference, which is how the plug-in gets a
    // core it can keep. Any other interface, and a null out pointer, go to the double's own
    // QueryInterface.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object != nullptr && iid == IID_IPrintCoreUI2) {
            *object = static_cast<IPrintCoreUI2*>(this);
            AddRef();
            return S_OK;
        }
        return CoreUIDouble::QueryInterface(iid, object);
    }
};

TEST(KwuiModule, ExportsItsEntriesAndServesOnlyTheUIClass) {
    ASSERT_NE(KWUI().getClassObject, nullptr);
    ASSERT_NE(KWUI().canUnloadNow, nullptr);
    // DllMain must be exported, while the second, C++ symbol must not be visible from the module.
    EXPECT_NE(GetProcAddress(KWUI().module, "DllMain"), nullptr);
    EXPECT_EQ(GetProcAddress(KWUI().module, "_ZN2ui16PropSheetsInfoD0Ev"), nullptr);
    // The out pointer starts non-null so the next check proves that a refused class writes null
    // into it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(KWUI().getClassObject(CLSID_OEMRENDER, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // No object has been made yet, so the module says it may be unloaded.
    EXPECT_EQ(KWUI().canUnloadNow(), S_OK);
}

TEST(KwuiModule, CarriesItsVersionTextAndImages) {
    char16_t text[32] = {};
    // LoadStringW returns the number of characters copied without the terminator, so 10 is the
    // length of the version text; the buffer of 32 leaves room.
    EXPECT_EQ(LoadStringW(KWUI().module, 4716, text, 32), 10);
    EXPECT_EQ(platform::Utf16ToUtf8(text), "4.42.097.0");
    // Each resource is looked up by id and type, and the id is streamed into a failure message so
    // a missing one is named.
    for (WORD id : {101, 118, 3640})
        EXPECT_NE(FindResourceW(KWUI().module, MAKEINTRESOURCEW(id), u"PNG"), nullptr) << id;
    for (WORD id : {101, 102, 3097})
        EXPECT_NE(FindResourceW(KWUI().module, MAKEINTRESOURCEW(id), RT_BITMAP), nullptr) << id;
}

TEST(KwuiObject, InterfacesSlotsAndTheCoreReference) {
    IPrintOemUI2* plugin = NewPlugin();
    ASSERT_NE(plugin, nullptr);
    // A live object keeps the module from unloading until its last Release.
    EXPECT_EQ(KWUI().canUnloadNow(), S_FALSE);
    struct Query {
        const IID* iid;
        HRESULT hr;
    };
    for (const Query& q :
         {Query{&IID_IUnknown, S_OK}, Query{&IID_IPrintOemUI2, S_OK}, Query{&IID_IPrintOemUI, S_OK},
          Query{&IID_IPrintOemCommon, E_NOINTERFACE}, Query{&IID_IPrintOemPS, E_NOINTERFACE}}) {
        // Starts non-null so a refused query is seen to clear it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(plugin->QueryInterface(*q.iid, &out), q.hr);
        if (q.hr == S_OK) {
            // All three accepted interfaces give back the same pointer and add a reference,
            // dropped at once, so the count stays at one for the final Release.
            EXPECT_EQ(out, static_cast<void*>(plugin));
            plugin->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    for (DWORD mode : {0u, 1u, 2u, 3u})
        EXPECT_EQ(plugin->HideStandardUI(mode), mode == 1 || mode == 2 ? S_OK : E_NOTIMPL) << mode;
    DWORD result = 0;
    INT escape = 0;
    EXPECT_EQ(plugin->CommonUIProp(1, nullptr), E_NOTIMPL);
    EXPECT_EQ(plugin->DevQueryPrintEx(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(plugin->DeviceCapabilities(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                         &result),
              E_NOTIMPL);
    EXPECT_EQ(plugin->UpgradePrinter(1, nullptr), E_NOTIMPL);
    EXPECT_EQ(
        plugin->QueryColorProfile(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
        E_NOTIMPL);
    EXPECT_EQ(plugin->FontInstallerDlgProc(nullptr, 0, 0, 0), E_NOTIMPL);
    EXPECT_EQ(plugin->UpdateExternalFonts(nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(plugin->QueryJobAttributes(nullptr, nullptr, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(plugin->DocumentEvent(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, &escape),
              E_NOTIMPL);
    // The spooler's events reach their handlers: a printer that cannot be
    // opened, and driver information of level 1, which carries no PPD.
    char16_t missing[] = u"No Such Printer";
    EXPECT_EQ(plugin->PrinterEvent(missing, PRINTER_EVENT_INITIALIZE, 0, 0), S_FALSE);
    DRIVER_INFO_1W level1{};
    EXPECT_EQ(plugin->DriverEvent(DRIVER_EVENT_INITIALIZE, 1, reinterpret_cast<BYTE*>(&level1), 0),
              S_FALSE);

    DWORD signature = 0;
    DWORD needed = 0;
    // needed is passed but not checked; only the call's result and the signature value are.
    EXPECT_EQ(plugin->GetInfo(OEMGI_GETSIGNATURE, &signature, sizeof signature, &needed), S_OK);
    EXPECT_EQ(signature, 0x515A5849u);

    // A sheet request before the core is published, with a bad header.
    PROPSHEETUI_INFO info{};
    // With no core published yet and this header, both sheet calls answer E_FAIL.
    info.Version = 0x0200;
    EXPECT_EQ(plugin->DocumentPropertySheets(&info, 0), E_FAIL);
    EXPECT_EQ(plugin->DevicePropertySheets(&info, 0), E_FAIL);

    CoreUI core;
    // The double starts with one reference of its own; publishing makes it 2, and a second publish
    // of the same core leaves it at 2, so the plug-in keeps at most one reference to it.
    EXPECT_EQ(plugin->PublishDriverInterface(&core), S_OK);
    EXPECT_EQ(core.refs, 2u);
    EXPECT_EQ(plugin->PublishDriverInterface(&core), S_OK);  // kept once
    EXPECT_EQ(core.refs, 2u);
    // The last Release destroys the object, and the core's count falling back to 1 shows that
    // destruction released the kept core.
    EXPECT_EQ(plugin->Release(), 0u);
    EXPECT_EQ(core.refs, 1u);
    EXPECT_EQ(KWUI().canUnloadNow(), S_OK);
}

TEST(KwuiObject, NoCoreIsNotKept) {
    IPrintOemUI2* plugin = NewPlugin();
    ASSERT_NE(plugin, nullptr);
    // A null core is refused with E_FAIL, and the object still releases to zero without one.
    EXPECT_EQ(plugin->PublishDriverInterface(nullptr), E_FAIL);
    EXPECT_EQ(plugin->Release(), 0u);
}

}  // namespace
