// The crash report XML that lies beside a dump: which application failed, its
// versions, and what the user told us when sending.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

namespace reporter {

// The dump path with its extension replaced by "xml" (added when it has none).
// A dump that is itself named *.xml keeps its full name and gets ".xml"
// appended, so that its report can never replace it.
wxString ReportPathFor(const wxString& dumpPath);

// Text typed by the user or taken from the command line, made fit for an XML
// attribute: tab and line feed stay, every other control character goes.
wxString CleanUserText(const wxString& text);

// The report beside a dump is outside input: whoever can write that folder
// can put anything there. One larger or more deeply nested than these is
// refused instead of read (ours is a few hundred bytes, three levels deep).
inline constexpr std::size_t kMaxReportBytes = 1024 * 1024;
inline constexpr int kMaxReportDepth = 32;

enum class ReportRead { kRead, kMissing, kRefused };
// The bytes of the report at path, when it is a regular file within the
// limits. Refused (with the reason in error, for the user) when it is beyond
// them or is no file that can be read; never blocks on what lies there. The
// bytes need not be well-formed XML.
ReportRead ReadReport(const wxString& path, std::string* bytes, wxString* error);

// Writes <CrashReport><ModuleInfo><Module Name FileVersion ProductVersion/>
// for the application into the report beside the dump, replacing it.
// On failure the reason goes to error (when given).
bool WriteReportModuleInfo(const wxString& dumpPath, const wxString& appPath, wxString* error);

// Adds <UserData email comments/> to the report (a new report holding only
// that when there is none or it is not XML). A report that ReadReport refuses
// is left as it is: false, with the reason.
bool AppendUserData(const wxString& reportPath, const wxString& email, const wxString& comments,
                    wxString* error);

// Replaces the file at path with data through a temporary file beside it, so
// that a failed write leaves the earlier file whole.
bool ReplaceFileContents(const wxString& path, const void* data, std::size_t size, wxString* error);

}  // namespace reporter
