#include "integration/bidishare.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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

}  // namespace
