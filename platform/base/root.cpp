#include "platform/base/root.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

constinit std::atomic<RootMakeDirCall> g_makeDir{nullptr};

int MakeDir(const char* path) {
    const RootMakeDirCall call = g_makeDir.load(std::memory_order_acquire);
    return call ? call(path, 0700) : ::mkdir(path, 0700);
}

bool MakeDirs(const std::string& path) {
    if (path.empty()) return false;
    // Every registry and file call asks for its folder: one look when it is
    // there already, the walk only when something is missing.
    struct stat there {};
    if (::stat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return true;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (MakeDir(partial.c_str()) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DefaultRoot() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/qzx";
    const char* home = std::getenv("HOME");
    std::string base;
    if (home && *home == '/') {
        base = home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        base = pw->pw_dir;
    } else {
        base = "/tmp/qzx-" + std::to_string(::getuid());
        return base;
    }
    return base + "/.local/state/qzx";
}

}  // namespace

namespace {

std::string RootName() {
    const char* value = std::getenv(kRootVariable);
    std::string root = (value && *value) ? std::string(value) : DefaultRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace

std::string PlatformRoot() {
    std::string root = RootName();
    MakeDirs(root);
    return root;
}

void SetRootMakeDir(RootMakeDirCall call) {
    g_makeDir.store(call, std::memory_order_release);
}

std::string PlatformDir(const std::string& part) {
    // Making the folder makes the root on the way.
    std::string dir = RootName() + "/" + part;
    return MakeDirs(dir) ? dir : std::string();
}

}  // namespace platform
