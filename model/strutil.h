// Crossing between UTF-16 and narrow text, and the string plumbing around it:
// owned converted copies, placeholder substitution for PostScript templates
// (with the PostScript-string escape), printf into buffers or new blocks, hex
// decoding and path parts. Nothing here keeps state beyond the object in hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/base/wstr.h"

namespace model {

// Converts with one code page; 3 is the calling thread's ANSI code page.
// Every worker stores its result (always terminated, one element longer than
// what it converted) through out only on success and answers the elements
// produced; 0 on failure, out untouched.
class StrConvert {
  public:
    explicit StrConvert(int32_t codePage = 3) : codePage_(codePage) {}

    int32_t CodePage() const { return codePage_; }

    // bytes 0 converts the whole terminated text (the terminator is counted).
    // With detect, a text starting with EF BB BF converts as UTF-8 and keeps the
    // mark as U+FEFF.
    size_t ToWide(std::unique_ptr<char16_t[]>& out, const char* text, size_t bytes,
                  bool detect) const;
    // Whole terminated text; answers the bytes including the terminator. With
    // detect, a text holding U+FEFF anywhere converts as UTF-8.
    size_t ToNarrow(std::unique_ptr<char[]>& out, const char16_t* text, bool detect) const;
    // count 0 copies the whole text with its terminator.
    static size_t CopyNarrow(std::unique_ptr<char[]>& out, const char* text, size_t count);
    static size_t CopyWide(std::unique_ptr<char16_t[]>& out, const char16_t* text, size_t count);

  private:
    int32_t codePage_;
};

// An owned converted (or copied) text of character type A from a source of
// type B; Get() is null when the conversion produced nothing. Counts of 0 mean
// the whole terminated source. Note that a two-argument construction from
// narrow text takes a byte count, not a code page.
template <class A, class B>
class StrUtil : public StrConvert {
    static constexpr bool kToWide = std::is_same_v<A, char16_t> && std::is_same_v<B, char>;
    static constexpr bool kWideCopy = std::is_same_v<A, char16_t> && std::is_same_v<B, char16_t>;
    static constexpr bool kToNarrow = std::is_same_v<A, char> && std::is_same_v<B, char16_t>;
    static constexpr bool kNarrowCopy = std::is_same_v<A, char> && std::is_same_v<B, char>;
    static_assert(kToWide || kWideCopy || kToNarrow || kNarrowCopy);

  public:
    explicit StrUtil(const B* text, size_t count = 0) requires(kToWide || kWideCopy || kNarrowCopy)
        : StrUtil(text, 3, count) {}
    StrUtil(const B* text, int32_t codePage, size_t count) requires(kToWide || kWideCopy)
        : StrConvert(codePage) {
        if constexpr (kToWide) {
            ToWide(text_, text, count, true);
        } else {
            CopyWide(text_, text, count);
        }
    }
    StrUtil(const B* text, int32_t codePage, size_t count) requires kNarrowCopy
        : StrConvert(codePage) {
        CopyNarrow(text_, text, count);
    }
    explicit StrUtil(const B* text, int32_t codePage = 3) requires kToNarrow
        : StrConvert(codePage) {
        ToNarrow(text_, text, true);
    }
    virtual ~StrUtil() = default;

    const A* Get() const { return text_.get(); }

  private:
    std::unique_ptr<A[]> text_;
};

// Character-type overloads with the run-time library's meaning.
inline size_t StrLen(const char* s) {
    return std::strlen(s);
}
inline size_t StrLen(const char16_t* s) {
    return platform::Wcslen(s);
}
inline const char* StrChr(const char* s, char c) {
    return std::strchr(s, c);
}
inline const char16_t* StrChr(const char16_t* s, char16_t c) {
    return platform::Wcschr(s, c);
}
inline errno_t StrCopy(char* dst, size_t size, const char* src) {
    return strcpy_s(dst, size, src);
}
inline errno_t StrCopy(char16_t* dst, size_t size, const char16_t* src) {
    return wcscpy_s(dst, size, src);
}
inline errno_t StrNCopy(char* dst, size_t size, const char* src, size_t count) {
    return strncpy_s(dst, size, src, count);
}
inline errno_t StrNCopy(char16_t* dst, size_t size, const char16_t* src, size_t count) {
    return wcsncpy_s(dst, size, src, count);
}
inline int StrNCmp(const char* a, const char* b, size_t count) {
    return std::strncmp(a, b, count);
}
inline int StrNCmp(const char16_t* a, const char16_t* b, size_t count) {
    return platform::Wcsncmp(a, b, count);
}

// The first "<name>" in text, or null. After an unmatched "<" the search
// resumes two characters on, so "<<name>" holds no placeholder.
const char16_t* FindPlaceholder(const char16_t* name, const char16_t* text);
const char* FindPlaceholder(const char* name, const char* text);

// Replaces every "<name>" of templ by value (null = empty), escaped for a
// PostScript string when escape is set. Answers the output size in characters
// including the terminator; with a null out only that size. With escaping the
// answer exceeds what is written by one per replaced placeholder, so it is
// only a buffer size. 0: null name or template, or out too small.
size_t SubstitutePlaceholdersW(const char16_t* name, const char16_t* value, const char16_t* templ,
                               char16_t* out, size_t outSize, bool escape);
size_t SubstitutePlaceholders(const char* name, const char* value, const char* templ, char* out,
                              size_t outSize, bool escape);

// True for the printable ASCII codes a PostScript string holds as they are:
// 32-126 except "(", ")" and "\".
bool IsPSSafeChar(uint32_t c);

// Safe bytes as themselves, every other byte as "\ooo". With a null out the
// size needed (terminator included); else the characters written including
// the terminator, or outSize when the output did not fit.
size_t EscapePSBytes(const char* bytes, size_t length, char16_t* out, size_t outSize);
size_t EscapePSBytes(const char* bytes, size_t length, char* out, size_t outSize);
// The wide form escapes the value's bytes in the thread's ANSI code page (UTF-8
// when it holds U+FEFF). 0 for an empty or unconvertible value.
size_t EscapePSText(const char16_t* value, char16_t* out, size_t outSize);
size_t EscapePSText(const char* value, char* out, size_t outSize);

// With a null buffer: the formatted length + 1. With a buffer: the wide form
// answers the characters written, the narrow form the bytes written + 1. 0 on
// failure or for a null format.
size_t FormatToBufferW(char16_t* buffer, size_t size, const char16_t* format, ...);
size_t FormatToBufferA(char* buffer, size_t size, const char* format, ...);
// A new block of exactly the size needed; null on failure. An empty result is
// an empty string from the wide form but null from the narrow form.
std::unique_ptr<char16_t[]> FormatAllocW(const char16_t* format, ...);
std::unique_ptr<char[]> FormatAllocA(const char* format, ...);

// Hex text to bytes. With a null buffer: the byte count (length / 2). Answers 0
// and writes nothing when bufferSize is below that count; a trailing odd
// character is ignored.
size_t HexToBytes(const char16_t* hex, uint8_t* buffer, size_t bufferSize);
size_t HexToBytes(const char* hex, uint8_t* buffer, size_t bufferSize);

// Path parts (part limits: drive 3, folder 256, name 256, extension 256,
// terminators included). A part over its limit gives no result.
bool ReplaceExtension(char16_t* out, size_t outSize, const char16_t* path,
                      const char16_t* extension);
std::unique_ptr<char16_t[]> NewPathWithExtension(const char16_t* path, const char16_t* extension);
std::unique_ptr<char16_t[]> GetDirectoryPart(const char16_t* path);  // drive and folder
std::unique_ptr<char16_t[]> GetFileNamePart(const char16_t* path);   // name and extension
std::unique_ptr<char16_t[]> GetBaseNamePart(const char16_t* path);   // name only

}  // namespace model
