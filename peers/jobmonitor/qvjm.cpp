// The controller's job monitor library, a stand-in: its "autorun" entry
// records that it ran, from which file and with which command line.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "peers/jobmonitor/record.h"

extern "C" __attribute__((visibility("default"))) void autorun(void*, void*,
                                                               const char* commandLine, int) {
    Dl_info info{};
    std::string module;
    if (::dladdr(reinterpret_cast<void*>(&autorun), &info) != 0 && info.dli_fname)
        module = info.dli_fname;
    peers::AppendJobMonitorRecord("qvjm autorun pid=" + std::to_string(::getpid()) +
                                  " module=" + peers::EscapeRecordField(module) + " cmdline=" +
                                  peers::EscapeRecordField(commandLine ? commandLine : ""));
}
