// Shared helpers of the reporter tests (core and window): scratch
// folders, files, child programs and the FTP server.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reportertest {

// A fresh folder under the test process's own platform root.
std::string NewFolder(const std::string& name);

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);

// Runs argv[0] (searched in PATH) with the arguments, waits, and returns its
// exit status (-1 when it could not be run); stdout and stderr go to output.
int Capture(const std::vector<std::string>& argv, std::string* output);

// The tests' crash report server: pyftpdlib on 127.0.0.1, on a free port.
class FtpServer {
  public:
    FtpServer(const std::string& home, const std::string& user, const std::string& password,
              long throttleBytesPerSecond = 0);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    bool Running() const { return m_port != 0; }
    unsigned short Port() const { return m_port; }
    // Terminates the server and waits for it.
    void Stop();

  private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stdin = -1;
    unsigned short m_port = 0;
};

// An FTP server that answers like a real one until it meets the command it
// stalls on ("greeting": before it greets), and from then on reads what comes
// and says nothing. Its data connections are taken by the system and never
// read. Gone, with every connection, when destroyed.
class StallingServer {
  public:
    explicit StallingServer(std::string stallOn);
    ~StallingServer();
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    unsigned short Port() const { return port_; }
    // Hangs up every connection: a client still waiting sees the end.
    void Close();

  private:
    void Serve();
    std::string Reply(const std::string& line) const;

    std::string stallOn_;
    std::mutex mutex_;
    int listener_ = -1;
    int data_ = -1;
    int client_ = -1;  // guarded by mutex_
    unsigned short port_ = 0;
    unsigned short dataPort_ = 0;
    std::thread thread_;
};

}  // namespace reportertest
