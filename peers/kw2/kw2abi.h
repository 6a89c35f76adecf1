// What crosses between the UI plug-in and the stand-in properties library
// "kw2.dll" with its TQM library, as the stand-in sees it: the pair lists,
// the job-control record and its callbacks, the notification list, the run
// record, the session information and the TQM status record, with the
// control ids of the stand-in's own user interface, so that tests and the
// UI driver host's scripts can reach its controls. 64-bit layout,
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/graphics/gditypes.h"

namespace kw2 {

// Handles of the library (init, session, TQM) are its own 64-bit values.
using Handle = std::uint64_t;

struct Pair {
    const char16_t* key;
    const char16_t* value;
};
struct PairList {
    std::uint64_t count;
    Pair* pairs;
};
static_assert(sizeof(Pair) == 16 && offsetof(Pair, value) == 8);
static_assert(sizeof(PairList) == 16 && offsetof(PairList, pairs) == 8);

// The job-control record: 8-byte entries; the context at 8 is the first
// argument of every callback in it.
inline constexpr std::size_t kJobControlSize = 448;
inline constexpr std::size_t kJobControlContext = 8;
inline constexpr std::size_t kJobControlXml = 32;
inline constexpr std::size_t kJobControlRelease = 152;
inline constexpr std::size_t kJobControlPicture = 312;
inline constexpr std::uint32_t kJobControlVersion = 13;
inline constexpr int kCallbackFailed = 4096;

using XmlCallback = int (*)(void* context, char16_t** document);
using ReleaseCallback = int (*)(void** block);
// which: 1 the printer picture, 0 the logo.
using PictureCallback = std::uint8_t (*)(void* context, HBITMAP* bitmap, std::int32_t* width,
                                         std::int32_t* height, std::int32_t* fourth,
                                         std::int32_t which);
using NotifyCallback = int (*)(void* context, int changed);

// The notification list: the caller fills the first two fields.
struct NotificationList {
    void* context;
    NotifyCallback notify;
    std::uint64_t registered;
};
static_assert(offsetof(NotificationList, notify) == 8);

// The run record handed to Run.
inline constexpr std::size_t kRunTitle = 0;
inline constexpr std::size_t kRunSubtitle = 256;
inline constexpr std::size_t kRunUnits = 512;
inline constexpr std::size_t kRunRecordSize = 516;

// The session information handed to TQMInitialize (narrow texts).
inline constexpr std::size_t kSessionInfoSize = 2760;
inline constexpr std::size_t kSessionServer = 0x000;
inline constexpr std::size_t kSessionUser = 0x240;
inline constexpr std::size_t kSessionTemp = 0x440;
inline constexpr std::size_t kSessionLocale = 0x640;
inline constexpr std::size_t kSessionEncoding = 0x680;
inline constexpr std::size_t kSessionDataFlags = 0x6c0;
inline constexpr std::size_t kSessionVersion = 0x6c4;

// The TQM status record: the library writes status and error, then calls
// the callback with the record.
struct TqmStatusRecord {
    std::uint32_t reserved;
    std::uint32_t status;
    std::uint32_t error;
    std::uint32_t padding;
    int (*callback)(TqmStatusRecord* record);
    void* context;
};
static_assert(sizeof(TqmStatusRecord) == 32 && offsetof(TqmStatusRecord, callback) == 16 &&
              offsetof(TqmStatusRecord, context) == 24);
inline constexpr std::uint32_t kTqmReady = 100;

// The stand-in's interface inside the page: one panel window filling the
// page's client area, its controls inside it.
inline constexpr int kPanelId = 4001;
inline constexpr int kDuplexCombo = 4010;
inline constexpr int kWatermarkCombo = 4011;
inline constexpr int kJobList = 4012;
inline constexpr int kPicture = 4013;
inline constexpr int kLogo = 4014;
inline constexpr int kOptionsText = 4015;
inline constexpr int kReadOnlyText = 4016;
inline constexpr int kWatermarkEdit = 4017;  // a new watermark's text
inline constexpr int kWatermarkAdd = 4018;   // adds it to the list and chooses it

}  // namespace kw2
