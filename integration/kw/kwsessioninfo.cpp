/*
 * Builds the session record handed to the TQM library. Narrow converts each wide text into a fixed
 * narrow field and refuses any text that would be cut; Put copies a fixed narrow text, cutting it
 * to fit. FillKWSessionInfo fills a local record and copies it into the caller's only once every
 * text has converted, so a failure leaves the caller's record as InitKWSessionInfo made it.
 */
#include "integration/kw/kwsessioninfo.h"

#include <cstring>

#include "platform/base/text.h"
#include "platform/base/wstr.h"

namespace integration {
namespace {

// The text narrowed into a field, terminator included; false when it does
// not fit whole or cannot be converted.
template <std::size_t N>
bool Narrow(char (&field)[N], const char16_t* text, UINT codePage) {
    field[0] = 0;
    // A null or empty text gives an empty field and counts as success.
    if (text == nullptr || text[0] == 0) return true;
    const int length = static_cast<int>(platform::Wcslen(text));
    const int bytes = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
    // The first call only measures. The byte count must stay below N so the terminator still fits:
    // with N 64, at most 63 bytes are accepted.
    if (bytes <= 0 || static_cast<std::size_t>(bytes) >= N) return false;
    if (WideCharToMultiByte(codePage, 0, text, length, field, bytes, nullptr, nullptr) != bytes)
        return false;
    field[bytes] = 0;
    return true;
}

template <std::size_t N>
void Put(char (&field)[N], const char* text) {
    static_assert(N > 1);
    std::strncpy(field, text, N - 1);
    field[N - 1] = 0;
}

}  // namespace

void InitKWSessionInfo(KWSessionInfo* info) {
    if (info == nullptr) return;
    std::memset(info, 0, sizeof(*info));
    info->dataFlags = 0xffff;
    info->value6c4 = 64;
}

int FillKWSessionInfo(KWSessionInfo* info, const char16_t* serverAddress,
                      const char16_t* tempFolder, const char16_t* languageCode,
                      UINT languageCodePage, bool updateZarna) {
    if (info == nullptr) return 0;
    InitKWSessionInfo(info);
    KWSessionInfo filled;
    InitKWSessionInfo(&filled);
    if (!Narrow(filled.serverAddress, serverAddress, CP_ACP) ||
        !Narrow(filled.tempFolder, tempFolder, CP_ACP) ||
        !Narrow(filled.languageCode, languageCode, languageCodePage))
        return 0;
    Put(filled.user, "guest");
    Put(filled.encoding, "UTF8");
    filled.dataFlags = updateZarna ? 30 : 64;
    filled.value6c4 = 5;
    *info = filled;
    return 1;
}

}  // namespace integration
