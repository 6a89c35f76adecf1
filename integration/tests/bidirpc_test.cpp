// The two-way interface end to end in one process: the client stubs, the
// runtime and the server stubs, against stand-in manager routines that
// record what reached them.
#include "integration/bidirpc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/sync.h"

namespace {

// The state behind a context handle: the three strings BiDiConnect got, read back later as the
// topic text's tail, BiDiIsConnectedTo's match and BiDiStartGetPPD's record.
struct Connection {
    std::u16string ppd, address, vp;
};

std::u16string g_seen;  // the last call's arguments as the server saw them
// Counts contexts the runtime ran down. The test expects zero because BiDiDisconnect closes its
// context before the server stops.
int g_rundowns = 0;

char16_t* Copy(const std::u16string& text, LONG* count) {
    // The count takes in the terminator, so "ab" gives 3 char16_t and a count of 3. The memory
    // comes from the server allocator so the result can be handed out as an out buffer.
    auto* out = static_cast<char16_t*>(bidiserver::midl_user_allocate((text.size() + 1) * 2));
    std::memcpy(out, text.c_str(), (text.size() + 1) * 2);
    *count = static_cast<LONG>(text.size() + 1);
    return out;
}

}  // namespace

namespace bidiserver {

BiDiContext BiDiConnect(const char16_t* ppdPath, const char16_t* serverAddress,
                        const char16_t* vpName) {
    // An empty PPD path gives a null context, which the client must see as a null answer and not
    // as a failed call.
    if (!*ppdPath) return nullptr;
    return new Connection{ppdPath, serverAddress, vpName};
}
void BiDiDisconnect(BiDiContext* context) {
    delete static_cast<Connection*>(*context);
    *context = nullptr;
}
void BiDiRequestTopics(BiDiContext, LONG topics) {
    // The topic mask is written as one digit, so TopicDefaults, arriving as 8, makes "request 8".
    g_seen = u"request " + std::u16string(1, static_cast<char16_t>(u'0' + topics));
}
LONG BiDiGetTopicText(BiDiContext context, LONG topics, LONG* count, char16_t** text) {
    // Count and text are left unset here. The test's expectation of 0 and null after such a call
    // therefore rests on the call's own handling of out values.
    if (topics != bidirpc::TopicDefaults) return 0;
    auto* c = static_cast<Connection*>(context);
    *text = Copy(std::u16string(u"*K1\0V1\0\0", 8) + c->ppd, count);
    return 1;
}
LONG BiDiIsConnected(BiDiContext) {
    return 1;
}
LONG BiDiIsConnectedTo(BiDiContext context, const char16_t* serverAddress) {
    return static_cast<Connection*>(context)->address == serverAddress;
}
LONG BiDiStartDiscover(BiDiContext, const char16_t* text1, const char16_t* text2, LONG number) {
    // "a", "b" and 3 become "a|b|3".
    g_seen = std::u16string(text1) + u"|" + text2 + u"|" + static_cast<char16_t>(u'0' + number);
    return 1;
}
LONG BiDiDiscover(BiDiContext context, const char16_t* text1, const char16_t* text2, LONG number,
                  LONG* count, char16_t** data) {
    // Discover reuses the start routine and returns what it recorded, so "c", "" and 4 give "c||4"
    // with its terminator, a count of 5.
    BiDiStartDiscover(context, text1, text2, number);
    *data = Copy(g_seen, count);
    return 1;
}
LONG BiDiStartGetPPD(BiDiContext context, const char16_t* targetPath) {
    g_seen = static_cast<Connection*>(context)->vp + u"->" + targetPath;
    return 1;
}
LONG BiDiGetPPD(BiDiContext, const char16_t*) {
    return 0;
}
void BiDiContextRundown(BiDiContext context) {
    delete static_cast<Connection*>(context);
    ++g_rundowns;
}

}  // namespace bidiserver

namespace {

// Server endpoint and client binding must name the same endpoint.
constexpr char16_t kEndpoint[] = u"ABC123:{01581BEB-3E9F-4a55-9C8B-E3EF66344B5E}";

TEST(BiDiRpc, EveryProcedureCarriesItsParametersBothWays) {
    ASSERT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncalrpc"), 20,
                                     const_cast<RPC_WSTR>(kEndpoint), nullptr),
              RPC_S_OK);
    ASSERT_EQ(RpcServerRegisterIf(&BiDiRpc_v1_0_s_ifspec, nullptr, nullptr), RPC_S_OK);
    // A DontWait of 1 makes listening return at once, so this thread can go on as the client.
    ASSERT_EQ(RpcServerListen(1, 20, 1), RPC_S_OK);

    RPC_WSTR text = nullptr;
    ASSERT_EQ(RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncalrpc"), nullptr,
                                       const_cast<RPC_WSTR>(kEndpoint), nullptr, &text),
              RPC_S_OK);
    ASSERT_EQ(RpcBindingFromStringBindingW(text, &BiDiRpc_IfHandle), RPC_S_OK);
    RpcStringFreeW(&text);
    EXPECT_EQ(RpcMgmtIsServerListening(BiDiRpc_IfHandle), RPC_S_OK);

    EXPECT_EQ(BiDiConnect(u"", u"srv", u""), nullptr);
    EXPECT_EQ(RpcExceptionCode(), RPC_S_OK);  // a null answer, not a failed call
    BiDiContext context = BiDiConnect(u"/p/ABC123.PPD", u"Server.Example", u"vp");
    ASSERT_NE(context, nullptr);
    RpcBindingFree(&BiDiRpc_IfHandle);  // the context keeps the association

    BiDiRequestTopics(context, bidirpc::TopicDefaults);
    EXPECT_EQ(g_seen, u"request 8");
    LONG count = -1;
    char16_t* topicText = nullptr;
    EXPECT_EQ(BiDiGetTopicText(context, bidirpc::TopicDefaults, &count, &topicText), 1);
    ASSERT_NE(topicText, nullptr);
    EXPECT_EQ(std::u16string(topicText, count), std::u16string(u"*K1\0V1\0\0/p/ABC123.PPD\0", 22));
    midl_user_free(topicText);
    EXPECT_EQ(BiDiGetTopicText(context, bidirpc::TopicFeatures, &count, &topicText), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(topicText, nullptr);

    EXPECT_EQ(BiDiIsConnected(context), 1);
    EXPECT_EQ(BiDiIsConnectedTo(context, u"Server.Example"), 1);
    EXPECT_EQ(BiDiIsConnectedTo(context, u"other"), 0);
    EXPECT_EQ(BiDiStartDiscover(context, u"a", u"b", 3), 1);
    EXPECT_EQ(g_seen, u"a|b|3");
    char16_t* data = nullptr;
    EXPECT_EQ(BiDiDiscover(context, u"c", u"", 4, &count, &data), 1);
    EXPECT_EQ(std::u16string(data, count), std::u16string(u"c||4\0", 5));
    midl_user_free(data);
    EXPECT_EQ(BiDiStartGetPPD(context, u"/p/x.PPD"), 1);
    EXPECT_EQ(g_seen, u"vp->/p/x.PPD");
    EXPECT_EQ(BiDiGetPPD(context, u"/p/x.PPD"), 0);
    EXPECT_EQ(RpcExceptionCode(), RPC_S_OK);

    BiDiDisconnect(&context);
    EXPECT_EQ(context, nullptr);
    // With a null context the call never reaches the routine that returns 1. It yields 0, and the
    // recorded code is RPC_X_SS_IN_NULL_CONTEXT.
    EXPECT_EQ(BiDiIsConnected(context), 0);
    EXPECT_EQ(RpcExceptionCode(), RPC_X_SS_IN_NULL_CONTEXT);
    EXPECT_EQ(g_rundowns, 0);

    // The listening is stopped and awaited before every interface is unregistered.
    EXPECT_EQ(RpcMgmtStopServerListening(nullptr), RPC_S_OK);
    EXPECT_EQ(RpcMgmtWaitServerListen(), RPC_S_OK);
    RpcServerUnregisterIf(nullptr, nullptr, 0);
}

}  // namespace
