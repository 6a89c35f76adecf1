/*
 * Picks the reporter's user-interface language: the code on a language file's last "clientlang"
 * line, mapped through a fixed table to framework language ids, else the system language when the
 * framework knows it and it is not written right to left, else English (U.S.). The no-argument
 * DetectLanguage finds the file one folder above the executable's and asks the framework for the
 * system language.
 */
#include "reporter/language.h"

#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/textfile.h>

namespace reporter {
namespace {

struct CodeEntry {
    const char* code;
    wxLanguage language;
};

// The framework's language ids are named directly: the descriptions that
// would find them by name differ between framework versions.
constexpr CodeEntry kCodes[] = {
    {"en", wxLANGUAGE_ENGLISH_US},
    {"es", wxLANGUAGE_SPANISH},
    {"it", wxLANGUAGE_ITALIAN},
    {"fr", wxLANGUAGE_FRENCH},
    {"zh", wxLANGUAGE_CHINESE_SIMPLIFIED},
    {"de", wxLANGUAGE_GERMAN},
    {"ja", wxLANGUAGE_JAPANESE},
    {"pt", wxLANGUAGE_PORTUGUESE_BRAZILIAN},
    {"nl", wxLANGUAGE_DUTCH},
};

}  // namespace

int LanguageForCode(const wxString& code) {
    for (const CodeEntry& entry : kCodes) {
        if (code == entry.code) return entry.language;
    }
    return wxLANGUAGE_UNKNOWN;
}

int LanguageFromFile(const wxString& path) {
    if (!wxFileName::FileExists(path)) return wxLANGUAGE_UNKNOWN;
    wxTextFile file;
    wxConvAuto byMark;
    if (!file.Open(path, byMark)) return wxLANGUAGE_UNKNOWN;
    // Counts down from the end, so the last matching line decides; it returns on that line even
    // when its code is unknown.
    for (size_t i = file.GetLineCount(); i-- > 0;) {
        const wxString& line = file.GetLine(i);
        if (!line.StartsWith("clientlang")) continue;
        const int equals = line.Find('=');
        wxString value = equals == wxNOT_FOUND ? wxString() : line.Mid(equals + 1);
        // Example: "clientlang = de " yields "de", German; a line without '=' gives an empty code
        // and so unknown.
        value.Trim(true).Trim(false);
        return LanguageForCode(value);
    }
    return wxLANGUAGE_UNKNOWN;
}

int UsableSystemLanguage(int systemLanguage) {
    if (systemLanguage == wxLANGUAGE_UNKNOWN || systemLanguage == wxLANGUAGE_DEFAULT) {
        return wxLANGUAGE_ENGLISH_US;
    }
    const wxLanguageInfo* info = wxLocale::GetLanguageInfo(systemLanguage);
    if (!info || info->LayoutDirection == wxLayout_RightToLeft) return wxLANGUAGE_ENGLISH_US;
    return systemLanguage;
}

int DetectLanguage(const wxString& languageFile, int systemLanguage) {
    const int fromFile = LanguageFromFile(languageFile);
    return fromFile != wxLANGUAGE_UNKNOWN ? fromFile : UsableSystemLanguage(systemLanguage);
}

wxString LanguageFilePath(const wxString& executablePath) {
    wxFileName name(executablePath);
    name.SetFullName("current.lang");
    // Example: "/opt/app/bin/reporter" gives "/opt/app/current.lang"; a bare file name gives just
    // "current.lang".
    if (name.GetDirCount() > 0) name.RemoveLastDir();
    return name.GetFullPath();
}

int DetectLanguage() {
    return DetectLanguage(LanguageFilePath(wxStandardPaths::Get().GetExecutablePath()),
                          wxLocale::GetSystemLanguage());
}

}  // namespace reporter
