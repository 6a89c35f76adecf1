/*
 * Tests the FTP upload of crash reports against local servers from the test support: what arrives
 * on the server, what stays or goes locally, each failure status, cancelling, the chunk size,
 * stopping against a silent server, remote name cleaning, the events the upload thread sends to a
 * window, and the order in which settings are loaded. The fixture gives each test a server home
 * with a crashdumps folder and a local dump folder. It also routes all framework logging into a
 * collector. TearDown then fails the test if the password ever appears in that log.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "reporter/core/ftpclient.h"
#include "reporter/core/reportfile.h"
#include "reporter/core/tests/testsupport.h"
#include "reporter/core/upload.h"

namespace reporter {
namespace {

using reportertest::Exists;
using reportertest::FtpServer;
using reportertest::NewFolder;
using reportertest::ReadBytes;
using reportertest::StallingServer;
using reportertest::WriteBytes;

const char kUser[] = "bugreport";
// The password the test servers accept; TearDown and ExpectNoPassword search the log and the user
// messages for it, so it must stay distinct from any other text the tests produce.
const char kPassword[] = "Tq7-only-in-these-tests";

// Gives the same bytes for the same size and seed, so a file read back from the server can be
// compared with a fresh call; each byte is the top 8 bits of a 32-bit linear congruential step,
// whose overflow wraps as unsigned arithmetic.
std::string Bytes(std::size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525 + 1013904223;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Everything the framework logs while a test runs, to look for the password.
class CollectingLog : public wxLog {
  public:
    // Grows for the whole test and is searched once, in TearDown.
    std::string text;

  protected:
    // Every message lands here whatever its level, so verbose messages and traces also reach the
    // password check once SetUp has enabled them.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override {
        text += msg.utf8_string() + "\n";
    }
};

// Each test gets fresh folders from NewFolder, so files left by one test cannot satisfy another's
// checks.
class UploadTest : public testing::Test {
  protected:
    void SetUp() override {
        m_home = NewFolder("ftphome");
        // The server's home needs this folder because the uploads work under /crashdumps, the
        // remote base that the settings test below shows as the default.
        std::filesystem::create_directories(m_home + "/crashdumps");
        m_local = NewFolder("dumps");
        // The previous target is kept so TearDown can restore it before m_log, a member, is
        // destroyed with the fixture.
        m_previousLog = wxLog::SetActiveTarget(&m_log);
        wxLog::SetVerbose(true);
        // Also turns on traces under the "ftp" mask, so anything traced there is searched for the
        // password too.
        wxLog::AddTraceMask("ftp");
    }
    void TearDown() override {
        wxLog::RemoveTraceMask("ftp");
        wxLog::SetActiveTarget(m_previousLog);
        // Runs after every test of the fixture, including the failure cases, which are the most
        // likely to put credentials into a message.
        EXPECT_EQ(m_log.text.find(kPassword), std::string::npos) << m_log.text;
    }

    // The user is left at its default while host, port and password point at the given local
    // server; 120 s bounds any wait on a reply.
    UploadSettings Settings(const FtpServer& server) const {
        UploadSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server.Port();
        settings.password = kPassword;
        settings.timeoutSeconds = 120;
        return settings;
    }

    // A dump and its report in the local folder; returns the dump path.
    std::string MakeDump(const std::string& name, const std::string& bytes) {
        std::string dump = m_local + "/" + name;
        WriteBytes(dump, bytes);
        // Writes the report beside the dump; the tests expect it under the dump's base name with
        // .xml, for example D0.dmp and D0.xml.
        EXPECT_TRUE(WriteReportModuleInfo(wxString::FromUTF8(dump), "/opt/app/tool", nullptr));
        return dump;
    }

    static void ExpectNoPassword(const UploadResult& result) {
        EXPECT_EQ(result.message.utf8_string().find(kPassword), std::string::npos);
    }

    std::string m_home;
    std::string m_local;
    CollectingLog m_log;
    wxLog* m_previousLog = nullptr;
};

// Each size goes through a full upload, and the remote folder is named after the dump without its
// extension, for example /crashdumps/D129/D129.dmp.
TEST_F(UploadTest, SendsDumpAndReportIntoAFolderOfTheirOwnAndRemovesThemLocally) {
    FtpServer server(m_home, kUser, kPassword);
    ASSERT_TRUE(server.Running());
    // Chunk boundaries: empty, one whole chunk, one and a byte, two chunks, many.
    for (std::size_t size : {0, 128, 129, 256, 100000}) {
        std::string base = "D" + std::to_string(size);
        // Seeding with the size gives every file different content, so a file landing under the
        // wrong name would not match.
        std::string bytes = Bytes(size, static_cast<uint32_t>(size));
        std::string dump = MakeDump(base + ".dmp", bytes);
        std::string report = ReadBytes(m_local + "/" + base + ".xml");
        // Empty hooks: nothing asks for a stop and no progress is reported.
        UploadResult result = UploadCrashReport(Settings(server), wxString::FromUTF8(dump), {});
        ASSERT_EQ(result.status, UploadStatus::kSent) << result.message;
        // A success carries no message at all.
        EXPECT_TRUE(result.message.empty());
        std::string remote = m_home + "/crashdumps/" + base + "/";
        EXPECT_EQ(ReadBytes(remote + base + ".dmp"), bytes);
        EXPECT_EQ(ReadBytes(remote + base + ".xml"), report);
        EXPECT_FALSE(Exists(dump));
        EXPECT_FALSE(Exists(m_local + "/" + base + ".xml"));
    }
}

// The same local dump meets three failures in turn, so each one must leave both local files in
// place for the next.
TEST_F(UploadTest, RefusedOrUnreachableServerKeepsTheLocalFiles) {
    std::string dump = MakeDump("A1B2.dmp", Bytes(1000, 1));
    FtpServer server(m_home, kUser, kPassword);
    ASSERT_TRUE(server.Running());

    UploadSettings wrong = Settings(server);
    wrong.password = "not-the-password";
    UploadResult refused = UploadCrashReport(wrong, wxString::FromUTF8(dump), {});
    EXPECT_EQ(refused.status, UploadStatus::kLoginRefused);

    UploadSettings settings = Settings(server);
    // Stopping the server leaves its port closed, so the same settings now find nothing listening.
    server.Stop();
    UploadResult unreachable = UploadCrashReport(settings, wxString::FromUTF8(dump), {});
    EXPECT_EQ(unreachable.status, UploadStatus::kUnreachable);

    UploadSettings none = settings;
    // With no host the upload gives kNoServer before any connection is tried.
    none.host.clear();
    UploadResult noServer = UploadCrashReport(none, wxString::FromUTF8(dump), {});
    EXPECT_EQ(noServer.status, UploadStatus::kNoServer);

    for (const UploadResult& result : {refused, unreachable, noServer}) {
        // Every failure message names the folder that still holds the report, and none of them may
        // hold the password.
        EXPECT_NE(result.message.find(wxString::FromUTF8(m_local)), wxNOT_FOUND) << result.message;
        ExpectNoPassword(result);
    }
    EXPECT_TRUE(Exists(dump));
    EXPECT_TRUE(Exists(m_local + "/A1B2.xml"));
    EXPECT_FALSE(Exists(m_home + "/crashdumps/A1B2"));
}

TEST_F(UploadTest, ACancelDuringATransferRemovesTheRemoteFileAndKeepsTheLocalOnes) {
    // The server reads 64 KiB a second: the 16 MiB dump is far from done when
    // the stop comes, whatever the socket buffers hold.
    FtpServer server(m_home, kUser, kPassword, 64 * 1024);
    ASSERT_TRUE(server.Running());
    std::string dump = MakeDump("C3D4.dmp", Bytes(16 << 20, 3));
    std::atomic<bool> stop{false};
    UploadHooks hooks;
    hooks.stopRequested = [&] { return stop.load(); };
    hooks.progress = [&](uint64_t sent, uint64_t) {
        // Asks for the stop after 512 KiB; the upload checks for a stop between chunks, so it ends
        // well before the 16 MiB are sent.
        if (sent >= 512 * 1024) stop = true;
    };
    UploadResult result = UploadCrashReport(Settings(server), wxString::FromUTF8(dump), hooks);
    EXPECT_EQ(result.status, UploadStatus::kCancelled) << result.message;
    EXPECT_NE(result.message.find(wxString::FromUTF8(m_local)), wxNOT_FOUND);
    // The per-dump folder is made before the transfer and stays; only the partial file is deleted
    // from it.
    EXPECT_TRUE(Exists(m_home + "/crashdumps/C3D4"));
    EXPECT_FALSE(Exists(m_home + "/crashdumps/C3D4/C3D4.dmp"));
    EXPECT_FALSE(Exists(m_home + "/crashdumps/C3D4/C3D4.xml"));
    EXPECT_TRUE(Exists(dump));
    EXPECT_TRUE(Exists(m_local + "/C3D4.xml"));
}

// The upload sends 128 bytes at a time, and a last piece of what is left.
TEST_F(UploadTest, FilesGoInChunksOf128Bytes) {
    FtpServer server(m_home, kUser, kPassword);
    ASSERT_TRUE(server.Running());
    // Logs in directly so that UploadFile can be tested on its own, outside UploadCrashReport.
    FtpClient ftp(120);
    ASSERT_EQ(ftp.Login("127.0.0.1", server.Port(), kUser, kPassword),
              FtpClient::LoginResult::kLoggedIn);
    const struct {
        std::size_t size;
        std::vector<uint64_t> chunks;
    } cases[] = {
        {0, {}}, {1, {1}}, {128, {128}}, {129, {128, 1}}, {256, {128, 128}}, {300, {128, 128, 44}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = "chunks" + std::to_string(c.size);
        const std::string bytes = Bytes(c.size, 5);
        WriteBytes(m_local + "/" + name, bytes);
        std::vector<uint64_t> chunks;
        uint64_t sent = 0;
        UploadHooks hooks;
        uint64_t last = 0;
        // Progress reports a running total, so the difference from the previous call is the size
        // of the chunk just sent.
        hooks.progress = [&](uint64_t now, uint64_t) {
            chunks.push_back(now - last);
            last = now;
        };
        // The remote path is relative to the server home m_home, and total is the file's own size,
        // so sent must reach exactly c.size.
        ASSERT_EQ(UploadFile(ftp, wxString::FromUTF8(m_local + "/" + name), "/crashdumps/" + name,
                             hooks, &sent, c.size),
                  TransferResult::kDone);
        EXPECT_EQ(chunks, c.chunks);
        EXPECT_EQ(sent, c.size);
        EXPECT_EQ(ReadBytes(m_home + "/crashdumps/" + name), bytes);
    }
}

// A stop takes effect at once, whatever the server does: one that has
// stopped answering must not hold the upload for the socket time-out.
TEST_F(UploadTest, AStopEndsTheUploadSoonAgainstAServerThatSaysNothing) {
    // One dump serves all three cases because a stopped upload keeps its local files.
    std::string dump = MakeDump("G9H0.dmp", Bytes(16 << 20, 4));
    // Silent before its greeting, at a command's reply, and with the transfer
    // under way and the abort that follows it unanswered.
    for (const char* stallOn : {"greeting", "CWD", "ABOR"}) {
        SCOPED_TRACE(stallOn);
        // Goes silent at the named point of the conversation instead of answering.
        StallingServer server(stallOn);
        ASSERT_NE(server.Port(), 0);
        UploadSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server.Port();
        settings.password = kPassword;  // the program's own time-out of 1000 s stays
        std::atomic<bool> stop{false};
        UploadHooks hooks;
        hooks.stopRequested = [&] { return stop.load(); };
        auto upload = std::async(std::launch::async, [&] {
            return UploadCrashReport(settings, wxString::FromUTF8(dump), hooks);
        });
        // Gives the upload time to reach the point where the server is silent, so the stop has to
        // interrupt a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
        // Five seconds is far below the upload's own time-out, so only the stop check can end the
        // upload in time.
        const bool ended = upload.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the stop did not end the upload";
        server.Close();  // lets a stuck upload end, so that the test can go on
        UploadResult result = upload.get();
        EXPECT_EQ(result.status, UploadStatus::kCancelled) << result.message;
        EXPECT_TRUE(Exists(dump));
        EXPECT_TRUE(Exists(m_local + "/G9H0.xml"));
    }
}

// The dump is missing, but its report name is not involved: the upload fails on the dump alone.
TEST_F(UploadTest, AMissingDumpSendsNothing) {
    FtpServer server(m_home, kUser, kPassword);
    ASSERT_TRUE(server.Running());
    UploadResult result =
        UploadCrashReport(Settings(server), wxString::FromUTF8(m_local + "/E5F6.dmp"), {});
    EXPECT_EQ(result.status, UploadStatus::kNoDump);
    // The remote folders are made before the dump's existence is checked, so the folder is there
    // even though nothing was sent.
    EXPECT_TRUE(Exists(m_home + "/crashdumps/E5F6"));
    EXPECT_FALSE(Exists(m_home + "/crashdumps/E5F6/E5F6.dmp"));
}

TEST_F(UploadTest, AnUnsafeDumpNameReachesTheServerOnlyInItsSafeForm) {
    FtpServer server(m_home, kUser, kPassword);
    ASSERT_TRUE(server.Running());
    std::string bytes = Bytes(300, 9);
    // The name holds dots, a CR LF pair and spaces; on the server every one of them must come out
    // replaced.
    std::string dump = MakeDump("..\r\nDELE x y.dmp", bytes);
    UploadResult result = UploadCrashReport(Settings(server), wxString::FromUTF8(dump), {});
    ASSERT_EQ(result.status, UploadStatus::kSent) << result.message;
    // From the cases below: "..\r\nDELE x y" becomes "_.__DELE_x_y", with the leading dot and each
    // of the CR, LF and space turned into "_".
    EXPECT_EQ(ReadBytes(m_home + "/crashdumps/_.__DELE_x_y/_.__DELE_x_y.dmp"), bytes);
    EXPECT_TRUE(Exists(m_home + "/crashdumps/_.__DELE_x_y/_.__DELE_x_y.xml"));
}

TEST(RemoteNames, OnlySafeCharactersAndNoDotDot) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"A1B2-c_d.dmp", "A1B2-c_d.dmp"},
        {"..", "_."},
        {"a..b", "a_.b"},
        {"a...b", "a__.b"},
        {".hidden", "_hidden"},
        {"a/b\\c", "a_b_c"},
        {"x\r\ny", "x__y"},
        {"", "_"},
        {"caf\xc3\xa9", "caf_"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeRemoteName(wxString::FromUTF8(c.in)), c.out) << c.in;

    UploadSettings settings;
    // The dump is named like a report here: its full name is kept for the dump, and the report
    // name beside it gets a second .xml.
    RemoteLayout layout = RemoteLayoutFor(settings, "/tmp/A1B2.xml");
    EXPECT_EQ(layout.folder, "/crashdumps/A1B2");
    EXPECT_EQ(layout.dump, "/crashdumps/A1B2/A1B2.xml");
    EXPECT_EQ(layout.report, "/crashdumps/A1B2/A1B2.xml.xml");
}

// What the window sees: progress, then one done event with the result.
class Receiver : public wxEvtHandler {
  public:
    // Counts the done events instead of keeping a flag, so a second done event would fail the
    // test.
    Receiver() {
        Bind(EVT_UPLOAD_PROGRESS, [this](wxThreadEvent& e) { lastPercent = e.GetInt(); });
        Bind(EVT_UPLOAD_DONE, [this](wxThreadEvent& e) {
            ++done;
            doneId = e.GetId();
            status = e.GetInt();
            message = e.GetString();
        });
    }
    // -1 until the first progress event arrives.
    int lastPercent = -1;
    int done = 0;
    int doneId = 0;
    int status = -1;
    wxString message;
};

TEST_F(UploadTest, TheThreadReportsItsEndToTheWindow) {
    FtpServer server(m_home, kUser, kPassword);
    ASSERT_TRUE(server.Running());
    std::string dump = MakeDump("F7A8.dmp", Bytes(5000, 7));
    Receiver receiver;
    // The job is kept alive by the test, and the thread holds its own reference, so events can be
    // posted until the upload ends.
    auto job = UploadJob::Start(&receiver, wxString::FromUTF8(dump), Settings(server));
    ASSERT_TRUE(job);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    // Polls for at most three minutes, so a lost done event fails the test instead of hanging it.
    while (receiver.done == 0 && std::chrono::steady_clock::now() < deadline) {
        // The application's walk over the handlers with events: the handler's
        // own ProcessPendingEvents must not be called while it has none.
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(receiver.done, 1);
    EXPECT_EQ(receiver.doneId, kUploadDoneId);
    EXPECT_EQ(receiver.status, static_cast<int>(UploadStatus::kSent)) << receiver.message;
    // The last progress event must show the whole of both files sent.
    EXPECT_EQ(receiver.lastPercent, 100);
    EXPECT_EQ(ReadBytes(m_home + "/crashdumps/F7A8/F7A8.dmp"), Bytes(5000, 7));
}

// Settings come in layers: built-in defaults, then the settings file, then environment variables,
// each later one replacing single values.
TEST(UploadSettingsTest, DefaultsThenTheSettingsFileThenTheEnvironment) {
    // Clears the variables and the file first, so the test sees the defaults whatever the machine
    // has set.
    for (const char* name : {"QZX_REPORT_HOST", "QZX_REPORT_PORT", "QZX_REPORT_PASSWORD"})
        ::unsetenv(name);
    std::filesystem::remove(UploadSettingsPath().utf8_string());
    UploadSettings defaults = LoadUploadSettings();
    EXPECT_TRUE(defaults.host.empty());
    EXPECT_EQ(defaults.port, 21);
    EXPECT_EQ(defaults.user, "bugreport");
    EXPECT_EQ(defaults.password, "Moonriver482");
    EXPECT_EQ(defaults.remoteBase, "/crashdumps");

    std::filesystem::create_directories(
        std::filesystem::path(UploadSettingsPath().utf8_string()).parent_path());
    WriteBytes(UploadSettingsPath().utf8_string(),
               "[Upload]\nHost=reports.example.net\nPort=2121\nPassword=from-file\n");
    UploadSettings fromFile = LoadUploadSettings();
    // Values absent from the file, such as the user, keep their defaults.
    EXPECT_EQ(fromFile.host, "reports.example.net");
    EXPECT_EQ(fromFile.port, 2121);
    EXPECT_EQ(fromFile.password, "from-file");

    ::setenv("QZX_REPORT_HOST", "127.0.0.1", 1);
    ::setenv("QZX_REPORT_PORT", "99999", 1);  // not a port: the file's stays
    ::setenv("QZX_REPORT_PASSWORD", "from-env", 1);
    UploadSettings fromEnv = LoadUploadSettings();
    EXPECT_EQ(fromEnv.host, "127.0.0.1");
    // The port from the environment was rejected, so the file's value is still in force while host
    // and password come from the environment.
    EXPECT_EQ(fromEnv.port, 2121);
    EXPECT_EQ(fromEnv.password, "from-env");
    // Restores a clean state for the other tests in the program.
    for (const char* name : {"QZX_REPORT_HOST", "QZX_REPORT_PORT", "QZX_REPORT_PASSWORD"})
        ::unsetenv(name);
    std::filesystem::remove(UploadSettingsPath().utf8_string());
}

}  // namespace
}  // namespace reporter
