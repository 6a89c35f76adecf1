#include <gtest/gtest.h>

#include <string>

#include "model/keytable.h"
#include "model/regutil.h"
#include "settings/password.h"
#include "settings/tests/testutil.h"

namespace settings {
namespace {

using model::CStrSoup;
using namespace settings::testing;

// The plain value of a password setting, from its text form.
std::u16string PlainOf(const model::CKeySetting& setting, CBaseSoup* soup) {
    const unsigned count = setting.GetText(soup, nullptr, 0);
    std::u16string record(count, u'\0');
    if (count == 0 || setting.GetText(soup, record.data(), count) != count) return u"<none>";
    const std::size_t start = record.find(u'\0') + 1;
    return record.substr(start, record.find(u'\0', start) - start);
}

class Passwords : public ::testing::Test {
  protected:
    // A record of *QZUserAuthPwd with the maximum length and default text.
    std::unique_ptr<CKeyBaseSetting> Make(int maxLength, const char16_t* defaultText) {
        const SoupSlotID key = soup.GetPredefinedSlot(model::QZ_PROP_USERAUTHPWD, true);
        const SoupSlotID text = defaultText != nullptr ? soup.Intern(defaultText) : SoupSlotID(-1);
        const Bytes bytes = Le16({3, 18, key.Value(), -1, -1, -1, -1, text.Value(), maxLength});
        const KeyRecord record(bytes.data(), bytes.size());
        return CreateKeySetting(&soup, &record);
    }
    void TearDown() override {
        model::GPRegUtil::DeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\QZX");
    }
    CStrSoup soup;
};

TEST_F(Passwords, OnlyCipherTextIsKept) {
    auto setting = Make(8, u"abc");
    ASSERT_NE(setting, nullptr);
    auto* password = dynamic_cast<CKeyPasswordStr*>(setting.get());
    ASSERT_NE(password, nullptr);
    // The default enciphered: 4 digits a character and 4 for the terminator.
    EXPECT_EQ(std::u16string(password->GetString()), u"99ED841E73943426");
    EXPECT_EQ(PlainOf(*password, &soup), u"abc");
    EXPECT_EQ(password->GetMaxLength(), 32);
    EXPECT_EQ(password->GetBinary(nullptr, nullptr, 0), 64u);

    struct Case {
        const char16_t* value;
        std::size_t stored;  // hex digits
        const char16_t* plain;
    };
    const Case cases[] = {
        {u"xyz", 16, u"xyz"},
        {u"12345678", 32, u"12345678"},  // no room for the terminator's digits
        {u"0123456789AB", 32, u"01234567"},
        {u"", 0, u""},
        {u"\u00E9t\u00E9", 16, u"\u00E9t\u00E9"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(password->SetText(&soup, nullptr, u"*QZUserAuthPwd", c.value));
        EXPECT_EQ(std::u16string(password->GetString()).size(), c.stored);
        EXPECT_EQ(std::u16string(password->GetString()).find(c.value),
                  *c.value != 0 ? std::u16string::npos : 0u);
        EXPECT_EQ(PlainOf(*password, &soup), c.plain);
    }
    EXPECT_FALSE(password->SetText(&soup, nullptr, u"*QZUserAuthPwd", nullptr));
    EXPECT_EQ(password->GetText(nullptr, nullptr, 0), 0u);

    // Clones and equal plain values compare equal: the cipher is the same.
    ASSERT_TRUE(password->SetText(&soup, nullptr, nullptr, u"pw"));
    const auto clone = password->Clone();
    EXPECT_EQ(typeid(*clone), typeid(CKeyPasswordStr));
    EXPECT_TRUE(clone->IsEqual(password));
    auto second = Make(8, nullptr);
    EXPECT_EQ(std::u16string(dynamic_cast<CKeyPasswordStr&>(*second).GetString()), u"");
    ASSERT_TRUE(second->SetText(&soup, nullptr, nullptr, u"pw"));
    EXPECT_TRUE(second->IsEqual(password));

    // The binary form holds the cipher text's units, never the plain value.
    Bytes binary(64);
    ASSERT_EQ(password->GetBinary(nullptr, binary.data(), 64), 64u);
    const std::u16string cipher = password->GetString();
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(binary.data()), cipher.size()),
              cipher);

    // No PostScript of its own; the export form is the plain value.
    TestState state;
    state.soup = &soup;
    EXPECT_EQ(password->GetCommentA(&state, nullptr, 0), 0u);
    EXPECT_EQ(password->GetFeatureW(&state, nullptr, 0), 0u);
    TestCfg cfg;
    cfg.soup = &soup;
    model::ExportMap map;
    password->ExportTo(map, &cfg);
    EXPECT_EQ(map[u"*QZUserAuthPwd"], u"pw");

    // A record of another kind makes nothing.
    const SoupSlotID key = soup.GetPredefinedSlot(model::QZ_PROP_USERAUTHNAME, true);
    const Bytes range = RangeRecord(key, -1, 0, 10, 1);
    const KeyRecord wrong(range.data(), range.size());
    EXPECT_EQ(CreateKeySetting(&soup, &wrong), nullptr);
}

TEST_F(Passwords, ThePassphraseIsTheMachines) {
    EXPECT_EQ(GetPasswordPassphrase(), kDefaultPassphrase);
    auto setting = Make(16, nullptr);
    ASSERT_TRUE(setting->SetText(&soup, nullptr, nullptr, u"abc"));
    const std::u16string before = dynamic_cast<CKeyPasswordStr&>(*setting).GetString();
    {
        model::GPRegUtil machine(HKEY_LOCAL_MACHINE, kPassphraseKey);
        ASSERT_TRUE(machine.WriteString(kPassphraseValue, u"{another passphrase}"));
    }
    EXPECT_EQ(GetPasswordPassphrase(), u"{another passphrase}");
    // A value stored under the old passphrase reads as something else now.
    EXPECT_NE(PlainOf(*setting, &soup), u"abc");
    ASSERT_TRUE(setting->SetText(&soup, nullptr, nullptr, u"abc"));
    EXPECT_NE(std::u16string(dynamic_cast<CKeyPasswordStr&>(*setting).GetString()), before);
    EXPECT_EQ(PlainOf(*setting, &soup), u"abc");
}

}  // namespace
}  // namespace settings
