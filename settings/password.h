// The user-authentication password and user name: note settings whose value
// is kept only enciphered, so every stored copy (private DEVMODE block,
// printer data, the cache's default sections, the setting caches) holds
// cipher text. The plain value exists only in the text and export forms.
#pragma once

#include <memory>
#include <string>

#include "settings/crypto.h"
#include "settings/note.h"

namespace settings {

// The passphrase the stored values are enciphered with, when the machine
// names none.
inline constexpr const char16_t* kDefaultPassphrase = u"5B7A09F4-D21E-47ac-9E05-6D4BA7F1C358";
// Where the machine's passphrase is kept: a REG_SZ under HKEY_LOCAL_MACHINE,
// read by every process of the system.
inline constexpr const char16_t* kPassphraseKey = u"Software\\QZX\\Settings";
inline constexpr const char16_t* kPassphraseValue = u"Passphrase";

// The machine's passphrase, else kDefaultPassphrase.
std::u16string GetPasswordPassphrase();

class CKeyPasswordStr : public CKeyNoteSetting {
  public:
    // The note's fields with four times its length; its text enciphered.
    explicit CKeyPasswordStr(const CKeyNoteSetting& note);
    CKeyPasswordStr(const CKeyPasswordStr&) = default;
    CKeyPasswordStr& operator=(const CKeyPasswordStr&) = delete;
    ~CKeyPasswordStr() override;
    // Null unless kind 3.
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    std::unique_ptr<model::CKeySetting> Clone() const override;
    // Key NUL plain value NUL NUL: the stored text deciphered (empty when it
    // cannot be).
    unsigned GetText(CBaseSoup* soup, char16_t* out, unsigned count) const override;
    // Stores the value's cipher text cut to the maximum length (empty for an
    // empty value, or when the cipher fails).
    bool SetText(CBaseSoup* soup, OptionForest* forest, const char16_t* keyText,
                 const char16_t* valueText) override;
    // The plain value under the key's text.
    void ExportTo(model::ExportMap& map, const model::CfgContext* cfg) const override;
    // Nothing: the identity in the job comes from the user-authentication
    // module, never from this setting.
    unsigned GetCommentW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetCommentA(const DrvStateView* state, char* out, unsigned size) const override;
    unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const override;

  private:
    SecretBuffer Plain() const;
    void StoreCipherOf(const char16_t* plain);
};

}  // namespace settings
