/*
 * Tests the handle table. Handles it never issued are refused with ERROR_INVALID_HANDLE, and a
 * closed handle no longer resolves or closes again. Thousands of registered handles stay distinct,
 * and each maps back to its own object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/base/handle.h"

namespace {

TEST(HandleTable, RefusesHandlesItNeverGaveOut) {
    // Null, the invalid value and two arbitrary numbers, none of them issued by RegisterHandle.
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
    // A second close of the same handle fails because the table no longer holds it.
    EXPECT_FALSE(CloseHandle(h));
}

// The table's slots come in chunks of growing size: handles in many chunks
// each reach their own object, and one past the last handed out none.
TEST(HandleTable, EveryHandleReachesItsOwnObject) {
    std::vector<std::pair<HANDLE, std::shared_ptr<platform::KernelObject>>> made;
    std::set<HANDLE> distinct;
    for (int i = 0; i < 5000; ++i) {
        auto object = std::make_shared<platform::KernelObject>();
        HANDLE handle = platform::RegisterHandle(object);
        ASSERT_NE(handle, nullptr);
        made.emplace_back(handle, object);
        distinct.insert(handle);
    }
    EXPECT_EQ(distinct.size(), made.size());
    for (const auto& [handle, object] : made) EXPECT_EQ(platform::LookupHandle(handle), object);
    // Handles are spaced 4 apart, so the highest plus 4 is the next one not yet handed out and
    // must resolve to nothing.
    const auto highest = reinterpret_cast<std::uintptr_t>(*distinct.rbegin());
    EXPECT_EQ(platform::LookupHandle(reinterpret_cast<HANDLE>(highest + 4)), nullptr);
    // Closes every handle it made, so the objects are no longer held through the table.
    for (const auto& [handle, object] : made) EXPECT_TRUE(CloseHandle(handle));
}

}  // namespace
