// The two-way client's link over local RPC: the interface's client stubs
// through a binding of the client's own for each connection attempt.
#include <chrono>
#include <mutex>
#include <thread>

#include "integration/bidiclient.h"
#include "integration/bidirpc.h"
#include "platform/rpc/rpc.h"

namespace integration {

namespace {

// A call that the server does not answer in this time fails; a sheet is
// never held up longer by a hung server.
constexpr unsigned kCallTimeoutMs = 10000;

class RpcBiDiLink : public BiDiLink {
  public:
    void* Connect(const char16_t* endpoint, const char16_t* ppdPath, const char16_t* serverAddress,
                  const char16_t* vpName) override {
        char16_t* text = nullptr;
        if (RpcStringBindingComposeW(nullptr, const_cast<char16_t*>(u"ncalrpc"), nullptr,
                                     const_cast<char16_t*>(endpoint), nullptr, &text) != RPC_S_OK) {
            return nullptr;
        }
        handle_t binding = nullptr;
        const RPC_STATUS bound = RpcBindingFromStringBindingW(text, &binding);
        RpcStringFreeW(&text);
        if (bound != RPC_S_OK) return nullptr;
        RpcBindingSetCallTimeout(binding, kCallTimeoutMs);
        bool listening = false;
        for (int i = 0; i < 10 && !listening; ++i) {
            listening = RpcMgmtIsServerListening(binding) == RPC_S_OK;
            if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        BiDiContext context = nullptr;
        if (listening) {
            // The procedure that makes the connection binds through the
            // process's one implicit handle: one attempt at a time.
            static std::mutex implicitBinding;
            std::lock_guard lock(implicitBinding);
            BiDiRpc_IfHandle = binding;
            context = ::BiDiConnect(ppdPath, serverAddress, vpName);
            BiDiRpc_IfHandle = nullptr;
        }
        RpcBindingFree(&binding);
        return context;
    }
    void Disconnect(void** context) override {
        auto handle = static_cast<BiDiContext>(*context);
        ::BiDiDisconnect(&handle);
        *context = nullptr;
    }
    void RequestTopics(void* context, int32_t topics) override {
        ::BiDiRequestTopics(static_cast<BiDiContext>(context), topics);
    }
    int32_t GetTopicText(void* context, int32_t topics, int32_t* count, char16_t** text) override {
        LONG received = 0;
        const LONG result =
            ::BiDiGetTopicText(static_cast<BiDiContext>(context), topics, &received, text);
        *count = received;
        return result;
    }
    void FreeText(char16_t* text) override { midl_user_free(text); }
    int32_t IsConnected(void* context) override {
        return ::BiDiIsConnected(static_cast<BiDiContext>(context));
    }
    int32_t IsConnectedTo(void* context, const char16_t* serverAddress) override {
        return ::BiDiIsConnectedTo(static_cast<BiDiContext>(context), serverAddress);
    }
};

}  // namespace

std::shared_ptr<BiDiLink> DefaultBiDiLink() {
    static const std::shared_ptr<BiDiLink> link = std::make_shared<RpcBiDiLink>();
    return link;
}

}  // namespace integration
