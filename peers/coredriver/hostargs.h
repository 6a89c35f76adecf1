// The command-line options both driver hosts take: the plug-in library, the
// printer, a DEVMODE file, the core driver's option choices and the listing
// of the calls made.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace peers {

struct HostArgs {
    std::string plugin;
    std::u16string printer;
    std::string devmodeFile;
    std::vector<std::pair<std::string, std::string>> coreOptions;  // --option FEATURE=OPTION
    bool showCalls = false;
};

enum class HostArg {
    NotShared,  // not one of these options: the host's own, or none
    Taken,      // taken, and i moved past its value
    Bad,        // one of these, but without its value or malformed
};

// Looks at argv[i].
HostArg TakeHostArg(int argc, char** argv, int& i, HostArgs& args);

// A whole file's bytes; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes);

}  // namespace peers
