// The procedures of the two-way interface as the server runs them: thin
// layers over the server's connections. A context handle carries a reference
// to its connection, so a connection lives while a call or the server's list
// still uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bidiserver {

class CBiDiServer;

using BiDiContext = void*;

// The server the procedures work on (the program's singleton; tests set
// their own). Null refuses every connection.
void SetProcedureServer(CBiDiServer* server);

// What the procedures hand back in [out] arrays, and how it is released.
void* ServerAllocate(std::size_t bytes);
void ServerFree(void* block);

BiDiContext BiDiConnect(const char16_t* ppdPath, const char16_t* serverAddress,
                        const char16_t* vpName);
void BiDiDisconnect(BiDiContext* context);
void BiDiContextRundown(BiDiContext context);
void BiDiRequestTopics(BiDiContext context, int32_t topics);
int32_t BiDiGetTopicText(BiDiContext context, int32_t topics, int32_t* count, char16_t** text);
int32_t BiDiIsConnected(BiDiContext context);
int32_t BiDiIsConnectedTo(BiDiContext context, const char16_t* serverAddress);
int32_t BiDiStartDiscover(BiDiContext context, const char16_t* text1, const char16_t* text2,
                          int32_t number);
int32_t BiDiDiscover(BiDiContext context, const char16_t* text1, const char16_t* text2,
                     int32_t number, int32_t* count, char16_t** data);
int32_t BiDiStartGetPPD(BiDiContext context, const char16_t* targetPath);
int32_t BiDiGetPPD(BiDiContext context, const char16_t* targetPath);

}  // namespace bidiserver
