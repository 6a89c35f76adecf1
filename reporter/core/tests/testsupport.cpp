#include "reporter/core/tests/testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/root.h"

extern char** environ;

namespace reportertest {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string NewFolder(const std::string& name) {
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
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("FTP_TEST_PASSWORD=", 0) != 0) env.emplace_back(*e);
    env.push_back("FTP_TEST_PASSWORD=" + password);
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, stdinFds[0], 0);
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
    if (in >> word >> port && word == "PORT" && port > 0 && port < 65536)
        m_port = static_cast<unsigned short>(port);
}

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

}  // namespace reportertest
