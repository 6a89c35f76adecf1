// The crash report sender's FTP client: a login, a few commands and stores
// over passive data connections, on plain blocking sockets with a time-out.
//
// The upload runs on a thread of its own; the framework's sockets register
// themselves with the GUI's event loop, whose thread then calls into a socket
// the upload thread is using or deleting. These sockets belong to no loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct sockaddr_in;

namespace reporter {

class FtpClient {
  public:
    enum class LoginResult { kLoggedIn, kUnreachable, kRefused };

    // Every wait (connect, reply, send) ends after timeoutSeconds; 0 or less
    // waits as long as it takes.
    explicit FtpClient(long timeoutSeconds);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Asked again and again while any wait is under way. Once it answers
    // true, every wait (the one under way and those of the clean-up after it)
    // ends by kStopGrace after that moment, whatever the server does: a
    // server that has gone silent cannot hold a stopped upload for the whole
    // time-out. After that the connection is closed.
    static constexpr std::chrono::milliseconds kStopGrace{1000};
    void SetStopCheck(std::function<bool()> stopRequested) { stop_ = std::move(stopRequested); }

    // Connects to host:port (IPv4), reads the greeting and logs in.
    LoginResult Login(const std::string& host, unsigned short port, const std::string& user,
                      const std::string& password);

    // Sends one command line and reads its whole reply. The reply's first
    // digit; 0 when the line holds a line break or NUL (nothing is sent) or
    // when the connection failed (it is then closed).
    char Command(std::string_view line);
    // The text of the last reply, every line of it.
    const std::string& LastReply() const { return reply_; }

    // A binary store of path on a passive data connection: Begin, Send the
    // bytes, then End for the server's confirmation, or Discard to stop (the
    // server keeps what arrived; the caller removes it).
    bool BeginStore(std::string_view path);
    // All of data, or false on an error or a time-out.
    bool Send(std::string_view data);
    bool EndStore();
    void DiscardStore();

  private:
    // Until fd is ready for events: false after the time-out, an error, or
    // the end of the grace after a stop.
    bool Wait(int fd, short events);
    // A non-blocking TCP connection to address, or -1.
    int ConnectTo(const sockaddr_in& address);
    bool SendAll(int fd, std::string_view bytes);
    bool ReadReply();
    bool ReadLine(std::string* line);
    unsigned short PassivePort() const;

    int timeoutMs_;
    int control_ = -1;
    int data_ = -1;
    std::string reply_;
    std::string pending_;  // received on the control connection, not read yet
    std::function<bool()> stop_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopDeadline_;
};

}  // namespace reporter
