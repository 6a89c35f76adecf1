// Local remote procedure calls between processes of one user: our own small
// runtime, shaped like the Windows RPC calls (string bindings, binding
// handles, interface registration, listening, context handles and their
// rundown), over Unix domain sockets.
//
// Transport. An endpoint name becomes the socket PlatformDir("rpc")/<128-bit
// hash of the name>.sock, in a folder of mode 0700 that no other user can
// enter; when that path is too long for a socket address, both ends reach the
// same socket through /proc/self/fd/<the folder's descriptor>/<name>. Never an
// abstract socket: its name would be anyone's to take. Both ends check the
// peer's user (SO_PEERCRED): the same user or root, nothing else.
//
// Limits (ServerLimits): a frame, once its first byte has arrived, must be
// complete within the frame time, and so must a connection's hello; one
// client process holds at most so many connections; the end of listening
// waits so long for the calls in progress before it lets their connections go.
//
// Associations. A client binding opens one presence connection to the server
// the first time it is used; every context handle made through the binding
// belongs to that association. Calls travel on further connections of the
// association (one call at a time on each; idle ones are kept for the next
// call), so calls of one client process run in parallel and a call that
// times out can be dropped without touching the association. When the
// presence connection ends (the client process died, or freed its binding
// and all its context handles) the server runs down every context handle of
// the association that was not closed.
//
// Frames (all integers little-endian), a 16-byte header and a body:
//   u32 magic "QZR1", u16 type, u16 0, u32 body length, u32 0.
// Types: 1 presence hello (empty) -> 6 ack {u32 status, u64 association};
//        2 call hello {u64 association} -> 6 ack {u32 status, u64 0};
//        3 request {16-byte interface id, u16 major, u16 minor, u32 procedure,
//                   then the [in] parameters in order}
//        4 response {u32 status, then on RPC_S_OK the [out] parameters in
//                   order and the result}.
// Parameters: context handle u64 (0 = null); string u32 count of UTF-16
// units with the terminating NUL, then the units (exactly one NUL, the last);
// long i32; wide array u8 present, u32 count, units (a count of 0 and no units
// when absent; the [out] count before it must then be 0 too). Bodies are
// capped at kRpcMaxBody (requests at 1 MiB), strings at kRpcMaxString units;
// anything malformed, short, long or unknown is refused: the server answers
// RPC_X_BAD_STUB_DATA, RPC_S_UNKNOWN_IF or RPC_S_PROCNUM_OUT_OF_RANGE, and a
// broken or oversized header ends the connection. An answer that cannot be
// sent whole (an array too large for a frame, a count without its array)
// fails the call with RPC_S_OUT_OF_RESOURCES; a client refuses such an
// answer with RPC_X_BAD_STUB_DATA.
//
// No exceptions: every call answers a status. A client stub answers the
// procedure's result (0 or null when the call failed) and leaves the call's
// status for RpcExceptionCode().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/win32.h"

using RPC_STATUS = LONG;
using RPC_WSTR = char16_t*;
using RPC_BINDING_HANDLE = void*;
using handle_t = RPC_BINDING_HANDLE;

inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
inline constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
inline constexpr RPC_STATUS RPC_S_ACCESS_DENIED = 5;
inline constexpr RPC_STATUS RPC_S_INVALID_STRING_BINDING = 1700;
inline constexpr RPC_STATUS RPC_S_INVALID_BINDING = 1702;
inline constexpr RPC_STATUS RPC_S_PROTSEQ_NOT_SUPPORTED = 1703;
inline constexpr RPC_STATUS RPC_S_INVALID_ENDPOINT_FORMAT = 1706;
inline constexpr RPC_STATUS RPC_S_INVALID_NET_ADDR = 1707;
inline constexpr RPC_STATUS RPC_S_ALREADY_REGISTERED = 1711;
inline constexpr RPC_STATUS RPC_S_ALREADY_LISTENING = 1713;
inline constexpr RPC_STATUS RPC_S_NO_PROTSEQS_REGISTERED = 1714;
inline constexpr RPC_STATUS RPC_S_NOT_LISTENING = 1715;
inline constexpr RPC_STATUS RPC_S_UNKNOWN_IF = 1717;
inline constexpr RPC_STATUS RPC_S_OUT_OF_RESOURCES = 1721;
inline constexpr RPC_STATUS RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr RPC_STATUS RPC_S_SERVER_TOO_BUSY = 1723;
inline constexpr RPC_STATUS RPC_S_CALL_FAILED = 1726;
inline constexpr RPC_STATUS RPC_S_CALL_FAILED_DNE = 1727;
inline constexpr RPC_STATUS RPC_S_PROTOCOL_ERROR = 1728;
inline constexpr RPC_STATUS RPC_S_DUPLICATE_ENDPOINT = 1740;
inline constexpr RPC_STATUS RPC_S_PROCNUM_OUT_OF_RANGE = 1745;
inline constexpr RPC_STATUS RPC_X_SS_CONTEXT_MISMATCH = 6;
inline constexpr RPC_STATUS RPC_X_SS_IN_NULL_CONTEXT = 1775;
inline constexpr RPC_STATUS RPC_X_NULL_REF_POINTER = 1780;
inline constexpr RPC_STATUS RPC_X_BAD_STUB_DATA = 1783;
// A call that got no answer within its binding's time-out (the server may
// still be working on it).
inline constexpr RPC_STATUS RPC_S_CALL_TIMEOUT = 1460;  // ERROR_TIMEOUT
// RpcServerListen returned while calls were still running (see ServerLimits).
inline constexpr RPC_STATUS RPC_S_CALL_IN_PROGRESS = 1791;

inline constexpr unsigned RPC_C_LISTEN_MAX_CALLS_DEFAULT = 1234;
inline constexpr unsigned RPC_C_PROTSEQ_MAX_REQS_DEFAULT = 10;

inline constexpr std::uint32_t kRpcMaxBody = 16u << 20;
inline constexpr std::uint32_t kRpcMaxString = 32768;   // UTF-16 units with the NUL
inline constexpr DWORD kRpcDefaultCallTimeout = 30000;  // milliseconds

// ---- interface descriptions (shared by the two sides' stubs) -------------

// The parameter kinds the interfaces here need.
enum class RpcParam : std::uint8_t {
    kContextIn,     // [in] context handle, never null
    kContextInOut,  // [in, out] context handle*: the manager sets it null to close it
    kStringIn,      // [in, string] const char16_t*, never null on the wire
    kLongIn,        // [in] LONG
    kLongOut,       // [out] LONG*: the element count of the next wide array
    kWideArrayOut,  // [out, size_is(, *count)] char16_t**: allocated by the hooks
};

enum class RpcResult : std::uint8_t { kNone, kLong, kContext };

struct RpcProcedure {
    const RpcParam* params;
    std::uint8_t paramCount;
    RpcResult result;
};

// One argument of a call; the stubs fill those of the procedure's parameters
// in order.
union RpcArg {
    void* context;         // kContextIn
    void** contextRef;     // kContextInOut
    const char16_t* text;  // kStringIn
    LONG value;            // kLongIn
    LONG* count;           // kLongOut
    char16_t** array;      // kWideArrayOut
};

// The server side's handling of one procedure: reads `args`, calls the
// manager routine and returns its result (a LONG or a context pointer,
// widened; 0 for none).
using RpcServerRoutine = std::intptr_t (*)(RpcArg* args);

struct RpcInterface {
    std::uint8_t uuid[16];  // in the text's byte order
    std::uint16_t versionMajor;
    std::uint16_t versionMinor;
    const RpcProcedure* procedures;
    std::uint32_t procedureCount;
    // The memory hooks of this side: the client's stubs allocate received
    // arrays with `allocate`; the server frees the arrays its routines hand
    // back with `free` once they are sent.
    void* (*allocate)(std::size_t bytes);
    void (*free)(void* block);
    // Server side only: one routine per procedure and the context rundown.
    const RpcServerRoutine* routines;
    void (*rundown)(void* context);
};
using RPC_IF_HANDLE = const RpcInterface*;

// ---- client --------------------------------------------------------------

// "[objectUuid@]protseq:[networkAddress][endpoint,options]"; only "ncalrpc",
// no object UUID, no network address, no options. The string is freed with
// RpcStringFreeW.
RPC_STATUS RpcStringBindingComposeW(RPC_WSTR objectUuid, RPC_WSTR protseq, RPC_WSTR networkAddress,
                                    RPC_WSTR endpoint, RPC_WSTR options, RPC_WSTR* stringBinding);
RPC_STATUS RpcStringFreeW(RPC_WSTR* string);
// Makes a binding; nothing is connected until the first use.
RPC_STATUS RpcBindingFromStringBindingW(RPC_WSTR stringBinding, RPC_BINDING_HANDLE* binding);
// Frees the binding; context handles made through it keep its association.
RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding);
// How long a call through the binding (and through the context handles made
// through it afterwards) waits for its answer; kRpcDefaultCallTimeout unless
// set. Connecting waits at most 2000 ms.
RPC_STATUS RpcBindingSetCallTimeout(RPC_BINDING_HANDLE binding, DWORD milliseconds);
// RPC_S_OK when a server listens at the binding's endpoint (this opens the
// binding's association), else RPC_S_NOT_LISTENING.
RPC_STATUS RpcMgmtIsServerListening(RPC_BINDING_HANDLE binding);
// Frees the client's copy of a context handle without telling the server
// (which runs it down when the association ends); sets it null.
void RpcSsDestroyClientContext(void** contextHandle);
// The status of the calling thread's last client stub call.
RPC_STATUS RpcExceptionCode();

// The generic client stub: sends procedure `procedure` of `ifspec` with
// `args` through `binding` (procedures without a context handle parameter) or
// the first context handle argument, and fills the [out] arguments and
// `*result`. Sets the thread's RpcExceptionCode() and returns it. On failure
// [out] counts are 0, arrays null and the result 0; an [in, out] context
// handle is freed and set null when the call failed for good (the server is
// gone or the answer was lost), since the server will run it down.
RPC_STATUS RpcClientCall(RPC_BINDING_HANDLE binding, RPC_IF_HANDLE ifspec, std::uint32_t procedure,
                         RpcArg* args, std::intptr_t* result);

// ---- server --------------------------------------------------------------

// Opens the endpoint ("ncalrpc" only; the security descriptor is not used:
// the peer's user is checked instead). RPC_S_DUPLICATE_ENDPOINT when another
// server has it.
RPC_STATUS RpcServerUseProtseqEpW(RPC_WSTR protseq, unsigned maxCalls, RPC_WSTR endpoint,
                                  void* securityDescriptor);
RPC_STATUS RpcServerRegisterIf(RPC_IF_HANDLE ifspec, void* managerTypeUuid, void* managerEpv);
// Null `ifspec`: every interface. Calls already running finish either way.
RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE ifspec, void* managerTypeUuid,
                                 unsigned waitForCallsToComplete);
// Serves calls, at most `maxCalls` at a time (others wait their turn), until
// RpcMgmtStopServerListening; with dontWait 0 it then returns once the calls
// in progress have completed (their answers sent) and the connections are
// closed: RPC_S_OK. When calls are still running after the limit's stop
// wait, their connections are shut (their clients see the call fail) and it
// returns RPC_S_CALL_IN_PROGRESS: those calls' threads still run in the
// manager routines.
RPC_STATUS RpcServerListen(unsigned minimumCallThreads, unsigned maxCalls, unsigned dontWait);
// Null binding: this process's server. New calls are refused from now on,
// and the endpoint is given up before this returns: another server may take
// it at once.
RPC_STATUS RpcMgmtStopServerListening(RPC_BINDING_HANDLE binding);
// Waits for a listen started with dontWait to end; its result as above.
RPC_STATUS RpcMgmtWaitServerListen();

namespace platform::rpc {

// What one server lets its clients hold (set before listening).
struct ServerLimits {
    // Milliseconds to complete a frame once its first byte came, and a
    // connection's hello once it was accepted.
    DWORD frameMilliseconds = 5000;
    // Connections (presence and calls) of one client process.
    unsigned connectionsPerProcess = 64;
    // Milliseconds the end of listening waits for the calls in progress.
    DWORD stopWaitMilliseconds = 30000;
};
void SetServerLimits(const ServerLimits& limits);
ServerLimits GetServerLimits();

// Runs one request frame (header and body) against the registered
// interfaces the way a server connection does, for a client association of
// its own that ends (running down its contexts) afterwards. The response
// body comes back in `response`, empty when the frame is not a request.
// For tests and the fuzz target: no socket is involved.
void ServeFrameForTest(const std::uint8_t* body, std::size_t size,
                       std::vector<std::uint8_t>& response);

// Reads a response body as a client stub does for `procedure` of `ifspec`:
// the call's status, with the [out] arguments and `*result` filled on
// RPC_S_OK (arrays from the interface's allocate hook). For tests.
RPC_STATUS ReadResponseForTest(RPC_IF_HANDLE ifspec, std::uint32_t procedure,
                               const std::vector<std::uint8_t>& response, RpcArg* args,
                               std::intptr_t* result);

// A socket connected to the endpoint's server and nothing more (no hello),
// blocking; -1 when none answers. For tests that play a hostile client.
int ConnectRawForTest(const char16_t* endpoint);

}  // namespace platform::rpc
