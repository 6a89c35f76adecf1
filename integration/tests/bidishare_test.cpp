#include "integration/bidishare.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/root.h"
#include "platform/kernel/mapping.h"
#include "platform/kernel/sync.h"
#include "platform/testing/child.h"

namespace {

using integration::CBiDiShare;
using integration::kBiDiShareGuid;

constexpr const char* kChildVariable = "QZX_BIDISHARE_CHILD";
constexpr char16_t kPpd[] = u"/printers/ABC123.PPD";

std::u16string Name(const CBiDiShare& share) {
    return share.GetName() ? std::u16string(share.GetName()) : u"(null)";
}

// The block's 12 bytes as another user of the mapping sees them.
std::string RawBlock(const char16_t* name) {
    HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (!m) return "no block";
    auto* view = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 12));
    std::string bytes(view, view + 12);
    UnmapViewOfFile(view);
    CloseHandle(m);
    return bytes;
}

TEST(BiDiShare, NamesTheBlockAfterTheBaseName) {
    struct Case {
        const char16_t* path;
        const char16_t* name;
    } cases[] = {
        {u"/printers/ABC123.PPD", u"ABC123:{01581BEB-3E9F-4a55-9C8B-E3EF66344B5E}"},
        {u"/printers/ABC123.QSI", u"ABC123:{01581BEB-3E9F-4a55-9C8B-E3EF66344B5E}"},
        {u"/p/Printer One.rev.PPD", u"Printer One.rev:{01581BEB-3E9F-4a55-9C8B-E3EF66344B5E}"},
        {u"C:\\drivers\\Printer One.rev.QSI",
         u"Printer One.rev:{01581BEB-3E9F-4a55-9C8B-E3EF66344B5E}"},
        {nullptr, u"(null)"},
    };
    for (const auto& c : cases) {
        CBiDiShare share(kBiDiShareGuid, c.path);
        EXPECT_EQ(Name(share), c.name);
        EXPECT_TRUE(share.HasBlock());
    }
    CBiDiShare none(nullptr, kPpd);
    EXPECT_FALSE(none.HasBlock());
    EXPECT_EQ(none.GetName(), nullptr);
    EXPECT_EQ(none.AttachClient(), 0u);
    EXPECT_EQ(none.AddServer(), 0u);
    EXPECT_EQ(none.GetLastChangeTick(), 0u);
}

TEST(BiDiShare, TwoObjectsShareOneBlockAndOnlyTheFirstFillsIt) {
    CBiDiShare server(kBiDiShareGuid, u"/printers/ABC123.QSI");
    EXPECT_EQ(server.Created(), 1);
    EXPECT_EQ(server.AddServer(), 1u);
    DWORD tick = server.GetLastChangeTick();
    Sleep(20);

    CBiDiShare client(kBiDiShareGuid, kPpd);
    EXPECT_EQ(client.Created(), 0);
    EXPECT_EQ(client.GetServerCount(), 1u);
    EXPECT_EQ(client.GetLastChangeTick(), tick);
    EXPECT_EQ(client.AttachClient(), 1u);
    DWORD attached = server.GetLastChangeTick();
    EXPECT_NE(attached, tick);
    EXPECT_EQ(server.GetClientCount(), 1u);

    std::string golden("\x01\x00\x00\x00\x01\x00\x00\x00", 8);
    for (int i = 0; i < 4; ++i) golden += static_cast<char>((attached >> (8 * i)) & 0xFF);
    EXPECT_EQ(RawBlock(client.GetName()), golden);

    // Server changes leave the tick alone; a client change moves it.
    EXPECT_EQ(server.AddServer(), 2u);
    EXPECT_EQ(server.RemoveServer(), 1u);
    EXPECT_EQ(server.GetLastChangeTick(), attached);
    Sleep(20);
    EXPECT_EQ(client.DetachClient(), 0u);
    EXPECT_NE(client.GetLastChangeTick(), attached);
    // An object takes back only what it added.
    EXPECT_EQ(client.DetachClient(), 0u);
    EXPECT_EQ(client.RemoveServer(), 1u);
}

// --- counts of a process that died ------------------------------------------

std::string ReadyFile() {
    return platform::PlatformRoot() + "/child-ready";
}

TEST(BiDiShareChild, AttachesAndWaits) {
    const char* root = std::getenv(kChildVariable);
    if (!root) GTEST_SKIP() << "runs only as the child of a shared-block test";
    ::setenv(platform::kRootVariable, root, 1);
    CBiDiShare share(kBiDiShareGuid, kPpd);
    share.AttachClient();
    share.AttachClient();
    share.AddServer();
    std::FILE* f = std::fopen(ReadyFile().c_str(), "w");
    if (f) std::fclose(f);
    Sleep(30000);
}

TEST(BiDiShare, CountsOfAKilledProcessAreRecovered) {
    CBiDiShare share(kBiDiShareGuid, kPpd);
    share.AttachClient();
    pid_t child = qzx_testing::SpawnTestChild("BiDiShareChild.AttachesAndWaits", kChildVariable,
                                              platform::PlatformRoot());
    ASSERT_GT(child, 0);
    for (int i = 0; i < 1000 && !std::filesystem::exists(ReadyFile()); ++i) Sleep(10);
    ASSERT_TRUE(std::filesystem::exists(ReadyFile()));
    EXPECT_EQ(share.GetClientCount(), 3u);
    EXPECT_EQ(share.GetServerCount(), 1u);
    DWORD tick = share.GetLastChangeTick();

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    Sleep(20);
    EXPECT_EQ(share.GetServerCount(), 0u);
    EXPECT_EQ(share.GetClientCount(), 1u);
    EXPECT_NE(share.GetLastChangeTick(), tick);  // the client count changed
    EXPECT_EQ(share.DetachClient(), 0u);
}

// Another process of the user cuts the block's file short: whichever call
// comes first brings it back, with the living holders' counts and a tick of
// the moment it came back (the server's idle time runs from it), never the
// zeros the file was cut to.
TEST(BiDiShare, ABlockCutShortComesBackWithItsCountsAndAFreshTick) {
    struct Case {
        const char* first;
        DWORD (CBiDiShare::*call)();
        DWORD clients;
    };
    const Case cases[] = {
        {"GetLastChangeTick", &CBiDiShare::GetLastChangeTick, 2},
        {"GetClientCount", &CBiDiShare::GetClientCount, 2},
        {"GetServerCount", &CBiDiShare::GetServerCount, 2},
        {"AttachClient", &CBiDiShare::AttachClient, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string ppd = "/printers/CUT" + std::to_string(n++) + ".PPD";
        const std::u16string wide(ppd.begin(), ppd.end());
        CBiDiShare share(kBiDiShareGuid, wide.c_str());
        CBiDiShare other(kBiDiShareGuid, wide.c_str());
        share.AttachClient();
        other.AttachClient();
        other.AddServer();
        const DWORD attached = share.GetLastChangeTick();
        // The cut comes at a later tick than the last change.
        for (int i = 0; i < 1000 && GetTickCount() == attached; ++i) Sleep(1);
        const DWORD cut = GetTickCount();
        ASSERT_NE(cut, attached);
        const std::string file =
            platform::PlatformDir("shm") + "/" + platform::MutexFileName(share.GetName());
        ASSERT_TRUE(std::filesystem::exists(file));
        std::filesystem::resize_file(file, 0);

        (share.*c.call)();
        // As any user of the block reads it now, before another call.
        const std::string raw = RawBlock(share.GetName());
        ASSERT_EQ(raw.size(), 12u);
        auto word = [&](int at) {
            DWORD v = 0;
            for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(raw[at + i]);
            return v;
        };
        EXPECT_EQ(word(0), c.clients);
        EXPECT_EQ(word(4), 1u);
        const DWORD tick = word(8);
        EXPECT_LE(tick - cut, GetTickCount() - cut) << "the tick comes from the restoring call";
        EXPECT_EQ(std::filesystem::file_size(file), sizeof(integration::BiDiShareBlock));
        // Nothing changed since: the counts stand, and so does the tick.
        EXPECT_EQ(other.GetClientCount(), c.clients);
        EXPECT_EQ(other.GetServerCount(), 1u);
        EXPECT_EQ(other.GetLastChangeTick(), tick);
    }
}

}  // namespace

namespace {

// The server start passes the library path as the program's one argument:
// with touch standing in for the server, the "library" file appears.
TEST(SpawnBiDiServer, StartsOnlyATrustedProgramWithTheLibraryAsItsArgument) {
    std::string root = platform::PlatformRoot();
    std::string program = root + "/ABC123.SRV";
    std::filesystem::copy_file("/bin/touch", program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    auto started = [](const std::string& marker) {
        for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) Sleep(10);
        return std::filesystem::exists(marker);
    };

    std::string marker = root + "/ABC 123.QSI";
    integration::SpawnBiDiServer(wide(program).c_str(), wide(marker).c_str());
    EXPECT_TRUE(started(marker));

    integration::SpawnBiDiServer(nullptr, wide(root + "/none").c_str());
    std::filesystem::permissions(program, std::filesystem::perms(0757));
    std::string refused = root + "/refused.QSI";
    integration::SpawnBiDiServer(wide(program).c_str(), wide(refused).c_str());
    // A link to a trusted program is no trusted program.
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    const std::string link = root + "/LINKED.SRV";
    std::filesystem::create_symlink(program, link);
    std::string linked = root + "/linked.QSI";
    integration::SpawnBiDiServer(wide(link).c_str(), wide(linked).c_str());
    Sleep(300);
    EXPECT_FALSE(std::filesystem::exists(refused));
    EXPECT_FALSE(std::filesystem::exists(linked));
    EXPECT_FALSE(std::filesystem::exists(root + "/none"));
}

// The program's name is made to name another program the moment the start
// opens it for its check (a permission event holds the open until the swap
// is done): what runs is still the program that was checked. With touch
// checked and mkdir swapped in, the "library" comes out a file, not a folder.
TEST(SpawnBiDiServer, RunsTheProgramItCheckedWhenItsNameIsSwapped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the program's opening";
    const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (watch < 0) GTEST_SKIP() << "no permission events here: " << std::strerror(errno);
    const std::string root = platform::PlatformRoot();
    const std::string program = root + "/SWAPPED.SRV";
    const std::string other = root + "/other.SRV";
    std::filesystem::copy_file("/bin/touch", program);
    std::filesystem::copy_file("/bin/mkdir", other);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    std::filesystem::permissions(other, std::filesystem::perms(0755));
    ASSERT_EQ(::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, program.c_str()), 0);
    std::atomic<bool> done{false};
    std::atomic<bool> swapped{false};
    std::thread swapper([&] {
        while (!done) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (!swapped.exchange(true)) ::rename(other.c_str(), program.c_str());
                if (event->fd >= 0) {
                    fanotify_response answer{event->fd, FAN_ALLOW};
                    (void)!::write(watch, &answer, sizeof answer);
                    ::close(event->fd);
                }
            }
        }
    });
    const std::string library = root + "/swapped.QSI";
    auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    integration::SpawnBiDiServer(wide(program).c_str(), wide(library).c_str());
    for (int i = 0; i < 500 && !std::filesystem::exists(library); ++i) Sleep(10);
    done = true;
    swapper.join();
    ::close(watch);
    EXPECT_TRUE(swapped);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::is_regular_file(library))
        << "another program ran than was checked";
}

}  // namespace
