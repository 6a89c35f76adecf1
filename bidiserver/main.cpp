// bidiserver: the two-way server of one PPD. Started, detached, by the UI
// plug-in with the path of the printer model's access library (the PPD's
// base name with ".QSI", beside the PPD) as its only argument; serves the
// two-way interface on the endpoint named after the PPD until no client has
// been attached for the idle time.
//
// Exit code: 0 when it served and ended idle; otherwise why it did not serve
// (see ServerExit).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bidiserver/connection.h"
#include "bidiserver/host.h"
#include "bidiserver/procedures.h"
#include "bidiserver/watchdog.h"
#include "integration/bidirpc.h"
#include "platform/base/text.h"
#include "platform/rpc/rpc.h"
#include "settings/cfgfactory.h"

namespace {

enum ServerExit : int {
    kServed = 0,
    kNoArgument = 1,
    kNotServing = 2,  // another server is counted, or the library is missing or incomplete
    kNoEndpoint = 3,
    kRpcRefused = 4,
    kListenFailed = 5,
    kCallsLeft = 6,  // ended idle while calls still ran past the stop wait
};

// The process's server, made by the first call with its path and ended at
// process exit.
bidiserver::ServerHost& GetInstance(const char16_t* libraryPath) {
    static bidiserver::ServerHost host(libraryPath);
    return host;
}

int Serve(const char16_t* libraryPath) {
    bidiserver::ServerHost& host = GetInstance(libraryPath);
    if (!host.Server().HasApi()) return kNotServing;
    const char16_t* endpoint = host.EndpointName();
    if (endpoint == nullptr) return kNoEndpoint;
    if (RpcServerUseProtseqEpW(const_cast<char16_t*>(u"ncalrpc"), 20,
                               const_cast<char16_t*>(endpoint), nullptr) != RPC_S_OK ||
        RpcServerRegisterIf(&BiDiRpc_v1_0_s_ifspec, nullptr, nullptr) != RPC_S_OK) {
        return kRpcRefused;
    }
    bidiserver::SetProcedureServer(&host.Server());
    const bidiserver::ServerTimes times = bidiserver::ReadServerTimes();
    platform::rpc::ServerLimits limits;
    limits.frameMilliseconds = times.frameMs;
    limits.stopWaitMilliseconds = times.stopWaitMs;
    limits.connectionsPerProcess = times.connectionsPerProcess;
    platform::rpc::SetServerLimits(limits);
    bidiserver::CBiDiConnection::SetTopicWaitMs(times.topicWaitMs);
    bidiserver::Watchdog watchdog(host, times,
                                  [] { return RpcMgmtStopServerListening(nullptr) == RPC_S_OK; });
    const RPC_STATUS listened = RpcServerListen(1, 20, 0);
    if (listened != RPC_S_OK && listened != RPC_S_CALL_IN_PROGRESS) watchdog.Cancel();
    watchdog.Join();
    if (listened == RPC_S_CALL_IN_PROGRESS) {
        // Calls still run inside the server's objects, which therefore
        // cannot be ended in order; their clients have heard that the call
        // failed, and the server is no longer counted.
        std::fflush(stdout);
        std::_Exit(kCallsLeft);
    }
    RpcServerUnregisterIf(nullptr, nullptr, 0);
    return listened == RPC_S_OK && watchdog.StoppedListening() ? kServed : kListenFailed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return kNoArgument;
    settings::InstallSettingClasses();
    const std::u16string library = platform::Utf8ToUtf16(argv[1]);
    return Serve(library.c_str());
}
