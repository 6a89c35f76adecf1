// The printing user's identity, written into the job's notes at document
// start: domain tag, user-authentication tag, the user's names and the copier
// access code.
#include <cstring>

#include "model/keytable.h"
#include "platform/base/text.h"
#include "platform/kernel/identity.h"
#include "psrender/oempdev.h"
#include "settings/keyutil.h"
#include "settings/note.h"
#include "settings/oemmodule.h"
#include "settings/uatmodule.h"

namespace psrender {

namespace {

using namespace model;

// Overwrites a secret with zeros before its block is freed.
void Wipe(std::u16string& text) {
    // Writes go through a volatile pointer so the compiler cannot drop them as dead stores before
    // the buffer is released; clear() alone would leave the characters in memory.
    volatile char16_t* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = u'\0';
    text.clear();
}

// One scheme of the OEM module over the password: size query, then fill.
template <class Encrypt>
std::u16string Encipher(Encrypt encrypt, const std::u16string& password) {
    // The first call, with no buffer, returns the size the scheme needs. Zero from either call
    // means the scheme failed, and the caller gets an empty text.
    const std::size_t size = encrypt(password.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::u16string code(size, u'\0');
    if (encrypt(password.c_str(), code.data(), size) == 0) return {};
    // The scheme may fill less than the size it asked for, so the text is cut at its first zero
    // character and no trailing zeros remain in the result.
    code.resize(std::char_traits<char16_t>::length(code.c_str()));
    return code;
}

}  // namespace

// Drops everything up to and including the first backslash, then doubles each later backslash.
// Example: "CORP\ann" gives "ann", and "a\b\c" gives "b\\c". A name with no backslash is kept
// whole; null gives the empty text.
std::u16string MakeUserNameText(const char16_t* name) {
    if (name == nullptr) return {};
    const char16_t* start = name;
    for (const char16_t* p = name; *p != u'\0'; ++p) {
        if (*p == u'\\') {
            start = p + 1;
            break;
        }
    }
    std::u16string out;
    for (const char16_t* p = start; *p != u'\0'; ++p) {
        out += *p;
        if (*p == u'\\') out += u'\\';
    }
    return out;
}

// Returns 0 when the Windows-authentication key is anything but "False". Otherwise it returns 2
// when the guest key is anything but "False", else 1. The callers take 0 as the Windows user, 1 as
// the name and password from settings, and 2 as "guest".
int OemPDev::CredentialMode() const {
    const settings::CKeySettingsUtility util(drvState_.get());
    CBaseSoup* soup = drvState_ != nullptr ? drvState_->GetSoup() : nullptr;
    // A key without setting counts as not "False".
    if (!SettingIs(util, soup, QZ_PROP_KWUSERAUTHWINDOWS, QZ_PROP_FALSE)) return 0;
    if (!SettingIs(util, soup, QZ_PROP_KWUSERAUTHGUEST, QZ_PROP_FALSE)) return 2;
    return 1;
}

// Cached once formed. Nothing is cached when the UAT module or the user name is unavailable, so a
// later call tries again.
const char16_t* OemPDev::GetUatUserName() {
    if (uatUserName_.formed) return uatUserName_.Get();
    const settings::UATInterfaceLock uat(settings::GetUATManager(GetModulePath(kModuleUAT)));
    if (!uat) return nullptr;
    const std::unique_ptr<char16_t[]> name = settings::GetCurrentUserName();
    if (name == nullptr) return nullptr;
    uatUserName_.Set(name.get());
    return uatUserName_.Get();
}

// Example: logon domain "corp" with user "ann" gives "CORP[USER]ANN". With no logon info, on
// computer "pc1" and with no user, it gives "PC1[LOCAL]". The tag is formed once per device.
const char16_t* OemPDev::GetDomainTag() {
    if (domainTag_.formed) return domainTag_.Get();
    const std::u16string computer = platform::ComputerName();
    const char16_t* user = GetUatUserName();
    std::u16string domain;
    std::u16string marker;
    BYTE* buffer = nullptr;
    // When the workstation query fails, the computer name stands in as the domain and is marked
    // local.
    if (NetWkstaUserGetInfo(nullptr, 1, &buffer) != NERR_Success || buffer == nullptr) {
        domain = computer;
        marker = u"[LOCAL]";
    } else {
        const auto* info = reinterpret_cast<const WKSTA_USER_INFO_1*>(buffer);
        if (info->wkui1_logon_domain != nullptr) domain = info->wkui1_logon_domain;
        if (domain == computer) marker = u"[LOCAL]";
    }
    // The buffer is freed even when the call failed but still handed one out.
    if (buffer != nullptr) NetApiBufferFree(buffer);
    std::u16string text = domain + marker;
    if (user != nullptr && user[0] != u'\0') text += std::u16string(u"[USER]") + user;
    domainTag_.Set(UpperCase(std::move(text)));
    return domainTag_.Get();
}

const char16_t* OemPDev::GetLdapAuthTag() {
    // Unlike the other texts, this one is rebuilt on every call. The cache is cleared first, so
    // any failure below leaves it unformed and returns null.
    ldapAuthTag_ = Cached{};
    if (drvState_ == nullptr) return nullptr;
    const settings::CKeySettingsUtility util(drvState_.get());
    std::u16string server = SettingText(util, QZ_PROP_LDAP_SERVER);
    std::u16string port = u"389";
    // With LDAP not enabled, both server and port go out empty; 389 is the standard LDAP port.
    if (!SettingIs(util, drvState_->GetSoup(), QZ_PROP_LDAP_ENABLE, QZ_PROP_YES_UPPER)) {
        server.clear();
        port.clear();
    }
    const int mode = CredentialMode();
    std::unique_ptr<char[]> token;
    {
        const settings::UATInterfaceLock uat(settings::GetUATManager(GetModulePath(kModuleUAT)));
        if (!uat) return nullptr;
        bool windowsUser = false;
        if (mode == 0) {
            token = settings::PackWindowsCredentials(uat.get(), server.c_str(), port.c_str());
            // A failed Windows packing falls through to the name-and-password packing with
            // windowsUser set, instead of failing the tag.
            windowsUser = token == nullptr;
        }
        if (mode == 1 || windowsUser) {
            std::u16string user = SettingText(util, QZ_PROP_USERAUTHNAME, true);
            std::u16string password = SettingText(util, QZ_PROP_USERAUTHPWD, true);
            token = settings::PackUserCredentials(uat.get(), server.c_str(), port.c_str(),
                                                  user.c_str(), password.c_str(), windowsUser);
            // These setting copies hold the password as plain text, so both are zeroed as soon as
            // the token is packed.
            Wipe(user);
            Wipe(password);
        } else if (mode == 2) {
            token =
                settings::PackNameCredentials(uat.get(), server.c_str(), port.c_str(), u"guest");
        }
    }
    if (token == nullptr) return nullptr;
    // The packed token is UTF-8; it is cached in UTF-16 like the other texts.
    ldapAuthTag_.Set(Widen(CP_UTF8, token.get()));
    return ldapAuthTag_.Get();
}

const char16_t* OemPDev::GetCopierUserName() {
    if (copierUserName_.formed) return copierUserName_.Get();
    if (drvState_ == nullptr) return nullptr;
    const settings::CKeySettingsUtility util(drvState_.get());
    const int mode = CredentialMode();
    // "guest" stays for mode 2; modes 0 and 1 replace it.
    std::u16string name = u"guest";
    if (mode == 0) {
        const char16_t* windows = GetUatUserName();
        if (windows == nullptr) return nullptr;
        name = windows;
    } else if (mode == 1) {
        name = SettingText(util, QZ_PROP_USERAUTHNAME, true);
    }
    {
        const settings::UATInterfaceLock uat(settings::GetUATManager(GetModulePath(kModuleUAT)));
        // The name is cached only when the UAT module can be opened; otherwise the cache stays
        // unformed and a later call tries again.
        if (uat) copierUserName_.Set(MakeUserNameText(name.c_str()));
    }
    // In mode 1 the name came from the settings and is zeroed; in mode 0 it is a copy of the
    // cached Windows user name.
    if (mode == 1) Wipe(name);
    return copierUserName_.Get();
}

const char16_t* OemPDev::GetCopierAccessCode() {
    if (copierAccessCode_.formed) return copierAccessCode_.Get();
    if (drvState_ == nullptr) return nullptr;
    const settings::CKeySettingsUtility util(drvState_.get());
    std::u16string password;
    // Only mode 1 has a password; in the other modes the empty password is enciphered.
    if (CredentialMode() == 1) password = SettingText(util, QZ_PROP_USERAUTHPWD, true);
    {
        const settings::UATInterfaceLock uat(settings::GetUATManager(GetModulePath(kModuleUAT)));
        const settings::OEMInterfaceLock oem(settings::GetOEMManager(GetModulePath(kModuleOEM)));
        if (uat && oem) {
            const settings::CQZXOptionUtility options(drvState_.get());
            std::u16string code;
            // The second scheme is used only when the special-option list names it. When it is not
            // listed or yields nothing, the first scheme is tried.
            if (options.HasListedValue(QZ_PROP_SPECIALOPTION, QZ_PROP_USESPECIALALGORITHM,
                                       QZ_PROP_2)) {
                code =
                    Encipher([&](const char16_t* text, char16_t* out,
                                 std::size_t size) { return oem->EncryptAlgo2(text, out, size); },
                             password);
            }
            if (code.empty()) {
                code =
                    Encipher([&](const char16_t* text, char16_t* out,
                                 std::size_t size) { return oem->EncryptAlgo1(text, out, size); },
                             password);
            }
            // When both schemes yield nothing, nothing is cached, so a later call tries again.
            if (!code.empty()) copierAccessCode_.Set(std::move(code));
        }
    }
    Wipe(password);
    return copierAccessCode_.Get();
}

// Writes the identity notes into the job's current settings. Returns false when the job holds a
// note that was wanted but whose text could not be formed.
bool OemPDev::StoreIdentitySettings() {
    if (drvState_ == nullptr) return false;
    const settings::CKeySettingsUtility util(drvState_.get());
    const settings::CQZXOptionUtility options(drvState_.get());
    CBaseSoup* soup = drvState_->GetSoup();
    // The copier texts need LDAP as well, so copier is false whenever ldap is.
    const bool ldap =
        options.HasListedValue(QZ_PROP_SPECIALOPTION, QZ_PROP_AUTHENTICATEWITHLDAP, QZ_PROP_TRUE);
    const bool copier =
        ldap && options.HasListedValue(QZ_PROP_SPECIALOPTION, QZ_PROP_COPIERUSERAUTH, QZ_PROP_TRUE);
    const bool email = SettingIs(util, soup, QZ_PROP_ENABLEEMAIL, QZ_PROP_TRUE) &&
                       SettingIs(util, soup, QZ_PROP_BIDI_EMAILREADY, QZ_PROP_YES);

    // Each note gets the text computed now, or the empty text: never what
    // the incoming DEVMODE carried.
    struct Note {
        std::int32_t key;
        std::u16string text;
        bool failed;
    };
    const auto note = [](std::int32_t key, bool wanted, const char16_t* value) {
        // failed is set only when a text was wanted and came back null. An unwanted note is
        // written empty and never fails.
        return Note{key, wanted && value != nullptr ? value : u"", wanted && value == nullptr};
    };
    // The getters run in this order while the array is built, and GetDomainTag forms the UAT user
    // name before anything else. The LDAP and copier getters are called only when wanted.
    Note notes[] = {
        note(QZ_PROP_DOMAINTAG, true, GetDomainTag()),
        note(QZ_PROP_USERAUTHTAG, ldap, ldap ? GetLdapAuthTag() : nullptr),
        note(QZ_PROP_FOR, ldap, ldap ? GetUatUserName() : nullptr),
        note(QZ_PROP_USERNAME, copier, copier ? GetCopierUserName() : nullptr),
        note(QZ_PROP_USERACCESSCODE, copier, copier ? GetCopierAccessCode() : nullptr),
        Note{QZ_PROP_LDAPSAVEUNAME, ldap ? SettingText(util, QZ_PROP_KWUSERAUTHSAVE) : u"", false},
        Note{QZ_PROP_EMAIL, email ? SettingText(util, QZ_PROP_EMAILADDRESS) : u"", false},
    };
    model::KVCache scratch;
    bool complete = true;
    for (const Note& n : notes) {
        // The job's own note of the key (the defaults hold only some of them).
        const auto* held = dynamic_cast<const settings::CKeyNoteSetting*>(
            drvState_->GetCurrentSettings()->Find(util.Slot(n.key)));
        // Only keys the job already holds are rewritten; the others are left out of the merge.
        if (held != nullptr) {
            std::unique_ptr<model::CKeySetting> note = held->Clone();
            static_cast<settings::CKeyNoteSetting&>(*note).SetString(n.text.c_str());
            scratch.Adopt(std::move(note));
        }
        // The job asks for a text that could not be formed: it must not go
        // out without it.
        if (n.failed && drvState_->GetCurrentSettings()->Find(util.Slot(n.key)) != nullptr)
            complete = false;
    }
    // The merge lays all the rewritten notes over the job's current ones in one step.
    drvState_->MergeKVCache(&scratch);
    return complete;
}

}  // namespace psrender
