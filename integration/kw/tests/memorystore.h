// A watermark store held in memory alone, for the tests and the fuzz target.
#pragma once

#include <memory>

#include "settings/stores.h"

namespace integration::testing {

class MemoryStore : public settings::CBaseStore {
  public:
    MemoryStore() : CBaseStore(u"Watermarks", 0) {}
    bool Load() override { return true; }
    bool Save() override { return true; }
    bool Remove() override { return true; }
    std::unique_ptr<CBaseStore> Clone() const override {
        auto copy = std::make_unique<MemoryStore>();
        copy->AssignEntries(this);
        return copy;
    }
};

}  // namespace integration::testing
