// Test entry point: every test process runs under a temporary platform root of
// its own, removed when the process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/root.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "qzx-test-XXXXXX").string();
    char* dir = ::mkdtemp(pattern.data());
    if (!dir) return 2;
    ::setenv(platform::kRootVariable, dir, 1);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}
