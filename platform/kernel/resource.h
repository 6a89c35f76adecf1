// The compiled resource format (.res) that every module carries, and the
// index built over it.
//
// A .res is a sequence of DWORD-aligned entries, each a header (data size,
// header size, type, name, data version, memory flags, language, version,
// characteristics) followed by its data. Type and name are either 0xFFFF and a
// 16-bit id, or a NUL-terminated UTF-16 string. Several .res images may be
// laid back to back (one per object that embedded resources); the empty
// entries that start each image are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/win32.h"

namespace platform {

// A resource type or name: an integer id or an upper-cased string.
struct ResourceId {
    bool isString = false;
    WORD id = 0;
    std::u16string name;  // upper-cased (ASCII), as the resource compiler stores it

    // From a Win32 argument: MAKEINTRESOURCEW(id), "#123" or a name.
    // Returns false for a null pointer.
    bool Assign(LPCWSTR value);
    bool operator==(const ResourceId& other) const;
};

struct ResourceEntry {
    ResourceId type;
    ResourceId name;
    WORD language = 0;
    const BYTE* data = nullptr;  // inside the image given to ParseResources
    DWORD size = 0;
};

// Indexes a .res image. Returns false (and leaves entries empty) when the
// image is malformed: a header or data that runs past the end, a header too
// short for its fields, an unterminated name. Nothing outside
// [image, image + size) is ever read.
bool ParseResources(const BYTE* image, std::size_t size, std::vector<ResourceEntry>& entries);

}  // namespace platform
