/*
 * Implements the note setting: a bounded wide text that is stored in binary form, read and written
 * as text, and turned into PPD comment and feature blocks in narrow or wide characters. In binary
 * form the value is either a soup id, which SetBinary resolves into the text only once a soup
 * holding strings is at hand, or a fixed block of UTF-16 units. Helpers pick the code page (the
 * state's, or UTF-8 where the PPD declares it), pick secure-print templates from two flag tables,
 * and encipher the value through the OEM module beside the PPD before wrapping it. ExportTo writes
 * the text under the key's name, except for two predefined keys. For those it builds an
 * authentication tag from other map entries and wipes them, or builds a domain tag from the
 * workstation.
 */
#include "settings/note.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "model/keytable.h"
#include "model/optutil.h"
#include "model/strutil.h"
#include "platform/base/text.h"
#include "platform/kernel/crypt.h"
#include "platform/kernel/identity.h"
#include "settings/feature.h"
#include "settings/modulehub.h"
#include "settings/oemmodule.h"
#include "settings/uatmodule.h"

namespace settings {

using model::RecordLayout;

namespace {

// Byte width of a soup id in the binary form with a soup; GetBinary and SetBinary both report this
// size.
constexpr std::size_t kIdSize = 4;

// A decimal version number; 0 when the text starts with none.
int ReadVersion(const char16_t* text) {
    if (text == nullptr) return 0;
    while (*text == u' ' || *text == u'\t' || *text == u'"') ++text;
    // Leading spaces, tabs and quotes are skipped, and digits are read up to the first non-digit,
    // so the text "\"4.1\"" gives 4.
    int value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        // Checking before the multiply keeps the result below about a million, so a long run of
        // digits cannot overflow int.
        if (value > 100000) return value;  // far above any version the tests read
        value = value * 10 + (*text - u'0');
    }
    return value;
}

// True when the predefined slot of flagId is listed for the key; the first argument is -1 here,
// where NoteCodePage passes a named keyword slot.
bool Flagged(CBaseSoup* soup, OptionForest* forest, SoupSlotID key, std::int32_t flagId) {
    return model::COptionUtil(soup, forest)
        .HasListedValue(-1, key, soup->GetPredefinedSlot(flagId, true));
}

struct CommentRow {
    std::int32_t flag;
    const char* prefix;  // the comment up to the key's placeholder
    // When set, Comment appends the key text in angle brackets to the prefix before substitution.
    bool placeholder;
    // When set, an empty value yields no comment at all.
    bool needsValue;
};

// Keys flagged for secure printing: the first listed flag decides.
constexpr std::array<CommentRow, 4> kSecureComments{{
    {model::QZ_PROP_SECPRINT, "%% @@DEV=SECUREPRINT", false, true},
    {model::QZ_PROP_MEMBER, "%%DeptPassword: ", true, false},
    {model::QZ_PROP_RESUME, "%%PersPassword: ", true, false},
    {model::QZ_PROP_TIMETOPRINT, "%%QZXPrintTime: ", true, false},
}};

// SecureFeatureFlag checks these in order and the first flag the key carries wins, so a key
// flagged both QZ_PROP_ENCRYPT and QZ_PROP_MEMBER is enciphered.
constexpr std::array<std::int32_t, 4> kSecureFeatures{model::QZ_PROP_ENCRYPT, model::QZ_PROP_MEMBER,
                                                      model::QZ_PROP_RESUME,
                                                      model::QZ_PROP_TIMETOPRINT};

// Copies each char into a Char unchanged, which keeps the text only for 7-bit input such as the
// table prefixes.
template <class Char>
std::basic_string<Char> Ascii(std::string_view text) {
    return std::basic_string<Char>(text.begin(), text.end());
}

// A text in the output's character type: wide as it stands, narrow converted.
template <class Char>
struct Out;
template <>
struct Out<char16_t> {
    // The code page is ignored here, and a null text becomes an empty string.
    Out(const char16_t* text, UINT) : text(text != nullptr ? text : u"") {}
    std::u16string text;
};
template <>
struct Out<char> {
    Out(const char16_t* wide, UINT codePage) {
        // When the narrow conversion yields null, text stays empty.
        const std::unique_ptr<char[]> narrow = ToNarrow(wide, codePage);
        if (narrow) text = narrow.get();
    }
    std::string text;
};

// The overloads let the Comment template reach the A or W routine through one name.
std::basic_string<char> CommentSafe(const std::string& text) {
    return CommentSafeA(text.c_str());
}
std::u16string CommentSafe(const std::u16string& text) {
    return CommentSafeW(text.c_str());
}

std::size_t Substitute(const char* key, const char* value, const char* templ, char* out,
                       std::size_t size) {
    // The final false is passed for every substitution made here.
    return model::SubstitutePlaceholders(key, value, templ, out, size, false);
}
std::size_t Substitute(const char16_t* key, const char16_t* value, const char16_t* templ,
                       char16_t* out, std::size_t size) {
    return model::SubstitutePlaceholdersW(key, value, templ, out, size, false);
}
std::size_t Wrap(const char* key, const char* value, const char* templ, char* out, std::size_t size,
                 bool suppress) {
    return SubstituteAndWrapA(key, value, templ, out, size, suppress);
}
std::size_t Wrap(const char16_t* key, const char16_t* value, const char16_t* templ, char16_t* out,
                 std::size_t size, bool suppress) {
    return SubstituteAndWrapW(key, value, templ, out, size, suppress);
}

// The value enciphered with the scheme of the OEM module beside the state's
// PPD; empty without a module or a cipher key.
template <class Char>
std::basic_string<Char> EncipherValue(const DrvStateView* state, const Char* value) {
    CBaseSoup* soup = state->GetSoup();
    const std::u16string path = ModulePathBeside(state->GetPPDPath(), u"OEM");
    // An empty module path is passed as null.
    const OEMInterfaceLock oem(GetOEMManager(path.empty() ? nullptr : path.c_str()));
    // Without a module the result is empty, which makes EncipherAndWrap return 0.
    if (!oem) return {};
    // Scheme 2 is chosen when the special-option listing holds the special-algorithm entry with
    // the predefined value QZ_PROP_2; otherwise scheme 1 is used.
    const bool second =
        model::COptionUtil(soup, state->GetOptionForest())
            .HasListedValue(soup->GetPredefinedSlot(model::QZ_PROP_SPECIALOPTION, true),
                            soup->GetPredefinedSlot(model::QZ_PROP_USESPECIALALGORITHM, true),
                            soup->GetPredefinedSlot(model::QZ_PROP_2, true));
    // A scheme 2 that yields nothing is not followed by scheme 1.
    auto encipher = [&](Char* out, std::size_t size) {
        return second ? oem->EncryptAlgo2(value, out, size) : oem->EncryptAlgo1(value, out, size);
    };
    // Two calls: a size query with no buffer, then the fill; if the query reports 16 and the fill
    // writes 12, the result is trimmed to 12 units.
    const std::size_t size = encipher(nullptr, 0);
    std::basic_string<Char> cipher(size, Char(0));
    // A reported size of zero skips the second call, and the result stays empty.
    const std::size_t written = size != 0 ? encipher(cipher.data(), size) : 0;
    cipher.resize(written);
    return cipher;
}

template <class Char>
std::size_t EncipherAndWrap(const DrvStateView* state, const Char* key, const Char* value,
                            const Char* templ, Char* out, std::size_t size) {
    // Any null input gives 0 and leaves out untouched.
    if (state == nullptr || state->GetSoup() == nullptr || key == nullptr || value == nullptr) {
        return 0;
    }
    const std::basic_string<Char> cipher = EncipherValue(state, value);
    // An empty cipher gives 0 rather than a block wrapped around an empty value.
    if (cipher.empty()) return 0;
    return Wrap(key, cipher.c_str(), templ, out, size, false);
}

}  // namespace

UINT NoteCodePage(const DrvStateView* state, SoupSlotID key, bool comment) {
    if (state == nullptr || state->GetSoup() == nullptr) return 0;
    CBaseSoup* soup = state->GetSoup();
    const UINT own = state->CodePage();
    // The comment of the QZ_PROP_FOR key is UTF-8 whatever version the PPD declares.
    if (comment && key == soup->GetPredefinedSlot(model::QZ_PROP_FOR, true)) return CP_UTF8;
    const model::COptionUtil util(soup, state->GetOptionForest());
    // The version comes from the invocation of the UTF-8 version entry under the special option; a
    // missing invocation reads as 0.
    const int version = ReadVersion(
        util.GetOptionInvocation(soup->GetPredefinedSlot(model::QZ_PROP_SPECIALOPTION, true),
                                 soup->GetPredefinedSlot(model::QZ_PROP_UTF8_VERSION, true)));
    // Below version 3 the state's own code page always applies.
    if (version < 3) return own;
    // From version 4, the feature text, but not the comment, of a key named "*QZPCName" is UTF-8.
    if (!comment && version >= 4) {
        const char16_t* text = soup->GetString(key);
        if (text != nullptr && std::u16string_view(text) == u"*QZPCName") return CP_UTF8;
    }
    // Otherwise UTF-8 applies only when the PPX flags list UTF8 for this key; for example, version
    // 3 with the key unlisted gives the state's code page.
    const bool listed =
        util.HasListedValue(soup->GetPredefinedSlot(model::QZ_PROP_PPXFLAGS, true), key,
                            soup->GetPredefinedSlot(model::QZ_PROP_UTF8, true));
    return listed ? CP_UTF8 : own;
}

std::u16string UserAuthModulePath(const char16_t* ppdPath) {
    return ModulePathBeside(ppdPath, u"uat");
}

std::int32_t SecureFeatureFlag(const DrvStateView* state, SoupSlotID key) {
    // Without a soup or option forest no flag can be tested, so 0 is returned.
    if (state == nullptr || state->GetSoup() == nullptr || state->GetOptionForest() == nullptr) {
        return 0;
    }
    for (std::int32_t flag : kSecureFeatures) {
        if (Flagged(state->GetSoup(), state->GetOptionForest(), key, flag)) return flag;
    }
    return 0;
}

std::size_t EncipherAndWrapA(const DrvStateView* state, const char* key, const char* value,
                             const char* templ, char* out, std::size_t size) {
    return EncipherAndWrap(state, key, value, templ, out, size);
}

std::size_t EncipherAndWrapW(const DrvStateView* state, const char16_t* key, const char16_t* value,
                             const char16_t* templ, char16_t* out, std::size_t size) {
    return EncipherAndWrap(state, key, value, templ, out, size);
}

// A negative maxLength is clamped to 0, and valueId_ starts at -1, meaning that no id is waiting
// to be resolved.
CKeyNoteSetting::CKeyNoteSetting(SoupSlotID key, std::u16string text, SoupSlotID defaultText,
                                 SoupSlotID invocation, SoupSlotID comment, std::int32_t maxLength)
    : CKeyBaseSetting(key, -1),
      text_(std::move(text)),
      valueId_(-1),
      default_(defaultText),
      invocation_(invocation),
      comment_(comment),
      maxLength_(std::max<std::int32_t>(maxLength, 0)) {}

std::unique_ptr<CKeyBaseSetting> CKeyNoteSetting::Create(CBaseSoup* soup, const KeyRecord* record) {
    // Only records of the note kind make a setting; any other kind, or a null record, gives null.
    if (record == nullptr || record->Kind() != model::kRecordNote) return nullptr;
    const SoupSlotID defaultText = record->I16(RecordLayout::kNoteDefault);
    // The default text is looked up only with a soup and a valid slot; otherwise the setting
    // starts empty.
    const char16_t* text =
        soup != nullptr && defaultText.IsValid() ? soup->GetString(defaultText) : nullptr;
    return std::make_unique<CKeyNoteSetting>(
        record->Key(), text != nullptr ? text : u"", defaultText,
        record->I16(RecordLayout::kNoteInvocation), record->I16(RecordLayout::kNoteComment),
        record->I16(RecordLayout::kNoteMaxLength));
}

std::unique_ptr<model::CKeySetting> CKeyNoteSetting::Clone() const {
    return std::make_unique<CKeyNoteSetting>(*this);
}

bool CKeyNoteSetting::IsEqual(const model::CKeySetting* other) const {
    const auto* note = dynamic_cast<const CKeyNoteSetting*>(other);
    // Only the class, the key pair and the text are compared, so two notes differing only in
    // maximum length or pending id are equal.
    return note != nullptr && SameClassAndPair(other) && note->text_ == text_;
}

// The return value is the size needed even when out is null or too small, so callers can query
// first.
unsigned CKeyNoteSetting::GetBinary(CBaseSoup* soup, void* out, unsigned size) const {
    auto* bytes = static_cast<std::uint8_t*>(out);
    if (soup != nullptr) {
        // With a soup, the text is interned even on a size query, and the id is written as 32 bits
        // only when out has room.
        const SoupSlotID id = soup->Intern(text_);
        if (bytes != nullptr && size >= kIdSize) model::WriteI32(bytes, 0, id.Value());
        return kIdSize;
    }
    // Without a soup, a block of maxLength_ UTF-16 units is written; with maxLength_ 5, "abcdefg"
    // becomes "abcde" with no terminator, and "ab" becomes a, b and three zeros.
    const unsigned needed = static_cast<unsigned>(maxLength_) * 2;
    if (bytes != nullptr && size >= needed) {
        const std::size_t units = std::min<std::size_t>(text_.size(), maxLength_);
        for (std::size_t i = 0; i < static_cast<std::size_t>(maxLength_); ++i) {
            model::WriteU16(bytes, 2 * i, i < units ? text_[i] : 0);
        }
    }
    return needed;
}

unsigned CKeyNoteSetting::SetBinary(CBaseSoup* soup, const void* in, unsigned size) {
    // The needed size matches GetBinary's for the same soup argument.
    const unsigned needed = soup != nullptr ? kIdSize : static_cast<unsigned>(maxLength_) * 2;
    unsigned result = 0;
    if (in != nullptr) {
        // Short input gives 0 and changes nothing.
        if (size < needed) return 0;
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        if (soup != nullptr) {
            const std::int32_t id = model::ReadI32(bytes, 0);
            // An id of -1 is accepted and leaves nothing to resolve.
            if (id < -1) return 0;
            valueId_ = id;
        } else {
            std::u16string text;
            for (std::size_t i = 0; i < static_cast<std::size_t>(maxLength_); ++i) {
                const char16_t unit = model::ReadU16(bytes, 2 * i);
                // Reading stops at the first zero unit, so a block holding "ab" and zeros gives
                // "ab".
                if (unit == 0) break;
                text.push_back(unit);
            }
            text_ = std::move(text);
        }
        unknownId_ = false;
        result = needed;
    }
    // Resolution also runs when in is null, so a later call with the section's soup turns a stored
    // id into text.
    if (soup != nullptr && soup->Count() > 0 && valueId_.IsValid()) {
        const char16_t* text = soup->GetString(valueId_);
        // When the soup lacks the id, unknownId_ is set and valueId_ is kept, so a later call can
        // still resolve it.
        unknownId_ = text == nullptr;
        if (text != nullptr) {
            text_ = text;
            // Spent: the texts of every setting are resolved after each section
            // is read, and another section's soup must not replace this one.
            valueId_ = -1;
        }
    }
    // 0 when in was null, even if an id was resolved.
    return result;
}

bool CKeyNoteSetting::KnowsIds(const CBaseSoup* soup, const OptionForest* forest) const {
    return !unknownId_ && CKeyBaseSetting::KnowsIds(soup, forest);
}

unsigned CKeyNoteSetting::GetText(CBaseSoup* soup, char16_t* out, unsigned count) const {
    if (soup == nullptr) return 0;
    // Writes a text record of the key's name and the current text.
    return PutTextRecord(TextOf(soup, key_), text_.c_str(), out, count);
}

bool CKeyNoteSetting::SetText(CBaseSoup* soup, OptionForest*, const char16_t*,
                              const char16_t* valueText) {
    if (soup == nullptr || valueText == nullptr) return false;
    // Cut to maxLength_ code units: with maxLength_ 3, "abcd" becomes "abc". The key text argument
    // is not used.
    text_ = std::u16string(valueText).substr(0, static_cast<std::size_t>(maxLength_));
    return true;
}

const char16_t* CKeyNoteSetting::GetInvocation(const DrvStateView* state) const {
    if (state == nullptr || state->GetSoup() == nullptr || invocation_.IsInvalid()) return nullptr;
    return state->GetSoup()->GetString(invocation_);
}

template <class Char>
unsigned CKeyNoteSetting::Comment(const DrvStateView* state, Char* out, unsigned size) const {
    if (state == nullptr || state->GetSoup() == nullptr || state->GetOptionForest() == nullptr) {
        return 0;
    }
    CBaseSoup* soup = state->GetSoup();
    const char16_t* keyText = soup->GetString(key_);
    if (keyText == nullptr || *keyText == 0) return 0;
    // The value and the PPD comment template use the note's code page, while the key name uses the
    // state's own.
    const UINT codePage = NoteCodePage(state, key_, true);
    const Out<Char> key(keyText, state->CodePage());
    // The value is the user's: it never ends the comment line.
    const std::basic_string<Char> value = CommentSafe(Out<Char>(text_.c_str(), codePage).text);
    std::basic_string<Char> templ;
    bool haveTemplate = false;
    bool needsValue = false;
    // The first table row whose flag the key carries supplies the template; later rows are not
    // checked.
    for (const CommentRow& row : kSecureComments) {
        if (!Flagged(soup, state->GetOptionForest(), key_, row.flag)) continue;
        templ = Ascii<Char>(row.prefix);
        if (row.placeholder) templ += Char('<') + key.text + Char('>');
        haveTemplate = true;
        needsValue = row.needsValue;
        break;
    }
    // Without a secure row, the PPD's comment text for the key is the template.
    if (!haveTemplate && comment_.IsValid()) {
        const char16_t* text = soup->GetString(comment_);
        if (text != nullptr) {
            templ = Out<Char>(text, codePage).text;
            haveTemplate = true;
        }
    }
    // No template, or a secure row that needs a value while the value is empty, gives 0.
    if (!haveTemplate || (needsValue && value.empty())) return 0;
    return static_cast<unsigned>(
        Substitute(key.text.c_str(), value.c_str(), templ.c_str(), out, out != nullptr ? size : 0));
}

unsigned CKeyNoteSetting::GetCommentW(const DrvStateView* state, char16_t* out,
                                      unsigned count) const {
    return Comment(state, out, count);
}

unsigned CKeyNoteSetting::GetCommentA(const DrvStateView* state, char* out, unsigned size) const {
    return Comment(state, out, size);
}

template <class Char>
unsigned CKeyNoteSetting::Feature(const DrvStateView* state, Char* out, unsigned size) const {
    if (state == nullptr || state->GetSoup() == nullptr || state->GetOptionForest() == nullptr) {
        return 0;
    }
    CBaseSoup* soup = state->GetSoup();
    const char16_t* keyText = soup->GetString(key_);
    if (keyText == nullptr || *keyText == 0) return 0;
    // Feature output uses the non-comment code page rules, so "*QZPCName" can be UTF-8 here but
    // not in its comment.
    const UINT codePage = NoteCodePage(state, key_, false);
    const Out<Char> key(keyText, state->CodePage());
    const Out<Char> value(text_.c_str(), codePage);
    const char16_t* invocation = GetInvocation(state);
    const Out<Char> templ(invocation, codePage);
    const std::int32_t secure = SecureFeatureFlag(state, key_);
    // A key flagged QZ_PROP_ENCRYPT gets its feature block with the enciphered value in place of
    // the plain one.
    if (secure == model::QZ_PROP_ENCRYPT) {
        return static_cast<unsigned>(EncipherAndWrap(state, key.text.c_str(), value.text.c_str(),
                                                     templ.text.c_str(), out, size));
    }
    if (secure != 0) return 0;  // the value goes into the comment only
    // The QZ_PROP_NOSETUPTXT flag on the key is passed to the wrap as its suppress argument.
    const bool suppress = HasListedFlag(state, key_, model::QZ_PROP_NOSETUPTXT);
    return static_cast<unsigned>(
        Wrap(key.text.c_str(), value.text.c_str(), templ.text.c_str(), out, size, suppress));
}

unsigned CKeyNoteSetting::GetFeatureW(const DrvStateView* state, char16_t* out,
                                      unsigned count) const {
    return Feature(state, out, count);
}

unsigned CKeyNoteSetting::GetFeatureA(const DrvStateView* state, char* out, unsigned size) const {
    return Feature(state, out, size);
}

bool CKeyNoteSetting::CollectOptions(const KeyRecord* record, OptionList&) const {
    // Adds no options; true for any non-null record.
    return record != nullptr;
}

namespace {

const std::u16string* Entry(const model::ExportMap& map, const char16_t* key) {
    const auto it = map.find(key);
    // The pointer stays valid only until that entry is erased from the map.
    return it != map.end() ? &it->second : nullptr;
}

std::u16string ToWideUtf8(const std::string& token) {
    // An empty token, or a failed UTF-8 conversion, gives an empty text.
    if (token.empty()) return {};
    std::unique_ptr<char16_t[]> wide;
    if (model::StrConvert(static_cast<std::int32_t>(CP_UTF8))
                .ToWide(wide, token.c_str(), token.size(), false) == 0 ||
        !wide) {
        return {};
    }
    return wide.get();
}

// Removes an entry that may hold a secret, wiping its text first.
void EraseWiped(model::ExportMap& map, const char16_t* key) {
    const auto it = map.find(key);
    if (it == map.end()) return;
    // The text is zeroed in place before the entry is removed.
    std::fill(it->second.begin(), it->second.end(), u'\0');
    map.erase(it);
}

std::u16string UserAuthTag(model::ExportMap& map, const char16_t* uatPath) {
    const std::u16string* port = Entry(map, u"*LDAP_port");
    const std::u16string* server = Entry(map, u"*LDAP_server");
    // Both LDAP entries and a bound module are required; otherwise the tag is empty.
    if (port == nullptr || server == nullptr) return {};
    const UATInterfaceLock uat(GetUATManager(uatPath));
    if (!uat || !uat->IsBound()) return {};
    const std::u16string* windows = Entry(map, u"*KWUserAuthWindows");
    const std::u16string* guest = Entry(map, u"*KWUserAuthGuest");
    const std::u16string* name = Entry(map, u"*QZUserAuthName");
    const std::u16string* password = Entry(map, u"*QZUserAuthPwd");
    std::unique_ptr<char[]> token;
    // Windows credentials take precedence, then the guest account, then name and password; each
    // flag must equal "True" exactly.
    if (windows != nullptr && *windows == u"True") {
        token = PackWindowsCredentials(uat.get(), server->c_str(), port->c_str());
    } else if (guest != nullptr && *guest == u"True") {
        token = PackNameCredentials(uat.get(), server->c_str(), port->c_str(), u"guest");
    } else if (name != nullptr && password != nullptr) {
        token = PackUserCredentials(uat.get(), server->c_str(), port->c_str(), name->c_str(),
                                    password->c_str(), false);
    }
    if (!token) return {};
    const std::u16string tag = ToWideUtf8(token.get());
    // The packed token is zeroed once it has been converted.
    SecureZeroMemory(token.get(), std::strlen(token.get()));
    return tag;
}

// Whether the user-authentication module at the path is bound.
bool UserAuthBound(const char16_t* uatPath) {
    const UATInterfaceLock uat(GetUATManager(uatPath));
    return uat && uat->IsBound();
}

std::u16string DomainTag(const char16_t* uatPath) {
    std::u16string domain;
    std::u16string local;
    BYTE* buffer = nullptr;
    // The domain comes from the logon domain of the current workstation user, and the buffer is
    // freed after the copy.
    if (NetWkstaUserGetInfo(nullptr, 1, &buffer) == NERR_Success && buffer != nullptr) {
        const auto* info = reinterpret_cast<const WKSTA_USER_INFO_1*>(buffer);
        if (info->wkui1_logon_domain != nullptr) domain = info->wkui1_logon_domain;
        NetApiBufferFree(buffer);
        // "_LOCAL_" marks a domain equal to the computer name; with domain and computer "HOST" and
        // bound user "u", the tag is "HOST_LOCAL__USER_u".
        if (domain == platform::ComputerName()) local = u"_LOCAL_";
    } else {
        // When the query fails, the computer name stands in as the domain, marked local if it is
        // not empty.
        domain = platform::ComputerName();
        if (!domain.empty()) local = u"_LOCAL_";
    }
    std::u16string user;
    if (UserAuthBound(uatPath)) {
        const std::unique_ptr<char16_t[]> name = GetCurrentUserName();
        user = u"_USER_" + std::u16string(name ? name.get() : u"");
    }
    return domain + local + user;
}

}  // namespace

void CKeyNoteSetting::ExportTo(model::ExportMap& map, const model::CfgContext* cfg) const {
    if (cfg == nullptr || cfg->GetSoup() == nullptr) return;
    CBaseSoup* soup = cfg->GetSoup();
    if (key_ == soup->GetPredefinedSlot(model::QZ_PROP_USERAUTHTAG, true)) {
        const std::u16string uatPath = UserAuthModulePath(cfg->GetPPDPath());
        // The tag is built before the two credential entries are wiped, because UserAuthTag reads
        // them; the wipe keeps the name and password out of the exported map.
        map[u"QZXUATag"] = UserAuthTag(map, uatPath.c_str());
        EraseWiped(map, u"*QZUserAuthName");
        EraseWiped(map, u"*QZUserAuthPwd");
        return;
    }
    if (key_ == soup->GetPredefinedSlot(model::QZ_PROP_DOMAINTAG, true)) {
        const std::u16string uatPath = UserAuthModulePath(cfg->GetPPDPath());
        // The domain tag replaces the note's own text for this key.
        map[u"*QZXDomainTag"] = DomainTag(uatPath.c_str());
        return;
    }
    // Every other key exports its text under the key's name.
    map[TextOf(soup, key_)] = text_;
}

}  // namespace settings
