// Loading string-table, dialog and other resources of a module.
//
// Each lookup tries the asked language first (FindResourceExW), then the
// module's default choice (FindResourceW). A null module gives null.
#pragma once

#include <memory>

#include "platform/base/text.h"
#include "platform/kernel/module.h"

namespace model {

// Entry `index` (0-15) of a string-table block of blockSize bytes: each entry
// is a 16-bit length followed by that many UTF-16 characters. Returns the
// entry's characters (not terminated) and stores their count in length; null
// when the index is past 15 or the block ends before the entry does.
const char16_t* GetStringTableEntry(const void* block, DWORD blockSize, UINT index, WORD* length);

// String `id` (entry id mod 16 of block id / 16 + 1) as a new terminated copy;
// null when the string is empty or missing, or memory runs out. The code page
// is kept for the callers' sake and not used: the table is UTF-16 already.
std::unique_ptr<char16_t[]> LoadResString(HMODULE module, UINT id, LANGID language,
                                          UINT codePage = CP_THREAD_ACP);

// The bytes of a resource, owned by the module (never freed; valid until its
// last FreeLibrary). Stores the size in *size (0 on failure); null when the
// resource is missing or empty.
const void* LoadResourceData(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language,
                             DWORD* size);

// LoadResourceData for RT_DIALOG: the dialog template.
const void* LoadDialogResource(HMODULE module, LPCWSTR name, LANGID language,
                               DWORD* size = nullptr);

}  // namespace model
