// Where the properties library and the job monitor are looked for.
#include "integration/kwpath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/text.h"
#include "platform/kernel/module.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

// Builds the running program's own file path: a null module handle makes GetModuleFileNameW report
// the executable, and the returned length bounds the view, so no terminator has to be found.
fs::path OwnPath() {
    char16_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    return fs::path(platform::Utf16ToUtf8(std::u16string_view(own, length)));
}

std::string Narrow(const char16_t* text) {
    return platform::Utf16ToUtf8(text);
}

TEST(KWPath, LibraryLivesInAFolderNamedAfterThePlugIn) {
    const fs::path own = OwnPath();
    auto path = GetKWLibraryPath(nullptr);
    ASSERT_NE(path, nullptr);
    // A null module means the executable's folder, then a subfolder named after its stem, then
    // kw2.dll; /t/app.exe gives /t/app/kw2.dll, while ModuleFolderPath below puts the file
    // directly beside the executable.
    EXPECT_EQ(fs::path(Narrow(path.get())), own.parent_path() / own.stem() / "kw2.dll");

    char16_t beside[MAX_PATH];
    ASSERT_EQ(ModuleFolderPath(nullptr, u"qvjm.dll", beside, MAX_PATH), 1);
    EXPECT_EQ(fs::path(Narrow(beside)), own.parent_path() / "qvjm.dll");
}

TEST(KWPath, APathThatDoesNotFitIsRefusedAndEmptied) {
    char16_t path[8] = u"junk";
    // Eight characters cannot hold any full path, so the call returns 0 and leaves an empty string
    // rather than a truncated path.
    EXPECT_EQ(ModuleSubfolderPath(nullptr, u"kw2.dll", path, 8), 0);
    EXPECT_EQ(path[0], 0);
    // A null file name is refused as well.
    EXPECT_EQ(ModuleSubfolderPath(nullptr, nullptr, path, 8), 0);
    EXPECT_EQ(ModuleFolderPath(nullptr, u"qvjm.dll", path, 8), 0);
    EXPECT_EQ(path[0], 0);
}

}  // namespace
}  // namespace integration
