/*
 * Tests the registry, which keeps each hive (HKCU and HKLM) as one file in the platform's
 * "registry" folder. The tests check that values keep their type and bytes, the two-call size
 * protocol, case-insensitive names that keep their first spelling, deletion and handle lifetime,
 * multi-value writes, name limits, the exact file layout, writes that change nothing, and refusal
 * of damaged or non-file hives. The fixture deletes both hive files before each test, so each test
 * starts with empty hives, and Key closes its handle at scope end. The concurrency test reruns
 * this binary as two children, passing each a value name and the parent's root in an environment
 * variable.
 */
#include "platform/kernel/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/base/root.h"
#include "platform/testing/child.h"

namespace {

constexpr const char* kChildVariable = "QZX_REGISTRY_TEST_CHILD";

// Closes the key at the end of the scope.
class Key {
  public:
    // Copying is deleted so that only one Key ever closes a given handle.
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    // Returning the handle's address lets `&key` be passed directly as the out parameter of the
    // open and create calls.
    HKEY* operator&() { return &key_; }
    // The implicit conversion lets a Key be passed wherever an HKEY is expected.
    operator HKEY() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

std::vector<BYTE> Bytes(const void* data, std::size_t size) {
    auto p = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(p, p + size);
}

// The value through the two-call protocol; the type in *type.
std::vector<BYTE> Query(HKEY key, const char16_t* name, DWORD* type = nullptr) {
    // The first call passes null data and only learns the size; the second call fills a buffer of
    // exactly that size. A failed first call returns an empty vector, just as an empty value
    // would.
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<BYTE> data(size);
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
    return data;
}

// Both a missing value and a stored 0 read as 0, which lets the incrementer treat a missing
// counter as 0.
DWORD QueryDword(HKEY key, const char16_t* name) {
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return 0;
    return value;
}

void SetDword(HKEY key, const char16_t* name, DWORD value) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value),
              ERROR_SUCCESS);
}

std::string HiveFile(const char* hive) {
    return platform::PlatformDir("registry") + "/" + hive;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RegistryTest : public testing::Test {
  protected:
    void SetUp() override {
        RegDeleteTree(HKEY_CURRENT_USER);
        RegDeleteTree(HKEY_LOCAL_MACHINE);
    }
    // Empties a hive between tests (the test process keeps one root).
    static void RegDeleteTree(HKEY root) {
        // Any root other than HKEY_CURRENT_USER maps to HKLM's file, and a missing file is not an
        // error.
        std::filesystem::remove(HiveFile(root == HKEY_CURRENT_USER ? "HKCU.hive" : "HKLM.hive"));
    }
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytes) {
    Key key;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\QZX\\Test", &key), ERROR_SUCCESS);
    // sizeof includes the terminator: "Hello" takes 12 bytes, and the multi-string's two strings
    // plus its final extra NUL take 6 units, which is 12 bytes.
    const char16_t text[] = u"Hello";
    const char16_t multi[] = u"a\0bc\0";
    const BYTE binary[] = {0, 1, 0xFF, 0x80};
    DWORD number = 0x12345678;
    // Bytes(u"default", 16) is 7 units plus the NUL. "Odd" stores 3 bytes, an odd length for
    // REG_SZ, and must read back the same.
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {u"Text", REG_SZ, Bytes(text, sizeof text)},
        {u"Multi", REG_MULTI_SZ, Bytes(multi, sizeof multi)},
        {u"Binary", REG_BINARY, Bytes(binary, sizeof binary)},
        {u"Number", REG_DWORD, Bytes(&number, sizeof number)},
        {u"Empty", REG_BINARY, {}},
        {nullptr, REG_SZ, Bytes(u"default", 16)},  // the key's unnamed value
        {u"Odd", REG_SZ, Bytes("abc", 3)},         // kept as given, not mended
    };
    for (const Case& c : cases)
        ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    Key again;  // through a new handle, read back from the file
    // A different case of the same path opens the same key.
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"software\\qzx\\TEST", &again), ERROR_SUCCESS);
    for (const Case& c : cases) {
        DWORD type = 99;
        EXPECT_EQ(Query(again, c.name, &type), c.data) << (c.name ? "named" : "unnamed");
        EXPECT_EQ(type, c.type);
    }
    // The unnamed value is also reached with an empty name.
    EXPECT_EQ(Query(again, u""), cases[5].data);
}

TEST_F(RegistryTest, TwoCallSizeProtocol) {
    Key key;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Sizes", &key), ERROR_SUCCESS);
    const BYTE data[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(RegSetValueExW(key, u"V", 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
    DWORD size = 0, type = 0;
    // With null data, the call reports only the size and the type.
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, REG_BINARY);
    BYTE small[4] = {9, 9, 9, 9};
    size = sizeof small;
    // A buffer that is too small gets ERROR_MORE_DATA and the needed size, and the buffer keeps
    // its bytes.
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(small[0], 9);  // nothing written
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, small, nullptr),
              ERROR_INVALID_PARAMETER);
    size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);

    // Enumeration: a too-small name or data buffer answers ERROR_MORE_DATA.
    char16_t name[2];
    // One unit cannot hold "V" and its NUL. With two units the name fits, but 6 data bytes do not
    // fit in 2, so the size comes back as 6.
    DWORD nameChars = 1;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    nameChars = 2;
    size = 2;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameChars, nullptr, nullptr, small, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    nameChars = 2;
    // The key has one value, so index 1 is past the end.
    EXPECT_EQ(RegEnumValueW(key, 1, name, &nameChars, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
    Key key;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Root", &key), ERROR_SUCCESS);
    // "ALPHA" opens the existing "Alpha", and "Beta\\Inner" goes below the existing "beta", so
    // Root ends up with 3 subkeys.
    for (const char16_t* sub : {u"beta", u"Alpha", u"ALPHA", u"gamma", u"Beta\\Inner"}) {
        Key child;
        ASSERT_EQ(RegCreateKeyW(key, sub, &child), ERROR_SUCCESS);
    }
    SetDword(key, u"Second", 2);
    SetDword(key, u"first", 1);
    SetDword(key, u"SECOND", 3);  // same value, its name as first given

    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxBytes = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                               &maxName, &maxBytes, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    // maxSub is 5 for "Alpha" or "gamma", maxName is 6 for "Second", and both counts leave out the
    // NUL; every value holds a 4-byte DWORD.
    EXPECT_EQ(maxSub, 5u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 6u);
    EXPECT_EQ(maxBytes, 4u);

    std::vector<std::u16string> keys;
    char16_t name[16];
    for (DWORD i = 0; RegEnumKeyW(key, i, name, 16) == ERROR_SUCCESS; ++i) keys.push_back(name);
    // Subkeys enumerate in alphabetical order regardless of case.
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
    EXPECT_EQ(RegEnumKeyW(key, 0, name, 5), ERROR_MORE_DATA);  // "Alpha" needs 6

    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        DWORD chars = 16;
        if (RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        // The returned length leaves out the terminating NUL.
        EXPECT_EQ(chars, std::u16string(name).size());
        names.push_back(name);
    }
    // Values keep their creation order: "Second" comes before "first", although "first" sorts
    // earlier.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Second", u"first"}));
    EXPECT_EQ(QueryDword(key, u"second"), 3u);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
    Key root;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Del\\Child", &root), ERROR_SUCCESS);
    Key parent;
    ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Del", &parent), ERROR_SUCCESS);
    SetDword(parent, u"v", 1);

    // A key with subkeys cannot be deleted, so the result is ERROR_ACCESS_DENIED.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Del"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Del\\Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(parent, u"child"), ERROR_SUCCESS);
    // The handle of a deleted key answers ERROR_KEY_DELETED.
    EXPECT_EQ(RegSetValueExW(root, u"x", 0, REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);
    // The missing buffer is reported as a parameter error.
    EXPECT_EQ(RegEnumKeyW(root, 0, nullptr, 0), ERROR_INVALID_PARAMETER);

    // "V" deletes the value "v" regardless of case, so the second delete finds nothing; "Del" is
    // then childless and can go.
    EXPECT_EQ(RegDeleteValueW(parent, u"V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(parent, u"v"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"DEL"), ERROR_SUCCESS);
    Key gone;
    EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"Del", &gone), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandlesAndHives) {
    Key lm;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Same", &lm), ERROR_SUCCESS);
    Key cu;
    // The two hives are separate, so a key in HKLM does not exist in HKCU, and a failed open
    // leaves the out handle null.
    EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"Same", &cu), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(static_cast<HKEY>(cu), nullptr);

    HKEY closed = nullptr;
    // A null subkey name opens a second handle to the same key.
    ASSERT_EQ(RegOpenKeyW(lm, nullptr, &closed), ERROR_SUCCESS);  // a new handle to the same key
    EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // A second close of the same handle, or any later use of it, gives ERROR_INVALID_HANDLE;
    // closing a predefined root succeeds.
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteValueW(closed, u"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, TreesAndValueSetsInOneChange) {
    using platform::RegistryValue;
    // Each RegistryValue holds a name, a type and its bytes; the values are read back in the order
    // written.
    std::vector<RegistryValue> set = {{u"A", REG_SZ, {'a', 0, 0, 0}},
                                      {u"B", REG_DWORD, {1, 0, 0, 0}}};
    ASSERT_EQ(platform::WriteRegistryValues(HKEY_LOCAL_MACHINE, u"T\\One", set, true),
              ERROR_SUCCESS);
    // With the last argument true, writing to a key that already exists, matched regardless of
    // case, gives ERROR_ALREADY_EXISTS.
    EXPECT_EQ(platform::WriteRegistryValues(HKEY_LOCAL_MACHINE, u"t\\one", set, true),
              ERROR_ALREADY_EXISTS);
    std::vector<RegistryValue> read;
    ASSERT_EQ(platform::ReadRegistryValues(HKEY_LOCAL_MACHINE, u"T\\One", read), ERROR_SUCCESS);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].name, u"B");
    EXPECT_EQ(read[1].data, set[1].data);
    EXPECT_EQ(platform::ReadRegistryValues(HKEY_LOCAL_MACHINE, u"T\\Two", read),
              ERROR_FILE_NOT_FOUND);
    // A replacing write keeps the values named again where they stand, adds
    // the new ones and drops the rest, in one change.
    ASSERT_EQ(platform::ReplaceRegistryValues(HKEY_LOCAL_MACHINE, u"T\\One",
                                              {{u"C", REG_SZ, {'c', 0}}, {u"a", REG_SZ, {'A', 0}}}),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::ReadRegistryValues(HKEY_LOCAL_MACHINE, u"T\\One", read), ERROR_SUCCESS);
    ASSERT_EQ(read.size(), 2u);
    // Value "A" stays first with its spelling and gets the new data, "C" is added and "B" is
    // dropped.
    EXPECT_EQ(read[0].name, u"A");
    EXPECT_EQ(read[0].data, (std::vector<BYTE>{'A', 0}));
    EXPECT_EQ(read[1].name, u"C");
    // A replacing write with no values still creates the key, which then reads as empty.
    ASSERT_EQ(platform::ReplaceRegistryValues(HKEY_LOCAL_MACHINE, u"T\\Two", {}), ERROR_SUCCESS);
    EXPECT_EQ(platform::ReadRegistryValues(HKEY_LOCAL_MACHINE, u"T\\Two", read), ERROR_SUCCESS);
    EXPECT_TRUE(read.empty());

    Key deep;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"T\\One\\X\\Y", &deep), ERROR_SUCCESS);
    // The whole subtree below T\One goes, while T itself stays; deleting it again gives
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"T\\One"), ERROR_SUCCESS);
    Key gone;
    EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"T\\One", &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"T\\One"), ERROR_FILE_NOT_FOUND);
    Key t;
    ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"T", &t), ERROR_SUCCESS);
}

// Key names are never paths: hostile names stay inside the hive file.
TEST_F(RegistryTest, NamesNeverLeaveTheHive) {
    // What other tests of the process left under the root is not this one's.
    std::set<std::filesystem::path> before;
    // The paths that exist under the root before the test are recorded, so only entries created
    // here are checked afterwards.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(platform::PlatformRoot())) {
        before.insert(entry.path());
    }
    // Empty path components from a doubled, leading or trailing backslash are refused, and so is a
    // 256-character name.
    for (const char16_t* bad : {u"a\\\\b", u"\\lead", u"trail\\"}) {
        Key key;
        EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, bad, &key), ERROR_INVALID_PARAMETER);
    }
    std::u16string tooLong(256, u'x');
    Key refused;
    EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, tooLong.c_str(), &refused), ERROR_INVALID_PARAMETER);
    // Names that look like paths or like a hive file are ordinary keys and value names, stored
    // inside the hive.
    for (const char16_t* odd : {u"..", u"../../escape", u"/etc/passwd", u"HKLM.hive"}) {
        Key key;
        ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, odd, &key), ERROR_SUCCESS);
        SetDword(key, u"../v", 7);
    }
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(platform::PlatformRoot())) {
        // Every new file or folder under the root must be the registry folder or a file whose name
        // begins HKCU. or HKLM.
        if (before.contains(entry.path())) continue;
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "registry" || name.starts_with("HKCU.") || name.starts_with("HKLM."))
            << entry.path();
    }
    Key key;
    // The key created as "../../escape" opens regardless of case, and its value "../v" still holds
    // 7.
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"../../ESCAPE", &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryDword(key, u"../v"), 7u);
}

TEST_F(RegistryTest, HiveFileLayout) {
    Key key;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"K", &key), ERROR_SUCCESS);
    SetDword(key, u"v", 0x01020304);
    // Each name is a 16-bit length followed by UTF-16 units. Each key is its name, a 32-bit value
    // count, the values and then a 32-bit subkey count. Each value is its name, a 32-bit type and
    // a 32-bit size followed by its bytes, so the DWORD 0x01020304 is stored little-endian as 4,
    // 3, 2, 1.
    const unsigned char golden[] = {
        'Q', 'Z', 'X', 'H', 1, 0, 0, 0,        // magic, version
        0,   0,   0,   0,   0, 0, 1, 0, 0, 0,  // root: no name, no values, one subkey
        1,   0,   'K', 0,   1, 0, 0, 0,        // "K", one value
        1,   0,   'v', 0,   4, 0, 0, 0,        // "v", REG_DWORD
        4,   0,   0,   0,   4, 3, 2, 1,        // four bytes
        0,   0,   0,   0,                      // no subkeys
    };
    EXPECT_EQ(ReadAll(HiveFile("HKLM.hive")),
              std::string(reinterpret_cast<const char*>(golden), sizeof golden));
}

// A write that leaves the hive as it stands is no write: the file on disk
// (its inode: every real write renames a new file over it) stays, while a
// real change replaces it.
TEST_F(RegistryTest, AWriteThatChangesNothingLeavesTheFileAlone) {
    Key key;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"K", &key), ERROR_SUCCESS);
    SetDword(key, u"v", 1);
    // Each real write renames a new file over the hive, so a new inode marks a rewrite.
    auto inode = [] {
        struct stat st {};
        EXPECT_EQ(::stat(HiveFile("HKLM.hive").c_str(), &st), 0);
        return st.st_ino;
    };
    const auto before = inode();
    const struct {
        const char* what;
        DWORD value;
        bool rewritten;
    } cases[] = {{"the same value", 1, false}, {"another value", 2, true}, {"it again", 2, false}};
    auto last = before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetDword(key, u"v", c.value);
        Key again;
        // Opening the existing key through RegCreateKeyW is included in each step and must not
        // rewrite the file either.
        EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"K", &again), ERROR_SUCCESS);
        const auto now = inode();
        EXPECT_EQ(now != last, c.rewritten);
        last = now;
    }
}

TEST_F(RegistryTest, DamagedHiveIsRefusedAndKept) {
    const std::string header("QZXH\x01\0\0\0", 8);
    const std::string emptyRoot("\0\0\0\0\0\0\0\0\0\0", 10);
    // Every image below begins like a hive but breaks one rule of the layout checked above.
    const std::string damaged[] = {
        header + std::string("\0\0\x05\0", 4),         // counts more values than there are bytes
        std::string("QZXJ\x01\0\0\0", 8) + emptyRoot,  // not a hive
        header + emptyRoot + "x",                      // trailing bytes
        // a subkey named "a\\b", which no path could reach
        header + std::string("\0\0\0\0\0\0\x01\0\0\0\x03\0a\0\\\0b\0", 18) + emptyRoot.substr(2),
        // a subkey named " \0": listed as " ", which opens nothing
        header + std::string("\0\0\0\0\0\0\x01\0\0\0\x02\0 \0\0\0", 16) + emptyRoot.substr(2),
        // a value named "v\0w"
        header + std::string("\0\0\x01\0\0\0\x03\0v\0\0\0w\0\x04\0\0\0\x04\0\0\0"
                             "\0\0\0\0\0\0\0\0",
                             30),
    };
    for (const std::string& bytes : damaged) {
        std::ofstream(HiveFile("HKLM.hive"), std::ios::binary | std::ios::trunc) << bytes;
        Key key;
        // Both create and open refuse with ERROR_BADDB, and the damaged bytes stay on disk instead
        // of being replaced by an empty hive.
        EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"K", &key), ERROR_BADDB);
        EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, nullptr, &key), ERROR_BADDB);
        EXPECT_EQ(ReadAll(HiveFile("HKLM.hive")), bytes);
    }
}

// What stands where the hive belongs is no hive unless it is a regular file:
// a FIFO is refused at once (the test opens its other end when the registry
// waits for it), as is a folder.
TEST_F(RegistryTest, HiveThatIsNoFileIsRefusedWithoutWaiting) {
    const std::string hive = HiveFile("HKLM.hive");
    struct Case {
        const char* what;
        int (*make)(const char*, mode_t);
        int (*remove)(const char*);
    };
    // A FIFO and a folder are each made at the hive's path in turn, then removed.
    const Case cases[] = {{"FIFO", ::mkfifo, ::unlink}, {"folder", ::mkdir, ::rmdir}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(hive.c_str(), 0700), 0);
        // The open runs on another thread so a call that blocks on the FIFO cannot hang the test.
        auto open = std::async(std::launch::async, [] {
            Key key;
            return RegOpenKeyW(HKEY_LOCAL_MACHINE, u"K", &key);
        });
        if (open.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the registry waits for the FIFO";
            // Opening the FIFO read-write and non-blocking supplies its other end, so an open that
            // is waiting can finish and the future can be collected.
            const int other = ::open(hive.c_str(), O_RDWR | O_NONBLOCK);
            open.wait();
            if (other >= 0) ::close(other);
        }
        EXPECT_EQ(open.get(), ERROR_BADDB);
        Key key;
        EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"K", &key), ERROR_BADDB);
        EXPECT_EQ(c.remove(hive.c_str()), 0);
    }
}

// --- Several processes ------------------------------------------------------

constexpr int kIncrements = 150;

// Runs this program again as a child that increments value `name` of
// HKCU\Counters kIncrements times.
pid_t StartIncrementer(const std::string& name) {
    // The value name and the parent's root travel in one variable, separated by the first space.
    return qzx_testing::SpawnTestChild("RegistryChild.Increments", kChildVariable,
                                       name + " " + platform::PlatformRoot());
}

TEST(RegistryChild, Increments) {
    const char* spec = std::getenv(kChildVariable);
    if (!spec) GTEST_SKIP() << "runs only as the child of a registry test";
    // "<value> <root>": the parent's root, not the one this process was given.
    const char* space = std::strchr(spec, ' ');
    // The child points kRootVariable at the parent's root, so parent and children share one hive
    // file.
    ASSERT_NE(space, nullptr);
    ::setenv(platform::kRootVariable, space + 1, 1);
    // The value name is widened byte by byte, so it must be ASCII.
    std::u16string value(spec, space);
    for (int i = 0; i < kIncrements; ++i) {
        Key key;
        ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Counters", &key), ERROR_SUCCESS);
        // Each pass opens a new handle and reads, adds one and writes, so an update lost between
        // the two processes shows as a count below 150.
        SetDword(key, value.c_str(), QueryDword(key, value.c_str()) + 1);
    }
}

// Each process changes its own value of the same hive: whole-hive rewrites
// must never drop the other's changes.
TEST_F(RegistryTest, ConcurrentProcessesLoseNoUpdate) {
    pid_t a = StartIncrementer("a");
    pid_t b = StartIncrementer("b");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Both children must finish successfully before their counts are read.
    for (pid_t pid : {a, b}) EXPECT_TRUE(qzx_testing::ChildSucceeded(pid));
    Key key;
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"Counters", &key), ERROR_SUCCESS);
    // Each child changed only its own value, so both must read exactly kIncrements.
    EXPECT_EQ(QueryDword(key, u"a"), static_cast<DWORD>(kIncrements));
    EXPECT_EQ(QueryDword(key, u"b"), static_cast<DWORD>(kIncrements));
}

}  // namespace
