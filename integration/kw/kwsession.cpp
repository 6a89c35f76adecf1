/*
 * Loads the kw2 library, binds its exports into a table and drives one job-settings session per
 * page. OpenUI begins the session and shows the library's interface with a prepared copy of the
 * settings, and SaveUI reads the edited pairs back into the caches. TQM can also be started from
 * the same file; StartTQM waits, up to a time set in the registry, for TQM to report ready before
 * TQM's callbacks replace two job-control entries. The flags loaded_, sessionOpen_, uiUp_ and
 * tqmStarted_ record how far setup got, and UnloadLibrary, CloseUI and StopTQM undo just those
 * steps. Only one interface exists at a time, counted under the KWManager lock.
 */
#include "integration/kw/kwsession.h"

#include <cstring>

#include "integration/kw/kwjobcontrol.h"
#include "integration/kw/kwpictures.h"
#include "integration/kw/kwtqm.h"
#include "integration/kw/kwwatermark.h"
#include "integration/kwpath.h"
#include "integration/portinfo.h"
#include "model/entryguard.h"
#include "model/keytable.h"
#include "platform/base/locale.h"
#include "platform/base/text.h"
#include "platform/base/wstr.h"
#include "platform/kernel/file.h"
#include "platform/kernel/mapping.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/sync.h"
#include "platform/window/dialog.h"
#include "platform/window/propsheet.h"
#include "platform/window/window.h"
#include "settings/keyutil.h"

namespace integration {
namespace {

// The interval between readiness checks; the total wait is bounded by waits_.serverReadyMs.
constexpr DWORD kServerReadyPollMs = 100;

// Keeps fallback unless the value exists as a REG_DWORD of exactly four bytes, so a missing or
// wrongly typed value leaves the built-in wait.
DWORD ReadWait(HKEY key, const char16_t* name, DWORD fallback) {
    DWORD value = 0;
    DWORD type = 0;
    DWORD bytes = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof value)
        return fallback;
    return value;
}

// Copies text, or fallback when text is null, including the terminator; fallback must not be null.
std::unique_ptr<char16_t[]> CopyOr(const char16_t* text, const char16_t* fallback) {
    const char16_t* source = text != nullptr ? text : fallback;
    const std::size_t length = platform::Wcslen(source);
    auto copy = std::make_unique<char16_t[]>(length + 1);
    std::memcpy(copy.get(), source, (length + 1) * sizeof(char16_t));
    return copy;
}

// Whether the job monitor is there, looked for as the Part of the platform
// it was written for allows: a narrow path of at most 127 bytes.
bool JobMonitorExists(const char16_t* path) {
    char narrow[OFS_MAXPATHNAME] = {};
    const int length = static_cast<int>(platform::Wcslen(path));
    // One byte is held back for the terminator written below, because a conversion with an
    // explicit length does not add one. A failed or overflowing conversion returns 0 and counts as
    // absent.
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, path, length, narrow, sizeof narrow - 1, nullptr, nullptr);
    if (length == 0 || bytes <= 0) return false;
    narrow[bytes] = 0;
    OFSTRUCT info{};
    return OpenFile(narrow, &info, OF_EXIST) != HFILE_ERROR;
}

// Metric only when the user's measurement setting reads exactly "0"; inch otherwise, including
// when the locale query fails.
std::int32_t RunUnits() {
    char16_t measure[4] = {};
    return GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, measure, 4) > 0 &&
                   measure[0] == u'0' && measure[1] == 0
               ? kKWUnitsMetric
               : kKWUnitsInch;
}

}  // namespace

// Each wait keeps its KWWaits default unless the key and that wait's own DWORD value both exist.
KWWaits ReadKWWaits() {
    KWWaits waits;
    platform::ScopedKey key;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QZX\\KWUI", key.Out()) == ERROR_SUCCESS) {
        waits.serverReadyMs = ReadWait(key.get(), u"ServerReadyMilliseconds", waits.serverReadyMs);
        waits.tqmStartMs = ReadWait(key.get(), u"TQMStartMilliseconds", waits.tqmStartMs);
    }
    return waits;
}

KWInterface::KWInterface(HMODULE plugin, const char16_t* kwFileName, const char16_t* tqmFileName,
                         const KWSessionInfo* info, int useTqm)
    : waits_(ReadKWWaits()) {
    if (kwFileName == nullptr) return;
    // TQM is requested only when there is session info to start it with.
    useTqm_ = useTqm != 0 && info != nullptr;
    if (Load(plugin, kwFileName) != 0) {
        Unload();
        return;
    }
    // The plug-in's own job-control callbacks are installed whenever TQM is not running: in the
    // sheet host process, without info, or when StartTQM fails.
    if (IsSheetHostProcess() || info == nullptr || StartTQM(plugin, tqmFileName, info) != 0)
        SetJobControlCallbacks();
    loaded_ = 1;
}

KWInterface::~KWInterface() {
    if (loaded_) Unload();
    // CloseUI also deletes the pictures but nulls them, so each bitmap is deleted once.
    for (HBITMAP* bitmap : {&logo_, &printerPicture_}) {
        if (*bitmap != nullptr) DeleteObject(*bitmap);
        *bitmap = nullptr;
    }
}

int KWInterface::Load(HMODULE plugin, const char16_t* fileName) {
    // Both paths are built from the plug-in's location; the job monitor path is later only tested
    // for existence in OpenUI.
    ModuleSubfolderPath(plugin, fileName, kwPath_, MAX_PATH);
    ModuleFolderPath(plugin, u"qvjm.dll", jobMonitorPath_, MAX_PATH);
    module_ =
        kwPath_[0] != 0 ? LoadLibraryExW(kwPath_, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) : nullptr;
    if (module_ == nullptr) {
        MessageBoxW(nullptr, u"LoadLibraryEx error", u"kwpath", MB_OK);
        return kKWFailed;
    }
    if (BindApi()) {
        // init_ is the handle later passed to Term, Init2 and Run; 0 means the library refused,
        // and it is unloaded again.
        init_ = Api<KWInitFn>(kKWInit)(this);
        if (init_ != 0) {
            ResetJobControl();
            return 0;
        }
    }
    UnloadLibrary();
    return kKWFailed;
}

// Every export except kKWValidateSettings is required, and the table is kept only when all of them
// were found. So with api_ set, each other Api call has a function, while ValidateSettings checks
// for null itself.
int KWInterface::BindApi() {
    auto table = std::make_unique<KWProc[]>(kKWSlotCount);
    bool complete = true;
    for (const std::size_t slot : kKWLookupOrder) {
        table[slot] = GetProcAddress(module_, kKWExportNames[slot]);
        if (table[slot] == nullptr && slot != kKWValidateSettings) complete = false;
    }
    if (complete) api_ = std::move(table);
    return complete ? 1 : 0;
}

// Undoes setup in reverse: notification list, interface, session, then TQM, then the library's own
// termination. The result is EndSession's unless DllEnd reports non-zero, and every flag and
// handle is cleared so a later Load starts fresh.
int KWInterface::UnloadLibrary() {
    int result = 0;
    if (api_) {
        // A page that never closed leaves its list with the library.
        if (notificationList_ != nullptr && sessionOpen_) {
            Api<KWSessionFn>(kKWUnRegisterNotificationList)(session_);
            Api<KWNotificationListFn>(kKWDestroyNotificationList)(&notificationList_);
        }
        if (uiUp_) Api<KWTermFn>(kKWTerm2)(init_);
        if (sessionOpen_) result = Api<KWSessionFn>(kKWEndSession)(session_);
    }
    if (tqmStarted_) StopTQM();
    if (api_) {
        if (init_ != 0) Api<KWTermFn>(kKWTerm)(init_);
        if (const int end = Api<KWDllEndFn>(kKWDllEnd)(); end != 0) result = end;
    }
    if (module_ != nullptr) FreeLibrary(module_);
    installed_.reset();
    codePage_.reset();
    language_.reset();
    api_.reset();
    module_ = nullptr;
    uiUp_ = 0;
    sessionOpen_ = 0;
    session_ = 0;
    init_ = 0;
    notificationList_ = nullptr;
    return result;
}

// StopTQM runs even when TQM never started, to release an acquired interface and close the event;
// UnloadLibrary's own StopTQM call then finds tqmStarted_ clear.
void KWInterface::Unload() {
    StopTQM();
    UnloadLibrary();
    loaded_ = 0;
}

const char16_t* KWInterface::Language() const {
    return language_ ? language_.get() : u"en";
}

// installed_ is set only by an OpenUI that received a code page, a language and installed
// settings; before that the list builder gets null and returns null.
OwnedPairList KWInterface::InstalledOptionPairs(bool useCompanions,
                                                bool skipDynamicDefaults) const {
    return OwnedPairList(BuildJobKeyValueList(soup_, installed_.get(), defaults_, forest_,
                                              useCompanions, skipDynamicDefaults));
}

// 1 is the printer picture and 0 the logo; the interface keeps ownership of both.
HBITMAP KWInterface::Picture(std::int32_t which) const {
    if (which == 1) return printerPicture_;
    if (which == 0) return logo_;
    return nullptr;
}

void KWInterface::SetList(std::size_t slot, const KWPairList* list) {
    if (list != nullptr) Api<KWSetListFn>(slot)(session_, list);
}

// Lists from the library go back to its own free export; without a bound table the pointer is only
// cleared.
void KWInterface::FreeLibraryList(KWPairList*& list) {
    if (list != nullptr && api_) Api<KWFreeFn>(kKWFree)(&list);
    list = nullptr;
}

void KWInterface::FreeTqmList(KWPairList*& list) {
    if (list != nullptr && tqmApi_ != nullptr)
        reinterpret_cast<TQMFreeMemoryFn>(tqmApi_[kTQMFreeMemory])(tqmHandle_,
                                                                   reinterpret_cast<void**>(&list));
    list = nullptr;
}

// Polls every 100 ms until the low byte reports ready or serverReadyMs has passed. Unsigned
// subtraction keeps the elapsed time right across a tick wrap: start 0xFFFFFF00 and now 0x64 give
// 0x164, that is 356 ms.
int KWInterface::WaitServerReady() {
    const auto ready = Api<KWSessionFn>(kKWIsServerReady);
    const DWORD start = GetTickCount();
    for (;;) {
        if ((ready(session_) & 0xff) != 0) return 1;
        if (GetTickCount() - start >= waits_.serverReadyMs) return 0;
        Sleep(kServerReadyPollMs);
    }
}

KWPairList* KWInterface::PrepareWatermarks(CBaseSoup* soup, model::KVCache* settings,
                                           settings::CBaseStore* watermarks, HANDLE printer) {
    return PrepareWatermarkList(soup, settings, watermarks, printer);
}

// List A's values go into settings and are freed here; list B, the queue's fixed values, goes to
// the caller through readOnly, who must free it with FreeTqmList.
void KWInterface::ApplyTqmQueueDefaults(CBaseSoup* soup, model::KVCache* settings,
                                        OptionForest* forest, const char16_t* queue,
                                        KWPairList** readOnly) {
    if (soup == nullptr || settings == nullptr || forest == nullptr || !api_ ||
        tqmApi_ == nullptr || readOnly == nullptr)
        return;
    KWPairList* listA = nullptr;
    KWPairList* listB = nullptr;
    reinterpret_cast<TQMGetQueueAttributesFn>(tqmApi_[kTQMGetQueueAttributes])(
        tqmHandle_, queue != nullptr ? queue : u"", &listA, &listB);
    ApplyQueueAttributes(listA, listB, soup, settings, forest);
    FreeTqmList(listA);
    *readOnly = listB;
}

void KWInterface::OpenUI(HWND page, const char16_t* ppdPath, CBaseSoup* soup,
                         model::KVCache* current, model::KVCache* defaults, OptionForest* forest,
                         settings::CBaseStore* watermarks, const char16_t* queue, HANDLE printer,
                         HMODULE fallbackModule, int logoId, model::KVCache* installed,
                         const char16_t* codePage, const char16_t* language) {
    // All preparation happens on a copy; current is written only in SaveUI.
    model::KVCache copy;
    if (current != nullptr) copy = *current;
    PrepareCustomPageSize(&copy, soup);

    // A path that does not fit is not cut: the library would read another.
    ppdPath_[0] = 0;
    if (ppdPath != nullptr && platform::Wcslen(ppdPath) < MAX_PATH)
        wcscpy_s(ppdPath_, MAX_PATH, ppdPath);
    // The defaults are 1252 and en when the caller gives none.
    codePage_ = CopyOr(codePage, u"1252");
    language_ = CopyOr(language, u"en");
    page_ = page;
    // Installed options are kept only when all three are given; otherwise InstalledOptionPairs
    // keeps returning null.
    if (codePage != nullptr && language != nullptr && installed != nullptr) {
        installed_ = std::make_unique<model::KVCache>(*installed);
        installed_->Merge(copy, true);
        defaults_ = defaults;
        forest_ = forest;
        soup_ = soup;
    }
    // Pictures are made once and kept until CloseUI frees them.
    if (printerPicture_ == nullptr) printerPicture_ = ComposePrinterBitmap(soup, &copy, ppdPath_);
    if (logo_ == nullptr) logo_ = LoadTransparentBitmap(ppdPath_, fallbackModule, logoId);

    // A second OpenUI while the interface is up only sends the job-control settings and returns.
    const int wasUp = uiUp_;
    if (loaded_ && api_ && !sessionOpen_) {
        // A non-zero BeginSession result leaves sessionOpen_ false, and nothing further is shown.
        sessionOpen_ = Api<KWBeginSessionFn>(kKWBeginSession)(&jobControl_, &session_) == 0;
    }
    if (sessionOpen_ && !uiUp_) uiUp_ = Api<KWInit2Fn>(kKWInit2)(init_, page);
    if (wasUp) {
        OwnedPairList values(
            BuildJobKeyValueList(soup, &copy, defaults, forest, tqmStarted_, useTqm_));
        SetList(kKWSetJobControlsSettings, values.get());
        return;
    }
    if (!uiUp_ || soup == nullptr || current == nullptr) return;

    OwnedPairList marks(PrepareWatermarks(soup, &copy, watermarks, printer));
    if (!WaitServerReady()) {
        // A library whose server never comes is left without its interface,
        // as when it could not make one.
        Api<KWTermFn>(kKWTerm2)(init_);
        uiUp_ = 0;
        return;
    }
    KWPairList* readOnly = nullptr;
    // Queue defaults are written into the copy before it is sent; list B follows the values as
    // read-only keys.
    if (useTqm_ && tqmStarted_ && tqmApi_ != nullptr)
        ApplyTqmQueueDefaults(soup, &copy, forest, queue, &readOnly);
    settings::CKeySettingUtility utility;
    utility.Attach(&copy, &copy, soup);
    // When saving user authentication is off, the stored name and password are blanked before the
    // values are sent.
    if (utility.IsOption(model::QZ_PROP_KWUSERAUTHSAVE, model::QZ_PROP_FALSE)) {
        utility.SetNote(copy, model::QZ_PROP_USERAUTHPWD, u"");
        utility.SetNote(copy, model::QZ_PROP_USERAUTHNAME, u"");
    }
    utility.SetOptionById(
        copy, model::QZ_PROP_SHOWJOBMONITOR,
        JobMonitorExists(jobMonitorPath_) ? model::QZ_PROP_TRUE : model::QZ_PROP_FALSE);

    OwnedPairList values(BuildJobKeyValueList(soup, &copy, defaults, forest, tqmStarted_, useTqm_));
    SetList(kKWSetJobKeyValues, values.get());
    if (readOnly != nullptr) SetList(kKWSetJobReadOnlyKeys, readOnly);
    SetList(kKWSetWatermarks, marks.get());

    KWRunRecord run{};
    std::strcpy(run.title, "Printing Preferences");
    // The units follow the user's locale measurement setting.
    run.units = RunUnits();
    std::uint64_t unused = 0;
    Api<KWRunFn>(kKWRun)(init_, session_, &run, 6, nullptr, &unused);

    // The list sends page changes to NotifyPageChanged with this as context, wrapped by kGuarded.
    Api<KWNotificationListFn>(kKWCreateNotificationList)(&notificationList_);
    if (notificationList_ != nullptr) {
        notificationList_->context = this;
        notificationList_->notify = model::kGuarded<&NotifyPageChanged>;
        Api<KWRegisterFn>(kKWRegisterNotificationList)(session_, notificationList_);
    }
    // The read-only list came from TQM and is given back to it only after the library has received
    // it.
    FreeTqmList(readOnly);
}

// Returns 1 once the library saved its interface; values and watermarks are applied only when
// their get calls succeed. FinishCustomPageSize runs on current on every call, save or not.
int KWInterface::SaveUI(CBaseSoup* soup, model::KVCache* current, model::KVCache* defaults,
                        OptionForest* forest, settings::CBaseStore* watermarks) {
    int result = 0;
    if (uiUp_ && api_ && soup != nullptr && current != nullptr && defaults != nullptr &&
        forest != nullptr && watermarks != nullptr &&
        Api<KWSessionFn>(kKWSaveDrvUI)(session_) == 0) {
        result = 1;
        KWPairList* values = nullptr;
        std::uint64_t unused = 0;
        if (Api<KWGetJobKeyValuesFn>(kKWGetJobKeyValues)(session_, 0, &unused, &values) == 0)
            ApplyInstalledOptionValues(values, soup, forest, current, defaults);
        FreeLibraryList(values);
        KWPairList* marks = nullptr;
        if (Api<KWGetWatermarksFn>(kKWGetWatermarks)(session_, &marks) == 0 &&
            StoreWatermarkList(marks, watermarks))
            ApplyWatermarkSelection(soup, current, defaults, marks);
        FreeLibraryList(marks);
    }
    FinishCustomPageSize(current, soup, defaults);
    return result;
}

// Returns 1 when the interface is not up or the library lacks the validate export; otherwise the
// low byte of its result.
int KWInterface::ValidateSettings() {
    const auto validate = Api<KWSessionFn>(kKWValidateSettings);
    if (!uiUp_ || validate == nullptr) return 1;
    return validate(session_) & 0xff;
}

// Unlike UnloadLibrary, this leaves the library loaded, so a later OpenUI can begin a new session.
void KWInterface::CloseUI() {
    if (!loaded_) return;
    if (api_ && sessionOpen_) {
        Api<KWSessionFn>(kKWUnRegisterNotificationList)(session_);
        if (notificationList_ != nullptr)
            Api<KWNotificationListFn>(kKWDestroyNotificationList)(&notificationList_);
        notificationList_ = nullptr;
        if (uiUp_) Api<KWTermFn>(kKWTerm2)(init_);
        Api<KWSessionFn>(kKWEndSession)(session_);
    }
    for (HBITMAP* bitmap : {&logo_, &printerPicture_}) {
        if (*bitmap != nullptr) DeleteObject(*bitmap);
        *bitmap = nullptr;
    }
    uiUp_ = 0;
    sessionOpen_ = 0;
}

// Marks the property sheet changed only when the low byte of changed is set and a page is known.
std::int32_t KWInterface::NotifyPageChanged(void* context, std::int32_t changed) {
    const auto* kw = static_cast<const KWInterface*>(context);
    if (kw != nullptr && (changed & 0xff) != 0 && kw->page_ != nullptr)
        SendMessageW(GetParent(kw->page_), PSM_CHANGED, reinterpret_cast<WPARAM>(kw->page_), 0);
    return 0;
}

// On success, TQM's functions replace the XML and bitmap job-control entries, and tqmJobControl_
// keeps the table as it was. Any failure, including no ready report within tqmStartMs, runs
// StopTQM and returns kKWFailed.
int KWInterface::StartTQM(HMODULE plugin, const char16_t* tqmFileName, const KWSessionInfo* info) {
    if (info == nullptr || tqmFileName == nullptr ||
        !ModuleSubfolderPath(plugin, tqmFileName, tqmPath_, MAX_PATH))
        return kKWFailed;
    tqmCallback_ = {};
    tqmCallback_.callback = model::kGuarded<&TQMStatusCallback>;
    // Stored atomically because TQMStatusCallback reads the context with an atomic load.
    std::atomic_ref<void*>(tqmCallback_.context).store(this);
    CTQMInterface* tqm = AcquireTQMInterface(tqmPath_);
    tqmAcquired_ = tqm != nullptr;
    tqmApi_ = tqm != nullptr ? tqm->Table() : nullptr;
    // A manual-reset event, created unsignalled. Both ready and error reports signal it, so
    // tqmReadyFlag_ tells them apart.
    tqmReady_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    tqmReadyFlag_ = 0;
    if (tqmApi_ != nullptr && tqmReady_ != nullptr &&
        reinterpret_cast<TQMInitializeFn>(tqmApi_[kTQMInitialize])(
            info, &jobControl_, &tqmCallback_, &tqmHandle_) == 0) {
        reinterpret_cast<TQMSetUserDataFn>(tqmApi_[kTQMSetUserData])(tqmHandle_, this);
        sessionInfo_ = *info;
        tqmStarted_ = 1;
        tqmJobControl_ = jobControl_;
        jobControl_.entries[KWJobControlSlot(kKWXmlOffset)] =
            reinterpret_cast<KWProc>(&RewriteConfigurationXml);
        jobControl_.entries[KWJobControlSlot(kKWBitmapOffset)] =
            reinterpret_cast<KWProc>(&GetBitmapCallbackTQM);
        // Bounded: a library that never reports leaves the plug-in's own
        // callbacks in charge, as one that reports an error does.
        if (WaitForSingleObject(tqmReady_, waits_.tqmStartMs) == WAIT_OBJECT_0 && tqmReadyFlag_)
            return 0;
    }
    StopTQM();
    return kKWFailed;
}

int KWInterface::StopTQM() {
    int result = 0;
    // A late report finds no interface to wake.
    std::atomic_ref<void*>(tqmCallback_.context).store(nullptr);
    if (tqmStarted_ && tqmApi_ != nullptr) {
        if (const int r = reinterpret_cast<TQMHandleFn>(tqmApi_[kTQMTerminate])(tqmHandle_))
            result = r;
    }
    if (tqmApi_ != nullptr) {
        if (const int r = reinterpret_cast<TQMDllEndFn>(tqmApi_[kTQMDllEndEx])()) result = r;
    }
    if (tqmAcquired_) ReleaseTQMInterface();
    if (tqmReady_ != nullptr) CloseHandle(tqmReady_);
    tqmAcquired_ = 0;
    tqmStarted_ = 0;
    tqmHandle_ = nullptr;
    tqmApi_ = nullptr;
    tqmReady_ = nullptr;
    return result;
}

// Any report with a live context wakes StartTQM; only ready with no error sets the flag that lets
// it succeed.
std::int32_t KWInterface::TQMStatusCallback(TQMCallbackRecord* record) {
    if (record == nullptr) return 0;
    auto* kw = static_cast<KWInterface*>(std::atomic_ref<void*>(record->context).load());
    if (kw == nullptr) return 0;
    if (record->status == kTQMStatusReady && record->error == 0) kw->tqmReadyFlag_ = 1;
    SetEvent(kw->tqmReady_);
    return 0;
}

model::Syncher<KWManager>* GetKWManager() {
    static constinit model::HolderSite<model::Syncher<KWManager>> site;
    // The manager is created on the first call and reused after that.
    return site.Get([] { return model::NewSyncher<KWManager>(); });
}

KWInterface* AcquireKWInterface(HMODULE plugin, const KWSessionInfo* info, int useTqm) {
    model::Syncher<KWManager>* holder = GetKWManager();
    KWManager* manager = holder != nullptr ? holder->Lock() : nullptr;
    if (manager == nullptr) return nullptr;
    std::unique_ptr<KWInterface> kw;
    // An interface that cannot be made is none: the manager is unlocked
    // whatever happens, and the count stays raised for the release to come.
    if (manager->useCount++ == 0) {
        kw.reset(model::GuardEntry<KWInterface*>(nullptr, [&] {
            return new KWInterface(plugin, u"kw2.dll", u"kw2.dll", info, useTqm);
        }));
    }
    holder->Unlock(manager);
    return kw.release();  // the caller's until ReleaseKWInterface
}

// Accepts null, and the count never drops below zero. kw is deleted even when the lock cannot be
// had; otherwise it is deleted under the lock, so its unload finishes before another caller can
// make a new one.
void ReleaseKWInterface(KWInterface* kw) {
    std::unique_ptr<KWInterface> owned(kw);
    model::Syncher<KWManager>* holder = GetKWManager();
    KWManager* manager = holder != nullptr ? holder->Lock() : nullptr;
    if (manager == nullptr) return;
    if (manager->useCount > 0) --manager->useCount;
    // Gone before the next caller can make another: one at a time.
    owned.reset();
    holder->Unlock(manager);
}

}  // namespace integration
