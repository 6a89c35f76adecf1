// The data objects that bidiserver and the print server's access library (the
// .QSI module beside the PPD) hand each other, and the library's 16 entry
// points. Their memory layout is a contract with an outside module built by
// another compiler: 64-bit, little-endian, 8-byte pointers, a polymorphic
// object being a pointer to a table whose one entry is the deleting
// destructor. The layout is therefore written out field by field instead of
// being left to this compiler's class layout, and pinned below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The table of virtual operations of every library object.
struct QZObject;
struct QZObjectTable {
    void (*deletingDestructor)(QZObject* self);
};

struct QZObject {
    const QZObjectTable* table;
};

inline constexpr std::size_t kQZKeyLength = 128;
inline constexpr std::size_t kQZValueLength = 260;

// One key/value pair as the print server names it. The library fills the
// texts; nothing guarantees it terminates them, so readers go through
// QZKeyText / QZValueText.
struct QZKeyVal {
    QZKeyVal();
    QZObject object;
    char16_t key[kQZKeyLength];
    char16_t value[kQZValueLength];
};

struct QZEmailNotification {
    QZEmailNotification();
    QZObject object;
    int32_t ready;
    int32_t padding;
};

struct QZObNode {
    QZObNode* next;
    QZObNode* previous;
    QZObject* item;
};

// A doubly linked list of library objects whose nodes are allocated in blocks
// of blockSize nodes: a block is one allocation of blockSize * 24 + 8 bytes,
// the previously allocated block first. Blocks come from malloc and go back
// to free, so either side may release what the other allocated.
struct QZObList {
    explicit QZObList(int32_t nodesPerBlock);
    ~QZObList();
    QZObList(const QZObList&) = delete;
    QZObList& operator=(const QZObList&) = delete;

    // Appends the item; false when no memory was left for a new block.
    bool AddTail(QZObject* item);
    // The address of the item at position and the position moved to the next
    // node (null at the end). Position starts at head.
    QZObject** GetNext(QZObNode*& position) const;
    // Frees every block and empties the list; the items are not deleted.
    void FreeBlocks();

    QZObject object;
    QZObNode* head;
    QZObNode* tail;
    int32_t count;
    int32_t padding;
    QZObNode* freeChain;
    void* blockChain;
    int32_t blockSize;
    int32_t padding2;
};

// The library's per-connection state: owned by the library, zero-filled by
// the server when the connection is made.
struct QZConnectionBlock {
    unsigned char bytes[80];
};

static_assert(sizeof(void*) == 8, "the library contract is 64-bit");
static_assert(sizeof(QZObject) == 8);
static_assert(offsetof(QZKeyVal, key) == 8 && offsetof(QZKeyVal, value) == 264);
static_assert(sizeof(QZKeyVal) == 784);
static_assert(offsetof(QZEmailNotification, ready) == 8 && sizeof(QZEmailNotification) == 16);
static_assert(sizeof(QZObNode) == 24 && offsetof(QZObNode, item) == 16);
static_assert(offsetof(QZObList, head) == 8 && offsetof(QZObList, tail) == 16);
static_assert(offsetof(QZObList, count) == 24 && offsetof(QZObList, freeChain) == 32);
static_assert(offsetof(QZObList, blockChain) == 40 && offsetof(QZObList, blockSize) == 48);
static_assert(sizeof(QZObList) == 56);
static_assert(sizeof(QZConnectionBlock) == 80);

// The texts of a pair up to their first NUL, never beyond the field.
std::u16string_view QZKeyText(const QZKeyVal& pair);
std::u16string_view QZValueText(const QZKeyVal& pair);
// Copies text into a field, cut to fit, always terminated.
void QZSetText(char16_t* field, std::size_t fieldLength, std::u16string_view text);

// The entry points; every one returns a signed 64-bit result, not negative
// for success. access is the address of the server's access handle.
using QZAccess = void*;
extern "C" {
using QZServerInitializeFn = int64_t (*)(QZAccess* access);
using QZServerTerminateFn = int64_t (*)(QZAccess* access);
using QZServerConnectFn = int64_t (*)(QZAccess* access, const char16_t* server,
                                      QZConnectionBlock* block);
using QZServerDisconnectFn = int64_t (*)(QZAccess* access, QZConnectionBlock* block);
using QZServerGetListFn = int64_t (*)(QZAccess* access, QZConnectionBlock* block, QZObList* list,
                                      int64_t reserved);
using QZServerFreeListFn = int64_t (*)(QZAccess* access, QZConnectionBlock* block, QZObList* list);
using QZServerGetEMailNotifyInfoFn = int64_t (*)(QZAccess* access, QZConnectionBlock* block,
                                                 QZEmailNotification* info, int64_t reserved);
using QZServerGetVPAttributesFn = int64_t (*)(QZAccess* access, QZConnectionBlock* block,
                                              const char16_t* vpName, QZObList* first,
                                              QZObList* second);
using QZServerFreeVPAttributesFn = int64_t (*)(QZAccess* access, QZConnectionBlock* block,
                                               QZObList* first, QZObList* second);
using QZServerDiscoverFn = int64_t (*)(QZAccess* access, uint32_t* size, unsigned char** bytes,
                                       const char16_t* text1, const char16_t* text2,
                                       int32_t number);
using QZServerFreeDiscoverFn = int64_t (*)(QZAccess* access, unsigned char** bytes);
using QZServerGetPPDFn = int64_t (*)(QZAccess* access, QZConnectionBlock* block,
                                     const char16_t* targetPath);
}

// The exports in the order the server binds them.
inline constexpr const char* kQZServerExports[16] = {
    "QZServerInitialize",
    "QZServerTerminate",
    "QZServerConnect",
    "QZServerDisconnect",
    "QZServerGetInstallablesList",
    "QZServerFreeInstallablesList",
    "QZServerGetFeaturesList",
    "QZServerFreeFeaturesList",
    "QZServerGetEMailNotifyInfo",
    "QZServerGetMultipleDefaults",
    "QZServerFreeMultipleDefaults",
    "QZServerGetVPAttributes",
    "QZServerFreeVPAttributes",
    "QZServerDiscover",
    "QZServerFreeDiscover",
    "QZServerGetPPD",
};
