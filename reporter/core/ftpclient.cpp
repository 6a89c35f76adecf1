#include "reporter/core/ftpclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace reporter {
namespace {

// A server that never ends a line or a reply is not allowed to grow them
// without bound.
constexpr std::size_t kMaxLine = 8 * 1024;
constexpr std::size_t kMaxReply = 64 * 1024;

// How often a wait looks at the stop check.
constexpr int kStopPollMs = 50;

void CloseSocket(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

FtpClient::FtpClient(long timeoutSeconds)
    : timeoutMs_(timeoutSeconds > 0 && timeoutSeconds < 2'000'000
                     ? static_cast<int>(timeoutSeconds * 1000)
                     : -1) {}

FtpClient::~FtpClient() {
    CloseSocket(&data_);
    // A goodbye without waiting for its answer: nothing depends on it.
    SendAll(control_, "QUIT\r\n");
    CloseSocket(&control_);
}

bool FtpClient::Wait(int fd, short events) {
    using Clock = std::chrono::steady_clock;
    const auto msUntil = [](Clock::time_point end) -> long long {
        return std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    };
    const bool bounded = timeoutMs_ >= 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs_ : 0);
    pollfd entry{fd, events, 0};
    for (;;) {
        if (!stopping_ && stop_ && stop_()) {
            stopping_ = true;
            stopDeadline_ = Clock::now() + kStopGrace;
        }
        long long left = -1;  // no end
        if (bounded) left = msUntil(deadline);
        if (stopping_)
            left = bounded ? std::min(left, msUntil(stopDeadline_)) : msUntil(stopDeadline_);
        if ((bounded || stopping_) && left <= 0) return false;
        // Short slices while a stop may still be asked for.
        long long slice = left;
        if (stop_ && !stopping_)
            slice = slice < 0 ? kStopPollMs : std::min<long long>(slice, kStopPollMs);
        const int ready = poll(&entry, 1, static_cast<int>(slice));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

int FtpClient::ConnectTo(const sockaddr_in& address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const auto* peer = reinterpret_cast<const sockaddr*>(&address);
    if (connect(fd, peer, sizeof address) != 0) {
        int error = 0;
        socklen_t size = sizeof error;
        if (errno != EINPROGRESS || !Wait(fd, POLLOUT) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            CloseSocket(&fd);
            return -1;
        }
    }
    return fd;
}

bool FtpClient::SendAll(int fd, std::string_view bytes) {
    while (fd >= 0 && !bytes.empty()) {
        ssize_t done = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (done > 0)
            bytes.remove_prefix(static_cast<std::size_t>(done));
        else if (done < 0 && errno == EINTR)
            continue;
        else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(fd, POLLOUT))
            continue;
        else
            return false;
    }
    return bytes.empty();
}

FtpClient::LoginResult FtpClient::Login(const std::string& host, unsigned short port,
                                        const std::string& user, const std::string& password) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return LoginResult::kUnreachable;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    for (const addrinfo* entry = found; entry && control_ < 0; entry = entry->ai_next) {
        sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        address.sin_port = htons(port);
        control_ = ConnectTo(address);
    }
    if (control_ < 0 || !ReadReply()) return LoginResult::kUnreachable;
    if (reply_[0] != '2') return LoginResult::kRefused;

    char answer = Command("USER " + user);
    if (answer == '3') answer = Command("PASS " + password);
    if (answer == 0) return LoginResult::kUnreachable;
    return answer == '2' ? LoginResult::kLoggedIn : LoginResult::kRefused;
}

char FtpClient::Command(std::string_view line) {
    // A line break or NUL would end the command early and start another.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return 0;
    std::string text(line);
    text += "\r\n";
    if (!SendAll(control_, text) || !ReadReply()) {
        CloseSocket(&control_);
        reply_.clear();
        return 0;
    }
    return reply_[0];
}

bool FtpClient::ReadLine(std::string* line) {
    for (;;) {
        std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line->assign(pending_, 0, end);
            pending_.erase(0, end + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        if (pending_.size() > kMaxLine || control_ < 0 || !Wait(control_, POLLIN)) return false;
        char buffer[4096];
        ssize_t got = recv(control_, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

// "ddd text", or "ddd-text" and more lines up to one starting "ddd ".
bool FtpClient::ReadReply() {
    std::string line;
    if (!ReadLine(&line) || line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) ||
        !IsDigit(line[2]))
        return false;
    reply_ = line;
    if (line.size() > 3 && line[3] == '-') {
        const std::string last = line.substr(0, 3) + ' ';
        do {
            if (!ReadLine(&line) || reply_.size() > kMaxReply) return false;
            reply_ += '\n';
            reply_ += line;
        } while (line.compare(0, 4, last) != 0);
    }
    return true;
}

// The port of a "227 ... (h1,h2,h3,h4,p1,p2)" answer; 0 when there is none.
unsigned short FtpClient::PassivePort() const {
    const std::size_t open = reply_.find('(');
    const std::size_t close = reply_.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open) return 0;
    unsigned parts[6];
    std::size_t at = open + 1;
    for (int i = 0; i < 6; ++i) {
        while (at < close && reply_[at] == ' ') ++at;
        unsigned value = 0;
        std::size_t digits = 0;
        for (; at < close && IsDigit(reply_[at]) && digits < 4; ++at, ++digits)
            value = value * 10 + static_cast<unsigned>(reply_[at] - '0');
        while (at < close && reply_[at] == ' ') ++at;
        if (digits == 0 || value > 255 || (i < 5 ? reply_[at] != ',' : at != close)) return 0;
        parts[i] = value;
        ++at;
    }
    return static_cast<unsigned short>(parts[4] * 256 + parts[5]);
}

bool FtpClient::BeginStore(std::string_view path) {
    if (Command("TYPE I") != '2' || Command("PASV") != '2') return false;
    const unsigned short port = PassivePort();
    // The data connection goes to the server this client is connected to,
    // whatever host the answer names, as FTP clients do today.
    sockaddr_in server{};
    socklen_t size = sizeof server;
    if (port == 0 || getpeername(control_, reinterpret_cast<sockaddr*>(&server), &size) != 0 ||
        server.sin_family != AF_INET)
        return false;
    server.sin_port = htons(port);
    data_ = ConnectTo(server);
    if (data_ < 0) return false;
    std::string command = "STOR ";
    command += path;
    if (Command(command) == '1') return true;
    CloseSocket(&data_);
    return false;
}

bool FtpClient::Send(std::string_view data) {
    return SendAll(data_, data);
}

bool FtpClient::EndStore() {
    // Closing the data connection completes the store; the server's answer
    // to it is the confirmation.
    CloseSocket(&data_);
    if (control_ < 0 || !ReadReply()) {
        CloseSocket(&control_);
        return false;
    }
    return reply_[0] == '2';
}

void FtpClient::DiscardStore() {
    // A reset instead of an orderly close drops what is still queued. ABOR
    // has two answers whatever the server was doing: the store's own end
    // (aborted or complete) and the ABOR's; both are read to keep the replies
    // in step with the commands.
    if (data_ >= 0) {
        linger now{1, 0};
        setsockopt(data_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    CloseSocket(&data_);
    if (control_ >= 0 && (Command("ABOR") == 0 || !ReadReply())) CloseSocket(&control_);
}

}  // namespace reporter
