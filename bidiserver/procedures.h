// The procedures of the two-way interface as the server runs them: thin
// layers over the server's connections. A context handle carries a reference
// to its connection, so a connection lives while a call or the server's list
// still uses it. The procedures themselves are declared with the
// interface (integration/bidirpc.h); arrays handed back come from
// bidiserver::midl_user_allocate.
#pragma once

#include "integration/bidirpc.h"

namespace bidiserver {

class CBiDiServer;

// The server the procedures work on (the program's singleton; tests set
// their own). Null refuses every connection.
void SetProcedureServer(CBiDiServer* server);

}  // namespace bidiserver
