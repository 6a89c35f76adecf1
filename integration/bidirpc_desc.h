// The procedure descriptions of the two-way interface, shared by the client
// and the server stubs.
#pragma once

#include "integration/bidirpc.h"

// The interface's 16 UUID bytes, used by both the client and the server interface descriptions, so
// both sides name the same interface.
#define BIDIRPC_UUID                                                                              \
    {                                                                                             \
        0xa4, 0xf1, 0xdb, 0x00, 0xca, 0x47, 0x10, 0x67, 0xb3, 0x1f, 0x00, 0xdd, 0x01, 0x06, 0x62, \
            0xda                                                                                  \
    }

namespace bidirpc {

using P = RpcParam;
// Each list gives the kinds of a procedure's arguments in order. It must match the order in which
// the client stubs fill RpcArg and the server stubs read a[i].
inline constexpr RpcParam kConnect[] = {P::kStringIn, P::kStringIn, P::kStringIn};
inline constexpr RpcParam kDisconnect[] = {P::kContextInOut};
inline constexpr RpcParam kRequest[] = {P::kContextIn, P::kLongIn};
inline constexpr RpcParam kText[] = {P::kContextIn, P::kLongIn, P::kLongOut, P::kWideArrayOut};
inline constexpr RpcParam kContextOnly[] = {P::kContextIn};
inline constexpr RpcParam kContextString[] = {P::kContextIn, P::kStringIn};
inline constexpr RpcParam kStartDiscover[] = {P::kContextIn, P::kStringIn, P::kStringIn,
                                              P::kLongIn};
inline constexpr RpcParam kDiscover[] = {P::kContextIn, P::kStringIn, P::kStringIn,
                                         P::kLongIn,    P::kLongOut,  P::kWideArrayOut};

// Indexed by BiDiProcedure. Each entry's count must equal its list's length. StartGetPPD and
// GetPPD reuse the IsConnectedTo layout.
inline constexpr RpcProcedure kProcedures[kBiDiProcedureCount] = {
    {kConnect, 3, RpcResult::kContext},    {kDisconnect, 1, RpcResult::kNone},
    {kRequest, 2, RpcResult::kNone},       {kText, 4, RpcResult::kLong},
    {kContextOnly, 1, RpcResult::kLong},   {kContextString, 2, RpcResult::kLong},
    {kStartDiscover, 4, RpcResult::kLong}, {kDiscover, 6, RpcResult::kLong},
    {kContextString, 2, RpcResult::kLong}, {kContextString, 2, RpcResult::kLong},
};

}  // namespace bidirpc
