/*
 * Tests the Win32-shaped folder calls against real folders on the host. SetUp empties a private
 * folder before each test. The tests build files, folders and symbolic links there with the
 * standard library, then check find, create and remove, along with the error codes each call
 * leaves. Wide turns a path relative to that folder into UTF-16. Touch writes a one-byte file.
 * Find collects every name and attribute word that a search yields.
 */
#include "platform/kernel/folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/root.h"
#include "platform/base/text.h"

namespace {

namespace fs = std::filesystem;

class Folder : public testing::Test {
  protected:
    void SetUp() override {
        // Removing and then recreating the folder gives each test an empty start, whatever an
        // earlier run left behind.
        dir_ = platform::PlatformDir("folder-test");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    std::u16string Wide(const std::string& relative) const {
        // The relative part may use backslashes, as the tests below do, so the calls under test
        // are expected to take both separators.
        return platform::Utf8ToUtf16(dir_ + "/" + relative);
    }
    void Touch(const std::string& relative) const { std::ofstream(dir_ + "/" + relative) << "x"; }

    std::vector<std::pair<std::string, DWORD>> Find(const std::string& pattern) const {
        std::vector<std::pair<std::string, DWORD>> found;
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW(Wide(pattern).c_str(), &data);
        // A search that matches nothing gives an empty list instead of failing, so a test compares
        // against an empty expectation.
        if (search == INVALID_HANDLE_VALUE) return found;
        do {
            found.emplace_back(platform::Utf16ToUtf8(data.cFileName), data.dwFileAttributes);
        } while (FindNextFileW(search, &data));
        // The loop must end because the search ran out of entries, not because of some other
        // error.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(search));
        return found;
    }

    std::string dir_;
};

TEST_F(Folder, FindsEntriesInNameOrderWithLinksAsTheirOwn) {
    Touch("b.txt");
    Touch("a");
    fs::create_directory(dir_ + "/sub");
    fs::create_directory_symlink(dir_ + "/sub", dir_ + "/link");
    using Found = std::vector<std::pair<std::string, DWORD>>;
    // Names come in name order with . and .. first, and the link is listed under its own name with
    // the reparse-point bit added to the directory bit.
    EXPECT_EQ(Find("*.*"), (Found{{".", FILE_ATTRIBUTE_DIRECTORY},
                                  {"..", FILE_ATTRIBUTE_DIRECTORY},
                                  {"a", FILE_ATTRIBUTE_NORMAL},
                                  {"b.txt", FILE_ATTRIBUTE_NORMAL},
                                  {"link", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
                                  {"sub", FILE_ATTRIBUTE_DIRECTORY}}));
    // ? stands for exactly one character and t* for any extension starting with t, so a, which has
    // no extension, does not match.
    EXPECT_EQ(Find("?.t*"), (Found{{"b.txt", FILE_ATTRIBUTE_NORMAL}}));

    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(Wide("*.none").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing folder inside the pattern gives ERROR_PATH_NOT_FOUND, while no match in an
    // existing folder gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(FindFirstFileW(Wide("missing\\*.*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(FindClose(nullptr));
}

TEST_F(Folder, CreatesAndRemovesFoldersNeverThroughALink) {
    // A trailing backslash is accepted, and the folder is still made as new.
    EXPECT_TRUE(CreateDirectoryW(Wide("new\\").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(Wide("new").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(Wide("none\\deeper").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    Touch("new/file");
    EXPECT_FALSE(RemoveDirectoryW(Wide("new").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);

    fs::create_directory_symlink(dir_ + "/new", dir_ + "/link");
    // A link to a folder is refused as a folder even though it points at one, so _wremove is the
    // way to remove it.
    EXPECT_FALSE(RemoveDirectoryW(Wide("link").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    // The link goes, what it points at stays.
    EXPECT_EQ(_wremove(Wide("link").c_str()), 0);
    EXPECT_TRUE(fs::exists(dir_ + "/new/file"));

    EXPECT_EQ(_wremove(Wide("new\\file").c_str()), 0);
    EXPECT_EQ(_wremove(Wide("new\\file").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_wremove(Wide("new").c_str()), -1);  // a folder is no file
    EXPECT_TRUE(RemoveDirectoryW(Wide("new").c_str()));
    EXPECT_FALSE(fs::exists(dir_ + "/new"));

    // MAX_PATH characters in the last part alone, plus the folder prefix, go past the limit.
    const std::u16string tooLong = Wide(std::string(MAX_PATH, 'x'));
    EXPECT_FALSE(CreateDirectoryW(tooLong.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
