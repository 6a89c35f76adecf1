/*
 * Tests the settings stores. CUserStore keeps named string or binary entries for a registry key
 * under HKEY_CURRENT_USER, and CAdminStore keeps them for a key in printer data. Entries iterate
 * sorted by name, and Save writes the complete set, dropping values that are no longer held.
 * Binary entries pack two bytes into each UTF-16 character. A test re-runs this binary as two
 * child processes that save at the same time, and it expects one child's full set at the end.
 */
#include "settings/stores.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/regutil.h"
#include "platform/base/root.h"
#include "platform/print/spooler.h"
#include "platform/testing/child.h"

namespace {

using settings::CAdminStore;
using settings::CBaseStore;
using settings::CUserStore;

// Fixture tests delete this key before and after each run, so each run starts from no key.
constexpr const char16_t* kKey = u"Software\\QZX\\PrinterProps\\StoreTest";
// Holds "tag root" for a child: its single-letter tag, a space, then the parent's platform root.
constexpr const char* kChildVariable = "QZX_STORES_TEST_CHILD";
constexpr int kRounds = 20;

std::vector<std::u16string> Names(const CBaseStore& store) {
    std::vector<std::u16string> names;
    for (auto it = store.Begin(); it != store.End(); ++it) names.push_back(store.GetEntryName(it));
    return names;
}

std::u16string Value(const CBaseStore& store, const char16_t* name) {
    for (auto it = store.Begin(); it != store.End(); ++it)
        if (std::u16string(store.GetEntryName(it)) == name) return store.GetEntryValue(it);
    return u"<none>";
}

// The four inserts arrive as b, a, c, a, and iteration gives a, b, c. The second "a" replaces the
// value rather than adding an entry.
TEST(StoreEntries, SetFindAssignClone) {
    CUserStore store(HKEY_CURRENT_USER, kKey, 0);
    EXPECT_TRUE(store.SetString(u"b", u"two"));
    EXPECT_TRUE(store.SetString(u"a", u"one"));
    EXPECT_TRUE(store.SetString(u"c", u"two"));
    EXPECT_TRUE(store.SetString(u"a", u"uno"));
    EXPECT_EQ(Names(store), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_EQ(Value(store, u"a"), u"uno");
    std::size_t position = 99;
    // Find searches by value and returns the first match in name order, with its index: "two" is
    // held by b and c, so it returns b at index 1.
    auto it = store.Find(u"two", &position);
    EXPECT_EQ(std::u16string(store.GetEntryName(it)), u"b");
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(store.Find(u"Two", &position), store.End());
    EXPECT_EQ(store.GetEntryName(store.End()), nullptr);
    EXPECT_EQ(store.GetEntryValue(store.End()), nullptr);

    CUserStore other(HKEY_CURRENT_USER, kKey, 0);
    other.SetString(u"z", u"last");
    // A null source leaves the entries untouched, so "z" remains.
    other.AssignEntries(nullptr);
    EXPECT_EQ(other.GetCount(), 1u);
    other.AssignEntries(&store);
    EXPECT_EQ(Names(other), Names(store));
    // The clone keeps the key name and its own copy of the entries, so clearing store leaves the
    // clone with 3.
    auto clone = store.Clone();
    EXPECT_EQ(Names(*clone), Names(store));
    EXPECT_EQ(clone->KeyName(), store.KeyName());
    store.Clear();
    EXPECT_EQ(store.GetCount(), 0u);
    EXPECT_EQ(clone->GetCount(), 3u);
}

TEST(StoreEntries, BinaryPacksTwoBytesPerCharacter) {
    CUserStore store(HKEY_CURRENT_USER, kKey, REG_BINARY);
    const BYTE bytes[6] = {1, 2, 3, 4, 5, 0};
    // The count is in characters, so 3 takes six bytes, each little-endian pair forming one
    // character: 1,2 gives 0x0201.
    ASSERT_TRUE(store.SetBinary(u"b", bytes, 3));
    EXPECT_EQ(Value(store, u"b"), (std::u16string{0x0201, 0x0403, 0x0005}));
}

TEST(StoreNames, OnlyConfinedKeyNames) {
    // A dot inside a component is allowed; empty names, empty components from leading, trailing or
    // doubled backslashes, and "." or ".." components are rejected.
    for (const char16_t* good : {u"a", u"Software\\QZX\\PrinterProps\\x", u"{GUID-1}", u"a.b"})
        EXPECT_TRUE(settings::IsConfinedKeyName(good)) << "good";
    for (const char16_t* bad : {static_cast<const char16_t*>(nullptr), u"", u"\\", u"a\\", u"\\a",
                                u"a\\\\b", u"..", u"a\\..\\b", u"."})
        EXPECT_FALSE(settings::IsConfinedKeyName(bad));
    // A store over an empty name never saves nor removes (never the parent).
    CUserStore empty(HKEY_CURRENT_USER, u"", 0);
    EXPECT_FALSE(empty.Save());
    EXPECT_FALSE(empty.Remove());
    EXPECT_FALSE(empty.Load());
}

class UserStoreTest : public testing::Test {
  protected:
    void SetUp() override { model::GPRegUtil::DeleteKeyTree(HKEY_CURRENT_USER, kKey); }
    void TearDown() override { model::GPRegUtil::DeleteKeyTree(HKEY_CURRENT_USER, kKey); }
};

TEST_F(UserStoreTest, RoundTripReplacesTheWholeSet) {
    CUserStore store(HKEY_CURRENT_USER, kKey, 0);
    EXPECT_FALSE(store.Load());  // no key yet
    store.SetString(u"old", u"gone");
    store.SetString(u"Keep", u"1");
    ASSERT_TRUE(store.Save());
    store.Clear();
    // Registry value names ignore case, so "keep" overwrites "Keep" and the key ends with two
    // values.
    store.SetString(u"keep", u"2");  // same value by the registry's rule
    store.SetString(u"new", u"");
    ASSERT_TRUE(store.Save());

    CUserStore read(HKEY_CURRENT_USER, kKey, 0);
    ASSERT_TRUE(read.Load());
    EXPECT_EQ(read.GetCount(), 2u);
    EXPECT_EQ(Value(read, u"new"), u"");
    EXPECT_EQ(Value(read, u"old"), u"<none>");
    DWORD type = 0;
    DWORD size = 0;
    platform::ScopedKey key;
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, kKey, key.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExW(key.get(), u"keep", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // The size is in bytes: "2" plus its terminator is two UTF-16 units, four bytes.
    EXPECT_EQ(size, 4u);  // "2" and its terminator

    read.Clear();
    // Saving an empty set keeps the key, so Load still succeeds. Remove then deletes it once and
    // fails the second time.
    ASSERT_TRUE(read.Save());  // empty: the key stays, without values
    EXPECT_TRUE(read.Load());
    EXPECT_EQ(read.GetCount(), 0u);
    EXPECT_TRUE(read.Remove());
    EXPECT_FALSE(read.Remove());
}

TEST_F(UserStoreTest, BinaryValuesKeepTheirBytes) {
    CUserStore store(HKEY_CURRENT_USER, kKey, REG_BINARY);
    const BYTE five[6] = {9, 8, 7, 6, 5, 0};
    store.SetBinary(u"v", five, 3);
    ASSERT_TRUE(store.Save());
    DWORD type = 0;
    BYTE data[8] = {};
    DWORD size = sizeof(data);
    platform::ScopedKey key;
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, kKey, key.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExW(key.get(), u"v", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, 6u);
    EXPECT_EQ(std::memcmp(data, five, 6), 0);
    // An odd count read back is padded, not cut.
    const BYTE three[3] = {1, 2, 3};
    // Three raw bytes are an odd count; the last character gets a zero high byte: 3 becomes
    // 0x0003.
    ASSERT_EQ(RegSetValueExW(key.get(), u"odd", 0, REG_BINARY, three, 3), ERROR_SUCCESS);
    CUserStore read(HKEY_CURRENT_USER, kKey, REG_BINARY);
    ASSERT_TRUE(read.Load());
    EXPECT_EQ(Value(read, u"odd"), (std::u16string{0x0201, 0x0003}));
}

TEST_F(UserStoreTest, SubkeysSurviveASave) {
    ASSERT_TRUE(model::GPRegUtil::CreateKey(HKEY_CURRENT_USER,
                                            u"Software\\QZX\\PrinterProps\\StoreTest\\Sub"));
    CUserStore store(HKEY_CURRENT_USER, kKey, 0);
    store.SetString(u"a", u"1");
    EXPECT_TRUE(store.Save());
    // Remove refuses a key that has subkeys, and Save keeps the subkey.
    EXPECT_FALSE(store.Remove());  // the key has a subkey
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.GetCount(), 1u);
}

// Child: saves its own complete set kRounds times.
TEST(StoresChild, Runs) {
    const char* spec = std::getenv(kChildVariable);
    if (!spec) GTEST_SKIP() << "runs only as the child of a store test";
    const char* space = std::strchr(spec, ' ');
    ASSERT_NE(space, nullptr);
    ::setenv(platform::kRootVariable, space + 1, 1);  // the parent's root
    const std::string tag(spec, space);
    const std::u16string mine(tag.begin(), tag.end());
    for (int round = 0; round < kRounds; ++round) {
        CUserStore store(HKEY_CURRENT_USER, kKey, 0);
        for (const char16_t* name : {u"x", u"y", u"z"})
            store.SetString((mine + name).c_str(), (mine + u"-" + name).c_str());
        ASSERT_TRUE(store.Save());
    }
}

pid_t StartChild(const std::string& tag) {
    return qzx_testing::SpawnTestChild("StoresChild.Runs", kChildVariable,
                                       tag + " " + platform::PlatformRoot());
}

TEST_F(UserStoreTest, TwoProcessesSavingLeaveOneWholeSet) {
    // Both children start before either is waited on, so their saves can interleave.
    pid_t a = StartChild("a");
    pid_t b = StartChild("b");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_TRUE(qzx_testing::ChildSucceeded(a));
    EXPECT_TRUE(qzx_testing::ChildSucceeded(b));
    CUserStore read(HKEY_CURRENT_USER, kKey, 0);
    ASSERT_TRUE(read.Load());
    // Whoever saved last: all three of its values and nothing of the other.
    ASSERT_EQ(read.GetCount(), 3u);
    // The tags are single letters, so the first character of any name identifies the child whose
    // set survived.
    const std::u16string winner = std::u16string(read.GetEntryName(read.Begin())).substr(0, 1);
    for (const char16_t* name : {u"x", u"y", u"z"})
        EXPECT_EQ(Value(read, (winner + name).c_str()), winner + u"-" + name);
}

class AdminStoreTest : public testing::Test {
  protected:
    // Adds a printer and opens a handle whose data backs the admin stores. TearDown closes and
    // removes it.
    void SetUp() override {
        platform::PrinterSetup setup;
        setup.name = u"StorePrinter";
        setup.driver = u"Driver";
        setup.port = u"LPT1:";
        ASSERT_TRUE(platform::AddPrinter(setup));
        char16_t name[] = u"StorePrinter";
        ASSERT_TRUE(OpenPrinterW(name, &printer_, nullptr));
    }
    void TearDown() override {
        ClosePrinter(printer_);
        platform::RemovePrinter(u"StorePrinter");
    }
    HANDLE printer_ = nullptr;
};

TEST_F(AdminStoreTest, RoundTripAndEmptyKey) {
    CAdminStore store(printer_, u"{client}", REG_BINARY);
    // A key that does not exist yet loads as false with no entries.
    EXPECT_FALSE(store.Load());  // absent key
    EXPECT_EQ(store.GetCount(), 0u);
    const BYTE bytes[4] = {1, 2, 3, 4};
    store.SetBinary(u"one", bytes, 2);
    store.SetBinary(u"two", bytes, 1);
    ASSERT_TRUE(store.Save());
    store.Clear();
    store.SetBinary(u"two", bytes + 2, 1);
    // The second save drops "one" and rewrites "two" as bytes 3,4, read back as 0x0403.
    ASSERT_TRUE(store.Save());

    CAdminStore read(printer_, u"{client}", REG_BINARY);
    ASSERT_TRUE(read.Load());
    EXPECT_EQ(Names(read), (std::vector<std::u16string>{u"two"}));
    EXPECT_EQ(Value(read, u"two"), std::u16string{0x0403});
    read.Clear();
    EXPECT_TRUE(read.Save());
    // Unlike the user store, loading a key with no values reports false.
    EXPECT_FALSE(read.Load());  // the key is empty now
    EXPECT_TRUE(read.Remove());
    // A store without a printer handle cannot remove anything.
    EXPECT_FALSE(CAdminStore(nullptr, u"{client}", 0).Remove());
}

TEST_F(AdminStoreTest, FailedWriteKeepsThePreviousSet) {
    CAdminStore store(printer_, u"{client}", 0);
    store.SetString(u"a", u"1");
    store.SetString(u"b", u"2");
    ASSERT_TRUE(store.Save());
    store.Clear();
    store.SetString(u"c", u"3");
    // A value name the printer data refuses (too long) fails the save.
    store.SetString(std::u16string(20000, u'n').c_str(), u"x");
    EXPECT_FALSE(store.Save());
    CAdminStore read(printer_, u"{client}", 0);
    // After the failed save, the earlier a and b can still be read.
    ASSERT_TRUE(read.Load());
    EXPECT_EQ(Value(read, u"a"), u"1");
    EXPECT_EQ(Value(read, u"b"), u"2");
}

}  // namespace
