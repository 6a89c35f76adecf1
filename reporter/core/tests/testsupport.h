// Shared helpers of the reporter tests (core and window): scratch
// folders, files, child programs and the FTP server.
#pragma once

#include <sys/types.h>

#include <string>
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

}  // namespace reportertest
