/*
 * Answers the user, computer and workstation queries, each preferring an environment variable over
 * the effective user and the host name. Text is gathered as UTF-8, widened by Wide and copied out
 * by CopyOut, whose size rule each caller then adjusts. GetUserNameW counts the terminator in
 * *size, while GetUserNameExW and GetComputerNameW do not. NetWkstaUserGetInfo instead builds one
 * malloc'd block, which NetApiBufferFree releases.
 */
#include "platform/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

std::u16string Wide(const std::string& text) {
    if (text.empty()) return {};
    // With a length of -1 the count includes the terminator, so n is 1 for nothing to convert and
    // 0 on failure; both give an empty result.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) return {};
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    // Drops the terminator the second call wrote.
    out.pop_back();
    return out;
}

// The variable's value, or nothing when it is unset.
std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::u16string UserName() {
    if (auto named = Variable("QZX_USER_NAME")) return Wide(*named);
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when it sets no limit; 16384 bytes then hold the entry's strings.
    std::vector<char> storage(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, storage.data(), storage.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        return Wide(found->pw_name);
    }
    // With no password entry the numeric id stands in, so 1000 becomes "1000".
    return Wide(std::to_string(geteuid()));
}

std::u16string ComputerName() {
    std::string name;
    if (auto named = Variable("QZX_COMPUTER_NAME")) {
        name = *named;
    } else {
        char host[256] = {};
        // Passing one byte less than the array keeps its last byte zero, so a cut-off name still
        // ends. On failure the name stays empty.
        if (gethostname(host, sizeof host - 1) == 0) name = host;
        // The first label of the host name, upper case, as a NetBIOS name.
        name = name.substr(0, name.find('.'));
        // Only ASCII letters change: "alpha.beta" becomes "ALPHA".
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    std::u16string wide = Wide(name);
    // The cut counts UTF-16 units. It also applies to a name from the environment, which otherwise
    // skips the label cut and the upper-casing.
    if (wide.size() > MAX_COMPUTERNAME_LENGTH) wide.resize(MAX_COMPUTERNAME_LENGTH);
    return wide;
}

// Copies text and its terminator into the buffer of *size characters.
bool CopyOut(const std::u16string& text, LPWSTR buffer, DWORD* size) {
    // A null buffer asks for the size: *size becomes the characters needed with the terminator,
    // for example 6 for a five-letter name.
    if (buffer == nullptr || *size < text.size() + 1) {
        *size = static_cast<DWORD>(text.size() + 1);
        return false;
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return true;
}

}  // namespace

BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string name = UserName();
    if (!CopyOut(name, buffer, size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *size = static_cast<DWORD>(name.size() + 1);
    return TRUE;
}

BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT format, LPWSTR buffer, ULONG* size) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (format != NameUserPrincipal) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // An unset variable and an empty one both end in ERROR_NONE_MAPPED.
    const std::u16string principal = Wide(Variable("QZX_USER_PRINCIPAL").value_or(""));
    if (principal.empty()) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    if (!CopyOut(principal, buffer, size)) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    *size = static_cast<ULONG>(principal.size());
    return TRUE;
}

BOOL GetComputerNameW(LPWSTR buffer, DWORD* size) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string name = ComputerName();
    if (!CopyOut(name, buffer, size)) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

NET_API_STATUS NetWkstaUserGetInfo(LPWSTR reserved, DWORD level, BYTE** buffer) {
    // *buffer is cleared only after these two checks, so every later failure leaves it null.
    if (buffer == nullptr || reserved != nullptr) return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    if (level != 1) return ERROR_INVALID_LEVEL;
    const std::u16string computer = ComputerName();
    std::u16string domain = computer;
    if (auto named = Variable("QZX_LOGON_DOMAIN")) {
        if (named->empty()) return ERROR_NO_SUCH_LOGON_SESSION;
        domain = Wide(*named);
    }
    const std::u16string texts[] = {UserName(), domain, u"", computer};
    // One block: the structure, then the four texts.
    std::size_t bytes = sizeof(WKSTA_USER_INFO_1);
    // Example: user "abc" with computer and domain "HOST" needs 4+5+1+5 = 15 characters, 30 bytes,
    // after the structure.
    for (const std::u16string& text : texts) bytes += (text.size() + 1) * sizeof(char16_t);
    auto* block = static_cast<BYTE*>(std::malloc(bytes));
    if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    auto* info = new (block) WKSTA_USER_INFO_1{};
    auto* at = reinterpret_cast<char16_t*>(block + sizeof(WKSTA_USER_INFO_1));
    LPWSTR* fields[] = {&info->wkui1_username, &info->wkui1_logon_domain, &info->wkui1_oth_domains,
                        &info->wkui1_logon_server};
    for (std::size_t i = 0; i < 4; ++i) {
        *fields[i] = at;
        std::memcpy(at, texts[i].c_str(), (texts[i].size() + 1) * sizeof(char16_t));
        at += texts[i].size() + 1;
    }
    *buffer = block;
    return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(void* buffer) {
    // Pairs with the malloc in NetWkstaUserGetInfo; the structure needs no destructor call.
    std::free(buffer);
    return NERR_Success;
}
