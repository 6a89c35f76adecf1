// Free-text job options: a user name, a note, an account code, a server
// address. The value is a wide text of bounded length.
#pragma once

#include <cstdint>
#include <string>

#include "settings/keybase.h"

namespace settings {

class CKeyNoteSetting : public CKeyBaseSetting {
  public:
    CKeyNoteSetting(SoupSlotID key, std::u16string text, SoupSlotID defaultText,
                    SoupSlotID invocation, SoupSlotID comment, std::int32_t maxLength);
    // Null unless kind 3; the text is the record's default text.
    static std::unique_ptr<CKeyBaseSetting> Create(CBaseSoup* soup, const KeyRecord* record);

    std::unique_ptr<model::CKeySetting> Clone() const override;
    bool IsEqual(const model::CKeySetting* other) const override;
    virtual bool operator==(const CKeyNoteSetting& other) const { return IsEqual(&other); }
    virtual bool operator!=(const CKeyNoteSetting& other) const { return !IsEqual(&other); }
    // Without a soup: maximum length UTF-16LE code units, zero-filled. With a
    // scratch soup: the text's 32-bit id there (interned on a size query too).
    unsigned GetBinary(CBaseSoup* soup, void* out, unsigned size) const override;
    // With a soup and no input, resolves an id read before through the soup;
    // a resolved id is spent. An id below -1 is refused (0, nothing read).
    unsigned SetBinary(CBaseSoup* soup, const void* in, unsigned size) override;
    unsigned GetText(CBaseSoup* soup, char16_t* out, unsigned count) const override;
    // The value cut to the maximum length.
    bool SetText(CBaseSoup* soup, OptionForest* forest, const char16_t* keyText,
                 const char16_t* valueText) override;
    void ExportTo(model::ExportMap& map, const model::CfgContext* cfg) const override;
    const char16_t* GetInvocation(const DrvStateView* state) const override;
    unsigned GetCommentW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetCommentA(const DrvStateView* state, char* out, unsigned size) const override;
    unsigned GetFeatureW(const DrvStateView* state, char16_t* out, unsigned count) const override;
    unsigned GetFeatureA(const DrvStateView* state, char* out, unsigned size) const override;
    bool CollectOptions(const KeyRecord* record, OptionList& list) const override;
    // False while the value is an id that the section's soup did not hold.
    bool KnowsIds(const CBaseSoup* soup, const OptionForest* forest) const override;

    const char16_t* GetString() const { return text_.c_str(); }
    // Replaces the text as given, without the length cut.
    void SetString(const char16_t* text) { text_ = text != nullptr ? text : u""; }
    std::int32_t GetMaxLength() const { return maxLength_; }
    SoupSlotID GetValueId() const { return valueId_; }

  protected:
    template <class Char>
    unsigned Comment(const DrvStateView* state, Char* out, unsigned size) const;
    template <class Char>
    unsigned Feature(const DrvStateView* state, Char* out, unsigned size) const;

    std::u16string text_;
    SoupSlotID valueId_;
    SoupSlotID default_;
    SoupSlotID invocation_;
    SoupSlotID comment_;
    std::int32_t maxLength_;
    // The last id read named no text of a soup that held strings.
    bool unknownId_ = false;
};

// The code page of a note's narrow value and template: the state's, or UTF-8
// where the PPD declares it for the key (comments of "*QZFor" always).
UINT NoteCodePage(const DrvStateView* state, SoupSlotID key, bool comment);

// The path of the user-authentication module beside a PPD: the PPD path with
// the extension "uat" (upper case when the PPD's own extension is).
std::u16string UserAuthModulePath(const char16_t* ppdPath);

// The first row of the secure-print feature table whose flag the key carries:
// QZ_PROP_ENCRYPT (encipher and wrap), QZ_PROP_MEMBER, QZ_PROP_RESUME or
// QZ_PROP_TIMETOPRINT (nothing: their value goes into the comment only); 0
// when none applies.
std::int32_t SecureFeatureFlag(const DrvStateView* state, SoupSlotID key);
// The value enciphered with the scheme of the OEM module beside the state's
// PPD ("Algo_2" when the PPD lists "*UseSpecialAlgorithm" "2", else
// "Algo_1") and wrapped as the key's feature block with the cipher text. 0
// without a module or a cipher key; the two-call size rules of the wrap.
std::size_t EncipherAndWrapA(const DrvStateView* state, const char* key, const char* value,
                             const char* templ, char* out, std::size_t size);
std::size_t EncipherAndWrapW(const DrvStateView* state, const char16_t* key, const char16_t* value,
                             const char16_t* templ, char16_t* out, std::size_t size);

}  // namespace settings
