// Driver events: the archive beside the PPD, the cache and the driver's
// storage; hand-made hostile archives.
#include "integration/driverevents.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "integration/unzip.h"
#include "model/regutil.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/iofault.h"
#include "platform/print/com.h"
#include "platform/print/events.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

std::u16string Wide(const fs::path& path) {
    return platform::Utf8ToUtf16(path.string());
}

// Every file, folder and link below root, relative.
std::set<std::string> Tree(const fs::path& root) {
    // A sorted set makes comparisons independent of listing order; links get "@" and folders "/".
    // The error code keeps the iteration from throwing, so a missing root gives an empty set.
    // Links are tested before folders, and the iterator does not descend through folder links, so
    // a link's target never appears.
    std::set<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        found.insert(fs::relative(it->path(), root).string() + (it->is_symlink()     ? "@"
                                                                : it->is_directory() ? "/"
                                                                                     : ""));
    return found;
}

// One entry of a hand-made archive.
struct Entry {
    // Passed to minizip exactly as written, so tests can use "..", absolute paths and backslashes.
    std::string name;
    std::string data;
    // 0 stores the data uncompressed.
    int method = Z_DEFLATED;
    // Raw entries carry the given bytes as the compressed data, with the
    // stated size and CRC.
    bool raw = false;
    // Used only for raw entries.
    std::uint64_t statedSize = 0;
    std::uint32_t statedCrc = 0;
    // Marks the entry as a Unix link, whose data is then the link's target.
    bool link = false;
};

// Answers true only if every entry, the optional extra writer and the final close all succeed.
// Once ok is false, the short-circuits skip the remaining minizip calls, but the archive is still
// closed. The more callback lets a test add entries with its own minizip calls before the close.
bool WriteZip(const fs::path& path, const std::vector<Entry>& entries,
              const std::function<bool(zipFile)>& more = nullptr) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const Entry& e : entries) {
        zip_fileinfo info = {};
        // Made on Unix (3), so the mode in the high half of the attributes counts.
        const uLong madeBy = (3u << 8) | 20u;
        // 0120777 is a link with mode 777 and 0100644 a regular file with mode 644, both shifted
        // into the high 16 bits of the external attributes.
        info.external_fa = e.link ? (0120777ul << 16) : (0100644ul << 16);
        // With raw set, minizip writes the data as given and does not compress it; -MAX_WBITS
        // selects raw deflate without a zlib header.
        ok = ok &&
             zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     e.method, Z_DEFAULT_COMPRESSION, e.raw ? 1 : 0, -MAX_WBITS, 8,
                                     Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 1) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) ==
                       ZIP_OK;
        // Raw entries are closed with the stated size and CRC, so the headers can disagree with
        // the bytes actually stored.
        ok = ok && (e.raw ? zipCloseFileInZipRaw64(zip, e.statedSize, e.statedCrc)
                          : zipCloseFileInZip(zip)) == ZIP_OK;
    }
    if (more) ok = ok && more(zip);
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// Builds a raw deflate stream, with no zlib header or trailer, as a zip entry holds it.
// deflateBound sizes the output buffer for the worst case, so a single deflate call with Z_FINISH
// ends the stream, and total_out trims the buffer to the bytes written.
std::string RawDeflate(const std::string& data) {
    z_stream z = {};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Standard CRC-32 started from 0, as zip headers carry it.
std::uint32_t Crc(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

class DriverEvents : public testing::Test {
  protected:
    void SetUp() override {
        // A folder of each test's own: the process keeps the configuration
        // of every PPD path it used, so a path of an earlier test would
        // find its configuration and cache state.
        dir_ = fs::path(platform::PlatformDir("drivers")) /
               testing::UnitTest::GetInstance()->current_test_info()->name() / "zarna";
        // Removes the whole per-test folder, so state left by an earlier run of the same test is
        // gone.
        fs::remove_all(dir_.parent_path());
        fs::create_directories(dir_);
        // The .KWX is the archive that installation unpacks into the QZXZARNA folder.
        for (const char* file : {"QZXZARNA.PPD", "QZXFONTS.INC", "QZXZARNA.LAN", "QZXZARNA.KWX"})
            fs::copy_file(fs::path(QZX_SAMPLE_DIR) / file, dir_ / file);
        ppd_ = Wide(dir_ / "QZXZARNA.PPD");
    }

    // Level 1 carries only the name and no PPD path. Levels 2 and 3 put ppd_ in pDataFile, with 3
    // as cVersion. Any other level, such as 4, gets the level 3 structure, so only the level
    // number distinguishes it. The name is copied because the structures take non-const pointers.
    HRESULT Raise(DWORD event, DWORD level, const char16_t* driver = u"QZX Zarna PS") {
        std::u16string name = driver;
        DRIVER_INFO_1W info1 = {name.data()};
        DRIVER_INFO_2W info2 = {3, name.data(), nullptr, nullptr, ppd_.data(), nullptr};
        DRIVER_INFO_3W info3 = {3,       name.data(), nullptr, nullptr, ppd_.data(),
                                nullptr, nullptr,     nullptr, nullptr, nullptr};
        BYTE* info = level == 1   ? reinterpret_cast<BYTE*>(&info1)
                     : level == 2 ? reinterpret_cast<BYTE*>(&info2)
                                  : reinterpret_cast<BYTE*>(&info3);
        // The final 0 is the flags argument.
        return OnDriverEvent(event, level, info, 0);
    }

    // Per-test copy of the driver folder; the PPD and its archive live here.
    fs::path dir_;
    // PPD path as passed in events; tests reassign it to try other paths.
    std::u16string ppd_;
};

TEST_F(DriverEvents, InstallationUnpacksTheArchiveAndRebuildsTheCache) {
    // A leftover from an earlier installation, which installation must remove.
    fs::create_directories(dir_ / "QZXZARNA" / "Old");
    std::ofstream(dir_ / "QZXZARNA" / "Old" / "left.txt") << "from an earlier installation";
    // The level 2 event runs over the folder that the level 3 event already unpacked, so it also
    // shows that installing again gives the same tree.
    for (DWORD level : {3u, 2u}) {
        ASSERT_EQ(Raise(DRIVER_EVENT_INITIALIZE, level), S_OK);
        EXPECT_EQ(Tree(dir_ / "QZXZARNA"), (std::set<std::string>{"Forms/", "Forms/Letter.txt",
                                                                  "ReadMe.txt", "Settings.xml"}));
        // Rebuilt by a process that had not read the cache yet; later
        // events of the same process keep the configuration it holds.
        if (level == 3) {
            EXPECT_TRUE(fs::exists(dir_ / "QZXZARNA.PBJ"));
        }
    }
    std::ifstream letter(dir_ / "QZXZARNA" / "Forms" / "Letter.txt");
    std::string line;
    std::getline(letter, line);
    // Checks the unpacked content, not only the names.
    EXPECT_EQ(line, "Zarna Office letter form: header band 20 mm, footer band 12 mm.");
}

TEST_F(DriverEvents, WithoutAPpdNothingIsTouched) {
    // Level 1 carries no PPD path and level 4 is not accepted. A null info pointer follows; all
    // three answer S_FALSE and create nothing.
    EXPECT_EQ(Raise(DRIVER_EVENT_INITIALIZE, 1), S_FALSE);
    EXPECT_EQ(Raise(DRIVER_EVENT_INITIALIZE, 4), S_FALSE);
    EXPECT_EQ(OnDriverEvent(DRIVER_EVENT_INITIALIZE, 3, nullptr, 0), S_FALSE);
    EXPECT_FALSE(fs::exists(dir_ / "QZXZARNA"));
    EXPECT_FALSE(fs::exists(dir_ / "QZXZARNA.PBJ"));
}

TEST_F(DriverEvents, DeletionRemovesTheFolderTreeCacheAndDriverStorage) {
    ASSERT_EQ(Raise(DRIVER_EVENT_INITIALIZE, 3), S_OK);
    const std::u16string mine =
        u"Software\\QZX\\PrinterProps\\QZX Zarna PS\\XID\\{x}\\ValidationKey";
    const std::u16string other = u"Software\\QZX\\PrinterProps\\Other\\XID";
    // One key under this driver's storage and one under another driver's, to show that deletion is
    // limited to the named driver.
    ASSERT_TRUE(model::GPRegUtil::CreateKey(HKEY_LOCAL_MACHINE, mine.c_str()));
    ASSERT_TRUE(model::GPRegUtil::CreateKey(HKEY_LOCAL_MACHINE, other.c_str()));

    // A driver name that would reach out of the drivers' storage removes nothing.
    ASSERT_EQ(Raise(DRIVER_EVENT_DELETE, 2, u"..\\..\\.."), S_OK);
    // The shared parent key survives the refused name.
    EXPECT_TRUE(model::GPRegUtil(HKEY_LOCAL_MACHINE, u"Software\\QZX\\PrinterProps").Key());

    // Installed again so the folder and the cache exist before the real deletion.
    ASSERT_EQ(Raise(DRIVER_EVENT_INITIALIZE, 3), S_OK);
    ASSERT_EQ(Raise(DRIVER_EVENT_DELETE, 2), S_OK);
    EXPECT_FALSE(fs::exists(dir_ / "QZXZARNA"));  // with its subfolder
    EXPECT_FALSE(fs::exists(dir_ / "QZXZARNA.PBJ"));
    EXPECT_FALSE(
        model::GPRegUtil(HKEY_LOCAL_MACHINE, u"Software\\QZX\\PrinterProps\\QZX Zarna PS").Key());
    EXPECT_TRUE(model::GPRegUtil(HKEY_LOCAL_MACHINE, other.c_str()).Key());
    // The archive beside the PPD is not part of what deletion removes.
    EXPECT_TRUE(fs::exists(dir_ / "QZXZARNA.KWX"));
}

TEST_F(DriverEvents, APpdWithoutABaseNameHasNoFolderToEmpty) {
    // The driver folder holds other drivers' files and a subfolder.
    fs::create_directories(dir_ / "Other" / "Deep");
    std::ofstream(dir_ / "Other" / "Deep" / "keep.txt") << "keep";
    std::ofstream(dir_ / "OTHER.PPD") << "*PPD-Adobe: \"4.3\"\n";
    // Each name has an empty or dot-only base, so no archive folder can be derived from it.
    for (const char* name : {".PPD", "..PPD", "...PPD"}) {
        fs::copy_file(dir_ / "QZXZARNA.PPD", dir_ / name);
        ppd_ = Wide(dir_ / name);
        // An empty folder name, and a 0 from the extraction, mean that nothing is unpacked.
        EXPECT_EQ(ArchiveFolderOf(ppd_.c_str()), u"") << name;
        EXPECT_EQ(ExtractPpdArchive(ppd_.c_str()), 0) << name;
        for (DWORD event : {DRIVER_EVENT_INITIALIZE, DRIVER_EVENT_DELETE}) {
            std::set<std::string> before = Tree(dir_);
            Raise(event, 3);
            std::set<std::string> after = Tree(dir_);
            // The PPD's own cache comes and goes; nothing else changes.
            for (auto* tree : {&before, &after})
                std::erase_if(*tree, [](const std::string& f) { return f.ends_with(".PBJ"); });
            EXPECT_EQ(after, before) << name << ", event " << event;
        }
        // Removed so the next name starts from the same tree.
        fs::remove(dir_ / name);
    }
    // Without an extension, the folder named after the PPD is the PPD itself:
    // a PPD that is a link stays.
    fs::create_symlink(dir_ / "QZXZARNA.PPD", dir_ / "QZXLINKED");
    ppd_ = Wide(dir_ / "QZXLINKED");
    // Without an extension the folder would be the PPD's own path, so none is derived.
    EXPECT_EQ(ArchiveFolderOf(ppd_.c_str()), u"");
    for (DWORD event : {DRIVER_EVENT_INITIALIZE, DRIVER_EVENT_DELETE}) {
        EXPECT_EQ(Raise(event, 3), S_OK) << event;
        EXPECT_TRUE(fs::is_symlink(dir_ / "QZXLINKED")) << event;
    }
}

// The platform reads "\" as a separator: an event works where the platform
// opens the PPD's path, and only for a PPD that is there.
TEST_F(DriverEvents, APpdPathIsReadAsThePlatformOpensIt) {
    // The per-test folder, one level above dir_, where paths that climb with ".." land.
    const fs::path drivers = dir_.parent_path();
    fs::create_directories(drivers / "far" / "away" / "target" / "deep");
    std::ofstream(drivers / "far" / "keep.txt") << "keep";
    std::ofstream(drivers / "far" / "away" / "target" / "deep" / "keep.txt") << "keep";
    fs::create_directories(dir_ / "QZXZARNA" / "Old");
    std::ofstream(dir_ / "QZXZARNA" / "Old" / "left.txt") << "from an earlier installation";
    fs::create_directories(dir_ / "FOLDER.PPD");
    fs::create_directories(dir_ / "FOLDER");
    std::ofstream(dir_ / "FOLDER" / "keep.txt") << "keep";
    // PPDs whose whole path is one name: the platform never opens them.
    for (const char* literal : {"..\\far\\away\\target.PPD", "..\\far.PPD"})
        fs::copy_file(dir_ / "QZXZARNA.PPD", dir_ / literal);
    const char16_t storage[] = u"Software\\QZX\\PrinterProps\\QZX Zarna PS\\XID";
    ASSERT_TRUE(model::GPRegUtil::CreateKey(HKEY_LOCAL_MACHINE, storage));

    // The first two read as far/away/target.PPD and far.PPD, which do not exist there. missing.PPD
    // is absent, QZXZARNA has no PPD extension, and FOLDER.PPD is a folder. Each must answer
    // S_FALSE for both events and leave the whole tree unchanged.
    for (const char16_t* tail : {u"/..\\far\\away\\target.PPD", u"/..\\far.PPD",
                                 u"\\..\\far\\away\\missing.PPD", u"/QZXZARNA", u"/FOLDER.PPD"}) {
        ppd_ = Wide(dir_) + tail;
        for (DWORD event : {DRIVER_EVENT_INITIALIZE, DRIVER_EVENT_DELETE}) {
            const std::set<std::string> before = Tree(drivers);
            EXPECT_EQ(Raise(event, 3), S_FALSE) << platform::Utf16ToUtf8(ppd_) << ", " << event;
            EXPECT_EQ(Tree(drivers), before) << platform::Utf16ToUtf8(ppd_) << ", " << event;
        }
    }
    // No deletion ran, so the driver's storage is untouched.
    EXPECT_TRUE(model::GPRegUtil(HKEY_LOCAL_MACHINE, storage).Key());

    // Read the same way, a PPD that is there has its folder beside it: the
    // folder is emptied and the archive unpacked, and nothing else changes
    // but the cache.
    ppd_ = Wide(drivers) + u"\\" + Wide(dir_.filename()) + u"\\QZXZARNA.PPD";
    ASSERT_EQ(Raise(DRIVER_EVENT_INITIALIZE, 3), S_OK);
    EXPECT_EQ(Tree(dir_ / "QZXZARNA"),
              (std::set<std::string>{"Forms/", "Forms/Letter.txt", "ReadMe.txt", "Settings.xml"}));
    // Now far/away/target.PPD really exists, so the same climbing path names a PPD that is there.
    fs::copy_file(dir_ / "QZXZARNA.PPD", drivers / "far" / "away" / "target.PPD");
    ppd_ = Wide(dir_) + u"/..\\far\\away\\target.PPD";
    // Snapshot of everything except the target's folder and its cache, the only things the event
    // may change.
    auto outsideTarget = [&] {
        std::set<std::string> tree = Tree(drivers);
        std::erase_if(tree, [](const std::string& p) {
            return p.starts_with("far/away/target/") || p == "far/away/target.PBJ";
        });
        return tree;
    };
    const std::set<std::string> before = outsideTarget();
    ASSERT_EQ(Raise(DRIVER_EVENT_INITIALIZE, 3), S_OK);
    EXPECT_EQ(outsideTarget(), before);
    // Its old deep/keep.txt is removed, and nothing is unpacked because no target.KWX exists.
    EXPECT_TRUE(fs::is_empty(drivers / "far" / "away" / "target"));  // it has no archive
}

// Each removal of an older installation's files fails in turn: an
// installation that answers S_OK has the archive's files, and only those.
TEST_F(DriverEvents, AFolderThatCannotBeEmptiedFailsTheInstallation) {
    const fs::path folder = dir_ / "QZXZARNA";
    // Rebuilds an older installation with files at three depths; ReadMe.txt also exists in the
    // archive.
    auto older = [&] {
        fs::remove_all(folder);
        fs::create_directories(folder / "Old" / "Deeper");
        for (const char* file : {"ReadMe.txt", "stale.txt", "Old/left.txt", "Old/Deeper/x"})
            std::ofstream(folder / file) << "from an earlier installation";
    };
    // Arms a fault that makes only the nth unlink call fail with EPERM.
    auto failUnlink = [](unsigned nth) {
        platform::IoFault fault;
        fault.call = platform::IoCall::kUnlink;
        fault.nth = nth;
        fault.error = EPERM;
        platform::ArmIoFault(fault);
    };
    const std::set<std::string> archive = {"Forms/", "Forms/Letter.txt", "ReadMe.txt",
                                           "Settings.xml"};
    bool failed = false;
    // nth rises until the armed fault no longer fires, that is, past the number of unlink calls
    // one installation makes, so every removal fails once.
    for (unsigned nth = 1;; ++nth) {
        older();
        failUnlink(nth);
        const HRESULT result = Raise(DRIVER_EVENT_INITIALIZE, 3);
        // Read before disarming, since disarming could reset what was seen.
        const bool fired = platform::SeenIoFault().fired;
        platform::DisarmIoFault();
        if (result == S_OK) {
            EXPECT_EQ(Tree(folder), archive) << "unlink " << nth;
        } else {
            EXPECT_EQ(result, E_FAIL) << "unlink " << nth;
            failed = true;
        }
        // A run where the fault did not fire made fewer than nth unlinks, so there is no later
        // removal left to fail.
        if (!fired) break;
    }
    // At least one failed removal must turn into E_FAIL rather than a partial S_OK.
    EXPECT_TRUE(failed);

    // The extraction itself unpacks nothing among what is left.
    older();
    failUnlink(1);
    EXPECT_EQ(ExtractPpdArchive(ppd_.c_str()), 0);
    platform::DisarmIoFault();
    const std::set<std::string> left = Tree(folder);
    EXPECT_FALSE(left.empty());
    for (const char* file : {"Forms/", "Settings.xml"}) EXPECT_EQ(left.count(file), 0u) << file;
}

TEST_F(DriverEvents, DeleteFolderFilesTakesTheTreeAndFollowsNoLink) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside / "deep");
    std::ofstream(outside / "keep.txt") << "keep";
    const fs::path folder = dir_ / "QZXZARNA";
    fs::create_directories(folder / "a" / "b");
    std::ofstream(folder / "a" / "b" / "f.txt") << "x";
    std::ofstream(folder / "top.txt") << "x";
    // A folder link and a file link into outside, which deletion must remove as links without
    // entering their targets.
    fs::create_directory_symlink(outside, folder / "a" / "link");
    fs::create_symlink(outside / "keep.txt", folder / "filelink");

    // The folder is given with a trailing backslash; 1 answers success.
    EXPECT_EQ(DeleteFolderFiles((Wide(folder) + u"\\").c_str()), 1);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Tree(outside), (std::set<std::string>{"deep/", "keep.txt"}));

    // A link in the folder's place goes itself.
    fs::create_directory_symlink(outside, folder);
    // It answers 0, yet the link itself is gone and its target is intact.
    EXPECT_EQ(DeleteFolderFiles((Wide(folder) + u"\\").c_str()), 0);
    EXPECT_FALSE(fs::is_symlink(folder));
    EXPECT_EQ(Tree(outside), (std::set<std::string>{"deep/", "keep.txt"}));

    // A long path is taken whole, never cut: a folder too long to search
    // stays, and so does the one its first 256 characters would name.
    const std::size_t base = (dir_ / "").string().size();
    const std::string longName(MAX_PATH - 3 - base, 'n');
    const std::string cutName = longName.substr(0, 256 - base);
    fs::create_directories(dir_ / longName);
    std::ofstream(dir_ / longName / "f") << "x";
    fs::create_directories(dir_ / cutName);
    std::ofstream(dir_ / cutName / "g") << "x";
    // The call answers 0 and deletes neither the long folder nor the shorter folder that a cut-off
    // path would name.
    EXPECT_EQ(DeleteFolderFiles((Wide(dir_ / longName) + u"\\").c_str()), 0);
    EXPECT_TRUE(fs::exists(dir_ / longName));
    EXPECT_TRUE(fs::exists(dir_ / cutName / "g"));
}

TEST_F(DriverEvents, DeleteFolderFilesTakesNamesThatAreNoUtf8) {
    const fs::path folder = dir_ / "QZXZARNA";
    // Each of these names contains a byte sequence that is not valid UTF-8, in a folder name and
    // in file names.
    fs::create_directories(folder / "sub\xC3(");
    std::ofstream(folder / "\xFF\xFE.txt") << "x";
    std::ofstream(folder / "sub\xC3(" / "\x80") << "x";
    EXPECT_EQ(DeleteFolderFiles((Wide(folder) + u"\\").c_str()), 1);
    EXPECT_FALSE(fs::exists(folder));
}

TEST(UnzipNames, OnlyNamesBelowTheFolderAreConfined) {
    // ".." inside a longer name is allowed; only a whole ".." component is refused.
    for (const char16_t* good : {u"a", u"a/b.txt", u"a\\b", u"dir/", u"..a", u"a..b/c"})
        EXPECT_TRUE(IsConfinedEntryName(good)) << platform::Utf16ToUtf8(good);
    // Empty names, absolute and drive paths, climbing, empty or "." components, control
    // characters, a colon, and an embedded NUL are all refused. The last string is built with
    // length 3 so that the NUL stays in it.
    const std::u16string bad[] = {
        u"",     u"/abs", u"\\abs", u"C:\\x", u"C:x",      u"../x",   u"a/../../x",
        u"a//b", u"./a",  u"a/.",   u"a\x01", u"x:stream", u"a/b/..", std::u16string(u"a\0b", 3)};
    for (const std::u16string& name : bad)
        EXPECT_FALSE(IsConfinedEntryName(name)) << platform::Utf16ToUtf8(name);
}

class HostileArchives : public DriverEvents {
  protected:
    // Builds the archive beside a PPD of its own, unpacks it and answers the
    // result; nothing may change outside the archive folder.
    int Unpack(const std::vector<Entry>& entries,
               const std::function<bool(zipFile)>& more = nullptr) {
        // The archive is written as HOSTILE.KWX, so it unpacks into dir_/HOSTILE.
        const fs::path archive = dir_ / "HOSTILE.KWX";
        EXPECT_TRUE(WriteZip(archive, entries, more));
        return UnpackFile(archive);
    }
    // Extracts for a HOSTILE.PPD path in the archive's folder; the PPD file itself is never
    // created. The snapshot covers the whole per-test tree except entries under HOSTILE/, so any
    // write that escapes, even into dir_ or above it, fails the test.
    int UnpackFile(const fs::path& archive) {
        auto outsideFolder = [&] {
            std::set<std::string> tree = Tree(dir_.parent_path());
            const std::string unpacked = dir_.filename().string() + "/HOSTILE/";
            std::erase_if(tree, [&](const std::string& p) { return p.starts_with(unpacked); });
            return tree;
        };
        const std::set<std::string> before = outsideFolder();
        const int result = ExtractPpdArchive(Wide(archive.parent_path() / "HOSTILE.PPD").c_str());
        EXPECT_EQ(outsideFolder(), before);
        return result;
    }
    // Contents of the archive folder, relative to it.
    std::set<std::string> Unpacked() const { return Tree(dir_ / "HOSTILE"); }
};

TEST_F(HostileArchives, EntriesThatLeaveTheFolderAreRefused) {
    const std::string outside = (dir_.parent_path() / "abs.txt").string();
    // Refused entries are skipped and unpacking goes on, so ok.txt and last.txt are written. The
    // link entry is not made as a link, and link/ then appears as a plain folder created for
    // link/inside.txt. The 300-character name is refused as well.
    EXPECT_EQ(Unpack({{"ok.txt", "fine"},
                      {"../evil.txt", "x"},
                      {"sub/../../evil2.txt", "x"},
                      {outside, "x"},
                      {"\\evil3.txt", "x"},
                      {"C:\\evil4.txt", "x"},
                      {"link", "../../", Z_DEFLATED, false, 0, 0, true},
                      {"link/inside.txt", "x"},
                      {std::string(300, 'L'), "x"},
                      {"last.txt", "fine"}}),
              0);
    EXPECT_EQ(Unpacked(),
              (std::set<std::string>{"last.txt", "link/", "link/inside.txt", "ok.txt"}));
}

// Links another process of the user planted in the archive folder after it
// was emptied and before its entries are written: the unpacking writes
// through none of them, into a folder or onto a file.
TEST_F(HostileArchives, LinksPlantedInTheFolderAreNotFollowed) {
    const fs::path archive = dir_ / "PLANTED.KWX";
    ASSERT_TRUE(WriteZip(archive, {{"sub/", ""},
                                   {"sub/in.txt", "x"},
                                   {"deep/sub/in.txt", "x"},
                                   {"file.txt", "x"},
                                   {"plain/in.txt", "fine"}}));
    const fs::path outside = dir_.parent_path() / "outside";
    fs::create_directories(outside);
    const fs::path folder = dir_ / "PLANTED";
    fs::create_directories(folder / "deep");
    fs::create_directory_symlink(outside, folder / "sub");
    fs::create_directory_symlink(outside, folder / "deep" / "sub");
    fs::create_symlink(outside / "file.txt", folder / "file.txt");
    // The archive class is driven entry by entry here, so the links can be planted after the
    // folder exists and before any entry is written.
    UnzipArchive unzip;
    ASSERT_TRUE(unzip.Open(Wide(archive).c_str()));
    ASSERT_EQ(unzip.GetEntryCount(), 5u);
    const UnzipResult expected[] = {UnzipResult::kRefused, UnzipResult::kRefused,
                                    UnzipResult::kRefused, UnzipResult::kRefused, UnzipResult::kOk};
    // One budget of 1 MiB is passed by pointer to every ExtractEntry call.
    std::uint64_t budget = 1 << 20;
    for (std::uint64_t i = 0; i < 5; ++i) {
        UnzipEntry entry;
        ASSERT_TRUE(unzip.GetEntry(i, entry));
        // Both the folder entry sub/ and the files under sub and deep/sub are refused because a
        // component is a link. file.txt is refused because a link sits in its place, and only
        // plain/in.txt is written.
        EXPECT_EQ(unzip.ExtractEntry(Wide(folder) + u"/", &budget), expected[i])
            << platform::Utf16ToUtf8(entry.name);
    }
    EXPECT_TRUE(fs::is_empty(outside));
    for (const char* link : {"sub", "deep/sub", "file.txt"})
        EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
    EXPECT_TRUE(fs::is_regular_file(folder / "plain" / "in.txt"));
}

TEST_F(HostileArchives, DamagedEntriesStopTheUnpackingAndLeaveNoFile) {
    const std::string text(5000, 'q');
    const std::string deflated = RawDeflate(text);
    // Stored entry whose CRC has one bit flipped: unpacking stops there, the bad file is not left
    // behind, and after.txt is never reached.
    EXPECT_EQ(Unpack({{"first.txt", "ok"},
                      {"badcrc.txt", text, 0, true, text.size(), Crc(text) ^ 1u},
                      {"after.txt", "never reached"}}),
              0);
    EXPECT_EQ(Unpacked(), (std::set<std::string>{"first.txt"}));

    // Half of a deflate stream stated as the whole text: the entry fails and leaves no file.
    EXPECT_EQ(Unpack({{"short.txt", deflated.substr(0, deflated.size() / 2), Z_DEFLATED, true,
                       text.size(), Crc(text)}}),
              0);
    EXPECT_EQ(Unpacked(), std::set<std::string>{});

    // More bytes than stated are never written.
    EXPECT_EQ(Unpack({{"long.txt", text, 0, true, 100, Crc(text.substr(0, 100)) ^ 1u}}), 0);
    EXPECT_EQ(Unpacked(), std::set<std::string>{});

    // An archive cut short cannot be opened: the folder stays, empty.
    ASSERT_TRUE(WriteZip(dir_ / "whole.zip", {{"a.txt", text}, {"b.txt", text}}));
    const auto size = fs::file_size(dir_ / "whole.zip");
    fs::copy_file(dir_ / "whole.zip", dir_ / "HOSTILE.KWX", fs::copy_options::overwrite_existing);
    // Cutting the file in half loses the central directory at its end.
    fs::resize_file(dir_ / "HOSTILE.KWX", size / 2);
    fs::remove(dir_ / "whole.zip");
    EXPECT_EQ(UnpackFile(dir_ / "HOSTILE.KWX"), 0);
    // The folder is still emptied, or created, before the archive fails to open.
    EXPECT_TRUE(fs::is_directory(dir_ / "HOSTILE"));
    EXPECT_EQ(Unpacked(), std::set<std::string>{});
}

TEST_F(HostileArchives, BombsStopAtTheLimits) {
    // 100,000 empty entries: past the entry limit, nothing is written.
    EXPECT_EQ(Unpack({},
                     [](zipFile zip) {
                         zip_fileinfo info = {};
                         for (int i = 0; i < 100000; ++i) {
                             const std::string name = "e" + std::to_string(i);
                             if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0,
                                                       nullptr, 0, nullptr, 0, 0, 1) != ZIP_OK ||
                                 zipCloseFileInZip(zip) != ZIP_OK)
                                 return false;
                         }
                         return true;
                     }),
              0);
    // The count is checked before any entry is written, so not even one of them appears.
    EXPECT_EQ(Unpacked(), std::set<std::string>{});

    // 100 MiB of zeros in about a hundred KiB.
    EXPECT_EQ(
        Unpack({{"small.txt", "ok"}},
               [](zipFile zip) {
                   zip_fileinfo info = {};
                   if (zipOpenNewFileInZip64(zip, "bomb.bin", &info, nullptr, 0, nullptr, 0,
                                             nullptr, Z_DEFLATED, Z_BEST_COMPRESSION, 1) != ZIP_OK)
                       return false;
                   const std::string zeros(1 << 20, '\0');
                   for (int i = 0; i < 100; ++i)
                       if (zipWriteInFileInZip(zip, zeros.data(),
                                               static_cast<unsigned>(zeros.size())) != ZIP_OK)
                           return false;
                   return zipCloseFileInZip(zip) == ZIP_OK;
               }),
        0);
    // Confirms the ratio: 100 MiB of zeros compress to under 1 MiB.
    EXPECT_LT(fs::file_size(dir_ / "HOSTILE.KWX"), 1u << 20);
    // The small entry is written and the bomb is not.
    EXPECT_EQ(Unpacked(), (std::set<std::string>{"small.txt"}));

    // A custom limit on the total is kept across entries.
    ASSERT_TRUE(WriteZip(dir_ / "HOSTILE.KWX",
                         {{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}}));
    // 600 bytes of a fit under the limit of 1000, but b would bring the total to 1200, so b is not
    // written.
    EXPECT_EQ(ExtractPpdArchive(Wide(dir_ / "HOSTILE.PPD").c_str(), UnzipLimits{10, 1000}), 0);
    EXPECT_EQ(Unpacked(), (std::set<std::string>{"a"}));
}

}  // namespace
}  // namespace integration
