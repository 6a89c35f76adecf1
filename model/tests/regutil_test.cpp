/*
 * Tests the registry wrapper GPRegUtil against a scratch key under HKEY_CURRENT_USER. They cover
 * defaults read from a missing key, the key being created on first write, numbered unnamed values,
 * Increment, values of unexpected size, and the static key and value helpers. They also cover the
 * registry mutex that each object holds for its lifetime, within one thread and across processes.
 * For the cross-process cases the test binary runs itself again as a child, chosen by an
 * environment variable that carries a mode and the parent's platform root.
 */
#include "model/regutil.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/locks.h"
#include "platform/base/root.h"
#include "platform/testing/child.h"

namespace {

using model::GPRegUtil;

// Every test works under this key, and the fixture deletes its whole tree before and after each
// test so that no values carry over.
constexpr const char16_t* kBase = u"Software\\QZX\\RegUtilTest";
// Its presence marks a child process, and its value is "<mode> <root>".
constexpr const char* kChildVariable = "QZX_REGUTIL_TEST_CHILD";

class RegUtilTest : public testing::Test {
  protected:
    void SetUp() override { GPRegUtil::DeleteKeyTree(HKEY_CURRENT_USER, kBase); }
    void TearDown() override { GPRegUtil::DeleteKeyTree(HKEY_CURRENT_USER, kBase); }
};

TEST_F(RegUtilTest, MissingKeyReadsDefaultsAndIsCreatedOnFirstWrite) {
    GPRegUtil reg(HKEY_CURRENT_USER, kBase);
    // Constructing the object does not create the key: Key() stays null until the first write.
    EXPECT_EQ(reg.Key(), nullptr);
    EXPECT_EQ(reg.ReadDWORD(u"n", 7), 7u);
    EXPECT_EQ(reg.ReadString(u"s", nullptr), nullptr);
    auto dflt = reg.ReadString(u"s", u"fallback");
    ASSERT_NE(dflt, nullptr);
    EXPECT_EQ(std::u16string(dflt.get()), u"fallback");
    EXPECT_EQ(reg.ValueCount(), 0u);

    EXPECT_TRUE(reg.WriteDWORD(u"n", 42));
    EXPECT_NE(reg.Key(), nullptr);
    EXPECT_EQ(reg.ReadDWORD(u"n", 7), 42u);
    // A null name does not read the value "n": the default 7 comes back.
    EXPECT_EQ(reg.ReadDWORD(nullptr, 7), 7u);
    // Writing a null string fails rather than storing an empty value.
    EXPECT_FALSE(reg.WriteString(u"s", nullptr));
    EXPECT_TRUE(reg.WriteString(u"s", u"text"));
    // The upper-case "S" still finds the value written as "s".
    auto text = reg.ReadString(u"S", nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text.get()), u"text");
}

TEST_F(RegUtilTest, UnnamedWritesAppendNumberedValues) {
    GPRegUtil reg(HKEY_CURRENT_USER, kBase);
    // Each unnamed write stores its text under the next number, so the three texts land at "0",
    // "1" and "2".
    for (const char16_t* text : {u"a", u"b", u"c"}) EXPECT_TRUE(reg.WriteString(nullptr, text));
    EXPECT_EQ(reg.ValueCount(), 3u);
    for (auto [name, text] : {std::pair{u"0", u"a"}, {u"1", u"b"}, {u"2", u"c"}}) {
        auto read = reg.ReadString(name, nullptr);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::u16string(read.get()), text);
    }
}

TEST_F(RegUtilTest, IncrementAndOddValues) {
    GPRegUtil reg(HKEY_CURRENT_USER, kBase);
    // A missing value counts from 0, and Increment returns the value it stored.
    EXPECT_EQ(reg.Increment(u"count"), 1u);
    EXPECT_EQ(reg.Increment(u"count"), 2u);
    EXPECT_EQ(reg.ReadDWORD(u"count", 0), 2u);

    // Stored bytes as another writer left them.
    const BYTE eight[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    const BYTE two[2] = {0x34, 0x12};
    const BYTE unterminated[5] = {'a', 0, 'b', 0, 'c'};
    ASSERT_EQ(RegSetValueExW(reg.Key(), u"eight", 0, REG_BINARY, eight, 8), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(reg.Key(), u"two", 0, REG_BINARY, two, 2), ERROR_SUCCESS);
    // Five bytes make two whole UTF-16 units plus a stray byte, so the text reads as "ab" with no
    // terminator needed.
    ASSERT_EQ(RegSetValueExW(reg.Key(), u"odd", 0, REG_SZ, unterminated, 5), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(reg.Key(), u"empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
    // Eight bytes do not fit a DWORD and the default 9 is returned. Two bytes are read
    // little-endian into the low word, so 0x34, 0x12 gives 0x1234.
    EXPECT_EQ(reg.ReadDWORD(u"eight", 9), 9u);
    EXPECT_EQ(reg.ReadDWORD(u"two", 9), 0x1234u);
    auto odd = reg.ReadString(u"odd", nullptr);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(std::u16string(odd.get()), u"ab");
    // A zero-length string reads as null, not as an empty text.
    EXPECT_EQ(reg.ReadString(u"empty", nullptr), nullptr);
}

TEST_F(RegUtilTest, StaticHelpers) {
    const std::u16string leaf = std::u16string(kBase) + u"\\A\\B";
    ASSERT_TRUE(GPRegUtil::CreateKey(HKEY_CURRENT_USER, leaf.c_str()));
    ASSERT_TRUE(GPRegUtil::CreateKey(HKEY_CURRENT_USER, (std::u16string(kBase) + u"\\C").c_str()));
    {
        GPRegUtil reg(HKEY_CURRENT_USER, leaf.c_str());
        ASSERT_TRUE(reg.WriteDWORD(u"v", 1));
    }
    EXPECT_TRUE(GPRegUtil::DeleteRegValue(HKEY_CURRENT_USER, leaf.c_str(), u"v"));
    // A value already deleted cannot be deleted again.
    EXPECT_FALSE(GPRegUtil::DeleteRegValue(HKEY_CURRENT_USER, leaf.c_str(), u"v"));

    EXPECT_TRUE(GPRegUtil::DeleteKeyTree(HKEY_CURRENT_USER, kBase));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, kBase, &key), ERROR_FILE_NOT_FOUND);
    // Once the tree is gone, deleting it reports failure.
    EXPECT_FALSE(GPRegUtil::DeleteKeyTree(HKEY_CURRENT_USER, kBase));
}

// A second object on the same thread must not leave the first unguarded when
// it is destroyed first.
TEST_F(RegUtilTest, NestedObjectsKeepTheMutexUntilTheLast) {
    // Owner() is the id of the thread holding the mutex, and 0 when no thread holds it.
    model::AutoMutex* mutex = model::RegistryMutex();
    ASSERT_NE(mutex, nullptr);
    {
        GPRegUtil outer(HKEY_CURRENT_USER, kBase);
        EXPECT_EQ(mutex->Owner(), GetCurrentThreadId());
        { GPRegUtil inner(HKEY_CURRENT_USER, kBase); }
        // The inner object's destructor must not release a mutex the outer object still relies on.
        EXPECT_EQ(mutex->Owner(), GetCurrentThreadId());
    }
    EXPECT_EQ(mutex->Owner(), 0u);
}

// --- Several processes ------------------------------------------------------

constexpr int kIncrements = 60;

// Runs this program again as a child: "<mode> <root>".
pid_t StartChild(const std::string& mode) {
    // The child runs only RegUtilChild.Runs, which reads the mode and root back from
    // kChildVariable.
    return qzx_testing::SpawnTestChild("RegUtilChild.Runs", kChildVariable,
                                       mode + " " + platform::PlatformRoot());
}

// Reads through the raw registry API, bypassing GPRegUtil and its mutex, so the parent can poll
// while an object is alive. It yields 0 when the key or value is missing because the query result
// is ignored.
DWORD RawValue(const char16_t* name) {
    HKEY key = nullptr;
    DWORD value = 0, size = sizeof value;
    if (RegOpenKeyW(HKEY_CURRENT_USER, kBase, &key) != ERROR_SUCCESS) return 0;
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
}

TEST(RegUtilChild, Runs) {
    const char* spec = std::getenv(kChildVariable);
    // In an ordinary run of the suite this test does nothing.
    if (!spec) GTEST_SKIP() << "runs only as the child of a registry access test";
    const char* space = std::strchr(spec, ' ');
    ASSERT_NE(space, nullptr);
    ::setenv(platform::kRootVariable, space + 1, 1);  // the parent's root
    std::string mode(spec, space);
    if (mode == "increment") {
        for (int i = 0; i < kIncrements; ++i) {
            // A new object each iteration takes and releases the mutex around every single
            // increment.
            GPRegUtil reg(HKEY_CURRENT_USER, kBase);
            ASSERT_NE(reg.Increment(u"n"), 0u);
        }
    } else {  // "wait": say it started, then read what the holder wrote
        // "started" is written with raw calls so the parent sees it while it still holds the
        // mutex. Constructing reg afterwards then blocks until the parent lets go.
        ASSERT_TRUE(GPRegUtil::CreateKey(HKEY_CURRENT_USER, kBase));
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, kBase, &key), ERROR_SUCCESS);
        DWORD one = 1;
        RegSetValueExW(key, u"started", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
        RegCloseKey(key);
        GPRegUtil reg(HKEY_CURRENT_USER, kBase);
        ASSERT_TRUE(reg.WriteDWORD(u"seen", reg.ReadDWORD(u"holder", 0)));
    }
}

TEST_F(RegUtilTest, ProcessesIncrementingOneValueLoseNoUpdate) {
    pid_t a = StartChild("increment");
    pid_t b = StartChild("increment");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_TRUE(qzx_testing::ChildSucceeded(a));
    EXPECT_TRUE(qzx_testing::ChildSucceeded(b));
    // Two children of 60 increments each must leave exactly 120; any interleaved read-modify-write
    // would lose counts.
    EXPECT_EQ(RawValue(u"n"), static_cast<DWORD>(2 * kIncrements));
}

// The child constructs its object while this process holds one: it may read
// only after this process has written and let go.
TEST_F(RegUtilTest, SecondProcessWaitsForTheHolder) {
    pid_t child = -1;
    {
        GPRegUtil reg(HKEY_CURRENT_USER, kBase);
        child = StartChild("wait");
        ASSERT_GT(child, 0);
        // Polls at 1 ms intervals for up to 30 seconds until the child signals that it is running.
        for (int i = 0; i < 30000 && RawValue(u"started") == 0; ++i) ::usleep(1000);
        ASSERT_EQ(RawValue(u"started"), 1u);
        ::usleep(100 * 1000);  // give the child the chance to run ahead
        int status = 0;
        // WNOHANG returns 0 while the child has not exited, meaning it is still blocked
        // constructing its object.
        EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);  // still waiting
        ASSERT_TRUE(reg.WriteDWORD(u"holder", 5));
    }
    // Leaving the scope destroys reg, which releases the child; the child then copies 5 into
    // "seen".
    EXPECT_TRUE(qzx_testing::ChildSucceeded(child));
    EXPECT_EQ(RawValue(u"seen"), 5u);
}

}  // namespace
