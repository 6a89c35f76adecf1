// The crash report XML that lies beside a dump: which application failed, its
// versions, and what the user told us when sending.
#pragma once

#include <wx/string.h>

namespace reporter {

// The dump path with its extension replaced by "xml" (added when it has none).
// A dump that is itself named *.xml keeps its full name and gets ".xml"
// appended, so that its report can never replace it.
wxString ReportPathFor(const wxString& dumpPath);

// Text typed by the user or taken from the command line, made fit for an XML
// attribute: tab and line feed stay, every other control character goes.
wxString CleanUserText(const wxString& text);

// Writes <CrashReport><ModuleInfo><Module Name FileVersion ProductVersion/>
// for the application into the report beside the dump, replacing it.
// On failure the reason goes to error (when given).
bool WriteReportModuleInfo(const wxString& dumpPath, const wxString& appPath, wxString* error);

// Adds <UserData email comments/> to the report (a new report holding only
// that when the existing one cannot be read).
bool AppendUserData(const wxString& reportPath, const wxString& email, const wxString& comments,
                    wxString* error);

// Replaces the file at path with data through a temporary file beside it, so
// that a failed write leaves the earlier file whole.
bool ReplaceFileContents(const wxString& path, const void* data, std::size_t size, wxString* error);

}  // namespace reporter
