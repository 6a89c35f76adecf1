/*
 * Checks that UuidCreate gives 200 distinct UUIDs whose 36-character text form has the version
 * digit, variant nibble and dashes in place. It also checks that UuidToStringW prints a fixed UUID
 * field by field in lower case, and that a null output pointer is refused.
 */
#include "platform/rpc/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Uuid, RandomVersionFourInTheirTextForm) {
    std::set<std::u16string> seen;
    for (int i = 0; i < 200; ++i) {
        UUID uuid;
        ASSERT_EQ(UuidCreate(&uuid), RPC_S_OK);
        RPC_WSTR text = nullptr;
        ASSERT_EQ(UuidToStringW(&uuid, &text), RPC_S_OK);
        std::u16string s(text);
        RpcStringFreeW(&text);
        ASSERT_EQ(s.size(), 36u);
        EXPECT_EQ(s[14], u'4');                                                // version
        // Position 19 is the first hex digit of Data4[0], whose top two bits are forced to 10, so
        // it can only be 8, 9, a or b.
        EXPECT_NE(std::u16string(u"89ab").find(s[19]), std::u16string::npos);  // variant
        for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(s[at], u'-');
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);

    const UUID known = {
        0x01234567, 0x89AB, 0x4CDE, {0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};
    RPC_WSTR text = nullptr;
    ASSERT_EQ(UuidToStringW(&known, &text), RPC_S_OK);
    // Data4[0] and Data4[1] together form the fourth group, here "8f01"; the last six bytes form
    // the fifth.
    EXPECT_EQ(std::u16string(text), u"01234567-89ab-4cde-8f01-23456789abcd");
    RpcStringFreeW(&text);
    EXPECT_EQ(UuidCreate(nullptr), RPC_S_INVALID_ARG);
}

}  // namespace
