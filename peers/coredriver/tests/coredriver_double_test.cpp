#include "peers/coredriver/coredriver_double.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace peers {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string kList("PageSize\0A4\0Duplex\0None\0", 24);

TEST(CoreUIDouble, GetOptionsTwoCallsAndRequestedFeatures) {
    CoreUIDouble core;
    int object = 0;
    core.options.Set("PageSize", "Letter");
    core.options.Set("Duplex", "None");
    core.options.Set("PageSize", "A4");
    DWORD needed = 0;
    EXPECT_EQ(core.GetOptions(&object, 0, nullptr, 0, nullptr, 0, &needed), E_OUTOFMEMORY);
    ASSERT_EQ(needed, kList.size() + 1);
    std::string buffer(needed - 1, '#');
    EXPECT_EQ(core.GetOptions(&object, 0, nullptr, 0, buffer.data(), needed - 1, &needed),
              E_OUTOFMEMORY);
    EXPECT_EQ(buffer, std::string(needed - 1, '#'));
    buffer.assign(needed, '#');
    ASSERT_EQ(core.GetOptions(&object, 0, nullptr, 0, buffer.data(), needed, &needed), S_OK);
    EXPECT_EQ(buffer, kList + '\0');

    const char requested[] = "Duplex\0Unknown\0";
    buffer.assign(32, '#');
    ASSERT_EQ(core.GetOptions(&object, 0, requested, sizeof requested, buffer.data(), 32, &needed),
              S_OK);
    EXPECT_EQ(needed, 13u);
    EXPECT_EQ(buffer.substr(0, needed), std::string("Duplex\0None\0\0", 13));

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
    for (const std::string& b : bad) {
        EXPECT_EQ(core.SetOptions(&object, 0, b.data(), static_cast<DWORD>(b.size()), &result),
                  E_INVALIDARG)
            << b.size();
    }
    core.setOptionsAnswer = E_FAIL;
    const std::string other("Duplex\0DuplexTumble\0\0", 21);
    EXPECT_EQ(core.SetOptions(&object, 0, other.data(), 21, &result), E_FAIL);
    EXPECT_EQ(*core.options.Find("Duplex"), "None");
    EXPECT_EQ(core.setCalls, 5);
}

TEST(DriverPSDouble, DriverSettingAndSpool) {
    DriverPSDouble driver;
    int object = 0;
    driver.options.Set("PageSize", "A4");
    char out[8] = {};
    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_EQ(driver.DrvGetDriverSetting(&object, "PageSize", out, 2, &needed, &returned),
              E_OUTOFMEMORY);
    EXPECT_EQ(needed, 3u);
    ASSERT_EQ(driver.DrvGetDriverSetting(&object, "PageSize", out, 8, &needed, &returned), S_OK);
    EXPECT_STREQ(out, "A4");
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(driver.DrvGetDriverSetting(&object, "Duplex", out, 8, &needed, &returned), E_FAIL);
    EXPECT_EQ(driver.asked, (std::vector<std::string>{"PageSize", "PageSize", "Duplex"}));

    char text[] = "%!PS";
    DWORD written = 0;
    ASSERT_EQ(driver.DrvWriteSpoolBuf(&object, text, 4, &written), S_OK);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(driver.spooled, "%!PS");
}

}  // namespace
}  // namespace peers
