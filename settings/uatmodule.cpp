/*
 * Connects the settings code to a loaded authentication module that packs and encrypts
 * credentials. BindUATExports looks up four exports by name, and CUATInterface keeps the module
 * handle only when all four are present, while each wrapper still checks its own export. CUATData
 * holds credentials in one of three forms; its PackAndEncrypt first sets the module's key
 * directory from a server and port, then packs the credentials, copying each module buffer into a
 * bounded one of its own before handing the buffer back through FreeBuffer. Wide texts reach the
 * module as UTF-8, and every credential copy is zeroed before it is released.
 */
#include "settings/uatmodule.h"

#include <cstring>
#include <new>
#include <string_view>

#include "platform/base/text.h"
#include "platform/kernel/crypt.h"
#include "platform/kernel/identity.h"

namespace settings {

namespace {

// A UTF-8 copy of a wide text (null as empty), wiped when it goes.
class Utf8 {
  public:
    // The first call, with length -1, counts the bytes including the terminator; the second writes
    // them, and pop_back drops the terminator so size() counts only text. Null, empty or failing
    // input leaves an empty string, which c_str() passes on as "".
    explicit Utf8(const char16_t* text) {
        if (text == nullptr || *text == 0) return;
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (n <= 0) return;
        bytes_.assign(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes_.data(), n, nullptr, nullptr);
        bytes_.pop_back();
    }
    ~Utf8() { SecureZeroMemory(bytes_.data(), bytes_.size()); }
    Utf8(const Utf8&) = delete;
    Utf8& operator=(const Utf8&) = delete;
    const char* c_str() const { return bytes_.c_str(); }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::string bytes_;
};

// Null when the string object cannot be allocated, which callers test.
std::unique_ptr<std::u16string> Copy(const char16_t* text) {
    return std::unique_ptr<std::u16string>(new (std::nothrow) std::u16string(text));
}

void Wipe(std::unique_ptr<std::u16string>& text) {
    if (text) SecureZeroMemory(text->data(), text->size() * sizeof(char16_t));
    text.reset();
}

// The module's text as our own: its first `length` bytes up to a NUL, at
// most kUATMaxToken, terminated here. Null when it is empty.
std::unique_ptr<char[]> CopyToken(const char* token, int length) {
    if (token == nullptr || length <= 0) return nullptr;
    // With length 10 and a NUL at byte 4, four bytes and a new terminator are copied; a length
    // above kUATMaxToken is cut to it, and strnlen never reads past the bound.
    const std::size_t bound = std::min<std::size_t>(static_cast<std::size_t>(length), kUATMaxToken);
    const std::size_t n = strnlen(token, bound);
    if (n == 0) return nullptr;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
    if (!copy) return nullptr;
    std::memcpy(copy.get(), token, n);
    copy[n] = 0;
    return copy;
}

}  // namespace

UATExports BindUATExports(HMODULE module) {
    UATExports found;
    // A null module leaves all four exports null, and the interface then keeps no module.
    if (module == nullptr) return found;
    found.packAndEncrypt =
        reinterpret_cast<AuthPackAndEncryptFn>(GetProcAddress(module, "AUTH_packAndEncrypt"));
    found.optionPackAndEncrypt = reinterpret_cast<AuthOptionPackAndEncryptFn>(
        GetProcAddress(module, "AUTH_Option_PackAndEncrypt"));
    found.freeBuffer =
        reinterpret_cast<AuthFreeBufferFn>(GetProcAddress(module, "AUTH_freeBuffer"));
    found.setOption = reinterpret_cast<AuthSetOptionFn>(GetProcAddress(module, "AUTH_setOption"));
    return found;
}

CUATInterface::CUATInterface(HMODULE module) : CUATInterface(module, BindUATExports(module)) {}

CUATInterface::CUATInterface(HMODULE module, const UATExports& exports) : exports_(exports) {
    // The module is kept only when all four exports were found, while exports_ keeps whatever was
    // found, so a partial binding still serves the exports it has.
    const bool all = exports.packAndEncrypt != nullptr && exports.optionPackAndEncrypt != nullptr &&
                     exports.freeBuffer != nullptr && exports.setOption != nullptr;
    module_ = all ? module : nullptr;
}

int CUATInterface::PackAndEncrypt(const char16_t* user, const char16_t* password,
                                  const char16_t* domain, int type, int flag, char** result) const {
    if (exports_.packAndEncrypt == nullptr || result == nullptr) return -1;
    // The UTF-8 copies live until the module returns and are then zeroed; a null text is sent as
    // "".
    const Utf8 u(user), p(password), d(domain);
    return exports_.packAndEncrypt(u.c_str(), p.c_str(), d.c_str(), type, flag, result);
}

int CUATInterface::OptionPackAndEncrypt(const char16_t* server, const char16_t* port,
                                        char** result) const {
    if (exports_.optionPackAndEncrypt == nullptr || result == nullptr) return -1;
    const Utf8 s(server), p(port);
    // With server "h" and port "80" the block is h, NUL, 8, 0, NUL: five bytes, passed as length
    // 6.
    std::string block = s.c_str();
    block.push_back('\0');
    block += p.c_str();
    block.push_back('\0');
    // The length counts the final terminator too.
    return exports_.optionPackAndEncrypt(block.data(), static_cast<int>(block.size() + 1), result);
}

int CUATInterface::SetOption(const char* name, const char* value) const {
    if (exports_.setOption == nullptr) return -1;
    return exports_.setOption(name, value);
}

int CUATInterface::FreeBuffer(char** result) const {
    if (exports_.freeBuffer == nullptr || result == nullptr) return -1;
    return exports_.freeBuffer(result);
}

model::Syncher<UATManager>* GetUATManager(const char16_t* path) {
    return ManagerOfPath<UATManager>(path);
}

CUATInterface* LockUATInterface(const char16_t* path) {
    // Hands the lock's hold to the caller; pair each call with UnlockUATInterface for the same
    // path.
    return UATInterfaceLock(GetUATManager(path)).release();
}

void UnlockUATInterface(const char16_t* path, CUATInterface* uat) {
    UnlockManagerOfPath<UATManager>(path, uat);
}

CUATData::CUATData(const CUATInterface* uat) : uat_(uat) {
    if (uat_ == nullptr) return;
    ULONG size = 0;
    // The first call learns the size; the name is fetched only to confirm that a principal exists
    // and is not kept, so packing later passes null user, password and domain with type 1 and flag
    // 1.
    GetUserNameExW(NameUserPrincipal, nullptr, &size);
    if (size == 0) return;
    std::u16string principal(size, u'\0');
    if (!GetUserNameExW(NameUserPrincipal, principal.data(), &size)) return;
    valid_ = true;
    type_ = 1;
    flag_ = 1;
}

CUATData::CUATData(const CUATInterface* uat, const char16_t* name) : uat_(uat) {
    if (uat_ == nullptr || name == nullptr) return;
    user_ = Copy(name);
    valid_ = user_ != nullptr;
}

CUATData::CUATData(const CUATInterface* uat, const char16_t* user, const char16_t* password,
                   const char16_t* windowsUser)
    : uat_(uat) {
    if (uat_ == nullptr || user == nullptr || password == nullptr) return;
    const std::u16string_view text(user);
    // "x\y" gives domain "x", user "y" and type 1; a text with no backslash, or one starting with
    // it, is the user with type 2, and an empty user is replaced by windowsUser when one is given.
    const std::size_t slash = text.find(u'\\');
    if (slash != std::u16string_view::npos && slash > 0) {
        domain_ = Copy(std::u16string(text.substr(0, slash)).c_str());
        user_ = Copy(std::u16string(text.substr(slash + 1)).c_str());
        type_ = 1;
        // A failed domain copy leaves the data invalid before the password is copied.
        if (!domain_) return;
    } else {
        user_ = Copy(text.empty() && windowsUser != nullptr ? windowsUser : user);
        type_ = 2;
    }
    password_ = Copy(password);
    valid_ = user_ != nullptr && password_ != nullptr;
}

CUATData::~CUATData() {
    Wipe(user_);
    Wipe(password_);
    Wipe(domain_);
}

bool CUATData::SetKeyDirectory(const char16_t* server, const char16_t* port) const {
    if (!valid_ || uat_ == nullptr || server == nullptr || port == nullptr) return false;
    char* block = nullptr;
    bool set = false;
    if (uat_->OptionPackAndEncrypt(server, port, &block) == 0 && block != nullptr) {
        // The block goes back to the module that made it, bounded.
        const std::unique_ptr<char[]> bounded = CopyToken(block, static_cast<int>(kUATMaxToken));
        set = bounded && uat_->SetOption(kUATKeyDirectoryOption, bounded.get()) == 0;
    }
    // The module's block is freed even when the copy or SetOption failed.
    if (block != nullptr) uat_->FreeBuffer(&block);
    return set;
}

std::unique_ptr<char[]> CUATData::PackAndEncrypt(const char16_t* server,
                                                 const char16_t* port) const {
    // The key directory must be set before packing; if that fails the result is null and the pack
    // export is never called.
    if (!valid_ || uat_ == nullptr || !SetKeyDirectory(server, port)) return nullptr;
    auto text = [](const std::unique_ptr<std::u16string>& s) {
        return s ? s->c_str() : static_cast<const char16_t*>(nullptr);
    };
    char* token = nullptr;
    const int answer =
        uat_->PackAndEncrypt(text(user_), text(password_), text(domain_), type_, flag_, &token);
    // The pack export's return is both status and the token's byte bound: -1 fails, 0 gives null
    // through CopyToken, and n copies at most n bytes.
    std::unique_ptr<char[]> copy = answer != -1 ? CopyToken(token, answer) : nullptr;
    if (token != nullptr) uat_->FreeBuffer(&token);
    return copy;
}

std::unique_ptr<char16_t[]> GetCurrentUserName() {
    DWORD size = 0;
    // The first call learns the size in characters including the terminator, and the second fills
    // it; a failure gives null.
    GetUserNameW(nullptr, &size);
    if (size == 0) return nullptr;
    std::unique_ptr<char16_t[]> name(new (std::nothrow) char16_t[size]);
    if (!name || !GetUserNameW(name.get(), &size)) return nullptr;
    return name;
}

std::unique_ptr<char[]> PackWindowsCredentials(const CUATInterface* uat, const char16_t* server,
                                               const char16_t* port) {
    const CUATData data(uat);
    return data.PackAndEncrypt(server, port);
}

std::unique_ptr<char[]> PackUserCredentials(const CUATInterface* uat, const char16_t* server,
                                            const char16_t* port, const char16_t* user,
                                            const char16_t* password, bool useWindowsUser) {
    // The Windows user name is looked up only when asked for, and it stands in only for an empty
    // user without a domain part.
    const std::unique_ptr<char16_t[]> windows =
        useWindowsUser ? GetCurrentUserName() : std::unique_ptr<char16_t[]>();
    const CUATData data(uat, user, password, windows.get());
    return data.PackAndEncrypt(server, port);
}

std::unique_ptr<char[]> PackNameCredentials(const CUATInterface* uat, const char16_t* server,
                                            const char16_t* port, const char16_t* name) {
    if (name == nullptr) return nullptr;
    const CUATData data(uat, name);
    return data.PackAndEncrypt(server, port);
}

}  // namespace settings
