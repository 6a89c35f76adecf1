/*
 * Finds a module's resources in the requested language, falling back to the module's default
 * choice, and returns their bytes or a copy of one string-table entry. LoadResString and
 * LoadDialogResource both go through LoadResourceData.
 */
#include "model/resources.h"

#include <cstring>
#include <new>

namespace model {

namespace {

// The resource in the asked language, else the module's default choice.
HRSRC FindInLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language) {
    HRSRC found = FindResourceExW(module, type, name, language);
    // FindResourceW takes the name before the type, the reverse of FindResourceExW's order.
    return found ? found : FindResourceW(module, name, type);
}

}  // namespace

const char16_t* GetStringTableEntry(const void* block, DWORD blockSize, UINT index, WORD* length) {
    return platform::StringTableEntry(block, blockSize, index, length);
}

std::unique_ptr<char16_t[]> LoadResString(HMODULE module, UINT id, LANGID language, UINT) {
    if (!module || id > 0xFFFF) return nullptr;
    DWORD size = 0;
    const void* block =
        LoadResourceData(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language, &size);
    WORD length = 0;
    const char16_t* text = GetStringTableEntry(block, size, id % 16, &length);
    if (!text || length == 0) return nullptr;
    // One unit more for the terminator written below.
    std::unique_ptr<char16_t[]> copy(new (std::nothrow) char16_t[length + 1u]);
    if (!copy) return nullptr;
    std::memcpy(copy.get(), text, length * sizeof(char16_t));
    copy[length] = 0;
    return copy;
}

const void* LoadResourceData(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language,
                             DWORD* size) {
    // Zeroed first, so every failure below leaves the size at 0.
    if (size) *size = 0;
    if (!module) return nullptr;
    HRSRC resource = FindInLanguage(module, type, name, language);
    if (!resource) return nullptr;
    DWORD bytes = SizeofResource(module, resource);
    const void* data = LockResource(LoadResource(module, resource));
    if (!data || bytes == 0) return nullptr;
    if (size) *size = bytes;
    return data;
}

const void* LoadDialogResource(HMODULE module, LPCWSTR name, LANGID language, DWORD* size) {
    return LoadResourceData(module, RT_DIALOG, name, language, size);
}

}  // namespace model
