/*
 * Tests for the XML crash report written beside a dump: how its path is derived from the dump's,
 * how module info and user data are written and escaped, and how an empty, broken, oversized, too
 * deeply nested or non-regular report is handled. XPath reads values back through xmllint, so
 * checks see the XML as a parser does, with entities decoded. kMaxReportDepth and kMaxReportBytes
 * bound what ReadReport and AppendUserData accept.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "reporter/core/reportfile.h"
#include "reporter/core/tests/testsupport.h"

namespace reporter {
namespace {

using reportertest::Capture;
using reportertest::NewFolder;
using reportertest::ReadBytes;
using reportertest::WriteBytes;

std::string XPath(const std::string& file, const std::string& expression) {
    std::string out;
    // A failing xmllint fails the test and shows its output.
    EXPECT_EQ(Capture({"xmllint", "--xpath", expression, file}, &out), 0) << out;
    // xmllint ends what it prints with a line break of its own.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(ReportPath, ReplacesTheExtensionButNeverNamesTheDumpItself) {
    struct Case {
        const char* dump;
        const char* report;
    } cases[] = {
        {"/tmp/A1B2.dmp", "/tmp/A1B2.xml"},
        {"/tmp/A1B2", "/tmp/A1B2.xml"},
        {"/tmp/a.b/A1B2.x.dmp", "/tmp/a.b/A1B2.x.xml"},
        {"/tmp/A1B2.xml", "/tmp/A1B2.xml.xml"},
        {"/tmp/A1B2.XML", "/tmp/A1B2.XML.xml"},
    };
    // The last dot of the file name is replaced, a dot in a folder name is left alone, and a dump
    // already ending in .xml in any case gets .xml appended, so the report never overwrites its
    // dump.
    for (const Case& c : cases) EXPECT_EQ(ReportPathFor(c.dump), c.report) << c.dump;
}

TEST(ReportFile, ModuleInfoOfAFileWithoutVersionHasTheDefaults) {
    std::string dir = NewFolder("report");
    std::string dump = dir + "/A1B2.dmp";
    WriteBytes(dump, "dump");
    std::string app = dir + "/Tool & \"Co\".exe";
    WriteBytes(app, "not a PE file");
    wxString error;
    ASSERT_TRUE(WriteReportModuleInfo(dump, wxString::FromUTF8(app), &error)) << error;

    std::string report = dir + "/A1B2.xml";
    EXPECT_EQ(ReadBytes(report),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<CrashReport>\n"
              "  <ModuleInfo>\n"
              "    <Module Name=\"" +
                  dir +
                  "/Tool &amp; &quot;Co&quot;.exe\" "
                  "FileVersion=\"0.0.0.0\" ProductVersion=\"0.0.0.1\"/>\n"
                  "  </ModuleInfo>\n"
                  "</CrashReport>\n");
    std::string out;
    EXPECT_EQ(Capture({"xmllint", "--noout", report}, &out), 0) << out;
    // The escaped ampersand and quotes in the name decode back to the original path.
    EXPECT_EQ(XPath(report, "string(/CrashReport/ModuleInfo/Module/@Name)"), app);
    EXPECT_EQ(ReadBytes(dump), "dump");
}

TEST(ReportFile, UserDataIsEscapedAndReadsBackWithoutControlCharacters) {
    std::string dir = NewFolder("report");
    std::string dump = dir + "/C3D4.dmp";
    ASSERT_TRUE(WriteReportModuleInfo(dump, "/opt/app/tool", nullptr));
    std::string report = dir + "/C3D4.xml";
    // Quotes, <, &, CRLF, the control bytes 0x01 and ESC, a tab and a non-ASCII letter: the CRLF
    // reads back as one line break, 0x01 and ESC are dropped, the tab and é survive.
    wxString comments =
        wxString::FromUTF8("It said \"<no>\" & stopped\r\nsecond line\x01\x1b\tend é");
    wxString error;
    ASSERT_TRUE(AppendUserData(report, "me@example.net", comments, &error)) << error;

    std::string out;
    ASSERT_EQ(Capture({"xmllint", "--noout", report}, &out), 0) << out;
    EXPECT_EQ(XPath(report, "string(/CrashReport/UserData/@comments)"),
              "It said \"<no>\" & stopped\nsecond line\tend é");
    EXPECT_EQ(XPath(report, "string(/CrashReport/UserData/@email)"), "me@example.net");
    // The user data is added as a second child after ModuleInfo, which is kept as it was.
    EXPECT_EQ(XPath(report, "count(/CrashReport/*)"), "2");
    EXPECT_EQ(XPath(report, "name(/CrashReport/*[2])"), "UserData");
    EXPECT_EQ(XPath(report, "string(/CrashReport/ModuleInfo/Module/@FileVersion)"), "0.0.0.0");
}

TEST(ReportFile, UserDataGoesIntoANewReportWhenTheOldOneIsUnreadable) {
    std::string dir = NewFolder("report");
    // An empty file, truncated XML and binary garbage each give way to a fresh report holding only
    // the user data.
    for (const char* content : {"", "<CrashReport><ModuleInfo>", "\x01\x02garbage"}) {
        std::string report = dir + "/E5F6.xml";
        WriteBytes(report, content);
        ASSERT_TRUE(AppendUserData(report, "", "", nullptr));
        EXPECT_EQ(ReadBytes(report),
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<CrashReport>\n"
                  "  <UserData email=\"\" comments=\"\"/>\n"
                  "</CrashReport>\n");
    }
}

// The report beside a dump is outside input: beyond the limits it is refused
// with the reason and left as it is, never read into a tree or whole.
TEST(ReportFile, AReportBeyondTheLimitsIsRefusedAndLeftAsItIs) {
    // Builds depth nested <a> elements padded with spaces to exactly size bytes; size must be at
    // least 7 bytes per level, so 50000 levels fit 350000 bytes with no padding.
    const auto nested = [](int depth, std::size_t size) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<a>";
            close += "</a>";
        }
        return open + std::string(size - open.size() - close.size(), ' ') + close;
    };
    const std::string dir = NewFolder("report");
    const std::string report = dir + "/G7H8.xml";
    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } refused[] = {
        {"50,000 levels", nested(50000, 350000), "nests its elements more than 32 deep"},
        {"one level too many", nested(kMaxReportDepth + 1, 1000), "more than 32 deep"},
        {"one byte too many", nested(1, kMaxReportBytes + 1), "larger than 1024 KiB"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        WriteBytes(report, c.content);
        wxString error;
        std::string bytes;
        // Each case is refused with a message naming the reason and the report's path, and the
        // file's bytes stay unchanged.
        EXPECT_EQ(ReadReport(report, &bytes, &error), ReportRead::kRefused);
        EXPECT_TRUE(error.Contains(c.reason)) << error;
        EXPECT_TRUE(error.Contains(wxString::FromUTF8(report))) << error;
        error.clear();
        EXPECT_FALSE(AppendUserData(report, "me@example.net", "it broke", &error));
        EXPECT_TRUE(error.Contains(c.reason)) << error;
        EXPECT_TRUE(ReadBytes(report) == c.content);
    }

    // At the limits the report is read and takes the user's data.
    const std::string atLimits = nested(kMaxReportDepth, kMaxReportBytes);
    WriteBytes(report, atLimits);
    std::string bytes;
    // At exactly kMaxReportDepth levels and kMaxReportBytes bytes the whole content is read back.
    EXPECT_EQ(ReadReport(report, &bytes, nullptr), ReportRead::kRead);
    EXPECT_TRUE(bytes == atLimits);
    EXPECT_TRUE(AppendUserData(report, "me@example.net", "it broke", nullptr));
    EXPECT_NE(ReadBytes(report).find("<UserData email=\"me@example.net\""), std::string::npos);

    // What is no file is refused at once instead of being waited on.
    std::filesystem::remove(report);
    // A FIFO would block an open or read until a writer appears; it is refused at once, and once
    // removed the report counts as missing.
    ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
    wxString error;
    EXPECT_EQ(ReadReport(report, &bytes, &error), ReportRead::kRefused);
    EXPECT_TRUE(error.Contains("not a file that can be read")) << error;
    EXPECT_FALSE(AppendUserData(report, "", "", nullptr));
    std::filesystem::remove(report);
    EXPECT_EQ(ReadReport(report, &bytes, nullptr), ReportRead::kMissing);
}

TEST(ReportFile, AFailedWriteIsReported) {
    std::string dir = NewFolder("report");
    wxString error;
    // The missing folder makes the write fail, and the error text says so.
    EXPECT_FALSE(WriteReportModuleInfo(dir + "/missing/A.dmp", "/bin/sh", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace reporter
