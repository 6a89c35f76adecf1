// The two-way link across real processes: UI processes (qzx-bidi-client)
// start the server detached, share it, survive each other's and the server's
// death, and the server ends itself once idle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bidiserver/tests/fixture.h"
#include "integration/bidirpc.h"
#include "integration/bidishare.h"
#include "model/locks.h"
#include "platform/base/root.h"
#include "platform/kernel/registry.h"

extern char** environ;

namespace bidiserver {
namespace {

using namespace std::chrono_literals;
using testing_support::ModelFolder;

// Where every process of the link writes its sanitizer reports (a detached
// server has no standard error): files under the test's own root.
std::string SanitizerLogs() {
    return (std::filesystem::path(platform::PlatformRoot()) / "sanitizer").string();
}

// The test's environment with the sanitizers' reports sent to SanitizerLogs.
std::vector<std::string> ChildEnvironment() {
    const std::string logPath = "log_path=" + SanitizerLogs();
    std::vector<std::string> entries;
    std::vector<std::string> missing{"ASAN_OPTIONS=", "TSAN_OPTIONS=", "UBSAN_OPTIONS="};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        for (auto it = missing.begin(); it != missing.end(); ++it) {
            if (text.starts_with(*it)) {
                text += ":" + logPath;
                missing.erase(it);
                break;
            }
        }
        entries.push_back(text);
    }
    for (const auto& name : missing) entries.push_back(name + logPath);
    return entries;
}

// The reports that processes of the test left.
std::string SanitizerReports() {
    std::string found;
    const std::filesystem::path logs = SanitizerLogs();
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(logs.parent_path(), error)) {
        if (!file.path().filename().string().starts_with(logs.filename().string() + ".")) {
            continue;
        }
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        found += file.path().string() + ":\n" + text.str();
    }
    return found;
}

// A child process with its standard input and output on pipes.
class Child {
  public:
    explicit Child(const std::vector<std::string>& args) {
        int fds[2];
        int in[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        if (::pipe2(in, O_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const std::vector<std::string> environment = ChildEnvironment();
        std::vector<char*> envp;
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ::close(in[0]);
        out_ = fds[0];
        in_ = in[1];
    }
    ~Child() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            Wait(5s);
        }
        CloseInput();
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    // Ends the child's standard input (lets a held client go).
    void CloseInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        Wait(5s);
    }
    // The exit code, or -1 when the child did not end in time (it is then
    // killed).
    int Wait(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return -1;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (status_ < 0) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                status_ = 999;
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }
    std::string Output() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        return text;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    int status_ = -1;
};

bool ProcessGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool WaitGone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ProcessGone(pid)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

const char* kScenario = R"([features]
QZColorMode = Grayscale
[installables]
Installed Memory = 1GB
[email]
ready = 1
[defaults]
LDAP_port = 636
)";

const char* kAnswer =
    "*BIDI_EmailReady=Yes\n*InstalledMemory=1GB\n*LDAP_enable=False\n*LDAP_port=636\n"
    "*QZColorMode=Grayscale\n";

class Link : public ::testing::Test {
  protected:
    void SetUp() override {
        // Seconds instead of a minute: the server's idle time and watchdog.
        std::vector<platform::RegistryValue> values{
            {u"IdleMilliseconds", REG_DWORD, Dword(1500)},
            {u"WatchdogMilliseconds", REG_DWORD, Dword(200)}};
        ASSERT_EQ(platform::WriteRegistryValues(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QZX\\bidiserver",
                                                values, false),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        for (auto& folder : folders_) {
            for (pid_t pid : ServerPids(*folder)) {
                EXPECT_TRUE(WaitGone(pid, 10s)) << "server " << pid << " still runs";
            }
            EXPECT_EQ(folder->Violations(), "") << folder->Log();
        }
        EXPECT_EQ(SanitizerReports(), "");
    }
    static std::vector<BYTE> Dword(DWORD value) {
        const auto* bytes = reinterpret_cast<const BYTE*>(&value);
        return std::vector<BYTE>(bytes, bytes + sizeof value);
    }

    // Each model of a test under a base name of its own.
    ModelFolder& Model(const std::string& scenario) {
        const std::string base = "QZXZARN" + std::to_string(folders_.size());
        folders_.push_back(std::make_unique<ModelFolder>(scenario, base));
        ModelFolder& folder = *folders_.back();
        std::filesystem::copy_file(QZX_BIDISERVER, folder.File(".SRV"));
        return folder;
    }
    // seconds: how long each thread keeps asking; "hold" keeps the clients
    // until the test closes the process's input.
    static std::vector<std::string> ClientArgs(ModelFolder& folder, const char* topics,
                                               int threads = 1, const std::string& seconds = "0") {
        return {QZX_BIDI_CLIENT, folder.File(".PPD"),     "ctrl1",
                topics,          std::to_string(threads), seconds};
    }
    // The processes that initialised the folder's library: its servers.
    static std::vector<pid_t> ServerPids(const ModelFolder& folder) {
        std::vector<pid_t> pids;
        std::istringstream lines(folder.Log());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" Initialize = 0") != std::string::npos) {
                pids.push_back(std::atoi(line.c_str()));
            }
        }
        return pids;
    }
    // Waits until a count of the shared block, read under its mutex, is the
    // value.
    static bool WaitForCount(integration::CBiDiShare& share, model::AutoMutex& mutex,
                             DWORD (integration::CBiDiShare::*count)(), DWORD value) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                model::AutoLock hold(&mutex);
                if ((share.*count)() == value) return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    static bool WaitForCall(const ModelFolder& folder, const std::string& call,
                            std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (folder.Calls(call) == 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    std::vector<std::unique_ptr<ModelFolder>> folders_;
};

TEST_F(Link, AClientStartsTheServerAppliesItsTopicsAndTheServerEndsIdle) {
    ModelFolder& folder = Model(kScenario);
    Child client(ClientArgs(folder, "0x0F"));
    EXPECT_EQ(client.Wait(30s), 0);
    EXPECT_EQ(client.Output(), std::string("connected 1\n") + kAnswer);
    const auto servers = ServerPids(folder);
    ASSERT_EQ(servers.size(), 1u) << folder.Log();
    EXPECT_NE(servers[0], client.Pid());
    // Idle 1.5 s after the last client left: the server ends and gives the
    // library back.
    EXPECT_TRUE(WaitGone(servers[0], 10s));
    EXPECT_EQ(folder.Calls("Terminate"), 1) << folder.Log();
}

TEST_F(Link, ASecondClientSharesTheServer) {
    ModelFolder& folder = Model(kScenario);
    // The first UI process stays until the second has had its answer.
    Child first(ClientArgs(folder, "0x0F", 1, "hold"));
    ASSERT_TRUE(WaitForCall(folder, "Initialize", 10s));
    Child second(ClientArgs(folder, "0x0F"));
    EXPECT_EQ(second.Wait(30s), 0);
    EXPECT_EQ(second.Output(), std::string("connected 1\n") + kAnswer);
    first.CloseInput();
    EXPECT_EQ(first.Wait(30s), 0);
    EXPECT_EQ(first.Output(), std::string("connected 1\n") + kAnswer);
    EXPECT_EQ(ServerPids(folder).size(), 1u) << folder.Log();
    EXPECT_EQ(folder.Calls("Connect"), 2);
}

TEST_F(Link, ASecondServerIsRefusedAndAServerStartedByHandEndsIdle) {
    ModelFolder& folder = Model(kScenario);
    const std::string server = folder.File(".SRV");
    const std::string library = folder.File(".QSI");
    // This process stands attached while the server started by hand comes
    // up, so that the server cannot end idle before the UI process attaches.
    integration::CBiDiShare share(integration::kBiDiShareGuid,
                                  testing_support::Wide(library).c_str());
    model::AutoMutex shareMutex(integration::kBiDiShareMutexName);
    {
        model::AutoLock hold(&shareMutex);
        share.AttachClient();
    }
    Child byHand({server, library});
    // Counted before the UI process looks: it starts no server of its own.
    ASSERT_TRUE(WaitForCount(share, shareMutex, &integration::CBiDiShare::GetServerCount, 1));
    Child client(ClientArgs(folder, "0x04", 1, "hold"));
    ASSERT_TRUE(WaitForCall(folder, "Initialize", 10s));
    {
        model::AutoLock hold(&shareMutex);
        share.DetachClient();
    }
    // Counted already: the second instance loads nothing and says so.
    Child second({server, library});
    EXPECT_EQ(second.Wait(10s), 2);
    client.CloseInput();
    EXPECT_EQ(client.Wait(30s), 0);
    EXPECT_EQ(client.Output(), "connected 1\n*BIDI_EmailReady=Yes\n");
    EXPECT_EQ(byHand.Wait(15s), 0);  // served, then ended idle
    EXPECT_EQ(ServerPids(folder), std::vector<pid_t>{byHand.Pid()}) << folder.Log();
    Child noArgument({server});
    EXPECT_EQ(noArgument.Wait(10s), 1);
}

TEST_F(Link, AClientKilledMidCallIsRunDownAndNoLongerCounted) {
    ModelFolder& folder =
        Model(std::string(kScenario) + "[behaviour]\ndelay GetFeaturesList = 1500\n");
    Child killed(ClientArgs(folder, "0x02"));
    ASSERT_TRUE(WaitForCall(folder, "Connect", 10s));
    killed.Kill();
    Child next(ClientArgs(folder, "0x04"));
    EXPECT_EQ(next.Wait(30s), 0);
    EXPECT_EQ(next.Output(), "connected 1\n*BIDI_EmailReady=Yes\n");
    // Both connections were ended by a server; the dead client's count went
    // with it, so the server still ends idle. (A slow start of the next
    // client may find the first server already gone idle, and start one.)
    const auto servers = ServerPids(folder);
    ASSERT_GE(servers.size(), 1u);
    for (pid_t server : servers) EXPECT_TRUE(WaitGone(server, 10s));
    EXPECT_EQ(folder.Calls("Disconnect"), 2) << folder.Log();
}

TEST_F(Link, AServerKilledMidCallFailsTheCallAndTheNextClientStartsANewOne) {
    ModelFolder& folder =
        Model(std::string(kScenario) + "[behaviour]\ndelay GetFeaturesList = 3000\n");
    Child waiting(ClientArgs(folder, "0x02"));
    ASSERT_TRUE(WaitForCall(folder, "Connect", 10s));
    const auto servers = ServerPids(folder);
    ASSERT_EQ(servers.size(), 1u);
    ::kill(servers[0], SIGKILL);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiting.Wait(30s), 1);  // no answer
    EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
    Child next(ClientArgs(folder, "0x04"));
    EXPECT_EQ(next.Wait(30s), 0);
    EXPECT_EQ(next.Output(), "connected 1\n*BIDI_EmailReady=Yes\n");
    EXPECT_EQ(ServerPids(folder).size(), 2u) << folder.Log();
}

TEST_F(Link, AClientWhoseCountedServerDoesNotAnswerStartsOne) {
    ModelFolder& folder = Model(kScenario);
    integration::CBiDiShare share(integration::kBiDiShareGuid,
                                  testing_support::Wide(folder.File(".QSI")).c_str());
    model::AutoMutex shareMutex(integration::kBiDiShareMutexName);
    // A server is counted that never listens: the UI process starts none.
    {
        model::AutoLock hold(&shareMutex);
        share.AddServer();
    }
    Child client(ClientArgs(folder, "0x04"));
    ASSERT_TRUE(WaitForCount(share, shareMutex, &integration::CBiDiShare::GetClientCount, 1));
    // That server goes without having served while the client waits for it.
    {
        model::AutoLock hold(&shareMutex);
        share.RemoveServer();
    }
    EXPECT_EQ(client.Wait(30s), 0);
    EXPECT_EQ(client.Output(), "connected 1\n*BIDI_EmailReady=Yes\n");
    EXPECT_EQ(ServerPids(folder).size(), 1u) << folder.Log();
}

TEST_F(Link, ALibraryThatFailsOrHangsAWhile) {
    ModelFolder& failing = Model(std::string(kScenario) + "[behaviour]\nfail Connect = always\n");
    Child refused(ClientArgs(failing, "0x0F"));
    EXPECT_EQ(refused.Wait(30s), 1);
    EXPECT_EQ(refused.Output(), "connected 0\n");

    ModelFolder& slow =
        Model(std::string(kScenario) + "[behaviour]\ndelay GetEMailNotifyInfo = 1500\n");
    const auto start = std::chrono::steady_clock::now();
    Child patient(ClientArgs(slow, "0x04"));
    EXPECT_EQ(patient.Wait(30s), 0);
    EXPECT_EQ(patient.Output(), "connected 1\n*BIDI_EmailReady=Yes\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

// A client of the server that plays by none of the UI plug-in's rules: it
// never attaches to the shared block and calls what it likes.
class Hostile {
  public:
    explicit Hostile(const ModelFolder& folder) {
        integration::CBiDiShare share(integration::kBiDiShareGuid,
                                      testing_support::Wide(folder.File(".QSI")).c_str());
        RPC_WSTR text = nullptr;
        RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncalrpc"), nullptr,
                                 const_cast<RPC_WSTR>(share.GetName()), nullptr, &text);
        RpcBindingFromStringBindingW(text, &binding_);
        RpcStringFreeW(&text);
        RpcBindingSetCallTimeout(binding_, 120000);
    }
    ~Hostile() {
        if (binding_ != nullptr) RpcBindingFree(&binding_);
    }
    Hostile(const Hostile&) = delete;
    Hostile& operator=(const Hostile&) = delete;

    bool WaitListening() {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (RpcMgmtIsServerListening(binding_) != RPC_S_OK) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    BiDiContext Connect(const std::string& ppd) {
        static std::mutex implicitBinding;
        std::lock_guard lock(implicitBinding);
        BiDiRpc_IfHandle = binding_;
        BiDiContext context = ::BiDiConnect(testing_support::Wide(ppd).c_str(), u"ctrl1", u"");
        BiDiRpc_IfHandle = nullptr;
        return context;
    }

  private:
    handle_t binding_ = nullptr;
};

// A server that stops listening while a call of a client that never
// attached still runs: it is no longer counted, so the next UI process
// starts a server of its own and is served; the call's client hears that
// its call failed once the old server stops waiting for it.
TEST_F(Link, AServerThatStopsWithACallRunningIsNoLongerCounted) {
    // The call outlasts the stop wait; its question waits for the print
    // server longer than both.
    std::vector<platform::RegistryValue> values{
        {u"StopWaitMilliseconds", REG_DWORD, Dword(5000)},
        {u"TopicWaitMilliseconds", REG_DWORD, Dword(60000)}};
    ASSERT_EQ(platform::WriteRegistryValues(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QZX\\bidiserver",
                                            values, false),
              ERROR_SUCCESS);
    ModelFolder& folder =
        Model(std::string(kScenario) + "[behaviour]\ndelay GetEMailNotifyInfo = 30000\n");
    integration::CBiDiShare share(integration::kBiDiShareGuid,
                                  testing_support::Wide(folder.File(".QSI")).c_str());
    model::AutoMutex shareMutex(integration::kBiDiShareMutexName);
    Child first({folder.File(".SRV"), folder.File(".QSI")});
    Hostile hostile(folder);
    ASSERT_TRUE(hostile.WaitListening());
    BiDiContext context = hostile.Connect(folder.File(".PPD"));
    ASSERT_NE(context, nullptr);
    LONG answered = -1;
    RPC_STATUS status = RPC_S_OK;
    std::thread call([&] {
        LONG count = 0;
        char16_t* text = nullptr;
        answered = ::BiDiGetTopicText(context, 0x04, &count, &text);
        status = RpcExceptionCode();
        ::midl_user_free(text);
    });
    ASSERT_TRUE(WaitForCall(folder, "Connect", 10s));
    // Idle: the server stops listening with the call still in the library,
    // and is no longer counted while it waits for that call.
    EXPECT_TRUE(WaitForCount(share, shareMutex, &integration::CBiDiShare::GetServerCount, 0));
    EXPECT_FALSE(ProcessGone(first.Pid()));
    Child client(ClientArgs(folder, "0x08"));
    EXPECT_EQ(client.Wait(30s), 0);
    EXPECT_EQ(client.Output(), "connected 1\n*LDAP_enable=False\n*LDAP_port=636\n");
    call.join();
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(status, RPC_S_CALL_FAILED);
    EXPECT_EQ(first.Wait(15s), 6);  // ended with the call left running
    EXPECT_EQ(ServerPids(folder).size(), 2u) << folder.Log();
    RpcSsDestroyClientContext(&context);
}

// Hostile calls on a real server: another file of the folder as the PPD,
// a PPD fetch aimed at the server's own access library, which it has mapped,
// and one aimed at the PPD's name in another case, which would leave two
// PPDs of one cache name and the model served no more. All are refused; the
// server serves on and ends idle.
TEST_F(Link, HostileCallsLeaveTheServerAndItsFilesAlone) {
    ModelFolder& folder = Model(std::string(kScenario) + "[ppd]\n*PPD-Adobe: \"4.3\"\n");
    integration::CBiDiShare share(integration::kBiDiShareGuid,
                                  testing_support::Wide(folder.File(".QSI")).c_str());
    model::AutoMutex shareMutex(integration::kBiDiShareMutexName);
    {
        model::AutoLock hold(&shareMutex);
        share.AttachClient();
    }
    const auto library = std::filesystem::file_size(folder.File(".QSI"));
    Child server({folder.File(".SRV"), folder.File(".QSI")});
    Hostile hostile(folder);
    ASSERT_TRUE(hostile.WaitListening());
    for (const char* other : {".QSI", ".LAN", ".scenario", ".SRV"}) {
        EXPECT_EQ(hostile.Connect(folder.File(other)), nullptr) << other;
    }
    BiDiContext context = hostile.Connect(folder.File(".PPD"));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(::BiDiGetPPD(context, testing_support::Wide(folder.File(".QSI")).c_str()), 0);
    EXPECT_EQ(::BiDiIsConnected(context), 1);
    ::BiDiDisconnect(&context);
    EXPECT_EQ(std::filesystem::file_size(folder.File(".QSI")), library);
    BiDiContext twin = hostile.Connect(folder.File(".PPD"));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(::BiDiGetPPD(twin, testing_support::Wide(folder.File(".ppd")).c_str()), 0);
    ::BiDiDisconnect(&twin);
    EXPECT_FALSE(std::filesystem::exists(folder.File(".ppd")));
    BiDiContext fetching = hostile.Connect(folder.File(".PPD"));
    ASSERT_NE(fetching, nullptr);
    EXPECT_EQ(::BiDiGetPPD(fetching, testing_support::Wide(folder.Path("FETCHED.PPD")).c_str()), 1);
    ::BiDiDisconnect(&fetching);
    {
        model::AutoLock hold(&shareMutex);
        share.DetachClient();
    }
    EXPECT_EQ(server.Wait(15s), 0);
}

// 16 client processes of 4 threads each ask for the topics of two PPDs for a
// while; some are killed on the way. Every answer of the others is right,
// one server serves each model, and both servers end idle with the
// library's contract kept. The short form runs with the tests;
// QZX_LOAD_SECONDS makes it longer.
TEST_F(Link, LoadWithKills) {
    const char* asked = std::getenv("QZX_LOAD_SECONDS");
    const int seconds = asked != nullptr ? std::max(1, std::atoi(asked)) : 3;
    ModelFolder* models[2] = {&Model(kScenario), &Model(kScenario)};
    // One UI process per model starts its server and holds it before the
    // load comes: the load is on serving, not on a server's start (a start
    // slower than a client's two-second wait fails that client, as it must).
    std::vector<std::unique_ptr<Child>> holders;
    for (ModelFolder* model : models) {
        holders.push_back(std::make_unique<Child>(ClientArgs(*model, "0x0F", 1, "hold")));
    }
    for (ModelFolder* model : models) ASSERT_TRUE(WaitForCall(*model, "Initialize", 30s));
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Child>(
            ClientArgs(*models[i % 2], "0x0F", 4, std::to_string(seconds))));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 300));
    for (int i : {3, 8, 13}) clients[i]->Kill();
    for (int i = 0; i < 16; ++i) {
        if (i == 3 || i == 8 || i == 13) continue;
        SCOPED_TRACE("client " + std::to_string(i));
        EXPECT_EQ(clients[i]->Wait(std::chrono::seconds(seconds + 60)), 0);
        const std::string out = clients[i]->Output();
        EXPECT_NE(out.find(kAnswer), std::string::npos) << out;
        EXPECT_NE(out.find("wrong 0"), std::string::npos) << out;
    }
    for (auto& holder : holders) {
        holder->CloseInput();
        EXPECT_EQ(holder->Wait(30s), 0);
        EXPECT_EQ(holder->Output(), std::string("connected 1\n") + kAnswer);
    }
    for (ModelFolder* model : models) EXPECT_EQ(ServerPids(*model).size(), 1u) << model->Log();
}

}  // namespace
}  // namespace bidiserver
