/*
 * Drives a rendering plug-in through one print job the way the core PostScript driver would. Print
 * opens the printer and reads its PPD, then settles the core options: the PPD's defaults first,
 * then the job's DEVMODE, then the job's overrides. It gets the plug-in object from the class
 * factory and hands it Impl as the driver's service interface. It then builds and enables a device
 * and sends the DDI calls through the plug-in's hook table or the host's own functions. Those
 * functions reach the shared JobState only through the SURFOBJ, and write PostScript through a
 * PsJobWriter that calls the plug-in's Command at each injection point.
 */
#include "peers/pshost/host.h"

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "model/callcontext.h"
#include "peers/coredriver/coreppd.h"
#include "peers/coredriver/jobdevmode.h"
#include "peers/coredriver/pluginmodule.h"
#include "peers/pshost/ddicast.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/print/spooler.h"

namespace peers {
namespace {

// The core driver's own features, in the order their code goes into the setup.
const char* const kCoreFeatures[] = {"InputSlot", "PageSize", "Duplex", "Collate", "Resolution"};

// The job's stream and the parts of the job every device of it shares.
struct JobState {
    // Points at the caller's string only while Print runs; outside a job it is null, so
    // DrvWriteSpoolBuf refuses writes.
    std::string* out = nullptr;
    // Set just before DrvStartDoc and reset by Print's cleanup; the DDI functions return FALSE
    // while it is null.
    std::unique_ptr<PsJobWriter> writer;
    PsDocument document;
};

}  // namespace

// The host's side of everything: the service interface it publishes, its DDI
// functions and the devices.
struct PsDriverHost::Impl : public IPrintOemDriverPS {
    // Answers only IUnknown and IPrintOemDriverPS; the out pointer is cleared first, so a refused
    // caller sees null.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IPrintOemDriverPS)) return E_NOINTERFACE;
        *object = static_cast<IPrintOemDriverPS*>(this);
        AddRef();
        return S_OK;
    }
    // The host owns this object; the count only shows the plug-in's references.
    ULONG AddRef() override { return ++refs; }
    // Reaching zero deletes nothing; the object lives as long as the host does.
    ULONG Release() override { return --refs; }

    // Each request is logged before the lookup, so AskedFeatures also lists features the host does
    // not know. The answer is the option with its NUL: "A4" needs 3 bytes. A smaller buffer gets
    // E_OUTOFMEMORY, with needed already set so the caller can retry.
    HRESULT DrvGetDriverSetting(LPVOID pdriverobj, LPCSTR feature, LPVOID output, DWORD size,
                                DWORD* needed, DWORD* optionsReturned) override {
        if (pdriverobj == nullptr || feature == nullptr || needed == nullptr) return E_INVALIDARG;
        asked.emplace_back(feature);
        auto f = options.find(feature);
        if (f == options.end()) return E_FAIL;
        *needed = static_cast<DWORD>(f->second.size() + 1);
        if (output == nullptr || size < *needed) return E_OUTOFMEMORY;
        std::memcpy(output, f->second.c_str(), f->second.size() + 1);
        if (optionsReturned != nullptr) *optionsReturned = 1;
        return S_OK;
    }

    HRESULT DrvWriteSpoolBuf(LPVOID pdevobj, LPVOID buffer, DWORD size, DWORD* written) override {
        if (pdevobj == nullptr || (buffer == nullptr && size != 0) || job.out == nullptr)
            return E_INVALIDARG;
        // Whatever the plug-in writes lands at the current end of the job, between the writer's
        // own output.
        job.out->append(static_cast<const char*>(buffer), size);
        if (written != nullptr) *written = size;
        return S_OK;
    }

    ULONG refs = 0;
    PsDriverHost* host = nullptr;
    IPrintOemPS* plugin = nullptr;
    DRVENABLEDATA hooks{};
    // Feature to chosen option, refilled by each Print from the PPD's defaults and the job's
    // overrides.
    std::map<std::string, std::string> options;
    std::vector<std::string> asked;
    JobState job;
};

namespace {

// One device context: the device object the plug-in sees first, so that a
// DEVOBJ pointer leads back to it.
class Device {
  public:
    // devobj is the first member and Device has standard layout, so the address handed to the
    // plug-in is also the Device's address.
    DEVOBJ devobj{};
    PsDriverHost::Impl* impl = nullptr;
    DEVMODEW publicDM{};
    std::vector<std::uint8_t> privateDM;
    SURFOBJ surface{};
    bool landscape = false;
    bool enabled = false;

    // dhpdev is set by Print to &devobj, which From turns back into the Device that holds it.
    static Device* From(SURFOBJ* pso) {
        return pso ? reinterpret_cast<Device*>(pso->dhpdev) : nullptr;
    }
};
// The cast in From relies on the first member sharing the object's address, which standard layout
// guarantees.
static_assert(std::is_standard_layout_v<Device>);

PsJobWriter* WriterOf(SURFOBJ* pso) {
    Device* d = Device::From(pso);
    // Null when there is no device or no job writer, which makes every DDI function below fail.
    return d && d->impl->job.writer ? d->impl->job.writer.get() : nullptr;
}

// The host's own DDI functions: what the plug-in's hooks forward to.
BOOL HostStartDoc(SURFOBJ* pso, LPWSTR, DWORD) {
    Device* d = Device::From(pso);
    if (!d || !d->impl->job.writer) return FALSE;
    // Opens the document from the PsDocument that Print filled before calling DrvStartDoc.
    d->impl->job.writer->StartDoc(d->impl->job.document);
    return TRUE;
}

BOOL HostStartPage(SURFOBJ* pso) {
    PsJobWriter* w = WriterOf(pso);
    if (!w) return FALSE;
    w->StartPage();
    return TRUE;
}

BOOL HostSendPage(SURFOBJ* pso) {
    PsJobWriter* w = WriterOf(pso);
    if (!w) return FALSE;
    w->SendPage();
    return TRUE;
}

BOOL HostEndDoc(SURFOBJ* pso, FLONG) {
    PsJobWriter* w = WriterOf(pso);
    if (!w) return FALSE;
    w->EndDoc();
    return TRUE;
}

// Device units are points from the page's upper left corner.
double PsY(SURFOBJ* pso, LONG y) {
    // The surface's height is in points, so on a surface 792 high the device y 96 becomes 696 from
    // the bottom.
    return static_cast<double>(pso->sizlBitmap.cy) - static_cast<double>(y);
}

BOOL HostTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*,
                 BRUSHOBJ*, POINTL* origin, MIX) {
    PsJobWriter* w = WriterOf(pso);
    if (!w || !pstro || !origin) return FALSE;
    const std::u16string text(pstro->pwszOrg ? pstro->pwszOrg : u"", pstro->cGlyphs);
    // The background rectangle's height stands for the font size: Print's 72..96 gives 24, and an
    // empty or inverted rectangle falls back to 12.
    const LONG size = pstro->rclBkGround.bottom - pstro->rclBkGround.top;
    std::string latin;
    // Characters below 0x100 are kept as single Latin-1 bytes; any other becomes '?'.
    for (char16_t c : text) latin += c < 0x100 ? static_cast<char>(c) : '?';
    w->Text(origin->x, PsY(pso, origin->y), size > 0 ? size : 12, latin);
    return TRUE;
}

BOOL HostFillPath(SURFOBJ* pso, PATHOBJ*, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX, FLONG) {
    PsJobWriter* w = WriterOf(pso);
    if (!w || !pco || !pbo) return FALSE;
    // The clip bounds, not the path, give the rectangle, passed as its lower left corner and its
    // size.
    const RECTL& r = pco->rclBounds;
    // The low byte is red, then green, then blue: Print's 0x0000A0FF fills with red 1.0, green
    // 160/255 and blue 0.
    const ULONG c = pbo->iSolidColor;
    w->Fill(r.left, PsY(pso, r.bottom), r.right - r.left, r.bottom - r.top, (c & 0xFF) / 255.0,
            ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
    return TRUE;
}

BOOL HostBitBlt(SURFOBJ* pso, SURFOBJ* src, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL* target, POINTL*,
                POINTL*, BRUSHOBJ*, POINTL*, ROP4) {
    PsJobWriter* w = WriterOf(pso);
    // Only an 8-bit source with pixels is drawn; anything else returns FALSE.
    if (!w || !src || !target || src->iBitmapFormat != BMF_8BPP || !src->pvScan0) return FALSE;
    const int columns = src->sizlBitmap.cx;
    const int rows = src->sizlBitmap.cy;
    std::vector<std::uint8_t> samples;
    samples.reserve(static_cast<std::size_t>(columns) * rows);
    for (int y = 0; y < rows; ++y) {
        // Rows start lDelta bytes apart, but only columns bytes of each are taken, so any row
        // padding is dropped and the samples are packed top row first.
        const auto* line = static_cast<const std::uint8_t*>(src->pvScan0) + y * src->lDelta;
        samples.insert(samples.end(), line, line + columns);
    }
    w->Image(target->left, PsY(pso, target->bottom), target->right - target->left,
             target->bottom - target->top, columns, rows, samples);
    return TRUE;
}

// Realization keeps nothing, since HostFillPath reads the colour straight from iSolidColor.
BOOL HostRealizeBrush(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
    return TRUE;
}

// Handed to the plug-in's EnablePDEV as the driver's own functions, and searched by Route when the
// plug-in hooks no entry for an index.
DRVFN kHostFunctions[] = {
    {INDEX_DrvStartDoc, ToPfn(&HostStartDoc)}, {INDEX_DrvStartPage, ToPfn(&HostStartPage)},
    {INDEX_DrvSendPage, ToPfn(&HostSendPage)}, {INDEX_DrvEndDoc, ToPfn(&HostEndDoc)},
    {INDEX_DrvTextOut, ToPfn(&HostTextOut)},   {INDEX_DrvFillPath, ToPfn(&HostFillPath)},
    {INDEX_DrvBitBlt, ToPfn(&HostBitBlt)},     {INDEX_DrvRealizeBrush, ToPfn(&HostRealizeBrush)},
};

}  // namespace

namespace {

// A temporary platform root, removed with everything in it when the process
// ends.
class TemporaryRoot {
  public:
    TemporaryRoot() {
        char name[] = "/tmp/qzx-root-XXXXXX";
        // mkdtemp fills in the Xs in place; on failure path_ stays empty, which
        // InstallPrinterInNewRoot reports as false.
        if (::mkdtemp(name) != nullptr) path_ = name;
    }
    ~TemporaryRoot() {
        std::error_code ignored;
        // The error_code form keeps the destructor from throwing.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

bool InstallPrinterInNewRoot(const std::u16string& printer, const std::u16string& ppd) {
    // Static, so every call shares one root, made on the first call and removed at exit; setenv
    // points the process at it again on each call.
    static const TemporaryRoot root;
    if (root.Path().empty() || ::setenv(platform::kRootVariable, root.Path().c_str(), 1) != 0)
        return false;
    platform::PrinterSetup setup;
    setup.name = printer;
    setup.driver = u"QZX Zarna PS";
    setup.port = u"FILE:";
    // The PPD becomes the driver data file that Print later reads through GetDataFile.
    setup.dataFile = ppd;
    return platform::AddPrinter(setup);
}

PsDriverHost::PsDriverHost() : impl_(std::make_unique<Impl>()) {
    impl_->host = this;
}

PsDriverHost::~PsDriverHost() {
    Unload();
}

void PsDriverHost::Unload() {
    UnloadPluginModule(module_);
    module_ = nullptr;
}

const std::vector<std::string>& PsDriverHost::AskedFeatures() const {
    return impl_->asked;
}

// Joins the text of every Command call made at this point, in job order; a page-level point yields
// one piece per page.
std::string PsDriverHost::InjectedAt(DWORD point) const {
    std::string text;
    for (const HostCall& call : calls_)
        if (call.name == "Command" && call.point == point) text += call.written;
    return text;
}

bool PsDriverHost::Load(const std::u16string& pluginPath) {
    // The previous library is let go first, even if the new load then fails.
    Unload();
    module_ = LoadPluginModule(pluginPath, &error_);
    return module_ != nullptr;
}

namespace {

// Calls a DDI function through the plug-in's hook when it hooks the index,
// else the host's own.
template <class Fn>
Fn Route(const DRVENABLEDATA& hooks, bool usePlugin, ULONG index) {
    // The plug-in's table is searched only when the job uses the plug-in, and its first matching
    // entry wins. Each index Print asks for is in kHostFunctions, so those lookups always find a
    // function.
    if (usePlugin && hooks.pdrvfn != nullptr) {
        for (ULONG i = 0; i < hooks.c; ++i)
            if (hooks.pdrvfn[i].iFunc == index) return FromPfn<Fn>(hooks.pdrvfn[i].pfn);
    }
    for (const DRVFN& f : kHostFunctions)
        if (f.iFunc == index) return FromPfn<Fn>(f.pfn);
    return nullptr;
}

}  // namespace

bool PsDriverHost::Print(const HostJob& job, std::string* ps) {
    // Each job starts with empty calls and error text, so Calls and Error describe only this job.
    error_.clear();
    calls_.clear();
    Impl& impl = *impl_;
    const bool usePlugin = !job.withoutPlugin;
    // Stores the failed step and returns false, so each "return fail(...)" ends Print while the
    // guards declared so far clean up.
    auto fail = [&](const std::string& what) {
        error_ = what;
        return false;
    };
    auto record = [&](const std::string& name, HRESULT hr, DWORD result = 0) {
        calls_.push_back({name, 0, hr, result, {}});
    };

    // The printer and its PPD.
    HANDLE printer = nullptr;
    std::u16string printerName = job.printer;
    // OpenPrinterW takes a non-const name, hence the copy.
    if (!OpenPrinterW(printerName.data(), &printer, nullptr)) return fail("no such printer");
    // Declared right after the open, so every later return closes the printer.
    struct ClosePrinterAtEnd {
        HANDLE h;
        ~ClosePrinterAtEnd() { ClosePrinter(h); }
    } closer{printer};
    CorePpd ppd;
    {
        model::GeneralInfo<IPrintOemDriverPS> call(printer, nullptr);
        if (!ReadCorePpd(call.GetDataFile(), &ppd)) return fail("the printer's PPD cannot be read");
    }
    impl.options.clear();
    impl.asked.clear();
    // The job's DEVMODE, when it is whole: its public fields, the core
    // driver's options it carries and the plug-in's block.
    JobDevmode given;
    const bool fromDevmode = ReadJobDevmode(job.devmode, &given);
    // Later writes win: a PPD default is replaced by the DEVMODE's option, then by the job's
    // option, each only if the PPD offers it.
    for (const auto& [feature, info] : ppd.features) impl.options[feature] = info.defaultOption;
    // An option the PPD does not offer (a page size stored for another
    // model, say) leaves the feature as it was, as the driver's own option
    // checks do: the job never goes without the feature's code.
    auto take = [&](const std::string& feature, const std::string& option) {
        if (CoreTakesOption(ppd, feature, option)) impl.options[feature] = option;
    };
    if (fromDevmode)
        for (const auto& [feature, option] : given.coreOptions) take(feature, option);
    for (const auto& [feature, option] : job.coreOptions) take(feature, option);
    const auto customSize = impl.options.find("%CustomPageSize");
    const CorePage page =
        CorePageOf(ppd, impl.options["PageSize"],
                   customSize != impl.options.end() ? &customSize->second : nullptr);

    // The plug-in's object, the service interface, its signature.
    IPrintOemPS* plugin = nullptr;
    // It holds a reference to the variable, not its value, so the object assigned later is
    // released at the end. Being declared before disabler, it runs after it, so Release follows
    // DisableDriver.
    struct ReleaseAtEnd {
        IPrintOemPS*& p;
        ~ReleaseAtEnd() {
            if (p) p->Release();
        }
    } releaser{plugin};
    if (usePlugin) {
        if (module_ == nullptr) return fail("no plug-in loaded");
        auto getClass =
            reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(module_, "DllGetClassObject"));
        IClassFactory* factory = nullptr;
        HRESULT hr =
            getClass(CLSID_OEMRENDER, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        record("DllGetClassObject", hr);
        if (FAILED(hr) || factory == nullptr) return fail("no class factory");
        hr = factory->CreateInstance(nullptr, IID_IPrintOemPS, reinterpret_cast<void**>(&plugin));
        // The factory is released at once; the plug-in object does not depend on it here.
        factory->Release();
        record("CreateInstance", hr);
        if (FAILED(hr) || plugin == nullptr) return fail("no plug-in object");
        // The plug-in gets the service interface before any other call, so it can ask for settings
        // from then on.
        hr = plugin->PublishDriverInterface(static_cast<IPrintOemDriverPS*>(&impl));
        record("PublishDriverInterface", hr);
        if (FAILED(hr)) return fail("the plug-in refused the driver interface");
        DWORD signature = 0;
        DWORD needed = 0;
        hr = plugin->GetInfo(OEMGI_GETSIGNATURE, &signature, sizeof signature, &needed);
        // The signature is only recorded, never compared.
        record("GetInfo", hr, signature);
        if (FAILED(hr)) return fail("no signature");
    }
    // Stays null for a job without the plug-in.
    impl.plugin = plugin;

    // A device: its public DEVMODE from the job's (when it is whole) and the
    // plug-in's private block: size, defaults, merged with the job's block.
    auto makeDevice = [&](Device& d, bool landscape, bool fromJob) -> bool {
        // Each call starts from fresh defaults, so a reused Device carries nothing over; the reset
        // device passes fromJob false and ignores the job's DEVMODE.
        d.impl = &impl;
        d.publicDM = DEVMODEW{};
        d.publicDM.dmSize = sizeof(DEVMODEW);
        d.publicDM.dmSpecVersion = 0x0401;
        d.publicDM.dmFields = DM_ORIENTATION | DM_COPIES;
        d.publicDM.dmOrientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        d.publicDM.dmCopies = 1;
        // A damaged DEVMODE leaves the defaults standing.
        const bool useJob = fromJob && fromDevmode;
        // The job's orientation is taken only when its field bit is set and the value is portrait
        // or landscape; any other value leaves the requested one.
        if (useJob && (given.publicDM.dmFields & DM_ORIENTATION) &&
            (given.publicDM.dmOrientation == DMORIENT_PORTRAIT ||
             given.publicDM.dmOrientation == DMORIENT_LANDSCAPE))
            d.publicDM.dmOrientation = given.publicDM.dmOrientation;
        d.landscape = d.publicDM.dmOrientation == DMORIENT_LANDSCAPE;
        d.devobj.dwSize = sizeof(DEVOBJ);
        d.devobj.hPrinter = printer;
        d.devobj.hOEM = module_;
        d.devobj.pPublicDM = &d.publicDM;
        SetDevmodePaper(page, &d.publicDM);
        if (plugin != nullptr) {
            OEMDMPARAM param{};
            param.cbSize = sizeof param;
            param.pdriverobj = &d.devobj;
            param.hPrinter = printer;
            param.hModule = module_;
            param.pPublicDMIn = &d.publicDM;
            param.pPublicDMOut = &d.publicDM;
            // The order is SIZE, then DEFAULT, then MERGE: the size fixes the buffer, the defaults
            // fill it, and the merge lays the job's block over them. A size smaller than the extra
            // header fails the device.
            HRESULT hr = plugin->DevMode(OEMDM_SIZE, &param);
            record("DevMode SIZE", hr, param.cbBufSize);
            if (FAILED(hr) || param.cbBufSize < sizeof(OEM_DMEXTRAHEADER)) return false;
            d.privateDM.assign(param.cbBufSize, 0);
            param.pOEMDMOut = d.privateDM.data();
            hr = plugin->DevMode(OEMDM_DEFAULT, &param);
            record("DevMode DEFAULT", hr, param.cbBufSize);
            if (FAILED(hr)) return false;
            if (useJob && !given.pluginBlock.empty()) {
                // The block is merged from a copy, so the plug-in gets its own buffer to read
                // from.
                std::vector<std::uint8_t> in = given.pluginBlock;
                param.pOEMDMIn = in.data();
                // DEFAULT may change cbBufSize, so it is set back to the block's size before the
                // merge.
                param.cbBufSize = static_cast<DWORD>(d.privateDM.size());
                hr = plugin->DevMode(OEMDM_MERGE, &param);
                record("DevMode MERGE", hr, param.cbBufSize);
                // A block the plug-in cannot merge leaves its defaults.
            }
            d.devobj.pOEMDM = d.privateDM.data();
            d.publicDM.dmDriverExtra = static_cast<WORD>(d.privateDM.size());
        }
        // Page sizes are in points and rounded; landscape swaps them, so a 612 by 792 page gives a
        // 792 by 612 surface.
        const LONG width = std::lround(page.width);
        const LONG height = std::lround(page.height);
        // This link is what lets every host DDI function find its Device and the job.
        d.surface.dhpdev = reinterpret_cast<DHPDEV>(&d.devobj);
        d.surface.iType = STYPE_DEVICE;
        d.surface.sizlBitmap = d.landscape ? SIZEL{height, width} : SIZEL{width, height};
        return true;
    };

    DRVENABLEDATA own{DDI_DRIVER_VERSION_NT5, static_cast<ULONG>(std::size(kHostFunctions)),
                      kHostFunctions};
    auto enable = [&](Device& d) -> bool {
        // Without a plug-in there is nothing to enable, and the device counts as ready.
        if (plugin == nullptr) return true;
        GDIINFO gdi{};
        gdi.ulTechnology = DT_RASPRINTER;
        gdi.ulHorzRes = static_cast<ULONG>(d.surface.sizlBitmap.cx);
        gdi.ulVertRes = static_cast<ULONG>(d.surface.sizlBitmap.cy);
        // At 72 dots per inch one device unit is one point, which is what PsY and the page sizes
        // assume.
        gdi.ulLogPixelsX = gdi.ulLogPixelsY = 72;
        DEVINFO info{};
        PDEVOEM state = nullptr;
        const HRESULT hr = plugin->EnablePDEV(&d.devobj, printerName.data(), 0, nullptr, sizeof gdi,
                                              &gdi, sizeof info, &info, &own, &state);
        record("EnablePDEV", hr, info.flGraphicsCaps);
        // The state is kept even on failure, but enabled stays false, so disable will not call
        // DisablePDEV for it.
        d.devobj.pdevOEM = state;
        d.enabled = SUCCEEDED(hr);
        return d.enabled;
    };
    auto disable = [&](Device& d) {
        // Only enabled devices are disabled, so the cleanup may call this for both slots,
        // including the unused second one.
        if (plugin != nullptr && d.enabled) record("DisablePDEV", plugin->DisablePDEV(&d.devobj));
        d.enabled = false;
    };

    // The first device's DEVMODE, then the hook table, then the device.
    auto devices = std::make_unique<Device[]>(2);
    // The array never moves, so after a reset both devices keep their addresses while the plug-in
    // still holds the old one.
    Device* device = &devices[0];
    if (!makeDevice(*device, job.landscape, true)) return fail("the private DEVMODE block failed");
    // Cleared so that a job without a plug-in, or a failed EnableDriver, leaves no hooks from an
    // earlier job.
    impl.hooks = DRVENABLEDATA{};
    if (plugin != nullptr) {
        const HRESULT hr =
            plugin->EnableDriver(PRINTER_OEMINTF_VERSION, sizeof(DRVENABLEDATA), &impl.hooks);
        record("EnableDriver", hr, impl.hooks.c);
        if (FAILED(hr)) return fail("EnableDriver failed");
    }
    if (!enable(*device)) return fail("EnablePDEV failed");
    // Declared once the first device is enabled. On every later return it disables the devices,
    // calls DisableDriver, drops the writer and clears out, which ends DrvWriteSpoolBuf's writes.
    struct DisableAtEnd {
        std::function<void()> f;
        ~DisableAtEnd() { f(); }
    } disabler{[&] {
        disable(devices[0]);
        disable(devices[1]);
        if (plugin != nullptr) record("DisableDriver", plugin->DisableDriver());
        impl.job.writer.reset();
        impl.job.out = nullptr;
    }};

    // The job: the writer asks the plug-in at each injection point.
    ps->clear();
    // Set before the writer exists, so writes the plug-in makes during Command reach ps.
    impl.job.out = ps;
    impl.job.document = PsDocument{};
    impl.job.document.title = platform::Utf16ToUtf8(job.documentName);
    impl.job.document.creator = "QZX PostScript driver host";
    impl.job.document.forUser = "clerk";
    impl.job.document.creationDate = "D:20261215000000";
    impl.job.document.landscape = device->landscape;
    // The document always takes portrait sizes: a 792 by 612 landscape surface is recorded as 612
    // wide and 792 high.
    const SIZEL portrait = device->landscape
                               ? SIZEL{device->surface.sizlBitmap.cy, device->surface.sizlBitmap.cx}
                               : device->surface.sizlBitmap;
    impl.job.document.width = portrait.cx;
    impl.job.document.height = portrait.cy;
    // Only levels 2 and 3 are taken; any other value leaves the document's own level.
    if (const auto level = impl.options.find("%OutputPSLevel");
        level != impl.options.end() && (level->second == "2" || level->second == "3"))
        impl.job.document.languageLevel = level->second[0] - '0';
    for (const char* feature : kCoreFeatures) {
        // A custom size sends its values, separated by spaces, ahead of the PPD's custom code,
        // which takes them from the stack.
        if (page.custom && std::string(feature) == "PageSize") {
            // The PPD's invocation takes the size's values from the stack.
            std::string values;
            for (const double value : page.values)
                values += (values.empty() ? "" : " ") + PsNumber(value, 4);
            impl.job.document.features.push_back(
                {"*CustomPageSize", "True", values + "\r\n" + ppd.custom.code});
            continue;
        }
        const auto f = ppd.features.find(feature);
        // Features the PPD lacks, or options without code, are skipped, and the rest keep
        // kCoreFeatures' order.
        if (f == ppd.features.end()) continue;
        const std::string& option = impl.options[feature];
        const auto code = f->second.codes.find(option);
        if (code == f->second.codes.end()) continue;
        impl.job.document.features.push_back({std::string("*") + feature, option, code->second});
    }
    // The printer's installed options follow, those whose choice has code.
    for (const auto& [feature, info] : ppd.features) {
        if (!info.installable) continue;
        const std::string& option = impl.options[feature];
        const auto code = info.codes.find(option);
        // Installed options with empty code add nothing to the setup and are left out.
        if (code == info.codes.end() || code->second.empty()) continue;
        impl.job.document.features.push_back({"*" + feature, option, code->second});
    }
    // The lambda captures device by reference, so after a reset Command receives the new device.
    // The text written during the call is whatever ps gained past its former size. Only S_OK-class
    // results with ERROR_SUCCESS count as success.
    impl.job.writer = std::make_unique<PsJobWriter>(*ps, [&](DWORD point) {
        if (plugin == nullptr) return false;
        const std::size_t before = ps->size();
        DWORD result = 0;
        const HRESULT hr = plugin->Command(&device->devobj, point, nullptr, 0, &result);
        calls_.push_back({"Command", point, hr, result, ps->substr(before)});
        return SUCCEEDED(hr) && result == ERROR_SUCCESS;
    });

    // The routes are chosen once, after EnableDriver has filled the hooks, and serve the reset
    // device as well.
    auto startDoc = Route<PFN_DrvStartDoc>(impl.hooks, usePlugin, INDEX_DrvStartDoc);
    auto startPage = Route<PFN_DrvStartPage>(impl.hooks, usePlugin, INDEX_DrvStartPage);
    auto sendPage = Route<PFN_DrvSendPage>(impl.hooks, usePlugin, INDEX_DrvSendPage);
    auto endDoc = Route<PFN_DrvEndDoc>(impl.hooks, usePlugin, INDEX_DrvEndDoc);
    auto textOut = Route<PFN_DrvTextOut>(impl.hooks, usePlugin, INDEX_DrvTextOut);
    auto fillPath = Route<PFN_DrvFillPath>(impl.hooks, usePlugin, INDEX_DrvFillPath);
    auto bitBlt = Route<PFN_DrvBitBlt>(impl.hooks, usePlugin, INDEX_DrvBitBlt);
    auto realize = Route<PFN_DrvRealizeBrush>(impl.hooks, usePlugin, INDEX_DrvRealizeBrush);

    std::u16string docName = job.documentName;
    const BOOL started =
        startDoc(&device->surface, job.nullDocumentName ? nullptr : docName.data(), 1);
    record("DrvStartDoc", started ? S_OK : E_FAIL, started);
    if (!started) return fail("the document was refused at DrvStartDoc");

    // An 8-bit grey ramp for the image.
    std::vector<std::uint8_t> ramp(32 * 16);
    // Each of the 16 rows ramps the same way, from 0 in column 0 to 248 in column 31.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>((i % 32) * 8);
    for (int page = 1; page <= job.pages; ++page) {
        SURFOBJ* s = &device->surface;
        record("DrvStartPage", startPage(s) ? S_OK : E_FAIL);
        // Only the page number's last digit is shown, so page 12 shows 2; the name is cut to 40
        // characters.
        std::u16string line = u"Page " +
                              std::u16string(1, static_cast<char16_t>(u'0' + page % 10)) + u" of " +
                              job.documentName.substr(0, 40);
        STROBJ text{};
        text.cGlyphs = static_cast<ULONG>(line.size());
        text.pwszOrg = line.data();
        // The 72..96 rectangle gives HostTextOut a size of 24, with the baseline at y 96.
        text.rclBkGround = RECTL{72, 72, 400, 96};
        POINTL origin{72, 96};
        record("DrvTextOut", textOut(s, &text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     &origin, 0x0D0D)
                                 ? S_OK
                                 : E_FAIL);
        BRUSHOBJ brush{0x0000A0FFu, nullptr, 0};
        // The brush is realized before the fill that uses it.
        record("DrvRealizeBrush", realize(&brush, s, nullptr, nullptr, nullptr, 0) ? S_OK : E_FAIL);
        CLIPOBJ clip{};
        // A rectangle 200 wide and 100 high, from x 72 and y 120.
        clip.rclBounds = RECTL{72, 120, 272, 220};
        PATHOBJ path{};
        POINTL brushOrigin{0, 0};
        record("DrvFillPath",
               fillPath(s, &path, &clip, &brush, &brushOrigin, 0x0D0D, 0) ? S_OK : E_FAIL);
        SURFOBJ image{};
        image.sizlBitmap = SIZEL{32, 16};
        image.iBitmapFormat = BMF_8BPP;
        image.pvScan0 = ramp.data();
        image.lDelta = 32;
        // A 256 by 128 target stretches the 32 by 16 image eightfold each way.
        RECTL target{72, 240, 328, 368};
        record("DrvBitBlt", bitBlt(s, &image, nullptr, nullptr, nullptr, &target, nullptr, nullptr,
                                   nullptr, nullptr, 0xCCCC)
                                ? S_OK
                                : E_FAIL);
        record("DrvSendPage", sendPage(s) ? S_OK : E_FAIL);

        // A reset never follows the last page. The new device is enabled before ResetPDEV hands it
        // the old device's state, and the old one is disabled only after that; the writer then
        // takes the new orientation.
        if (page == job.resetAfterPage && page < job.pages) {
            // The application resets its DEVMODE: a new device in the other
            // orientation takes over the job's state.
            Device& next = devices[1];
            if (!makeDevice(next, !device->landscape, false) || !enable(next))
                return fail("the reset device could not be enabled");
            if (plugin != nullptr)
                record("ResetPDEV", plugin->ResetPDEV(&device->devobj, &next.devobj));
            disable(*device);
            device = &next;
            impl.job.writer->SetLandscape(device->landscape);
        }
    }
    // The document ends on the current device, which is the reset one if a reset happened.
    const BOOL ended = endDoc(&device->surface, 0);
    record("DrvEndDoc", ended ? S_OK : E_FAIL);
    return ended ? true : fail("DrvEndDoc failed");
}

}  // namespace peers
