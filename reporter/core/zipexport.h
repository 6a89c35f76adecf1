// Saving the report and its dump together as one zip archive, for users who
// hand them over by other means.
#pragma once

#include <wx/string.h>

class wxZipOutputStream;

namespace reporter {

// folder/<dump name without extension>.zip
wxString ZipPathFor(const wxString& folder, const wxString& dumpPath);

// Streams the file into a new deflated entry named by its bare file name.
// A file that does not exist adds no entry and is not an error; a short read
// or a failed write is (the reason goes to error).
bool AddFileToZip(const wxString& path, wxZipOutputStream& zip, wxString* error);

// Writes the archive at zipPath, replacing an earlier one only when the new
// one is complete: first the report, then the dump, each taken by its own name.
bool ExportReportZip(const wxString& zipPath, const wxString& reportPath, const wxString& dumpPath,
                     wxString* error);

}  // namespace reporter
