// Modules (shared objects and programs) and the resources they carry,
// Win32-shaped.
//
// Every module is an ELF file whose compiled resources (.res) sit in the
// section ".qzxres" (put there by qzx_module / qzx_embed_resources in
// cmake/Resources.cmake). Resources are always read from the file, so a module
// opened as a data file is never mapped for execution and none of its code
// runs; a module loaded for code is also dlopen()ed.
//
// Resource lookup (FindResourceW, the language-neutral choice) tries, in this
// order: LANG_NEUTRAL (0x0000), English US (0x0409, the user default), then the
// first entry of that type and name in the module. FindResourceExW matches the
// language exactly, except that language 0 means the same neutral choice.
#pragma once

#include <string>
#include <vector>

#include "platform/base/win32.h"
#include "platform/kernel/rcdefs.h"

using HMODULE = struct ModuleTag*;
using HINSTANCE = HMODULE;
using HRSRC = struct ResourceTag*;
using HGLOBAL = void*;
using FARPROC = void (*)();

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;

// The notifications of a module's entry point (DllMain). The loader here
// calls no entry point: a module that wants one calls it from its own
// constructor and destructor.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

// Loads a module. Paths are taken as platform/kernel/file.h takes them (UTF-8,
// backslashes as separators). A path with a separator is used as it stands; a bare file name is
// looked for beside the program, then in the current directory (and, for
// code, by the dynamic loader's own search). Loading the same file again in
// the same mode gives the same handle and one more reference.
// With LOAD_LIBRARY_AS_DATAFILE, _EXCLUSIVE or LOAD_LIBRARY_AS_IMAGE_RESOURCE
// only the resources are read: no code runs and GetProcAddress gives null.
// Errors: ERROR_INVALID_PARAMETER (null path, reserved not null),
// ERROR_FILENAME_EXCED_RANGE (260 characters or more), ERROR_MOD_NOT_FOUND,
// ERROR_BAD_EXE_FORMAT (not a 64-bit little-endian ELF file, or a malformed
// resource section), ERROR_INVALID_NAME (unpaired surrogate).
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags);
HMODULE LoadLibraryW(LPCWSTR path);
// null: the program itself (never freed). Otherwise a module already loaded
// for code, by full path or file name (ASCII case-insensitive); no reference
// is added.
HMODULE GetModuleHandleW(LPCWSTR name);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, name is an address inside the
// program or a loaded shared object: the way a shared object finds its own
// resources. Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT the caller
// gets a reference to free.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
// The module's file name (UTF-16, two-call protocol as on the platform:
// returns the characters copied, size when cut short with
// ERROR_INSUFFICIENT_BUFFER).
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// A null module means the program itself.
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The resource's bytes, owned by the module (valid until its last
// FreeLibrary); DWORD-aligned. Never write through it.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);

// The string `id` of the module's string table (language as FindResourceW
// chooses it). With bufferMax 0 *buffer receives a read-only pointer to the
// text in the module (not terminated) and the result is its length; else at
// most bufferMax - 1 characters are copied and terminated and their count
// returned. 0 for a missing or empty string (ERROR_RESOURCE_NAME_NOT_FOUND),
// a null buffer or a negative bufferMax (ERROR_INVALID_PARAMETER).
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax);

namespace platform {

// Entry `index` (0 to 15) of a string-table block: its characters (not
// terminated) and their count in *length; null when the block ends first.
const char16_t* StringTableEntry(const void* block, DWORD blockSize, UINT index, WORD* length);

// The name of the ELF section that holds a module's resources.
inline constexpr const char* kResourceSection = ".qzxres";

// The .qzxres bytes of an ELF file (empty when it has none). Returns false with
// ERROR_BAD_EXE_FORMAT / ERROR_FILE_NOT_FOUND / ERROR_ACCESS_DENIED when the
// file cannot be read as a 64-bit little-endian ELF file.
bool ReadResourceSection(const std::string& path, std::vector<BYTE>& bytes);
// The same for an open file of fileSize bytes.
bool ReadResourceSection(int fd, std::uint64_t fileSize, std::vector<BYTE>& bytes);

// Loads a module for code only when it can be trusted (IsTrustedFile), and
// loads it through the descriptor that was checked, so a file put at its name
// after the check is never what runs. As LoadLibraryExW otherwise (the same
// handle for a file already loaded, FreeLibrary to let it go); null with
// ERROR_ACCESS_DENIED for a file that is not trusted.
HMODULE LoadTrustedLibrary(LPCWSTR path);

}  // namespace platform
