/*
 * Tests range and note settings built from binary key records through CreateKeySetting. They cover
 * scale and copies code, the note setting's binary, text, comment and feature forms, secure-print
 * flags, and export into an ExportMap. Export includes user-auth tokens from a UAT module found
 * beside the PPD. The tests also cover enciphered PIN blocks and the choice of code page. The
 * Fixture wires a string soup, an option forest and a value cache into a TestState that the
 * Feature and Comment helpers pass to each setting. FlagKey and PPXFlag add flag lists to the
 * forest that change the output. Environment variables set through ScopedEnv change what the
 * export produces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "model/keytable.h"
#include "model/strutil.h"
#include "platform/kernel/module.h"
#include "settings/note.h"
#include "settings/range.h"
#include "settings/tests/testutil.h"

namespace settings {
namespace {

using model::CStrSoup;
using namespace settings::testing;

// A soup, a forest and a state over them.
class Fixture : public ::testing::Test {
  protected:
    // The state holds pointers into this fixture's members, so it is only usable during the test
    // that owns them.
    void SetUp() override {
        state.soup = &soup;
        state.forest = &forest;
        state.current = &current;
    }
    // Flags the key with a "|" list in its own value list.
    void FlagKey(SoupSlotID key, const char16_t* flags) {
        // Replaces any earlier data for the key, so a second call overrides the first flags.
        forest.SetData(key, model::CKeyData(key, -1, soup.Intern(flags)));
    }
    // Lists values for key under the flags key "*PPXFlags".
    void PPXFlag(SoupSlotID key, const char16_t* flags) {
        const SoupSlotID ppx = soup.GetPredefinedSlot(model::QZ_PROP_PPXFLAGS, true);
        const model::CKeyOldSetting option(ppx, key);
        // Sets the "*PPXFlags" key's own data, then adds one element for key. Repeated calls add
        // further elements.
        forest.SetData(ppx, model::CKeyData(ppx));
        forest.AddElement(ppx, COptData(&option, key, -1, soup.Intern(flags)));
    }
    CStrSoup soup;
    OptionForest forest;
    model::KVCache current;
    TestState state;
};

using ScaleAndCopies = Fixture;

TEST_F(ScaleAndCopies, ScaleCodeCarriesTheFraction) {
    const SoupSlotID key = soup.GetPredefinedSlot(model::QZ_LOCAL_PROP_SCALE, true);
    const Bytes bytes =
        RangeRecord(key, soup.Intern(u"<*QZScale> /QZScale exch def"), 25, 400, 150);
    const KeyRecord record(bytes.data(), bytes.size());
    auto setting = CreateKeySetting(&soup, &record);
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(typeid(*setting), typeid(CKeyScaleRange));
    EXPECT_EQ(FeatureA(*setting, &state),
              "%%BeginFeature: *QZScale 150\r\n  1.50 /QZScale exch def\r\n%%EndFeature\r\n");
    EXPECT_EQ(FeatureW(*setting, &state),
              u"%%BeginFeature: *QZScale 150\r\n  1.50 /QZScale exch def\r\n%%EndFeature\r\n");
    auto& scale = dynamic_cast<CKeyScaleRange&>(*setting);
    // 33.3 prints with six decimals in the comment line and as 0.33 in the code line.
    scale.SetValue(33.3, kUnitNone);
    EXPECT_EQ(FeatureA(scale, &state),
              "%%BeginFeature: *QZScale 33.300000\r\n  0.33 /QZScale exch def\r\n%%EndFeature\r\n");
    // Clones keep the class; equality needs it.
    auto clone = scale.Clone();
    EXPECT_EQ(typeid(*clone), typeid(CKeyScaleRange));
    EXPECT_TRUE(*clone == scale);
    // A copy sliced to the base class is not equal to the scale setting, because equality checks
    // the class.
    const CKeyRangeSetting plain(scale);
    EXPECT_FALSE(plain.IsEqual(&scale));

    // No template, or no state: nothing.
    const Bytes bare = RangeRecord(key, -1, 25, 400, 100);
    const KeyRecord bareRecord(bare.data(), bare.size());
    EXPECT_EQ(FeatureA(*CreateKeySetting(&soup, &bareRecord), &state), "<none>");
    EXPECT_EQ(scale.GetFeatureA(nullptr, nullptr, 0), 0u);
}

TEST_F(ScaleAndCopies, CopiesCodeCarriesTheCurrentNumCopies) {
    const SoupSlotID key = soup.GetPredefinedSlot(model::QZ_NUMCOPIES, true);
    const Bytes bytes = RangeRecord(key, -1, 1, 999, 1);
    const KeyRecord record(bytes.data(), bytes.size());
    auto setting = CreateKeySetting(&soup, &record);
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(typeid(*setting), typeid(CKeyCopiesRange));
    EXPECT_EQ(typeid(*setting->Clone()), typeid(CKeyCopiesRange));
    // The size is fixed; without a current "*num copies" the fill fails.
    EXPECT_EQ(setting->GetFeatureA(&state, nullptr, 0), 81u);
    char buffer[81];
    EXPECT_EQ(setting->GetFeatureA(&state, buffer, 81), 0u);

    const SoupSlotID numCopies = soup.GetPredefinedSlot(model::QZ_PROP_KWNUMCOPIES, true);
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {3, "%%BeginNonPPDFeature: NumCopies 3\r\n%%EndNonPPDFeature\r\n"},
        {7.9, "%%BeginNonPPDFeature: NumCopies 7\r\n%%EndNonPPDFeature\r\n"},
        {-2147483648.0, "%%BeginNonPPDFeature: NumCopies -2147483648\r\n%%EndNonPPDFeature\r\n"},
        // A count an int does not hold, or none at all, prints nothing.
        {2147483648.0, "<none>"},
        {1e300, "<none>"},
        {std::numeric_limits<double>::infinity(), "<none>"},
        {std::numeric_limits<double>::quiet_NaN(), "<none>"},
    };
    for (const Case& c : cases) {
        // The value may come from a DEVMODE payload, unchecked.
        CKeyRangeSetting raw(numCopies, kUnitNone, -1, c.value, 0, 0, true);
        current.Set(&raw, false);
        EXPECT_EQ(FeatureA(*setting, &state), c.expected) << c.value;
        EXPECT_EQ(Narrow(FeatureW(*setting, &state)), c.expected) << c.value;
    }
    // A buffer of 80 is one below the fixed size from the query.
    EXPECT_EQ(setting->GetFeatureA(&state, buffer, 80), 0u);  // below the fixed size

    // A current setting of another class is not a count.
    const CKeyNoteSetting note(numCopies, u"5", -1, -1, -1, 8);
    current.Set(&note, false);
    EXPECT_EQ(FeatureA(*setting, &state), "<none>");

    // Export: "*num copies" once more as "NumCopies"; the key itself not.
    TestCfg cfg;
    cfg.soup = &soup;
    model::ExportMap map;
    // Export adds nothing for the key itself. When "*num copies" is present, it is copied once
    // more under "NumCopies", so the map grows from 1 to 2 entries.
    setting->ExportTo(map, &cfg);
    EXPECT_TRUE(map.empty());
    map[u"*num copies"] = u"4";
    setting->ExportTo(map, &cfg);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map[u"NumCopies"], u"4");
}

using NoteSettings = Fixture;

// The note record of *QZFor: max length 8, default "Sales".
struct NoteRecord {
    // Packs the record as 16-bit little-endian fields: the key name "*QZFor", the invocation and
    // comment template ids, the default text "Sales" and the maximum length 8. Here -1 marks a
    // field with no id.
    explicit NoteRecord(CBaseSoup& soup, SoupSlotID invocation, SoupSlotID comment)
        : bytes(Le16({3, 18, soup.Intern(u"*QZFor").Value(), -1, -1, invocation.Value(),
                      comment.Value(), soup.Intern(u"Sales").Value(), 8})),
          record(bytes.data(), bytes.size()) {}
    Bytes bytes;
    KeyRecord record;
};

TEST_F(NoteSettings, GoldenBinaryAndTextForms) {
    const NoteRecord rec(soup, -1, -1);
    auto setting = CreateKeySetting(&soup, &rec.record);
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(typeid(*setting), typeid(CKeyNoteSetting));
    auto& note = dynamic_cast<CKeyNoteSetting&>(*setting);
    EXPECT_EQ(std::u16string(note.GetString()), u"Sales");
    // The text form is the key name, NUL, the value, then two NULs: 6 + 6 + 2 = 14 units.
    EXPECT_EQ(Text(note, &soup), std::u16string(u"*QZFor\0Sales\0\0", 14));

    // Without a soup: maximum length UTF-16LE units, zero-filled.
    EXPECT_EQ(note.GetBinary(nullptr, nullptr, 0), 16u);
    Bytes bin(16, 0xEE);
    // A 15-byte buffer still gets the needed size back, but nothing is written.
    EXPECT_EQ(note.GetBinary(nullptr, bin.data(), 15), 16u);
    EXPECT_EQ(bin[0], 0xEE);  // too small: nothing written
    ASSERT_EQ(note.GetBinary(nullptr, bin.data(), 16), 16u);
    EXPECT_EQ(bin, (Bytes{'S', 0, 'a', 0, 'l', 0, 'e', 0, 's', 0, 0, 0, 0, 0, 0, 0}));

    // Exactly eight characters: no terminator, and back again unchanged.
    note.SetString(u"\u00E9bcdefgh");
    ASSERT_EQ(note.GetBinary(nullptr, bin.data(), 16), 16u);
    EXPECT_EQ(bin, (Bytes{0xE9, 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0, 'h', 0}));
    auto back = CreateKeySetting(&soup, &rec.record);
    // Reading back also needs all 16 bytes; 15 gives 0.
    EXPECT_EQ(back->SetBinary(nullptr, bin.data(), 15), 0u);
    ASSERT_EQ(back->SetBinary(nullptr, bin.data(), 16), 16u);
    EXPECT_TRUE(*back == note);
    Bytes again(16);
    back->GetBinary(nullptr, again.data(), 16);
    EXPECT_EQ(again, bin);

    // A longer text set whole is cut by the binary form; SetText cuts it.
    note.SetString(u"0123456789abcdefghij");
    EXPECT_EQ(std::u16string(note.GetString()).size(), 20u);
    note.GetBinary(nullptr, bin.data(), 16);
    back->SetBinary(nullptr, bin.data(), 16);
    EXPECT_EQ(std::u16string(dynamic_cast<CKeyNoteSetting&>(*back).GetString()), u"01234567");
    // SetText cuts the text to the maximum length and reports success. A null value or a null soup
    // makes it return false.
    EXPECT_TRUE(note.SetText(&soup, nullptr, u"*QZFor", u"0123456789abcdefghij"));
    EXPECT_EQ(std::u16string(note.GetString()), u"01234567");
    EXPECT_FALSE(note.SetText(&soup, nullptr, u"*QZFor", nullptr));
    EXPECT_FALSE(note.SetText(nullptr, nullptr, u"*QZFor", u"x"));
}

TEST_F(NoteSettings, ScratchSoupHoldsTheTextId) {
    const NoteRecord rec(soup, -1, -1);
    auto note = CreateKeySetting(&soup, &rec.record);
    note->SetText(&soup, nullptr, u"*QZFor", u"Room 4");
    CStrSoup scratch;
    // The scratch soup already holds one text, so "Room 4" does not get its first id.
    scratch.Intern(u"other");
    // A size query interns the text already.
    EXPECT_EQ(note->GetBinary(&scratch, nullptr, 0), 4u);
    const SoupSlotID id = scratch.Find(u"Room 4");
    ASSERT_TRUE(id.IsValid());
    std::uint8_t bin[4];
    ASSERT_EQ(note->GetBinary(&scratch, bin, 4), 4u);
    EXPECT_EQ(model::ReadI32(bin, 0), id.Value());

    // Reading: the id first, the text once the scratch soup is filled.
    auto read = CreateKeySetting(&soup, &rec.record);
    CStrSoup empty;
    EXPECT_EQ(read->SetBinary(&empty, bin, 3), 0u);
    // The empty soup cannot resolve the id, so the id is kept and the string stays at the record's
    // default "Sales".
    ASSERT_EQ(read->SetBinary(&empty, bin, 4), 4u);
    EXPECT_EQ(dynamic_cast<CKeyNoteSetting&>(*read).GetValueId(), id);
    EXPECT_EQ(std::u16string(dynamic_cast<CKeyNoteSetting&>(*read).GetString()), u"Sales");
    // A null buffer with the filled scratch soup returns 0, but it resolves the held id to "Room
    // 4", as the equality check shows.
    EXPECT_EQ(read->SetBinary(&scratch, nullptr, 0), 0u);
    EXPECT_TRUE(*read == *note);
}

TEST_F(NoteSettings, CommentAndFeature) {
    // Both templates contain "<*QZFor>", which is replaced by the current value.
    const NoteRecord rec(soup, soup.Intern(u"(<*QZFor>) QZFor"), soup.Intern(u"%%For: <*QZFor>"));
    auto note = CreateKeySetting(&soup, &rec.record);
    struct Case {
        const char16_t* value;
        const char* comment;
        const char* feature;
    };
    // Comment lines use the text as given, minus CR and LF. The code escapes "(" as \050 and CR LF
    // as \015\012. An empty value still gives a comment but no feature.
    const Case cases[] = {
        {u"Sales", "%%For: Sales",
         "%%BeginFeature: *QZFor Sales\r\n  (Sales) QZFor\r\n%%EndFeature\r\n"},
        // Escaped in the code, plain in the comment lines.
        {u"a(b", "%%For: a(b",
         "%%BeginFeature: *QZFor a(b\r\n  (a\\050b) QZFor\r\n%%EndFeature\r\n"},
        // A supplied text never ends a comment line.
        {u"x\r\n%%EOF", "%%For: x%%EOF",
         "%%BeginFeature: *QZFor x%%EOF\r\n  (x\\015\\012%%EOF) QZFor\r\n%%EndFeature\r\n"},
        {u"", "%%For: ", "<none>"},
    };
    for (const Case& c : cases) {
        dynamic_cast<CKeyNoteSetting&>(*note).SetString(c.value);
        EXPECT_EQ(CommentA(*note, &state), c.comment) << Narrow(c.value);
        EXPECT_EQ(Narrow(CommentW(*note, &state)), c.comment) << Narrow(c.value);
        EXPECT_EQ(FeatureA(*note, &state), c.feature) << Narrow(c.value);
    }
    // *QZFor comments are UTF-8 always; features in the state's code page.
    dynamic_cast<CKeyNoteSetting&>(*note).SetString(u"\u00E9");
    // The comment carries é as the UTF-8 bytes C3 A9. The feature uses the state's code page 1252
    // byte E9, escaped in the code as \351.
    EXPECT_EQ(CommentA(*note, &state), "%%For: \xC3\xA9");
    EXPECT_EQ(FeatureA(*note, &state),
              "%%BeginFeature: *QZFor \xE9\r\n  (\\351) QZFor\r\n%%EndFeature\r\n");
    // A too-small buffer gets nothing.
    char small[4] = "##";
    // Four bytes cannot hold the comment, so the fill returns 0. A null state gives 0 as well.
    EXPECT_EQ(note->GetCommentA(&state, small, 4), 0u);
    EXPECT_EQ(note->GetCommentA(nullptr, nullptr, 0), 0u);

    // Flagged "NoSetupTxt": no feature block.
    PPXFlag(soup.Intern(u"*QZFor"), u"NoSetupTxt");
    EXPECT_EQ(FeatureA(*note, &state), "<none>");

    // Without templates: no comment; the feature is the empty-option form.
    const Bytes bare = Le16({3, 18, soup.Intern(u"*QZNote").Value(), -1, -1, -1, -1, -1, 8});
    const KeyRecord bareRecord(bare.data(), bare.size());
    auto plain = CreateKeySetting(&soup, &bareRecord);
    plain->SetText(&soup, nullptr, u"*QZNote", u"hi");
    EXPECT_EQ(CommentA(*plain, &state), "<none>");
    EXPECT_EQ(FeatureA(*plain, &state),
              "%%BeginFeature: *QZNote hi\r\n  %%EmptyOption\r\n%%EndFeature\r\n");
}

TEST_F(NoteSettings, SecurePrintFlags) {
    struct Case {
        const char16_t* flags;
        const char16_t* value;
        const char* comment;
        const char* feature;
    };
    // Each case below shows what one flag list yields for the comment and the feature.
    const Case cases[] = {
        {u"SecPrint", u"", "<none>",
         "%%BeginFeature: *QZPin \r\n  %%EmptyOption\r\n%%EndFeature\r\n"},
        {u"SecPrint", u"1234", "%% @@DEV=SECUREPRINT",
         "%%BeginFeature: *QZPin 1234\r\n  %%EmptyOption\r\n%%EndFeature\r\n"},
        {u"TimeToPrint|Member", u"", "%%DeptPassword: ", "<none>"},
        {u"Member", u"42\n", "%%DeptPassword: 42", "<none>"},
        {u"Resume", u"7", "%%PersPassword: 7", "<none>"},
        {u"TimeToPrint", u"22:00", "%%QZXPrintTime: 22:00", "<none>"},
        // No OEM module: no cipher, no block.
        {u"Encrypt", u"1234", "<none>", "<none>"},
    };
    for (const Case& c : cases) {
        // Each case gets its own soup, forest and state, so one case's flags cannot reach the
        // next.
        CStrSoup own;
        OptionForest flags;
        TestState view;
        view.soup = &own;
        view.forest = &flags;
        const SoupSlotID key = own.Intern(u"*QZPin");
        flags.SetData(key, model::CKeyData(key, -1, own.Intern(c.flags)));
        CKeyNoteSetting note(key, c.value, -1, -1, -1, 16);
        EXPECT_EQ(CommentA(note, &view), c.comment) << Narrow(c.flags);
        EXPECT_EQ(FeatureA(note, &view), c.feature) << Narrow(c.flags);
    }
}

// Widens byte by byte, so only ASCII input converts correctly.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Sets environment variables for a scope, restoring what was there.
class ScopedEnv {
  public:
    // Saves the current value on every call, even for a name already set. For example,
    // Set("X","a") then Set("X","b") saves the original and then "a". Restoring in reverse order
    // sets "a" and then the original, so the original wins.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        if (value != nullptr) {
            // setenv and unsetenv are the POSIX calls; an overwrite flag of 1 replaces an existing
            // value.
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) {
                setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                unsetenv(it->name.c_str());
            }
        }
    }

  private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// The fields of a token of the stand-in ".UAT" module.
std::vector<std::string> DecodeToken(const std::u16string& tag) {
    const std::string token = Narrow(tag);
    // Any tag without the "QZXUAT1:" prefix, the empty tag included, gives an empty vector, which
    // the cases use for "no token".
    if (token.rfind("QZXUAT1:", 0) != 0) return {};
    std::string bytes;
    for (std::size_t i = 8; i + 1 < token.size(); i += 2) {
        // Decodes pairs of hex digits from position 8 and XORs each byte with 0x5A. The bytes are
        // then split on 0x1F, so a token always gives at least one field.
        bytes.push_back(static_cast<char>(std::stoi(token.substr(i, 2), nullptr, 16) ^ 0x5A));
    }
    std::vector<std::string> fields(1);
    for (char c : bytes) {
        if (c == '\x1F') {
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    return fields;
}

struct Cfg : model::CfgContext {
    CBaseSoup* GetSoup() const override { return soup; }
    const char16_t* GetPPDPath() const override { return path.c_str(); }
    CBaseSoup* soup = nullptr;
    // The default path has a dot in a folder name. The tests switch it to the sample or to missing
    // paths.
    std::u16string path = u"C:\\Drivers\\v1.2\\QZXZARNA.PPD";
};

const std::u16string kSamplePpd = Wide(QZX_SAMPLE_DIR "/QZXZARNA.PPD");

// Buffers the sample's ".UAT" module handed out and did not get back.
int OutstandingUATBuffers() {
    const std::u16string path = Wide(QZX_SAMPLE_DIR "/QZXZARNA.UAT");
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, 0);
    if (module == nullptr) return -1;
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(module, "UATTEST_Outstanding"));
    // A missing module or export yields -1, so the later check for 0 fails rather than passing by
    // accident.
    const int outstanding = count != nullptr ? count() : -1;
    FreeLibrary(module);
    return outstanding;
}

TEST_F(NoteSettings, ExportForms) {
    Cfg cfg;
    cfg.soup = &soup;
    const CKeyNoteSetting note(soup.Intern(u"*QZFor"), u"Sales", -1, -1, -1, 8);
    model::ExportMap map;
    // Without a configuration, export adds nothing.
    note.ExportTo(map, nullptr);
    EXPECT_TRUE(map.empty());
    note.ExportTo(map, &cfg);
    EXPECT_EQ(map[u"*QZFor"], u"Sales");

    const CKeyNoteSetting tag(soup.GetPredefinedSlot(model::QZ_PROP_USERAUTHTAG, true), u"", -1, -1,
                              -1, 8);
    const CKeyNoteSetting domain(soup.GetPredefinedSlot(model::QZ_PROP_DOMAINTAG, true), u"x", -1,
                                 -1, -1, 8);
    ScopedEnv env;
    env.Set("QZX_USER_NAME", "ann");
    env.Set("QZX_COMPUTER_NAME", "HOST");
    env.Set("QZX_USER_PRINCIPAL", nullptr);
    // A null value unsets the variable for the test's duration. The destructor puts back what was
    // there before.
    env.Set("QZX_LOGON_DOMAIN", nullptr);

    // No module beside the PPD: empty tags, the credentials still leave the map.
    map = {{u"*LDAP_port", u"389"},
           {u"*LDAP_server", u"ldap"},
           {u"*QZUserAuthName", u"bob"},
           {u"*QZUserAuthPwd", u"secret"}};
    tag.ExportTo(map, &cfg);
    domain.ExportTo(map, &cfg);
    EXPECT_EQ(map[u"QZXUATag"], u"");
    // With computer name "HOST" and no logon domain, the domain tag is "HOST_LOCAL_".
    EXPECT_EQ(map[u"*QZXDomainTag"], u"HOST_LOCAL_");
    EXPECT_EQ(map.count(u"*QZUserAuthPwd"), 0u);
    EXPECT_EQ(map.count(u"*QZUserAuthName"), 0u);

    // The sample's module packs the credentials it is given, with the key
    // directory block "ldap" NUL "389" NUL and its length counting the end.
    cfg.path = kSamplePpd;
    const std::string directory = "DIR:6C646170003338390000";
    struct Case {
        model::ExportMap in;
        const char* principal;
        std::vector<std::string> fields;  // type, flag, domain, user, password, directory
    };
    // The Windows logon with a principal gives type 1 and flag 1, and without a principal there is
    // no token. A guest gives type 2 with user "guest". A name with a domain is split, and the
    // password is sent as UTF-8. An empty name gives type 2. A name without a password, or a
    // missing LDAP port, gives no token.
    const Case cases[] = {
        {{{u"*LDAP_port", u"389"}, {u"*LDAP_server", u"ldap"}, {u"*KWUserAuthWindows", u"True"}},
         "ann@corp.example",
         {"1", "1", "", "", "", directory}},
        // Without a principal name the logon gives no token.
        {{{u"*LDAP_port", u"389"}, {u"*LDAP_server", u"ldap"}, {u"*KWUserAuthWindows", u"True"}},
         nullptr,
         {}},
        {{{u"*LDAP_port", u"389"}, {u"*LDAP_server", u"ldap"}, {u"*KWUserAuthGuest", u"True"}},
         nullptr,
         {"2", "0", "", "guest", "", directory}},
        {{{u"*LDAP_port", u"389"},
          {u"*LDAP_server", u"ldap"},
          {u"*QZUserAuthName", u"ACME\\bob"},
          {u"*QZUserAuthPwd", u"pw\u00E9"}},
         nullptr,
         {"1", "0", "ACME", "bob", "pw\xC3\xA9", directory}},
        {{{u"*LDAP_port", u"389"},
          {u"*LDAP_server", u"ldap"},
          {u"*QZUserAuthName", u""},
          {u"*QZUserAuthPwd", u"pw"}},
         nullptr,
         {"2", "0", "", "", "pw", directory}},
        {{{u"*LDAP_port", u"389"}, {u"*LDAP_server", u"ldap"}, {u"*QZUserAuthName", u"bob"}},
         nullptr,
         {}},
        {{{u"*LDAP_server", u"ldap"}, {u"*KWUserAuthWindows", u"True"}}, "ann@corp", {}},
    };
    for (const Case& c : cases) {
        env.Set("QZX_USER_PRINCIPAL", c.principal);
        model::ExportMap out = c.in;
        tag.ExportTo(out, &cfg);
        EXPECT_EQ(DecodeToken(out[u"QZXUATag"]), c.fields) << Narrow(out[u"QZXUATag"]);
        // An empty tag must come exactly with an empty field list, so "no token" means an empty
        // string, not a malformed one.
        EXPECT_EQ(c.fields.empty(), out[u"QZXUATag"].empty());
        // The user name and password never stay in the exported map.
        EXPECT_EQ(out.count(u"*QZUserAuthName") + out.count(u"*QZUserAuthPwd"), 0u);
    }
    // Every buffer the module handed out was given back.
    EXPECT_EQ(OutstandingUATBuffers(), 0);

    struct DomainCase {
        const char* logon;  // null: the machine's own; "": the query fails
        const char16_t* ppd;
        const char16_t* expected;
    };
    // When the PPD's module is found, "_USER_" and the user name are appended to the domain. When
    // no module is found, the domain is used alone. A failed query falls back to the computer's
    // local form.
    const DomainCase domains[] = {
        {"CORP", kSamplePpd.c_str(), u"CORP_USER_ann"},
        {nullptr, kSamplePpd.c_str(), u"HOST_LOCAL__USER_ann"},
        {"", u"/nowhere/QZX.PPD", u"HOST_LOCAL_"},
        {"CORP", u"/nowhere/QZX.PPD", u"CORP"},
    };
    for (const DomainCase& d : domains) {
        env.Set("QZX_LOGON_DOMAIN", d.logon);
        cfg.path = d.ppd;
        model::ExportMap out;
        domain.ExportTo(out, &cfg);
        EXPECT_EQ(out[u"*QZXDomainTag"], d.expected);
    }
    // The module beside the PPD: a dot in a folder name is not the extension,
    // and the extension keeps the PPD's case.
    EXPECT_EQ(UserAuthModulePath(u"C:\\Drivers\\v1.2\\QZXZARNA.PPD"),
              u"C:\\Drivers\\v1.2\\QZXZARNA.UAT");
    EXPECT_EQ(UserAuthModulePath(u"/a.b/qzx.ppd"), u"/a.b/qzx.uat");
    EXPECT_EQ(UserAuthModulePath(u"/a.b/QZX"), u"/a.b/QZX.uat");
}

TEST_F(NoteSettings, EncipheredBlockAndCodePages) {
    const SoupSlotID key = soup.Intern(u"*QZPin");
    FlagKey(key, u"Encrypt");
    const SoupSlotID code = soup.Intern(u"(<*QZPin>) pin");
    // The setting holds "password" with the "(<*QZPin>) pin" template and a maximum length of 16.
    // The key is flagged "Encrypt".
    CKeyNoteSetting note(key, u"password", -1, code, -1, 16);
    // No module beside the PPD: no block and no error.
    const std::u16string nowhere = u"/nowhere/QZX.PPD";
    state.ppdPath = nowhere.c_str();
    EXPECT_EQ(FeatureA(note, &state), "<none>");
    // The second model's keys give the schemes' vectors.
    const std::u16string other = Wide(QZX_PEER_MODULES "/OTHER.PPD");
    state.ppdPath = other.c_str();
    // This is the same digit string that OTHER.OEM's scheme 1 gives for "password" in the module
    // tests.
    EXPECT_EQ(FeatureA(note, &state),
              "%%BeginFeature: *QZPin 3EADDDC4F7762ECEE481A8D39714D0DE\r\n"
              "  (3EADDDC4F7762ECEE481A8D39714D0DE) pin\r\n%%EndFeature\r\n");
    EXPECT_EQ(Narrow(FeatureW(note, &state)), FeatureA(note, &state));
    // The special algorithm switches to scheme 2.
    const SoupSlotID special = soup.GetPredefinedSlot(model::QZ_PROP_SPECIALOPTION, true);
    const SoupSlotID algorithm = soup.GetPredefinedSlot(model::QZ_PROP_USESPECIALALGORITHM, true);
    const model::CKeyOldSetting option(special, algorithm);
    forest.SetData(special, model::CKeyData(special));
    // The special-option element for the algorithm key, listed "1|2", makes the note use scheme 2.
    forest.AddElement(special, COptData(&option, algorithm, -1, soup.Intern(u"1|2")));
    note.SetString(u"secret");
    // This is the same digit string that OTHER.OEM's scheme 2 gives for "secret".
    EXPECT_EQ(FeatureA(note, &state),
              "%%BeginFeature: *QZPin 0F4F2453DCABE6A9D74D520F56AD41B8\r\n"
              "  (0F4F2453DCABE6A9D74D520F56AD41B8) pin\r\n%%EndFeature\r\n");
    EXPECT_EQ(Narrow(FeatureW(note, &state)), FeatureA(note, &state));

    // UTF-8 for a key listed "UTF8" from version 3 on; the state's before.
    const SoupSlotID other2 = soup.Intern(u"*QZNote");
    EXPECT_EQ(NoteCodePage(&state, other2, false), 1252u);
    PPXFlag(other2, u"UTF8");
    // The "UTF8" flag alone is not enough. The state's 1252 stays until the version option is set.
    EXPECT_EQ(NoteCodePage(&state, other2, false), 1252u);
    const SoupSlotID version = soup.GetPredefinedSlot(model::QZ_PROP_UTF8_VERSION, true);
    const model::CKeyOldSetting v(special, version);
    // Adds a version value of "3" under the special option, which turns on UTF-8 (65001) for keys
    // flagged "UTF8".
    forest.AddElement(special, COptData(&v, version, soup.Intern(u"3"), -1));
    EXPECT_EQ(NoteCodePage(&state, other2, false), 65001u);
    // The third argument does not change the answer for a flagged key.
    EXPECT_EQ(NoteCodePage(&state, other2, true), 65001u);
    // A key without the "UTF8" flag keeps the state's 1252 even with version 3 set.
    EXPECT_EQ(NoteCodePage(&state, soup.Intern(u"*QZPCName"), false), 1252u);
}

}  // namespace
}  // namespace settings
