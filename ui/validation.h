// Constraint checks of what a page applies: the resolver runs over the
// driver state's settings with the proposed ones; the user confirms the
// further changes the constraints require, or learns why the selection
// cannot be made. Only accepted values reach the driver state.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "model/constraints.h"
#include "model/forest.h"
#include "model/kvcache.h"
#include "platform/kernel/module.h"
#include "platform/window/window.h"
#include "settings/drvstate.h"

namespace ui {

class CBaseDriverTab;

// Replaces each "%s" of format by the next argument (an argument missing or
// null gives the empty text) and "%%" by '%'; any other '%' stands as it is.
// The result is cut to limit - 1 characters. Safe for formats that come
// from resource modules.
std::u16string FormatTexts(const char16_t* format, std::initializer_list<const char16_t*> args,
                           std::size_t limit);

class CDrvStateUtility {
  public:
    explicit CDrvStateUtility(settings::CDrvState* state);
    virtual ~CDrvStateUtility() = default;
    CDrvStateUtility(const CDrvStateUtility&) = delete;
    CDrvStateUtility& operator=(const CDrvStateUtility&) = delete;

  protected:
    int valid_;
    settings::CDrvState* state_;
    model::CBaseSoup* soup_;
};

class CValidationUtility : public CDrvStateUtility {
  public:
    // Without a messages module the plug-in's own module holds the texts.
    CValidationUtility(settings::CDrvState* state, model::OptionForest* forest,
                       const model::ConstraintTable* table, HMODULE messages);

    // Resolves, asks or explains, and merges what was accepted. Answers the
    // required changes after a resolution, the blocking settings after a
    // failed one; empty when neither exists.
    // A failed resolution may name no blocker: *resolved tells the cases
    // apart; *merged tells whether the proposed values reached the state.
    std::unique_ptr<model::KVCache> Validate(const model::KVCache* proposed, HWND window,
                                             bool* resolved = nullptr, bool* merged = nullptr);
    // True when the resolution succeeded; changes receives what it forces on
    // other keys, or the settings that stand in the way.
    bool ResolveConstraints(model::OptionForest* forestCopy, const model::KVCache* proposed,
                            model::KVCache* changes, int flag);
    // True when the proposed values and the changes were merged.
    bool ConfirmAndApply(HWND window, const model::KVCache* proposed,
                         const model::KVCache* changes);
    bool ConfirmChanges(HWND window, const model::KVCache* changes);
    void ExplainConflict(HWND window, const model::KVCache* blocking);

  private:
    std::u16string LoadText(UINT id, int capacity, const char16_t* builtIn) const;
    const char16_t* KeyText(model::SoupSlotID key) const;
    const char16_t* OptionText(model::SoupSlotID key, model::SoupSlotID option) const;

    const model::ConstraintTable* table_;
    model::OptionForest* forest_;
    HMODULE messages_;
};

// The installable options page's entry: table 11, the page's language
// module. True when nothing had to change and nothing blocked.
bool ValidateSettings(CBaseDriverTab* page, const model::KVCache* proposed, HWND window);

}  // namespace ui
