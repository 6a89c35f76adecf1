// The interface's procedure descriptions and the client stubs.
#include "integration/bidirpc.h"

#include <cstdlib>

#include "integration/bidirpc_desc.h"

// Null except while a connect attempt holds it for procedure 0.
handle_t BiDiRpc_IfHandle = nullptr;

void* midl_user_allocate(std::size_t bytes) {
    return std::malloc(bytes);
}
void midl_user_free(void* block) {
    std::free(block);
}

// The client's interface has no manager routines and no rundown; it shares the procedure table and
// UUID with the server's.
const RpcInterface BiDiRpc_v1_0_c_ifspec = {
    BIDIRPC_UUID,   1,       0,      bidirpc::kProcedures, kBiDiProcedureCount, midl_user_allocate,
    midl_user_free, nullptr, nullptr};

namespace {

// result starts at 0, which is what a failed call answers.
std::intptr_t Call(handle_t binding, BiDiProcedure procedure, RpcArg* args) {
    std::intptr_t result = 0;
    RpcClientCall(binding, &BiDiRpc_v1_0_c_ifspec, procedure, args, &result);
    return result;
}

// Each helper zero-fills an RpcArg and sets only the member that its parameter kind in the
// procedure table reads.
RpcArg Ctx(BiDiContext c) {
    RpcArg a{};
    a.context = c;
    return a;
}
RpcArg Str(const char16_t* s) {
    RpcArg a{};
    a.text = s;
    return a;
}
RpcArg Long(LONG v) {
    RpcArg a{};
    a.value = v;
    return a;
}
RpcArg Count(LONG* c) {
    RpcArg a{};
    a.count = c;
    return a;
}
RpcArg Array(char16_t** p) {
    RpcArg a{};
    a.array = p;
    return a;
}

}  // namespace

// Only this stub passes the implicit binding handle. The others pass null and are routed by their
// context handle.
BiDiContext BiDiConnect(const char16_t* ppdPath, const char16_t* serverAddress,
                        const char16_t* vpName) {
    RpcArg args[] = {Str(ppdPath), Str(serverAddress), Str(vpName)};
    return reinterpret_cast<BiDiContext>(Call(BiDiRpc_IfHandle, kBiDiConnect, args));
}

// The context goes by reference (an in/out parameter), so the runtime can clear the caller's
// handle.
void BiDiDisconnect(BiDiContext* context) {
    RpcArg args[1] = {};
    args[0].contextRef = context;
    Call(nullptr, kBiDiDisconnect, args);
}

void BiDiRequestTopics(BiDiContext context, LONG topics) {
    RpcArg args[] = {Ctx(context), Long(topics)};
    Call(nullptr, kBiDiRequestTopics, args);
}

// count and text are out parameters. The array that comes back is the caller's to release with
// midl_user_free.
LONG BiDiGetTopicText(BiDiContext context, LONG topics, LONG* count, char16_t** text) {
    RpcArg args[] = {Ctx(context), Long(topics), Count(count), Array(text)};
    return static_cast<LONG>(Call(nullptr, kBiDiGetTopicText, args));
}

LONG BiDiIsConnected(BiDiContext context) {
    RpcArg args[] = {Ctx(context)};
    return static_cast<LONG>(Call(nullptr, kBiDiIsConnected, args));
}

LONG BiDiIsConnectedTo(BiDiContext context, const char16_t* serverAddress) {
    RpcArg args[] = {Ctx(context), Str(serverAddress)};
    return static_cast<LONG>(Call(nullptr, kBiDiIsConnectedTo, args));
}

// The arguments follow kStartDiscover: context, two strings, one number.
LONG BiDiStartDiscover(BiDiContext context, const char16_t* discoveryText1,
                       const char16_t* discoveryText2, LONG discoveryNumber) {
    RpcArg args[] = {Ctx(context), Str(discoveryText1), Str(discoveryText2), Long(discoveryNumber)};
    return static_cast<LONG>(Call(nullptr, kBiDiStartDiscover, args));
}

// Like BiDiGetTopicText, this hands back a count and an array for the caller to free.
LONG BiDiDiscover(BiDiContext context, const char16_t* discoveryText1,
                  const char16_t* discoveryText2, LONG discoveryNumber, LONG* count,
                  char16_t** data) {
    RpcArg args[] = {Ctx(context),          Str(discoveryText1), Str(discoveryText2),
                     Long(discoveryNumber), Count(count),        Array(data)};
    return static_cast<LONG>(Call(nullptr, kBiDiDiscover, args));
}

// This stub and BiDiGetPPD share the context-plus-string layout.
LONG BiDiStartGetPPD(BiDiContext context, const char16_t* targetPath) {
    RpcArg args[] = {Ctx(context), Str(targetPath)};
    return static_cast<LONG>(Call(nullptr, kBiDiStartGetPPD, args));
}

LONG BiDiGetPPD(BiDiContext context, const char16_t* targetPath) {
    RpcArg args[] = {Ctx(context), Str(targetPath)};
    return static_cast<LONG>(Call(nullptr, kBiDiGetPPD, args));
}
