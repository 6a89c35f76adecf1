/*
 * Splits a wide path into drive, folder, name and extension, and joins such parts back, after the
 * C run-time's secure forms. _wsplitpath_s first records each part as a start and a length in a
 * Part. It then checks that every wanted buffer holds its part and terminator before copying any,
 * and on any error it empties all given buffers. _wmakepath_s appends through a bounded put that
 * keeps the last slot for the terminator, and empties the buffer when anything did not fit.
 */
#include "platform/base/path.h"

#include <cerrno>

namespace {

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// One part of a split: the caller's buffer and its size in characters, then where the part starts
// in the path and how many characters it spans.
struct Part {
    char16_t* buffer;
    std::size_t size;
    const char16_t* begin;
    std::size_t length;
};

}  // namespace

errno_t _wsplitpath_s(const char16_t* path, char16_t* drive, std::size_t driveSize, char16_t* dir,
                      std::size_t dirSize, char16_t* fname, std::size_t fnameSize, char16_t* ext,
                      std::size_t extSize) {
    Part parts[] = {{drive, driveSize, nullptr, 0},
                    {dir, dirSize, nullptr, 0},
                    {fname, fnameSize, nullptr, 0},
                    {ext, extSize, nullptr, 0}};
    auto fail = [&](errno_t error) {
        for (Part& part : parts) {
            if (part.buffer && part.size > 0) part.buffer[0] = 0;
        }
        return error;
    };
    for (const Part& part : parts) {
        // Giving only one of buffer and size is an argument error; a null buffer with size 0 marks
        // a part that is not wanted.
        if ((part.buffer == nullptr) != (part.size == 0)) return fail(EINVAL);
    }
    if (!path) return fail(EINVAL);

    const char16_t* p = path;
    // For "C:name.txt" the drive is "C:" and the scan for separators and dots starts at
    // "name.txt".
    if (p[0] && p[1] == u':') {
        parts[0].begin = p;
        parts[0].length = 2;
        p += 2;
    }
    const char16_t* lastSeparator = nullptr;
    const char16_t* lastDot = nullptr;
    const char16_t* end = p;
    for (; *end; ++end) {
        if (IsSeparator(*end)) {
            lastSeparator = end;
            // A dot before the last separator belongs to a folder, so "dir.d\noext" has no
            // extension.
            lastDot = nullptr;
        } else if (*end == u'.') {
            lastDot = end;
        }
    }
    const char16_t* name = lastSeparator ? lastSeparator + 1 : p;
    const char16_t* dot = lastDot ? lastDot : end;
    parts[1] = {dir, dirSize, p, static_cast<std::size_t>(name - p)};
    parts[2] = {fname, fnameSize, name, static_cast<std::size_t>(dot - name)};
    parts[3] = {ext, extSize, dot, static_cast<std::size_t>(end - dot)};

    for (const Part& part : parts) {
        // Each part needs room for its terminator, so its length must stay below size; all parts
        // are checked before any is copied.
        if (part.buffer && part.length >= part.size) return fail(ERANGE);
    }
    for (Part& part : parts) {
        if (!part.buffer) continue;
        for (std::size_t i = 0; i < part.length; ++i) part.buffer[i] = part.begin[i];
        part.buffer[part.length] = 0;
    }
    return 0;
}

errno_t _wmakepath_s(char16_t* path, std::size_t size, const char16_t* drive, const char16_t* dir,
                     const char16_t* fname, const char16_t* ext) {
    if (!path || size == 0) return EINVAL;
    std::size_t n = 0;
    bool fits = true;
    auto put = [&](char16_t c) {
        // With size 8, seven characters fit and the eighth only sets fits to false.
        if (n + 1 < size) {
            path[n++] = c;
        } else {
            fits = false;
        }
    };
    auto putAll = [&](const char16_t* s) {
        for (; *s && fits; ++s) put(*s);
    };
    if (drive && drive[0]) {
        put(drive[0]);
        put(u':');
    }
    if (dir && dir[0]) {
        putAll(dir);
        if (!IsSeparator(dir[platform::Wcslen(dir) - 1])) put(u'\\');
    }
    if (fname) putAll(fname);
    if (ext && ext[0]) {
        if (ext[0] != u'.') put(u'.');
        putAll(ext);
    }
    if (!fits) {
        path[0] = 0;
        return ERANGE;
    }
    path[n] = 0;
    return 0;
}
