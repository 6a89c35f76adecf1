/*
 * Checks the doubles of the core driver's UI and rendering interfaces against the calls the hosts
 * make, and the job DEVMODE layout that WriteJobDevmode produces and ReadJobDevmode takes apart.
 * The option store keeps features in the order they were first set. GetOptions follows a
 * size-query-then-fill pattern, and SetOptions takes a NUL-separated list ended by an extra NUL.
 * Each test then reads the doubles' recorded fields (calls, flags, lists, features asked, spooled
 * bytes) to see what happened.
 */
#include "peers/coredriver/coredriver_double.h"

#include "peers/coredriver/jobdevmode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace peers {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The explicit length keeps the embedded NULs: 9 + 3 + 7 + 5 = 24 bytes, without the list's
// closing extra NUL.
const std::string kList("PageSize\0A4\0Duplex\0None\0", 24);

TEST(CoreUIDouble, GetOptionsTwoCallsAndRequestedFeatures) {
    CoreUIDouble core;
    int object = 0;
    core.options.Set("PageSize", "Letter");
    core.options.Set("Duplex", "None");
    // Setting PageSize again replaces its value but keeps its first position, so the list below
    // starts with PageSize and A4.
    core.options.Set("PageSize", "A4");
    DWORD needed = 0;
    // A size query with no buffer is refused with E_OUTOFMEMORY and reports 25, the 24 bytes plus
    // the closing NUL.
    EXPECT_EQ(core.GetOptions(&object, 0, nullptr, 0, nullptr, 0, &needed), E_OUTOFMEMORY);
    ASSERT_EQ(needed, kList.size() + 1);
    // A buffer one byte short is refused too and must be left untouched, which the '#' filler
    // shows.
    std::string buffer(needed - 1, '#');
    EXPECT_EQ(core.GetOptions(&object, 0, nullptr, 0, buffer.data(), needed - 1, &needed),
              E_OUTOFMEMORY);
    EXPECT_EQ(buffer, std::string(needed - 1, '#'));
    buffer.assign(needed, '#');
    ASSERT_EQ(core.GetOptions(&object, 0, nullptr, 0, buffer.data(), needed, &needed), S_OK);
    EXPECT_EQ(buffer, kList + '\0');

    // sizeof counts the literal's own terminator, giving 16 bytes; the unknown feature is left out
    // of the answer, leaving Duplex, None and the closing NUL, 13 bytes.
    const char requested[] = "Duplex\0Unknown\0";
    buffer.assign(32, '#');
    ASSERT_EQ(core.GetOptions(&object, 0, requested, sizeof requested, buffer.data(), 32, &needed),
              S_OK);
    EXPECT_EQ(needed, 13u);
    EXPECT_EQ(buffer.substr(0, needed), std::string("Duplex\0None\0\0", 13));

    // With this switch the size query answers S_OK instead; a null object is refused either way.
    core.sizeQueryAnswersOk = true;
    EXPECT_EQ(core.GetOptions(&object, 0, nullptr, 0, nullptr, 0, &needed), S_OK);
    EXPECT_EQ(core.GetOptions(nullptr, 0, nullptr, 0, nullptr, 0, &needed), E_INVALIDARG);
}

TEST(CoreUIDouble, SetOptionsRecordsAndRefusesMalformedLists) {
    CoreUIDouble core;
    int object = 0;
    const std::string list = kList + '\0';
    DWORD result = 99;
    ASSERT_EQ(core.SetOptions(&object, SETOPTIONS_FLAG_KEEP_CONFLICT, list.data(),
                              static_cast<DWORD>(list.size()), &result),
              S_OK);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(core.lastSetFlags, SETOPTIONS_FLAG_KEEP_CONFLICT);
    EXPECT_EQ(core.lastSetList, list);
    EXPECT_EQ(core.lastSetPairs, (Pairs{{"PageSize", "A4"}, {"Duplex", "None"}}));
    ASSERT_NE(core.options.Find("PageSize"), nullptr);
    EXPECT_EQ(*core.options.Find("PageSize"), "A4");

    // Without the closing NUL, cut inside a pair, or a pair without option.
    const std::string bad[] = {kList, kList.substr(0, 20), std::string("PageSize\0\0\0", 11)};
    // The size is streamed on failure so the three refused lists can be told apart.
    for (const std::string& b : bad) {
        EXPECT_EQ(core.SetOptions(&object, 0, b.data(), static_cast<DWORD>(b.size()), &result),
                  E_INVALIDARG)
            << b.size();
    }
    // A forced failure is returned as is and leaves the stored options unchanged, so Duplex stays
    // None.
    core.setOptionsAnswer = E_FAIL;
    const std::string other("Duplex\0DuplexTumble\0\0", 21);
    EXPECT_EQ(core.SetOptions(&object, 0, other.data(), 21, &result), E_FAIL);
    EXPECT_EQ(*core.options.Find("Duplex"), "None");
    // Five calls: the good one, the three refused and the failed one, so setCalls counts every
    // call whatever its outcome.
    EXPECT_EQ(core.setCalls, 5);
}

TEST(CoreUIDouble, ConflictsKeptOnlyWhenAsked) {
    // The constraint pairs PageSize=Tabloid with Duplex=DuplexNoTumble. With KEEP_CONFLICT the
    // conflict stays; without it the double falls back to the earlier Duplex, and when there was
    // none the conflict remains. PageSize takes Tabloid in every case.
    struct Case {
        DWORD flags;
        const char* duplexBefore;  // null: the core has no duplex yet
        DWORD result;
        const char* duplexAfter;
    } cases[] = {
        {SETOPTIONS_FLAG_KEEP_CONFLICT, "None", SETOPTIONS_RESULT_CONFLICT_REMAINED,
         "DuplexNoTumble"},
        {0, "None", SETOPTIONS_RESULT_CONFLICT_RESOLVED, "None"},
        {0, nullptr, SETOPTIONS_RESULT_CONFLICT_REMAINED, "DuplexNoTumble"},
    };
    // 9 + 8 + 7 + 15 bytes for the two pairs plus the closing NUL make 40.
    const std::string list("PageSize\0Tabloid\0Duplex\0DuplexNoTumble\0\0", 40);
    for (const Case& c : cases) {
        // A fresh double per case, so no options or constraints carry over between cases.
        CoreUIDouble core;
        core.constraints = {{"PageSize", "Tabloid", "Duplex", "DuplexNoTumble"}};
        core.options.Set("PageSize", "Letter");
        if (c.duplexBefore) core.options.Set("Duplex", c.duplexBefore);
        int object = 0;
        DWORD result = 99;
        ASSERT_EQ(core.SetOptions(&object, c.flags, list.data(), static_cast<DWORD>(list.size()),
                                  &result),
                  S_OK);
        EXPECT_EQ(result, c.result) << c.flags;
        EXPECT_EQ(*core.options.Find("PageSize"), "Tabloid");
        EXPECT_EQ(*core.options.Find("Duplex"), c.duplexAfter) << c.flags;
    }
    // Choices that do not meet a constraint are no conflict.
    CoreUIDouble core;
    core.constraints = {{"PageSize", "Tabloid", "Duplex", "DuplexNoTumble"}};
    const std::string letter("PageSize\0Letter\0Duplex\0DuplexNoTumble\0\0", 39);
    int object = 0;
    DWORD result = 99;
    ASSERT_EQ(
        core.SetOptions(&object, 0, letter.data(), static_cast<DWORD>(letter.size()), &result),
        S_OK);
    EXPECT_EQ(result, SETOPTIONS_RESULT_NO_CONFLICT);
}

TEST(JobDevmode, LaidOutFieldByFieldAndReadBack) {
    JobDevmode job;
    job.publicDM.dmCopies = 3;
    job.coreOptions = {{"Duplex", "None"}};
    // A minimal foreign block: its header's size 16 covers the 12-byte header and one 4-byte
    // payload, and its signature differs from the core's.
    job.pluginBlock = {16, 0, 0, 0, 'F', 'A', 'K', 'E', 1, 0, 0, 0, 7, 0, 0, 0};
    const std::vector<std::uint8_t> bytes = WriteJobDevmode(job);
    // The public part, the core block (header, "Duplex\0None\0\0"), the plug-in's.
    ASSERT_EQ(bytes.size(), 220u + 12 + 13 + 16);
    // The core block spans bytes 220 to 244: a 12-byte header holding size 25, signature QZCD and
    // version 1, then the 13-byte list.
    const std::vector<std::uint8_t> core(bytes.begin() + 220, bytes.begin() + 245);
    EXPECT_EQ(core, (std::vector<std::uint8_t>{25, 0,   0,   0,   'Q', 'Z', 'C', 'D', 1,
                                               0,  0,   0,   'D', 'u', 'p', 'l', 'e', 'x',
                                               0,  'N', 'o', 'n', 'e', 0,   0}));
    // dmSize sits at offset 68 and dmDriverExtra at 70 in DEVMODEW, both little-endian; the
    // private area is 25 + 16 = 41 bytes.
    EXPECT_EQ(bytes[68] | (bytes[69] << 8), 220);      // dmSize
    EXPECT_EQ(bytes[70] | (bytes[71] << 8), 25 + 16);  // dmDriverExtra
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 16, bytes.end()), job.pluginBlock);

    JobDevmode read;
    ASSERT_TRUE(ReadJobDevmode(bytes, &read));
    EXPECT_TRUE(read.hasCoreBlock);
    EXPECT_EQ(read.coreOptions, job.coreOptions);
    EXPECT_EQ(read.pluginBlock, job.pluginBlock);
    EXPECT_EQ(read.publicDM.dmCopies, 3);

    // Damage: what lies whole before it is read, nothing past the bytes.
    std::vector<std::uint8_t> noListEnd = bytes;
    // Byte 244 is the last of the core block; changing it leaves the list without an end, so no
    // options are read, while the whole plug-in block after it still is.
    noListEnd[244] = 'x';  // the list's closing NUL
    std::vector<std::uint8_t> longPlugin = bytes;
    // Byte 245 is the low byte of the plug-in header's size; 17 runs one byte past the 261 bytes,
    // so that block is dropped and the core option kept.
    longPlugin[245] = 17;  // the plug-in's block claims a byte more than there is
    std::vector<std::uint8_t> longArea = bytes;
    // 220 + 200 exceeds the 261 bytes, so the whole read fails and the fresh result stays empty.
    longArea[70] = 200;  // a private area beyond the bytes
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>& bytes;
        bool read;
        std::size_t options;
        std::size_t plugin;
    } cases[] = {{"list without its end", noListEnd, true, 0, 16},
                 {"plug-in block too long", longPlugin, true, 1, 0},
                 {"area too long", longArea, false, 0, 0}};
    for (const Case& c : cases) {
        JobDevmode got;
        EXPECT_EQ(ReadJobDevmode(c.bytes, &got), c.read) << c.what;
        EXPECT_EQ(got.coreOptions.size(), c.options) << c.what;
        EXPECT_EQ(got.pluginBlock.size(), c.plugin) << c.what;
    }
}

TEST(DriverPSDouble, DriverSettingAndSpool) {
    DriverPSDouble driver;
    int object = 0;
    driver.options.Set("PageSize", "A4");
    char out[8] = {};
    DWORD needed = 0;
    DWORD returned = 0;
    // Two bytes cannot hold A4 and its NUL, so the call is refused and reports 3 needed.
    EXPECT_EQ(driver.DrvGetDriverSetting(&object, "PageSize", out, 2, &needed, &returned),
              E_OUTOFMEMORY);
    EXPECT_EQ(needed, 3u);
    ASSERT_EQ(driver.DrvGetDriverSetting(&object, "PageSize", out, 8, &needed, &returned), S_OK);
    EXPECT_STREQ(out, "A4");
    EXPECT_EQ(returned, 1u);
    // A feature the double does not hold gives E_FAIL; every call, refused or not, is listed in
    // asked.
    EXPECT_EQ(driver.DrvGetDriverSetting(&object, "Duplex", out, 8, &needed, &returned), E_FAIL);
    EXPECT_EQ(driver.asked, (std::vector<std::string>{"PageSize", "PageSize", "Duplex"}));

    char text[] = "%!PS";
    DWORD written = 0;
    // The bytes are appended to spooled and their count reported back.
    ASSERT_EQ(driver.DrvWriteSpoolBuf(&object, text, 4, &written), S_OK);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(driver.spooled, "%!PS");
}

}  // namespace
}  // namespace peers
