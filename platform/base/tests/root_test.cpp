// The state root by default: under the user's home or state folder, or for a
// user without a home the shared temporary folder's per-user name, taken
// with the folders made in it only when they are the user's own.
#include "platform/base/root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A user id that names nobody, so that a process of it has no home; one of
// this process's own, as tests in other processes plant and remove
// /tmp/qzx-<uid> at the same time.
uid_t HomelessUid() {
    // Starting at 200000 plus the pid keeps concurrent test processes apart. A uid is taken only
    // when it has no passwd entry and /tmp/qzx-<uid> does not exist, not even as a dangling link,
    // which symlink_status still sees.
    for (uid_t uid = 200000 + static_cast<uid_t>(::getpid());; ++uid) {
        if (::getpwuid(uid) == nullptr &&
            !fs::exists(fs::symlink_status("/tmp/qzx-" + std::to_string(uid))))
            return uid;
    }
}

struct Outcome {
    std::string root;    // what PlatformDir("registry") gave
    std::string errors;  // what the process wrote to its standard error
};

// Runs PlatformDir("registry") in a process of uid without QZX_ROOT, with
// HOME and XDG_STATE_HOME as given (empty: unset).
Outcome RunAs(uid_t uid, const std::string& home = {}, const std::string& stateHome = {}) {
    int out[2], err[2];
    // A pipe failure gives an empty Outcome, which a case expecting the folder then reports as a
    // failure.
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        // The group is changed first, because once setuid has dropped root the process may no
        // longer call setgid. Exit code 3 marks the failure.
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        const auto set = [](const char* name, const std::string& value) {
            if (value.empty())
                ::unsetenv(name);
            else
                ::setenv(name, value.c_str(), 1);
        };
        set("HOME", home);
        set("XDG_STATE_HOME", stateHome);
        ::unsetenv(platform::kRootVariable);
        // Without QZX_ROOT, PlatformDir takes the default root. The path is written without a
        // terminator, and the parent reads until end of file.
        const std::string dir = platform::PlatformDir("registry");
        const ssize_t wrote = ::write(out[1], dir.data(), dir.size());
        ::_exit(wrote == static_cast<ssize_t>(dir.size()) ? 0 : 4);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its write ends, so each read loop ends when the child exits and its
    // copies close.
    const auto drain = [](int fd) {
        std::string text;
        char buffer[512];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
        ::close(fd);
        return text;
    };
    // Both pipes are read to the end before waitpid reaps the child; the exit status itself is not
    // checked.
    Outcome outcome{drain(out[0]), drain(err[0])};
    int status = 0;
    ::waitpid(pid, &status, 0);
    return outcome;
}

TEST(StateRoot, TheSharedFallbackIsTakenOnlyWhenItIsTheUsersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process of a user with no home";
    const uid_t uid = HomelessUid();
    // With no HOME, no XDG_STATE_HOME and no passwd entry, this is the root DefaultRoot gives the
    // user.
    const fs::path fallback = "/tmp/qzx-" + std::to_string(uid);
    const fs::path elsewhere = fallback.string() + "-elsewhere";
    struct Case {
        const char* name;
        void (*plant)(const fs::path& fallback, const fs::path& elsewhere, uid_t uid);
        bool taken;
    };
    // Each case plants, as root, what another user could have left at the fallback before the
    // user's process runs.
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
             // A plain file: lstat succeeds on it, but it is no directory.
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
            // When the fallback is taken, it must be owned by the user with mode exactly 0700.
            EXPECT_EQ(outcome.root, fallback.string() + "/registry");
            struct stat st {};
            ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, uid);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            EXPECT_EQ(outcome.root, "");
            EXPECT_NE(outcome.errors.find(platform::kRootVariable), std::string::npos)
                << outcome.errors;
            // When the fallback is refused, nothing is made in it, nor through the link in the
            // folder it points to.
            EXPECT_FALSE(fs::exists(fs::symlink_status(fallback / "registry")));
            EXPECT_FALSE(fs::exists(elsewhere / "registry"));
        }
        std::error_code ignored;
        // Both paths are removed after every case, so the next case starts from an absent
        // fallback.
        fs::remove_all(fallback, ignored);
        fs::remove_all(elsewhere, ignored);
    }
}

// Under a home in a shared folder, where another user may have made the
// root or a folder in it first, the same terms hold as for the shared
// temporary folder, and for the folders the system makes in the root too.
TEST(StateRoot, ADefaultRootAndItsFoldersAreTakenOnlyWhenTheUsersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant folders of another user";
    const uid_t uid = HomelessUid();
    // mkdtemp replaces the X's with a unique name and makes the folder.
    char pattern[] = "/tmp/qzx-shared-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path shared = pattern;
    // Mode 01777, like /tmp: anyone may add entries, but only an entry's owner may remove it.
    ASSERT_EQ(::chmod(pattern, 01777), 0);
    enum class Where { kHome, kStateHome, kNoHome };
    // Folders planted as another user (this test's) or given to the user.
    const auto another = [](const fs::path& folder, mode_t mode) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), mode);
    };
    // Makes the folder like another, then hands it to uid.
    const auto users = [another](const fs::path& folder, mode_t mode, uid_t u) {
        another(folder, mode);
        (void)::chown(folder.c_str(), u, u);
    };
    struct Case {
        const char* name;
        Where where;
        std::function<void(const fs::path& root, uid_t uid)> plant;
        bool taken;
    };
    const Case cases[] = {
        {"under the home, absent: made by the user", Where::kHome, nullptr, true},
        {"under the state folder, absent: made by the user", Where::kStateHome, nullptr, true},
        {"under the home, another user's, mode 0777", Where::kHome,
         [&](const fs::path& r, uid_t) { another(r, 0777); }, false},
        {"under the state folder, another user's, mode 0777", Where::kStateHome,
         [&](const fs::path& r, uid_t) { another(r, 0777); }, false},
        {"under the home, the user's own, writable by its group", Where::kHome,
         [&](const fs::path& r, uid_t u) { users(r, 0770, u); }, false},
        {"under the home, a link to a folder of the user", Where::kHome,
         [&](const fs::path& r, uid_t u) {
             // The root is a link to a folder the user owns; OwnFolder uses lstat, which sees the
             // link itself.
             users(r.string() + "-elsewhere", 0700, u);
             (void)::symlink((r.string() + "-elsewhere").c_str(), r.c_str());
         },
         false},
        {"under the home, the user's own with its registry another user's", Where::kHome,
         [&](const fs::path& r, uid_t u) {
             users(r, 0700, u);
             // The root passes, but the walk in NotOwnOnTheWay reaches registry, which belongs to
             // root.
             another(r / "registry", 0755);
         },
         false},
        {"under the home, the user's own with its registry writable by anyone", Where::kHome,
         [&](const fs::path& r, uid_t u) {
             users(r, 0700, u);
             // The registry belongs to the user, but its mode 0777 lets group and others write.
             users(r / "registry", 0777, u);
         },
         false},
        {"under the home, the user's own with its registry", Where::kHome,
         [&](const fs::path& r, uid_t u) {
             users(r, 0700, u);
             // Mode 0755 has no group or other write bit, so both folders pass.
             users(r / "registry", 0755, u);
         },
         true},
        {"without a home, the user's own with its registry another user's", Where::kNoHome,
         [&](const fs::path& r, uid_t u) {
             users(r, 0700, u);
             // The same walk applies below the /tmp fallback, not only below a home.
             another(r / "registry", 0755);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = shared / "home";
        const fs::path stateHome = shared / "state";
        // The root follows DefaultRoot's order: $XDG_STATE_HOME/qzx, else $HOME/.local/state/qzx,
        // else /tmp/qzx-<uid>.
        const fs::path root = c.where == Where::kHome ? home / ".local/state/qzx"
                              : c.where == Where::kStateHome
                                  ? stateHome / "qzx"
                                  : fs::path("/tmp/qzx-" + std::to_string(uid));
        // The home or state folder is made shared, with mode 01777 and owned by root, so that the
        // user can still create the root in it.
        if (c.where != Where::kNoHome) another(c.where == Where::kHome ? home : stateHome, 01777);
        if (c.plant) c.plant(root, uid);
        // Records whether registry was there before the run, so a refusal can be shown to have
        // left it as it was.
        const bool planted = fs::exists(fs::symlink_status(root / "registry"));
        // The state-folder case passes HOME too, so the result shows that XDG_STATE_HOME wins over
        // it.
        const Outcome outcome = c.where == Where::kHome        ? RunAs(uid, home)
                                : c.where == Where::kStateHome ? RunAs(uid, home, stateHome)
                                                               : RunAs(uid);
        if (c.taken) {
            EXPECT_EQ(outcome.root, (root / "registry").string());
            // Both the root and its registry must end up owned by the user, with no group or other
            // write bit.
            for (const fs::path& folder : {root, root / "registry"}) {
                struct stat st {};
                ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, uid);
                EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
            }
            EXPECT_EQ(outcome.errors, "");
        } else {
            EXPECT_EQ(outcome.root, "");
            EXPECT_NE(outcome.errors.find(platform::kRootVariable), std::string::npos)
                << outcome.errors;
            // Exactly one line: MadeDir says it only once per process.
            EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1);
            EXPECT_EQ(fs::exists(fs::symlink_status(root / "registry")), planted);
        }
        std::error_code ignored;
        // Empties the shared folder but keeps it for the next case; the /tmp fallback used by the
        // no-home case is removed as well.
        for (const auto& entry : fs::directory_iterator(shared, ignored))
            fs::remove_all(entry.path(), ignored);
        fs::remove_all("/tmp/qzx-" + std::to_string(uid), ignored);
    }
    fs::remove_all(shared);
}

}  // namespace
