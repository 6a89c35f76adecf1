// The floor of a two-way request: one bare round trip of a call on a context
// handle over the local RPC socket, at 1, 16 and 64 client threads (each with
// a context of its own), against an in-process server.
//
// usage: bench_rpc [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/manual.h"
#include "platform/rpc/rpc.h"

namespace {

using P = RpcParam;
constexpr RpcParam kOpen[] = {P::kStringIn};
constexpr RpcParam kEcho[] = {P::kContextIn, P::kLongIn};
constexpr RpcProcedure kProcedures[] = {{kOpen, 1, RpcResult::kContext},
                                        {kEcho, 2, RpcResult::kLong}};
int g_context;
std::intptr_t Open(RpcArg*) {
    return reinterpret_cast<std::intptr_t>(&g_context);
}
std::intptr_t Echo(RpcArg* a) {
    return a[1].value;
}
void Rundown(void*) {}
constexpr RpcServerRoutine kRoutines[] = {Open, Echo};
const RpcInterface kServerIf = {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
                                1,
                                0,
                                kProcedures,
                                2,
                                std::malloc,
                                std::free,
                                kRoutines,
                                Rundown};
const RpcInterface kClientIf = {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
                                1,
                                0,
                                kProcedures,
                                2,
                                std::malloc,
                                std::free,
                                nullptr,
                                nullptr};
constexpr char16_t kEndpoint[] = u"bench:{rpc}";
constexpr unsigned kMaxClients = 64;

// A root of the run's own, made fresh (runs side by side never share one)
// and removed at exit.
class Root {
  public:
    Root() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qzx-bench-rpc-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~Root() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Starts the server once, under the run's root.
RPC_BINDING_HANDLE Binding() {
    static Root root;
    static RPC_BINDING_HANDLE binding = [] {
        if (root.Path().empty()) return RPC_BINDING_HANDLE{};
        ::setenv("QZX_ROOT", root.Path().c_str(), 1);
        // Every client thread is in this one process: the cap per client
        // process must leave room for each one's call connection.
        platform::rpc::ServerLimits limits = platform::rpc::GetServerLimits();
        limits.connectionsPerProcess = 4 * kMaxClients;
        platform::rpc::SetServerLimits(limits);
        RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncalrpc"), 64,
                               const_cast<RPC_WSTR>(kEndpoint), nullptr);
        RpcServerRegisterIf(&kServerIf, nullptr, nullptr);
        RpcServerListen(1, 64, 1);
        RPC_WSTR text = nullptr;
        RPC_BINDING_HANDLE made = nullptr;
        RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncalrpc"), nullptr,
                                 const_cast<RPC_WSTR>(kEndpoint), nullptr, &text);
        RpcBindingFromStringBindingW(text, &made);
        RpcStringFreeW(&text);
        return made;
    }();
    return binding;
}

void BM_RpcRoundTrip(benchmark::State& state) {
    RPC_BINDING_HANDLE binding = Binding();
    RpcArg open[1] = {};
    open[0].text = u"bench";
    std::intptr_t context = 0;
    if (RpcClientCall(binding, &kClientIf, 0, open, &context) != RPC_S_OK) {
        state.SkipWithError("no server");
        return;
    }
    RpcArg args[2] = {};
    args[0].context = reinterpret_cast<void*>(context);
    for (auto _ : state) {
        args[1].value = 7;
        std::intptr_t result = 0;
        if (RpcClientCall(nullptr, &kClientIf, 1, args, &result) != RPC_S_OK || result != 7) {
            state.SkipWithError("call failed");
            break;
        }
    }
    void* handle = reinterpret_cast<void*>(context);
    RpcSsDestroyClientContext(&handle);
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RpcRoundTrip)->Threads(1)->Threads(16)->Threads(kMaxClients)->UseRealTime();

}  // namespace

QZX_BENCHMARK_MAIN()
