/*
 * Tests _wsplitpath_s and _wmakepath_s: the parts of common paths with either separator, the size
 * limit of each part, argument errors, and the separator and dot that joining adds. SplitAll
 * splits into buffers of the _MAX_ sizes and returns the parts along with the error code.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/base/path.h"

namespace {

struct Split {
    std::u16string drive, dir, fname, ext;
    errno_t error;
};

Split SplitAll(const char16_t* path) {
    // The buffers are read as strings even after an error, which relies on the split leaving every
    // given buffer terminated.
    char16_t drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    errno_t e =
        _wsplitpath_s(path, drive, _MAX_DRIVE, dir, _MAX_DIR, fname, _MAX_FNAME, ext, _MAX_EXT);
    return {drive, dir, fname, ext, e};
}

TEST(SplitPath, PartsOfCommonPaths) {
    const struct {
        const char16_t* path;
        const char16_t *drive, *dir, *fname, *ext;
    } cases[] = {
        {u"C:\\Drivers\\QZX\\model.ppd", u"C:", u"\\Drivers\\QZX\\", u"model", u".ppd"},
        {u"/usr/share/ppd/a.b.ppd", u"", u"/usr/share/ppd/", u"a.b", u".ppd"},
        {u"dir/sub\\file", u"", u"dir/sub\\", u"file", u""},
        {u"C:name.txt", u"C:", u"", u"name", u".txt"},
        {u"dir.d\\noext", u"", u"dir.d\\", u"noext", u""},
        {u".profile", u"", u"", u"", u".profile"},
        {u"", u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        Split s = SplitAll(c.path);
        EXPECT_EQ(s.error, 0);
        EXPECT_EQ(s.drive, c.drive);
        EXPECT_EQ(s.dir, c.dir);
        EXPECT_EQ(s.fname, c.fname);
        EXPECT_EQ(s.ext, c.ext);
    }
}

TEST(SplitPath, LimitsAndArgumentErrors) {
    // a name of 255 characters fits its 256-character part, 256 do not
    std::u16string fits = u"C:\\" + std::u16string(255, u'n') + u".e";
    EXPECT_EQ(SplitAll(fits.c_str()).error, 0);
    std::u16string tooLong = u"C:\\" + std::u16string(256, u'n') + u".e";
    Split s = SplitAll(tooLong.c_str());
    EXPECT_EQ(s.error, ERANGE);
    EXPECT_EQ(s.drive, u"");  // every part emptied
    EXPECT_EQ(s.dir, u"");

    // parts not wanted are not checked
    char16_t ext[8];
    // Only ext is wanted here, so the 256-character name is never measured against a buffer.
    EXPECT_EQ(_wsplitpath_s(tooLong.c_str(), nullptr, 0, nullptr, 0, nullptr, 0, ext, 8), 0);
    EXPECT_EQ(std::u16string(ext), u".e");

    EXPECT_EQ(SplitAll(nullptr).error, EINVAL);
    // A null buffer with size 3, and a buffer with size 0: each half-given pair is EINVAL.
    EXPECT_EQ(_wsplitpath_s(u"a", nullptr, 3, nullptr, 0, nullptr, 0, nullptr, 0), EINVAL);
    EXPECT_EQ(_wsplitpath_s(u"a", ext, 0, nullptr, 0, nullptr, 0, nullptr, 0), EINVAL);
}

TEST(MakePath, JoinsPartsAndAddsSeparators) {
    const struct {
        const char16_t *drive, *dir, *fname, *ext, *expected;
    } cases[] = {
        {u"C:", u"\\dir", u"file", u"ppd", u"C:\\dir\\file.ppd"},
        {u"D", u"\\dir\\", u"file", u".LAN", u"D:\\dir\\file.LAN"},
        {nullptr, u"/a/b/", u"x", nullptr, u"/a/b/x"},
        {u"", u"", u"x", u"", u"x"},
        {nullptr, nullptr, nullptr, nullptr, u""},
    };
    // "D" without a colon still gets ':'. "ppd" gets a dot and ".LAN" does not. A folder that
    // already ends in a separator gets none added. With all parts null the result is empty.
    for (const auto& c : cases) {
        char16_t out[64];
        EXPECT_EQ(_wmakepath_s(out, 64, c.drive, c.dir, c.fname, c.ext), 0);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    char16_t small[8] = u"zzz";
    // "C:\dir\file.ppd" needs 15 characters plus a terminator, but the buffer has 8.
    EXPECT_EQ(_wmakepath_s(small, 8, u"C:", u"\\dir", u"file", u"ppd"), ERANGE);
    EXPECT_EQ(small[0], u'\0');
    // Seven characters and the terminator fill the 8 slots exactly; eight characters do not fit.
    EXPECT_EQ(_wmakepath_s(small, 8, nullptr, nullptr, u"1234567", nullptr), 0);
    EXPECT_EQ(_wmakepath_s(small, 8, nullptr, nullptr, u"12345678", nullptr), ERANGE);
    EXPECT_EQ(_wmakepath_s(nullptr, 8, nullptr, nullptr, u"x", nullptr), EINVAL);
    EXPECT_EQ(_wmakepath_s(small, 0, nullptr, nullptr, u"x", nullptr), EINVAL);
}

}  // namespace
