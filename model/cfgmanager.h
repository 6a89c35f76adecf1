// The process-wide owner of the configurations: one per PPD path (letter case
// aside), created on first demand, kept until the process ends, and used by
// one thread at a time between AcquireCfgSettings and ReleaseCfgSettings.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "model/cfgsettings.h"
#include "model/locks.h"

namespace PPDParser {
class CBaseFileIOPlugIn;
}

namespace model {

inline constexpr std::size_t kCfgPathChars = 260;
inline constexpr std::size_t kCfgExtensionChars = 256;

class CfgSettingsManager {
  public:
    explicit CfgSettingsManager(const char16_t* cacheExtension = u".CFG");
    virtual ~CfgSettingsManager();
    CfgSettingsManager(const CfgSettingsManager&) = delete;
    CfgSettingsManager& operator=(const CfgSettingsManager&) = delete;

    // The configuration of the path, locked for the caller: waits while
    // another thread holds it. Null for a path of kCfgPathChars or more or
    // when an object cannot be made; nothing is parsed here.
    CfgSettings* Acquire(const char16_t* ppdPath, const char16_t* lanPath,
                         const char16_t* resourceName);
    void Release(const char16_t* ppdPath, CfgSettings* cfg);
    // The PPD path with the cache extension, into kCfgPathChars characters.
    bool MakeCachePath(const char16_t* ppdPath, char16_t* out) const;
    std::size_t Count() const;

  private:
    struct PathLessNoCase {
        bool operator()(const char16_t* a, const char16_t* b) const;
    };

    Syncher<CfgSettings>* FindOrCreate(const char16_t* ppdPath, const char16_t* cachePath,
                                       const char16_t* lanPath, const char16_t* resourceName);
    Syncher<CfgSettings>* Find(const char16_t* ppdPath) const;

    // Declared first, destroyed last: the configurations refer to them.
    std::vector<std::unique_ptr<PPDParser::CBaseFileIOPlugIn>> sources_;
    std::vector<std::unique_ptr<char16_t[]>> keys_;
    std::map<const char16_t*, std::unique_ptr<Syncher<CfgSettings>>, PathLessNoCase> map_;
    char16_t extension_[kCfgExtensionChars] = {};
    mutable std::atomic<QueueLock*> mapTail_{nullptr};
};

// The manager (its holder; the manager is read with Peek, its map has a lock
// of its own). Null when it cannot be made.
Syncher<CfgSettingsManager>* GetCfgSettingsManager();

// The context argument is not used.
CfgSettings* AcquireCfgSettings(const void* context, const char16_t* ppdPath);
void ReleaseCfgSettings(const void* context, const char16_t* ppdPath, CfgSettings* cfg);
// The PPD path with the cache extension, kCfgPathChars characters; null
// without a manager, memory or a path that fits.
std::unique_ptr<char16_t[]> GetCfgCachePath(const void* context, const char16_t* ppdPath);

// The PPD's configuration held for one call: acquired at construction, given
// back at the end of the scope, also when what runs in it throws.
class CfgHold {
  public:
    explicit CfgHold(const char16_t* ppd)
        : ppd_(ppd), cfg_(ppd != nullptr ? AcquireCfgSettings(nullptr, ppd) : nullptr) {}
    ~CfgHold() {
        if (cfg_ != nullptr) ReleaseCfgSettings(nullptr, ppd_, cfg_);
    }
    CfgHold(const CfgHold&) = delete;
    CfgHold& operator=(const CfgHold&) = delete;
    CfgSettings* Get() const { return cfg_; }

  private:
    const char16_t* ppd_;
    CfgSettings* cfg_;
};

}  // namespace model
