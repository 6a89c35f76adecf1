#include "platform/base/root.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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

// The shared temporary folder is anybody's: a name there is this user's
// root only when it is a folder the user owns that no one else may write
// (made here with mode 0700 when absent), never a link. Whoever made it
// first could otherwise move the hives away or plant printers and PPD paths.
bool OwnFallbackRoot(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Empty when the only root there could be is not the user's own.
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
        if (OwnFallbackRoot(base)) return base;
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            std::fprintf(stderr,
                         "qzx: %s is not a folder of this user's own that only it may write; "
                         "set %s to a folder for the state\n",
                         base.c_str(), kRootVariable);
        }
        return {};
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
    if (!root.empty()) MakeDirs(root);
    return root;
}

void SetRootMakeDir(RootMakeDirCall call) {
    g_makeDir.store(call, std::memory_order_release);
}

std::string PlatformDir(const std::string& part) {
    // Making the folder makes the root on the way.
    const std::string root = RootName();
    if (root.empty()) return {};
    std::string dir = root + "/" + part;
    return MakeDirs(dir) ? dir : std::string();
}

}  // namespace platform
