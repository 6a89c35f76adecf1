/*
 * Tests CKeySoupSetting, which carries a string soup through a fixed binary area. CreateKeySetting
 * builds the setting from a key record and takes its area from the record, while Create refuses a
 * record of another shape. GetBinary writes a soup into a caller buffer of twice the area in
 * bytes, and SetBinary reads such a buffer back into a soup. SetBinary replaces whatever the
 * target soup held before.
 */
#include "settings/soupsetting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/records.h"
#include "settings/tests/testutil.h"

namespace settings {
namespace {

using model::CStrSoup;
using testing::Bytes;
using testing::Le16;

TEST(SoupSetting, MadeForSoupRecordsOnly) {
    CStrSoup soup;
    soup.Intern(u"*QZNoteTexts");
    // The record's last field becomes the area, so GetArea reports 64 below.
    const Bytes record = Le16({4, 12, 0, -1, -1, 64});
    const model::KeyRecord view(record.data(), record.size());
    auto made = CreateKeySetting(&soup, &view);
    ASSERT_NE(made, nullptr);
    auto* setting = dynamic_cast<CKeySoupSetting*>(made.get());
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->GetArea(), 64);
    // A null buffer with zero size only asks for the size, which is twice the area: 64 gives 128
    // bytes.
    EXPECT_EQ(setting->GetBinary(nullptr, nullptr, 0), 128u);
    const Bytes note = Le16({3, 18, 0, -1, -1, -1, -1, -1, 8});
    const model::KeyRecord other(note.data(), note.size());
    EXPECT_EQ(CKeySoupSetting::Create(&soup, &other), nullptr);
}

TEST(SoupSetting, TheAreaCarriesTheSectionSoup) {
    CStrSoup section;
    section.Intern(u"first");
    section.Intern(u"second");
    const CKeySoupSetting wide(0, 64);
    Bytes area(128, 0xEE);
    // A 127-byte buffer is one short of 128, so the call still reports 128 but writes nothing.
    EXPECT_EQ(wide.GetBinary(&section, area.data(), 127), 128u);
    EXPECT_EQ(area[0], 0xEE);  // too small: nothing written
    ASSERT_EQ(wide.GetBinary(&section, area.data(), 128), 128u);

    CStrSoup read;
    read.Intern(u"stale");
    CKeySoupSetting reader(0, 64);
    // The read replaces "stale" rather than appending to it, so index 1 is "second", in interning
    // order.
    EXPECT_EQ(reader.SetBinary(&read, area.data(), 128), 128u);
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(std::u16string(read.GetString(1)), u"second");

    // A blob larger than the area leaves it zero, which reads back as no texts.
    const CKeySoupSetting narrow(0, 8);
    Bytes small(16, 0xEE);
    // The narrow area gives 16 bytes, too few for this soup's blob.
    ASSERT_EQ(narrow.GetBinary(&section, small.data(), 16), 16u);
    EXPECT_EQ(small, Bytes(16, 0));
    CKeySoupSetting smallReader(0, 8);
    EXPECT_EQ(smallReader.SetBinary(&read, small.data(), 16), 16u);
    EXPECT_EQ(read.Count(), 0);

    // An area that holds no blob is refused and leaves no texts behind.
    read.Intern(u"stale");
    // Spoiling the first byte makes the area hold no blob.
    area[0] = 0xFF;
    EXPECT_EQ(reader.SetBinary(&read, area.data(), 128), 0u);
    EXPECT_EQ(read.Count(), 0);
}

}  // namespace
}  // namespace settings
