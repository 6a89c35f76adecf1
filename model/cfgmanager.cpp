/*
 * Keeps one settings object per PPD path for the process, each wrapped in a Syncher. Each is
 * created on first use together with its readers: the PPD file, a cache file beside it with the
 * manager's extension, and the PPD's .LAN resource file when given. mapTail_ guards the map only
 * while an entry is found or made; the settings are locked afterwards, so each Acquire must be
 * paired with a Release on the same path. The free functions reach one manager, made lazily with
 * the .PBJ cache extension.
 */
#include "model/cfgmanager.h"

#include <new>

#include "model/ppdparser/ppdresource.h"
#include "model/ppdparser/ppdsource.h"
#include "model/strutil.h"
#include "platform/base/path.h"
#include "platform/base/wstr.h"

namespace model {

namespace {

constexpr char16_t kResourceName[] = u"IDR_PPDEXTENSIONS";
constexpr char16_t kResourceType[] = u"PPD";

template <class T, class... Args>
std::unique_ptr<T> Make(Args&&... args) {
    // Allocation failure gives null instead of throwing, and every caller checks for it.
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace

// Case-insensitive order, so paths differing only in case share one entry.
bool CfgSettingsManager::PathLessNoCase::operator()(const char16_t* a, const char16_t* b) const {
    return _wcsicmp(a, b) < 0;
}

CfgSettingsManager::CfgSettingsManager(const char16_t* cacheExtension) {
    const char16_t* extension = cacheExtension != nullptr ? cacheExtension : u".CFG";
    std::size_t i = 0;
    // At most kCfgExtensionChars - 1 characters are kept, and the text always ends with a NUL.
    for (; i + 1 < kCfgExtensionChars && extension[i] != u'\0'; ++i) extension_[i] = extension[i];
    extension_[i] = u'\0';
}

CfgSettingsManager::~CfgSettingsManager() = default;

bool CfgSettingsManager::MakeCachePath(const char16_t* ppdPath, char16_t* out) const {
    char16_t drive[3];
    char16_t dir[256];
    char16_t name[256];
    char16_t ext[kCfgPathChars];
    // Fails when a part does not fit its buffer.
    if (ppdPath == nullptr ||
        _wsplitpath_s(ppdPath, drive, 3, dir, 256, name, 256, ext, kCfgPathChars) != 0) {
        return false;
    }
    // A PPD that bears the cache's extension would be its own cache: written
    // over by the first build and deleted by every driver event.
    if (_wcsicmp(ext, extension_) == 0) return false;
    // Only the extension changes: with .PBJ, C:\drv\x.PPD gives C:\drv\x.PBJ.
    return _wmakepath_s(out, kCfgPathChars, drive, dir, name, extension_) == 0;
}

std::size_t CfgSettingsManager::Count() const {
    QueueLock lock(&mapTail_);
    return map_.size();
}

Syncher<CfgSettings>* CfgSettingsManager::Find(const char16_t* ppdPath) const {
    // Takes no lock of its own; callers hold mapTail_.
    auto it = map_.find(ppdPath);
    return it != map_.end() ? it->second.get() : nullptr;
}

Syncher<CfgSettings>* CfgSettingsManager::FindOrCreate(const char16_t* ppdPath,
                                                       const char16_t* cachePath,
                                                       const char16_t* lanPath,
                                                       const char16_t* resourceName) {
    QueueLock lock(&mapTail_);
    if (Syncher<CfgSettings>* found = Find(ppdPath)) return found;
    std::unique_ptr<PPDParser::CBaseFileIOPlugIn> lan;
    // The resource reader is made only when both its path and the resource name are given.
    if (lanPath != nullptr && resourceName != nullptr) {
        lan = Make<PPDParser::CResIOPlugIn>(lanPath, kResourceType, nullptr, LANGID{0});
        if (!lan) return nullptr;
    }
    auto ppd = Make<PPDParser::CFileIOPlugIn>(nullptr);
    auto cache = Make<PPDParser::CFileIOPlugIn>(cachePath);
    if (!ppd || !cache) return nullptr;
    // The settings get raw pointers to the readers, which sources_ keeps once the entry is stored;
    // any earlier return frees them.
    auto holder =
        NewSyncher<CfgSettings>(ppdPath, ppd.get(), cache.get(), resourceName, lan.get(), nullptr);
    const std::size_t length = platform::Wcslen(ppdPath);
    // The map key points into a copy owned by keys_, so the entry does not depend on the caller's
    // string.
    std::unique_ptr<char16_t[]> key(new (std::nothrow) char16_t[kCfgPathChars]);
    if (!holder || !key || length >= kCfgPathChars) return nullptr;
    std::copy(ppdPath, ppdPath + length + 1, key.get());
    Syncher<CfgSettings>* result = holder.get();
    map_.emplace(key.get(), std::move(holder));
    keys_.push_back(std::move(key));
    if (lan) sources_.push_back(std::move(lan));
    sources_.push_back(std::move(ppd));
    sources_.push_back(std::move(cache));
    return result;
}

CfgSettings* CfgSettingsManager::Acquire(const char16_t* ppdPath, const char16_t* lanPath,
                                         const char16_t* resourceName) {
    if (ppdPath == nullptr || platform::Wcslen(ppdPath) >= kCfgPathChars) return nullptr;
    char16_t cachePath[kCfgPathChars];
    if (!MakeCachePath(ppdPath, cachePath)) return nullptr;
    Syncher<CfgSettings>* holder = FindOrCreate(ppdPath, cachePath, lanPath, resourceName);
    // The map lock is free again: waiting here holds up no other path.
    return holder != nullptr ? holder->Lock() : nullptr;
}

void CfgSettingsManager::Release(const char16_t* ppdPath, CfgSettings* cfg) {
    if (ppdPath == nullptr || cfg == nullptr) return;
    Syncher<CfgSettings>* holder = nullptr;
    {
        QueueLock lock(&mapTail_);
        holder = Find(ppdPath);
    }
    if (holder != nullptr) holder->Unlock(cfg);
}

Syncher<CfgSettingsManager>* GetCfgSettingsManager() {
    static constinit HolderSite<Syncher<CfgSettingsManager>> site;
    // Made on the first call, with .PBJ as the cache extension.
    return site.Get([] { return NewSyncher<CfgSettingsManager>(u".PBJ"); });
}

CfgSettings* AcquireCfgSettings(const void*, const char16_t* ppdPath) {
    Syncher<CfgSettingsManager>* holder = GetCfgSettingsManager();
    CfgSettingsManager* manager = holder != nullptr ? holder->Peek() : nullptr;
    if (manager == nullptr || ppdPath == nullptr) return nullptr;
    char16_t lanPath[kCfgPathChars];
    // The resource file's path is the PPD's with .LAN in place of its extension.
    if (!ReplaceExtension(lanPath, kCfgPathChars, ppdPath, u".LAN")) return nullptr;
    return manager->Acquire(ppdPath, lanPath, kResourceName);
}

void ReleaseCfgSettings(const void*, const char16_t* ppdPath, CfgSettings* cfg) {
    Syncher<CfgSettingsManager>* holder = GetCfgSettingsManager();
    CfgSettingsManager* manager = holder != nullptr ? holder->Peek() : nullptr;
    if (manager != nullptr) manager->Release(ppdPath, cfg);
}

std::unique_ptr<char16_t[]> GetCfgCachePath(const void*, const char16_t* ppdPath) {
    Syncher<CfgSettingsManager>* holder = GetCfgSettingsManager();
    CfgSettingsManager* manager = holder != nullptr ? holder->Peek() : nullptr;
    if (manager == nullptr) return nullptr;
    std::unique_ptr<char16_t[]> path(new (std::nothrow) char16_t[kCfgPathChars]);
    // Null when the PPD path yields no cache path, including a PPD that already bears the cache
    // extension.
    if (!path || !manager->MakeCachePath(ppdPath, path.get())) return nullptr;
    return path;
}

}  // namespace model
