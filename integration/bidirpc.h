// The two-way RPC interface between the UI plug-in (client) and the two-way
// server: one definition for both sides.
//
// Client side: the ten procedures below at global scope are the client stubs
// (they answer 0 or null, or do nothing, when the call fails; RpcExceptionCode()
// then tells why). Procedure 0 goes through the implicit binding handle
// BiDiRpc_IfHandle; the others through their context handle.
//
// Server side: the server program defines the ten manager routines and the
// rundown in namespace bidiserver, and registers BiDiRpc_v1_0_s_ifspec. The
// runtime rejects a null context handle before a routine sees the call, runs
// the calls on one context one at a time, and frees an array a routine hands
// back (allocated with bidiserver::midl_user_allocate) once it is sent.
#pragma once

#include <cstddef>

#include "platform/base/win32.h"
#include "platform/rpc/rpc.h"

// A connection's context handle: on the server the address of its connection
// object, on the client the runtime's own handle for it.
using BiDiContext = void*;

namespace bidirpc {

// Topic bits of a request.
enum BiDiTopic : LONG {
    TopicConnect = 0x01,
    TopicFeatures = 0x02,
    TopicEmail = 0x04,
    TopicDefaults = 0x08,
    TopicVPAttributesA = 0x10,
    TopicVPAttributesB = 0x20,
};

}  // namespace bidirpc

// Procedure numbers.
enum BiDiProcedure : std::uint32_t {
    kBiDiConnect = 0,
    kBiDiDisconnect,
    kBiDiRequestTopics,
    kBiDiGetTopicText,
    kBiDiIsConnected,
    kBiDiIsConnectedTo,
    kBiDiStartDiscover,
    kBiDiDiscover,
    kBiDiStartGetPPD,
    kBiDiGetPPD,
    kBiDiProcedureCount
};

// The interface: UUID a4f1db00-ca47-1067-b31f-00dd010662da, version 1.0.
extern const RpcInterface BiDiRpc_v1_0_c_ifspec;  // the client's (hooks: malloc, free)
extern const RpcInterface BiDiRpc_v1_0_s_ifspec;  // the server's (hooks: operator new, delete)

// The implicit binding handle of procedure 0: one per client process.
extern handle_t BiDiRpc_IfHandle;

// Memory hooks of the client: malloc and free. Received arrays are freed with
// midl_user_free.
void* midl_user_allocate(std::size_t bytes);
void midl_user_free(void* block);

// The ten procedures, in number order, with the same prototypes for the
// client stubs and the server's manager routines.
#define BIDIRPC_PROCEDURES                                                                 \
    BiDiContext BiDiConnect(const char16_t* ppdPath, const char16_t* serverAddress,        \
                            const char16_t* vpName);                                       \
    void BiDiDisconnect(BiDiContext* context);                                             \
    void BiDiRequestTopics(BiDiContext context, LONG topics);                              \
    LONG BiDiGetTopicText(BiDiContext context, LONG topics, LONG* count, char16_t** text); \
    LONG BiDiIsConnected(BiDiContext context);                                             \
    LONG BiDiIsConnectedTo(BiDiContext context, const char16_t* serverAddress);            \
    LONG BiDiStartDiscover(BiDiContext context, const char16_t* discoveryText1,            \
                           const char16_t* discoveryText2, LONG discoveryNumber);          \
    LONG BiDiDiscover(BiDiContext context, const char16_t* discoveryText1,                 \
                      const char16_t* discoveryText2, LONG discoveryNumber, LONG* count,   \
                      char16_t** data);                                                    \
    LONG BiDiStartGetPPD(BiDiContext context, const char16_t* targetPath);                 \
    LONG BiDiGetPPD(BiDiContext context, const char16_t* targetPath);

// ---- client stubs ----
BIDIRPC_PROCEDURES

namespace bidiserver {

// ---- manager routines, defined by the server program ----
BIDIRPC_PROCEDURES
// Called by the runtime for a context whose client vanished without
// BiDiDisconnect.
void BiDiContextRundown(BiDiContext context);

// Memory hooks of the server (defined with the server stubs): the ordinary
// operator new (nothrow) and operator delete. Arrays handed back in [out]
// parameters come from here (or from the same operator new).
void* midl_user_allocate(std::size_t bytes);
void midl_user_free(void* block);

}  // namespace bidiserver
