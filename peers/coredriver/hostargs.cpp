/*
 * Parses the command-line options both hosts share, one argument per call: options that take a
 * value consume the next argument and move i past it. Arguments it does not know are left to the
 * host. ReadWholeFile reads a file as raw bytes.
 */
#include "peers/coredriver/hostargs.h"

#include <fstream>
#include <iterator>

#include "platform/base/text.h"

namespace peers {

HostArg TakeHostArg(int argc, char** argv, int& i, HostArgs& args) {
    const std::string arg = argv[i];
    if (arg == "--calls") {
        args.showCalls = true;
        return HostArg::Taken;
    }
    if (arg != "--plugin" && arg != "--printer" && arg != "--devmode" && arg != "--option")
        return HostArg::NotShared;
    // A missing value leaves i where it was.
    if (i + 1 >= argc) return HostArg::Bad;
    const std::string value = argv[++i];
    if (arg == "--plugin") {
        args.plugin = value;
    } else if (arg == "--printer") {
        args.printer = platform::Utf8ToUtf16(value);
    } else if (arg == "--devmode") {
        args.devmodeFile = value;
    } else {
        const std::size_t eq = value.find('=');
        // Splits at the first '=': "A=B=C" gives feature "A" and option "B=C". --option
        // accumulates; the other options replace earlier values.
        if (eq == std::string::npos) return HostArg::Bad;
        args.coreOptions.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    }
    return HostArg::Taken;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), {});
    // Reaching end of file is normal; only a read error fails.
    return !in.bad();
}

}  // namespace peers
