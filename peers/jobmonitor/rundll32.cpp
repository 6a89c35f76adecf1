// The system's rundll32 as the job monitor meets it: records its invocation,
// then loads the library named by its first argument ("<library>,<entry>")
// and calls the entry with the rest of the command line.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "peers/jobmonitor/record.h"

using EntryPoint = void (*)(void* window, void* instance, const char* commandLine, int show);

int main(int argc, char** argv) {
    char cwd[PATH_MAX] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = 0;
    std::string line = "rundll32 pid=" + std::to_string(::getpid()) +
                       " cwd=" + peers::EscapeRecordField(cwd) + " argc=" + std::to_string(argc) +
                       " argv=";
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += '|';
        line += peers::EscapeRecordField(argv[i]);
    }
    peers::AppendJobMonitorRecord(line);
    if (argc < 2) return 1;
    const std::string target = argv[1];
    const std::size_t comma = target.rfind(',');
    if (comma == std::string::npos || comma == 0) return 1;
    std::string library = target.substr(0, comma);
    for (char& c : library)
        if (c == '\\') c = '/';
    const std::string entry = target.substr(comma + 1);
    void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return 2;
    auto call = reinterpret_cast<EntryPoint>(::dlsym(module, entry.c_str()));
    if (call == nullptr) return 3;
    std::string rest;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) rest += ' ';
        rest += argv[i];
    }
    call(nullptr, module, rest.c_str(), 1);
    ::dlclose(module);
    return 0;
}
