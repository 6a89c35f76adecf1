// RPC frames from a client, into the server's frame decoder and call
// dispatch, with an interface that has every parameter kind; and the same
// bytes as a server's answer, into the client's reader.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/rpc/rpc.h"

namespace {

using P = RpcParam;
// Each array lists one procedure's parameter kinds in slot order. The counts in kProcedures (2, 1,
// 5) are these arrays' lengths.
constexpr RpcParam kOpen[] = {P::kStringIn, P::kLongIn};
constexpr RpcParam kClose[] = {P::kContextInOut};
constexpr RpcParam kText[] = {P::kContextIn, P::kStringIn, P::kLongIn, P::kLongOut,
                              P::kWideArrayOut};
constexpr RpcProcedure kProcedures[] = {
    {kOpen, 2, RpcResult::kContext},
    {kClose, 1, RpcResult::kNone},
    {kText, 5, RpcResult::kLong},
};

// Its address is the context handle that Open hands out.
int g_context;

std::intptr_t Open(RpcArg* a) {
    // Open gives a context only when its long argument is non-zero; otherwise it returns 0.
    return a[1].value ? reinterpret_cast<std::intptr_t>(&g_context) : 0;
}
std::intptr_t Close(RpcArg* a) {
    *a[0].contextRef = nullptr;
    return 0;
}
// n is the low byte of the long input, 0 to 255, so 0x1203 gives 3. A low byte of 0 returns 0 and
// leaves both outputs unset; otherwise it allocates n zeroed units and passes their count and
// pointer out.
std::intptr_t Text(RpcArg* a) {
    LONG n = a[2].value & 0xFF;
    if (n <= 0) return 0;
    auto* out = static_cast<char16_t*>(std::calloc(static_cast<std::size_t>(n), 2));
    *a[3].count = n;
    *a[4].array = out;
    return 1;
}
void Rundown(void*) {}

// The order must match kProcedures: index 0 is Open, 1 is Close and 2 is Text.
constexpr RpcServerRoutine kRoutines[] = {Open, Close, Text};
// The interface holds the identifier bytes, two numeric fields, the three procedures, std::malloc
// and std::free as its allocator pair, the routines and the rundown.
const RpcInterface kInterface = {{0xa4, 0xf1, 0xdb, 0x00, 0xca, 0x47, 0x10, 0x67, 0xb3, 0x1f, 0x00,
                                  0xdd, 0x01, 0x06, 0x62, 0xda},
                                 1,
                                 0,
                                 kProcedures,
                                 3,
                                 std::malloc,
                                 std::free,
                                 kRoutines,
                                 Rundown};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Registration happens once per process. If it fails, every input is skipped.
    static bool registered = RpcServerRegisterIf(&kInterface, nullptr, nullptr) == RPC_S_OK;
    if (!registered) return 0;
    std::vector<std::uint8_t> response;
    // The server's answer is left in response and is not inspected.
    platform::rpc::ServeFrameForTest(data, size, response);
    // Five slots, one per Text parameter. Slots 3 and 4 point at locals, so the reader's count and
    // array land there.
    RpcArg args[5] = {};
    LONG count = 0;
    char16_t* text = nullptr;
    args[3].count = &count;
    args[4].array = &text;
    std::intptr_t result = 0;
    // The same bytes are read as the answer to procedure 2, Text.
    platform::rpc::ReadResponseForTest(&kInterface, 2, std::vector<std::uint8_t>(data, data + size),
                                       args, &result);
    // text is still nullptr unless the reader stored an array, and std::free of nullptr does
    // nothing.
    std::free(text);
    return 0;
}
