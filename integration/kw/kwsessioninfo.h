// The session information the TQM library starts from: the print server's
// address, the temporary folder, the PPD's language and the data flags, as
// narrow texts in fields of fixed size.
#pragma once

#include "integration/kw/kwabi.h"
#include "platform/base/win32.h"

namespace integration {

// The record as constructed: every text empty, data flags 0xffff, then 64.
void InitKWSessionInfo(KWSessionInfo* info);

// Fills the record for a server with two-way communication: the address in
// the thread's ANSI code page, the temporary folder, the language code in
// languageCodePage, "guest", "UTF8", the data flags (30 with updateZarna,
// else 64) and 5. A text that does not fit its field whole is refused: 0,
// and the record is left as constructed, since a cut server address would
// send the library to another server.
int FillKWSessionInfo(KWSessionInfo* info, const char16_t* serverAddress,
                      const char16_t* tempFolder, const char16_t* languageCode,
                      UINT languageCodePage, bool updateZarna);

}  // namespace integration
