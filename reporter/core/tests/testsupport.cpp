/*
 * Implements the helpers declared in testsupport.h: scratch folders under the platform root,
 * whole-file reads and writes, running a program while capturing its output, a real FTP server run
 * as a Python child, and StallingServer, an in-process FTP responder that falls silent at a chosen
 * command. Children are started with posix_spawn, and pipes and sockets are opened close-on-exec,
 * so only the descriptors dup2'd onto a child's standard streams reach it. FtpServer learns its
 * port from the first line the child prints; StallingServer serves one control connection on a
 * thread that Close wakes by shutting the sockets down before joining it.
 */
#include "reporter/core/tests/testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/base/root.h"

extern char** environ;

namespace reportertest {
namespace {

// Builds an argv-style array pointing into strings, ending in nullptr; strings must outlive it and
// must not change size.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A socket listening on 127.0.0.1 at a free port, or -1.
int Listen(unsigned short* port, int receiveBuffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before listening, so that the connections it takes inherit it.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    // If any step fails *port is left as it was, and callers treat 0 as failure, while the
    // descriptor is still returned for them to close.
    if (::bind(fd, raw, size) == 0 && ::listen(fd, 4) == 0 && ::getsockname(fd, raw, &size) == 0)
        *port = ntohs(address.sin_port);
    return fd;
}

bool StartsWith(const std::string& text, const std::string& start) {
    // rfind from position 0 only tests the start; an empty start matches every text.
    return text.rfind(start, 0) == 0;
}

}  // namespace

std::string NewFolder(const std::string& name) {
    // The counter gives every call in this process a new folder, e.g. "procs-1" and then
    // "procs-2".
    static std::atomic<int> counter{0};
    std::filesystem::path dir =
        std::filesystem::path(platform::PlatformRoot()) / (name + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir.string();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

int Capture(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto descriptors 1 and 2 clears close-on-exec on the copies, so the child writes into
    // the pipe while no other descriptor leaks into it.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // Copied because Pointers needs strings it can point into.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers = Pointers(args);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = text;
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the Python FTP server with one pipe for its stdout, where it announces its port, and one
// for its stdin, whose write end is kept in m_stdin.
FtpServer::FtpServer(const std::string& home, const std::string& user, const std::string& password,
                     long throttleBytesPerSecond) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    // The server ends when this end of its stdin closes, also if we die.
    int stdinFds[2];
    if (::pipe2(stdinFds, O_CLOEXEC) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return;
    }
    m_stdin = stdinFds[1];
    std::vector<std::string> args = {
        QZX_TEST_PYTHON, QZX_TEST_FTPSERVER, "--home", home, "--user", user};
    if (throttleBytesPerSecond > 0) {
        args.push_back("--throttle");
        args.push_back(std::to_string(throttleBytesPerSecond));
    }
    std::vector<std::string> env;
    // Any inherited FTP_TEST_PASSWORD is dropped, so the child sees exactly one, holding this
    // password, and it is not on the command line.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("FTP_TEST_PASSWORD=", 0) != 0) env.emplace_back(*e);
    env.push_back("FTP_TEST_PASSWORD=" + password);
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, stdinFds[0], 0);
    // posix_spawn does no PATH search, so QZX_TEST_PYTHON must be a path.
    int rc = ::posix_spawn(&m_pid, argPointers[0], &actions, nullptr, argPointers.data(),
                           envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ::close(stdinFds[0]);
    m_stdout = pipeFds[0];
    if (rc != 0) {
        m_pid = -1;
        return;
    }
    // The server announces its port once it listens.
    std::string line;
    // Each wait lasts up to 60 seconds; on timeout or end of output it returns with m_port 0, so
    // Running is false and the child is left for Stop to end.
    while (line.find('\n') == std::string::npos) {
        pollfd fd{m_stdout, POLLIN, 0};
        if (::poll(&fd, 1, 60000) <= 0) return;
        char buffer[256];
        ssize_t got = ::read(m_stdout, buffer, sizeof buffer);
        if (got <= 0) return;
        line.append(buffer, got);
    }
    std::istringstream in(line);
    std::string word;
    int port = 0;
    // Expects "PORT <n>" with n from 1 to 65535; anything after the first line is ignored.
    if (in >> word >> port && word == "PORT" && port > 0 && port < 65536)
        m_port = static_cast<unsigned short>(port);
}

// Every field is reset, so a second call, including the destructor's, does nothing further, and
// Running turns false.
void FtpServer::Stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (m_stdout >= 0) ::close(m_stdout);
    if (m_stdin >= 0) ::close(m_stdin);
    m_stdout = -1;
    m_stdin = -1;
    m_port = 0;
}

FtpServer::~FtpServer() {
    Stop();
}

// The control listener keeps the default receive buffer and Serve runs only once both ports are
// known.
StallingServer::StallingServer(std::string stallOn) : stallOn_(std::move(stallOn)) {
    listener_ = Listen(&port_, 0);
    // The data connection takes little before it holds a sender up.
    data_ = Listen(&dataPort_, 4096);
    if (port_ != 0 && dataPort_ != 0) thread_ = std::thread([this] { Serve(); });
}

StallingServer::~StallingServer() {
    Close();
}

void StallingServer::Close() {
    {
        // shutdown under the mutex wakes Serve from accept or recv, so the join below cannot hang;
        // the sockets are only closed after it, so the thread never uses a descriptor number that
        // was already closed and reused.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : {client_, listener_, data_})
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    // Closing the data listener resets the connections it never took.
    for (int* fd : {&client_, &listener_, &data_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void StallingServer::Serve() {
    // Only one control connection is served; client_ is published under the mutex because Close
    // may shut it down at any time, and an accept cut short by Close leaves -1.
    const int client = ::accept(listener_, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = client;
    }
    if (client < 0) return;
    const auto say = [client](const std::string& text) {
        ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
    };
    // With "greeting" the server is silent from the start; otherwise it greets as a server would.
    bool silent = stallOn_ == "greeting";
    if (!silent) say("220 ready\r\n");
    std::string pending;
    char buffer[512];
    // Ends when the client hangs up or Close shuts the socket; it keeps reading while silent, so
    // the client's sends still go through.
    for (ssize_t got; (got = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            // Silence, once begun, lasts: with stallOn "STOR", USER, PASS and PASV are answered
            // and STOR and everything after it are not.
            silent = silent || StartsWith(line, stallOn_);
            if (!silent) say(Reply(line));
        }
    }
}

std::string StallingServer::Reply(const std::string& line) const {
    if (StartsWith(line, "USER")) return "331 password\r\n";
    if (StartsWith(line, "PASS")) return "230 in\r\n";
    // The data port goes out as high and low bytes: 50000 becomes 195,80 since 195 × 256 + 80 =
    // 50000.
    if (StartsWith(line, "PASV"))
        return "227 passive (127,0,0,1," + std::to_string(dataPort_ / 256) + "," +
               std::to_string(dataPort_ % 256) + ")\r\n";
    if (StartsWith(line, "STOR")) return "150 go ahead\r\n";
    // Every other command, TYPE or CWD among them, just gets 200.
    return "200 ok\r\n";
}

}  // namespace reportertest
