/*
 * Answers Win32 identity queries from QZX_* environment variables, falling back to the effective
 * user's passwd entry and the host name. The names, the principal and the workstation info are
 * copied into caller buffers that follow a size-query protocol, or into one malloc block.
 * OpenProcessToken registers a TokenObject holding SID text. GetTokenInformation parses that text
 * into binary SID bytes, while LookupAccountSidW and CheckTokenMembership turn a binary SID back
 * into text with SidToText and compare texts. Blocks from NetWkstaUserGetInfo and
 * AllocateAndInitializeSid are malloc-family memory, released by NetApiBufferFree and FreeSid.
 */
#include "platform/kernel/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/text.h"

namespace {

// The variable's value, or nothing when it is unset.
std::optional<std::string> Variable(const char* name) {
    // A variable that is set but empty yields an empty string, not nothing; callers tell the two
    // apart.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::u16string UserName() {
    if (auto named = Variable("QZX_USER_NAME")) return platform::Utf8ToUtf16(*named);
    // sysconf can return -1 when there is no limit, and 16384 bytes are used then; if the buffer
    // is still too small, getpwuid_r fails and the decimal uid is used.
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> storage(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, storage.data(), storage.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        return platform::Utf8ToUtf16(found->pw_name);
    }
    // A user with no passwd entry is named by the uid's digits, e.g. "1000".
    return platform::Utf8ToUtf16(std::to_string(geteuid()));
}

std::u16string ComputerName() {
    std::string name;
    if (auto named = Variable("QZX_COMPUTER_NAME")) {
        name = *named;
    } else {
        char host[256] = {};
        // Passing one byte less than the zeroed buffer keeps a terminator even if the host name is
        // truncated; on failure the name stays empty.
        if (gethostname(host, sizeof host - 1) == 0) name = host;
        // The first label of the host name, upper case, as a NetBIOS name.
        name = name.substr(0, name.find('.'));
        for (char& c : name) {
            // Only ASCII lower-case letters change; other bytes pass unchanged.
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    std::u16string wide = platform::Utf8ToUtf16(name);
    // An override of 20 characters, for example, keeps its first 15.
    if (wide.size() > MAX_COMPUTERNAME_LENGTH) wide.resize(MAX_COMPUTERNAME_LENGTH);
    return wide;
}

// Copies text and its terminator into the buffer of *size characters.
bool CopyOut(const std::u16string& text, LPWSTR buffer, DWORD* size) {
    // A null buffer is a size query: nothing is written and *size gets the need including the
    // terminator. On success *size is left for the caller to set, so for "bob" GetUserNameW
    // reports 4 and GetComputerNameW reports 3.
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
    // An unset principal and an empty one both mean none.
    const std::u16string principal =
        platform::Utf8ToUtf16(Variable("QZX_USER_PRINCIPAL").value_or(""));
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
    if (buffer == nullptr || reserved != nullptr) return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    if (level != 1) return ERROR_INVALID_LEVEL;
    const std::u16string computer = ComputerName();
    std::u16string domain = computer;
    if (auto named = Variable("QZX_LOGON_DOMAIN")) {
        // When set but empty, the variable makes the call fail instead of falling back to the
        // computer name.
        if (named->empty()) return ERROR_NO_SUCH_LOGON_SESSION;
        domain = platform::Utf8ToUtf16(*named);
    }
    const std::u16string texts[] = {UserName(), domain, u"", computer};
    // One block: the structure, then the four texts.
    std::size_t bytes = sizeof(WKSTA_USER_INFO_1);
    // For user "bob" and domain and computer "NODE7", the texts take 8 + 12 + 2 + 12 = 34 bytes
    // after the structure.
    for (const std::u16string& text : texts) bytes += (text.size() + 1) * sizeof(char16_t);
    auto* block = static_cast<BYTE*>(std::malloc(bytes));
    if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    // The structure holds only pointers, so free alone releases it and the texts after it stay
    // aligned for char16_t.
    auto* info = new (block) WKSTA_USER_INFO_1{};
    auto* at = reinterpret_cast<char16_t*>(block + sizeof(WKSTA_USER_INFO_1));
    LPWSTR* fields[] = {&info->wkui1_username, &info->wkui1_logon_domain, &info->wkui1_oth_domains,
                        &info->wkui1_logon_server};
    // `fields` and `texts` are in the same order, so the i-th pointer aims at the i-th copied
    // text.
    for (std::size_t i = 0; i < 4; ++i) {
        *fields[i] = at;
        std::memcpy(at, texts[i].c_str(), (texts[i].size() + 1) * sizeof(char16_t));
        at += texts[i].size() + 1;
    }
    *buffer = block;
    return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(void* buffer) {
    std::free(buffer);
    return NERR_Success;
}

namespace {

// The account a token names, as SID text.
class TokenObject : public platform::KernelObject {
  public:
    // The SID text is fixed when the token opens, so later changes to the environment do not reach
    // this token.
    explicit TokenObject(std::string sid) : sid(std::move(sid)) {}
    const std::string sid;
};

std::string ProcessSidText() {
    if (auto named = Variable("QZX_USER_SID")) return *named;
    const uid_t uid = geteuid();
    // Root is the local system account; any other uid maps to S-1-22-1-<uid>, with QZX_USER_SID,
    // when set, taken as given.
    if (uid == 0) return "S-1-5-18";
    return "S-1-22-1-" + std::to_string(uid);
}

// The SID's bytes from its text; empty when the text is no SID.
std::vector<BYTE> ParseSid(const std::string& text) {
    // Only revision 1 texts are accepted.
    if (text.rfind("S-1-", 0) != 0) return {};
    std::vector<unsigned long long> numbers;
    std::size_t at = 4;
    // Using `<=` lets the number after the last '-' be read; an empty part, as from a trailing
    // '-', gives `end == at` and rejects the text.
    while (at <= text.size()) {
        std::size_t end = text.find('-', at);
        if (end == std::string::npos) end = text.size();
        // At most 15 digits keeps value * 10 from overflowing 64 bits.
        if (end == at || end - at > 15) return {};
        unsigned long long value = 0;
        for (std::size_t i = at; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return {};
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        numbers.push_back(value);
        at = end + 1;
    }
    // The authority (48 bits), then 1 to 15 sub-authorities of 32 bits.
    if (numbers.size() < 2 || numbers.size() > 16 || numbers[0] >= (1ull << 48)) return {};
    // "S-1-5-18" gives numbers {5, 18} and 8 + 4 = 12 bytes.
    std::vector<BYTE> bytes(8 + 4 * (numbers.size() - 1));
    bytes[0] = 1;
    bytes[1] = static_cast<BYTE>(numbers.size() - 1);
    // The 48-bit authority is stored most significant byte first.
    for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<BYTE>(numbers[0] >> (8 * (5 - i)));
    for (std::size_t k = 1; k < numbers.size(); ++k) {
        if (numbers[k] > 0xFFFFFFFFull) return {};
        for (int i = 0; i < 4; ++i)
            bytes[8 + 4 * (k - 1) + i] = static_cast<BYTE>(numbers[k] >> (8 * i));
    }
    return bytes;
}

}  // namespace

HANDLE GetCurrentProcess() {
    // -1 is never registered; OpenProcessToken recognises it by comparing values.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token) {
    if (token == nullptr || process != GetCurrentProcess() || (desiredAccess & TOKEN_QUERY) == 0) {
        // Zero access or a null token is a parameter error; another process, or access without
        // TOKEN_QUERY, is denied.
        SetLastError(token == nullptr || desiredAccess == 0 ? ERROR_INVALID_PARAMETER
                                                            : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *token = platform::RegisterHandle(std::make_shared<TokenObject>(ProcessSidText()));
    // A null handle means registration failed.
    return *token != nullptr;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info,
                         DWORD infoLength, DWORD* returnLength) {
    auto object = platform::LookupHandleAs<TokenObject>(token);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (infoClass != TokenUser || returnLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The text is parsed on every call, so a malformed QZX_USER_SID surfaces here as
    // ERROR_NONE_MAPPED rather than at open.
    const std::vector<BYTE> sid = ParseSid(object->sid);
    if (sid.empty()) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
    *returnLength = needed;
    if (info == nullptr || infoLength < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* bytes = static_cast<BYTE*>(info);
    // The SID bytes follow the header in the caller's buffer, and Sid points there, so it is valid
    // only while that buffer lives; Attributes stays 0.
    std::memcpy(bytes + sizeof(TOKEN_USER), sid.data(), sid.size());
    auto* user = new (bytes) TOKEN_USER{};
    user->User.Sid = bytes + sizeof(TOKEN_USER);
    return TRUE;
}

BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, DWORD* nameChars, LPWSTR domain,
                       DWORD* domainChars, SID_NAME_USE* use) {
    if (systemName != nullptr || sid == nullptr || nameChars == nullptr || domainChars == nullptr ||
        use == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A malformed SID gives empty text, which falls through to ERROR_NONE_MAPPED.
    const std::u16string text = platform::SidToText(static_cast<const SID*>(sid));
    std::u16string account;
    std::u16string where;
    if (text == u"S-1-5-18") {
        account = u"SYSTEM";
        where = u"NT AUTHORITY";
        *use = SidTypeWellKnownGroup;
    } else if (text.rfind(u"S-1-22-1-", 0) == 0 && text.size() > 9) {
        std::string digits;
        for (std::size_t i = 9; i < text.size(); ++i) digits += static_cast<char>(text[i]);
        const unsigned long long uid = std::stoull(digits);
        const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> storage(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        // A number beyond 32 bits cannot be a uid and is named by its digits.
        if (uid <= 0xFFFFFFFFull &&
            getpwuid_r(static_cast<uid_t>(uid), &entry, storage.data(), storage.size(), &found) ==
                0 &&
            found != nullptr && found->pw_name != nullptr) {
            account = platform::Utf8ToUtf16(found->pw_name);
        } else {
            account = platform::Utf8ToUtf16(digits);
        }
        where = ComputerName();
        *use = SidTypeUser;
    } else {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    // Both buffers must fit, or neither is written and both needed sizes are given.
    if (name == nullptr || domain == nullptr || *nameChars < account.size() + 1 ||
        *domainChars < where.size() + 1) {
        *nameChars = static_cast<DWORD>(account.size() + 1);
        *domainChars = static_cast<DWORD>(where.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(name, account.c_str(), (account.size() + 1) * sizeof(char16_t));
    std::memcpy(domain, where.c_str(), (where.size() + 1) * sizeof(char16_t));
    *nameChars = static_cast<DWORD>(account.size());
    *domainChars = static_cast<DWORD>(where.size());
    return TRUE;
}

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                              DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4,
                              DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid) {
    // *sid is cleared first so that every failure leaves it null.
    if (sid) *sid = nullptr;
    if (authority == nullptr || sid == nullptr || subAuthorityCount < 1 || subAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    // Two sub-authorities take 8 + 8 = 16 bytes.
    const std::size_t bytes = 8 + 4 * std::size_t{subAuthorityCount};
    auto* block = static_cast<BYTE*>(std::calloc(1, bytes));
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    block[0] = 1;
    block[1] = subAuthorityCount;
    std::memcpy(block + 2, authority->Value, 6);
    // The first subAuthorityCount values are copied in host byte order and the rest are ignored;
    // SECURITY_NT_AUTHORITY with 32 and 544 reads back as "S-1-5-32-544".
    std::memcpy(block + 8, subs, 4 * std::size_t{subAuthorityCount});
    *sid = block;
    return TRUE;
}

void* FreeSid(PSID sid) {
    std::free(sid);
    return nullptr;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember) {
    if (sid == nullptr || isMember == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *isMember = FALSE;
    std::string user;
    // A null token reads the process's SID from the environment now.
    if (token == nullptr) {
        user = ProcessSidText();
    } else if (auto object = platform::LookupHandleAs<TokenObject>(token)) {
        user = object->sid;
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::u16string asked = platform::SidToText(static_cast<const SID*>(sid));
    if (asked.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The user and the Everyone and Authenticated Users groups are always present.
    std::vector<std::string> groups = {user, "S-1-1-0", "S-1-5-11"};
    if (auto named = Variable("QZX_USER_GROUPS")) {
        std::size_t at = 0;
        // Commas split the list and `<=` keeps its last piece; "S-1-5-32-544,S-1-5-32-545" gives
        // two groups, and empty pieces never match a non-empty asked text.
        while (at <= named->size()) {
            std::size_t end = named->find(',', at);
            if (end == std::string::npos) end = named->size();
            groups.push_back(named->substr(at, end - at));
            at = end + 1;
        }
    } else {
        groups.push_back("S-1-5-32-545");
        if (user == "S-1-5-18") groups.push_back("S-1-5-32-544");
    }
    // The call succeeds whether or not the SID is found; only *isMember differs.
    for (const std::string& g : groups)
        if (platform::Utf8ToUtf16(g) == asked) *isMember = TRUE;
    return TRUE;
}

namespace platform {

std::u16string SidToText(const SID* sid) {
    // Anything but revision 1 with 1 to 15 sub-authorities gives empty text.
    if (sid == nullptr || sid->Revision != 1 || sid->SubAuthorityCount < 1 ||
        sid->SubAuthorityCount > 15)
        return {};
    unsigned long long authority = 0;
    // The six authority bytes are read most significant first.
    for (BYTE b : sid->IdentifierAuthority.Value) authority = (authority << 8) | b;
    std::string text = "S-1-" + std::to_string(authority);
    const auto* subs = reinterpret_cast<const BYTE*>(sid) + 8;
    for (int k = 0; k < sid->SubAuthorityCount; ++k) {
        DWORD value = 0;
        // memcpy reads each sub-authority at offset 8 + 4k in host byte order without requiring
        // alignment.
        std::memcpy(&value, subs + 4 * k, 4);
        text += "-" + std::to_string(value);
    }
    return platform::Utf8ToUtf16(text);
}

std::u16string ComputerName() {
    // The `::` qualifier reaches the function in the unnamed namespace; unqualified, the name
    // would find this function itself.
    return ::ComputerName();
}

}  // namespace platform
