// The ".UAT" user-authentication module beside a PPD: an outside library
// that packs a user's credentials into the encrypted token the controller
// expects in the job. Each module path has its own manager, loaded once per
// process and guarded by its own lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "model/locks.h"
#include "platform/kernel/module.h"
#include "settings/moduleabi.h"
#include "settings/modulehub.h"

namespace settings {

// The longest token or option block taken from a module (bytes).
inline constexpr std::size_t kUATMaxToken = 64 * 1024;
// The option that tells the module where the key directory is.
inline constexpr const char* kUATKeyDirectoryOption = "com.qzx.print.userauth.key.directory";

// The exports found in a module; each null when missing.
struct UATExports {
    AuthPackAndEncryptFn packAndEncrypt = nullptr;
    AuthOptionPackAndEncryptFn optionPackAndEncrypt = nullptr;
    AuthFreeBufferFn freeBuffer = nullptr;
    AuthSetOptionFn setOption = nullptr;
};

// The exports a module has; all null for a null module.
UATExports BindUATExports(HMODULE module);

class CUATInterface {
  public:
    // Binds a loaded module's four exports; the module stays the caller's.
    explicit CUATInterface(HMODULE module);
    CUATInterface(HMODULE module, const UATExports& exports);
    virtual ~CUATInterface() = default;
    CUATInterface(const CUATInterface&) = delete;
    CUATInterface& operator=(const CUATInterface&) = delete;

    // The module, only when all four exports were found.
    HMODULE GetModule() const { return module_; }
    bool IsBound() const { return module_ != nullptr; }

    // The texts go to the module as UTF-8 (null as empty); the answer is the
    // module's (-1: failure) and *result the module's text, given back with
    // FreeBuffer. -1 when the export is missing.
    int PackAndEncrypt(const char16_t* user, const char16_t* password, const char16_t* domain,
                       int type, int flag, char** result) const;
    // The block "server" NUL "port" NUL; 0 is success. -1 when the export is
    // missing.
    int OptionPackAndEncrypt(const char16_t* server, const char16_t* port, char** result) const;
    int SetOption(const char* name, const char* value) const;
    int FreeBuffer(char** result) const;

  private:
    HMODULE module_ = nullptr;
    UATExports exports_;
};

class UATManager : public ModuleManager<CUATInterface> {
  public:
    using ModuleManager::ModuleManager;
};

model::Syncher<UATManager>* GetUATManager(const char16_t* path);
CUATInterface* LockUATInterface(const char16_t* path);
void UnlockUATInterface(const char16_t* path, CUATInterface* uat);
// UATInterfaceLock uat(GetUATManager(path)).
using UATInterfaceLock = ModuleLock<UATManager, CUATInterface>;

// One set of credentials in the form the module takes. Strings are wiped
// when the object goes.
class CUATData {
  public:
    // The logon of the calling user: valid only where the user has a
    // principal name (type 1, flag 1, no strings).
    explicit CUATData(const CUATInterface* uat);
    // A bare name (type 2).
    CUATData(const CUATInterface* uat, const char16_t* name);
    // "DOMAIN\user" (type 1) or a bare user (type 2; an empty one replaced by
    // windowsUser when given), with the password.
    CUATData(const CUATInterface* uat, const char16_t* user, const char16_t* password,
             const char16_t* windowsUser);
    virtual ~CUATData();
    CUATData(const CUATData&) = delete;
    CUATData& operator=(const CUATData&) = delete;

    bool IsValid() const { return valid_; }
    int Type() const { return type_; }
    int Flag() const { return flag_; }
    const std::u16string* User() const { return user_.get(); }
    const std::u16string* Password() const { return password_.get(); }
    const std::u16string* Domain() const { return domain_.get(); }

    // Tells the module where the key directory is.
    bool SetKeyDirectory(const char16_t* server, const char16_t* port) const;
    // The module's token (a copy, at most kUATMaxToken bytes), or null.
    std::unique_ptr<char[]> PackAndEncrypt(const char16_t* server, const char16_t* port) const;

  private:
    const CUATInterface* uat_;
    bool valid_ = false;
    std::unique_ptr<std::u16string> user_;
    std::unique_ptr<std::u16string> password_;
    std::unique_ptr<std::u16string> domain_;
    int type_ = 2;
    int flag_ = 0;
};

// The calling user's name, or null.
std::unique_ptr<char16_t[]> GetCurrentUserName();
std::unique_ptr<char[]> PackWindowsCredentials(const CUATInterface* uat, const char16_t* server,
                                               const char16_t* port);
std::unique_ptr<char[]> PackUserCredentials(const CUATInterface* uat, const char16_t* server,
                                            const char16_t* port, const char16_t* user,
                                            const char16_t* password, bool useWindowsUser);
std::unique_ptr<char[]> PackNameCredentials(const CUATInterface* uat, const char16_t* server,
                                            const char16_t* port, const char16_t* name);

}  // namespace settings
