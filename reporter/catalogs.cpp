/*
 * Serves the reporter's .mo catalogs to wxTranslations from memory. Resource names become
 * "./<lang>/<domain>.mo" keys, and LoadCatalog looks these up first, falling back to files on
 * disk. LoadMessageCatalogs registers the resources before handing the loader to the framework,
 * then adds the domains.
 */
#include "reporter/catalogs.h"

#include <wx/filename.h>

#include <clocale>

namespace reporter {
namespace {

constexpr const char* kResourceFile = "FAULTCOURIER.MO";
constexpr const char* kCatalogFile = "faultcourier.mo";

wxString MemoryName(const wxString& domain, const wxString& lang) {
    return "./" + lang + "/" + domain + ".mo";
}

}  // namespace

wxString CatalogFileName(const wxString& resourceName) {
    wxString name = resourceName;
    // Exactly one upper-case "FAULTCOURIER.MO" must be present; the match is case-sensitive.
    if (name.Replace(kResourceFile, kCatalogFile) != 1) return wxString();
    const int slash = name.Find('/');
    // A name with no slash (-1) or a leading one (0) is rejected.
    if (slash < 1) return wxString();
    const int underscore = name.Find('_');
    // Only the language part is lowered. "PT_BR/faultcourier.mo" has the underscore at 2 and the
    // slash at 5, so it gives "./pt_BR/faultcourier.mo". "DE/faultcourier.mo" has no underscore,
    // so it ends at the slash and gives "./de/faultcourier.mo".
    const size_t langEnd = underscore > 0 && underscore < slash ? underscore : slash;
    return "./" + name.Left(langEnd).Lower() + name.Mid(langEnd);
}

bool CatalogLoader::RegisterCatalogResource(const wxString& resourceName, const void* data,
                                            size_t size) {
    const wxString name = CatalogFileName(resourceName);
    if (name.empty() || !data) return false;
    // A second resource with the same name replaces the earlier bytes.
    files_[name].assign(static_cast<const char*>(data), size);
    return true;
}

wxMsgCatalog* CatalogLoader::LoadCatalog(const wxString& domain, const wxString& lang) {
    const auto found = files_.find(MemoryName(domain, lang));
    // Domains with nothing registered, such as "wx", are read from the lookup paths on disk.
    if (found == files_.end()) return onDisk_.LoadCatalog(domain, lang);
    const std::string& bytes = found->second;
    // The catalog is parsed into its own strings: the bytes need not outlive it.
    return wxMsgCatalog::CreateFromData(
        wxScopedCharBuffer::CreateNonOwned(bytes.data(), bytes.size()), domain);
}

wxArrayString CatalogLoader::GetAvailableTranslations(const wxString& domain) const {
    wxArrayString langs = onDisk_.GetAvailableTranslations(domain);
    const wxString suffix = "/" + domain + ".mo";
    for (const auto& [name, bytes] : files_) {
        // The "./" prefix and the suffix are stripped, so "./pt_BR/faultcourier.mo" gives "pt_BR";
        // a language also found on disk appears twice.
        if (name.EndsWith(suffix)) langs.Add(name.Mid(2, name.length() - 2 - suffix.length()));
    }
    return langs;
}

void LoadMessageCatalogs(int language, const wxString& executablePath) {
    wxTranslations* translations = wxTranslations::Get();
    if (!translations) {
        wxTranslations::Set(new wxTranslations);  // the framework owns it from here
        translations = wxTranslations::Get();
    }
    // The language is set before any catalog is added, so each catalog is loaded in that language.
    translations->SetLanguage(static_cast<wxLanguage>(language));

    auto loader = std::make_unique<CatalogLoader>();
    RegisterProgramCatalogs(*loader);
    translations->SetLoader(loader.release());  // takes ownership
    // The domain is added only after SetLoader, so it is served from memory.
    translations->AddCatalog(kCatalogDomain);

    wxFileName plugins(executablePath);
    // This climbs from the executable's folder to its parent: "/x/bin/app" leads to
    // "/x/plugins/Resources".
    if (plugins.GetDirCount() > 0) plugins.RemoveLastDir();
    plugins.AppendDir("plugins");
    plugins.AppendDir("Resources");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(plugins.GetPath());
    translations->AddCatalog("wx");

    // Only the number format goes back to "C": the character type stays the
    // user's so that text conversions keep working.
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace reporter
