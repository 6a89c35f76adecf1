// Driver events: what lies beside the PPD follows the driver's installation
// and removal. The PPD's compiled cache is thrown away (and rebuilt at
// installation), the archive beside the PPD (".KWX") is unpacked into a folder
// named after the PPD, and at removal that folder and the driver's printer
// storage go.
#pragma once

#include <cstdint>
#include <string>

#include "integration/unzip.h"
#include "platform/base/win32.h"

namespace integration {

// S_OK when a PPD was given (levels 2 and 3), is a file where the platform
// opens its path, and its configuration could be acquired; S_FALSE otherwise,
// with nothing touched. E_FAIL for an installation whose archive folder still
// held an older installation's files that could not be removed: the archive
// is not unpacked.
HRESULT OnDriverEvent(DWORD event, DWORD level, BYTE* driverInfo, std::intptr_t lParam);

// The folder the PPD's archive is unpacked into: the PPD's folder, its base
// name and a backslash; empty for a base name that is empty or only dots, or
// a PPD without an extension (such a PPD has no folder of its own).
std::u16string ArchiveFolderOf(const char16_t* ppdPath);

// Recreates the archive folder empty and unpacks the archive into it. 1 when
// every entry was written; 0 when the archive is missing or unreadable, or
// any entry was refused (it stays unwritten) or damaged (the unpacking stops
// there), or the limits were passed, or the folder held files that could not
// be removed (nothing is unpacked among them).
int ExtractPpdArchive(const char16_t* ppdPath, const UnzipLimits& limits = UnzipLimits());

// Deletes the folder (its path ends with a separator) with everything below
// it; a link found inside is removed itself, never followed. The result of
// removing the folder.
int DeleteFolderFiles(const char16_t* folder);

}  // namespace integration
