// A display for the GUI tests: an Xvfb server started by the test process
// itself, and the framework's GUI initialised on it.
#pragma once

#include <gtest/gtest.h>
#include <wx/string.h>

#include <chrono>
#include <functional>

namespace reporter::testing {

// Starts Xvfb and the framework's GUI once per process; false (with a test
// failure) when either cannot be started.
bool EnsureGui();

// Steps the event loop until `done` holds; false when `limit` passes first.
bool RunUntil(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(60));

// Uses the catalogs among this program's resources for `language` in this process.
void UseLanguage(int language);

// The compiled catalog of `lang` ("de", "pt_BR", ...) from the build folder.
std::string CatalogBytes(const wxString& lang);

// A fixture for tests that need the GUI.
class GuiTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(EnsureGui()) << "no display"; }
};

}  // namespace reporter::testing
