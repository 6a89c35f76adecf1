// The state root of a user without a home: the shared temporary folder's
// per-user name, taken only when it is the user's own.
#include "platform/base/root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// A user id that names nobody, so that a process of it has no home.
uid_t HomelessUid() {
    for (uid_t uid = 61234;; ++uid) {
        if (::getpwuid(uid) == nullptr &&
            !fs::exists(fs::symlink_status("/tmp/qzx-" + std::to_string(uid))))
            return uid;
    }
}

struct Outcome {
    std::string root;    // what PlatformDir("registry") gave
    std::string errors;  // what the process wrote to its standard error
};

// Runs PlatformDir("registry") in a process of uid without HOME,
// XDG_STATE_HOME or QZX_ROOT.
Outcome RunAs(uid_t uid) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        ::unsetenv("HOME");
        ::unsetenv("XDG_STATE_HOME");
        ::unsetenv(platform::kRootVariable);
        const std::string dir = platform::PlatformDir("registry");
        const ssize_t wrote = ::write(out[1], dir.data(), dir.size());
        ::_exit(wrote == static_cast<ssize_t>(dir.size()) ? 0 : 4);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto drain = [](int fd) {
        std::string text;
        char buffer[512];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
        ::close(fd);
        return text;
    };
    Outcome outcome{drain(out[0]), drain(err[0])};
    int status = 0;
    ::waitpid(pid, &status, 0);
    return outcome;
}

TEST(StateRoot, TheSharedFallbackIsTakenOnlyWhenItIsTheUsersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process of a user with no home";
    const uid_t uid = HomelessUid();
    const fs::path fallback = "/tmp/qzx-" + std::to_string(uid);
    const fs::path elsewhere = fallback.string() + "-elsewhere";
    struct Case {
        const char* name;
        void (*plant)(const fs::path& fallback, const fs::path& elsewhere, uid_t uid);
        bool taken;
    };
    const Case cases[] = {
        {"absent: made by the user", [](const fs::path&, const fs::path&, uid_t) {}, true},
        {"the user's own, mode 0700",
         [](const fs::path& f, const fs::path&, uid_t u) {
             ::mkdir(f.c_str(), 0700);
             (void)::chown(f.c_str(), u, u);
         },
         true},
        {"another user's, mode 0777",
         [](const fs::path& f, const fs::path&, uid_t) {
             ::mkdir(f.c_str(), 0777);
             ::chmod(f.c_str(), 0777);
         },
         false},
        {"the user's own, writable by its group",
         [](const fs::path& f, const fs::path&, uid_t u) {
             ::mkdir(f.c_str(), 0770);
             (void)::chown(f.c_str(), u, u);
             ::chmod(f.c_str(), 0770);
         },
         false},
        {"a link to a folder of the user",
         [](const fs::path& f, const fs::path& e, uid_t u) {
             ::mkdir(e.c_str(), 0700);
             (void)::chown(e.c_str(), u, u);
             (void)::symlink(e.c_str(), f.c_str());
         },
         false},
        {"a file",
         [](const fs::path& f, const fs::path&, uid_t u) {
             const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
             ::close(fd);
             (void)::chown(f.c_str(), u, u);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(fallback, elsewhere, uid);
        const Outcome outcome = RunAs(uid);
        if (c.taken) {
            EXPECT_EQ(outcome.root, fallback.string() + "/registry");
            struct stat st {};
            ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, uid);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            EXPECT_EQ(outcome.root, "");
            EXPECT_NE(outcome.errors.find(platform::kRootVariable), std::string::npos)
                << outcome.errors;
            EXPECT_FALSE(fs::exists(fs::symlink_status(fallback / "registry")));
            EXPECT_FALSE(fs::exists(elsewhere / "registry"));
        }
        std::error_code ignored;
        fs::remove_all(fallback, ignored);
        fs::remove_all(elsewhere, ignored);
    }
}

}  // namespace
