/*
 * Carries remote procedure calls between processes of one user over Unix stream sockets, in frames
 * with a 16-byte header. A client association holds one presence connection, whose end tells the
 * server the client is gone, plus call connections that are pooled for reuse. Each request names
 * an interface, a version and a procedure and carries the [in] values; each response carries a
 * status and the [out] values. The server keeps process-wide state: a listener held under a file
 * lock, an accepting thread, one thread per connection, a cap on concurrent calls, and
 * per-association context handles that are run down when the presence connection ends.
 */
#include "platform/rpc/rpc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/root.h"
#include "platform/kernel/filelock.h"
#include "platform/kernel/sync.h"

namespace platform::rpc {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

constexpr std::uint32_t kMagic = 0x31525A51;  // "QZR1"
// The header holds magic, type, flags (0), body length and reserved (0), all little-endian: 4 + 2
// + 2 + 4 + 4 = 16 bytes.
constexpr std::size_t kHeader = 16;
// The two hellos open a presence or a call connection and are answered by kAck; a call connection
// then carries pairs of kRequest and kResponse.
constexpr std::uint16_t kPresenceHello = 1;
constexpr std::uint16_t kCallHello = 2;
constexpr std::uint16_t kRequest = 3;
constexpr std::uint16_t kResponse = 4;
constexpr std::uint16_t kAck = 6;
// At most this many parameters per procedure. It sizes the fixed arrays in Serve and is checked on
// both sides.
constexpr std::size_t kMaxParams = 8;
// The endpoint length limit, in UTF-16 units and without the terminator.
constexpr std::size_t kMaxEndpoint = 1024;
// A server-wide cap on open connections, applied on top of the per-process limit from
// ServerLimits.
constexpr unsigned kMaxConnections = 512;
// How long the server waits for room to send an acknowledgement or a response before giving the
// connection up.
constexpr auto kServerSendTime = std::chrono::milliseconds(10000);
// Milliseconds a client allows for connecting and completing a hello.
constexpr DWORD kConnectTime = 2000;

Deadline After(std::chrono::milliseconds ms) {
    return Clock::now() + ms;
}

// ---- bytes ------------------------------------------------------------------

class Writer {
  public:
    // The encoded bytes, moved out by whoever built them. Every integer is appended little-endian.
    std::vector<std::uint8_t> bytes;
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U16(std::uint16_t v) { Le(v, 2); }
    void U32(std::uint32_t v) { Le(v, 4); }
    void U64(std::uint64_t v) { Le(v, 8); }
    void Units(const char16_t* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) U16(static_cast<std::uint16_t>(s[i]));
    }
    void Raw(const std::uint8_t* p, std::size_t n) { bytes.insert(bytes.end(), p, p + n); }

  private:
    // Appends the low n bytes of v, lowest first: U16(0x0102) appends 02 then 01.
    void Le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

// Reads little-endian values from a borrowed byte range. Each read first checks the bytes left and
// fails without advancing, so a short input never reads past its end.
class Reader {
  public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool U8(std::uint8_t& v) { return Le(v, 1); }
    bool U16(std::uint16_t& v) { return Le(v, 2); }
    bool U32(std::uint32_t& v) { return Le(v, 4); }
    bool U64(std::uint64_t& v) { return Le(v, 8); }
    bool Raw(std::uint8_t* out, std::size_t n) {
        // n_ - pos_ cannot wrap, because pos_ never passes n_.
        if (n_ - pos_ < n) return false;
        std::memcpy(out, p_ + pos_, n);
        pos_ += n;
        return true;
    }
    // `count` UTF-16 units.
    bool Units(std::u16string& out, std::uint32_t count) {
        // The check is made in units, so count * 2 cannot overflow; an odd trailing byte is not
        // counted.
        if ((n_ - pos_) / 2 < count) return false;
        out.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            out[i] = static_cast<char16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
            pos_ += 2;
        }
        return true;
    }
    // Decoders check this last, so any trailing bytes make a message malformed.
    bool AtEnd() const { return pos_ == n_; }

  private:
    template <class T>
    bool Le(T& v, int n) {
        if (n_ - pos_ < static_cast<std::size_t>(n)) return false;
        std::uint64_t x = 0;
        for (int i = 0; i < n; ++i) x |= std::uint64_t{p_[pos_ + i]} << (8 * i);
        pos_ += n;
        v = static_cast<T>(x);
        return true;
    }
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// A counted, NUL-terminated string: exactly one NUL, the last unit.
bool ReadString(Reader& r, std::u16string& out) {
    std::uint32_t count = 0;
    // A count of 0 cannot hold the terminator, and a count above kRpcMaxString is refused before
    // anything is allocated. "ab" arrives as count 3: a, b, NUL.
    if (!r.U32(count) || count == 0 || count > kRpcMaxString || !r.Units(out, count)) return false;
    if (out.back() != 0) return false;
    out.pop_back();
    // An embedded NUL would cut short the string the routine sees, so it is refused.
    return out.find(u'\0') == std::u16string::npos;
}

// Hands out nonzero 64-bit ids from the random device, one caller at a time. 0 means no context or
// no association on the wire, so it is never handed out.
std::uint64_t RandomId() {
    static std::mutex lock;
    static std::random_device device;
    std::lock_guard guard(lock);
    std::uint64_t id = 0;
    while (id == 0) id = (std::uint64_t{device()} << 32) ^ device();
    return id;
}

// ---- sockets -----------------------------------------------------------------

enum class Io { kOk, kEof, kTimeout, kError };

// Waits for `events` on a nonblocking socket until the deadline.
Io WaitFor(int fd, short events, const Deadline& deadline) {
    // Polls until the events arrive or the deadline passes, and with no deadline waits forever. On
    // EINTR the time left is recomputed.
    for (;;) {
        int timeout = -1;
        if (deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return Io::kTimeout;
            // duration_cast truncates, so one millisecond is added to keep poll from waking just
            // before the deadline. The value is capped to fit an int.
            timeout = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
        }
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, timeout);
        // Any returned event counts, errors and hang-ups included; the next send or recv reports
        // what it was.
        if (r > 0) return Io::kOk;
        if (r == 0) return Io::kTimeout;
        if (errno != EINTR) return Io::kError;
    }
}

// Sends every byte. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; such a peer comes back
// as kEof instead. The deadline bounds only the waits for room.
Io SendAll(int fd, const std::uint8_t* data, std::size_t size, const Deadline& deadline) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Io w = WaitFor(fd, POLLOUT, deadline);
            if (w != Io::kOk) return w;
            continue;
        }
        return errno == EPIPE || errno == ECONNRESET ? Io::kEof : Io::kError;
    }
    return Io::kOk;
}

// Fills exactly size bytes. The peer closing first, even partway through the buffer, gives kEof.
Io RecvAll(int fd, std::uint8_t* data, std::size_t size, const Deadline& deadline) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return Io::kEof;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Io w = WaitFor(fd, POLLIN, deadline);
            if (w != Io::kOk) return w;
            continue;
        }
        return errno == ECONNRESET ? Io::kEof : Io::kError;
    }
    return Io::kOk;
}

// Builds the header and body in one buffer, so a frame goes out through a single SendAll.
std::vector<std::uint8_t> Frame(std::uint16_t type, const std::vector<std::uint8_t>& body) {
    Writer w;
    w.U32(kMagic);
    w.U16(type);
    w.U16(0);
    w.U32(static_cast<std::uint32_t>(body.size()));
    w.U32(0);
    w.Raw(body.data(), body.size());
    return std::move(w.bytes);
}

Io SendFrame(int fd, std::uint16_t type, const std::vector<std::uint8_t>& body,
             const Deadline& deadline) {
    auto frame = Frame(type, body);
    return SendAll(fd, frame.data(), frame.size(), deadline);
}

// A server reads requests of at most this size: a call's [in] parameters
// (a few strings of at most kRpcMaxString units) fit well within it.
constexpr std::uint32_t kMaxRequest = 1u << 20;

// A header's type and body length; false when it is not one of ours.
bool ParseHeader(const std::uint8_t* bytes, std::uint16_t& type, std::uint32_t& length) {
    // The header must be exactly this code's: matching magic, zero flags, zero reserved and a
    // length within kRpcMaxBody. Nothing else is accepted and the stream is not resynchronised.
    Reader r(bytes, kHeader);
    std::uint32_t magic = 0, reserved = 0;
    std::uint16_t flags = 0;
    return r.U32(magic) && r.U16(type) && r.U16(flags) && r.U32(length) && r.U32(reserved) &&
           magic == kMagic && flags == 0 && reserved == 0 && length <= kRpcMaxBody;
}

// Reads one frame; a malformed header is an error (the stream is lost). The
// first byte is awaited until `deadline`; with a frame time the rest must
// follow within that time of it (a peer that starts a frame cannot hold the
// connection by never ending it).
Io RecvFrame(int fd, std::uint16_t& type, std::vector<std::uint8_t>& body, const Deadline& deadline,
             std::uint32_t maxBody = kRpcMaxBody,
             std::optional<std::chrono::milliseconds> frameTime = std::nullopt) {
    std::uint8_t header[kHeader];
    // Only the first byte waits for the deadline, so an idle connection can wait long without
    // starting the frame clock.
    Io io = RecvAll(fd, header, 1, deadline);
    if (io != Io::kOk) return io;
    const Deadline rest = frameTime ? After(*frameTime) : deadline;
    io = RecvAll(fd, header + 1, kHeader - 1, rest);
    if (io != Io::kOk) return io;
    std::uint32_t length = 0;
    // maxBody lets a caller cap the body below kRpcMaxBody. A connection's first frame is read
    // with kHeader, so a hello's body is at most 16 bytes.
    if (!ParseHeader(header, type, length) || length > maxBody) return Io::kError;
    body.resize(length);
    return RecvAll(fd, body.data(), length, rest);
}

// The peer runs as this user or as root.
bool PeerAllowed(int fd, pid_t* pid = nullptr) {
    // The kernel's SO_PEERCRED gives the peer's uid and pid. A server checks its clients this way,
    // and a client checks its server.
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    if (pid) *pid = cred.pid;
    return cred.uid == ::geteuid() || cred.uid == 0;
}

// Where an endpoint's socket lives: a hashed name in the rpc folder (mode
// 0700, so no other user can reach or take it), named through
// /proc/self/fd when the folder's path is too long for a socket address.
// Never the abstract namespace, where anyone could bind a computed name
// first.
class EndpointSocket {
  public:
    EndpointSocket() = default;
    ~EndpointSocket() { Close(); }
    EndpointSocket(const EndpointSocket&) = delete;
    EndpointSocket& operator=(const EndpointSocket&) = delete;

    // Opens the folder (a server makes it, and keeps it to itself) and
    // composes the address.
    bool Open(const std::u16string& endpoint, bool create) {
        // Reopening first drops any folder opened earlier.
        Close();
        const std::string root = PlatformRoot();
        // A server creates the folder through PlatformDir, while a client only derives the path;
        // an empty root leaves nothing to open.
        std::string dir = create ? PlatformDir("rpc") : root.empty() ? root : root + "/rpc";
        if (dir.empty()) return false;
        // O_NOFOLLOW refuses a symbolic link in place of the folder.
        dirFd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (dirFd_ < 0) return false;
        // A client relies on its check of the server's user instead.
        struct stat st {};
        if (create && (::fstat(dirFd_, &st) != 0 || st.st_uid != ::geteuid())) return Fail();
        if (create && (st.st_mode & 077) != 0) {
            // O_PATH descriptors cannot change modes: through the path, whose
            // folder was just checked to be ours.
            if (::chmod(dir.c_str(), 0700) != 0) return Fail();
        }
        name_ = HashedName(endpoint);
        std::string path = dir + "/" + name_;
        // When the path is too long for sun_path, the same file is reached through the folder's
        // open descriptor, which stays valid while dirFd_ is open.
        if (path.size() >= sizeof address_.sun_path)
            path = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + name_;
        if (path.size() >= sizeof address_.sun_path) return Fail();
        address_ = sockaddr_un{};
        address_.sun_family = AF_UNIX;
        std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
        // The address length counts the path's terminator.
        size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        return true;
    }
    void Close() {
        if (dirFd_ >= 0) ::close(dirFd_);
        dirFd_ = -1;
    }
    const sockaddr_un& Address() const { return address_; }
    socklen_t Size() const { return size_; }
    // The folder, open while this object is (the address may run through it).
    int Dir() const { return dirFd_; }
    const std::string& Name() const { return name_; }

  private:
    bool Fail() {
        Close();
        return false;
    }
    // 128 bits of two FNV-1a hashes of the endpoint's UTF-16 units: short
    // whatever the endpoint's length.
    static std::string HashedName(const std::u16string& endpoint) {
        // Two 64-bit hashes with different seeds each take the low and then the high byte of every
        // unit and give 16 hex digits apiece, so a name has 32 + 5 = 37 characters.
        static constexpr char kHex[] = "0123456789abcdef";
        std::string name;
        for (std::uint64_t seed : {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull}) {
            std::uint64_t h = seed;
            for (char16_t c : endpoint) {
                h = (h ^ static_cast<std::uint8_t>(c & 0xFF)) * 0x100000001b3ull;
                h = (h ^ static_cast<std::uint8_t>(c >> 8)) * 0x100000001b3ull;
            }
            for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(h >> shift) & 0xF];
        }
        return name + ".sock";
    }

    int dirFd_ = -1;
    std::string name_;
    sockaddr_un address_{};
    socklen_t size_ = 0;
};

// Connects to the endpoint within the deadline; -1 when no server answers.
int Connect(const sockaddr_un& address, socklen_t size, const Deadline& deadline) {
    for (;;) {
        // The socket is nonblocking, so a full backlog fails at once with EAGAIN instead of
        // blocking.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
            // A server running as another user is not spoken to.
            if (PeerAllowed(fd)) return fd;
            ::close(fd);
            return -1;
        }
        int error = errno;
        ::close(fd);
        // A full backlog: the server is busy accepting; try again shortly.
        if (error != EAGAIN || !deadline || Clock::now() >= *deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Sends a hello and reads the acknowledgement.
bool Hello(int fd, std::uint16_t type, const std::vector<std::uint8_t>& body,
           std::uint64_t& association, const Deadline& deadline) {
    std::uint16_t replyType = 0;
    std::vector<std::uint8_t> reply;
    if (SendFrame(fd, type, body, deadline) != Io::kOk ||
        RecvFrame(fd, replyType, reply, deadline) != Io::kOk || replyType != kAck)
        return false;
    // The ack body is a status followed by an association id and nothing more; a refusal comes as
    // a nonzero status.
    Reader r(reply.data(), reply.size());
    std::uint32_t status = 1;
    return r.U32(status) && r.U64(association) && r.AtEnd() && status == RPC_S_OK;
}

// ---- interface matching --------------------------------------------------------

bool IsContext(RpcParam p) {
    return p == RpcParam::kContextIn || p == RpcParam::kContextInOut;
}

// ============================== server ========================================

struct ServerContext {
    // id is the random number the client names the context by; user is what the manager routine
    // returned; ifspec ties the context to the interface that made it.
    std::uint64_t id = 0;
    void* user = nullptr;
    RPC_IF_HANDLE ifspec = nullptr;
    std::mutex call;      // calls on one context run one at a time
    bool closed = false;  // guarded by `call`
};

// One client's presence connection and its context handles. pid restricts call connections to the
// process that opened the presence.
struct Association {
    std::uint64_t id = 0;
    pid_t pid = 0;
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<ServerContext>> contexts;
    bool ended = false;  // the presence connection is gone: no new contexts
};

// Runs the rundown of every context still open.
void RunDown(const std::vector<std::shared_ptr<ServerContext>>& contexts) {
    for (const auto& context : contexts) {
        // Waits for a call still running on the context to finish first.
        std::lock_guard call(context->call);
        // A context already closed, by its own routine or by an earlier rundown, is skipped, so
        // each rundown runs at most once.
        if (context->closed) continue;
        context->closed = true;
        if (context->ifspec && context->ifspec->rundown) context->ifspec->rundown(context->user);
    }
}

// Detaches the contexts under the association lock and runs them down outside it, since a rundown
// waits on each context's call lock. Once ended is set, no new context joins.
void EndAssociation(Association& association, bool rundown) {
    std::vector<std::shared_ptr<ServerContext>> open;
    {
        std::lock_guard guard(association.lock);
        association.ended = true;
        for (auto& entry : association.contexts) open.push_back(entry.second);
        association.contexts.clear();
    }
    if (rundown) RunDown(open);
}

struct Server {
    std::mutex lock;
    std::condition_variable cv;
    int listenFd = -1;
    int lockFd = -1;
    std::unique_ptr<EndpointSocket> socket;  // while the endpoint is held
    std::u16string endpoint;
    std::vector<RPC_IF_HANDLE> interfaces;
    ServerLimits limits;
    bool listening = false;
    bool stopping = false;
    bool accepting = false;  // the accepting thread runs
    // The number of concurrent call slots, set by RpcServerListen within 1..1024.
    unsigned maxCalls = 20;
    unsigned activeCalls = 0;  // calls from their start until their answer is sent
    unsigned threads = 0;      // connection threads alive
    std::map<std::uint64_t, std::shared_ptr<Association>> associations;
    // Descriptors of the live connections, shut down when listening ends.
    std::set<int> connections;
    std::map<pid_t, unsigned> perProcess;  // connections of each client process
};

Server& TheServer() {
    static Server* server = new Server;  // outlives static destructors and detached threads
    return *server;
}

// Gives the endpoint up: the socket goes from the folder, and its lock from
// this process, so another server can take the endpoint. Called locked.
void ReleaseEndpoint(Server& s) {
    // The lock goes last: until it is closed no other server can take it and then unlink and
    // rebind the name.
    if (s.listenFd >= 0) ::close(s.listenFd);
    s.listenFd = -1;
    if (s.socket) ::unlinkat(s.socket->Dir(), s.socket->Name().c_str(), 0);
    s.socket.reset();
    if (s.lockFd >= 0) ::close(s.lockFd);
    s.lockFd = -1;
    s.endpoint.clear();
}

// Matches the exact major version and any minor version at least as high as the one asked, so a
// server with a newer minor serves older clients. The first registered match wins.
RPC_IF_HANDLE FindInterface(const std::uint8_t (&uuid)[16], std::uint16_t major,
                            std::uint16_t minor) {
    Server& s = TheServer();
    std::lock_guard guard(s.lock);
    for (RPC_IF_HANDLE ifspec : s.interfaces) {
        if (std::memcmp(ifspec->uuid, uuid, 16) == 0 && ifspec->versionMajor == major &&
            ifspec->versionMinor >= minor)
            return ifspec;
    }
    return nullptr;
}

// Decodes a request body, runs it and writes the response body.
void Serve(const std::uint8_t* body, std::size_t size, Association& association,
           std::vector<std::uint8_t>& response) {
    // A failure sends a body holding only the status; after a non-OK status the client reads
    // nothing more.
    auto fail = [&](RPC_STATUS status) {
        Writer w;
        w.U32(static_cast<std::uint32_t>(status));
        response = std::move(w.bytes);
    };
    Reader r(body, size);
    std::uint8_t uuid[16];
    std::uint16_t major = 0, minor = 0;
    std::uint32_t procedure = 0;
    // A request body holds the interface uuid, major, minor and procedure number, followed by the
    // [in] values in parameter order.
    if (!r.Raw(uuid, 16) || !r.U16(major) || !r.U16(minor) || !r.U32(procedure))
        return fail(RPC_X_BAD_STUB_DATA);
    RPC_IF_HANDLE ifspec = FindInterface(uuid, major, minor);
    if (!ifspec) return fail(RPC_S_UNKNOWN_IF);
    if (procedure >= ifspec->procedureCount || !ifspec->routines)
        return fail(RPC_S_PROCNUM_OUT_OF_RANGE);
    const RpcProcedure& proc = ifspec->procedures[procedure];
    // This check also protects the fixed arrays below from an interface that declares more
    // parameters.
    if (proc.paramCount > kMaxParams) return fail(RPC_S_PROCNUM_OUT_OF_RANGE);

    // Per-parameter storage that the args point into; it lives until the response is built.
    RpcArg args[kMaxParams] = {};
    std::u16string strings[kMaxParams];
    LONG longs[kMaxParams] = {};
    char16_t* arrays[kMaxParams] = {};
    void* contextValue = nullptr;
    std::shared_ptr<ServerContext> context;
    for (std::size_t i = 0; i < proc.paramCount; ++i) {
        RpcParam p = proc.params[i];
        if (IsContext(p)) {
            std::uint64_t id = 0;
            if (!r.U64(id)) return fail(RPC_X_BAD_STUB_DATA);
            if (id == 0) return fail(RPC_X_SS_IN_NULL_CONTEXT);
            if (context) return fail(RPC_X_BAD_STUB_DATA);  // one context per call
            {
                std::lock_guard guard(association.lock);
                auto it = association.contexts.find(id);
                // A context is found only within this association and only for the interface that
                // made it; anything else is a mismatch.
                if (it != association.contexts.end() && it->second->ifspec == ifspec)
                    context = it->second;
            }
            if (!context) return fail(RPC_X_SS_CONTEXT_MISMATCH);
        } else if (p == RpcParam::kStringIn) {
            if (!ReadString(r, strings[i])) return fail(RPC_X_BAD_STUB_DATA);
            args[i].text = strings[i].c_str();
        } else if (p == RpcParam::kLongIn) {
            std::uint32_t v = 0;
            if (!r.U32(v)) return fail(RPC_X_BAD_STUB_DATA);
            args[i].value = static_cast<LONG>(v);
        } else if (p == RpcParam::kLongOut) {
            // [out] longs get slots here for the routine to fill.
            args[i].count = &longs[i];
        } else {
            // The remaining kind, a wide array out, gets a pointer slot that the routine sets to
            // an array it allocated.
            args[i].array = &arrays[i];
        }
    }
    // Bytes left after the last [in] value make the request malformed.
    if (!r.AtEnd()) return fail(RPC_X_BAD_STUB_DATA);

    std::unique_lock<std::mutex> serial;
    if (context) {
        // Holds the context's call lock through the routine and the encoding of its [out] values,
        // so calls on one context, and its rundown, never overlap.
        serial = std::unique_lock(context->call);
        // Another call that finished while this one waited may have closed the context already.
        if (context->closed) return fail(RPC_X_SS_CONTEXT_MISMATCH);
        contextValue = context->user;
        for (std::size_t i = 0; i < proc.paramCount; ++i) {
            if (proc.params[i] == RpcParam::kContextIn) args[i].context = contextValue;
            if (proc.params[i] == RpcParam::kContextInOut) args[i].contextRef = &contextValue;
        }
    }
    // The routine's result is a LONG or a context pointer, as proc.result says.
    std::intptr_t result = ifspec->routines[procedure](args);

    Writer w;
    w.U32(RPC_S_OK);
    bool closedNow = false;
    bool unsendable = false;
    for (std::size_t i = 0; i < proc.paramCount; ++i) {
        RpcParam p = proc.params[i];
        if (p == RpcParam::kContextInOut) {
            // The routine closes an in-out context by setting it to null. The client then gets id
            // 0 back and frees its own side.
            closedNow = contextValue == nullptr;
            if (closedNow) {
                context->closed = true;
            } else {
                context->user = contextValue;
            }
            w.U64(closedNow ? 0 : context->id);
        } else if (p == RpcParam::kLongOut) {
            w.U32(static_cast<std::uint32_t>(longs[i]));
        } else if (p == RpcParam::kWideArrayOut) {
            // An array's length is the [out] long just before it. With no such long the length is
            // 0, and the array cannot be sent.
            LONG count = i > 0 && proc.params[i - 1] == RpcParam::kLongOut ? longs[i - 1] : 0;
            bool sendable =
                arrays[i] && count > 0 && static_cast<std::uint32_t>(count) <= kRpcMaxBody / 2;
            // An array that cannot go whole, or a count without its array,
            // must not reach the client as a success.
            if (!sendable && (arrays[i] || count != 0)) unsendable = true;
            w.U8(sendable ? 1 : 0);
            w.U32(sendable ? static_cast<std::uint32_t>(count) : 0);
            if (sendable) w.Units(arrays[i], static_cast<std::size_t>(count));
            // Every array is freed after copying, whether it was sent or not.
            if (arrays[i] && ifspec->free) ifspec->free(arrays[i]);
        }
    }
    // The context lock is released before the association lock is taken to drop a closed context.
    if (serial) serial.unlock();
    if (closedNow) {
        std::lock_guard guard(association.lock);
        association.contexts.erase(context->id);
    }
    // 8 bytes are kept back for the result, the largest being a context id, so the body stays
    // within kRpcMaxBody.
    if (unsendable || w.bytes.size() > kRpcMaxBody - 8) {
        // A context the routine made for this answer would never be known.
        if (proc.result == RpcResult::kContext && result != 0 && ifspec->rundown)
            ifspec->rundown(reinterpret_cast<void*>(result));
        return fail(RPC_S_OUT_OF_RESOURCES);
    }
    if (proc.result == RpcResult::kLong) {
        w.U32(static_cast<std::uint32_t>(static_cast<LONG>(result)));
    } else if (proc.result == RpcResult::kContext) {
        std::uint64_t id = 0;
        if (result != 0) {
            auto made = std::make_shared<ServerContext>();
            made->user = reinterpret_cast<void*>(result);
            made->ifspec = ifspec;
            // ended is read under the association lock, so a new context is either registered
            // before EndAssociation collects the contexts, or run down here; it is never lost.
            bool ended;
            {
                std::lock_guard guard(association.lock);
                ended = association.ended;
                if (!ended) {
                    // Ids are drawn until one is unique within the association.
                    do {
                        made->id = RandomId();
                    } while (association.contexts.count(made->id));
                    association.contexts[made->id] = made;
                    id = made->id;
                }
            }
            // The client is gone already: the new context goes at once.
            if (ended) RunDown({made});
        }
        w.U64(id);
    }
    response = std::move(w.bytes);
}

// Takes one of the call slots; false when the server stops.
bool EnterCall() {
    Server& s = TheServer();
    std::unique_lock guard(s.lock);
    // Blocks while all maxCalls slots are taken; stopping wakes every waiter and refuses the slot.
    s.cv.wait(guard, [&] { return s.stopping || s.activeCalls < s.maxCalls; });
    if (s.stopping) return false;
    ++s.activeCalls;
    return true;
}

void LeaveCall() {
    Server& s = TheServer();
    std::lock_guard guard(s.lock);
    --s.activeCalls;
    s.cv.notify_all();
}

void SendAck(int fd, RPC_STATUS status, std::uint64_t association) {
    Writer w;
    w.U32(static_cast<std::uint32_t>(status));
    w.U64(association);
    // The send of an ack is bounded by kServerSendTime.
    SendFrame(fd, kAck, w.bytes, After(kServerSendTime));
}

void ServeConnection(int fd, pid_t pid) {
    Server& s = TheServer();
    std::chrono::milliseconds frameTime;
    {
        std::lock_guard guard(s.lock);
        frameTime = std::chrono::milliseconds(s.limits.frameMilliseconds);
    }
    std::uint16_t type = 0;
    std::vector<std::uint8_t> body;
    // The first frame decides the connection's role. It is read within the frame time and with a
    // body of at most kHeader bytes.
    bool ok = RecvFrame(fd, type, body, After(frameTime), kHeader) == Io::kOk;
    // An empty presence hello creates the association, which lives until this connection ends.
    if (ok && type == kPresenceHello && body.empty()) {
        auto association = std::make_shared<Association>();
        association->pid = pid;
        {
            std::lock_guard guard(s.lock);
            do {
                association->id = RandomId();
            } while (s.associations.count(association->id));
            s.associations[association->id] = association;
        }
        SendAck(fd, RPC_S_OK, association->id);
        // The client never sends on this connection: whatever ends the wait
        // (its end, or anything it sends) ends the association.
        std::uint8_t byte;
        RecvAll(fd, &byte, 1, std::nullopt);
        bool rundown;
        {
            std::lock_guard guard(s.lock);
            s.associations.erase(association->id);
            // When listening stops, WaitListen ends the associations itself, without rundown.
            rundown = !s.stopping;
        }
        EndAssociation(*association, rundown);
    } else if (ok && type == kCallHello) {
        Reader r(body.data(), body.size());
        std::uint64_t id = 0;
        std::shared_ptr<Association> association;
        if (r.U64(id) && r.AtEnd()) {
            std::lock_guard guard(s.lock);
            auto it = s.associations.find(id);
            // A call connection joins an association only from the process that opened that
            // association's presence connection.
            if (it != s.associations.end() && it->second->pid == pid) association = it->second;
        }
        // A refused call hello gets the failure status, and the connection then closes.
        SendAck(fd, association ? RPC_S_OK : RPC_S_CALL_FAILED_DNE, 0);
        while (association) {
            // Between requests the wait has no deadline; once a frame starts, the rest of it must
            // arrive within the frame time.
            if (RecvFrame(fd, type, body, std::nullopt, kMaxRequest, frameTime) != Io::kOk ||
                type != kRequest)
                break;
            std::vector<std::uint8_t> response;
            // While stopping, each further request is answered with RPC_S_SERVER_UNAVAILABLE
            // instead of being run.
            if (!EnterCall()) {
                Writer w;
                w.U32(RPC_S_SERVER_UNAVAILABLE);
                if (SendFrame(fd, kResponse, w.bytes, After(kServerSendTime)) != Io::kOk) break;
                continue;
            }
            // A call lasts until its answer is sent: the end of listening
            // waits for that, not only for the manager routine.
            Serve(body.data(), body.size(), *association, response);
            Io sent = SendFrame(fd, kResponse, response, After(kServerSendTime));
            LeaveCall();
            if (sent != Io::kOk) break;
        }
    }
    // The bookkeeping is undone under the server lock; the drop in the thread count lets
    // WaitListen go on.
    std::lock_guard guard(s.lock);
    s.connections.erase(fd);
    auto held = s.perProcess.find(pid);
    if (held != s.perProcess.end() && --held->second == 0) s.perProcess.erase(held);
    ::close(fd);
    --s.threads;
    s.cv.notify_all();
}

// Runs on its own thread until stopping. stopping is checked under the lock after every accept, so
// no connection thread starts once a stop has been seen.
void AcceptLoop(int listenFd) {
    Server& s = TheServer();
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        pid_t pid = 0;
        // pid is the peer's process id, which the per-process connection count is kept by.
        bool allowed = fd >= 0 && PeerAllowed(fd, &pid);
        std::unique_lock guard(s.lock);
        if (s.stopping) {
            if (fd >= 0) ::close(fd);
            break;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: wait a little rather than spin.
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // One client process cannot take the room of all the others.
        auto held = s.perProcess.find(pid);
        unsigned ofProcess = held == s.perProcess.end() ? 0 : held->second;
        // Refused connections are closed without a word, and the client sees its hello fail.
        if (!allowed || s.connections.size() >= kMaxConnections ||
            ofProcess >= s.limits.connectionsPerProcess) {
            ::close(fd);
            continue;
        }
        // std::thread throws when no thread can be made; the counts are then rolled back and the
        // connection closed.
        try {
            s.connections.insert(fd);
            ++s.perProcess[pid];
            ++s.threads;
            std::thread(ServeConnection, fd, pid).detach();
        } catch (const std::exception&) {
            s.connections.erase(fd);
            if (--s.perProcess[pid] == 0) s.perProcess.erase(pid);
            --s.threads;
            ::close(fd);
        }
    }
    std::lock_guard guard(s.lock);
    s.accepting = false;
    s.cv.notify_all();
}

// Waits for the end of listening and closes everything. Called without the
// lock.
RPC_STATUS WaitListen() {
    Server& s = TheServer();
    std::unique_lock guard(s.lock);
    if (!s.listening) return RPC_S_NOT_LISTENING;
    // Waits for RpcMgmtStopServerListening to set stopping and for the accepting thread to leave.
    s.cv.wait(guard, [&] { return s.stopping && !s.accepting; });
    // A stop has usually released the endpoint already; releasing again only clears fields that
    // are already cleared.
    ReleaseEndpoint(s);
    // Calls in progress may finish and send their answers, for a while.
    bool finished = s.cv.wait_for(guard, std::chrono::milliseconds(s.limits.stopWaitMilliseconds),
                                  [&] { return s.activeCalls == 0; });
    // Idle connections wait for their next frame, and the connections of
    // calls still running would wait for their answers: end them all (no
    // rundown: the server is going away), so that every client hears.
    for (int fd : s.connections) ::shutdown(fd, SHUT_RDWR);
    // Waits only for the threads that are not inside a call. A call still running past the wait
    // keeps its thread, which exits once its send fails on the shut connection.
    s.cv.wait(guard, [&] { return s.threads <= s.activeCalls; });
    std::vector<std::shared_ptr<Association>> left;
    for (auto& entry : s.associations) left.push_back(entry.second);
    s.associations.clear();
    s.listening = false;
    s.stopping = false;
    guard.unlock();
    for (auto& association : left) EndAssociation(*association, false);
    // RPC_S_CALL_IN_PROGRESS reports that calls were still running when the wait gave up.
    return finished ? RPC_S_OK : RPC_S_CALL_IN_PROGRESS;
}

// ============================== client ========================================

thread_local RPC_STATUS t_callStatus = RPC_S_OK;

// One client association with a server: its presence connection and the
// idle call connections.
class ClientAssociation {
  public:
    explicit ClientAssociation(std::u16string endpoint) : endpoint_(std::move(endpoint)) {}
    ~ClientAssociation() {
        for (int fd : idle_) ::close(fd);
        if (presence_ >= 0) ::close(presence_);
    }
    ClientAssociation(const ClientAssociation&) = delete;
    ClientAssociation& operator=(const ClientAssociation&) = delete;

    // Opens the presence connection once; false when no server answers.
    bool Open() {
        std::lock_guard guard(lock_);
        // Opened once; later calls reuse it even after the server is gone, and Broken tells them
        // so.
        if (presence_ >= 0) return true;
        if (!socket_.Open(endpoint_, false)) return false;
        auto deadline = After(std::chrono::milliseconds(kConnectTime));
        int fd = Connect(socket_.Address(), socket_.Size(), deadline);
        if (fd < 0) return false;
        // The ack of the presence hello carries the association id that later call connections
        // present.
        if (!Hello(fd, kPresenceHello, {}, id_, deadline)) {
            ::close(fd);
            return false;
        }
        presence_ = fd;
        return true;
    }

    // Whether the server has gone (the presence connection ended).
    bool Broken() {
        std::lock_guard guard(lock_);
        if (presence_ < 0) return true;
        pollfd p{presence_, POLLIN | POLLRDHUP, 0};
        // Any event, whether data, a hang-up or an error, means gone, since the server never sends
        // on this connection after its ack.
        return ::poll(&p, 1, 0) != 0;
    }

    // An idle call connection, or a new one; -1 when none can be had.
    int TakeConnection(bool& pooled, const Deadline& deadline) {
        {
            std::lock_guard guard(lock_);
            if (!idle_.empty()) {
                int fd = idle_.back();
                idle_.pop_back();
                pooled = true;
                return fd;
            }
        }
        pooled = false;
        // Connecting takes at most kConnectTime, even under a longer call timeout.
        auto connectBy =
            std::min(*deadline, Clock::now() + std::chrono::milliseconds(kConnectTime));
        int fd = Connect(socket_.Address(), socket_.Size(), connectBy);
        if (fd < 0) return -1;
        Writer w;
        w.U64(id_);
        std::uint64_t ignored = 0;
        // The ack of a call hello carries no id of use.
        if (!Hello(fd, kCallHello, w.bytes, ignored, connectBy)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void GiveBack(int fd) {
        std::lock_guard guard(lock_);
        // Connections come back only after a complete response, so a pooled connection is never
        // partway through a frame.
        idle_.push_back(fd);
    }

  private:
    const std::u16string endpoint_;
    std::mutex lock_;
    EndpointSocket socket_;  // its address is read only once the presence is open
    int presence_ = -1;
    std::uint64_t id_ = 0;
    // Used last in, first out: the connection given back most recently is taken first.
    std::vector<int> idle_;
};

// What a binding handle points at. Its association is replaced when the server it had is gone.
struct Binding {
    std::u16string endpoint;
    DWORD timeout = kRpcDefaultCallTimeout;
    std::shared_ptr<ClientAssociation> association;
};

// A client context handle: the association its server context lives in, its id there, and the
// timeout of the call that made it.
struct ClientContext {
    std::shared_ptr<ClientAssociation> association;
    std::uint64_t id = 0;
    DWORD timeout = kRpcDefaultCallTimeout;
};

// The live bindings and client contexts, so that a stale pointer is refused
// instead of followed.
struct ClientTables {
    std::mutex lock;
    std::set<Binding*> bindings;
    std::set<ClientContext*> contexts;
};

ClientTables& Client() {
    static ClientTables* tables = new ClientTables;  // outlives static destructors
    return *tables;
}

// The binding's association, opened (a new one when the server it had is
// gone); null when no server answers.
std::shared_ptr<ClientAssociation> OpenBinding(RPC_BINDING_HANDLE handle, DWORD* timeout,
                                               RPC_STATUS& status) {
    auto* binding = static_cast<Binding*>(handle);
    std::shared_ptr<ClientAssociation> association;
    std::u16string endpoint;
    {
        std::lock_guard guard(Client().lock);
        if (!Client().bindings.count(binding)) {
            status = RPC_S_INVALID_BINDING;
            return nullptr;
        }
        association = binding->association;
        endpoint = binding->endpoint;
        if (timeout) *timeout = binding->timeout;
    }
    // A broken association is replaced by a fresh one; contexts made on the old one keep pointing
    // at the old one.
    if (association && !association->Broken()) return association;
    auto fresh = std::make_shared<ClientAssociation>(endpoint);
    if (!fresh->Open()) {
        status = RPC_S_SERVER_UNAVAILABLE;
        return nullptr;
    }
    std::lock_guard guard(Client().lock);
    // The binding may have been freed during the connect; the fresh association is then returned
    // for this call but not stored.
    if (Client().bindings.count(binding)) binding->association = fresh;
    return fresh;
}

void FreeClientContext(ClientContext* context) {
    {
        std::lock_guard guard(Client().lock);
        // Only a registered context is deleted, so a second free, or a pointer that was never
        // handed out, does nothing.
        if (!Client().contexts.erase(context)) return;
    }
    delete context;
}

// Clears what a failed call hands back.
void ClearOutputs(const RpcProcedure& proc, RpcArg* args, std::intptr_t* result) {
    // Zeroes the [out] longs, the array pointers and the result, wherever the caller gave a place
    // for them.
    for (std::size_t i = 0; i < proc.paramCount; ++i) {
        if (proc.params[i] == RpcParam::kLongOut && args[i].count) *args[i].count = 0;
        if (proc.params[i] == RpcParam::kWideArrayOut && args[i].array) *args[i].array = nullptr;
    }
    if (result) *result = 0;
}

// Fills the [out] counts from a response and collects its arrays (handed
// out by the caller once the whole response has been read); false when it
// is malformed. A context result comes back as its id in `value`.
bool ReadOutputs(Reader& r, const RpcProcedure& proc, RPC_IF_HANDLE ifspec, RpcArg* args,
                 std::uint64_t& contextOut, std::intptr_t& value,
                 std::vector<std::unique_ptr<char16_t, void (*)(void*)>>& arrays) {
    LONG lastCount = 0;
    for (std::size_t i = 0; i < proc.paramCount; ++i) {
        RpcParam p = proc.params[i];
        if (p == RpcParam::kContextInOut) {
            if (!r.U64(contextOut)) return false;
        } else if (p == RpcParam::kLongOut) {
            std::uint32_t v = 0;
            if (!r.U32(v)) return false;
            // lastCount pairs this long with an array that directly follows it, as the server
            // does.
            lastCount = static_cast<LONG>(v);
            *args[i].count = lastCount;
        } else if (p == RpcParam::kWideArrayOut) {
            std::uint8_t present = 0;
            std::uint32_t count = 0;
            if (!r.U8(present) || !r.U32(count) || present > 1) return false;
            if (!present) {
                // A count without its array is no answer.
                if (count != 0 || lastCount != 0) return false;
                arrays.emplace_back(nullptr, ifspec->free);
                continue;
            }
            // A present array must be nonempty and exactly as long as the count just read; for
            // example, a count of 3 with 3 units.
            if (count == 0 || static_cast<LONG>(count) != lastCount || count > kRpcMaxBody / 2)
                return false;
            std::u16string units;
            if (!r.Units(units, count)) return false;
            // Allocated with the interface's allocator, so the caller releases it with the
            // interface's free.
            auto* block = static_cast<char16_t*>(ifspec->allocate(count * sizeof(char16_t)));
            if (!block) return false;
            std::memcpy(block, units.data(), count * sizeof(char16_t));
            arrays.emplace_back(block, ifspec->free);
        }
    }
    if (proc.result == RpcResult::kLong) {
        std::uint32_t v = 0;
        if (!r.U32(v)) return false;
        value = static_cast<LONG>(v);
    } else if (proc.result == RpcResult::kContext) {
        std::uint64_t id = 0;
        if (!r.U64(id)) return false;
        value = static_cast<std::intptr_t>(id);  // turned into a client context by the caller
    }
    return r.AtEnd();
}

using Arrays = std::vector<std::unique_ptr<char16_t, void (*)(void*)>>;

// The served status of a response and, on RPC_S_OK, its [out] parameters.
RPC_STATUS ReadResponse(const std::vector<std::uint8_t>& response, const RpcProcedure& proc,
                        RPC_IF_HANDLE ifspec, RpcArg* args, std::uint64_t& contextOut,
                        std::intptr_t& value, Arrays& arrays) {
    Reader r(response.data(), response.size());
    std::uint32_t served = 0;
    if (!r.U32(served)) return RPC_X_BAD_STUB_DATA;
    // A non-OK served status becomes the call's own status.
    if (served != RPC_S_OK) return static_cast<RPC_STATUS>(served);
    return ReadOutputs(r, proc, ifspec, args, contextOut, value, arrays) ? RPC_S_OK
                                                                         : RPC_X_BAD_STUB_DATA;
}

// One round trip on a call connection; RPC_S_OK with the response body.
RPC_STATUS RoundTrip(ClientAssociation& association, const std::vector<std::uint8_t>& request,
                     DWORD timeout, std::vector<std::uint8_t>& response) {
    Deadline deadline = After(std::chrono::milliseconds(timeout));
    // At most two attempts; the second comes only after a pooled connection that the server had
    // closed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool pooled = false;
        int fd = association.TakeConnection(pooled, deadline);
        if (fd < 0) return RPC_S_SERVER_UNAVAILABLE;
        // The request already carries its header, so it goes out as raw bytes.
        Io io = SendAll(fd, request.data(), request.size(), deadline);
        std::uint16_t type = 0;
        bool answered = false;
        if (io == Io::kOk) {
            io = RecvFrame(fd, type, response, deadline);
            answered = io == Io::kOk;
        }
        if (answered && type == kResponse) {
            association.GiveBack(fd);
            return RPC_S_OK;
        }
        ::close(fd);
        // A frame of any other type is a protocol error and is not retried.
        if (answered) return RPC_S_PROTOCOL_ERROR;
        // A timeout is not retried, since the server may already have taken the request.
        if (io == Io::kTimeout) return RPC_S_CALL_TIMEOUT;
        // A kept connection that the server had closed: try once more on a
        // new one (the request was not taken).
        if (io == Io::kEof && pooled && attempt == 0 && !association.Broken()) continue;
        return RPC_S_CALL_FAILED;
    }
    return RPC_S_CALL_FAILED;
}

RPC_STATUS Call(RPC_BINDING_HANDLE binding, RPC_IF_HANDLE ifspec, std::uint32_t procedure,
                RpcArg* args, std::intptr_t* result) {
    // Without allocate and free no arrays could be handed out, so such an interface is refused
    // before anything is sent.
    if (!ifspec || procedure >= ifspec->procedureCount || !ifspec->allocate || !ifspec->free)
        return RPC_S_INVALID_ARG;
    const RpcProcedure& proc = ifspec->procedures[procedure];
    if (proc.paramCount > kMaxParams) return RPC_S_INVALID_ARG;
    // Cleared first, so any early return hands back zeros.
    ClearOutputs(proc, args, result);

    // The target: the call's context handle, else the binding.
    std::shared_ptr<ClientAssociation> association;
    ClientContext* context = nullptr;
    DWORD timeout = kRpcDefaultCallTimeout;
    Writer w;
    w.U32(kMagic);  // header first; its length is patched below
    w.U16(kRequest);
    w.U16(0);
    w.U32(0);
    w.U32(0);
    w.Raw(ifspec->uuid, 16);
    w.U16(ifspec->versionMajor);
    w.U16(ifspec->versionMinor);
    w.U32(procedure);
    for (std::size_t i = 0; i < proc.paramCount; ++i) {
        RpcParam p = proc.params[i];
        if (IsContext(p)) {
            void* handle = p == RpcParam::kContextIn
                               ? args[i].context
                               : (args[i].contextRef ? *args[i].contextRef : nullptr);
            if (p == RpcParam::kContextInOut && !args[i].contextRef) return RPC_X_NULL_REF_POINTER;
            if (!handle) return RPC_X_SS_IN_NULL_CONTEXT;
            // A second context parameter is refused, as the server also does.
            if (context) return RPC_S_INVALID_ARG;
            std::lock_guard guard(Client().lock);
            context = static_cast<ClientContext*>(handle);
            // A pointer that is not a registered context is refused rather than followed.
            if (!Client().contexts.count(context)) return RPC_X_SS_CONTEXT_MISMATCH;
            association = context->association;
            timeout = context->timeout;
            w.U64(context->id);
        } else if (p == RpcParam::kStringIn) {
            if (!args[i].text) return RPC_X_NULL_REF_POINTER;
            std::size_t n = 0;
            while (args[i].text[n] && n < kRpcMaxString) ++n;
            if (n >= kRpcMaxString) return RPC_S_INVALID_ARG;
            // Sent with its terminator, so "ab" goes out as count 3.
            w.U32(static_cast<std::uint32_t>(n + 1));
            w.Units(args[i].text, n + 1);
        } else if (p == RpcParam::kLongIn) {
            w.U32(static_cast<std::uint32_t>(args[i].value));
        } else if ((p == RpcParam::kLongOut && !args[i].count) ||
                   (p == RpcParam::kWideArrayOut && !args[i].array)) {
            return RPC_X_NULL_REF_POINTER;
        }
    }
    if (w.bytes.size() - kHeader > kRpcMaxBody) return RPC_S_INVALID_ARG;
    std::uint32_t length = static_cast<std::uint32_t>(w.bytes.size() - kHeader);
    // Patches the body length into bytes 8 to 11 of the header.
    for (int i = 0; i < 4; ++i) w.bytes[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));

    RPC_STATUS status = RPC_S_OK;
    // A context's association takes precedence over the binding: the call goes to the server that
    // made the context and fails if that server is gone.
    if (!context) {
        association = OpenBinding(binding, &timeout, status);
        if (!association) return status;
    } else if (association->Broken()) {
        status = RPC_S_CALL_FAILED;
    }
    std::vector<std::uint8_t> response;
    if (status == RPC_S_OK) status = RoundTrip(*association, w.bytes, timeout, response);
    std::uint64_t contextOut = 0;
    std::intptr_t value = 0;
    Arrays arrays;
    if (status == RPC_S_OK)
        status = ReadResponse(response, proc, ifspec, args, contextOut, value, arrays);
    bool hasInOut = false;
    for (std::size_t i = 0; i < proc.paramCount; ++i) {
        if (proc.params[i] == RpcParam::kContextInOut) hasInOut = true;
    }
    if (status != RPC_S_OK) {
        ClearOutputs(proc, args, result);
        // The server closed the context, does not know it, or is gone; it
        // runs down what it still has when the association ends.
        if (hasInOut && context) {
            for (std::size_t i = 0; i < proc.paramCount; ++i) {
                if (proc.params[i] == RpcParam::kContextInOut) *args[i].contextRef = nullptr;
            }
            FreeClientContext(context);
        }
        return status;
    }
    std::size_t arrayIndex = 0;
    for (std::size_t i = 0; i < proc.paramCount; ++i) {
        RpcParam p = proc.params[i];
        // An id of 0 coming back means the server closed the context, so the client frees its side
        // and nulls the caller's handle.
        if (p == RpcParam::kContextInOut && contextOut == 0) {
            *args[i].contextRef = nullptr;
            FreeClientContext(context);
        } else if (p == RpcParam::kWideArrayOut) {
            *args[i].array = arrays[arrayIndex++].release();
        }
    }
    // A new context id becomes a registered ClientContext on the same association, and its pointer
    // becomes the result.
    if (proc.result == RpcResult::kContext && value != 0) {
        auto made = std::make_unique<ClientContext>();
        made->association = association;
        made->id = static_cast<std::uint64_t>(value);
        made->timeout = timeout;
        std::lock_guard guard(Client().lock);
        Client().contexts.insert(made.get());
        value = reinterpret_cast<std::intptr_t>(made.release());
    }
    if (result) *result = value;
    return RPC_S_OK;
}

// True for a non-null, nonempty endpoint of at most kMaxEndpoint units.
bool ValidEndpoint(const char16_t* endpoint) {
    if (!endpoint || !*endpoint) return false;
    std::size_t n = 0;
    while (endpoint[n]) {
        if (++n > kMaxEndpoint) return false;
    }
    return true;
}

}  // namespace

// Serves one whole request frame in a throwaway association of this process, then runs down any
// context it made.
void ServeFrameForTest(const std::uint8_t* data, std::size_t size,
                       std::vector<std::uint8_t>& response) {
    response.clear();
    std::uint16_t type = 0;
    std::uint32_t length = 0;
    if (size < kHeader || !ParseHeader(data, type, length) || type != kRequest ||
        length != size - kHeader)
        return;
    Association association;
    association.pid = ::getpid();
    Serve(data + kHeader, length, association, response);
    EndAssociation(association, true);
}

}  // namespace platform::rpc

using namespace platform::rpc;

// ---- client calls ------------------------------------------------------------

RPC_STATUS RpcStringBindingComposeW(RPC_WSTR objectUuid, RPC_WSTR protseq, RPC_WSTR networkAddress,
                                    RPC_WSTR endpoint, RPC_WSTR options, RPC_WSTR* stringBinding) {
    if (!stringBinding) return RPC_S_INVALID_ARG;
    *stringBinding = nullptr;
    // Only a local endpoint binding is made: the object uuid, network address and options must be
    // absent or empty.
    if ((objectUuid && *objectUuid) || (networkAddress && *networkAddress) || (options && *options))
        return RPC_S_INVALID_STRING_BINDING;
    if (!protseq || std::u16string_view(protseq) != u"ncalrpc") return RPC_S_PROTSEQ_NOT_SUPPORTED;
    if (!ValidEndpoint(endpoint)) return RPC_S_INVALID_ENDPOINT_FORMAT;
    std::u16string text = u"ncalrpc:[";
    for (const char16_t* c = endpoint; *c; ++c) {
        // The characters that end or split the endpoint part are escaped.
        if (*c == u']' || *c == u',' || *c == u'\\') text += u'\\';
        text += *c;
    }
    text += u']';
    // Allocated with new[], which RpcStringFreeW releases.
    auto* out = new (std::nothrow) char16_t[text.size() + 1];
    if (!out) return RPC_S_OUT_OF_MEMORY;
    std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
    *stringBinding = out;
    return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* string) {
    if (!string) return RPC_S_INVALID_ARG;
    delete[] * string;
    *string = nullptr;
    return RPC_S_OK;
}

RPC_STATUS RpcBindingFromStringBindingW(RPC_WSTR stringBinding, RPC_BINDING_HANDLE* binding) {
    if (!binding) return RPC_S_INVALID_ARG;
    *binding = nullptr;
    if (!stringBinding) return RPC_S_INVALID_STRING_BINDING;
    std::u16string_view text(stringBinding);
    constexpr std::u16string_view kPrefix = u"ncalrpc:[";
    // An '@' before the '[' marks an object UUID prefix, which is refused.
    if (text.find(u'@') != std::u16string_view::npos && text.find(u'@') < text.find(u'['))
        return RPC_S_INVALID_STRING_BINDING;  // an object UUID
    // Any other form is refused: another protocol is not supported, and ncalrpc followed by a
    // network address is an invalid address.
    if (text.substr(0, kPrefix.size()) != kPrefix) {
        std::size_t colon = text.find(u':');
        if (colon == std::u16string_view::npos) return RPC_S_INVALID_STRING_BINDING;
        if (text.substr(0, colon) != u"ncalrpc") return RPC_S_PROTSEQ_NOT_SUPPORTED;
        return RPC_S_INVALID_NET_ADDR;
    }
    std::u16string endpoint;
    std::size_t i = kPrefix.size();
    bool closed = false;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        // A backslash takes the next character as it stands, undoing the escapes of
        // RpcStringBindingComposeW.
        if (c == u'\\' && i + 1 < text.size()) {
            endpoint += text[++i];
        } else if (c == u']') {
            closed = true;
            break;
        } else if (c == u',') {
            return RPC_S_INVALID_STRING_BINDING;  // options
        } else {
            endpoint += c;
        }
    }
    // The ']' must be the last character.
    if (!closed || i + 1 != text.size()) return RPC_S_INVALID_STRING_BINDING;
    if (!ValidEndpoint(endpoint.c_str())) return RPC_S_INVALID_ENDPOINT_FORMAT;
    try {
        auto made = std::make_unique<Binding>();
        made->endpoint = std::move(endpoint);
        std::lock_guard guard(Client().lock);
        // Registered, so later calls can refuse a freed or foreign handle.
        Client().bindings.insert(made.get());
        *binding = made.release();
    } catch (const std::bad_alloc&) {
        return RPC_S_OUT_OF_MEMORY;
    }
    return RPC_S_OK;
}

RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding) {
    if (!binding) return RPC_S_INVALID_ARG;
    auto* b = static_cast<Binding*>(*binding);
    {
        std::lock_guard guard(Client().lock);
        // An unknown or already freed binding is refused and nothing is deleted.
        if (!Client().bindings.erase(b)) return RPC_S_INVALID_BINDING;
    }
    delete b;
    *binding = nullptr;
    return RPC_S_OK;
}

RPC_STATUS RpcBindingSetCallTimeout(RPC_BINDING_HANDLE binding, DWORD milliseconds) {
    std::lock_guard guard(Client().lock);
    auto* b = static_cast<Binding*>(binding);
    if (!Client().bindings.count(b)) return RPC_S_INVALID_BINDING;
    b->timeout = milliseconds;
    return RPC_S_OK;
}

// Listening here means a presence connection can be had; any failure other than a bad binding
// reads as not listening.
RPC_STATUS RpcMgmtIsServerListening(RPC_BINDING_HANDLE binding) {
    RPC_STATUS status = RPC_S_OK;
    try {
        if (OpenBinding(binding, nullptr, status)) return RPC_S_OK;
    } catch (const std::exception&) {
        return RPC_S_OUT_OF_RESOURCES;
    }
    return status == RPC_S_INVALID_BINDING ? status : RPC_S_NOT_LISTENING;
}

// Frees only the client side; the server's context runs down when the association ends.
void RpcSsDestroyClientContext(void** contextHandle) {
    if (!contextHandle || !*contextHandle) return;
    FreeClientContext(static_cast<ClientContext*>(*contextHandle));
    *contextHandle = nullptr;
}

RPC_STATUS RpcExceptionCode() {
    return t_callStatus;
}

// Exceptions, such as failed allocations, become RPC_S_OUT_OF_RESOURCES; the status is also kept
// per thread for RpcExceptionCode.
RPC_STATUS RpcClientCall(RPC_BINDING_HANDLE binding, RPC_IF_HANDLE ifspec, std::uint32_t procedure,
                         RpcArg* args, std::intptr_t* result) {
    RPC_STATUS status;
    try {
        status = Call(binding, ifspec, procedure, args, result);
    } catch (const std::exception&) {
        status = RPC_S_OUT_OF_RESOURCES;
    }
    t_callStatus = status;
    return status;
}

// ---- server calls ------------------------------------------------------------

RPC_STATUS RpcServerUseProtseqEpW(RPC_WSTR protseq, unsigned, RPC_WSTR endpoint, void*) {
    if (!protseq || std::u16string_view(protseq) != u"ncalrpc") return RPC_S_PROTSEQ_NOT_SUPPORTED;
    if (!ValidEndpoint(endpoint)) return RPC_S_INVALID_ENDPOINT_FORMAT;
    Server& s = TheServer();
    std::lock_guard guard(s.lock);
    // One endpoint per process: asking for the same endpoint again succeeds, and asking for
    // another is a duplicate.
    if (s.listenFd >= 0) return s.endpoint == endpoint ? RPC_S_OK : RPC_S_DUPLICATE_ENDPOINT;
    auto socket = std::make_unique<EndpointSocket>();
    if (!socket->Open(endpoint, true)) return RPC_S_OUT_OF_RESOURCES;
    // Whoever holds the lock owns the socket file; a file left by a server
    // that died is replaced.
    const std::string lockName = socket->Name() + ".lock";
    int lockFd =
        ::openat(socket->Dir(), lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return RPC_S_OUT_OF_RESOURCES;
    // A nonblocking whole-file OFD write lock; failing to get it means a live server holds the
    // endpoint.
    if (platform::RangeLock(lockFd, F_OFD_SETLK, F_WRLCK, 0) != 0) {
        ::close(lockFd);
        return RPC_S_DUPLICATE_ENDPOINT;
    }
    ::unlinkat(socket->Dir(), socket->Name().c_str(), 0);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&socket->Address()), socket->Size()) != 0 ||
        ::listen(fd, 128) != 0) {
        // errno is read before close can change it.
        RPC_STATUS status = errno == EADDRINUSE ? RPC_S_DUPLICATE_ENDPOINT : RPC_S_OUT_OF_RESOURCES;
        if (fd >= 0) ::close(fd);
        ::close(lockFd);
        return status;
    }
    s.listenFd = fd;
    s.lockFd = lockFd;
    s.socket = std::move(socket);
    s.endpoint = endpoint;
    return RPC_S_OK;
}

RPC_STATUS RpcServerRegisterIf(RPC_IF_HANDLE ifspec, void*, void*) {
    if (!ifspec || !ifspec->routines || !ifspec->procedures) return RPC_S_INVALID_ARG;
    Server& s = TheServer();
    std::lock_guard guard(s.lock);
    for (RPC_IF_HANDLE known : s.interfaces) {
        // Registering the same interface twice is accepted; a different one with the same uuid and
        // major version is refused.
        if (known == ifspec) return RPC_S_OK;
        if (std::memcmp(known->uuid, ifspec->uuid, 16) == 0 &&
            known->versionMajor == ifspec->versionMajor)
            return RPC_S_ALREADY_REGISTERED;
    }
    s.interfaces.push_back(ifspec);
    return RPC_S_OK;
}

RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE ifspec, void*, unsigned) {
    Server& s = TheServer();
    std::lock_guard guard(s.lock);
    // A null interface removes every registered interface.
    if (!ifspec) {
        s.interfaces.clear();
        return RPC_S_OK;
    }
    for (auto it = s.interfaces.begin(); it != s.interfaces.end(); ++it) {
        if (*it == ifspec) {
            s.interfaces.erase(it);
            return RPC_S_OK;
        }
    }
    return RPC_S_UNKNOWN_IF;
}

RPC_STATUS RpcServerListen(unsigned, unsigned maxCalls, unsigned dontWait) {
    Server& s = TheServer();
    {
        std::lock_guard guard(s.lock);
        if (s.listening) return RPC_S_ALREADY_LISTENING;
        if (s.listenFd < 0) return RPC_S_NO_PROTSEQS_REGISTERED;
        // 0 becomes a single call slot, and anything above 1024 is capped at 1024.
        s.maxCalls = maxCalls == 0 ? 1 : std::min(maxCalls, 1024u);
        try {
            s.accepting = true;
            // The thread gets the descriptor by value and leaves its loop once it sees stopping.
            std::thread(AcceptLoop, s.listenFd).detach();
        } catch (const std::exception&) {
            s.accepting = false;
            return RPC_S_OUT_OF_RESOURCES;
        }
        s.listening = true;
        s.stopping = false;
    }
    // With dontWait the call returns at once, and the caller waits later through
    // RpcMgmtWaitServerListen.
    return dontWait ? RPC_S_OK : WaitListen();
}

RPC_STATUS RpcMgmtStopServerListening(RPC_BINDING_HANDLE binding) {
    if (binding) return RPC_S_INVALID_BINDING;  // only this process's server
    Server& s = TheServer();
    std::unique_lock guard(s.lock);
    if (!s.listening) return RPC_S_NOT_LISTENING;
    // A second stop only waits for the accepting thread.
    if (!s.stopping) {
        s.stopping = true;
        if (s.listenFd >= 0) ::shutdown(s.listenFd, SHUT_RDWR);  // wakes the accepting thread
        s.cv.notify_all();
    }
    // The endpoint is free when this returns, while calls in progress may
    // still be finishing.
    s.cv.wait(guard, [&] { return !s.accepting; });
    ReleaseEndpoint(s);
    return RPC_S_OK;
}

RPC_STATUS RpcMgmtWaitServerListen() {
    return WaitListen();
}

namespace platform::rpc {

void SetServerLimits(const ServerLimits& limits) {
    Server& s = TheServer();
    std::lock_guard guard(s.lock);
    s.limits = limits;
    // At least one connection per process, so that a client can connect at all.
    if (s.limits.connectionsPerProcess == 0) s.limits.connectionsPerProcess = 1;
}

ServerLimits GetServerLimits() {
    Server& s = TheServer();
    std::lock_guard guard(s.lock);
    return s.limits;
}

// Decodes a response as Call does but without a connection; a context result comes back as its raw
// id.
RPC_STATUS ReadResponseForTest(RPC_IF_HANDLE ifspec, std::uint32_t procedure,
                               const std::vector<std::uint8_t>& response, RpcArg* args,
                               std::intptr_t* result) {
    if (!ifspec || procedure >= ifspec->procedureCount) return RPC_S_INVALID_ARG;
    const RpcProcedure& proc = ifspec->procedures[procedure];
    ClearOutputs(proc, args, result);
    std::uint64_t contextOut = 0;
    std::intptr_t value = 0;
    Arrays arrays;
    RPC_STATUS status = ReadResponse(response, proc, ifspec, args, contextOut, value, arrays);
    if (status != RPC_S_OK) {
        ClearOutputs(proc, args, result);
        return status;
    }
    std::size_t arrayIndex = 0;
    for (std::size_t i = 0; i < proc.paramCount; ++i) {
        if (proc.params[i] == RpcParam::kWideArrayOut)
            *args[i].array = arrays[arrayIndex++].release();
    }
    if (result) *result = value;
    return RPC_S_OK;
}

// A blocking connection with no peer check and no hello, over which raw frames can be sent.
int ConnectRawForTest(const char16_t* endpoint) {
    if (!ValidEndpoint(endpoint)) return -1;
    EndpointSocket socket;
    if (!socket.Open(endpoint, false)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&socket.Address()), socket.Size()) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace platform::rpc
