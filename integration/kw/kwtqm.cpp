/*
 * Keeps one TQM library per process behind a locked holder. AcquireTQMInterface raises the use
 * count and loads the library on demand; ReleaseTQMInterface lowers the count and unloads at zero.
 * Load binds every export into a temporary table and keeps it only when all of them resolved, so
 * Table stays null after a partial binding.
 */
#include "integration/kw/kwtqm.h"

namespace integration {

CTQMInterface::~CTQMInterface() {
    Unload();
}

void CTQMInterface::Load(const char16_t* path) {
    module_ = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module_ == nullptr) return;
    auto table = std::make_unique<KWProc[]>(kTQMSlotCount);
    bool complete = true;
    for (std::size_t slot = 0; slot < kTQMSlotCount; ++slot) {
        table[slot] = GetProcAddress(module_, kTQMExportNames[slot]);
        if (table[slot] == nullptr) complete = false;
    }
    if (complete) {
        table_ = std::move(table);
    } else {
        Unload();
    }
}

void CTQMInterface::Unload() {
    table_.reset();
    // The table is dropped before FreeLibrary, so it never holds pointers into a freed module.
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
}

model::Syncher<CTQMInterface>* GetTQMInterface() {
    static constinit model::HolderSite<model::Syncher<CTQMInterface>> site;
    return site.Get([] { return model::NewSyncher<CTQMInterface>(); });
}

CTQMInterface* AcquireTQMInterface(const char16_t* path) {
    model::Syncher<CTQMInterface>* holder = GetTQMInterface();
    CTQMInterface* tqm = holder != nullptr ? holder->Lock() : nullptr;
    if (tqm == nullptr) return nullptr;
    ++tqm->useCount_;
    // A callback may hold the interface (without a path) when a start comes.
    if (tqm->module_ == nullptr && path != nullptr) tqm->Load(path);
    holder->Unlock(tqm);
    return tqm;
}

void ReleaseTQMInterface() {
    model::Syncher<CTQMInterface>* holder = GetTQMInterface();
    CTQMInterface* tqm = holder != nullptr ? holder->Lock() : nullptr;
    if (tqm == nullptr) return;
    // The positive check keeps an unmatched release from taking the count below zero.
    if (tqm->useCount_ > 0 && --tqm->useCount_ == 0) tqm->Unload();
    holder->Unlock(tqm);
}

}  // namespace integration
