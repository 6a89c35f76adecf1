// The string table and version resource of a module, read through the calls
// the pages use.
#include "platform/kernel/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/module.h"
#include "platform/kernel/tests/modules/ids.h"

namespace {

// Each byte of the joined path becomes one char16_t, which matches the name only when it is ASCII.
std::u16string FixturePath(const char* file) {
    const std::string path = std::string(QZX_TEST_MODULES) + "/" + file;
    return std::u16string(path.begin(), path.end());
}

// Covers a full copy, a truncated copy, the pointer form with no room, and the failing ids and
// rooms.
TEST(LoadStringW, CopiesCutsPointsAndFails) {
    HMODULE m = LoadLibraryExW(FixturePath("qzx_test_language.LAN").c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(m);
    char16_t buffer[64];
    // "Seventeen üé€" is 9 letters, a space and 3 more characters, so the count is 13.
    EXPECT_EQ(LoadStringW(m, IDS_SEVENTEEN, buffer, 64), 13);
    EXPECT_EQ(std::u16string(buffer), u"Seventeen üé€");
    // A short buffer keeps what fits and its terminator.
    EXPECT_EQ(LoadStringW(m, IDS_SEVENTEEN, buffer, 5), 4);
    EXPECT_EQ(std::u16string(buffer), u"Seve");
    // With no room the text is shown where it lies, unterminated.
    const char16_t* where = nullptr;
    // With room 0 the buffer argument is treated as the address of a pointer. The return of 5 is
    // the length of "First", which is why the text is built with an explicit length.
    EXPECT_EQ(LoadStringW(m, IDS_FIRST, reinterpret_cast<LPWSTR>(&where), 0), 5);
    EXPECT_EQ(std::u16string(where, 5), u"First");
    // The cases are an absent id, an id whose low 16 bits equal IDS_FIRST but which must still not
    // be found, and a negative room.
    struct Missing {
        UINT id;
        int room;
        DWORD error;
    } missing[] = {{IDS_MISSING, 64, ERROR_RESOURCE_NAME_NOT_FOUND},
                   {0x10000 + IDS_FIRST, 64, ERROR_RESOURCE_NAME_NOT_FOUND},
                   {IDS_FIRST, -1, ERROR_INVALID_PARAMETER}};
    for (const Missing& c : missing) {
        // Preset to 'x' so the check below shows a failure wrote an empty, terminated text; the -1
        // room case skips that check.
        buffer[0] = u'x';
        // Cleared so a stale error cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(LoadStringW(m, c.id, buffer, c.room), 0) << c.id;
        EXPECT_EQ(GetLastError(), c.error) << c.id;
        if (c.room > 0) {
            EXPECT_EQ(buffer[0], 0) << c.id;
        }
    }
    FreeLibrary(m);
}

TEST(VersionInfo, FixedPartTranslationAndStrings) {
    const std::u16string file = FixturePath("qzx_test_language.LAN");
    // Starts at 7 so the check below proves the size call cleared it.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    // The block holds the root key and its children besides the fixed part.
    ASSERT_GT(size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));

    void* value = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed.dwFileVersionMS, (4u << 16) | 42u);
    EXPECT_EQ(fixed.dwFileVersionLS, 97u << 16);
    EXPECT_EQ(fixed.dwProductVersionLS, 1u);

    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &len));
    // One language and code page pair of two WORDs.
    ASSERT_EQ(len, 4u);
    WORD pair[2];
    std::memcpy(pair, value, sizeof pair);
    // In hex these give the key 040904B0, since 1200 is 0x04B0.
    EXPECT_EQ(pair[0], 0x409);
    EXPECT_EQ(pair[1], 1200);

    ASSERT_TRUE(
        VerQueryValueW(block.data(), u"\\stringfileinfo\\040904B0\\FileVersion", &value, &len));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"4.42.097.0");
    EXPECT_EQ(len, 11u);  // characters with the terminator
    // A translation the block does not hold is refused.
    EXPECT_FALSE(
        VerQueryValueW(block.data(), u"\\StringFileInfo\\04070000\\FileVersion", &value, &len));

    // A block cut short anywhere is read within its own lengths or refused.
    for (std::size_t cut = 6; cut < size; cut += 2) {
        // A copy of exactly cut bytes, so any read past the cut leaves the vector's storage.
        std::vector<BYTE> damaged(block.begin(), block.begin() + static_cast<long>(cut));
        const WORD length = static_cast<WORD>(cut);
        // The root length is rewritten to cut, as GetFileVersionInfoW does, so queries are bounded
        // by it.
        std::memcpy(damaged.data(), &length, sizeof length);
        // The results go unchecked; only reading within the copy is required.
        VerQueryValueW(damaged.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &len);
        VerQueryValueW(damaged.data(), u"\\", &value, &len);
    }
}

TEST(VersionInfo, ARootClaimingMoreThanTheResourceIsReadWithinTheCopy) {
    const std::u16string file = FixturePath("qzx_test_long_version.DLL");
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
    ASSERT_EQ(size, 40u);
    // The caller's buffer is the resource's size; behind it lies a node the
    // root's claimed length would reach.
    std::vector<BYTE> memory(256, 0);
    // A 16-byte node: the key "X" ends at 10 and pads to 12, then a 2-byte value at 12, padded to
    // 16. It sits right after the 40 copied bytes.
    const WORD behind[] = {16, 2, 0, u'X', 0, 0, 0x4141, 0};
    std::memcpy(memory.data() + size, behind, sizeof behind);
    // The root's claimed length reaches the node behind; the copy's root is cut to 40, so "X" must
    // not be found.
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, memory.data()));
    void* value = nullptr;
    UINT len = 0;
    EXPECT_FALSE(VerQueryValueW(memory.data(), u"\\X", &value, &len));
}

TEST(VersionInfo, FilesWithoutOne) {
    struct Case {
        const char16_t* file;
        DWORD error;
    };
    // A module with no version resource, then a path with no module at all.
    const std::u16string code = FixturePath("qzx_test_code.DLL");
    const std::u16string none = FixturePath("no such module.DLL");
    for (const Case& c : {Case{code.c_str(), ERROR_RESOURCE_TYPE_NOT_FOUND},
                          Case{none.c_str(), ERROR_MOD_NOT_FOUND}}) {
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(c.file, nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        BYTE byte = 0;
        // Even a one-byte buffer gets FALSE when there is nothing to copy.
        EXPECT_FALSE(GetFileVersionInfoW(c.file, 0, 1, &byte));
    }
}

}  // namespace
