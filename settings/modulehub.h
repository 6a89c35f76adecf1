// The managers of the modules beside a PPD, one per module path: a process
// that serves printers of several models loads each model's module once and
// keeps them apart. Each manager has its own lock (its Syncher); the table of
// managers is built on first use and destroyed at unload like every
// process-wide holder.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "model/locks.h"
#include "platform/kernel/module.h"

namespace settings {

// The module of one path and the interface bound to it; both null when the
// module did not load (it is not tried again).
template <class Interface>
class ModuleManager {
  public:
    using InterfaceType = Interface;
    explicit ModuleManager(const char16_t* path) {
        if (path == nullptr || *path == 0) return;
        module_ = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module_ == nullptr) return;
        interface_.reset(new (std::nothrow) Interface(module_));
        if (!interface_) {
            FreeLibrary(module_);
            module_ = nullptr;
        }
    }
    virtual ~ModuleManager() {
        interface_.reset();
        if (module_ != nullptr) FreeLibrary(module_);
    }
    ModuleManager(const ModuleManager&) = delete;
    ModuleManager& operator=(const ModuleManager&) = delete;

    Interface* GetInterface() const { return interface_.get(); }

  private:
    HMODULE module_ = nullptr;
    std::unique_ptr<Interface> interface_;
};

template <class Manager>
class PerPathManagers {
  public:
    // The manager of the path (null: the manager without module), made on
    // the first call for it; null only when memory runs out.
    model::Syncher<Manager>* Get(const char16_t* path) {
        const std::u16string key = path != nullptr ? path : u"";
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = managers_.find(key);
        if (it != managers_.end()) return it->second.get();
        std::unique_ptr<model::Syncher<Manager>> made =
            model::NewSyncher<Manager>(key.empty() ? nullptr : key.c_str());
        if (!made) return nullptr;
        model::Syncher<Manager>* holder = made.get();
        managers_.emplace(key, std::move(made));
        return holder;
    }

  private:
    std::mutex mutex_;
    std::map<std::u16string, std::unique_ptr<model::Syncher<Manager>>> managers_;
};

// Locks the manager of a path for a scope and answers its interface; holds
// nothing when the module did not load.
template <class Manager, class Interface>
class ModuleLock {
  public:
    explicit ModuleLock(model::Syncher<Manager>* holder) : holder_(holder) {
        Manager* manager = holder_ != nullptr ? holder_->Lock() : nullptr;
        interface_ = manager != nullptr ? manager->GetInterface() : nullptr;
        if (manager != nullptr && interface_ == nullptr) holder_->Unlock(manager);
    }
    ~ModuleLock() {
        if (interface_ != nullptr) holder_->Unlock(holder_->Peek());
    }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;

    Interface* get() const { return interface_; }
    Interface* operator->() const { return interface_; }
    Interface& operator*() const { return *interface_; }
    explicit operator bool() const { return interface_ != nullptr; }
    // Gives up the hold to the caller, who unlocks it later.
    Interface* release() { return std::exchange(interface_, nullptr); }

  private:
    model::Syncher<Manager>* holder_;
    Interface* interface_ = nullptr;
};

// The manager of the path, from the process-wide table of Manager's kind.
template <class Manager>
model::Syncher<Manager>* ManagerOfPath(const char16_t* path) {
    static constinit model::HolderSite<PerPathManagers<Manager>> site;
    PerPathManagers<Manager>* managers = site.Get([] {
        return std::unique_ptr<PerPathManagers<Manager>>(new (std::nothrow)
                                                             PerPathManagers<Manager>);
    });
    return managers != nullptr ? managers->Get(path) : nullptr;
}

// Gives back the hold of the path's manager that a lock handed over; null
// does nothing.
template <class Manager>
void UnlockManagerOfPath(const char16_t* path, const void* held) {
    if (held == nullptr) return;
    model::Syncher<Manager>* holder = ManagerOfPath<Manager>(path);
    if (holder != nullptr) holder->Unlock(holder->Peek());
}

// The path of a module beside a PPD: the PPD path with the extension given,
// upper case when the PPD's own extension is (the file system here tells
// cases apart, and every caller must name the same file and manager).
std::u16string ModulePathBeside(const char16_t* ppdPath, const char16_t* extension);

}  // namespace settings
