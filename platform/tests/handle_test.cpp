/*
 * Tests that CloseHandle and WaitForSingleObject refuse handles the table never issued, with
 * ERROR_INVALID_HANDLE and WAIT_FAILED. It also tests that a registered handle stops resolving
 * once closed and cannot be closed a second time.
 */
#include <gtest/gtest.h>

#include "platform/handle.h"

namespace {

TEST(HandleTable, RefusesHandlesItNeverGaveOut) {
    for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(4096),
                     reinterpret_cast<HANDLE>(7)}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    }
}

TEST(HandleTable, ClosedHandleIsStale) {
    HANDLE h = platform::RegisterHandle(std::make_shared<platform::KernelObject>());
    ASSERT_NE(h, nullptr);
    EXPECT_NE(platform::LookupHandle(h), nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(platform::LookupHandle(h), nullptr);
    EXPECT_FALSE(CloseHandle(h));
}

}  // namespace
