// UUIDs of the RPC runtime, Win32-shaped: new random (version 4) UUIDs and
// their text form.
#pragma once

#include "platform/base/win32.h"
#include "platform/rpc/rpc.h"

// Laid out like the COM GUID (platform/print/com.h): the same 16 bytes.
struct UUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(UUID) == 16);

inline constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

// A version-4 UUID from the kernel's random source. RPC_S_UUID_NO_ADDRESS is
// never answered (no address goes into it); RPC_S_OUT_OF_RESOURCES when the
// random source fails.
RPC_STATUS UuidCreate(UUID* uuid);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, without braces; the
// caller frees it with RpcStringFreeW.
RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text);
