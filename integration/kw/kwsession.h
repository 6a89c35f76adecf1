// The plug-in's side of the properties library kw2: it loads and binds the
// library, opens a session with it, hands it the job's settings, watermarks
// and pictures, lets it build its interface inside the properties library
// page, takes the edited values back on Apply, asks it to validate and closes
// everything down again. One KWInterface exists in a process at a time
// (KWManager counts its users).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "integration/kw/kwabi.h"
#include "integration/kw/kwpairs.h"
#include "model/locks.h"
#include "platform/kernel/module.h"
#include "settings/stores.h"

namespace integration {

// How long the UI thread waits for the libraries; both are settings (DWORD
// milliseconds under HKLM "SOFTWARE\QZX\KWUI": "ServerReadyMilliseconds",
// "TQMStartMilliseconds"), a few seconds by default.
struct KWWaits {
    DWORD serverReadyMs = 5000;
    DWORD tqmStartMs = 5000;
};
KWWaits ReadKWWaits();

class KWInterface {
  public:
    KWInterface(HMODULE plugin, const char16_t* kwFileName, const char16_t* tqmFileName,
                const KWSessionInfo* info, int useTqm);
    virtual ~KWInterface();
    KWInterface(const KWInterface&) = delete;
    KWInterface& operator=(const KWInterface&) = delete;

    int IsLoaded() const { return loaded_; }
    // Whether the library's interface stands in the page.
    int IsUIUp() const { return uiUp_ != 0; }

    void OpenUI(HWND page, const char16_t* ppdPath, CBaseSoup* soup, model::KVCache* current,
                model::KVCache* defaults, OptionForest* forest, settings::CBaseStore* watermarks,
                const char16_t* queue, HANDLE printer, HMODULE fallbackModule, int logoId,
                model::KVCache* installed, const char16_t* codePage, const char16_t* language);
    // 1 when the interface was up and saved its values; only what the
    // library's calls answered with success is taken into current and the
    // store. The custom page size is finished in every case.
    int SaveUI(CBaseSoup* soup, model::KVCache* current, model::KVCache* defaults,
               OptionForest* forest, settings::CBaseStore* watermarks);
    int ValidateSettings();
    void CloseUI();

    // The TQM part (also run by the constructor).
    int StartTQM(HMODULE plugin, const char16_t* tqmFileName, const KWSessionInfo* info);
    int StopTQM();
    int TQMStarted() const { return tqmStarted_; }

    // What the job-control callbacks read.
    const KWJobControl& JobControl() const { return jobControl_; }
    const KWJobControl& TQMJobControl() const { return tqmJobControl_; }
    const KWSessionInfo& SessionInfo() const { return sessionInfo_; }
    void* TQMHandle() const { return tqmHandle_; }
    const char16_t* PPDPath() const { return ppdPath_; }
    const char16_t* Language() const;
    // The installable options as pairs (use-companions, skip-dynamic-defaults).
    OwnedPairList InstalledOptionPairs(bool useCompanions, bool skipDynamicDefaults) const;
    // 1 the printer picture, 0 the logo; null for another value.
    HBITMAP Picture(std::int32_t which) const;

    // Fills the job-control record with the plug-in's own callbacks.
    void SetJobControlCallbacks();
    // kw2 initialised: 13 and every entry cleared but two; the context stays.
    void ResetJobControl();

  private:
    int Load(HMODULE plugin, const char16_t* fileName);
    int BindApi();
    int UnloadLibrary();
    void Unload();
    template <class Fn>
    Fn Api(std::size_t slot) const {
        return api_ ? reinterpret_cast<Fn>(api_[slot]) : nullptr;
    }
    KWPairList* PrepareWatermarks(CBaseSoup* soup, model::KVCache* settings,
                                  settings::CBaseStore* watermarks, HANDLE printer);
    void ApplyTqmQueueDefaults(CBaseSoup* soup, model::KVCache* settings, OptionForest* forest,
                               const char16_t* queue, KWPairList** readOnly);
    int WaitServerReady();
    void SetList(std::size_t slot, const KWPairList* list);
    void FreeLibraryList(KWPairList*& list);
    void FreeTqmList(KWPairList*& list);
    static std::int32_t NotifyPageChanged(void* context, std::int32_t changed);
    static std::int32_t TQMStatusCallback(TQMCallbackRecord* record);

    int loaded_ = 0;
    char16_t ppdPath_[MAX_PATH] = {};
    char16_t kwPath_[MAX_PATH] = {};
    char16_t tqmPath_[MAX_PATH] = {};
    char16_t jobMonitorPath_[MAX_PATH] = {};
    HBITMAP logo_ = nullptr;
    HBITMAP printerPicture_ = nullptr;
    KWJobControl jobControl_ = {};
    KWJobControl tqmJobControl_ = {};
    std::unique_ptr<model::KVCache> installed_;
    model::KVCache* defaults_ = nullptr;
    OptionForest* forest_ = nullptr;
    CBaseSoup* soup_ = nullptr;
    HMODULE module_ = nullptr;
    std::int32_t uiUp_ = 0;
    std::int32_t sessionOpen_ = 0;
    std::uint64_t session_ = 0;
    std::uint64_t init_ = 0;
    std::unique_ptr<KWProc[]> api_;
    int useTqm_ = 0;
    int tqmStarted_ = 0;
    int tqmAcquired_ = 0;
    void* tqmHandle_ = nullptr;
    const KWProc* tqmApi_ = nullptr;
    KWSessionInfo sessionInfo_ = {};
    TQMCallbackRecord tqmCallback_ = {};
    HANDLE tqmReady_ = nullptr;
    std::atomic<int> tqmReadyFlag_{0};
    KWNotificationList* notificationList_ = nullptr;
    std::unique_ptr<char16_t[]> codePage_;
    std::unique_ptr<char16_t[]> language_;
    HWND page_ = nullptr;
    KWWaits waits_;
};

// The process's one use count of the properties library.
class KWManager {
  public:
    virtual ~KWManager() = default;
    std::int32_t useCount = 0;
};
model::Syncher<KWManager>* GetKWManager();

// A new KWInterface for the caller that finds the use count 0 (which it
// raises in every case); null for every other caller. Each call is matched by
// one ReleaseKWInterface, also when it answered null.
KWInterface* AcquireKWInterface(HMODULE plugin, const KWSessionInfo* info, int useTqm);
void ReleaseKWInterface(KWInterface* kw);

}  // namespace integration
