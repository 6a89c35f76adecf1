#include <gtest/gtest.h>
#include <wx/arrstr.h>

#include "reporter/catalogs.h"
#include "reporter/tests/gui_env.h"

namespace reporter {
namespace {

TEST(Catalogs, ResourceNamesBecomeCatalogFileNames) {
    const struct {
        const char* resource;
        const char* file;  // empty: not a catalog
    } cases[] = {
        {"DE/FAULTCOURIER.MO", "./de/faultcourier.mo"},
        {"PT_BR/FAULTCOURIER.MO", "./pt_BR/faultcourier.mo"},
        {"ZH_CN/FAULTCOURIER.MO", "./zh_CN/faultcourier.mo"},
        {"_X/FAULTCOURIER.MO", "./_x/faultcourier.mo"},  // a leading "_" is no region mark
        {"DE/SUB/FAULTCOURIER.MO", "./de/SUB/faultcourier.mo"},
        {"FAULTCOURIER.MO", ""},     // no language folder
        {"/FAULTCOURIER.MO", ""},    // empty language
        {"DE/faultcourier.mo", ""},  // letter case counts
        {"DE/OTHER.MO", ""},
        {"DE/FAULTCOURIER.MO.FAULTCOURIER.MO", ""},  // twice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        EXPECT_EQ(CatalogFileName(c.resource), c.file);
    }
}

// The framework's own catalogs are looked for through the application object.
class CatalogsTest : public testing::GuiTest {};

// The loader's catalogs go to translations, which own what it loads.
std::unique_ptr<CatalogLoader> LoaderWith(std::initializer_list<const char*> langs) {
    auto loader = std::make_unique<CatalogLoader>();
    for (const char* lang : langs) {
        const std::string bytes = testing::CatalogBytes(lang);
        EXPECT_FALSE(bytes.empty()) << lang;
        EXPECT_TRUE(loader->RegisterCatalogResource(wxString(lang).Upper() + "/FAULTCOURIER.MO",
                                                    bytes.data(), bytes.size()));
    }
    return loader;
}

const wxString* Translate(wxLanguage language, std::unique_ptr<CatalogLoader> loader,
                          wxTranslations& translations, const char* text) {
    translations.SetLanguage(language);
    translations.SetLoader(loader.release());  // takes ownership
    if (!translations.AddCatalog(kCatalogDomain)) return nullptr;
    return translations.GetTranslatedString(text, kCatalogDomain);
}

TEST_F(CatalogsTest, LoaderServesRegisteredCatalogsByLanguage) {
    auto loader = LoaderWith({"pt_BR", "de"});
    const std::string german = testing::CatalogBytes("de");
    EXPECT_FALSE(loader->RegisterCatalogResource("DE/README.TXT", german.data(), german.size()));
    wxArrayString langs = loader->GetAvailableTranslations(kCatalogDomain);
    langs.Sort();
    ASSERT_EQ(langs.size(), 2u);
    EXPECT_EQ(langs[0], "de");
    EXPECT_EQ(langs[1], "pt_BR");

    wxTranslations brazilian;
    const wxString* cancel =
        Translate(wxLANGUAGE_PORTUGUESE_BRAZILIAN, std::move(loader), brazilian, "Cancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(*cancel, "Cancelar");

    wxTranslations french;
    EXPECT_FALSE(Translate(wxLANGUAGE_FRENCH, LoaderWith({"de"}), french, "Cancel"));
}

// A regional language falls back to the catalog of its base language.
TEST_F(CatalogsTest, RegionalLanguageFindsTheBaseCatalog) {
    wxTranslations translations;
    const wxString* text =
        Translate(wxLANGUAGE_GERMAN_AUSTRIAN, LoaderWith({"de"}), translations, "Relaunch");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Neu starten");
}

// The catalogs travel inside the program, each under its resource name.
TEST_F(CatalogsTest, ProgramCarriesTheNineCatalogs) {
    CatalogLoader loader;
    EXPECT_EQ(RegisterProgramCatalogs(loader), 9);
    wxArrayString langs = loader.GetAvailableTranslations(kCatalogDomain);
    langs.Sort();
    EXPECT_EQ(wxJoin(langs, ' '), "de en es fr it ja nl pt_BR zh_CN");
}

}  // namespace
}  // namespace reporter
