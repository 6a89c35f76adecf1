// The user-interface language of the reporter: the client application's
// choice from "current.lang", else the system's.
#pragma once

#include <wx/intl.h>
#include <wx/string.h>

namespace reporter {

// The framework language of a client language code ("en", "pt", ...), letter
// case counting; wxLANGUAGE_UNKNOWN for a code that is not ours.
int LanguageForCode(const wxString& code);

// The language named by the last "clientlang" line of a language file;
// wxLANGUAGE_UNKNOWN when the file is missing, has no such line or names a
// code that is not ours. The file's encoding is told by its byte-order mark.
int LanguageFromFile(const wxString& path);

// The system language when the framework knows it and writes it left to
// right, else English (U.S.).
int UsableSystemLanguage(int systemLanguage);

// The language from `languageFile`, else the usable system language.
int DetectLanguage(const wxString& languageFile, int systemLanguage);

// The language file of this program: "current.lang" in the parent folder of
// the folder that holds the executable.
wxString LanguageFilePath(const wxString& executablePath);

// The language for this process: the language file beside the executable's
// folder, else the system language.
int DetectLanguage();

}  // namespace reporter
