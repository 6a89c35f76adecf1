// The crash report sender's FTP client: a login, a few commands and stores
// over passive data connections, on plain blocking sockets with a time-out.
//
// The upload runs on a thread of its own; the framework's sockets register
// themselves with the GUI's event loop, whose thread then calls into a socket
// the upload thread is using or deleting. These sockets belong to no loop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
    bool ReadReply();
    bool ReadLine(std::string* line);
    unsigned short PassivePort() const;

    int timeoutMs_;
    int control_ = -1;
    int data_ = -1;
    std::string reply_;
    std::string pending_;  // received on the control connection, not read yet
};

}  // namespace reporter
