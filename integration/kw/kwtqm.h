// The TQM library that the properties library's file also exports: loaded
// and bound once per process, counted by its users.
#pragma once

#include <cstdint>
#include <memory>

#include "integration/kw/kwabi.h"
#include "model/locks.h"
#include "platform/kernel/module.h"

namespace integration {

class CTQMInterface {
  public:
    CTQMInterface() = default;
    virtual ~CTQMInterface();
    CTQMInterface(const CTQMInterface&) = delete;
    CTQMInterface& operator=(const CTQMInterface&) = delete;

    // Null while the library is not loaded.
    const KWProc* Table() const { return table_.get(); }
    template <class Fn>
    Fn Api(std::size_t slot) const {
        return table_ ? reinterpret_cast<Fn>(table_[slot]) : nullptr;
    }
    std::int32_t UseCount() const { return useCount_; }

  private:
    friend CTQMInterface* AcquireTQMInterface(const char16_t* path);
    friend void ReleaseTQMInterface();
    void Load(const char16_t* path);
    void Unload();

    HMODULE module_ = nullptr;
    std::unique_ptr<KWProc[]> table_;
    std::int32_t useCount_ = 0;
};
model::Syncher<CTQMInterface>* GetTQMInterface();

// Raises the use count and, when none is loaded and a path is given, loads the
// library (every one of its nine names bound, else nothing kept). Null only
// when the holder is not available.
CTQMInterface* AcquireTQMInterface(const char16_t* path);
// Lowers the use count; at 0 the library is unloaded.
void ReleaseTQMInterface();

// Holds the TQM interface for a scope, without loading anything.
class TQMUse {
  public:
    TQMUse() : tqm_(AcquireTQMInterface(nullptr)) {}
    ~TQMUse() {
        if (tqm_ != nullptr) ReleaseTQMInterface();
    }
    TQMUse(const TQMUse&) = delete;
    TQMUse& operator=(const TQMUse&) = delete;
    const CTQMInterface* operator->() const { return tqm_; }
    explicit operator bool() const { return tqm_ != nullptr && tqm_->Table() != nullptr; }

  private:
    CTQMInterface* tqm_;
};

}  // namespace integration
