/*
 * Checks how the reporter picks its interface language. LanguageFromFile reads a clientlang line
 * from a language file, and DetectLanguage falls back to a given system language when the file
 * names none. UsableSystemLanguage turns codes the interface cannot use into U.S. English, and
 * LanguageFilePath places the file relative to the program. Each file case is written to the same
 * path under the test's root, so the cases run strictly one after another.
 */
#include <gtest/gtest.h>
#include <wx/filename.h>

#include <fstream>
#include <string>

#include "platform/base/root.h"
#include "reporter/language.h"

namespace reporter {
namespace {

// Writes `bytes` as a language file under the test's own root.
wxString WriteLanguageFile(const std::string& bytes) {
    // Every call writes the same file name and truncates what an earlier case left there, so no
    // case sees bytes of the one before.
    const std::string path = platform::PlatformRoot() + "/current.lang";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return wxString::FromUTF8(path);
}

// Builds UTF-16 little-endian text: the FF FE byte-order mark, then each byte followed by a zero
// byte, so "ab" becomes FF FE 61 00 62 00. This only maps 7-bit characters correctly.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

struct FileCase {
    const char* label;
    std::string contents;
    int expected;  // wxLANGUAGE_UNKNOWN: the file names no language of ours
};

// Each case is checked twice: as the file's own language, and through DetectLanguage with German
// standing for the system language. No case expects German, so a case that reads the file wrongly
// cannot pass by matching the fallback.
TEST(DetectLanguage, ReadsTheLastClientLangLineOfTheFile) {
    const FileCase cases[] = {
        {"last line wins, blanks trimmed", "clientlang=de\nother=1\nclientlang = fr \n",
         wxLANGUAGE_FRENCH},
        {"only the first line", "clientlang=ja\nfoo=bar\nbaz\n", wxLANGUAGE_JAPANESE},
        {"tab and CRLF around the value", "clientlang=\tnl\t\r\n", wxLANGUAGE_DUTCH},
        {"pt is Brazilian", "clientlang=pt", wxLANGUAGE_PORTUGUESE_BRAZILIAN},
        {"zh is simplified Chinese", "clientlang=zh\n", wxLANGUAGE_CHINESE_SIMPLIFIED},
        {"en is U.S. English", "clientlang=en\n", wxLANGUAGE_ENGLISH_US},
        {"capitals are another code", "clientlang=EN\n", wxLANGUAGE_UNKNOWN},
        {"the last line decides even when unknown", "clientlang=de\nclientlang=xx\n",
         wxLANGUAGE_UNKNOWN},
        {"no equals sign", "clientlang de\n", wxLANGUAGE_UNKNOWN},
        {"letter case of the key counts", "ClientLang=de\n", wxLANGUAGE_UNKNOWN},
        {"a prefix is enough", "clientlanguage=it\n", wxLANGUAGE_ITALIAN},
        {"only the first equals sign splits", "clientlang=es=x\n", wxLANGUAGE_UNKNOWN},
        {"no such line", "language=de\n", wxLANGUAGE_UNKNOWN},
        {"empty file", "", wxLANGUAGE_UNKNOWN},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF"
         "clientlang=es\n",
         wxLANGUAGE_SPANISH},
        {"UTF-16 byte-order mark", Utf16Le("clientlang=it\r\n"), wxLANGUAGE_ITALIAN},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.label);
        const wxString path = WriteLanguageFile(c.contents);
        EXPECT_EQ(LanguageFromFile(path), c.expected);
        // Without a language from the file the system's is used.
        const int fallback = c.expected == wxLANGUAGE_UNKNOWN ? wxLANGUAGE_GERMAN : c.expected;
        // For example, "clientlang=EN" gives unknown from the file, so DetectLanguage must return
        // German, while "clientlang=pt" gives Brazilian Portuguese both ways.
        EXPECT_EQ(DetectLanguage(path, wxLANGUAGE_GERMAN), fallback);
    }
}

// The folder "none" is never created, so the file cannot be opened, and both functions must treat
// that like a file that names no language.
TEST(DetectLanguage, MissingFileGivesTheSystemLanguage) {
    const wxString missing = wxString::FromUTF8(platform::PlatformRoot() + "/none/current.lang");
    EXPECT_EQ(LanguageFromFile(missing), wxLANGUAGE_UNKNOWN);
    EXPECT_EQ(DetectLanguage(missing, wxLANGUAGE_SWEDISH), wxLANGUAGE_SWEDISH);
}

// Right-to-left languages and the unknown and default codes become U.S. English, while Canadian
// French and Japanese come back unchanged.
TEST(DetectLanguage, UnusableSystemLanguagesGiveUsEnglish) {
    const struct {
        int system;
        int expected;
    } cases[] = {
        {wxLANGUAGE_ARABIC, wxLANGUAGE_ENGLISH_US},  // right to left
        {wxLANGUAGE_HEBREW, wxLANGUAGE_ENGLISH_US},  // right to left
        {wxLANGUAGE_UNKNOWN, wxLANGUAGE_ENGLISH_US},
        {wxLANGUAGE_DEFAULT, wxLANGUAGE_ENGLISH_US},
        {wxLANGUAGE_FRENCH_CANADIAN, wxLANGUAGE_FRENCH_CANADIAN},
        {wxLANGUAGE_JAPANESE, wxLANGUAGE_JAPANESE},
    };
    for (const auto& c : cases) {
        // The trace prints the numeric wx language code, so a failing case is named by that
        // number.
        SCOPED_TRACE(c.system);
        EXPECT_EQ(UsableSystemLanguage(c.system), c.expected);
    }
}

// The file sits in the parent of the program's folder: "/opt/Client App/bin/reporter" maps to
// "/opt/Client App/current.lang", with the blank kept. Comparing against wxFileName's full path
// keeps the expectation in the platform's own path form.
TEST(DetectLanguage, LanguageFileSitsBesideTheProgramsFolder) {
    EXPECT_EQ(LanguageFilePath("/opt/Client App/bin/reporter"),
              wxFileName("/opt/Client App/current.lang").GetFullPath());
}

}  // namespace
}  // namespace reporter
