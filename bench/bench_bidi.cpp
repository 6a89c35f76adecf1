// A cached topic request over the two-way link, from 1, 16 and 64 clients at
// once, against the floor of a bare round trip on the same connection (a
// request for topics that are all ready, which the server answers without
// any work). The server is a real bidiserver process of the sample model.
//
// usage: bench_bidi [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/manual.h"
#include "integration/bidirpc.h"
#include "integration/bidishare.h"
#include "platform/kernel/registry.h"
#include "platform/rpc/rpc.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kMaxClients = 64;

// The sample model in a folder of its own under a root of its own, with its
// server running.
class Model {
  public:
    Model() {
        std::string pattern = (fs::temp_directory_path() / "bench-bidi-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        ::setenv("QZX_ROOT", (root_ / "root").c_str(), 1);
        fs::create_directories(root_ / "root");
        const fs::path sample = QZX_SAMPLE_DIR;
        for (const char* name : {"QZXZARNA.PPD", "QZXFONTS.INC", "QZXZARNA.LAN", "QZXZARNA.QSI",
                                 "QZXZARNA.scenario"}) {
            fs::copy_file(sample / name, root_ / name);
        }
        fs::copy_file(QZX_BIDISERVER, root_ / "QZXZARNA.SRV");
        // The server stays up however long the run takes. All the clients
        // live in this one process, which the server's cap per client
        // process (made for one sheet's few connections) would otherwise
        // cut short: each client has its own association, a presence
        // connection and a call connection.
        const DWORD idle = 3600000;
        const DWORD connections = 4 * kMaxClients;
        const auto dword = [](const DWORD& value) {
            return std::vector<BYTE>(reinterpret_cast<const BYTE*>(&value),
                                     reinterpret_cast<const BYTE*>(&value) + sizeof value);
        };
        platform::WriteRegistryValues(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QZX\\bidiserver",
                                      {{u"IdleMilliseconds", REG_DWORD, dword(idle)},
                                       {u"ConnectionsPerProcess", REG_DWORD, dword(connections)}},
                                      false);
        const std::string server = (root_ / "QZXZARNA.SRV").string();
        const std::string library = (root_ / "QZXZARNA.QSI").string();
        char* argv[] = {const_cast<char*>(server.c_str()), const_cast<char*>(library.c_str()),
                        nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn(&pid_, argv[0], &quiet, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&quiet);
        ppd_ = Wide((root_ / "QZXZARNA.PPD").string());
        integration::CBiDiShare share(integration::kBiDiShareGuid, ppd_.c_str());
        endpoint_ = share.GetName();
    }
    ~Model() {
        for (auto& context : contexts_) {
            if (context != nullptr) BiDiDisconnect(&context);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The connection of one client, made on first use with all topics ready.
    BiDiContext Context(int index) {
        std::lock_guard lock(mutex_);
        if (contexts_.empty()) contexts_.resize(kMaxClients, nullptr);
        BiDiContext& context = contexts_[static_cast<std::size_t>(index)];
        if (context == nullptr) {
            char16_t* text = nullptr;
            RpcStringBindingComposeW(nullptr, const_cast<char16_t*>(u"ncalrpc"), nullptr,
                                     const_cast<char16_t*>(endpoint_.c_str()), nullptr, &text);
            handle_t binding = nullptr;
            RpcBindingFromStringBindingW(text, &binding);
            RpcStringFreeW(&text);
            for (int i = 0; i < 50 && RpcMgmtIsServerListening(binding) != RPC_S_OK; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            BiDiRpc_IfHandle = binding;
            context = BiDiConnect(ppd_.c_str(), u"ctrl1", u"");
            BiDiRpc_IfHandle = nullptr;
            RpcBindingFree(&binding);
            LONG count = 0;
            char16_t* topics = nullptr;
            if (BiDiGetTopicText(context, 0x0F, &count, &topics) != 0) midl_user_free(topics);
        }
        return context;
    }

  private:
    static std::u16string Wide(const std::string& text) {
        return std::u16string(text.begin(), text.end());
    }

    fs::path root_;
    pid_t pid_ = -1;
    std::u16string ppd_;
    std::u16string endpoint_;
    std::mutex mutex_;
    std::vector<BiDiContext> contexts_;
};

Model& TheModel() {
    static Model model;
    return model;
}

void BareRoundTrip(benchmark::State& state) {
    BiDiContext context = TheModel().Context(state.thread_index());
    for (auto _ : state) BiDiRequestTopics(context, 0x0F);
    state.SetItemsProcessed(state.iterations());
}

void CachedTopicText(benchmark::State& state) {
    BiDiContext context = TheModel().Context(state.thread_index());
    LONG count = 0;
    for (auto _ : state) {
        char16_t* text = nullptr;
        if (BiDiGetTopicText(context, 0x0F, &count, &text) == 0) {
            state.SkipWithError("no topic text");
            break;
        }
        midl_user_free(text);
    }
    state.SetItemsProcessed(state.iterations());
    // What one answer carries, beside the bare call's few bytes.
    state.counters["text_chars"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgThreads);
}

BENCHMARK(BareRoundTrip)->Threads(1)->Threads(16)->Threads(64)->UseRealTime();
BENCHMARK(CachedTopicText)->Threads(1)->Threads(16)->Threads(64)->UseRealTime();

}  // namespace

QZX_BENCHMARK_MAIN()
