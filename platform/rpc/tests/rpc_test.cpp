#include "platform/rpc/rpc.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/root.h"
#include "platform/kernel/sync.h"
#include "platform/testing/child.h"

namespace {

// ---- a small interface for the tests ---------------------------------------
//  0 Open([in, string] name) -> context
//  1 Close([in, out] context)
//  2 Echo(context, [in, string] text, [in] long n, [out] count, [out] array) -> n
//  3 Wait(context, [in] long milliseconds) -> 1 (ends early when woken)
//  4 Stats([in] long which) -> open contexts, rundowns, most calls seen at
//    once on one context, most calls at once
//  5 Big([in] long units, [out] count, [out] array) -> 1: an array of that
//    many units; a negative number gives a count of 5 without an array
//  6 Stop([in] long) -> what RpcMgmtStopServerListening said

using P = RpcParam;
constexpr RpcParam kOpen[] = {P::kStringIn};
constexpr RpcParam kClose[] = {P::kContextInOut};
constexpr RpcParam kEcho[] = {P::kContextIn, P::kStringIn, P::kLongIn, P::kLongOut,
                              P::kWideArrayOut};
constexpr RpcParam kWait[] = {P::kContextIn, P::kLongIn};
constexpr RpcParam kStats[] = {P::kLongIn};
constexpr RpcParam kBig[] = {P::kLongIn, P::kLongOut, P::kWideArrayOut};
constexpr RpcProcedure kProcedures[] = {
    {kOpen, 1, RpcResult::kContext}, {kClose, 1, RpcResult::kNone}, {kEcho, 5, RpcResult::kLong},
    {kWait, 2, RpcResult::kLong},    {kStats, 1, RpcResult::kLong}, {kBig, 3, RpcResult::kLong},
    {kStats, 1, RpcResult::kLong},
};

struct TestContext {
    std::u16string name;
    std::atomic<int> inCall{0};
};

struct ServerState {
    std::mutex lock;
    std::condition_variable cv;
    bool wake = false;
    int open = 0;
    int rundowns = 0;
    int mostOnOne = 0;
    int calls = 0;
    int mostCalls = 0;
};

ServerState& State() {
    static ServerState* state = new ServerState;
    return *state;
}

// Counts a call on `context` for its duration.
struct InCall {
    TestContext* context;
    explicit InCall(TestContext* c) : context(c) {
        int on = ++context->inCall;
        std::lock_guard guard(State().lock);
        State().mostOnOne = std::max(State().mostOnOne, on);
        State().mostCalls = std::max(State().mostCalls, ++State().calls);
    }
    ~InCall() {
        --context->inCall;
        std::lock_guard guard(State().lock);
        --State().calls;
    }
};

std::intptr_t Open(RpcArg* a) {
    std::lock_guard guard(State().lock);
    ++State().open;
    return reinterpret_cast<std::intptr_t>(new TestContext{a[0].text});
}

std::intptr_t Close(RpcArg* a) {
    delete static_cast<TestContext*>(*a[0].contextRef);
    *a[0].contextRef = nullptr;
    std::lock_guard guard(State().lock);
    --State().open;
    return 0;
}

std::intptr_t Echo(RpcArg* a) {
    auto* context = static_cast<TestContext*>(a[0].context);
    InCall in(context);
    std::u16string text = context->name + u"/" + a[1].text;
    auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * 2));
    std::memcpy(out, text.c_str(), (text.size() + 1) * 2);
    *a[3].count = static_cast<LONG>(text.size() + 1);
    *a[4].array = out;
    return a[2].value;
}

std::intptr_t Wait(RpcArg* a) {
    InCall in(static_cast<TestContext*>(a[0].context));
    std::unique_lock guard(State().lock);
    State().cv.wait_for(guard, std::chrono::milliseconds(a[1].value), [] { return State().wake; });
    return 1;
}

std::intptr_t Stats(RpcArg* a) {
    std::lock_guard guard(State().lock);
    switch (a[0].value) {
        case 0:
            return State().open;
        case 1:
            return State().rundowns;
        case 2:
            return State().mostOnOne;
        case 3:
            return State().calls;
        default:
            return State().mostCalls;
    }
}

std::intptr_t Big(RpcArg* a) {
    if (a[0].value < 0) {
        *a[1].count = 5;  // a count whose array never came
        return 1;
    }
    auto units = static_cast<std::size_t>(a[0].value);
    auto* out = static_cast<char16_t*>(std::malloc(units * 2 + 2));
    std::fill(out, out + units, u'x');
    *a[1].count = a[0].value;
    *a[2].array = out;
    return 1;
}

std::intptr_t Stop(RpcArg*) {
    return RpcMgmtStopServerListening(nullptr);
}

void Rundown(void* context) {
    delete static_cast<TestContext*>(context);
    std::lock_guard guard(State().lock);
    --State().open;
    ++State().rundowns;
}

constexpr RpcServerRoutine kRoutines[] = {Open, Close, Echo, Wait, Stats, Big, Stop};

const RpcInterface kServerIf = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                1,
                                0,
                                kProcedures,
                                7,
                                std::malloc,
                                std::free,
                                kRoutines,
                                Rundown};
const RpcInterface kClientIf = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                1,
                                0,
                                kProcedures,
                                7,
                                std::malloc,
                                std::free,
                                nullptr,
                                nullptr};

// ---- client helpers ----------------------------------------------------------

constexpr char16_t kEndpoint[] = u"Test Printer:{01581BEB-3E9F-4a55-9C8B-E3EF66344B5E}";

RpcArg Arg() {
    return RpcArg{};
}

struct Binding {
    RPC_BINDING_HANDLE h = nullptr;
    explicit Binding(const char16_t* endpoint = kEndpoint) {
        RPC_WSTR text = nullptr;
        EXPECT_EQ(RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncalrpc"), nullptr,
                                           const_cast<RPC_WSTR>(endpoint), nullptr, &text),
                  RPC_S_OK);
        EXPECT_EQ(RpcBindingFromStringBindingW(text, &h), RPC_S_OK);
        RpcStringFreeW(&text);
    }
    ~Binding() {
        if (h) RpcBindingFree(&h);
    }
};

void* OpenContext(RPC_BINDING_HANDLE binding, const char16_t* name) {
    RpcArg args[1] = {Arg()};
    args[0].text = name;
    std::intptr_t result = 0;
    RpcClientCall(binding, &kClientIf, 0, args, &result);
    return reinterpret_cast<void*>(result);
}

RPC_STATUS CloseContext(void** context) {
    RpcArg args[1] = {Arg()};
    args[0].contextRef = context;
    return RpcClientCall(nullptr, &kClientIf, 1, args, nullptr);
}

// Echo: the answer's text, or the status as text.
std::u16string EchoText(void* context, const char16_t* text, LONG n = 5) {
    RpcArg args[5] = {};
    args[0].context = context;
    args[1].text = text;
    args[2].value = n;
    LONG count = -1;
    char16_t* out = nullptr;
    args[3].count = &count;
    args[4].array = &out;
    std::intptr_t result = 0;
    RPC_STATUS status = RpcClientCall(nullptr, &kClientIf, 2, args, &result);
    if (status != RPC_S_OK) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(count, 0);
        std::string s = "status " + std::to_string(status);
        return std::u16string(s.begin(), s.end());
    }
    EXPECT_EQ(result, n);
    std::u16string answer(out, out + count);
    std::free(out);
    EXPECT_EQ(answer.back(), u'\0');
    answer.pop_back();
    return answer;
}

RPC_STATUS WaitCall(void* context, LONG ms) {
    RpcArg args[2] = {};
    args[0].context = context;
    args[1].value = ms;
    std::intptr_t result = 0;
    return RpcClientCall(nullptr, &kClientIf, 3, args, &result);
}

LONG Stat(RPC_BINDING_HANDLE binding, LONG which) {
    RpcArg args[1] = {};
    args[0].value = which;
    std::intptr_t result = -1;
    EXPECT_EQ(RpcClientCall(binding, &kClientIf, 4, args, &result), RPC_S_OK);
    return static_cast<LONG>(result);
}

// Polls a server statistic until it has `value` (or 10 s pass).
bool StatBecomes(RPC_BINDING_HANDLE binding, LONG which, LONG value) {
    for (int i = 0; i < 1000; ++i) {
        if (Stat(binding, which) == value) return true;
        Sleep(10);
    }
    return false;
}

struct BigAnswer {
    RPC_STATUS status;
    LONG count;
    bool array;
};

BigAnswer BigCall(RPC_BINDING_HANDLE binding, LONG units) {
    RpcArg args[3] = {};
    args[0].value = units;
    LONG count = -1;
    char16_t* out = nullptr;
    args[1].count = &count;
    args[2].array = &out;
    std::intptr_t result = -1;
    RPC_STATUS status = RpcClientCall(binding, &kClientIf, 5, args, &result);
    BigAnswer answer{status, count, out != nullptr};
    std::free(out);
    return answer;
}

void WakeSleepers(bool wake) {
    std::lock_guard guard(State().lock);
    State().wake = wake;
    State().cv.notify_all();
}

// An in-process server for the length of a test.
class InProcessServer : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard guard(State().lock);
            State().wake = false;
            State().open = State().rundowns = State().mostOnOne = State().calls = 0;
            State().mostCalls = 0;
        }
        ASSERT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncalrpc"), 20,
                                         const_cast<RPC_WSTR>(kEndpoint), nullptr),
                  RPC_S_OK);
        ASSERT_EQ(RpcServerRegisterIf(&kServerIf, nullptr, nullptr), RPC_S_OK);
        ASSERT_EQ(RpcServerListen(1, 20, 1), RPC_S_OK);
    }
    void TearDown() override {
        WakeSleepers(true);
        EXPECT_EQ(RpcMgmtStopServerListening(nullptr), RPC_S_OK);
        EXPECT_EQ(RpcMgmtWaitServerListen(), RPC_S_OK);
        RpcServerUnregisterIf(nullptr, nullptr, 0);
    }
};

// ---- in one process ------------------------------------------------------------

TEST(RpcBinding, StringBindingsComposeAndParse) {
    RPC_WSTR text = nullptr;
    ASSERT_EQ(RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncalrpc"), nullptr,
                                       const_cast<RPC_WSTR>(u"a]b,c\\d"), nullptr, &text),
              RPC_S_OK);
    EXPECT_EQ(std::u16string(text), u"ncalrpc:[a\\]b\\,c\\\\d]");
    RPC_BINDING_HANDLE binding = nullptr;
    EXPECT_EQ(RpcBindingFromStringBindingW(text, &binding), RPC_S_OK);
    EXPECT_EQ(RpcBindingFree(&binding), RPC_S_OK);
    EXPECT_EQ(binding, nullptr);
    RpcStringFreeW(&text);
    EXPECT_EQ(text, nullptr);

    struct Case {
        const char16_t* text;
        RPC_STATUS status;
    } cases[] = {
        {u"ncacn_ip_tcp:host[80]", RPC_S_PROTSEQ_NOT_SUPPORTED},
        {u"ncalrpc:host[ep]", RPC_S_INVALID_NET_ADDR},
        {u"uuid@ncalrpc:[ep]", RPC_S_INVALID_STRING_BINDING},
        {u"ncalrpc:[ep,opt]", RPC_S_INVALID_STRING_BINDING},
        {u"ncalrpc:[ep", RPC_S_INVALID_STRING_BINDING},
        {u"ncalrpc:[ep]x", RPC_S_INVALID_STRING_BINDING},
        {u"ncalrpc:[]", RPC_S_INVALID_ENDPOINT_FORMAT},
        {u"garbage", RPC_S_INVALID_STRING_BINDING},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RpcBindingFromStringBindingW(const_cast<RPC_WSTR>(c.text), &binding), c.status);
        EXPECT_EQ(binding, nullptr);
    }
    EXPECT_EQ(RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncalrpc"),
                                       const_cast<RPC_WSTR>(u"host"), const_cast<RPC_WSTR>(u"e"),
                                       nullptr, &text),
              RPC_S_INVALID_STRING_BINDING);
    EXPECT_EQ(RpcBindingFree(&binding), RPC_S_INVALID_BINDING);
}

TEST(RpcBinding, NoServerMeansNotListeningAndUnavailable) {
    Binding b;
    EXPECT_EQ(RpcMgmtIsServerListening(b.h), RPC_S_NOT_LISTENING);
    EXPECT_EQ(OpenContext(b.h, u"x"), nullptr);
    EXPECT_EQ(RpcExceptionCode(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(RpcMgmtIsServerListening(reinterpret_cast<RPC_BINDING_HANDLE>(0x1000)),
              RPC_S_INVALID_BINDING);
}

TEST_F(InProcessServer, ContextHandlesCarryCallsUntilClosed) {
    Binding b;
    EXPECT_EQ(RpcMgmtIsServerListening(b.h), RPC_S_OK);
    void* first = OpenContext(b.h, u"one");
    void* second = OpenContext(b.h, u"tw\u00f6");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(EchoText(first, u"hi"), u"one/hi");
    EXPECT_EQ(EchoText(second, u"\U0001F600"), u"tw\u00f6/\U0001F600");
    EXPECT_EQ(Stat(b.h, 0), 2);

    // The binding can go: the contexts keep their association.
    RpcBindingFree(&b.h);
    EXPECT_EQ(CloseContext(&first), RPC_S_OK);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(EchoText(second, u"still"), u"tw\u00f6/still");

    // Null and stale handles are refused before anything is sent.
    EXPECT_EQ(EchoText(nullptr, u"x"), u"status 1775");
    void* stale = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(EchoText(stale, u"x"), u"status 6");
    EXPECT_EQ(CloseContext(&first), RPC_X_SS_IN_NULL_CONTEXT);
    RpcArg nullText[5] = {};
    nullText[0].context = second;
    LONG count;
    char16_t* out;
    nullText[3].count = &count;
    nullText[4].array = &out;
    EXPECT_EQ(RpcClientCall(nullptr, &kClientIf, 2, nullText, nullptr), RPC_X_NULL_REF_POINTER);

    Binding again;
    EXPECT_EQ(Stat(again.h, 0), 1);
    EXPECT_EQ(Stat(again.h, 1), 0);  // no rundown while the association lives
    // Freeing the client's copy ends the association: the server runs the
    // context down.
    RpcSsDestroyClientContext(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(StatBecomes(again.h, 1, 1));
    EXPECT_EQ(Stat(again.h, 0), 0);
}

TEST_F(InProcessServer, CallsOnOneContextAreSerialisedOthersRunTogether) {
    Binding b;
    void* shared = OpenContext(b.h, u"shared");
    void* other = OpenContext(b.h, u"other");
    ASSERT_NE(shared, nullptr);
    // A call on the other context runs throughout.
    std::thread otherCall([&] { EXPECT_EQ(WaitCall(other, 20000), 0); });
    ASSERT_TRUE(StatBecomes(b.h, 3, 1));
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { EXPECT_EQ(WaitCall(shared, 60), 0); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Stat(b.h, 2), 1);  // never two calls at once on one context
    EXPECT_EQ(Stat(b.h, 4), 2);  // but the two contexts' calls overlapped
    WakeSleepers(true);
    otherCall.join();
    CloseContext(&shared);
    CloseContext(&other);
}

TEST_F(InProcessServer, AHungCallTimesOutAndTheContextStaysUsable) {
    Binding b;
    ASSERT_EQ(RpcBindingSetCallTimeout(b.h, 200), RPC_S_OK);
    void* context = OpenContext(b.h, u"slow");
    ASSERT_NE(context, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitCall(context, 20000), RPC_S_CALL_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    WakeSleepers(true);
    EXPECT_EQ(EchoText(context, u"after"), u"slow/after");
    CloseContext(&context);
}

TEST_F(InProcessServer, ASecondServerCannotTakeTheEndpoint) {
    EXPECT_EQ(RpcServerListen(1, 20, 1), RPC_S_ALREADY_LISTENING);
    EXPECT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncalrpc"), 20,
                                     const_cast<RPC_WSTR>(u"other"), nullptr),
              RPC_S_DUPLICATE_ENDPOINT);
    EXPECT_EQ(RpcServerRegisterIf(&kServerIf, nullptr, nullptr), RPC_S_OK);
}

TEST_F(InProcessServer, AnAnswerThatCannotGoWholeFailsTheCall) {
    Binding b;
    struct Case {
        const char* what;
        LONG units;
        RPC_STATUS status;
        LONG count;
        bool array;
    } cases[] = {
        {"fits", 3, RPC_S_OK, 3, true},
        {"too large for a frame", static_cast<LONG>(kRpcMaxBody / 2 + 1), RPC_S_OUT_OF_RESOURCES, 0,
         false},
        {"a count without its array", -1, RPC_S_OUT_OF_RESOURCES, 0, false},
    };
    for (const auto& c : cases) {
        BigAnswer got = BigCall(b.h, c.units);
        EXPECT_EQ(got.status, c.status) << c.what;
        EXPECT_EQ(got.count, c.count) << c.what;
        EXPECT_EQ(got.array, c.array) << c.what;
    }

    // A client refuses a count without its array, whatever the server.
    using B = std::vector<std::uint8_t>;
    struct Answer {
        const char* what;
        B response;
        RPC_STATUS status;
        LONG count;
    } answers[] = {
        {"whole", {0, 0, 0, 0, 2, 0, 0, 0, 1, 2, 0, 0, 0, 'a', 0, 'b', 0, 1, 0, 0, 0}, RPC_S_OK, 2},
        {"count without array",
         {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         RPC_X_BAD_STUB_DATA,
         0},
        {"refused by the server", {0xB9, 0x06, 0, 0}, RPC_S_OUT_OF_RESOURCES, 0},
    };
    for (const auto& a : answers) {
        RpcArg args[3] = {};
        LONG count = -1;
        char16_t* out = nullptr;
        args[1].count = &count;
        args[2].array = &out;
        std::intptr_t result = -1;
        EXPECT_EQ(platform::rpc::ReadResponseForTest(&kClientIf, 5, a.response, args, &result),
                  a.status)
            << a.what;
        EXPECT_EQ(count, a.count) << a.what;
        EXPECT_EQ(out != nullptr, a.count != 0) << a.what;
        EXPECT_EQ(result, a.status == RPC_S_OK ? 1 : 0) << a.what;
        std::free(out);
    }
}

// Calls on a context run while its client closes it, or drops its copy:
// each call is answered or refused, and nothing touches a context that has
// gone (the sanitizers watch).
TEST_F(InProcessServer, ACallRacingTheEndOfItsContextFailsCleanly) {
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "closed");
        auto b = std::make_unique<Binding>();
        void* context = OpenContext(b->h, u"racer");
        ASSERT_NE(context, nullptr);
        void* const shared = context;
        std::atomic<int> answered{0};
        std::atomic<int> refused{0};
        std::atomic<int> other{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 6; ++t) {
            callers.emplace_back([&] {
                for (int i = 0; i < 40; ++i) {
                    std::u16string got = EchoText(shared, u"x");
                    if (got == u"racer/x") {
                        ++answered;
                    } else if (got == u"status 6") {
                        ++refused;
                    } else {
                        ++other;
                    }
                }
            });
        }
        while (answered < 6) std::this_thread::yield();
        if (drop) {
            RpcSsDestroyClientContext(&context);
        } else {
            EXPECT_EQ(CloseContext(&context), RPC_S_OK);
        }
        EXPECT_EQ(context, nullptr);
        for (auto& caller : callers) caller.join();
        EXPECT_EQ(other, 0);
        EXPECT_EQ(answered + refused, 240);
        b.reset();  // a dropped context is run down with its association
        Binding again;
        EXPECT_TRUE(StatBecomes(again.h, 0, 0));
    }
}

// ---- frames as outside input ---------------------------------------------------

std::vector<std::uint8_t> RequestFrame(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> frame = {0x51, 0x5A, 0x52, 0x31, 3, 0, 0, 0};
    std::uint32_t n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    frame.insert(frame.end(), 4, 0);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::vector<std::uint8_t> Head(std::uint32_t procedure, std::uint8_t firstUuidByte = 1) {
    std::vector<std::uint8_t> body = {
        firstUuidByte, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(procedure >> (8 * i)));
    return body;
}

std::vector<std::uint8_t> With(std::vector<std::uint8_t> body, std::vector<std::uint8_t> more) {
    body.insert(body.end(), more.begin(), more.end());
    return body;
}

TEST(RpcFrames, MalformedRequestsAreRefused) {
    ASSERT_EQ(RpcServerRegisterIf(&kServerIf, nullptr, nullptr), RPC_S_OK);
    using B = std::vector<std::uint8_t>;
    // Open("A") is well formed: a count of 2, 'A', NUL.
    B open = With(Head(0), {2, 0, 0, 0, 'A', 0, 0, 0});
    B shortHead = Head(0);
    shortHead.resize(10);
    struct Case {
        const char* what;
        B body;
        std::uint32_t status;
    } cases[] = {
        {"well formed", open, RPC_S_OK},
        {"unknown interface", With(Head(0, 9), {2, 0, 0, 0, 'A', 0, 0, 0}), RPC_S_UNKNOWN_IF},
        {"unknown procedure", Head(7), RPC_S_PROCNUM_OUT_OF_RANGE},
        {"huge procedure", Head(0xFFFFFFFF), RPC_S_PROCNUM_OUT_OF_RANGE},
        {"short head", shortHead, RPC_X_BAD_STUB_DATA},
        {"no terminator", With(Head(0), {2, 0, 0, 0, 'A', 0, 'B', 0}), RPC_X_BAD_STUB_DATA},
        {"inner NUL", With(Head(0), {3, 0, 0, 0, 0, 0, 'A', 0, 0, 0}), RPC_X_BAD_STUB_DATA},
        {"zero count", With(Head(0), {0, 0, 0, 0}), RPC_X_BAD_STUB_DATA},
        {"count past the end", With(Head(0), {9, 0, 0, 0, 'A', 0, 0, 0}), RPC_X_BAD_STUB_DATA},
        {"count over the cap", With(Head(0), {0, 0, 1, 0}), RPC_X_BAD_STUB_DATA},
        {"trailing bytes", With(open, {0}), RPC_X_BAD_STUB_DATA},
        {"null context", With(Head(3), {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}),
         RPC_X_SS_IN_NULL_CONTEXT},
        {"unknown context", With(Head(3), {1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}),
         RPC_X_SS_CONTEXT_MISMATCH},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> response;
        auto frame = RequestFrame(c.body);
        platform::rpc::ServeFrameForTest(frame.data(), frame.size(), response);
        ASSERT_GE(response.size(), 4u) << c.what;
        std::uint32_t status = response[0] | response[1] << 8 | response[2] << 16 |
                               static_cast<std::uint32_t>(response[3]) << 24;
        EXPECT_EQ(status, c.status) << c.what;
    }
    // The context made by the well-formed call was run down with its
    // test association.
    EXPECT_EQ(State().open, 0);
    RpcServerUnregisterIf(nullptr, nullptr, 0);
}

// ---- across processes ------------------------------------------------------------

constexpr const char* kChildVariable = "QZX_RPC_CHILD";

std::string MarkerFile(const std::string& name) {
    return platform::PlatformRoot() + "/" + name;
}

void Touch(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f) std::fclose(f);
}

bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) Sleep(10);
    return std::filesystem::exists(path);
}

pid_t StartChild(const std::string& role) {
    return qzx_testing::SpawnTestChild("RpcChild.Acts", kChildVariable,
                                       role + " " + platform::PlatformRoot());
}

void KillChild(pid_t pid) {
    if (pid <= 0) return;  // never a process group or every process
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A server child ("server" or "server:<frame>:<per process>:<stop wait>"),
// up and listening; -1 when it did not come up.
pid_t StartServer(const std::string& role) {
    std::filesystem::remove(MarkerFile("server-up"));
    pid_t pid = StartChild(role);
    if (pid > 0 && WaitForFile(MarkerFile("server-up"))) return pid;
    if (pid > 0) KillChild(pid);
    return -1;
}

// A long endpoint, which an earlier scheme named after itself.
const std::u16string kLongEndpoint(200, u'x');

// The abstract socket name the earlier scheme gave an endpoint whose socket
// path was too long: computable by anyone from the root and the endpoint.
std::string AbstractName(const std::string& root, const std::u16string& endpoint) {
    std::string key = root + '\0';
    for (char16_t c : endpoint)
        key += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    std::string name = "qzx-rpc-";
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint64_t seed : {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull}) {
        std::uint64_t h = seed;
        for (char c : key) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
        for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(h >> shift) & 0xF];
    }
    return name;
}

// Points this process at another root for a scope.
class ScopedRoot {
  public:
    explicit ScopedRoot(const std::string& root) : old_(platform::PlatformRoot()) {
        ::setenv(platform::kRootVariable, root.c_str(), 1);
    }
    ~ScopedRoot() { ::setenv(platform::kRootVariable, old_.c_str(), 1); }
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;

  private:
    std::string old_;
};

// A frame header: magic, type, body length.
std::vector<std::uint8_t> Header(std::uint16_t type, std::uint32_t length) {
    std::vector<std::uint8_t> h = {0x51, 0x5A, 0x52, 0x31, static_cast<std::uint8_t>(type),
                                   0,    0,    0};
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    h.insert(h.end(), 4, 0);
    return h;
}

bool SendRaw(int fd, const std::vector<std::uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// Reads an acknowledgement (header and 12 bytes); its association, or 0
// when the server refused or closed.
std::uint64_t ReadAck(int fd) {
    std::uint8_t ack[28];
    std::size_t got = 0;
    while (got < sizeof ack) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return 0;
        ssize_t n = ::recv(fd, ack + got, sizeof ack - got, 0);
        if (n <= 0) return 0;
        got += static_cast<std::size_t>(n);
    }
    if (ack[16] != 0 || ack[17] != 0 || ack[18] != 0 || ack[19] != 0) return 0;
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id |= std::uint64_t{ack[20 + i]} << (8 * i);
    return id == 0 ? 1 : id;
}

// Whether the server ends the connection (within a generous bound).
bool ServerEnds(int fd) {
    pollfd p{fd, POLLIN, 0};
    std::uint8_t byte;
    return ::poll(&p, 1, 20000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
}

TEST(RpcChild, Acts) {
    const char* spec = std::getenv(kChildVariable);
    if (!spec) GTEST_SKIP() << "runs only as the child of an RPC test";
    const char* space = std::strchr(spec, ' ');
    ASSERT_NE(space, nullptr);
    ::setenv(platform::kRootVariable, space + 1, 1);
    std::string role(spec, space);
    unsigned frame = 0, perProcess = 0, stopWait = 0;
    if (std::sscanf(role.c_str(), "server:%u:%u:%u", &frame, &perProcess, &stopWait) == 3) {
        platform::rpc::SetServerLimits({frame, perProcess, stopWait});
        role = "server";
    }
    if (role == "server") {
        // Serves until killed or stopped.
        ASSERT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncalrpc"), 20,
                                         const_cast<RPC_WSTR>(kEndpoint), nullptr),
                  RPC_S_OK);
        ASSERT_EQ(RpcServerRegisterIf(&kServerIf, nullptr, nullptr), RPC_S_OK);
        Touch(MarkerFile("server-up"));
        RpcServerListen(1, 20, 0);
    } else if (role == "stranger") {
        // Another user: the server must not talk to it.
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
        Binding b(kLongEndpoint.c_str());
        EXPECT_EQ(RpcMgmtIsServerListening(b.h), RPC_S_NOT_LISTENING);
        Touch("/tmp/qzx-rpc-stranger-" + std::to_string(::getppid()));
    } else if (role == "squatter") {
        // Another user takes the abstract name an endpoint of this root had
        // when its socket path was too long, and keeps it.
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string name = AbstractName(space + 1, kLongEndpoint);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::listen(fd, 8), 0);
        Touch("/tmp/qzx-rpc-squatter-" + std::to_string(::getppid()));
        Sleep(120000);
    } else if (role == "asker") {
        // A well-behaved client of another process.
        Binding b;
        void* context = OpenContext(b.h, u"asker");
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(EchoText(context, u"q"), u"asker/q");
        EXPECT_EQ(CloseContext(&context), RPC_S_OK);
    } else if (role.rfind("joiner:", 0) == 0) {
        // Another process of the same user names an association it did not
        // make: the server must not let it in.
        const std::uint64_t association = std::stoull(role.substr(7));
        int fd = platform::rpc::ConnectRawForTest(kEndpoint);
        ASSERT_GE(fd, 0);
        std::vector<std::uint8_t> hello = Header(2, 8);
        for (int i = 0; i < 8; ++i)
            hello.push_back(static_cast<std::uint8_t>(association >> (8 * i)));
        ASSERT_TRUE(SendRaw(fd, hello));
        EXPECT_EQ(ReadAck(fd), 0u);
        EXPECT_TRUE(ServerEnds(fd));
        ::close(fd);
    } else if (role == "client") {
        // Opens a context and hangs in a call on it until killed.
        Binding b;
        void* context = OpenContext(b.h, u"doomed");
        ASSERT_NE(context, nullptr);
        Touch(MarkerFile("client-in-call"));
        WaitCall(context, 60000);
    }
}

TEST_F(InProcessServer, AClientKilledMidCallIsRunDown) {
    Binding b;
    pid_t child = StartChild("client");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitForFile(MarkerFile("client-in-call")));
    ASSERT_TRUE(StatBecomes(b.h, 3, 1));  // its call is running
    KillChild(child);
    // The rundown waits for the call in flight on the context, then runs.
    Sleep(50);
    EXPECT_EQ(Stat(b.h, 1), 0);
    WakeSleepers(true);
    EXPECT_TRUE(StatBecomes(b.h, 1, 1));
    EXPECT_EQ(Stat(b.h, 0), 0);
}

TEST(RpcAcrossProcesses, AnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncalrpc"), 20,
                                     const_cast<RPC_WSTR>(kLongEndpoint.c_str()), nullptr),
              RPC_S_OK);
    ASSERT_EQ(RpcServerRegisterIf(&kServerIf, nullptr, nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerListen(1, 20, 1), RPC_S_OK);
    Binding own(kLongEndpoint.c_str());
    EXPECT_EQ(RpcMgmtIsServerListening(own.h), RPC_S_OK);
    std::string done = "/tmp/qzx-rpc-stranger-" + std::to_string(::getpid());
    pid_t child = StartChild("stranger");
    EXPECT_TRUE(qzx_testing::ChildSucceeded(child));
    EXPECT_TRUE(std::filesystem::exists(done));
    std::filesystem::remove(done);
    EXPECT_EQ(RpcMgmtStopServerListening(nullptr), RPC_S_OK);
    EXPECT_EQ(RpcMgmtWaitServerListen(), RPC_S_OK);
    RpcServerUnregisterIf(nullptr, nullptr, 0);
}

// With a root too long for a socket path in it, the endpoint's socket is
// still a file of the root's own folder: another user who takes the
// abstract name that the endpoint once had stops nothing.
TEST(RpcAcrossProcesses, AnotherUserCannotTakeTheEndpointOfALongRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const std::string root =
        platform::PlatformRoot() + "/" + std::string(70, 'r') + "/" + std::string(70, 's');
    ScopedRoot scoped(root);
    std::string squatting = "/tmp/qzx-rpc-squatter-" + std::to_string(::getpid());
    std::filesystem::remove(squatting);
    pid_t squatter = qzx_testing::SpawnTestChild("RpcChild.Acts", kChildVariable,
                                                 "squatter " + platform::PlatformRoot());
    ASSERT_GT(squatter, 0);
    ASSERT_TRUE(WaitForFile(squatting));
    std::filesystem::remove(squatting);
    ASSERT_EQ(RpcServerRegisterIf(&kServerIf, nullptr, nullptr), RPC_S_OK);
    EXPECT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncalrpc"), 20,
                                     const_cast<RPC_WSTR>(kLongEndpoint.c_str()), nullptr),
              RPC_S_OK);
    EXPECT_EQ(RpcServerListen(1, 20, 1), RPC_S_OK);
    {
        Binding b(kLongEndpoint.c_str());
        void* context = OpenContext(b.h, u"long");
        EXPECT_EQ(EchoText(context, u"root"), u"long/root");
        CloseContext(&context);
    }
    // The socket lives in the folder only its user may enter.
    struct stat st {};
    ASSERT_EQ(::stat((root + "/rpc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    bool socketFile = false;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/rpc"))
        socketFile = socketFile || entry.is_socket();
    EXPECT_TRUE(socketFile);
    EXPECT_EQ(RpcMgmtStopServerListening(nullptr), RPC_S_OK);
    EXPECT_EQ(RpcMgmtWaitServerListen(), RPC_S_OK);
    RpcServerUnregisterIf(nullptr, nullptr, 0);
    KillChild(squatter);
}

// A hostile process: its presence connection, then call connections that
// send a request's header and never its body, as many as the server takes
// of those it tries (520: the server's whole room).
struct Greedy {
    int presence = -1;
    std::vector<int> held;
    ~Greedy() {
        for (int fd : held) ::close(fd);
        if (presence >= 0) ::close(presence);
    }
    void Take(int tries = 520) {
        presence = platform::rpc::ConnectRawForTest(kEndpoint);
        ASSERT_GE(presence, 0);
        ASSERT_TRUE(SendRaw(presence, Header(1, 0)));
        const std::uint64_t association = ReadAck(presence);
        ASSERT_GT(association, 1u);
        std::vector<std::uint8_t> hello = Header(2, 8);
        for (int i = 0; i < 8; ++i)
            hello.push_back(static_cast<std::uint8_t>(association >> (8 * i)));
        for (int i = 0; i < tries; ++i) {
            int fd = platform::rpc::ConnectRawForTest(kEndpoint);
            if (fd < 0) continue;
            if (SendRaw(fd, hello) && ReadAck(fd) != 0 && SendRaw(fd, Header(3, 64))) {
                held.push_back(fd);
            } else {
                ::close(fd);
            }
        }
    }
};

TEST(RpcAcrossProcesses, AGreedyProcessLeavesRoomForOthers) {
    // A frame time far beyond the test's length: only the cap is at work.
    pid_t server = StartServer("server:60000:8:30000");
    ASSERT_GT(server, 0);
    {
        Greedy greedy;
        greedy.Take();
        EXPECT_GE(greedy.held.size(), 1u);
        EXPECT_LE(greedy.held.size(), 7u);  // the presence connection is one of the eight
        pid_t asker = StartChild("asker");
        EXPECT_TRUE(qzx_testing::ChildSucceeded(asker));
    }
    KillChild(server);
}

TEST(RpcAcrossProcesses, AFrameBegunAndNeverEndedIsCut) {
    pid_t server = StartServer("server:300:64:30000");
    ASSERT_GT(server, 0);
    {
        Greedy greedy;
        greedy.Take(4);
        ASSERT_GE(greedy.held.size(), 1u);
        EXPECT_TRUE(ServerEnds(greedy.held.front()));
    }
    KillChild(server);
}

// The server stops listening while a call runs: the endpoint is free at
// once, and the call is answered when it ends within the stop wait, else its
// client hears that it failed; never silence.
TEST(RpcAcrossProcesses, AServerThatStopsWhileACallRuns) {
    struct Case {
        const char* what;
        const char* server;
        LONG callMs;
        RPC_STATUS status;
    } cases[] = {
        {"answered", "server:5000:64:60000", 1500, RPC_S_OK},
        {"cut", "server:5000:64:300", 60000, RPC_S_CALL_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t server = StartServer(c.server);
        ASSERT_GT(server, 0);
        Binding b;
        ASSERT_EQ(RpcBindingSetCallTimeout(b.h, 120000), RPC_S_OK);
        void* context = OpenContext(b.h, u"c");
        ASSERT_NE(context, nullptr);
        RPC_STATUS status = RPC_S_OK;
        std::thread call([&] { status = WaitCall(context, c.callMs); });
        ASSERT_TRUE(StatBecomes(b.h, 3, 1));
        RpcArg stop[1] = {};
        std::intptr_t stopped = -1;
        EXPECT_EQ(RpcClientCall(b.h, &kClientIf, 6, stop, &stopped), RPC_S_OK);
        EXPECT_EQ(stopped, RPC_S_OK);
        // Another server takes the endpoint while the call may still run.
        pid_t next = StartServer("server");
        EXPECT_GT(next, 0);
        call.join();
        EXPECT_EQ(status, c.status);
        RpcSsDestroyClientContext(&context);
        KillChild(next);
        KillChild(server);
    }
}

TEST(RpcAcrossProcesses, AServerKilledMidCallFailsTheCallAtOnce) {
    pid_t server = StartServer("server");
    ASSERT_GT(server, 0);
    Binding b;
    ASSERT_EQ(RpcBindingSetCallTimeout(b.h, 20000), RPC_S_OK);
    void* context = OpenContext(b.h, u"c");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(EchoText(context, u"x"), u"c/x");

    RPC_STATUS status = RPC_S_OK;
    auto start = std::chrono::steady_clock::now();
    std::thread call([&] { status = WaitCall(context, 60000); });
    ASSERT_TRUE(StatBecomes(b.h, 3, 1));
    KillChild(server);
    call.join();
    EXPECT_EQ(status, RPC_S_CALL_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(EchoText(context, u"x"), u"status 1726");
    EXPECT_EQ(CloseContext(&context), RPC_S_CALL_FAILED);
    EXPECT_EQ(context, nullptr);  // the lost context is freed on this side
    EXPECT_EQ(RpcMgmtIsServerListening(b.h), RPC_S_NOT_LISTENING);

    // A new server at the same endpoint serves the same binding again.
    std::filesystem::remove(MarkerFile("server-up"));
    pid_t next = StartChild("server");
    ASSERT_TRUE(WaitForFile(MarkerFile("server-up")));
    for (int i = 0; i < 200 && RpcMgmtIsServerListening(b.h) != RPC_S_OK; ++i) Sleep(10);
    void* again = OpenContext(b.h, u"d");
    EXPECT_EQ(EchoText(again, u"y"), u"d/y");
    CloseContext(&again);
    KillChild(next);
}

// A presence connection of this process: its association, 0 when refused.
std::uint64_t Present(int fd) {
    if (fd < 0 || !SendRaw(fd, Header(1, 0))) return 0;
    return ReadAck(fd);
}

// The cap bounds the connections a process holds at once, not those it
// opens over its life: each one that ends gives its room back.
TEST(RpcAcrossProcesses, AProcessOpensAndClosesMoreConnectionsThanItsCap) {
    pid_t server = StartServer("server:60000:2:30000");
    ASSERT_GT(server, 0);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        int fd = platform::rpc::ConnectRawForTest(kEndpoint);
        EXPECT_GT(Present(fd), 1u);
        // Whatever the client sends on its presence connection ends it; the
        // server closes its end only after it has let go of the count.
        EXPECT_TRUE(SendRaw(fd, {0}));
        EXPECT_TRUE(ServerEnds(fd));
        if (fd >= 0) ::close(fd);
    }
    {
        Binding b;
        void* context = OpenContext(b.h, u"after");
        EXPECT_EQ(EchoText(context, u"x"), u"after/x");
        EXPECT_EQ(CloseContext(&context), RPC_S_OK);
    }
    KillChild(server);
}

// A call connection joins the association of the process that made it and
// no other: another process that learns the id is refused.
TEST(RpcAcrossProcesses, AnotherProcessCannotJoinAnAssociation) {
    pid_t server = StartServer("server");
    ASSERT_GT(server, 0);
    int presence = platform::rpc::ConnectRawForTest(kEndpoint);
    const std::uint64_t association = Present(presence);
    ASSERT_GT(association, 1u);
    std::vector<std::uint8_t> hello = Header(2, 8);
    for (int i = 0; i < 8; ++i) hello.push_back(static_cast<std::uint8_t>(association >> (8 * i)));
    int own = platform::rpc::ConnectRawForTest(kEndpoint);
    ASSERT_GE(own, 0);
    ASSERT_TRUE(SendRaw(own, hello));
    EXPECT_EQ(ReadAck(own), 1u) << "the process that made the association joins it";
    pid_t joiner = StartChild("joiner:" + std::to_string(association));
    EXPECT_TRUE(qzx_testing::ChildSucceeded(joiner));
    ::close(own);
    ::close(presence);
    KillChild(server);
}

// The server's rpc folder must be its own: one that another user owns (who
// could replace the socket or its lock) is refused as it is, mode and all.
TEST(RpcServerFolder, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    for (const mode_t mode : {0700, 0777}) {
        SCOPED_TRACE(mode);
        const std::string root = platform::PlatformRoot() + "/foreign" + std::to_string(mode);
        const std::string rpc = root + "/rpc";
        std::filesystem::create_directories(rpc);
        ASSERT_EQ(::chmod(rpc.c_str(), mode), 0);
        ASSERT_EQ(::chown(rpc.c_str(), 65534, 65534), 0);
        ScopedRoot scoped(root);
        EXPECT_NE(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncalrpc"), 20,
                                         const_cast<RPC_WSTR>(kEndpoint), nullptr),
                  RPC_S_OK);
        struct stat st {};
        ASSERT_EQ(::stat(rpc.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_TRUE(std::filesystem::is_empty(rpc));
    }
}

// Everything the server sends on a connection until it ends it.
std::vector<std::uint8_t> ReadToTheEnd(int fd) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

// The server stops listening while it is sending a large answer that its
// client has not begun to read: within the stop wait the answer still goes
// whole; past it the connection ends before its last byte, which the client
// takes for the failure it is.
TEST(RpcAcrossProcesses, AStopWhileAnAnswerIsSent) {
    constexpr std::uint32_t kUnits = 4000000;  // far more than a socket holds
    constexpr std::size_t kWhole = 16 + 4 + 4 + 1 + 4 + 2 * kUnits + 4;
    struct Case {
        const char* what;
        const char* server;
        bool whole;
    } cases[] = {
        {"within the stop wait", "server:60000:64:60000", true},
        {"past the stop wait", "server:60000:64:300", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t server = StartServer(c.server);
        ASSERT_GT(server, 0);
        int presence = platform::rpc::ConnectRawForTest(kEndpoint);
        const std::uint64_t association = Present(presence);
        ASSERT_GT(association, 1u);
        std::vector<std::uint8_t> hello = Header(2, 8);
        for (int i = 0; i < 8; ++i)
            hello.push_back(static_cast<std::uint8_t>(association >> (8 * i)));
        int call = platform::rpc::ConnectRawForTest(kEndpoint);
        ASSERT_GE(call, 0);
        ASSERT_TRUE(SendRaw(call, hello));
        ASSERT_EQ(ReadAck(call), 1u);
        ASSERT_TRUE(SendRaw(call, RequestFrame(With(Head(5), {0x00, 0x09, 0x3D, 0x00}))));
        // The answer has begun to arrive, and waits for room.
        pollfd p{call, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        {
            Binding b;
            RpcArg stop[1] = {};
            std::intptr_t stopped = -1;
            EXPECT_EQ(RpcClientCall(b.h, &kClientIf, 6, stop, &stopped), RPC_S_OK);
            EXPECT_EQ(stopped, RPC_S_OK);
        }
        if (!c.whole) {
            // Not a byte more is read until the server has given up and gone.
            int status = 0;
            pid_t ended = 0;
            for (int i = 0; i < 2000 && ended == 0; ++i) {
                ended = ::waitpid(server, &status, WNOHANG);
                if (ended == 0) Sleep(10);
            }
            EXPECT_EQ(ended, server);
            if (ended == server) server = -1;
        }
        const std::vector<std::uint8_t> got = ReadToTheEnd(call);
        if (c.whole) {
            ASSERT_EQ(got.size(), kWhole);
            EXPECT_EQ(got[4], 4);                                 // a response
            EXPECT_EQ(got[16] | got[17] | got[18] | got[19], 0);  // served
            EXPECT_EQ(got[kWhole - 4 - 2 * kUnits], 'x');
        } else {
            EXPECT_LT(got.size(), kWhole);
        }
        ::close(call);
        ::close(presence);
        KillChild(server);
    }
}

}  // namespace
