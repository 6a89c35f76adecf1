/*
 * Checks a proposed set of key settings against the printer's constraints and tells the user what
 * follows. Validate clones the option forest, resets the keys whose proposed setting differs from
 * the current one, and hands the proposal to ResolveConstraints. A resolved proposal goes to
 * ConfirmAndApply, which asks through ConfirmChanges about any extra changes and merges both into
 * the driver state; an unresolved one goes to ExplainConflict with the settings that stand in the
 * way. Texts are built by FormatTexts, which fills only %s and %% within a character limit, and by
 * Append, which keeps the whole message under its own limit.
 */
#include "ui/validation.h"

#include <vector>

#include "model/callcontext.h"
#include "model/keysetting.h"
#include "model/optutil.h"
#include "model/resolver.h"
#include "platform/window/dialog.h"
#include "settings/keyutil.h"
#include "ui/basetab.h"
#include "ui/cfghold.h"
#include "ui/drvstateui.h"

namespace ui {

using model::KVCache;
using model::SoupSlotID;

namespace {

// Both limits count a terminator: a whole message keeps at most 8191 characters, and one formatted
// line at most 255.
constexpr std::size_t kMessageChars = 8192;
constexpr std::size_t kLineChars = 256;

// The built-in texts are used when the message module has no string for an id.
constexpr char16_t kCaptionBuiltIn[] = u"Before you continue...";
constexpr char16_t kHeaderBuiltIn[] =
    u"In order to make sure the %s layout configuration behaves correctly when you print,\n"
    u"the following changes are needed:\n\n";
constexpr char16_t kLineBuiltIn[] = u"%s needs to be changed from \"%s\" to \"%s\" .\n";
constexpr char16_t kFooterBuiltIn[] =
    u"\nClick on OK to accept these changes.\nClicking on Cancel will restore your previous "
    u"settings\n";
// Fills the single %s of the header and footer.
constexpr char16_t kLayoutName[] = u"Driver";

constexpr char16_t kConflictCaption[] = u"Sorry, this selection can't be made.";
constexpr char16_t kConflictOne[] =
    u"Unfortunately this selection can't be made right now.\nThis is because %s is set to : "
    u"\"%s\", and cannot be changed here.\nIt's likely that %s is an accessory that has not been "
    u"installed.";
constexpr char16_t kConflictHeader[] =
    u"Unfortunately this selection can't be made right now.\nThis is because :\n";
constexpr char16_t kConflictLine[] = u"%s is currently set to %s ";
constexpr char16_t kConflictBetween[] = u",\n";
// ExplainConflict trims this text's trailing "\n ", together with any blank left before it.
constexpr char16_t kConflictEnd[] = u".\nThese settings cannot be currently changed.\n ";
// The resolver failed without naming what stands in the way.
constexpr char16_t kConflictGeneral[] = u"Unfortunately this selection can't be made right now.";

// The process-wide empty table for a state without one.
const model::ConstraintTable& EmptyTable() {
    // Used when there are no current settings or no table, so the resolver always has a table to
    // read.
    static const model::ConstraintTable table;
    return table;
}

// Appends as much of text as fits while out stays below limit - 1. With limit 10 and 7 characters
// already in out, 2 are added, making 9. From 9 on, nothing is added.
void Append(std::u16string& out, const std::u16string& text, std::size_t limit) {
    if (out.size() + 1 >= limit) return;
    out.append(text, 0, limit - 1 - out.size());
}

}  // namespace

// Walks the format once. Each %s takes the next argument, %% gives one %, and any other character,
// a lone % included, is copied. Output stops as soon as it reaches limit and is cut to limit - 1,
// so an inserted argument that overshoots is trimmed too. A null format or limit 0 gives an empty
// string.
std::u16string FormatTexts(const char16_t* format, std::initializer_list<const char16_t*> args,
                           std::size_t limit) {
    std::u16string out;
    if (format == nullptr || limit == 0) return out;
    auto next = args.begin();
    for (const char16_t* p = format; *p != u'\0'; ++p) {
        if (p[0] == u'%' && p[1] == u's') {
            if (next != args.end()) {
                if (*next != nullptr) out += *next;
                ++next;
            }
            // Skips the 's'. A '%' just before the terminator never matches, because p[1] is then
            // 0, so the loop never steps past the end.
            ++p;
        } else if (p[0] == u'%' && p[1] == u'%') {
            out += u'%';
            ++p;
        } else {
            out += *p;
        }
        if (out.size() >= limit) break;
    }
    if (out.size() >= limit) out.resize(limit - 1);
    return out;
}

CDrvStateUtility::CDrvStateUtility(settings::CDrvState* state)
    : valid_(state != nullptr ? 1 : 0),
      state_(state),
      soup_(state != nullptr ? state->GetSoup() : nullptr) {}

// A null messages module falls back to the plug-in instance, so LoadText always has a module when
// that call returns one.
CValidationUtility::CValidationUtility(settings::CDrvState* state, model::OptionForest* forest,
                                       const model::ConstraintTable* table, HMODULE messages)
    : CDrvStateUtility(state),
      table_(table),
      forest_(forest),
      messages_(messages != nullptr ? messages : model::GetPluginInstance()) {}

// Never returns null: a key without text yields an empty string, which FormatTexts inserts as
// nothing.
const char16_t* CValidationUtility::KeyText(SoupSlotID key) const {
    const model::CKeyOptUtility util(soup_, forest_);
    const char16_t* text = util.GetKeyString(key);
    return text != nullptr ? text : u"";
}

const char16_t* CValidationUtility::OptionText(SoupSlotID key, SoupSlotID option) const {
    const model::CKeyOptUtility util(soup_, forest_);
    const char16_t* text = util.GetOptionString(key, option);
    return text != nullptr ? text : u"";
}

// Loads string id into a buffer of capacity characters. A missing module, a missing string or a
// zero length gives builtIn. LoadStringW truncates to capacity - 1 characters, so a longer string
// is cut.
std::u16string CValidationUtility::LoadText(UINT id, int capacity, const char16_t* builtIn) const {
    std::vector<char16_t> buffer(static_cast<std::size_t>(capacity), u'\0');
    const int length =
        messages_ != nullptr ? LoadStringW(messages_, id, buffer.data(), capacity) : 0;
    if (length <= 0) return builtIn;
    return std::u16string(buffer.data(), static_cast<std::size_t>(length));
}

// Always returns a cache, empty when there is no proposal or no forest. resolved and merged start
// false, and each is set only when its step runs. Only the clone is modified, never forest_.
std::unique_ptr<KVCache> CValidationUtility::Validate(const KVCache* proposed, HWND window,
                                                      bool* resolved, bool* merged) {
    auto changes = std::make_unique<KVCache>();
    if (resolved != nullptr) *resolved = false;
    if (merged != nullptr) *merged = false;
    if (proposed == nullptr || forest_ == nullptr) return changes;
    std::unique_ptr<model::OptionForest> copy = forest_->Clone();
    KVCache* current = state_ != nullptr ? state_->GetCurrentSettings() : nullptr;
    if (current != nullptr) {
        for (auto it = proposed->MapBegin(); it != proposed->MapEnd(); ++it) {
            const model::CKeySetting* setting = proposed->GetAt(it);
            const model::CKeySetting* now = current->FindMatching(setting);
            // Only keys whose proposed setting differs from their current one are reset in the
            // clone; keys absent from the current settings are left alone.
            if (setting != nullptr && now != nullptr && *setting != *now)
                model::ResetKeyData(*copy, setting->GetKey());
        }
    }
    const bool ok = ResolveConstraints(copy.get(), proposed, changes.get(), 0);
    if (resolved != nullptr) *resolved = ok;
    if (ok) {
        const bool applied = ConfirmAndApply(window, proposed, changes.get());
        if (merged != nullptr) *merged = applied;
    } else {
        // On failure, changes holds the blocking settings, and the conflict box names them.
        ExplainConflict(window, changes.get());
    }
    return changes;
}

// Returns whether the resolver succeeded. On success, changes receives only the settings the
// resolver altered beyond the proposal that also differ from the current ones. On failure, it
// receives the current settings of the keys the resolver left in scratch.
bool CValidationUtility::ResolveConstraints(model::OptionForest* forestCopy,
                                            const KVCache* proposed, KVCache* changes, int flag) {
    if (forestCopy == nullptr || proposed == nullptr || changes == nullptr) return false;
    const KVCache* current = state_ != nullptr ? state_->GetCurrentSettings() : nullptr;
    const model::ConstraintTable* table = table_;
    // Without current settings or a table, the proposal is compared against itself and the empty
    // table is read.
    if (current == nullptr || table == nullptr) {
        current = proposed;
        table = &EmptyTable();
    }
    model::ConstraintResolver resolver(current, table, forestCopy);
    // Cleared first, so a reused cache carries no earlier results.
    changes->Clear();
    KVCache trial;
    for (auto it = proposed->MapBegin(); it != proposed->MapEnd(); ++it) {
        const model::CKeySetting* setting = proposed->GetAt(it);
        if (setting != nullptr)
            trial.Adopt(
                std::make_unique<model::CKeyOldSetting>(setting->GetKey(), setting->GetOption()));
    }
    model::ScratchForest scratch;
    const int result = resolver.Resolve(trial, scratch, flag != 0);
    if (result != 0) {
        settings::CKeySettingUtility util;
        util.Attach(state_ != nullptr ? state_->GetCurrentSettings() : nullptr,
                    state_ != nullptr ? state_->GetDefaultSettings() : nullptr, soup_);
        for (auto it = trial.MapBegin(); it != trial.MapEnd(); ++it) {
            const model::CKeySetting* pair = trial.GetAt(it);
            if (pair == nullptr) continue;
            const model::CKeySetting* asked = proposed->FindMatching(pair);
            // A key the resolver left at the proposed option is not an extra change.
            if (asked != nullptr && asked->GetOption() == pair->GetOption()) continue;
            std::unique_ptr<model::CKeySetting> made =
                util.MakeOptionSetting(pair->GetKey(), pair->GetOption());
            // Settings the utility cannot make are skipped.
            if (made == nullptr) continue;
            const model::CKeySetting* now = current->FindMatching(pair);
            if (now == nullptr || now->GetOption() != pair->GetOption())
                changes->Adopt(std::move(made));
        }
    } else {
        for (auto it = scratch.Begin(); it != scratch.End(); ++it) {
            const model::CKeySetting* now = current->Find(it->first);
            if (now != nullptr) changes->Set(now);
        }
    }
    return result != 0;
}

bool CValidationUtility::ConfirmAndApply(HWND window, const KVCache* proposed,
                                         const KVCache* changes) {
    const KVCache copy = changes != nullptr ? *changes : KVCache();
    // Asks only when there are extra changes; with none, the proposal is merged without a prompt.
    if (!copy.MapIsEmpty() && !ConfirmChanges(window, &copy)) return false;
    // A missing state fails even after the user agreed.
    if (state_ == nullptr) return false;
    state_->MergeKVCache(proposed);
    // The confirmed changes are merged after the proposal.
    state_->MergeKVCache(&copy);
    return true;
}

bool CValidationUtility::ConfirmChanges(HWND window, const KVCache* changes) {
    const KVCache* current = state_ != nullptr ? state_->GetCurrentSettings() : nullptr;
    // Having nothing to ask about counts as agreement.
    if (current == nullptr || soup_ == nullptr || changes == nullptr || changes->MapIsEmpty())
        return true;
    // Each text is loaded from the message module into its own buffer size, falling back to the
    // built-in text.
    const std::u16string caption = LoadText(105, 128, kCaptionBuiltIn);
    const std::u16string header = LoadText(106, 1024, kHeaderBuiltIn);
    const std::u16string line = LoadText(107, 512, kLineBuiltIn);
    const std::u16string footer = LoadText(109, 512, kFooterBuiltIn);
    // The header's %s takes kLayoutName. Each change then adds one line with the key text, the old
    // option text and the new option text; the old text is empty when the current settings lack
    // the key.
    std::u16string message = FormatTexts(header.c_str(), {kLayoutName}, kMessageChars);
    for (auto it = changes->MapBegin(); it != changes->MapEnd(); ++it) {
        const model::CKeySetting* setting = changes->GetAt(it);
        if (setting == nullptr) continue;
        const model::CKeySetting* now = current->FindMatching(setting);
        const char16_t* was = now != nullptr ? OptionText(now->GetKey(), now->GetOption()) : u"";
        Append(message,
               FormatTexts(line.c_str(),
                           {KeyText(setting->GetKey()), was,
                            OptionText(setting->GetKey(), setting->GetOption())},
                           kLineChars),
               kMessageChars);
    }
    Append(message, FormatTexts(footer.c_str(), {kLayoutName}, kMessageChars), kMessageChars);
    // Only OK counts as agreement; Cancel declines.
    return MessageBoxW(window, message.c_str(), caption.c_str(), MB_OKCANCEL) == IDOK;
}

// Picks the text by the number of blocking settings. None gives the general sentence, and one
// fills kConflictOne with the key twice. Several give the header, then one line each, joined by
// ",\n" and ended with kConflictEnd. For two blockers that is header, line one, ",\n", line two,
// kConflictEnd. The box shows MB_OK only, and its answer is not used.
void CValidationUtility::ExplainConflict(HWND window, const KVCache* blocking) {
    std::u16string message;
    const std::size_t count = blocking != nullptr ? blocking->Size() : 0;
    if (count == 0) {
        message = kConflictGeneral;
    } else if (count == 1) {
        const model::CKeySetting* setting = blocking->GetAt(blocking->MapBegin());
        const char16_t* key = KeyText(setting->GetKey());
        message = FormatTexts(kConflictOne,
                              {key, OptionText(setting->GetKey(), setting->GetOption()), key},
                              kMessageChars);
    } else {
        message = kConflictHeader;
        std::size_t index = 0;
        for (auto it = blocking->MapBegin(); it != blocking->MapEnd(); ++it, ++index) {
            const model::CKeySetting* setting = blocking->GetAt(it);
            Append(message,
                   FormatTexts(kConflictLine,
                               {KeyText(setting->GetKey()),
                                OptionText(setting->GetKey(), setting->GetOption())},
                               kLineChars),
                   kMessageChars);
            Append(message, index + 1 < count ? kConflictBetween : kConflictEnd, kMessageChars);
        }
        // Trims every trailing blank, newline and comma, so the message ends at the end text's
        // last period, or without a dangling separator when Append cut it short.
        while (!message.empty() &&
               (message.back() == u' ' || message.back() == u'\n' || message.back() == u','))
            message.pop_back();
    }
    MessageBoxW(window, message.c_str(), kConflictCaption, MB_OK);
}

// Gives false when the page, its driver state, its PPD path or its configuration is missing. Texts
// come from the page's language module, and constraints from the configuration.
bool ValidateSettings(CBaseDriverTab* page, const KVCache* proposed, HWND window) {
    CDrvStateUI* state = page != nullptr ? page->GetDriverState() : nullptr;
    const char16_t* ppd = page != nullptr ? page->GetPPDPath() : nullptr;
    if (state == nullptr || ppd == nullptr) return false;
    const CfgHold hold(ppd);
    if (hold.Get() == nullptr) return false;
    CValidationUtility validation(state, hold.Get()->GetOptionForest(),
                                  hold.Get()->GetConstraints(1), page->GetModule(kModuleLanguage));
    bool resolved = false;
    // Validate may show a box and merge into the driver state before this returns. A confirmed
    // merge that needed extra changes still makes the result false.
    const std::unique_ptr<KVCache> changes = validation.Validate(proposed, window, &resolved);
    // A failure that names no blocker is still a failure.
    return resolved && changes->MapIsEmpty();
}

}  // namespace ui
