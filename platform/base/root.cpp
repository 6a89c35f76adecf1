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

// The folder, made (mode 0700, with the folders on its way when asked) when
// absent, is the user's own that no one else may write, and no link.
bool OwnFolder(const std::string& path, bool withFoldersOnTheWay) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        const bool made =
            withFoldersOnTheWay ? MakeDirs(path) : MakeDir(path.c_str()) == 0 || errno == EEXIST;
        if (!made || ::lstat(path.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A default root lies where others may have been first (a home in a shared
// folder, the shared temporary folder): it and every folder the system keeps
// in it are this user's only when they are the user's own, or whoever made
// one of them could move the hives away or plant printers and PPD paths.
// The first of them that is not; empty when all are.
std::string NotOwnOnTheWay(const std::string& root, const std::string& dir) {
    if (!OwnFolder(root, true)) return root;
    for (std::size_t pos = root.size(); pos < dir.size();) {
        pos = dir.find('/', pos + 1);
        std::string folder = dir.substr(0, pos);
        if (!OwnFolder(folder, false)) return folder;
    }
    return {};
}

std::string DefaultRoot() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/qzx";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.local/state/qzx";
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return std::string(pw->pw_dir) + "/.local/state/qzx";
    return "/tmp/qzx-" + std::to_string(::getuid());
}

struct Root {
    std::string path;
    bool byDefault = false;
};

Root RootName() {
    const char* value = std::getenv(kRootVariable);
    Root root;
    root.byDefault = !(value && *value);
    root.path = root.byDefault ? DefaultRoot() : std::string(value);
    while (root.path.size() > 1 && root.path.back() == '/') root.path.pop_back();
    return root;
}

// dir (the root or a folder in it), made; empty when it cannot be, or when a
// default root or a folder on the way to dir in it is not the user's own,
// which one line says once.
std::string MadeDir(const Root& root, std::string dir) {
    if (root.path.empty()) return {};
    if (!root.byDefault) return MakeDirs(dir) ? dir : std::string();
    const std::string notOwn = NotOwnOnTheWay(root.path, dir);
    if (notOwn.empty()) return dir;
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        std::fprintf(stderr,
                     "qzx: %s is not a folder of this user's own that only it may write; "
                     "set %s to a folder for the state\n",
                     notOwn.c_str(), kRootVariable);
    }
    return {};
}

}  // namespace

std::string PlatformRoot() {
    const Root root = RootName();
    if (root.byDefault) return MadeDir(root, root.path);
    if (!root.path.empty()) MakeDirs(root.path);
    return root.path;
}

void SetRootMakeDir(RootMakeDirCall call) {
    g_makeDir.store(call, std::memory_order_release);
}

std::string PlatformDir(const std::string& part) {
    const Root root = RootName();
    return MadeDir(root, root.path + "/" + part);
}

}  // namespace platform
