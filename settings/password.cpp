/*
 * Keeps a note setting's value as RC4 cipher text under a passphrase read from the machine's
 * registry, deciphering it only for the text and export forms. StoreCipherOf wipes text_ and
 * replaces it with the cipher text cut to maxLength_. Plain deciphers text_ into a SecretBuffer.
 * Temporary copies of the passphrase and of plain or cipher text are zeroed before they are
 * dropped. The four comment and feature getters answer 0.
 */
#include "settings/password.h"

#include "model/regutil.h"
#include "platform/kernel/crypt.h"

namespace settings {

namespace {

// The stored values' cipher: RC4 with a 40-bit key from the passphrase's MD5.
constexpr DWORD kKeyBits = 40;

// Only the characters are zeroed; the string keeps its size.
void Wipe(std::u16string& text) {
    SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
}

}  // namespace

std::u16string GetPasswordPassphrase() {
    model::GPRegUtil settings(HKEY_LOCAL_MACHINE, kPassphraseKey);
    const std::unique_ptr<char16_t[]> text =
        settings.ReadString(kPassphraseValue, kDefaultPassphrase);
    // A null result from the read also falls back to the default passphrase.
    return text ? text.get() : kDefaultPassphrase;
}

CKeyPasswordStr::CKeyPasswordStr(const CKeyNoteSetting& note) : CKeyNoteSetting(note) {
    // The limit is set before StoreCipherOf runs, because StoreCipherOf cuts the cipher text to
    // it.
    maxLength_ = note.GetMaxLength() * 4;
    // The note's plain text is copied out first, because StoreCipherOf wipes text_ before it
    // enciphers.
    std::u16string plain = text_;
    StoreCipherOf(plain.c_str());
    Wipe(plain);
}

CKeyPasswordStr::~CKeyPasswordStr() {
    Wipe(text_);
}

std::unique_ptr<CKeyBaseSetting> CKeyPasswordStr::Create(CBaseSoup* soup, const KeyRecord* record) {
    const std::unique_ptr<CKeyBaseSetting> note = CKeyNoteSetting::Create(soup, record);
    if (!note) return nullptr;
    return std::make_unique<CKeyPasswordStr>(static_cast<const CKeyNoteSetting&>(*note));
}

std::unique_ptr<model::CKeySetting> CKeyPasswordStr::Clone() const {
    // The cipher text as it is: not enciphered again.
    return std::make_unique<CKeyPasswordStr>(*this);
}

void CKeyPasswordStr::StoreCipherOf(const char16_t* plain) {
    // The old value is zeroed before clearing, so the buffer keeps no trace of it.
    Wipe(text_);
    text_.clear();
    // A null or empty plain text leaves text_ empty, without reading the passphrase.
    if (plain == nullptr || *plain == 0) return;
    std::u16string passphrase = GetPasswordPassphrase();
    const Crypto crypto(passphrase.c_str(), CALG_RC4, kKeyBits);
    Wipe(passphrase);
    const std::unique_ptr<char16_t[]> cipher = crypto.Encrypt(plain);
    if (!cipher) return;
    // Cut to the maximum length: the cipher of the value's first characters.
    text_ = std::u16string(cipher.get()).substr(0, static_cast<std::size_t>(maxLength_));
}

SecretBuffer CKeyPasswordStr::Plain() const {
    // An empty stored value gives an empty buffer without reading the registry.
    if (text_.empty()) return SecretBuffer(0);
    std::u16string passphrase = GetPasswordPassphrase();
    const Crypto crypto(passphrase.c_str(), CALG_RC4, kKeyBits);
    Wipe(passphrase);
    SecretBuffer plain = crypto.Decrypt(text_.c_str());
    // A failed decipher also gives an empty buffer, so callers always get a usable Text().
    return plain ? std::move(plain) : SecretBuffer(0);
}

unsigned CKeyPasswordStr::GetText(CBaseSoup* soup, char16_t* out, unsigned count) const {
    if (soup == nullptr) return 0;
    const SecretBuffer plain = Plain();
    // The key text and the plain value go out together as one record.
    return PutTextRecord(TextOf(soup, key_), plain.Text(), out, count);
}

bool CKeyPasswordStr::SetText(CBaseSoup* soup, OptionForest* forest, const char16_t* keyText,
                              const char16_t* valueText) {
    if (soup == nullptr || valueText == nullptr) return false;
    StoreCipherOf(valueText);
    // The base class receives a copy of the cipher text, so it stores the cipher. The copy is
    // zeroed afterward.
    std::u16string cipher = text_;
    const bool set = CKeyNoteSetting::SetText(soup, forest, keyText, cipher.c_str());
    Wipe(cipher);
    return set;
}

void CKeyPasswordStr::ExportTo(model::ExportMap& map, const model::CfgContext* cfg) const {
    if (cfg == nullptr || cfg->GetSoup() == nullptr) return;
    const SecretBuffer plain = Plain();
    const char16_t* key = TextOf(cfg->GetSoup(), key_);
    // A key with no text is stored under the empty key.
    map[key != nullptr ? key : u""] = plain.Text();
}

unsigned CKeyPasswordStr::GetCommentW(const DrvStateView*, char16_t*, unsigned) const {
    return 0;
}
unsigned CKeyPasswordStr::GetCommentA(const DrvStateView*, char*, unsigned) const {
    return 0;
}
unsigned CKeyPasswordStr::GetFeatureW(const DrvStateView*, char16_t*, unsigned) const {
    return 0;
}
unsigned CKeyPasswordStr::GetFeatureA(const DrvStateView*, char*, unsigned) const {
    return 0;
}

}  // namespace settings
