/*
 * Checks each GUID constant that the two print plug-in headers declare against its expected text
 * form, and that the two class identifiers differ from each other.
 */
#include "platform/print/oemps.h"
#include "platform/print/oemui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Formats a GUID as upper-case hex groups of 8-4-4-4-12 digits without braces. The 36 characters
// and the terminator fit the 40-byte buffer.
std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

TEST(OemPSIds, PublishedValues) {
    EXPECT_EQ(GuidText(CLSID_OEMRENDER), "6D6ABF26-9F38-11D1-882A-00C04FB961EC");
    EXPECT_EQ(GuidText(CLSID_OEMUI), "ABCE80D7-9F46-11D1-882A-00C04FB961EC");
    EXPECT_EQ(GuidText(IID_IPrintOemPS), "688342B5-8E1A-11D1-881F-00C04FB961EC");
    EXPECT_EQ(GuidText(IID_IPrintOemDriverPS), "D90060C7-8E1A-11D1-881F-00C04FB961EC");
    EXPECT_EQ(GuidText(IID_IClassFactory), "00000001-0000-0000-C000-000000000046");
    EXPECT_FALSE(CLSID_OEMRENDER == CLSID_OEMUI);
}

TEST(OemUIIds, PublishedValues) {
    EXPECT_EQ(GuidText(IID_IPrintOemUI), "C6A7A9D0-774C-11D1-947F-00A0C90640B8");
    EXPECT_EQ(GuidText(IID_IPrintOemUI2), "292515F9-B54B-489B-9275-BAB56821395E");
    EXPECT_EQ(GuidText(IID_IPrintOemCommon), "7F42285E-91D5-11D1-8820-00C04FB961EC");
    EXPECT_EQ(GuidText(IID_IPrintCoreUI2), "085CCFCA-3ADF-4C9E-B491-D851A6EDC997");
}

}  // namespace
