/*
 * Reads a module's version resource and looks up values in a copy of it by path.
 * GetFileVersionInfoSizeW and GetFileVersionInfoW open the file as data through OpenVersionModule,
 * then measure or copy the resource and unload the module again. GetFileVersionInfoW also cuts the
 * copy's root length down to what was copied. VerQueryValueW splits the path at backslashes and,
 * for each part, scans the current node's children with ReadNode, matching keys
 * case-insensitively. ReadNode checks each length against the room its parent leaves, so every
 * read stays within the root's stated length.
 */
#include "platform/kernel/version.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/wstr.h"
#include "platform/kernel/module.h"

namespace {

// A parsed node header. Offsets are relative to start, and length never exceeds the room ReadNode
// was given.
struct Node {
    const BYTE* start;
    std::size_t length;  // of the whole node, within its parent
    WORD valueLength;
    WORD type;
    std::u16string key;
    std::size_t valueAt;     // offset of the value from start
    std::size_t childrenAt;  // offset of the first child from start
};

// Uses memcpy so the word may sit at any alignment; it is read in native byte order.
WORD Word(const BYTE* p) {
    WORD w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Rounds up to a multiple of 4, for example 10 becomes 12 and 12 stays 12.
std::size_t Align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// The node at p with at most room bytes; false when it does not fit.
bool ReadNode(const BYTE* p, std::size_t room, Node* node) {
    // Six bytes hold the three header words.
    if (room < 6) return false;
    const std::size_t length = Word(p);
    // Rejecting a length beyond room is what keeps each child inside its parent.
    if (length < 6 || length > room) return false;
    node->start = p;
    node->length = length;
    node->valueLength = Word(p + 2);
    node->type = Word(p + 4);
    node->key.clear();
    std::size_t at = 6;
    for (;;) {
        // The key must end with its terminator inside the node; an unterminated key fails.
        if (at + 2 > length) return false;
        const WORD c = Word(p + at);
        at += 2;
        if (c == 0) break;
        node->key.push_back(static_cast<char16_t>(c));
    }
    node->valueAt = Align4(at);
    const std::size_t valueBytes =
        node->type == 1 ? std::size_t{node->valueLength} * 2 : node->valueLength;
    if (node->valueAt > length || valueBytes > length - node->valueAt) {
        // A value that overruns its node is damage; an empty one may end it.
        if (valueBytes != 0) return false;
        // The buffer then points at the node's end, and childrenAt becomes length, so the node has
        // no children.
        node->valueAt = length;
    }
    // Clamps padding that runs past the end: a value ending at 30 in a 30-byte node aligns to 32,
    // which is clamped back to 30.
    node->childrenAt = std::min(length, Align4(node->valueAt + valueBytes));
    return true;
}

// On success the caller owns the module and must FreeLibrary it. When loading fails, the error is
// whatever LoadLibraryExW left.
HMODULE OpenVersionModule(LPCWSTR file, HRSRC* found) {
    HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return nullptr;
    *found = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    if (*found == nullptr) {
        FreeLibrary(module);
        // Set after FreeLibrary so this error is the one that stands.
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    return module;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR file, DWORD* handle) {
    // Cleared first, so the handle is 0 even on failure.
    if (handle) *handle = 0;
    HRSRC found = nullptr;
    HMODULE module = OpenVersionModule(file, &found);
    if (module == nullptr) return 0;
    // The size is taken before FreeLibrary, while the resource handle's module is still loaded.
    const DWORD size = SizeofResource(module, found);
    FreeLibrary(module);
    return size;
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD len, LPVOID data) {
    if (data == nullptr || len == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HRSRC found = nullptr;
    HMODULE module = OpenVersionModule(file, &found);
    if (module == nullptr) return FALSE;
    const DWORD size = SizeofResource(module, found);
    const void* bytes = LockResource(LoadResource(module, found));
    // Zeroes the whole buffer, so any bytes past the copy read as 0 when len exceeds size.
    std::memset(data, 0, len);
    // A short len truncates the copy; a null resource pointer copies nothing and gives FALSE.
    const DWORD copied = bytes ? std::min(size, len) : 0;
    if (copied != 0) std::memcpy(data, bytes, copied);
    // VerQueryValueW trusts the root's length: a root that claims more than
    // was copied is cut to the copy, so no query reads past it.
    if (copied >= sizeof(WORD) && Word(static_cast<const BYTE*>(data)) > copied) {
        // In the tests' 40-byte case, the root's word becomes 40; the cast cannot lose bits
        // because copied is below a WORD value.
        const WORD length = static_cast<WORD>(copied);
        std::memcpy(data, &length, sizeof length);
    }
    FreeLibrary(module);
    // A truncated copy still gives TRUE.
    return bytes ? TRUE : FALSE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* len) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || len == nullptr)
        return FALSE;
    const auto* root = static_cast<const BYTE*>(block);
    Node node;
    // The root's own length bounds every read.
    if (!ReadNode(root, Word(root), &node)) return FALSE;
    const std::u16string path = subBlock;
    std::size_t at = 0;
    // Leading and repeated backslashes are skipped, so "\" yields no parts and the root's value,
    // the fixed information, is answered.
    while (at < path.size()) {
        while (at < path.size() && path[at] == u'\\') ++at;
        if (at == path.size()) break;
        std::size_t end = path.find(u'\\', at);
        if (end == std::u16string::npos) end = path.size();
        const std::u16string want = path.substr(at, end - at);
        at = end;
        bool matched = false;
        // The scan starts after the node's value. One damaged child fails the whole query instead
        // of being skipped.
        for (std::size_t child = node.childrenAt; child < node.length;) {
            Node c;
            if (!ReadNode(node.start + child, node.length - child, &c)) return FALSE;
            if (_wcsicmp(c.key.c_str(), want.c_str()) == 0) {
                node = c;
                matched = true;
                break;
            }
            // The next sibling starts at a 4-aligned offset; a step past node.length ends the
            // loop.
            child = Align4(child + c.length);
        }
        if (!matched) return FALSE;
    }
    if (node.valueAt >= node.length && node.valueLength != 0) return FALSE;
    *buffer = const_cast<BYTE*>(node.start + node.valueAt);
    *len = node.valueLength;
    // An empty value gives FALSE even though buffer and len were set.
    return node.valueLength != 0 ? TRUE : FALSE;
}
