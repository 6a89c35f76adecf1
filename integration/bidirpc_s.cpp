// The server stubs of the two-way interface: each decodes nothing itself (the
// runtime hands over checked arguments) and calls its manager routine.
#include <new>

#include "integration/bidirpc.h"
#include "integration/bidirpc_desc.h"
#include "model/entryguard.h"

namespace bidiserver {

// The nothrow form answers null instead of throwing when memory runs out. Blocks freed through
// midl_user_free come from this plain operator new.
void* midl_user_allocate(std::size_t bytes) {
    return ::operator new(bytes, std::nothrow);
}
void midl_user_free(void* block) {
    ::operator delete(block);
}

}  // namespace bidiserver

namespace {

// Each adapter reads a[i] through the member that the parameter kind at that index in
// bidirpc::kProcedures names. Procedures without a result answer 0.
std::intptr_t Connect(RpcArg* a) {
    return reinterpret_cast<std::intptr_t>(
        bidiserver::BiDiConnect(a[0].text, a[1].text, a[2].text));
}
// The manager receives the address of the context, so it can reset the handle that is sent back.
std::intptr_t Disconnect(RpcArg* a) {
    bidiserver::BiDiDisconnect(a[0].contextRef);
    return 0;
}
std::intptr_t RequestTopics(RpcArg* a) {
    bidiserver::BiDiRequestTopics(a[0].context, a[1].value);
    return 0;
}
std::intptr_t GetTopicText(RpcArg* a) {
    return bidiserver::BiDiGetTopicText(a[0].context, a[1].value, a[2].count, a[3].array);
}
std::intptr_t IsConnected(RpcArg* a) {
    return bidiserver::BiDiIsConnected(a[0].context);
}
std::intptr_t IsConnectedTo(RpcArg* a) {
    return bidiserver::BiDiIsConnectedTo(a[0].context, a[1].text);
}
std::intptr_t StartDiscover(RpcArg* a) {
    return bidiserver::BiDiStartDiscover(a[0].context, a[1].text, a[2].text, a[3].value);
}
std::intptr_t Discover(RpcArg* a) {
    return bidiserver::BiDiDiscover(a[0].context, a[1].text, a[2].text, a[3].value, a[4].count,
                                    a[5].array);
}
std::intptr_t StartGetPPD(RpcArg* a) {
    return bidiserver::BiDiStartGetPPD(a[0].context, a[1].text);
}
std::intptr_t GetPPD(RpcArg* a) {
    return bidiserver::BiDiGetPPD(a[0].context, a[1].text);
}

// Nothing thrown in a procedure reaches the runtime: the call answers 0 (no
// context, no text, not connected).
constexpr RpcServerRoutine kRoutines[kBiDiProcedureCount] = {
    model::kGuarded<&Connect>,       model::kGuarded<&Disconnect>,  model::kGuarded<&RequestTopics>,
    model::kGuarded<&GetTopicText>,  model::kGuarded<&IsConnected>, model::kGuarded<&IsConnectedTo>,
    model::kGuarded<&StartDiscover>, model::kGuarded<&Discover>,    model::kGuarded<&StartGetPPD>,
    model::kGuarded<&GetPPD>,
};

// A rundown that throws is also kept from reaching the runtime.
void Rundown(void* context) {
    model::GuardEntry([&] { bidiserver::BiDiContextRundown(context); });
}

}  // namespace

// Same UUID, version and procedure table as the client's, plus the guarded routines in
// procedure-number order and the rundown.
const RpcInterface BiDiRpc_v1_0_s_ifspec = {BIDIRPC_UUID,
                                            1,
                                            0,
                                            bidirpc::kProcedures,
                                            kBiDiProcedureCount,
                                            bidiserver::midl_user_allocate,
                                            bidiserver::midl_user_free,
                                            kRoutines,
                                            Rundown};
