/*
 * Turns each RPC call of the two-way interface into a call on the process's server or on the
 * connection named by the caller's context handle. A context handle points at a heap ContextHolder
 * made by BiDiConnect. It is ended by BiDiDisconnect or by BiDiContextRundown, and both go through
 * EndContext, which lets the server drop the connection. Text goes back as an array from
 * midl_user_allocate plus its character count. Until SetProcedureServer has stored a server, every
 * call answers with no data or a null handle.
 */
#include "bidiserver/procedures.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bidiserver/connection.h"
#include "bidiserver/server.h"

namespace bidiserver {

namespace {

// Atomic so that procedures running on RPC threads read the pointer that SetProcedureServer
// stored.
std::atomic<CBiDiServer*> g_server{nullptr};

// What a context handle points at.
struct ContextHolder {
    // One reference to the connection; the server's list holds another, so the connection ends
    // only when both let go.
    std::shared_ptr<CBiDiConnection> connection;
};

// A null handle gives null; any other handle is taken to be a ContextHolder made by BiDiConnect.
CBiDiConnection* ConnectionOf(BiDiContext context) {
    return context != nullptr ? static_cast<ContextHolder*>(context)->connection.get() : nullptr;
}

// A null pointer becomes an empty text, so an optional vpName or discover text is passed on as "".
std::u16string Copy(const char16_t* text) {
    return text != nullptr ? text : u"";
}

// Clears whichever outputs the caller gave and answers 0, the failure value.
LONG NoData(LONG* count, char16_t** out) {
    if (count != nullptr) *count = 0;
    if (out != nullptr) *out = nullptr;
    return 0;
}

// Hands text back as a new array of exactly its characters (none for an
// empty text).
LONG HandBack(const std::u16string& text, LONG* count, char16_t** out) {
    NoData(count, out);
    // Fails when an output is missing or the byte size would not fit a LONG: 1,073,741,823
    // characters is the most, since twice that is INT32_MAX minus one.
    if (count == nullptr || out == nullptr || text.size() > INT32_MAX / sizeof(char16_t)) return 0;
    // An empty text counts as success (1), with count 0 and a null array.
    if (text.empty()) return 1;
    auto* array = static_cast<char16_t*>(midl_user_allocate(text.size() * sizeof(char16_t)));
    if (array == nullptr) return 0;
    std::memcpy(array, text.data(), text.size() * sizeof(char16_t));
    *out = array;
    *count = static_cast<LONG>(text.size());
    return 1;
}

void EndContext(BiDiContext context) {
    // The holder goes with the context; the connection goes with its last
    // reference (the server's list lets go of it here).
    std::unique_ptr<ContextHolder> holder(static_cast<ContextHolder*>(context));
    // Without a server the holder is still freed, dropping its reference.
    CBiDiServer* server = g_server.load();
    if (server != nullptr) server->Disconnect(holder->connection);
}

}  // namespace

void SetProcedureServer(CBiDiServer* server) {
    g_server = server;
}

BiDiContext BiDiConnect(const char16_t* ppdPath, const char16_t* serverAddress,
                        const char16_t* vpName) {
    CBiDiServer* server = g_server.load();
    // vpName may be null; the PPD path and the server address may not.
    if (server == nullptr || ppdPath == nullptr || serverAddress == nullptr) return nullptr;
    const std::u16string ppd = ppdPath;
    const std::u16string address = serverAddress;
    const std::u16string vp = Copy(vpName);
    auto connection = server->Connect(ppd.c_str(), address.c_str(), vp.c_str());
    if (!connection) return nullptr;
    // With nothrow, a failed allocation yields null, and the new connection is handed back to the
    // server before answering null.
    auto holder = std::unique_ptr<ContextHolder>(new (std::nothrow) ContextHolder{connection});
    if (!holder) {
        server->Disconnect(connection);
        return nullptr;
    }
    return holder.release();  // owned by the context handle until its end
}

// The caller's handle is set to null so that the ended context is not ended again.
void BiDiDisconnect(BiDiContext* context) {
    if (context == nullptr || *context == nullptr) return;
    EndContext(*context);
    *context = nullptr;
}

// Ends the context of a client that went away without disconnecting.
void BiDiContextRundown(BiDiContext context) {
    if (context != nullptr) EndContext(context);
}

void BiDiRequestTopics(BiDiContext context, LONG topics) {
    if (CBiDiConnection* connection = ConnectionOf(context)) {
        connection->Request(static_cast<uint32_t>(topics));
    }
}

LONG BiDiGetTopicText(BiDiContext context, LONG topics, LONG* count, char16_t** text) {
    CBiDiConnection* connection = ConnectionOf(context);
    if (connection == nullptr) return NoData(count, text);
    const std::shared_ptr<const std::u16string> found =
        connection->TopicText(static_cast<uint32_t>(topics));
    // TopicText never returns null, and an empty text answers 0 here, unlike HandBack's 1 for
    // empty text.
    return found->empty() ? NoData(count, text) : HandBack(*found, count, text);
}

LONG BiDiIsConnected(BiDiContext context) {
    CBiDiConnection* connection = ConnectionOf(context);
    return connection != nullptr ? connection->IsConnectedTo(nullptr) : 0;
}

LONG BiDiIsConnectedTo(BiDiContext context, const char16_t* serverAddress) {
    CBiDiConnection* connection = ConnectionOf(context);
    if (connection == nullptr || serverAddress == nullptr) return 0;
    const std::u16string address = serverAddress;
    return connection->IsConnectedTo(address.c_str());
}

LONG BiDiStartDiscover(BiDiContext context, const char16_t* text1, const char16_t* text2,
                       LONG number) {
    CBiDiServer* server = g_server.load();
    // The handle only has to name a connection; discovery itself is served by the server.
    if (ConnectionOf(context) == nullptr || server == nullptr) return 0;
    return server->StartDiscover(Copy(text1), Copy(text2), number);
}

LONG BiDiDiscover(BiDiContext context, const char16_t* text1, const char16_t* text2, LONG number,
                  LONG* count, char16_t** data) {
    CBiDiServer* server = g_server.load();
    std::u16string found;
    if (ConnectionOf(context) == nullptr || server == nullptr ||
        !server->Discover(Copy(text1), Copy(text2), number, found)) {
        return NoData(count, data);
    }
    return HandBack(found, count, data);
}

LONG BiDiStartGetPPD(BiDiContext context, const char16_t* targetPath) {
    CBiDiConnection* connection = ConnectionOf(context);
    if (connection == nullptr || targetPath == nullptr) return 0;
    const std::u16string target = targetPath;
    return connection->StartGetPPD(target.c_str());
}

LONG BiDiGetPPD(BiDiContext context, const char16_t* targetPath) {
    CBiDiConnection* connection = ConnectionOf(context);
    if (connection == nullptr || targetPath == nullptr) return 0;
    const std::u16string target = targetPath;
    return connection->GetPPD(target.c_str());
}

}  // namespace bidiserver
