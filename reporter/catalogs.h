// The reporter's message catalogs: GNU ".mo" files that travel inside the
// program as resources and are served to the framework's translations.
#pragma once

#include <wx/string.h>
#include <wx/translation.h>

#include <map>
#include <memory>
#include <string>

namespace reporter {

// The catalog domain and the resource names the catalogs travel under.
inline constexpr const char* kCatalogDomain = "faultcourier";
inline constexpr const char16_t* kCatalogResources[] = {
    u"DE/FAULTCOURIER.MO", u"EN/FAULTCOURIER.MO",    u"ES/FAULTCOURIER.MO",
    u"FR/FAULTCOURIER.MO", u"IT/FAULTCOURIER.MO",    u"JA/FAULTCOURIER.MO",
    u"NL/FAULTCOURIER.MO", u"PT_BR/FAULTCOURIER.MO", u"ZH_CN/FAULTCOURIER.MO",
};

// The name a catalog resource is kept under ("PT_BR/FAULTCOURIER.MO" gives
// "./pt_BR/faultcourier.mo"); empty for a resource that is no catalog.
wxString CatalogFileName(const wxString& resourceName);

// Serves the catalogs registered with it from memory, and every other domain
// (the framework's own) from the folders added as file lookup prefixes.
class CatalogLoader : public wxTranslationsLoader {
  public:
    // Keeps a copy of a catalog resource's bytes under its file name. False
    // (and nothing kept) for a resource that is no catalog.
    bool RegisterCatalogResource(const wxString& resourceName, const void* data, size_t size);

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override;
    wxArrayString GetAvailableTranslations(const wxString& domain) const override;

  private:
    std::map<wxString, std::string> files_;  // "./<lang>/<domain>.mo" -> bytes
    wxFileTranslationsLoader onDisk_;
};

// Registers each catalog among the program's own resources with `loader`;
// returns how many were found.
int RegisterProgramCatalogs(CatalogLoader& loader);

// Sets up the translations of this process for `language`: the program's
// catalogs, then the framework's own from "<executable folder>/../plugins/Resources".
// Numbers keep the "C" format afterwards.
void LoadMessageCatalogs(int language, const wxString& executablePath);

}  // namespace reporter
