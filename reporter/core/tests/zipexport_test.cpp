/*
 * Tests the ZIP export of a crash report with the system unzip tool: entry order, names without
 * folders, deflate and CRC for both entries, content read back byte for byte, a missing report
 * left out, and failures. On a failure the older archive must stay as it was, and no folders may
 * be created.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <regex>
#include <string>

#include "reporter/core/tests/testsupport.h"
#include "reporter/core/zipexport.h"

namespace reporter {
namespace {

using reportertest::Capture;
using reportertest::Exists;
using reportertest::NewFolder;
using reportertest::ReadBytes;
using reportertest::WriteBytes;

// Runs unzip with the given arguments, expects exit code 0, and returns what it printed for the
// caller to check.
std::string Unzip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"unzip"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(Capture(argv, &out), 0) << out;
    return out;
}

// A fixed seed gives the same bytes on every run, so the expected CRC can be computed from the
// same string.
std::string Pseudorandom(std::size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

TEST(ZipExport, HoldsTheReportThenTheDumpByBareNameDeflated) {
    std::string dir = NewFolder("zip");
    std::string out = NewFolder("zipout");
    std::string dump = dir + "/A1B2.dmp";
    std::string report = dir + "/A1B2.xml";
    // Random bytes that deflate can hardly shrink, then a long run of one letter that it shrinks a
    // great deal, so both kinds of data pass through the compressor.
    std::string dumpBytes = Pseudorandom(300000) + std::string(200000, 'z');
    WriteBytes(dump, dumpBytes);
    const std::string reportBytes =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CrashReport>\n  <ModuleInfo>\n"
        "    <Module Name=\"/opt/app/tool\" FileVersion=\"0.0.0.0\" ProductVersion=\"0.0.0.1\"/>\n"
        "  </ModuleInfo>\n</CrashReport>\n";
    WriteBytes(report, reportBytes);
    // The archive takes the dump's base name with .zip, in the output folder.
    std::string zip = ZipPathFor(out, dump).ToStdString();
    EXPECT_EQ(zip, out + "/A1B2.zip");
    // An existing file at that path must be replaced by the export.
    WriteBytes(zip, "an older archive");

    wxString error;
    ASSERT_TRUE(ExportReportZip(zip, report, dump, &error)) << error;

    // -tq tests the whole archive; the exit code is checked inside Unzip.
    Unzip({"-tq", zip});
    // The verbose listing gives one block per central directory entry, in archive order.
    std::string listing = Unzip({"-Zv", zip});
    // Entry names in order, each deflated, with the CRC of its content.
    std::regex entry(R"(Central directory entry #\d+:\s*-+\s*\n\s*(\S+))");
    std::vector<std::string> names;
    for (std::sregex_iterator it(listing.begin(), listing.end(), entry), end; it != end; ++it)
        names.push_back((*it)[1]);
    EXPECT_EQ(names, (std::vector<std::string>{"A1B2.xml", "A1B2.dmp"}));
    std::regex method(R"(compression method:\s*(\S+))");
    int deflated = 0;
    for (std::sregex_iterator it(listing.begin(), listing.end(), method), end; it != end; ++it)
        deflated += (*it)[1] == "deflated";
    EXPECT_EQ(deflated, 2) << listing;
    // Eight hex digits and the terminating zero fit in 16 bytes.
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(dumpBytes.data()), dumpBytes.size()));
    // The CRC is matched with the listing's exact label and spacing, so a change in the tool's
    // layout would fail this check.
    EXPECT_NE(listing.find(std::string("32-bit CRC value (hex):                         ") + crc),
              std::string::npos)
        << listing;
    EXPECT_EQ(Unzip({"-p", zip, "A1B2.dmp"}), dumpBytes);
    EXPECT_EQ(Unzip({"-p", zip, "A1B2.xml"}), reportBytes);
}

// Here the dump itself ends in .xml and its report, A1B2.xml.xml, does not exist: the archive
// holds only the dump, under its own name.
TEST(ZipExport, TakesTheDumpByItsOwnNameAndSkipsMissingFiles) {
    std::string dir = NewFolder("zip");
    std::string dump = dir + "/A1B2.xml";
    std::string report = dir + "/A1B2.xml.xml";
    WriteBytes(dump, "dump named like a report");
    wxString error;
    std::string zip = ZipPathFor(dir, dump).ToStdString();
    ASSERT_TRUE(ExportReportZip(zip, report, dump, &error)) << error;
    EXPECT_EQ(Unzip({"-Z1", zip}), "A1B2.xml\n");
    EXPECT_EQ(Unzip({"-p", zip, "A1B2.xml"}), "dump named like a report");
}

TEST(ZipExport, AnUnreadableFileOrUnwritableFolderIsAnErrorAndKeepsTheOldArchive) {
    // Root can read a file with no permissions, so the unreadable-file case cannot be made.
    if (::geteuid() == 0) GTEST_SKIP() << "file modes do not stop root";
    std::string dir = NewFolder("zip");
    std::string dump = dir + "/A1B2.dmp";
    std::string report = dir + "/A1B2.xml";
    WriteBytes(dump, "dump");
    WriteBytes(report, "report");
    ::chmod(dump.c_str(), 0);
    std::string zip = dir + "/A1B2.zip";
    WriteBytes(zip, "older");
    wxString error;
    EXPECT_FALSE(ExportReportZip(zip, report, dump, &error));
    EXPECT_FALSE(error.empty());
    // A failed export must leave the earlier archive byte for byte as it was.
    EXPECT_EQ(ReadBytes(zip), "older");
}

TEST(ZipExport, AFolderThatCannotBeWrittenIsAnError) {
    std::string dir = NewFolder("zip");
    WriteBytes(dir + "/A1B2.dmp", "dump");
    wxString error;
    // The report path does not exist either; the failure must come from the folder of the archive.
    EXPECT_FALSE(ExportReportZip(dir + "/no/such/folder/A1B2.zip", dir + "/A1B2.xml",
                                 dir + "/A1B2.dmp", &error));
    EXPECT_FALSE(error.empty());
    // The export must not create the missing folders on its way.
    EXPECT_FALSE(Exists(dir + "/no"));
}

}  // namespace
}  // namespace reporter
