/*
 * Tests the identity calls, which take their answers from QZX_ environment variables set by each
 * test. It covers the size-query protocols of GetUserNameW, GetComputerNameW and GetUserNameExW,
 * and level 1 of NetWkstaUserGetInfo. The fixture's TearDown unsets all four variables, so no
 * test's settings reach the next.
 */
#include "platform/identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The variables for one test, removed again afterwards.
class Identity : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const char* name :
             {"QZX_USER_NAME", "QZX_USER_PRINCIPAL", "QZX_COMPUTER_NAME", "QZX_LOGON_DOMAIN"}) {
            unsetenv(name);
        }
    }
};

TEST_F(Identity, NamesFollowTheTwoCallProtocols) {
    setenv("QZX_USER_NAME", "ann", 1);
    setenv("QZX_COMPUTER_NAME", "ZARNA-CLIENT-0001-LONG", 1);
    DWORD size = 0;
    EXPECT_FALSE(GetUserNameW(nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A three-character name reports 4 on both the failing query and the successful call, because
    // both counts include the NUL.
    EXPECT_EQ(size, 4u);
    char16_t user[4];
    ASSERT_TRUE(GetUserNameW(user, &size));
    EXPECT_EQ(std::u16string(user), u"ann");
    EXPECT_EQ(size, 4u);

    // The computer name is cut to its longest; the answer counts no NUL.
    size = 3;
    char16_t computer[32];
    EXPECT_FALSE(GetComputerNameW(computer, &size));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    // A buffer that is too small reports the maximum length plus its NUL; success reports the cut
    // length without the NUL.
    EXPECT_EQ(size, MAX_COMPUTERNAME_LENGTH + 1);
    ASSERT_TRUE(GetComputerNameW(computer, &size));
    EXPECT_EQ(size, MAX_COMPUTERNAME_LENGTH);
    EXPECT_EQ(std::u16string(computer), u"ZARNA-CLIENT-00");

    // A principal name only where one is configured.
    ULONG chars = 0;
    // With no principal variable set, the call fails with ERROR_NONE_MAPPED instead of reporting a
    // size.
    EXPECT_FALSE(GetUserNameExW(NameUserPrincipal, nullptr, &chars));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
    setenv("QZX_USER_PRINCIPAL", "ann@corp.example", 1);
    EXPECT_FALSE(GetUserNameExW(NameUserPrincipal, nullptr, &chars));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    // The principal has 16 characters: the size query asks for 17 with the NUL, and success
    // reports 16 without it.
    EXPECT_EQ(chars, 17u);
    char16_t principal[17];
    ASSERT_TRUE(GetUserNameExW(NameUserPrincipal, principal, &chars));
    EXPECT_EQ(chars, 16u);
    EXPECT_EQ(std::u16string(principal), u"ann@corp.example");
    // Any name format other than NameUserPrincipal is refused, whatever buffer is passed.
    EXPECT_FALSE(GetUserNameExW(NameSamCompatible, principal, &chars));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(Identity, WorkstationUserInfo) {
    setenv("QZX_USER_NAME", "ann", 1);
    setenv("QZX_COMPUTER_NAME", "HOST", 1);
    BYTE* buffer = nullptr;
    // An unsupported level fails and leaves the output pointer null, so nothing needs freeing.
    EXPECT_EQ(NetWkstaUserGetInfo(nullptr, 0, &buffer), ERROR_INVALID_LEVEL);
    EXPECT_EQ(buffer, nullptr);
    ASSERT_EQ(NetWkstaUserGetInfo(nullptr, 1, &buffer), NERR_Success);
    auto* info = reinterpret_cast<WKSTA_USER_INFO_1*>(buffer);
    EXPECT_EQ(std::u16string(info->wkui1_username), u"ann");
    // Outside a domain the logon domain is the computer's.
    EXPECT_EQ(std::u16string(info->wkui1_logon_domain), u"HOST");
    EXPECT_EQ(std::u16string(info->wkui1_logon_server), u"HOST");
    NetApiBufferFree(buffer);

    setenv("QZX_LOGON_DOMAIN", "CORP", 1);
    ASSERT_EQ(NetWkstaUserGetInfo(nullptr, 1, &buffer), NERR_Success);
    EXPECT_EQ(std::u16string(reinterpret_cast<WKSTA_USER_INFO_1*>(buffer)->wkui1_logon_domain),
              u"CORP");
    NetApiBufferFree(buffer);
    setenv("QZX_LOGON_DOMAIN", "", 1);
    // An empty logon domain makes the call fail; it does not fall back to the computer name.
    EXPECT_NE(NetWkstaUserGetInfo(nullptr, 1, &buffer), NERR_Success);

    // Without the variables: the process's own user and host.
    unsetenv("QZX_USER_NAME");
    unsetenv("QZX_COMPUTER_NAME");
    DWORD size = 0;
    // With the variables unset, the real user and host are reported; a size above 1 means at least
    // one character plus the NUL.
    GetUserNameW(nullptr, &size);
    EXPECT_GT(size, 1u);
    size = 0;
    GetComputerNameW(nullptr, &size);
    EXPECT_GT(size, 1u);
}

}  // namespace
