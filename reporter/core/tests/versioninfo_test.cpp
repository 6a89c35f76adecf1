/*
 * Tests reading the version resource of a Windows module: the exact numbers from a sample DLL, a
 * plain answer for every truncated or damaged copy, and the default versions for files that are no
 * module at all. The sample's path comes from a build-time macro.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "reporter/core/tests/testsupport.h"
#include "reporter/core/versioninfo.h"

namespace reporter {
namespace {

using reportertest::NewFolder;
using reportertest::ReadBytes;
using reportertest::WriteBytes;

const std::string kDll = std::string(QZX_TEST_DLL_DIR) + "/version.dll";

TEST(ModuleVersion, ReadsTheVersionResourceOfAWindowsModule) {
    ModuleVersionInfo info(kDll);
    ASSERT_TRUE(info.HasVersion());
    // The strings and the eight numbers below describe the same two versions, so a wrong split of
    // the packed values shows up in both.
    EXPECT_EQ(info.GetFileVersionString(), "4.1.200.7");
    EXPECT_EQ(info.GetProductVersionString(), "9.8.65535.3");
    EXPECT_EQ(info.GetFileMajor(), 4u);
    EXPECT_EQ(info.GetFileMinor(), 1u);
    EXPECT_EQ(info.GetFileBuild(), 200u);
    EXPECT_EQ(info.GetFileRevision(), 7u);
    EXPECT_EQ(info.GetProductMajor(), 9u);
    EXPECT_EQ(info.GetProductMinor(), 8u);
    EXPECT_EQ(info.GetProductBuild(), 65535u);
    EXPECT_EQ(info.GetProductRevision(), 3u);
}

// Every cut of the module and every damaged byte of its headers and resource
// tree must end in a plain answer, never a read outside the file.
TEST(ModuleVersion, DamagedModulesGiveAnAnswerWithoutStrayReads) {
    std::string bytes = ReadBytes(kDll);
    ASSERT_GT(bytes.size(), 1024u);
    std::string dir = NewFolder("pe");
    std::string path = dir + "/damaged.dll";
    // Cuts every 7 bytes from empty up to one short of the whole file, which reaches each header
    // and the resource tree at many offsets.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
        WriteBytes(path, bytes.substr(0, cut));
        FixedFileVersion version;
        // Only a cut in the padding behind the version block leaves it whole.
        if (ReadFixedFileVersion(path, &version)) {
            // The high 16 bits are the major and the low 16 the minor: 0x0004 and 0x0001 give 4.1,
            // and 0x00C8 and 0x0007 give 200.7, as in the test above.
            EXPECT_EQ(version.fileMS, 0x00040001u) << cut;
            EXPECT_EQ(version.fileLS, 0x00C80007u) << cut;
        }
    }
    // Every byte set in turn to 0x00, 0x7F and 0xFF; the answer is not checked, only that each
    // call returns.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (uint8_t value : {0x00, 0x7F, 0xFF}) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(value);
            WriteBytes(path, damaged);
            FixedFileVersion version;
            ReadFixedFileVersion(path, &version);
        }
    }
}

TEST(ModuleVersion, OtherFilesGiveTheDefaults) {
    std::string dir = NewFolder("pe");
    WriteBytes(dir + "/script.sh", "#!/bin/sh\necho MZ\n");
    WriteBytes(dir + "/mz.exe", "MZ" + std::string(200, '\0'));
    WriteBytes(dir + "/empty.dll", "");
    // Covers a script, a file with only the two header letters, an empty file, a missing path, a
    // folder and a system program.
    for (std::string path : {dir + "/script.sh", dir + "/mz.exe", dir + "/empty.dll",
                             dir + "/missing.exe", dir, std::string("/bin/sh")}) {
        ModuleVersionInfo info(path);
        EXPECT_FALSE(info.HasVersion()) << path;
        EXPECT_EQ(info.GetFileVersionString(), "0.0.0.0") << path;
        // The default product version ends in 1, unlike the file version's 0.
        EXPECT_EQ(info.GetProductVersionString(), "0.0.0.1") << path;
        EXPECT_EQ(info.GetProductRevision(), 1u);
        EXPECT_EQ(info.GetFileRevision(), 0u);
    }
}

}  // namespace
}  // namespace reporter
