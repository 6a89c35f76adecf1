#include "platform/kernel/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/kernel/iofault.h"
#include "platform/testing/child.h"

namespace {

constexpr const char* kChildVariable = "QZX_FILE_TEST_CHILD";

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
}

void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// A handle that is closed at the end of the test.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return h != INVALID_HANDLE_VALUE; }
};

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD creation) {
    return CreateFileW(Wide(path).c_str(), access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

class FileTest : public testing::Test {
  protected:
    void SetUp() override {
        // A folder of each test's own: the files one test makes are never
        // found by another of the process.
        dir_ = platform::PlatformDir(std::string("filetest/") +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir_.empty());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(FileTest, WritesReadsAndSeeks) {
    std::string path = Path("round.bin");
    {
        Handle f(Open(path, GENERIC_WRITE, 0, CREATE_NEW));
        ASSERT_TRUE(f.Valid());
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(f.h, "hello world", 11, &written, nullptr));
        EXPECT_EQ(written, 11u);
        DWORD got = 7;
        char byte;
        EXPECT_FALSE(ReadFile(f.h, &byte, 1, &got, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(got, 0u);
    }
    Handle f(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(f.Valid());
    DWORD high = 9;
    EXPECT_EQ(GetFileSize(f.h, &high), 11u);
    EXPECT_EQ(high, 0u);
    EXPECT_FALSE(WriteFile(f.h, "x", 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    char buffer[32] = {};
    DWORD read = 0;
    EXPECT_EQ(SetFilePointer(f.h, 6, nullptr, FILE_BEGIN), 6u);
    EXPECT_TRUE(ReadFile(f.h, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "world");
    EXPECT_TRUE(ReadFile(f.h, buffer, sizeof buffer, &read, nullptr));  // end: success, 0 bytes
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(SetFilePointer(f.h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(f.h, -2, nullptr, FILE_CURRENT), 4u);
    EXPECT_EQ(SetFilePointer(f.h, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(f.h, 0, nullptr, FILE_CURRENT), 4u);  // a failed seek moves nothing
    EXPECT_EQ(SetFilePointer(f.h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    LONG seekHigh = 1;  // 4 GiB + 3: only possible with the high part
    EXPECT_EQ(SetFilePointer(f.h, 3, &seekHigh, FILE_BEGIN), 3u);
    EXPECT_EQ(seekHigh, 1);
    EXPECT_EQ(SetFilePointer(f.h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileTest, CreationDispositions) {
    struct Case {
        DWORD creation;
        bool exists;
        bool opens;
        DWORD error;
        const char* contentAfter;  // null: no file
    };
    const Case cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "creation " << c.creation << " exists " << c.exists);
        std::string path = Path("disp.txt");
        ::unlink(path.c_str());
        if (c.exists) WriteAll(path, "old");
        SetLastError(12345);
        Handle f(Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.creation));
        EXPECT_EQ(f.Valid(), c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st) == 0, c.contentAfter != nullptr);
        if (c.contentAfter) {
            EXPECT_EQ(ReadAll(path), c.contentAfter);
        }
    }
}

TEST_F(FileTest, PathErrorsAndSeparators) {
    WriteAll(Path("a.txt"), "A");
    ASSERT_EQ(::mkdir(Path("sub").c_str(), 0700), 0);
    WriteAll(Path("sub/b.txt"), "B");

    struct Case {
        std::u16string path;
        DWORD error;  // ERROR_SUCCESS: opens
    };
    std::u16string dir = Wide(dir_);
    std::u16string backslashed = dir + u"\\sub\\b.txt";
    const Case cases[] = {
        {backslashed, ERROR_SUCCESS},
        {dir + u"/missing.txt", ERROR_FILE_NOT_FOUND},
        {dir + u"/nofolder/x.txt", ERROR_PATH_NOT_FOUND},
        {dir + u"/a.txt/x.txt", ERROR_PATH_NOT_FOUND},
        {dir + u"/sub", ERROR_ACCESS_DENIED},
        {u"", ERROR_PATH_NOT_FOUND},
        {dir + u"/bad\xD800.txt", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        Handle f(CreateFileW(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             0, nullptr));
        EXPECT_EQ(f.Valid(), c.error == ERROR_SUCCESS);
        if (!f.Valid()) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // An error set after a failed open replaces the open's, also one not read yet.
    Handle missing(CreateFileW((dir + u"/nofolder/x.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A FIFO, a device that never ends and a folder are no files: each is
// refused at once, whatever the access, and the open of a FIFO never waits
// for its other end (when it does, the test opens that end to end the wait).
TEST_F(FileTest, OnlyRegularFilesOpenAndNoOpenWaits) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
    struct Access {
        DWORD access;
        DWORD creation;
    };
    const Access accesses[] = {{GENERIC_READ, OPEN_EXISTING},
                               {GENERIC_WRITE, OPEN_EXISTING},
                               {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
                               {GENERIC_WRITE, CREATE_ALWAYS},
                               {GENERIC_READ, OPEN_ALWAYS}};
    for (const std::string& path : {Path("fifo"), std::string("/dev/zero"), Path("folder")}) {
        for (const Access& a : accesses) {
            SCOPED_TRACE(path + " " + std::to_string(a.access) + " " + std::to_string(a.creation));
            // The last error is the opening thread's own.
            auto open = std::async(std::launch::async, [&] {
                HANDLE h = Open(path, a.access, FILE_SHARE_READ, a.creation);
                return std::make_pair(h, GetLastError());
            });
            if (open.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                ADD_FAILURE() << "the open waits";
                const int other = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
                open.wait();
                if (other >= 0) ::close(other);
            }
            const auto [handle, error] = open.get();
            Handle f(handle);
            EXPECT_FALSE(f.Valid());
            EXPECT_EQ(error, ERROR_ACCESS_DENIED);
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as it was
}

TEST_F(FileTest, LongPathIsRefusedNeverShortened) {
    // A file whose name is exactly what cutting a longer path at 259
    // characters would give.
    std::string prefix = dir_ + "/";
    std::string shortName = prefix + std::string(MAX_PATH - 1 - prefix.size(), 'p');
    ASSERT_EQ(shortName.size(), MAX_PATH - 1);
    WriteAll(shortName, "must stay");
    std::u16string longPath = Wide(shortName + "q");

    EXPECT_EQ(CreateFileW(longPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(GetFileAttributesW(longPath.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_FALSE(DeleteFileW(longPath.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(ReadAll(shortName), "must stay");

    Handle f(Open(shortName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));  // 259 is fine
    EXPECT_TRUE(f.Valid());
}

// The longest path taken, in characters of three UTF-8 bytes each: its
// POSIX form, three times as long, is still taken whole.
TEST_F(FileTest, TheLongestPathTakesThreeBytesACharacter) {
    // Folders of at most 80 such characters (240 bytes: a file system takes
    // names of 255), down to a name that makes the path 259 characters long.
    std::u16string path = Wide(dir_);
    std::string posix = dir_;
    std::size_t left = MAX_PATH - 1 - path.size();  // slashes included
    ASSERT_GE(left, 2u);
    while (left > 0) {
        if (posix != dir_) {
            ASSERT_EQ(::mkdir(posix.c_str(), 0755), 0);
        }
        const std::size_t take = left - 1 <= 80 ? left - 1 : left - 81 == 1 ? 79 : 80;
        path += u'/' + std::u16string(take, u'\u65E5');
        posix += '/';
        for (std::size_t i = 0; i < take; ++i) posix += "\xE6\x97\xA5";
        left -= take + 1;
    }
    ASSERT_EQ(path.size(), MAX_PATH - 1);
    Handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(f.Valid());
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    std::string converted;
    ASSERT_TRUE(platform::PosixPath(path.c_str(), converted));
    EXPECT_EQ(converted, posix);
    EXPECT_EQ(ReadAll(posix), "");
}

TEST_F(FileTest, NonAsciiNamesRoundTrip) {
    std::u16string name = Wide(dir_) + u"/\u00E9t\u00E9-\u65E5\u672C-\U0001F600.ppd";
    Handle f(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(f.Valid());
    EXPECT_EQ(ReadAll(dir_ + "/\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.ppd"),
              "");
    EXPECT_NE(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileTest, FileTimesUse1601Epoch) {
    std::string path = Path("time.txt");
    Handle f(
        Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW));
    ASSERT_TRUE(f.Valid());
    // 2000-01-01 00:00:00.1234567 UTC.
    const ULONGLONG when = 125911584000000000ULL + 1234567;
    const FILETIME set{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    EXPECT_TRUE(SetFileTime(f.h, nullptr, nullptr, &set));
    FILETIME created{}, accessed{}, written{};
    EXPECT_TRUE(GetFileTime(f.h, &created, &accessed, &written));
    EXPECT_EQ(written.dwLowDateTime, set.dwLowDateTime);
    EXPECT_EQ(written.dwHighDateTime, set.dwHighDateTime);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);

    // Before 1970 the fraction stays positive.
    const ULONGLONG early = 116444736000000000ULL - 5;
    const FILETIME old{static_cast<DWORD>(early), static_cast<DWORD>(early >> 32)};
    EXPECT_TRUE(SetFileTime(f.h, nullptr, &old, nullptr));
    EXPECT_TRUE(GetFileTime(f.h, nullptr, &accessed, nullptr));
    EXPECT_EQ(accessed.dwLowDateTime, old.dwLowDateTime);
    EXPECT_TRUE(GetFileTime(f.h, nullptr, nullptr, &written));  // untouched by that call
    EXPECT_EQ(written.dwLowDateTime, set.dwLowDateTime);

    Handle reader(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    EXPECT_FALSE(SetFileTime(reader.h, nullptr, nullptr, &set));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileTest, AttributesAndDelete) {
    std::string path = Path("attr.txt");
    WriteAll(path, "x");
    EXPECT_EQ(GetFileAttributesW(Wide(path).c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(Wide(dir_).c_str()), FILE_ATTRIBUTE_DIRECTORY);
    ::chmod(path.c_str(), 0444);
    EXPECT_EQ(GetFileAttributesW(Wide(path).c_str()), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributesW(Wide(Path("none")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_TRUE(DeleteFileW(Wide(path).c_str()));
    EXPECT_FALSE(DeleteFileW(Wide(path).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileW(Wide(dir_).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileTest, OpenFileTellsWhetherAFileExistsWithinItsPathLimit) {
    // Names that bring the whole path to exactly 127 and 128 bytes.
    const std::size_t room = OFS_MAXPATHNAME - 1 - dir_.size() - 1;
    ASSERT_GT(room, 4u);
    const std::string longest = Path(std::string(room, 'a'));
    const std::string tooLong = Path(std::string(room + 1, 'b'));
    WriteAll(longest, "x");
    WriteAll(tooLong, "x");
    struct Case {
        const char* name;
        std::string path;
        UINT style;
        HFILE result;
        DWORD error;
    };
    const Case cases[] = {
        {"an existing file of 127 bytes", longest, OF_EXIST, 1, 0},
        {"an existing file of 128 bytes", tooLong, OF_EXIST, HFILE_ERROR,
         ERROR_FILENAME_EXCED_RANGE},
        {"a folder", dir_, OF_EXIST, HFILE_ERROR, ERROR_FILE_NOT_FOUND},
        {"a missing file", Path("none"), OF_EXIST, HFILE_ERROR, ERROR_FILE_NOT_FOUND},
        {"another style", longest, 0, HFILE_ERROR, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OFSTRUCT info{};
        EXPECT_EQ(OpenFile(c.path.c_str(), &info, c.style), c.result);
        if (c.result == HFILE_ERROR) {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(info.nErrCode, c.error);
        } else {
            EXPECT_EQ(std::string(info.szPathName), c.path);
        }
    }
    EXPECT_EQ(OpenFile(nullptr, nullptr, OF_EXIST), HFILE_ERROR);
}

TEST_F(FileTest, MoveReplacesOnlyWhenAsked) {
    std::u16string from = Wide(Path("from.txt"));
    std::u16string to = Wide(Path("to.txt"));
    WriteAll(Path("from.txt"), "new");
    WriteAll(Path("to.txt"), "old");

    EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadAll(Path("to.txt")), "old");

    EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadAll(Path("to.txt")), "new");
    EXPECT_EQ(GetFileAttributesW(from.c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::u16string noFolder = Wide(Path("nofolder/to.txt"));
    EXPECT_FALSE(MoveFileExW(to.c_str(), noFolder.c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(MoveFileExW(to.c_str(), from.c_str(), 0));
    EXPECT_EQ(ReadAll(Path("from.txt")), "new");

    // A folder is never replaced, whether replacing is asked or not; a
    // folder moved onto an empty one neither.
    ASSERT_EQ(::mkdir(Path("movedfolder").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("emptyfolder").c_str(), 0700), 0);
    std::u16string folder = Wide(Path("movedfolder"));
    std::u16string empty = Wide(Path("emptyfolder"));
    for (DWORD flags : {DWORD{0}, MOVEFILE_REPLACE_EXISTING}) {
        SCOPED_TRACE(flags);
        EXPECT_FALSE(MoveFileExW(from.c_str(), folder.c_str(), flags));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(MoveFileExW(folder.c_str(), empty.c_str(), flags));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(ReadAll(Path("from.txt")), "new");
    EXPECT_EQ(GetFileAttributesW(empty.c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

// The size and write time a handle tells follow the writers that may be in
// while it is open, and are the file's own where none may be.
TEST_F(FileTest, SizeFollowsTheWritersAHandleLetsIn) {
    std::string path = Path("grows.bin");
    WriteAll(path, "abc");
    const ULONGLONG when = 125911584000000000ULL + 1234567;  // 2000-01-01, a fraction on
    const FILETIME set{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    auto writeTime = [](HANDLE h) {
        FILETIME t{};
        EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &t));
        return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    {
        Handle setter(Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
        ASSERT_TRUE(SetFileTime(setter.h, nullptr, nullptr, &set));
    }
    {
        Handle fixed(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        ASSERT_TRUE(fixed.Valid());
        EXPECT_EQ(GetFileSize(fixed.h, nullptr), 3u);
        EXPECT_EQ(writeTime(fixed.h), when);
        FILETIME created{}, written{};
        EXPECT_TRUE(GetFileTime(fixed.h, &created, nullptr, &written));
        EXPECT_EQ(written.dwLowDateTime, set.dwLowDateTime);
    }
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
    Handle reader(Open(path, GENERIC_READ, shareAll, OPEN_EXISTING));
    Handle writer(Open(path, GENERIC_WRITE, shareAll, OPEN_EXISTING));
    ASSERT_TRUE(reader.Valid() && writer.Valid());
    EXPECT_EQ(SetFilePointer(writer.h, 0, nullptr, FILE_END), 3u);
    EXPECT_TRUE(WriteFile(writer.h, "defg", 4, nullptr, nullptr));
    EXPECT_EQ(GetFileSize(reader.h, nullptr), 7u);
    EXPECT_EQ(GetFileSize(writer.h, nullptr), 7u);
    EXPECT_NE(writeTime(reader.h), when);  // the write moved it
    EXPECT_TRUE(SetFileTime(writer.h, nullptr, nullptr, &set));
    EXPECT_EQ(writeTime(reader.h), when);
}

// Pieces go to the file back to back, whatever their number and sizes (empty
// ones, more than one system call takes), as WriteFile of their concatenation.
TEST_F(FileTest, PiecesAreWrittenBackToBack) {
    std::string expected;
    std::vector<std::string> texts;
    for (int i = 0; i < 150; ++i)
        texts.push_back(std::string(static_cast<std::size_t>(i % 7), 'a' + i % 26));
    std::vector<platform::WritePiece> pieces{{nullptr, 0}};
    for (const std::string& text : texts) {
        pieces.push_back({text.data(), static_cast<DWORD>(text.size())});
        expected += text;
    }
    {
        Handle f(Open(Path("pieces.bin"), GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS));
        ASSERT_TRUE(f.Valid());
        EXPECT_TRUE(WriteFile(f.h, "<", 1, nullptr, nullptr));
        DWORD written = 0;
        EXPECT_TRUE(platform::WriteFilePieces(f.h, pieces, &written));
        EXPECT_EQ(written, expected.size());
        EXPECT_TRUE(platform::WriteFilePieces(f.h, {}, &written));
        EXPECT_EQ(written, 0u);
        const platform::WritePiece missing[] = {{"x", 1}, {nullptr, 1}};
        EXPECT_FALSE(platform::WriteFilePieces(f.h, missing, &written));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(written, 0u);
    }
    EXPECT_EQ(ReadAll(Path("pieces.bin")), "<" + expected);
    Handle reader(Open(Path("pieces.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    DWORD written = 7;
    EXPECT_FALSE(platform::WriteFilePieces(reader.h, pieces, &written));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(written, 0u);
}

// A whole file in one go: as many bytes as the file has whatever was
// expected, within the limit; share modes as a reader's; what is no regular
// file never makes it read without end or wait.
TEST_F(FileTest, WholeFilesAreReadAsTheyAreWithinTheLimit) {
    const std::string data(10000, 'x');
    WriteAll(Path("whole.bin"), data);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
    struct Case {
        std::string path;
        std::size_t expected, limit;
        bool read;
        DWORD error;
        std::size_t size;
    };
    const Case cases[] = {
        {Path("whole.bin"), 20000, 1 << 20, true, 0, 10000},  // room to spare
        {Path("whole.bin"), 10000, 1 << 20, true, 0, 10000},  // exactly
        {Path("whole.bin"), 100, 1 << 20, true, 0, 10000},    // reads on
        {Path("whole.bin"), 100, 10000, true, 0, 10000},      // up to the limit
        {Path("whole.bin"), 100, 9999, false, ERROR_FILE_TOO_LARGE, 0},
        {Path("whole.bin"), 20000, 9999, false, ERROR_FILE_TOO_LARGE, 0},
        {Path("missing.bin"), 100, 1 << 20, false, ERROR_FILE_NOT_FOUND, 0},
        {Path("folder"), 100, 1 << 20, false, ERROR_ACCESS_DENIED, 0},
        {"/dev/zero", 100, 5000, false, ERROR_FILE_TOO_LARGE, 0},
        {Path("fifo"), 100, 1 << 20, true, 0, 0},  // no writer: nothing, at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.expected) + " " + std::to_string(c.limit));
        int asked = 0;
        platform::FileBytes bytes;
        std::size_t size = 7;
        const bool read = platform::ReadWholeFile(
            Wide(c.path).c_str(), FILE_SHARE_READ,
            [&] {
                ++asked;
                return c.expected;
            },
            c.limit, bytes, size);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(size, c.error == ERROR_FILE_TOO_LARGE ? c.limit + 1 : c.size);
        if (!read) {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(bytes, nullptr);
        } else if (c.size > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), size), data);
        }
        EXPECT_EQ(asked, c.error == ERROR_FILE_NOT_FOUND ? 0 : 1);  // asked once open
    }
    // A writer that shares writing only keeps the reader out, and the reader
    // keeps writers out while it reads.
    Handle writer(Open(Path("whole.bin"), GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING));
    ASSERT_TRUE(writer.Valid());
    platform::FileBytes bytes;
    std::size_t size = 0;
    EXPECT_FALSE(platform::ReadWholeFile(
        Wide(Path("whole.bin")).c_str(), FILE_SHARE_READ, [] { return std::size_t{100}; }, 1 << 20,
        bytes, size));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(writer.h);
    writer.h = INVALID_HANDLE_VALUE;
    HANDLE during = INVALID_HANDLE_VALUE;
    DWORD duringError = 0;
    EXPECT_TRUE(platform::ReadWholeFile(
        Wide(Path("whole.bin")).c_str(), FILE_SHARE_READ,
        [&] {
            during = Open(Path("whole.bin"), GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING);
            duringError = GetLastError();
            return std::size_t{100};
        },
        1 << 20, bytes, size));
    EXPECT_EQ(during, INVALID_HANDLE_VALUE);
    EXPECT_EQ(duringError, ERROR_SHARING_VIOLATION);
}

// Whether a file's bytes are mapped into this process.
bool Mapped(const std::string& path) {
    return ReadAll("/proc/self/maps").find(path) != std::string::npos;
}

// A file to keep whole: its own bytes, whatever happens to its name later,
// mapped where it lies only when no other user can write it (else read, as
// when the mapping fails); nothing for what is no regular file, an empty
// file or one over the limit; share modes as a reader's.
TEST_F(FileTest, WholeFilesToKeepAreTheirBytesMappedOnlyWhereNoOtherUserWrites) {
    std::string data(20000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);
    struct Case {
        const char* name;
        mode_t mode;
        bool failMapping;
        bool mapped;
    };
    const Case cases[] = {{"own.bin", 0644, false, true},
                          {"others.bin", 0666, false, false},
                          {"unmappable.bin", 0644, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        WriteAll(path, data);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (c.failMapping) {
            platform::IoFault fault;
            fault.call = platform::IoCall::kMap;
            fault.nth = 1;
            fault.error = ENOMEM;
            platform::ArmIoFault(fault);
        }
        std::shared_ptr<const std::uint8_t[]> bytes;
        std::size_t size = 0;
        const bool loaded =
            platform::LoadWholeFile(Wide(path).c_str(), FILE_SHARE_READ, 1 << 20, bytes, size);
        platform::DisarmIoFault();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(Mapped(path), c.mapped);
        // Replaced whole, as the cache writers replace a file: what was
        // loaded stays the old file's.
        WriteAll(Path("next.bin"), std::string(data.size(), 'n'));
        ASSERT_EQ(::chmod(Path("next.bin").c_str(), c.mode), 0);
        ASSERT_EQ(::rename(Path("next.bin").c_str(), path.c_str()), 0);
        ASSERT_EQ(size, data.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), size), data);
        // Taken again: the new file's bytes, however the old ones were kept.
        std::shared_ptr<const std::uint8_t[]> again;
        ASSERT_TRUE(
            platform::LoadWholeFile(Wide(path).c_str(), FILE_SHARE_READ, 1 << 20, again, size));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.get()), size),
                  std::string(data.size(), 'n'));
        // And again, unchanged: the same bytes where a mapping is kept.
        std::shared_ptr<const std::uint8_t[]> kept;
        ASSERT_TRUE(
            platform::LoadWholeFile(Wide(path).c_str(), FILE_SHARE_READ, 1 << 20, kept, size));
        EXPECT_EQ(kept.get() == again.get(), (c.mode & 022) == 0);
        // A kept mapping of a file still unchanged is handed out without
        // opening the file; once the file is touched, it is opened again.
        platform::IoFault opens;
        opens.call = platform::IoCall::kOpen;
        platform::ArmIoFault(opens);
        const bool keeps = (c.mode & 022) == 0;
        std::shared_ptr<const std::uint8_t[]> unopened;
        ASSERT_TRUE(
            platform::LoadWholeFile(Wide(path).c_str(), FILE_SHARE_READ, 1 << 20, unopened, size));
        EXPECT_EQ(platform::SeenIoFault().calls, keeps ? 0u : 1u);
        EXPECT_EQ(unopened.get() == kept.get(), keeps);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
        std::shared_ptr<const std::uint8_t[]> touched;
        ASSERT_TRUE(
            platform::LoadWholeFile(Wide(path).c_str(), FILE_SHARE_READ, 1 << 20, touched, size));
        EXPECT_EQ(platform::SeenIoFault().calls, keeps ? 1u : 2u);
        platform::DisarmIoFault();
        EXPECT_NE(touched.get(), kept.get());
    }
    WriteAll(Path("empty.bin"), "");
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
    struct Refused {
        std::string path;
        std::size_t limit;
        DWORD error;
    };
    const Refused refused[] = {{Path("own.bin"), 19999, ERROR_FILE_TOO_LARGE},
                               {Path("empty.bin"), 1 << 20, ERROR_HANDLE_EOF},
                               {Path("missing.bin"), 1 << 20, ERROR_FILE_NOT_FOUND},
                               {Path("folder"), 1 << 20, ERROR_ACCESS_DENIED},
                               {Path("fifo"), 1 << 20, ERROR_ACCESS_DENIED}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.path);
        std::shared_ptr<const std::uint8_t[]> bytes;
        std::size_t size = 7;
        EXPECT_FALSE(
            platform::LoadWholeFile(Wide(r.path).c_str(), FILE_SHARE_READ, r.limit, bytes, size));
        EXPECT_EQ(GetLastError(), r.error);
        EXPECT_EQ(size, r.error == ERROR_FILE_TOO_LARGE ? r.limit + 1 : 0);
        EXPECT_EQ(bytes, nullptr);
    }
    // A file kept mapped is as a file open for reading: a writer that would
    // not share reading (one that could cut it short under the mapping) is
    // refused.
    EXPECT_FALSE(
        Handle(Open(Path("own.bin"), GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING)).Valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // A writer that does not share writing keeps the reader out.
    WriteAll(Path("written.bin"), data);
    ASSERT_EQ(::chmod(Path("written.bin").c_str(), 0644), 0);
    Handle writer(Open(Path("written.bin"), GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING));
    ASSERT_TRUE(writer.Valid());
    std::shared_ptr<const std::uint8_t[]> bytes;
    std::size_t size = 0;
    EXPECT_FALSE(platform::LoadWholeFile(Wide(Path("written.bin")).c_str(), FILE_SHARE_READ,
                                         1 << 20, bytes, size));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

// A process that takes a few files in turn (a few printers' configurations)
// keeps each mapped: taken again, none is opened or mapped anew; one more
// file than it keeps pushes out the one used least lately.
TEST_F(FileTest, AFewFilesTakenInTurnStayMapped) {
    constexpr int kFiles = 9;  // one more than are kept
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(Path("turn" + std::to_string(i) + ".bin"));
        WriteAll(paths.back(), std::string(5000 + i, static_cast<char>('a' + i)));
        ASSERT_EQ(::chmod(paths.back().c_str(), 0644), 0);
    }
    const auto take = [](const std::string& path) {
        std::shared_ptr<const std::uint8_t[]> bytes;
        std::size_t size = 0;
        const bool ok =
            platform::LoadWholeFile(Wide(path).c_str(), FILE_SHARE_READ, 1 << 20, bytes, size);
        return ok && size > 0 ? std::string(reinterpret_cast<const char*>(bytes.get()), size)
                              : std::string();
    };
    for (int i = 0; i + 1 < kFiles; ++i) ASSERT_EQ(take(paths[i]).size(), 5000u + i);
    platform::IoFault opens;
    opens.call = platform::IoCall::kOpen;
    platform::ArmIoFault(opens);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i + 1 < kFiles; ++i)
            EXPECT_EQ(take(paths[i]), std::string(5000 + i, static_cast<char>('a' + i)));
    }
    EXPECT_EQ(platform::SeenIoFault().calls, 0u);
    // The ninth pushes out the first, which is then opened again.
    EXPECT_EQ(take(paths[kFiles - 1]).size(), 5000u + kFiles - 1);
    EXPECT_EQ(take(paths[1]).size(), 5001u);
    EXPECT_EQ(platform::SeenIoFault().calls, 1u);
    EXPECT_EQ(take(paths[0]).size(), 5000u);
    EXPECT_EQ(platform::SeenIoFault().calls, 2u);
    platform::DisarmIoFault();
}

TEST_F(FileTest, ClosedHandleIsRefused) {
    HANDLE h = Open(Path("c.txt"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(h));
    // A handle of another kind of object is not a file.
    HANDLE other = platform::RegisterHandle(std::make_shared<platform::KernelObject>());
    EXPECT_FALSE(ReadFile(other, &n, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(other);
}

// The modes the system opens its files with: write (shares writing), read
// (shares reading), read and write (shares both).
constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};
const ShareCase kShareCases[] = {
    {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ,
     false},  // writer keeps readers out
    {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_WRITE,
     false},  // reader keeps writers out
    {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
    {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, true},
    {kRW, kShareRW, GENERIC_READ, FILE_SHARE_READ, false},  // new reader would deny the writer
    {kRW, kShareRW, kRW, kShareRW, true},
    {GENERIC_READ, kShareRW, GENERIC_WRITE, kShareRW, true},
    {GENERIC_READ, 0, GENERIC_READ, kShareRW, false},
    {0, 0, kRW, 0, true},  // no data access takes no part
};

TEST_F(FileTest, ShareModesBetweenHandles) {
    std::string path = Path("share.bin");
    WriteAll(path, "data");
    for (const auto& c : kShareCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare
                                        << " then " << c.secondAccess << "/" << c.secondShare);
        Handle first(Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING));
        ASSERT_TRUE(first.Valid());
        Handle second(Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING));
        EXPECT_EQ(second.Valid(), c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
    }
    // Once the holder is gone, the file opens again.
    Handle again(Open(path, GENERIC_READ, 0, OPEN_EXISTING));
    EXPECT_TRUE(again.Valid());
}

// Every access against every sharing, both ways round: the second handle is
// refused exactly when one of the two does what the other does not share.
TEST_F(FileTest, EveryPairOfModesConflictsAsSharingSays) {
    std::string path = Path("pairs.bin");
    WriteAll(path, "data");
    const DWORD accesses[] = {0, GENERIC_READ, GENERIC_WRITE, kRW};
    const DWORD shares[] = {0, FILE_SHARE_READ, FILE_SHARE_WRITE, kShareRW};
    const auto refuses = [](DWORD access, DWORD othersShare) {
        return ((access & GENERIC_READ) && !(othersShare & FILE_SHARE_READ)) ||
               ((access & GENERIC_WRITE) && !(othersShare & FILE_SHARE_WRITE));
    };
    for (DWORD firstAccess : accesses)
        for (DWORD firstShare : shares)
            for (DWORD secondAccess : accesses)
                for (DWORD secondShare : shares) {
                    SCOPED_TRACE(testing::Message()
                                 << std::hex << firstAccess << "/" << firstShare << " then "
                                 << secondAccess << "/" << secondShare);
                    Handle first(Open(path, firstAccess, firstShare, OPEN_EXISTING));
                    ASSERT_TRUE(first.Valid());
                    const bool conflict =
                        firstAccess != 0 && secondAccess != 0 &&
                        (refuses(secondAccess, firstShare) || refuses(firstAccess, secondShare));
                    Handle second(Open(path, secondAccess, secondShare, OPEN_EXISTING));
                    EXPECT_EQ(second.Valid(), !conflict);
                    if (conflict) {
                        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
                    }
                }
}

TEST_F(FileTest, RefusedCreateAlwaysTruncatesNothing) {
    std::string path = Path("keep.bin");
    WriteAll(path, "keep me");
    Handle reader(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(reader.Valid());
    Handle writer(Open(path, GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS));
    EXPECT_FALSE(writer.Valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadAll(path), "keep me");
}

// Runs this test program again to open the file in another process; the child
// writes the open's last error (0: it opened) into a result file.
DWORD OpenInChild(const std::string& path, DWORD access, DWORD share, DWORD creation,
                  const std::string& resultFile) {
    std::ostringstream spec;
    spec << access << " " << share << " " << creation << " " << resultFile << " " << path;
    ::unlink(resultFile.c_str());
    pid_t pid = qzx_testing::SpawnTestChild("FileShareChild.OpensAsToldByParent", kChildVariable,
                                            spec.str());
    if (!qzx_testing::ChildSucceeded(pid)) return ~0u;
    std::ifstream in(resultFile);
    DWORD error = ~0u;
    in >> error;
    return error;
}

TEST(FileShareChild, OpensAsToldByParent) {
    const char* spec = std::getenv(kChildVariable);
    if (!spec) GTEST_SKIP() << "runs only as the child of a share-mode test";
    std::istringstream in(spec);
    DWORD access = 0, share = 0, creation = 0;
    std::string resultFile, path;
    in >> access >> share >> creation >> resultFile;
    std::getline(in >> std::ws, path);
    Handle f(Open(path, access, share, creation));
    std::ofstream(resultFile) << (f.Valid() ? 0u : GetLastError());
}

TEST_F(FileTest, ShareModesHoldAcrossProcesses) {
    std::string path = Path("cross.pbj");
    std::string result = Path("child.result");
    WriteAll(path, "cache");
    {
        Handle writer(Open(path, GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING));
        ASSERT_TRUE(writer.Valid());
        EXPECT_EQ(OpenInChild(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, result),
                  ERROR_SHARING_VIOLATION);
        EXPECT_EQ(OpenInChild(path, GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, result),
                  ERROR_SUCCESS);
    }
    {
        Handle reader(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        ASSERT_TRUE(reader.Valid());
        EXPECT_EQ(OpenInChild(path, GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS, result),
                  ERROR_SHARING_VIOLATION);
        EXPECT_EQ(ReadAll(path), "cache");
        EXPECT_EQ(OpenInChild(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, result),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(OpenInChild(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, result),
              ERROR_SUCCESS);
}

TEST(TempPath, AFolderOfTheRootWithItsSeparator) {
    const DWORD needed = GetTempPathW(0, nullptr);
    ASSERT_GT(needed, 2u);
    std::u16string path(needed, u'x');
    EXPECT_EQ(GetTempPathW(needed - 1, path.data()), needed);  // one short: the size again
    ASSERT_EQ(GetTempPathW(needed, path.data()), needed - 1);
    path.resize(needed - 1);
    EXPECT_EQ(path.back(), u'/');
    const std::string narrow = platform::Utf16ToUtf8(path);
    EXPECT_EQ(narrow.rfind(platform::PlatformRoot(), 0), 0u) << narrow;
    struct stat info {};
    EXPECT_EQ(stat(narrow.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

}  // namespace

namespace {

// A file about to be run or loaded: refused when another user could have put
// it there or changed it (group- or other-writable unless the group is root's,
// in the file or its folder), and when its name is a link; the descriptor
// handed back is the file that was checked.
TEST(TrustedFile, OnlyFilesNoOtherUserCanChangeAreTrusted) {
    const std::string root = platform::PlatformDir("trusted");
    ASSERT_FALSE(root.empty());
    // A group that is not root's: the caller's own, or (as root) another.
    const gid_t group = ::getgid() != 0 ? ::getgid() : 1;
    struct Case {
        const char* what;
        mode_t folderMode;
        gid_t folderGroup;  // 0 keeps the folder's
        mode_t fileMode;
        gid_t fileGroup;
        bool link;
        bool trusted;
    };
    const Case cases[] = {
        {"owner-only file and folder", 0700, 0, 0755, 0, false, true},
        {"group-writable file", 0700, 0, 0775, group, false, false},
        {"other-writable file", 0700, 0, 0757, 0, false, false},
        {"group-writable file of root's group", 0700, 0, 0775, 0, false, ::getgid() == 0},
        {"group-writable folder", 0770, group, 0755, 0, false, false},
        {"other-writable folder", 0707, 0, 0755, 0, false, false},
        {"sticky world-writable folder", 01777, 0, 0755, 0, false, false},
        {"a link to a trusted file", 0700, 0, 0755, 0, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = root + "/case" + std::to_string(n++);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << c.what;
        const std::string file = folder + "/PROGRAM.SRV";
        WriteAll(file, "#!/bin/sh\n");
        if (c.fileGroup != 0 && ::chown(file.c_str(), static_cast<uid_t>(-1), c.fileGroup) != 0)
            GTEST_SKIP() << "cannot give a file another group here";
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0) << c.what;
        std::string named = file;
        if (c.link) {
            const std::string target = root + "/target-" + std::to_string(n);
            ASSERT_EQ(::rename(file.c_str(), target.c_str()), 0);
            ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
        }
        if (c.folderGroup != 0 &&
            ::chown(folder.c_str(), static_cast<uid_t>(-1), c.folderGroup) != 0)
            GTEST_SKIP() << "cannot give a folder another group here";
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0) << c.what;
        EXPECT_EQ(platform::IsTrustedFile(Wide(named).c_str()), c.trusted) << c.what;
        const platform::Fd fd = platform::OpenTrustedFile(Wide(named).c_str());
        EXPECT_EQ(fd.get() >= 0, c.trusted) << c.what;
        if (fd.get() >= 0) {
            struct stat opened {};
            struct stat named_ {};
            ASSERT_EQ(::fstat(fd.get(), &opened), 0);
            ASSERT_EQ(::lstat(named.c_str(), &named_), 0);
            EXPECT_EQ(opened.st_ino, named_.st_ino) << c.what;
            EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0) << c.what;
        }
    }
    EXPECT_FALSE(platform::IsTrustedFile(Wide(root + "/missing").c_str()));
    EXPECT_FALSE(platform::IsTrustedFile(Wide(root).c_str()));  // a folder
    // A file of another user (only root can give one away), and a folder of
    // another user holding a file of ours.
    if (::getuid() == 0) {
        const std::string folder = root + "/others";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string file = folder + "/PROGRAM.SRV";
        WriteAll(file, "#!/bin/sh\n");
        ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
        EXPECT_TRUE(platform::IsTrustedFile(Wide(file).c_str()));
        ASSERT_EQ(::chown(file.c_str(), 1, static_cast<gid_t>(-1)), 0);
        EXPECT_FALSE(platform::IsTrustedFile(Wide(file).c_str())) << "a file of another user";
        ASSERT_EQ(::chown(file.c_str(), 0, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(folder.c_str(), 1, static_cast<gid_t>(-1)), 0);
        EXPECT_FALSE(platform::IsTrustedFile(Wide(file).c_str())) << "a folder of another user";
    }
}

// Every folder from the root down counts, not only the file's own: a user
// who could change one higher up could turn the path elsewhere, through a
// link among others. A sticky folder of root's (as /tmp) may be an ancestor.
TEST(TrustedFile, EveryFolderFromTheRootDownIsChecked) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
    const std::string root = platform::PlatformDir("trusted-above");
    ASSERT_FALSE(root.empty());
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* what;
        mode_t mode;  // of the folder above the file's own
        uid_t owner;
        gid_t group;
        bool throughLink;  // the path passes a link in that folder
        bool trusted;
    };
    const Case cases[] = {
        {"an owner-only folder above", 0755, 0, 0, false, true},
        {"a folder above of another user", 0755, kOther, 0, false, false},
        {"a group-writable folder above", 0775, 0, 1, false, false},
        {"an other-writable folder above", 0757, 0, 0, false, false},
        {"a sticky world-writable folder of root's above", 01777, 0, 0, false, true},
        {"a link in a folder of another user", 0755, kOther, 0, true, false},
        {"a link in an owner-only folder", 0755, 0, 0, true, true},
        {"another user's link in a sticky folder of root's", 01777, 0, 0, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string above = root + "/above" + std::to_string(n);
        const std::string own = root + "/own" + std::to_string(n++);
        ASSERT_EQ(::mkdir(above.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
        WriteAll(own + "/PROGRAM.SRV", "#!/bin/sh\n");
        ASSERT_EQ(::chmod((own + "/PROGRAM.SRV").c_str(), 0755), 0);
        std::string named;
        if (c.throughLink) {
            ASSERT_EQ(::symlink(own.c_str(), (above + "/link").c_str()), 0);
            if (c.mode & S_ISVTX) {
                ASSERT_EQ(::lchown((above + "/link").c_str(), kOther, kOther), 0);
            }
            named = above + "/link/PROGRAM.SRV";
        } else {
            ASSERT_EQ(::rename(own.c_str(), (above + "/own").c_str()), 0);
            named = above + "/own/PROGRAM.SRV";
        }
        ASSERT_EQ(::chown(above.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
        EXPECT_EQ(platform::IsTrustedFile(Wide(named).c_str()), c.trusted);
    }
}

}  // namespace
