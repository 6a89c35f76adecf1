/*
 * Gives each library object a one-entry virtual table, carves list nodes out of malloc'd blocks,
 * and reads and writes the fixed UTF-16 fields of key/value pairs. Each constructor points the
 * object's table at a deleter for its own type, so an object is deleted through its table's
 * deletingDestructor. A list takes nodes from freeChain and refills it a whole block at a time;
 * FreeBlocks returns every block at once, and single nodes are never freed.
 */
#include "bidiserver/qzobjects.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Standard layout makes offsetof meaningful and puts the leading QZObject at the struct's own
// address, which DeleteObject's cast relies on.
static_assert(std::is_standard_layout_v<QZKeyVal> && std::is_standard_layout_v<QZObList>);
static_assert(std::is_standard_layout_v<QZEmailNotification>);

namespace {

template <typename T>
void DeleteObject(QZObject* self) {
    // The object is the first member of every library object, so its address
    // is the whole object's.
    delete reinterpret_cast<T*>(self);
}

constexpr QZObjectTable kKeyValTable{&DeleteObject<QZKeyVal>};
constexpr QZObjectTable kEmailTable{&DeleteObject<QZEmailNotification>};
constexpr QZObjectTable kListTable{&DeleteObject<QZObList>};

// Each block starts with one pointer to the previously allocated block, and the nodes follow it.
constexpr std::size_t kNodeOffset = sizeof(void*);

std::u16string_view BoundedText(const char16_t* field, std::size_t length) {
    const char16_t* end = std::find(field, field + length, u'\0');
    return std::u16string_view(field, static_cast<std::size_t>(end - field));
}

}  // namespace

QZKeyVal::QZKeyVal() : object{&kKeyValTable}, key{}, value{} {}

QZEmailNotification::QZEmailNotification() : object{&kEmailTable}, ready(0), padding(0) {}

QZObList::QZObList(int32_t nodesPerBlock)
    : object{&kListTable},
      head(nullptr),
      tail(nullptr),
      count(0),
      padding(0),
      freeChain(nullptr),
      blockChain(nullptr),
      blockSize(nodesPerBlock),
      padding2(0) {}

QZObList::~QZObList() {
    FreeBlocks();
}

bool QZObList::AddTail(QZObject* item) {
    if (freeChain == nullptr) {
        // A zero or negative block size leaves nothing to allocate, so the append fails.
        if (blockSize <= 0) return false;
        const std::size_t nodes = static_cast<std::size_t>(blockSize);
        // With blockSize 4 this is 4 * 24 + 8 = 104 bytes.
        void* block = std::malloc(nodes * sizeof(QZObNode) + kNodeOffset);
        if (block == nullptr) return false;
        // The old chain head is stored in the block's first bytes, which FreeBlocks later reads
        // back.
        std::memcpy(block, &blockChain, sizeof(void*));
        blockChain = block;
        auto* first = reinterpret_cast<QZObNode*>(static_cast<unsigned char*>(block) + kNodeOffset);
        // Pushed from the last node to the first, so the block's first node
        // is taken first.
        for (std::size_t i = nodes; i-- > 0;) {
            first[i].next = freeChain;
            first[i].previous = nullptr;
            first[i].item = nullptr;
            freeChain = &first[i];
        }
    }
    QZObNode* node = freeChain;
    freeChain = node->next;
    node->previous = tail;
    node->next = nullptr;
    node->item = item;
    ++count;
    if (tail != nullptr) {
        tail->next = node;
    } else {
        head = node;
    }
    tail = node;
    return true;
}

// position must not be null; GetNext sets it to null after the tail, which is where the caller
// stops.
QZObject** QZObList::GetNext(QZObNode*& position) const {
    QZObNode* node = position;
    position = node->next;
    return &node->item;
}

void QZObList::FreeBlocks() {
    void* block = blockChain;
    while (block != nullptr) {
        void* previous = nullptr;
        // The next older block is read before this one is freed.
        std::memcpy(&previous, block, sizeof(void*));
        std::free(block);
        block = previous;
    }
    head = tail = freeChain = nullptr;
    blockChain = nullptr;
    count = 0;
}

std::u16string_view QZKeyText(const QZKeyVal& pair) {
    return BoundedText(pair.key, kQZKeyLength);
}

std::u16string_view QZValueText(const QZKeyVal& pair) {
    return BoundedText(pair.value, kQZValueLength);
}

void QZSetText(char16_t* field, std::size_t fieldLength, std::u16string_view text) {
    if (fieldLength == 0) return;
    // One slot is kept for the terminator: 200 characters into a 128-character key copy 127, then
    // a NUL at index 127.
    const std::size_t n = std::min(text.size(), fieldLength - 1);
    std::copy_n(text.data(), n, field);
    field[n] = u'\0';
}
