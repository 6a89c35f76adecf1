/*
 * Checks ReadShowUISetting against each mix of a missing, keyless or ShowUI-bearing user and
 * machine file under the platform root. A user file that names ShowUI decides the result.
 * Otherwise the machine file decides. With neither, the result is false.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/base/root.h"
#include "reporter/app.h"

namespace reporter {
namespace {

TEST(ShowUISetting, UserFileFirstThenMachineFileElseFalse) {
    const std::string root = platform::PlatformRoot();
    const std::string user = root + "/user.ini", machine = root + "/machine.ini";
    const struct {
        const char* user;     // null: no file
        const char* machine;  // null: no file
        bool expected;
    } cases[] = {
        {nullptr, nullptr, false},          {"ShowUI=1\n", nullptr, true},
        {nullptr, "ShowUI=1\n", true},      {"ShowUI=0\n", "ShowUI=1\n", false},
        {"ShowUI=1\n", "ShowUI=0\n", true}, {"Other=1\n", "ShowUI=1\n", true},
        {"Other=1\n", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.user ? c.user : "-") << " / " << (c.machine ? c.machine : "-"));
        // Both files are removed before each case so that a file written by an earlier case cannot
        // leak into one that expects none.
        std::remove(user.c_str());
        std::remove(machine.c_str());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // ReadShowUISetting opens it.
        if (c.user) std::ofstream(user) << c.user;
        if (c.machine) std::ofstream(machine) << c.machine;
        EXPECT_EQ(ReadShowUISetting(user, machine), c.expected);
    }
}

}  // namespace
}  // namespace reporter
