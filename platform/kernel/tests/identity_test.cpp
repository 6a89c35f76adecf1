/*
 * Tests the user, computer and token identity calls, whose answers come from QZX_ environment
 * variables when set and from the process's own user and host otherwise. Each test sets only what
 * it needs, and TearDown unsets all six variables so nothing carries into the next test. The name
 * tests check the Win32 pattern of a size query followed by a fill. LookUpTokenAccount walks from
 * token to TokenUser to SID text to account lookup, as a Win32 caller would. The later tests check
 * which SIDs map to names and which well-known groups a token belongs to.
 */
#include "platform/kernel/identity.h"

#include "platform/base/handle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The variables for one test, removed again afterwards.
class Identity : public ::testing::Test {
  protected:
    void TearDown() override {
        // This list must name every variable any test sets, or a value leaks into later tests.
        for (const char* name : {"QZX_USER_NAME", "QZX_USER_PRINCIPAL", "QZX_COMPUTER_NAME",
                                 "QZX_LOGON_DOMAIN", "QZX_USER_SID", "QZX_USER_GROUPS"}) {
            unsetenv(name);
        }
    }
};

TEST_F(Identity, NamesFollowTheTwoCallProtocols) {
    setenv("QZX_USER_NAME", "ann", 1);
    setenv("QZX_COMPUTER_NAME", "ZARNA-CLIENT-0001-LONG", 1);
    DWORD size = 0;
    // With no buffer the call fails and reports the characters it needs including the NUL: "ann"
    // gives 3 + 1 = 4.
    EXPECT_FALSE(GetUserNameW(nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 4u);
    char16_t user[4];
    ASSERT_TRUE(GetUserNameW(user, &size));
    EXPECT_EQ(std::u16string(user), u"ann");
    // After success the count still includes the NUL, unlike GetComputerNameW below.
    EXPECT_EQ(size, 4u);

    // The computer name is cut to its longest; the answer counts no NUL.
    size = 3;
    char16_t computer[32];
    EXPECT_FALSE(GetComputerNameW(computer, &size));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    // The size asked for is the longest possible name plus the NUL, not the length of this name.
    EXPECT_EQ(size, MAX_COMPUTERNAME_LENGTH + 1);
    ASSERT_TRUE(GetComputerNameW(computer, &size));
    // On success the count leaves out the NUL, and the 22-character name is cut to 15.
    EXPECT_EQ(size, MAX_COMPUTERNAME_LENGTH);
    EXPECT_EQ(std::u16string(computer), u"ZARNA-CLIENT-00");

    // A principal name only where one is configured.
    ULONG chars = 0;
    // Without QZX_USER_PRINCIPAL there is no name to size, so the answer is ERROR_NONE_MAPPED and
    // not ERROR_MORE_DATA.
    EXPECT_FALSE(GetUserNameExW(NameUserPrincipal, nullptr, &chars));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
    setenv("QZX_USER_PRINCIPAL", "ann@corp.example", 1);
    EXPECT_FALSE(GetUserNameExW(NameUserPrincipal, nullptr, &chars));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(chars, 17u);
    char16_t principal[17];
    ASSERT_TRUE(GetUserNameExW(NameUserPrincipal, principal, &chars));
    EXPECT_EQ(chars, 16u);
    EXPECT_EQ(std::u16string(principal), u"ann@corp.example");
    // NameSamCompatible is refused even with a buffer at hand.
    EXPECT_FALSE(GetUserNameExW(NameSamCompatible, principal, &chars));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(Identity, WorkstationUserInfo) {
    setenv("QZX_USER_NAME", "ann", 1);
    setenv("QZX_COMPUTER_NAME", "HOST", 1);
    BYTE* buffer = nullptr;
    // Level 0 is refused and the buffer is left null, so there is nothing to free.
    EXPECT_EQ(NetWkstaUserGetInfo(nullptr, 0, &buffer), ERROR_INVALID_LEVEL);
    EXPECT_EQ(buffer, nullptr);
    ASSERT_EQ(NetWkstaUserGetInfo(nullptr, 1, &buffer), NERR_Success);
    auto* info = reinterpret_cast<WKSTA_USER_INFO_1*>(buffer);
    EXPECT_EQ(std::u16string(info->wkui1_username), u"ann");
    // Outside a domain the logon domain is the computer's.
    EXPECT_EQ(std::u16string(info->wkui1_logon_domain), u"HOST");
    // The logon server is also given as the computer name.
    EXPECT_EQ(std::u16string(info->wkui1_logon_server), u"HOST");
    NetApiBufferFree(buffer);

    setenv("QZX_LOGON_DOMAIN", "CORP", 1);
    ASSERT_EQ(NetWkstaUserGetInfo(nullptr, 1, &buffer), NERR_Success);
    EXPECT_EQ(std::u16string(reinterpret_cast<WKSTA_USER_INFO_1*>(buffer)->wkui1_logon_domain),
              u"CORP");
    NetApiBufferFree(buffer);
    // An empty domain is not treated as unset: the call then fails.
    setenv("QZX_LOGON_DOMAIN", "", 1);
    EXPECT_NE(NetWkstaUserGetInfo(nullptr, 1, &buffer), NERR_Success);

    // Without the variables: the process's own user and host.
    unsetenv("QZX_USER_NAME");
    unsetenv("QZX_COMPUTER_NAME");
    DWORD size = 0;
    // Only the sizes are checked; a size above 1 shows that a non-empty name exists.
    GetUserNameW(nullptr, &size);
    EXPECT_GT(size, 1u);
    size = 0;
    GetComputerNameW(nullptr, &size);
    EXPECT_GT(size, 1u);
}

}  // namespace

namespace {

// The token's user SID text and its account name and domain, or the error.
struct Account {
    // Each field stays empty when a step before it fails; sid is filled once TokenUser has been
    // read, even if the name lookup later fails.
    std::u16string sid, name, domain;
    DWORD error = 0;
};

// Uses the two-call pattern twice, first for the TokenUser buffer and then for LookupAccountSidW's
// name and domain lengths. Any failure returns early with its error recorded.
Account LookUpTokenAccount() {
    Account account;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        account.error = GetLastError();
        return account;
    }
    DWORD bytes = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &bytes));
    // The first call reported the byte count; TOKEN_USER's Sid points into this buffer, so info
    // must outlive every use of sid.
    std::string info(bytes, '\0');
    const bool got = GetTokenInformation(token, TokenUser, info.data(), bytes, &bytes);
    if (!got) account.error = GetLastError();
    // Closing the token here is possible because the SID lives in info, not in the token.
    CloseHandle(token);
    if (!got) return account;
    PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    account.sid = platform::SidToText(static_cast<const SID*>(sid));
    DWORD nameChars = 0, domainChars = 0;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, nullptr, &nameChars, nullptr, &domainChars, &use)) {
        ADD_FAILURE() << "the size query succeeded";
        return account;
    }
    // Any other error means the SID does not map to an account, and the test cases expect
    // ERROR_NONE_MAPPED there.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        account.error = GetLastError();
        return account;
    }
    std::u16string name(nameChars, u'\0'), domain(domainChars, u'\0');
    EXPECT_TRUE(LookupAccountSidW(nullptr, sid, name.data(), &nameChars, domain.data(),
                                  &domainChars, &use));
    // The second call sets the counts without the NUL, so substr cuts off the terminator and any
    // spare space.
    account.name = name.substr(0, nameChars);
    account.domain = domain.substr(0, domainChars);
    return account;
}

}  // namespace

TEST_F(Identity, TheTokenNamesTheAccountBySidWhateverTheUserNameSays) {
    setenv("QZX_COMPUTER_NAME", "PC1", 1);
    setenv("QZX_USER_NAME", "SYSTEM", 1);  // the shown name plays no part
    // S-1-5-18 is the system account in NT AUTHORITY. S-1-22-1-n is local user n, with the
    // computer name from QZX_COMPUTER_NAME as its domain. Malformed text maps to nothing.
    struct Case {
        const char* sid;
        std::u16string name, domain;
        DWORD error;
    } cases[] = {
        {"S-1-5-18", u"SYSTEM", u"NT AUTHORITY", 0},
        {"S-1-22-1-0", u"root", u"PC1", 0},
        {"S-1-22-1-4000001", u"4000001", u"PC1", 0},  // no login name: the number
        {"S-1-5-21-1-2-3-1001", u"", u"", ERROR_NONE_MAPPED},
        {"S-1-5", u"", u"", ERROR_NONE_MAPPED},  // no sub-authority: no SID
        {"X-1-5-18", u"", u"", ERROR_NONE_MAPPED},
    };
    for (const Case& c : cases) {
        setenv("QZX_USER_SID", c.sid, 1);
        const Account account = LookUpTokenAccount();
        EXPECT_EQ(account.error, c.error) << c.sid;
        EXPECT_EQ(account.name, c.name) << c.sid;
        EXPECT_EQ(account.domain, c.domain) << c.sid;
        // The SID text must read back unchanged, checked only where the lookup succeeded.
        if (c.error == 0) {
            EXPECT_EQ(account.sid, std::u16string(c.sid, c.sid + strlen(c.sid)));
        }
    }
    unsetenv("QZX_USER_SID");
    // Without the variable the effective user decides: root is the system account.
    EXPECT_EQ(
        LookUpTokenAccount().sid, geteuid() == 0 ? u"S-1-5-18" : u"S-1-22-1-" + [] {
            std::string n = std::to_string(geteuid());
            return std::u16string(n.begin(), n.end());
        }());
}

TEST_F(Identity, TokensOfOtherProcessesAndOtherClassesAreRefused) {
    HANDLE token = nullptr;
    // Only the current process's handle is accepted; 42 is a made-up handle value.
    EXPECT_FALSE(
        OpenProcessToken(reinterpret_cast<HANDLE>(std::intptr_t{42}), TOKEN_QUERY, &token));
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD bytes = 0;
    // Any class other than TokenUser is refused before a size is reported.
    EXPECT_FALSE(
        GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(2), nullptr, 0, &bytes));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(token);
    // Once closed, the token handle is no longer valid.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &bytes));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Identity, TokenMembershipOfWellKnownGroups) {
    PSID admins = nullptr;
    // Two sub-authorities, 32 and 544, under NT authority 5 give the text S-1-5-32-544 checked
    // below.
    ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins));
    EXPECT_EQ(platform::SidToText(static_cast<const SID*>(admins)), u"S-1-5-32-544");
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_WORLD_SID_AUTHORITY, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                         &everyone));
    // With QZX_USER_GROUPS unset, the system account counts as an administrator and a local user
    // belongs only to Everyone. A comma-separated group list replaces that default, so an empty
    // list leaves even S-1-5-18 outside administrators.
    struct Case {
        const char* user;
        const char* groups;  // null: unset
        PSID sid;
        BOOL member;
    } cases[] = {
        {"S-1-5-18", nullptr, admins, TRUE},
        {"S-1-22-1-1000", nullptr, admins, FALSE},
        {"S-1-22-1-1000", nullptr, everyone, TRUE},
        {"S-1-22-1-1000", "S-1-5-32-545,S-1-5-32-544", admins, TRUE},
        {"S-1-5-18", "", admins, FALSE},
    };
    for (const Case& c : cases) {
        setenv("QZX_USER_SID", c.user, 1);
        if (c.groups) {
            setenv("QZX_USER_GROUPS", c.groups, 1);
        } else {
            unsetenv("QZX_USER_GROUPS");
        }
        // 2 is neither TRUE nor FALSE, so a call that left member untouched would show.
        BOOL member = 2;
        EXPECT_TRUE(CheckTokenMembership(nullptr, c.sid, &member)) << c.user;
        EXPECT_EQ(member, c.member) << c.user << " " << (c.groups ? c.groups : "-");
        // The process's token says the same.
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        // A null token means the caller's own, and an opened token of this process must give the
        // same answer.
        EXPECT_TRUE(CheckTokenMembership(token, c.sid, &member));
        EXPECT_EQ(member, c.member);
        CloseHandle(token);
    }
    BOOL member = TRUE;
    // A handle that names no token and a null SID are both refused.
    EXPECT_FALSE(
        CheckTokenMembership(reinterpret_cast<HANDLE>(std::uintptr_t{0x77}), admins, &member));
    EXPECT_FALSE(CheckTokenMembership(nullptr, nullptr, &member));
    FreeSid(admins);
    FreeSid(everyone);
}
