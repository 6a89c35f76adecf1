/*
 * Checks dialog-template conversion and merging against a reference module. A classic template
 * from the sample language module must convert to the reference's extended form, an extended
 * template must copy unchanged, and merging pages at an anchor id must reproduce the reference's
 * merged pages. Truncated, overcounted or wrongly versioned templates, and merges whose item count
 * would exceed 0xFFFF, must give an empty result. Raw loads a resource's bytes, Padded rounds them
 * up to a four-byte end, and Synthetic builds extended templates with any item count.
 */
#include "ui/dlgtemplates.h"

#include <gtest/gtest.h>

#include <string>

#include "model/resources.h"
#include "platform/kernel/module.h"

namespace {

// Loads the module as data only and frees it on destruction; handle is null if loading failed.
// Each char of the path becomes one char16_t, so only ASCII paths convert as written.
struct Module {
    HMODULE handle;
    explicit Module(const std::string& path)
        : handle(LoadLibraryExW(std::u16string(path.begin(), path.end()).c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE)) {}
    ~Module() {
        if (handle) FreeLibrary(handle);
    }
};

std::vector<BYTE> Raw(HMODULE module, WORD id) {
    DWORD size = 0;
    auto* data =
        static_cast<const BYTE*>(model::LoadDialogResource(module, MAKEINTRESOURCEW(id), 0, &size));
    // A missing resource gives an empty vector.
    return data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>{};
}

// What windres wrote, padded with zeros to the DWORD-aligned end of its last item.
std::vector<BYTE> Padded(std::vector<BYTE> bytes) {
    // Rounds up to a multiple of four: 61 bytes become 64, and 64 stays 64.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    return bytes;
}

class SampleTemplates : public ::testing::Test {
  protected:
    Module sample{QZX_SAMPLE_DIR "/QZXZARNA.LAN"};
    Module oracle{QZX_ORACLE_MODULE};
    void SetUp() override {
        ASSERT_NE(sample.handle, nullptr);
        ASSERT_NE(oracle.handle, nullptr);
    }
};

TEST_F(SampleTemplates, ClassicConvertsToWhatWindresMakesOfTheExtendedForm) {
    auto classic = Raw(sample.handle, 1172);
    ASSERT_FALSE(classic.empty());
    // An extended template starts with version 1 and then the signature 0xFFFF, so any other word
    // at bytes 2-3 means a classic template.
    ASSERT_NE(classic[2] | (classic[3] << 8), 0xFFFF) << "the sample's 1172 is a classic template";
    // The reference module keeps each expected result under the sample's id plus 20000.
    auto expected = Padded(Raw(oracle.handle, 21172));
    EXPECT_EQ(ToTemplateEx(classic.data(), classic.size()), expected);
    EXPECT_EQ(GetDialogTemplate(sample.handle, 1172, 0), expected);
}

TEST_F(SampleTemplates, ExtendedIsCopiedByteForByte) {
    auto page = Raw(sample.handle, 1127);
    auto copy = ToTemplateEx(page.data(), page.size());
    EXPECT_EQ(copy, Padded(page));
    // Measuring stops at the end of the last item, which is the length of the padded copy.
    EXPECT_EQ(MeasureDialogTemplateEx(page.data(), page.size()), copy.size());
}

TEST_F(SampleTemplates, MergesToWhatWindresMakesOfTheMergedPage) {
    auto page = Raw(sample.handle, 1127);
    auto twoWay = Raw(sample.handle, 1172);
    auto mail = Raw(sample.handle, 1253);
    // The second template is merged in at the item with the given id; the first merge's output is
    // the input to the second.
    auto first =
        MergeDialogTemplates(page.data(), page.size(), twoWay.data(), twoWay.size(), 1136, 0);
    ASSERT_FALSE(first.empty());
    auto both = MergeDialogTemplates(first.data(), first.size(), mail.data(), mail.size(), 1154, 0);
    EXPECT_EQ(both, Padded(Raw(oracle.handle, 21127)));
    auto below = MergeDialogTemplates(page.data(), page.size(), mail.data(), mail.size(), 1136, 1);
    EXPECT_EQ(below, Padded(Raw(oracle.handle, 21128)));
    // Without the anchor: the page alone, its own item count.
    auto none = MergeDialogTemplates(page.data(), page.size(), mail.data(), mail.size(), 4242, 0);
    EXPECT_EQ(none, Padded(page));
}

TEST_F(SampleTemplates, TemplatesThatLieAboutTheirSizeAreRefused) {
    auto classic = Raw(sample.handle, 1172);
    auto page = Raw(sample.handle, 1127);
    // Every cut that loses a byte of the last item.
    for (std::size_t cut = 0; cut < classic.size(); ++cut)
        EXPECT_TRUE(ToTemplateEx(classic.data(), cut).empty()) << "classic cut at " << cut;
    // Extended cuts run only while at least four bytes are removed, and each cut is tried on the
    // converter and on both operands of a merge.
    for (std::size_t cut = 0; cut + 4 <= page.size(); ++cut) {
        EXPECT_TRUE(ToTemplateEx(page.data(), cut).empty()) << "extended cut at " << cut;
        EXPECT_TRUE(MergeDialogTemplates(page.data(), cut, classic.data(), classic.size(), 1136, 0)
                        .empty());
        EXPECT_TRUE(
            MergeDialogTemplates(page.data(), page.size(), page.data(), cut, 1136, 0).empty());
    }
    // An item count one too many.
    auto moreClassic = classic;
    // Byte 8 is the low byte of the classic header's item count.
    ++moreClassic[8];
    EXPECT_TRUE(ToTemplateEx(moreClassic.data(), moreClassic.size()).empty());
    auto morePage = page;
    // Byte 16 is the low byte of the extended header's item count.
    ++morePage[16];
    EXPECT_TRUE(ToTemplateEx(morePage.data(), morePage.size()).empty());
    // An extended signature with a version other than 1.
    auto version = page;
    version[0] = 2;
    EXPECT_TRUE(ToTemplateEx(version.data(), version.size()).empty());
    EXPECT_TRUE(ToTemplateEx(nullptr, 100).empty());
}

// An extended template of count minimal items (class and title ordinals);
// the first item has the given id.
std::vector<BYTE> Synthetic(std::size_t count, WORD firstId) {
    // A 26-byte header: version 1, signature 0xFFFF, the item count at 16 and 17, and position and
    // size in bytes 18-25.
    std::vector<BYTE> t(26, 0);
    t[0] = 1;
    t[2] = t[3] = 0xFF;
    t[16] = static_cast<BYTE>(count);
    t[17] = static_cast<BYTE>(count >> 8);
    t.resize(26 + 6, 0);  // no menu, no class, no title
    for (std::size_t i = 0; i < count; ++i) {
        // Each item starts on a four-byte boundary.
        t.resize((t.size() + 3) / 4 * 4, 0);
        std::size_t at = t.size();
        // 24 bytes of fixed fields, a class ordinal pair, a title ordinal pair and the extra-data
        // count, with the id at offset 20.
        t.resize(at + 24 + 4 + 4 + 2, 0);
        WORD id = i == 0 ? firstId : static_cast<WORD>(i);
        t[at + 20] = static_cast<BYTE>(id);
        t[at + 21] = static_cast<BYTE>(id >> 8);
        t[at + 24] = t[at + 25] = 0xFF;
        // Class ordinal 0x0082, the predefined static class.
        t[at + 26] = 0x82;
        t[at + 28] = t[at + 29] = 0xFF;
    }
    t.resize((t.size() + 3) / 4 * 4, 0);
    return t;
}

TEST(DialogTemplates, AMergeWhoseItemCountWouldOverflowIsRefused) {
    // The anchor 7 is the first item's id; 2 + 0xFFFF items would overflow the 16-bit count, while
    // 2 + 0xFFFD = 0xFFFF fits exactly.
    auto main = Synthetic(2, 7);
    auto full = Synthetic(0xFFFF, 1);
    ASSERT_EQ(MeasureDialogTemplateEx(full.data(), full.size()), full.size());
    EXPECT_TRUE(
        MergeDialogTemplates(main.data(), main.size(), full.data(), full.size(), 7, 0).empty());
    auto fits = Synthetic(0xFFFD, 1);
    auto merged = MergeDialogTemplates(main.data(), main.size(), fits.data(), fits.size(), 7, 0);
    ASSERT_FALSE(merged.empty());
    EXPECT_EQ(merged[16] | (merged[17] << 8), 0xFFFF);
    EXPECT_EQ(MeasureDialogTemplateEx(merged.data(), merged.size()), merged.size());
}

}  // namespace
