// Kept apart from the other helpers, which the window's tests share: those
// bring up the framework with a display of their own.
#include <gtest/gtest.h>
#include <wx/init.h>

namespace reportertest {
namespace {

// The framework for the whole test program; no display.
class WxEnvironment : public testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};

[[maybe_unused]] testing::Environment* const kWxEnvironment =
    testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace
}  // namespace reportertest
