// What note settings reach outside the PPD's own data: the user-authentication
// module beside the PPD, the workstation's identity and the OEM module's
// ciphers. The process installs the real services; the default supplies
// nothing, so the texts that need them stay empty.
#pragma once

#include <string>

namespace settings {

class NoteServices {
  public:
    virtual ~NoteServices() = default;

    // Whether the user-authentication module at the path can be bound.
    virtual bool IsUserAuthBound(const char16_t* uatPath) const;
    // Credential tokens packed by that module (UTF-8); empty when none.
    virtual std::string PackWindowsCredentials(const char16_t* uatPath, const char16_t* server,
                                               const char16_t* port) const;
    virtual std::string PackNameCredentials(const char16_t* uatPath, const char16_t* server,
                                            const char16_t* port, const char16_t* name) const;
    virtual std::string PackUserCredentials(const char16_t* uatPath, const char16_t* server,
                                            const char16_t* port, const char16_t* name,
                                            const char16_t* password) const;

    // The logon domain of the workstation's user; false when unknown.
    virtual bool LogonDomain(std::u16string& domain) const;
    virtual std::u16string ComputerName() const;
    virtual std::u16string UserName() const;

    // The value enciphered with the OEM module's scheme 1 or 2 as uppercase
    // hexadecimal; empty without a module or a cipher key.
    virtual std::string Encipher(int scheme, const char* value) const;
    virtual std::u16string Encipher(int scheme, const char16_t* value) const;
};

// The installed services, else the default. The services stay the caller's
// and must outlive their installation (null restores the default).
const NoteServices& GetNoteServices();
void SetNoteServices(const NoteServices* services);

}  // namespace settings
