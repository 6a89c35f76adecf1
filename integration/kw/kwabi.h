// What crosses between the UI plug-in and the properties library kw2 (and the
// TQM library its file also exports): the pair list, the session information,
// the job-control record, the run record, the TQM callback record and the
// shapes of every export and callback. 64-bit little-endian layouts, pinned
// below; a stand-in library includes this header to speak the same language.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/graphics/gditypes.h"

namespace integration {

// One key and its value, both NUL-terminated wide texts.
struct KWPair {
    const char16_t* key;
    const char16_t* value;
};
static_assert(sizeof(KWPair) == 16 && offsetof(KWPair, value) == 8);

// A list of pairs. Lists the plug-in makes are one block, the pairs right
// behind this header; lists the libraries hand back are theirs to lay out.
struct KWPairList {
    std::uint64_t count;
    KWPair* pairs;
};
static_assert(sizeof(KWPairList) == 16 && offsetof(KWPairList, pairs) == 8);

// The start-up record handed to the TQM library: narrow texts, each ended
// within its field.
struct KWSessionInfo {
    char serverAddress[64];
    char text040[512];
    char user[512];
    char tempFolder[512];
    char languageCode[64];
    char encoding[64];
    std::int32_t dataFlags;
    std::int32_t value6c4;
    char text6c8[512];
    char text8c8[512];
};
static_assert(sizeof(KWSessionInfo) == 2760);
static_assert(offsetof(KWSessionInfo, text040) == 0x040);
static_assert(offsetof(KWSessionInfo, user) == 0x240);
static_assert(offsetof(KWSessionInfo, tempFolder) == 0x440);
static_assert(offsetof(KWSessionInfo, languageCode) == 0x640);
static_assert(offsetof(KWSessionInfo, encoding) == 0x680);
static_assert(offsetof(KWSessionInfo, dataFlags) == 0x6c0);
static_assert(offsetof(KWSessionInfo, value6c4) == 0x6c4);
static_assert(offsetof(KWSessionInfo, text6c8) == 0x6c8);
static_assert(offsetof(KWSessionInfo, text8c8) == 0x8c8);

// Any entry point; each is called through its own shape below.
using KWProc = void (*)();

// The job-control record: kw2 calls back through it. Entries are 8 bytes
// each from offset 16 to 440; KWJobControlSlot gives an offset's entry.
struct KWJobControl {
    std::int32_t version;  // 13
    std::int32_t reserved;
    void* context;
    KWProc entries[54];
};
static_assert(sizeof(KWJobControl) == 448);
static_assert(offsetof(KWJobControl, context) == 8 && offsetof(KWJobControl, entries) == 16);
inline constexpr std::int32_t kKWJobControlVersion = 13;
constexpr std::size_t KWJobControlSlot(std::size_t offset) {
    return (offset - 16) / 8;
}
inline constexpr std::size_t kKWXmlOffset = 32;
inline constexpr std::size_t kKWReleaseOffset = 152;
inline constexpr std::size_t kKWBitmapOffset = 312;

// The callbacks' results: 0 for success, 4096 for failure.
inline constexpr int kKWOk = 0;
inline constexpr int kKWFailed = 4096;

// Offset 32: a new document (UTF-16, NUL-terminated) into *text.
using KWXmlCallback = int (*)(void* context, char16_t** text);
// Offset 152: frees what *block points to and sets it to null.
using KWReleaseCallback = int (*)(void** block);
// Offset 312: which 1 the printer picture, 0 the logo; any output may be null.
using KWBitmapCallback = bool (*)(void* context, HBITMAP* bitmap, std::int32_t* width,
                                  std::int32_t* height, std::int32_t* fourth, std::int32_t which);
// Offsets 40 to 120: fixed answers.
using KWFixedCallback = std::intptr_t (*)(void* context);

// The record handed to Run.
struct KWRunRecord {
    char title[256];
    char subtitle[256];
    std::int32_t units;
};
static_assert(sizeof(KWRunRecord) == 516 && offsetof(KWRunRecord, units) == 512);
inline constexpr std::int32_t kKWUnitsMetric = 8192;
inline constexpr std::int32_t kKWUnitsInch = 4096;

// kw2's notification list: the plug-in fills the first two fields.
using KWNotifyPageChanged = int (*)(void* context, std::int32_t changed);
struct KWNotificationList {
    void* context;
    KWNotifyPageChanged notify;
};

// The exports of kw2. Session and init handles are kw2's own values. Calls
// answering int answer 0 for success unless said otherwise.
using KWInitFn = std::uint64_t (*)(void* owner);                    // 0: unusable
using KWInit2Fn = std::int32_t (*)(std::uint64_t init, HWND page);  // nonzero: UI made
using KWTermFn = std::int32_t (*)(std::uint64_t init);              // Term, Term2
using KWBeginSessionFn = std::int32_t (*)(KWJobControl* record, std::uint64_t* session);
using KWSessionFn = std::int32_t (*)(std::uint64_t session);  // EndSession, SaveDrvUI, ...
using KWSetListFn = std::int32_t (*)(std::uint64_t session, const KWPairList* list);
using KWGetJobKeyValuesFn = std::int32_t (*)(std::uint64_t session, std::int32_t zero,
                                             std::uint64_t* unused, KWPairList** list);
using KWGetWatermarksFn = std::int32_t (*)(std::uint64_t session, KWPairList** list);
using KWFreeFn = std::int32_t (*)(KWPairList** list);
using KWRunFn = std::int32_t (*)(std::uint64_t init, std::uint64_t session, KWRunRecord* run,
                                 std::int32_t six, void* null, std::uint64_t* out);
using KWNotificationListFn = std::int32_t (*)(KWNotificationList** list);
using KWRegisterFn = std::int32_t (*)(std::uint64_t session, KWNotificationList* list);
using KWDllEndFn = std::int32_t (*)();

// The 25 slots of kw2, in table order.
enum KWSlot : std::size_t {
    kKWBeginSession,
    kKWEndSession,
    kKWIsServerReady,
    kKWSetJobKeyValues,
    kKWSetWatermarks,
    kKWOpenUI,
    kKWCreateDrvUI,
    kKWDestroyDrvUI,
    kKWGetJobKeyValues,
    kKWGetWatermarks,
    kKWFree,
    kKWSaveDrvUI,
    kKWSetJobControlsSettings,
    kKWDllEnd,
    kKWCreateNotificationList,
    kKWDestroyNotificationList,
    kKWRegisterNotificationList,
    kKWUnRegisterNotificationList,
    kKWInit,
    kKWInit2,
    kKWTerm,
    kKWTerm2,
    kKWRun,
    kKWSetJobReadOnlyKeys,
    kKWValidateSettings,
    kKWSlotCount
};
inline constexpr const char* kKWExportNames[kKWSlotCount] = {
    "KW1_1BeginSession",
    "KW1_1EndSession",
    "KW1_1IsServerReady",
    "KW1_1SetJobKeyValues",
    "KW1_1SetWatermarks",
    "KW1_1OpenUI",
    "KW1_1CreateDrvUI",
    "KW1_1DestroyDrvUI",
    "KW1_1GetJobKeyValues",
    "KW1_1GetWatermarks",
    "KW1_1Free",
    "KW1_1SaveDrvUI",
    "KW1_1SetJobControlsSettings",
    "KW1_1DllEnd",
    "KW1_1CreateNotificationList",
    "KW1_1DestroyNotificationList",
    "KW1_1RegisterNotificationList",
    "KW1_1UnRegisterNotificationList",
    "Init",
    "Init2",
    "Term",
    "Term2",
    "Run",
    "KWSetJobReadOnlyKeys",
    "KW1_1ValidateSettings",
};
// The order the names are looked up in.
inline constexpr std::size_t kKWLookupOrder[kKWSlotCount] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 18, 19, 20, 21, 22, 23, 12, 14, 15, 16, 17, 24};

// The TQM library. Its handle is its own value.
struct TQMCallbackRecord;
using TQMStatusFn = std::int32_t (*)(TQMCallbackRecord* record);
struct TQMCallbackRecord {
    std::int32_t reserved;
    std::int32_t status;  // 100: ready
    std::int32_t error;   // 0: none
    std::int32_t padding;
    TQMStatusFn callback;
    void* context;
};
static_assert(sizeof(TQMCallbackRecord) == 32 && offsetof(TQMCallbackRecord, status) == 4 &&
              offsetof(TQMCallbackRecord, error) == 8 &&
              offsetof(TQMCallbackRecord, callback) == 16 &&
              offsetof(TQMCallbackRecord, context) == 24);
inline constexpr std::int32_t kTQMStatusReady = 100;

using TQMInitializeFn = std::int32_t (*)(const KWSessionInfo* info, KWJobControl* record,
                                         TQMCallbackRecord* callback, void** handle);
using TQMHandleFn = std::int32_t (*)(void* handle);  // TQMTerminate
using TQMDllEndFn = std::int32_t (*)();              // TQMDllEnd, TQMDllEndEx
using TQMFreeMemoryFn = std::int32_t (*)(void* handle, void** block);
using TQMAllocMemoryFn = std::int32_t (*)(void* handle, void** block, std::uint64_t bytes);
using TQMSetUserDataFn = std::int32_t (*)(void* handle, void* user);
using TQMGetUserDataFn = std::int32_t (*)(void* handle, void** user);
using TQMGetQueueAttributesFn = std::int32_t (*)(void* handle, const char16_t* queue,
                                                 KWPairList** listA, KWPairList** listB);

enum TQMSlot : std::size_t {
    kTQMInitialize,
    kTQMTerminate,
    kTQMDllEnd,
    kTQMDllEndEx,
    kTQMFreeMemory,
    kTQMAllocMemory,
    kTQMSetUserData,
    kTQMGetUserData,
    kTQMGetQueueAttributes,
    kTQMSlotCount
};
inline constexpr const char* kTQMExportNames[kTQMSlotCount] = {
    "TQMInitialize",  "TQMTerminate",   "TQMDllEnd",      "TQMDllEndEx",           "TQMFreeMemory",
    "TQMAllocMemory", "TQMSetUserData", "TQMGetUserData", "TQMGetQueueAttributes",
};

}  // namespace integration
