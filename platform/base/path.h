// Splitting and building paths, as the C run-time's secure forms do.
// Both "\" and "/" separate folders; a drive is a letter and ":" at the start.
#pragma once

#include <cstddef>

#include "platform/base/wstr.h"

// Part sizes that always suffice for a path of MAX_PATH characters
// (terminators included).
inline constexpr std::size_t _MAX_DRIVE = 3;
inline constexpr std::size_t _MAX_DIR = 256;
inline constexpr std::size_t _MAX_FNAME = 256;
inline constexpr std::size_t _MAX_EXT = 256;

// Splits path into drive ("C:"), folder (ending with its separator), name and
// extension (with its dot). A part not wanted is passed as null with size 0.
// EINVAL for a null path or a buffer/size pair where only one is given; ERANGE
// when a wanted part does not fit. On either error every given buffer is
// emptied.
errno_t _wsplitpath_s(const char16_t* path, char16_t* drive, std::size_t driveSize, char16_t* dir,
                      std::size_t dirSize, char16_t* fname, std::size_t fnameSize, char16_t* ext,
                      std::size_t extSize);

// Builds drive + ":" + dir (a "\" added when it has no closing separator) +
// fname + ext (a "." added when it has none). Any part may be null or empty.
// EINVAL for a null or empty buffer, ERANGE (buffer emptied) when the path does
// not fit.
errno_t _wmakepath_s(char16_t* path, std::size_t size, const char16_t* drive, const char16_t* dir,
                     const char16_t* fname, const char16_t* ext);
