// A display for the GUI tests: an Xvfb server started by the test process
// itself, and the framework's GUI initialised on it.
#pragma once

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/modalhook.h>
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

// While it exists, every modal dialog (message boxes and folder choosers
// included) is answered by `answer` instead of being shown: what it returns
// is what ShowModal returns.
class ModalAnswers : public wxModalDialogHook {
  public:
    explicit ModalAnswers(std::function<int(wxDialog*)> answer) : answer_(std::move(answer)) {
        Register();
    }
    ~ModalAnswers() override { Unregister(); }

  protected:
    int Enter(wxDialog* dialog) override { return answer_(dialog); }
    void Exit(wxDialog*) override {}

  private:
    std::function<int(wxDialog*)> answer_;
};

// The pixels of the viewable top-level window titled `title` on the tests'
// display once it is drawn: two grabs in a row agree and show more than a
// blank background. `wait` runs between grabs and returns false to give up;
// an invalid image when no drawn window appeared within 90 seconds.
wxImage WaitForDrawnWindow(const std::string& title, const std::function<bool()>& wait);

// A fixture for tests that need the GUI.
class GuiTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(EnsureGui()) << "no display"; }
};

}  // namespace reporter::testing
