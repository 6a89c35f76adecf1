// The FTP client against a scripted server: replies as servers really shape
// them (several lines, several packets), broken ones, and commands that must
// never reach the wire.
#include "reporter/core/ftpclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace reporter {
namespace {

// Accepts one connection, sends the greeting, then answers each line it
// receives with the next reply of the script (raw bytes). It hangs up after a
// reply cut short, and when the client does.
class ScriptedServer {
  public:
    ScriptedServer(std::vector<std::string> greeting, std::vector<std::string> replies) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (bind(listener_, raw, size) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, raw, &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, greeting = std::move(greeting), replies = std::move(replies)] {
            Serve(greeting, replies);
        });
    }
    ~ScriptedServer() {
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }

    unsigned short Port() const { return port_; }
    // The lines received, once the client has gone.
    std::vector<std::string> Received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

  private:
    void Serve(const std::vector<std::string>& greeting, const std::vector<std::string>& replies) {
        int client = accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        // Each piece its own packet, so that a reply arrives in parts.
        for (const std::string& piece : greeting) {
            send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string pending;
        std::size_t next = 0;
        char buffer[512];
        while (next < replies.size()) {
            std::size_t end = pending.find("\r\n");
            if (end == std::string::npos) {
                ssize_t got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            received_.push_back(pending.substr(0, end));
            pending.erase(0, end + 2);
            const std::string& reply = replies[next++];
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) {
                close(client);  // a reply cut short: the server is gone
                return;
            }
        }
        // Whatever else the client says before it goes (its QUIT).
        for (ssize_t got; (got = recv(client, buffer, sizeof buffer, 0)) > 0;)
            pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
            received_.push_back(pending.substr(0, end));
            pending.erase(0, end + 2);
        }
        close(client);
    }

    int listener_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
    std::vector<std::string> received_;
};

using Login = FtpClient::LoginResult;

TEST(FtpClient, RepliesOfSeveralLinesAndPacketsAndCommandsThatMustNotBeSent) {
    ScriptedServer server(
        {"220-Welcome\r\n2", "20-more\r\n", "220 ready\r\n"},
        {"331 password\r\n", "230-Hello\r\n230 in\r\n", "250 ok\r\n", "221 bye\r\n"});
    ASSERT_NE(server.Port(), 0);
    {
        FtpClient ftp(5);
        EXPECT_EQ(ftp.Login("127.0.0.1", server.Port(), "bugreport", "secret"), Login::kLoggedIn);
        EXPECT_EQ(ftp.LastReply(), "230-Hello\n230 in");
        // A line break or NUL would smuggle in a command of its own.
        EXPECT_EQ(ftp.Command("CWD a\r\nDELE b"), 0);
        EXPECT_EQ(ftp.Command(std::string("CWD a\0DELE b", 12)), 0);
        EXPECT_EQ(ftp.Command("CWD /crashdumps"), '2');
    }
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"USER bugreport", "PASS secret",
                                                           "CWD /crashdumps", "QUIT"}));
}

TEST(FtpClient, LoginAnswers) {
    struct Case {
        const char* name;
        std::string greeting;
        std::vector<std::string> replies;
        Login expected;
    } cases[] = {
        {"no password asked", "220 ready\r\n", {"230 in\r\n"}, Login::kLoggedIn},
        {"wrong password", "220 ready\r\n", {"331 password\r\n", "530 no\r\n"}, Login::kRefused},
        {"busy server", "421 too many users\r\n", {}, Login::kRefused},
        {"no FTP server", "SSH-2.0-x\r\n", {}, Login::kUnreachable},
        {"gone before the answer", "220 ready\r\n", {"33"}, Login::kUnreachable},
    };
    for (const Case& c : cases) {
        ScriptedServer server({c.greeting}, c.replies);
        FtpClient ftp(5);
        EXPECT_EQ(ftp.Login("127.0.0.1", server.Port(), "u", "p"), c.expected) << c.name;
    }
    // A port nobody listens on.
    int unused = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(unused, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(getsockname(unused, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const unsigned short closed = ntohs(address.sin_port);
    FtpClient ftp(5);
    EXPECT_EQ(ftp.Login("127.0.0.1", closed, "u", "p"), Login::kUnreachable);
    close(unused);
}

TEST(FtpClient, ABrokenServerFailsTheStoreAndTheConnectionWithoutWaiting) {
    const std::string endless(20000, 'x');
    ScriptedServer server(
        {"220 ready\r\n"},
        {"230 in\r\n", "200 binary\r\n", "227 passive (127,0,0,1)\r\n", "200 binary\r\n",
         "227 passive (127,0,0,1,300,1)\r\n", "200 " + endless});
    FtpClient ftp(5);
    ASSERT_EQ(ftp.Login("127.0.0.1", server.Port(), "u", "p"), Login::kLoggedIn);
    EXPECT_FALSE(ftp.BeginStore("/crashdumps/a.dmp"));  // no port in the answer
    EXPECT_FALSE(ftp.BeginStore("/crashdumps/a.dmp"));  // a port part above 255
    // A line without end is cut off instead of being read for ever; after
    // that the connection is gone and nothing waits on it.
    EXPECT_EQ(ftp.Command("NOOP"), 0);
    EXPECT_EQ(ftp.Command("NOOP"), 0);
    EXPECT_FALSE(ftp.BeginStore("/crashdumps/a.dmp"));
}

}  // namespace
}  // namespace reporter
