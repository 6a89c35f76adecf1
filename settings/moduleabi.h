// The exports of the modules beside a PPD that the settings call: the ".OEM"
// module (pictures, extra PostScript blocks, the key texts of the password
// schemes) and the ".UAT" user-authentication module. A module is built
// against these declarations; all are C functions.
#pragma once

#include <cstdint>

extern "C" {

// GetBuffer(0, 1, driver name, null, kind, buffer address or null, size): with
// a null buffer address the module answers the size in bytes; with one it
// fills the caller's buffer of that size with a NUL-ended narrow text. 0 is
// success.
using GetBufferFn = std::int64_t (*)(std::uint32_t, std::uint32_t, const char16_t* driverName,
                                     void* reserved, std::uint32_t kind, char** buffer,
                                     std::uint32_t* size);
// The same, with the address of the pair {flags, 1} last.
using GetBufferExFn = std::int64_t (*)(std::uint32_t, std::uint32_t, const char16_t* driverName,
                                       void* reserved, std::uint32_t kind, char** buffer,
                                       std::uint32_t* size, const std::uint32_t* flags);
// Bound, never called.
using GetEncryptionDataFn = std::int64_t (*)(void*);

// Packs the credentials into a token the module owns: its length in bytes, or
// -1 for failure. type 1: qualified (a domain, or the logon); 2: a bare name.
using AuthPackAndEncryptFn = int (*)(const char* user, const char* password, const char* domain,
                                     int type, int flag, char** result);
// Packs the key directory block ("server" NUL "port" NUL, length counting the
// last NUL) into a text the module owns; 0 is success.
using AuthOptionPackAndEncryptFn = int (*)(const char* block, int length, char** result);
// Gives back a text the module handed out, and clears the pointer.
using AuthFreeBufferFn = int (*)(char** result);
// 0 is success.
using AuthSetOptionFn = int (*)(const char* name, const char* value);
}
