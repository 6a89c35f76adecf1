// The settings record of a page and the object that moves it between the
// driver state (page-specific), the page's controls (the kit's bindings) and
// a snapshot that tells whether the user changed anything.
#pragma once

#include <cstring>
#include <type_traits>

#include "model/constraints.h"
#include "model/kvcache.h"
#include "ui/controlkit.h"

namespace ui {

class CBaseDriverTab;

class BaseSettings {
  public:
    virtual ~BaseSettings() = default;
    virtual void ToControls(CBaseDriverTab* page, SubclassRecord* kit, HWND dialog) = 0;
    // Reads the bound controls into the record; true when it changed.
    virtual bool ReadControlsAndCompare(CBaseDriverTab* page, SubclassRecord* kit, HWND dialog) = 0;
    virtual void UpdateControlStates(CBaseDriverTab* page, SubclassRecord* kit) = 0;
    virtual int Unused(CBaseDriverTab* page, int flag) = 0;
    virtual bool Load(CBaseDriverTab* page) = 0;
    virtual bool Save(CBaseDriverTab* page, model::KVCache* dest,
                      const model::ConstraintTable* table) = 0;
};

// A record that is copied and compared byte by byte.
template <class T>
struct SimpleData {
    static_assert(std::is_trivially_copyable_v<T>);
    T data{};
    bool operator==(const SimpleData& other) const {
        return std::memcmp(&data, &other.data, sizeof data) == 0;
    }
};

template <class T>
class CBasicSettings : public BaseSettings {
  public:
    void ToControls(CBaseDriverTab*, SubclassRecord* kit, HWND dialog) override {
        if (kit != nullptr && dialog != nullptr) ExchangeData(kit, dialog, kToControl);
    }
    bool ReadControlsAndCompare(CBaseDriverTab*, SubclassRecord* kit, HWND dialog) override {
        const T before = record_;
        if (kit != nullptr && dialog != nullptr) ExchangeData(kit, dialog, kFromControl);
        return !(record_ == before);
    }
    void UpdateControlStates(CBaseDriverTab*, SubclassRecord*) override {}
    int Unused(CBaseDriverTab*, int flag) override {
        if (flag != 0) model::KVCache scratch;
        return 0;
    }
    bool Load(CBaseDriverTab*) override { return true; }
    bool Save(CBaseDriverTab*, model::KVCache*, const model::ConstraintTable*) override {
        return true;
    }

    T& Record() { return record_; }
    const T& Record() const { return record_; }

  protected:
    T record_{};
};

struct DUMMYDATA {
    int unused;
};
static_assert(sizeof(DUMMYDATA) == 4);

struct PSTABDATA {
    int outputFormat;
    int psLevel;
    int ttDownloadFormat;
    int ttFont;
    int errorHandler;  // 0 or 1
};
static_assert(sizeof(PSTABDATA) == 20);

struct DOCTABDATA {
    int pageSize;
    int orientation;
    int mirroring;
    int negative;
    int notAvailable;
    int mirrorFlag;
    int negativeFlag;
};
static_assert(sizeof(DOCTABDATA) == 28);

// The settings of a page that has none of its own.
class DummySettings : public CBasicSettings<SimpleData<DUMMYDATA>> {};

}  // namespace ui
