// Tests that need a second process run their own program again, limited to
// one child test that reads its orders from an environment variable.
#pragma once

#include <sys/types.h>

#include <string>

namespace qzx_testing {

// Starts this test program again running only `test` ("Suite.Name"), with
// variable=value added to the environment. The child's pid, or -1.
pid_t SpawnTestChild(const std::string& test, const char* variable, const std::string& value);

// Waits for the child; true when it exited with status 0.
bool ChildSucceeded(pid_t pid);

}  // namespace qzx_testing
