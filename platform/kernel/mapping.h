// Shared memory: file mappings backed by the paging file, named ones shared
// between processes, and the millisecond tick count.
//
// A named block is a file under PlatformDir("shm") (its name encoded as a
// mutex's lock file name). Every process that holds a handle to the block, or
// a view of it, holds a read lock on one byte of that file, so the block lives
// exactly as long as some process uses it: the next opener after the last
// user is gone (closed or killed) finds no lock, truncates the file and gets
// the block zero-filled again, as a kernel discards an unreferenced section.
#pragma once

#include <cstddef>

#include "platform/base/handle.h"
#include "platform/base/win32.h"

using SIZE_T = std::size_t;

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

// Only the paging file backs a mapping here (`file` INVALID_HANDLE_VALUE;
// any other file is ERROR_NOT_SUPPORTED). An existing named block is opened
// as it is, whatever size is asked, with ERROR_ALREADY_EXISTS.
HANDLE CreateFileMappingW(HANDLE file, void* attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
// Opens a named block that some process uses; ERROR_FILE_NOT_FOUND otherwise.
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// `offset` must be a multiple of 64 KiB; 0 bytes maps to the end of the block.
// The view keeps the block alive after its handle is closed.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

namespace platform {

// Any process of the user can cut a named block's file short under its
// users, and a view's bytes beyond the file's end fault when touched. Checks
// the file behind a view before it is touched: 1 when it holds the whole
// view; 0 when it was short and has been brought back to the block's size
// (what was cut off reads as zeros now); -1 for an unknown view, or when the
// file cannot be restored.
int RestoreShortView(LPCVOID base);

}  // namespace platform

// Milliseconds since the system started, wrapping every 49.7 days. The same
// clock in every process.
DWORD GetTickCount();
