/*
 * Tests the OEM and UAT module wrappers against sample and peer modules found in directories named
 * by build macros. The OEM tests cover the query-then-fill protocol of the two encryption schemes,
 * key-text loading, bounded GetBuffer answers, manager caching by path, and the Lock/Unlock
 * handoff between threads. The UAT tests cover how CUATData splits the user text into domain and
 * name, and how PackNameCredentials hands the key directory block to the module. Through the
 * FakeUAT export table they also check that returned tokens are copied with a bound and that every
 * buffer is given back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "settings/blockcipher.h"
#include "settings/oemmodule.h"
#include "settings/uatmodule.h"

namespace settings {
namespace {

// Each byte becomes one UTF-16 unit with no decoding, so the result is only right for ASCII text
// such as these paths and test strings.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

const std::u16string kSampleOem = Wide(QZX_SAMPLE_DIR "/QZXZARNA.OEM");
const std::u16string kSampleUat = Wide(QZX_SAMPLE_DIR "/QZXZARNA.UAT");
// Builds a path under QZX_PEER_MODULES; for example, Peer("OTHER.OEM") is that directory, a slash
// and "OTHER.OEM", widened.
std::u16string Peer(const char* name) {
    return Wide(std::string(QZX_PEER_MODULES "/") + name);
}

// Runs the two-call protocol. A call with a null buffer and size zero returns the size to
// allocate, and a second call fills the buffer and returns the count written. Scheme 2 picks
// EncryptAlgo2; any other value picks EncryptAlgo1.
std::string Algo(const COEMInterface& oem, int scheme, const char* text) {
    auto run = [&](char* out, std::size_t size) {
        return scheme == 2 ? oem.EncryptAlgo2(text, out, size) : oem.EncryptAlgo1(text, out, size);
    };
    const std::size_t size = run(nullptr, 0);
    std::string out(size, '\0');
    // The query is one more than the count written (17 against 16 in the table below), so this
    // resize drops the spare slot. A fill that fails and returns 0 leaves an empty string, which
    // the short-key tests compare against.
    out.resize(run(out.data(), size));
    return out;
}

TEST(OEMModule, SchemesOverTheModulesKeyTexts) {
    const OEMInterfaceLock other(GetOEMManager(Peer("OTHER.OEM").c_str()));
    ASSERT_TRUE(other);
    // A size query with a null buffer returns the full length of the key text, here 32 bytes for
    // OTHER.OEM.
    EXPECT_EQ(other->LoadOEMKeyText(u"Algo_1", nullptr, 0), 32u);
    EXPECT_EQ(Algo(*other, 1, "password"), "3EE196A0005808B407C73246A9F2EEC7");
    EXPECT_EQ(Algo(*other, 2, "secret"), "0F1353B9C6756459E764145F36F6EDEC");

    // Size queries, narrow and wide, and what the fills write.
    struct Case {
        const char* text;
        std::size_t algo1Query, algo1Written, algo2Query, algo2Written;
    };
    // Scheme 1 writes 16 digits up to seven characters and 32 from eight on, and its query is
    // always the written count plus one. The scheme 2 query is twice the text length plus 41; for
    // example, "0123456789" gives 2*10+41 = 61.
    const Case cases[] = {
        {"", 17, 16, 41, 32},
        {"1234567", 17, 16, 55, 32},
        {"12345678", 33, 32, 57, 32},
        {"0123456789", 33, 32, 61, 32},
        {"0123456789ABCDE", 33, 32, 71, 64},
    };
    for (const Case& c : cases) {
        const std::u16string wide = Wide(c.text);
        // The narrow and wide overloads must give the same query for the same ASCII text.
        EXPECT_EQ(other->EncryptAlgo1(c.text, nullptr, 0), c.algo1Query) << c.text;
        EXPECT_EQ(other->EncryptAlgo1(wide.c_str(), nullptr, 0), c.algo1Query) << c.text;
        EXPECT_EQ(other->EncryptAlgo2(c.text, nullptr, 0), c.algo2Query) << c.text;
        EXPECT_EQ(other->EncryptAlgo2(wide.c_str(), nullptr, 0), c.algo2Query) << c.text;
        EXPECT_EQ(Algo(*other, 1, c.text).size(), c.algo1Written) << c.text;
        EXPECT_EQ(Algo(*other, 2, c.text).size(), c.algo2Written) << c.text;
        // The wide form writes the same digits.
        std::u16string out(c.algo2Query, u'\0');
        // The wide buffer is sized by the query and cut to the count written, as the narrow helper
        // does.
        out.resize(other->EncryptAlgo2(wide.c_str(), out.data(), out.size()));
        EXPECT_EQ(out, Wide(Algo(*other, 2, c.text)));
        // One character short of the query: nothing.
        std::string shorter(c.algo1Query - 1, '\0');
        // A buffer one unit smaller than the query fails with 0, so a fill needs the whole queried
        // size, terminator slot included.
        EXPECT_EQ(other->EncryptAlgo1(c.text, shorter.data(), shorter.size()), 0u);
    }

    // A password whose characters take more than one byte each still fits.
    platform::SetThreadAnsiCodePage(932);
    const std::u16string kanji = u"\u65E5\u672C\u8A9E\u306E\u5BC6\u7801\u3067\u3059";
    // Passing -1 as the length makes the count include the terminator, hence the subtraction. The
    // count is taken in the ANSI code page set just above.
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, kanji.c_str(), -1, nullptr, 0, nullptr, nullptr) - 1;
    ASSERT_GT(bytes, static_cast<int>(kanji.size()));
    const std::size_t query = other->EncryptAlgo2(kanji.c_str(), nullptr, 0);
    // The query follows the converted byte count, not the 8 characters, using the same 2n+41 rule
    // as the ASCII cases.
    EXPECT_EQ(query, 2u * bytes + 41);
    std::u16string out(query, u'\0');
    EXPECT_EQ(other->EncryptAlgo2(kanji.c_str(), out.data(), out.size()),
              2 * AesPaddedLength(bytes));
    // Puts code page 1252 back so that later code on this thread does not run under 932.
    platform::SetThreadAnsiCodePage(1252);
}

TEST(OEMModule, ShortOrMissingKeyTextsGiveNothing) {
    const OEMInterfaceLock shortKey(GetOEMManager(Peer("SHORTKEY.OEM").c_str()));
    ASSERT_TRUE(shortKey);
    // Ten bytes of key: enough for scheme 1, not for scheme 2.
    EXPECT_EQ(Algo(*shortKey, 1, "password").size(), 32u);
    // With the short key, scheme 2's fill returns 0, so Algo gives an empty string.
    EXPECT_EQ(Algo(*shortKey, 2, "password"), "");

    const OEMInterfaceLock noKeys(GetOEMManager(Peer("NOKEYS.OEM").c_str()));
    ASSERT_TRUE(noKeys);
    std::uint8_t buffer[64] = {};
    // A module without key texts answers 0 to a size query, to a fill and to a null key name
    // alike.
    EXPECT_EQ(noKeys->LoadOEMKeyText(u"Algo_1", nullptr, 0), 0u);
    EXPECT_EQ(noKeys->LoadOEMKeyText(u"Algo_1", buffer, sizeof buffer), 0u);
    EXPECT_EQ(noKeys->LoadOEMKeyText(nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(Algo(*noKeys, 1, "password"), "");
    EXPECT_EQ(Algo(*noKeys, 2, "password"), "");
}

TEST(OEMModule, GetBufferAnswersAreBounded) {
    const OEMInterfaceLock oem(GetOEMManager(kSampleOem.c_str()));
    ASSERT_TRUE(oem);
    std::size_t size = 0;
    // A null buffer pointer asks only for the size; 0 is the success code here.
    ASSERT_EQ(oem->CallGetBuffer(0, 1, u"QZX Zarna PS", 1, nullptr, &size), 0);
    std::string text(size, '\0');
    char* buffer = text.data();
    // The Ex form takes the buffer by address, and the expected text is compared only up to its
    // first NUL.
    ASSERT_EQ(oem->CallGetBufferEx(0, 1, u"QZX Zarna PS", 1, &buffer, &size, 0), 0);
    EXPECT_EQ(std::string(text.c_str()), "%%QZXOEMHeader: zarna\n");

    // A module that fills the whole buffer and claims more: our terminator,
    // our size.
    char small[8];
    buffer = small;
    size = sizeof small;
    // Selector 99 makes the sample module overrun. The return value is not checked; only the
    // buffer, size and pointer afterwards are.
    oem->CallGetBuffer(0, 1, u"QZX Zarna PS", 99, &buffer, &size);
    // Building the string from small only works because the wrapper put a NUL in the last of the 8
    // bytes.
    EXPECT_EQ(std::string(small), "XXXXXXX");
    EXPECT_EQ(size, sizeof small);
    EXPECT_EQ(buffer, small);

    // No driver name, no size, or no export: not called.
    EXPECT_EQ(oem->CallGetBuffer(0, 1, nullptr, 1, nullptr, &size), kOEMNotCalled);
    EXPECT_EQ(oem->CallGetBuffer(0, 1, u"d", 1, nullptr, nullptr), kOEMNotCalled);
    const OEMInterfaceLock noKeys(GetOEMManager(Peer("NOKEYS.OEM").c_str()));
    ASSERT_TRUE(noKeys);
    EXPECT_EQ(noKeys->CallGetBuffer(0, 1, u"d", 1, nullptr, &size), kOEMNotCalled);
    // The two wrappers differ on a module without the export: the Ex form returns 0 rather than
    // kOEMNotCalled.
    EXPECT_EQ(noKeys->CallGetBufferEx(0, 1, u"d", 1, nullptr, &size, 0), 0);
}

TEST(OEMModule, OneManagerPerPath) {
    // Two models in one process keep their own keys.
    std::string sample, other;
    {
        const OEMInterfaceLock oem(GetOEMManager(kSampleOem.c_str()));
        ASSERT_TRUE(oem);
        // Each lock sits in its own scope, so it is released before the next path is locked.
        sample = Algo(*oem, 2, "1234");
    }
    {
        const OEMInterfaceLock oem(GetOEMManager(Peer("OTHER.OEM").c_str()));
        ASSERT_TRUE(oem);
        other = Algo(*oem, 2, "1234");
    }
    EXPECT_FALSE(sample.empty());
    EXPECT_NE(sample, other);
    // Repeated lookups of one path return the same manager pointer, and different paths return
    // different managers.
    EXPECT_EQ(GetOEMManager(kSampleOem.c_str()), GetOEMManager(kSampleOem.c_str()));
    EXPECT_NE(GetOEMManager(kSampleOem.c_str()), GetOEMManager(Peer("OTHER.OEM").c_str()));

    // No path, no file, or a file that is no module: a manager without one,
    // the same each time (never loaded again), and nothing stays held.
    for (const std::u16string& path : {std::u16string(), Peer("BROKEN.OEM"), Peer("NONE.OEM")}) {
        // The empty entry is turned into a null pointer to test the null-path case.
        const char16_t* p = path.empty() ? nullptr : path.c_str();
        model::Syncher<OEMManager>* holder = GetOEMManager(p);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder, GetOEMManager(p));
        // A failed lock returns null. Passing null to the unlock is accepted.
        EXPECT_EQ(LockOEMInterface(p), nullptr);
        UnlockOEMInterface(p, nullptr);
        // If the failed lock had left anything held, this thread would block and join would never
        // return.
        std::thread([&] { EXPECT_EQ(LockOEMInterface(p), nullptr); }).join();
    }

    // The Lock/Unlock pair: another thread waits until it is given back.
    COEMInterface* held = LockOEMInterface(kSampleOem.c_str());
    ASSERT_NE(held, nullptr);
    std::atomic<bool> got{false};
    // The waiter blocks inside LockOEMInterface until the main thread gives back the held
    // interface.
    std::thread waiter([&] {
        COEMInterface* mine = LockOEMInterface(kSampleOem.c_str());
        got = mine != nullptr;
        UnlockOEMInterface(kSampleOem.c_str(), mine);
    });
    // This sleep only gives the waiter time to reach the lock. If it has not started yet, the
    // check below still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    // Unlocking lets the waiter take the interface, so after join, got must be true.
    UnlockOEMInterface(kSampleOem.c_str(), held);
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST(OEMModule, TwoModelsOnTwoThreadsKeepTheirKeys) {
    std::string expected[2];
    const std::u16string paths[2] = {kSampleOem, Peer("OTHER.OEM")};
    for (int i = 0; i < 2; ++i) {
        const OEMInterfaceLock oem(GetOEMManager(paths[i].c_str()));
        ASSERT_TRUE(oem);
        // The reference outputs are computed on one thread before any concurrent use.
        expected[i] = Algo(*oem, 1, "passw0rd-and-more");
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 100; ++n) {
                // Each iteration looks up the manager and locks again, so the two paths' locks
                // interleave. Any failed lock or differing output counts as wrong.
                const OEMInterfaceLock oem(GetOEMManager(paths[i].c_str()));
                if (!oem || Algo(*oem, 1, "passw0rd-and-more") != expected[i]) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The call log of a stand-in ".UAT" module (cleared by reading).
std::string TakeLog(const std::u16string& path) {
    // Loading a module that the manager already holds gives back the same loaded instance, so its
    // log is the one the wrappers wrote to. FreeLibrary below drops only this extra reference.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, 0);
    auto take = reinterpret_cast<int (*)(char*, int)>(GetProcAddress(module, "UATTEST_TakeLog"));
    std::string log = "<none>";
    if (take != nullptr) {
        log.assign(static_cast<std::size_t>(take(nullptr, 0)), '\0');
        take(log.data(), static_cast<int>(log.size()));
        log = log.c_str();
    }
    if (module != nullptr) FreeLibrary(module);
    return log;
}

TEST(UATModule, CredentialsFromTheUserText) {
    const UATInterfaceLock uat(GetUATManager(kSampleUat.c_str()));
    ASSERT_TRUE(uat);
    ASSERT_TRUE(uat->IsBound());
    struct Case {
        const char16_t* user;
        const char16_t* windows;
        const char16_t* domain;  // null: none
        const char16_t* name;
        int type;
    };
    // A backslash splits at its first occurrence into domain and name with type 1, and text
    // without one gives type 2 and no domain. A leading backslash keeps the whole text as the
    // name. An empty user falls back to the Windows name.
    const Case cases[] = {
        {u"ACME\\clerk7", nullptr, u"ACME", u"clerk7", 1},
        {u"clerk7", nullptr, nullptr, u"clerk7", 2},
        {u"\\clerk7", nullptr, nullptr, u"\\clerk7", 2},
        {u"A\\b\\c", nullptr, u"A", u"b\\c", 1},
        {u"", u"winuser", nullptr, u"winuser", 2},
        {u"", nullptr, nullptr, u"", 2},
    };
    for (const Case& c : cases) {
        const CUATData data(uat.get(), c.user, u"pw", c.windows);
        ASSERT_TRUE(data.IsValid());
        EXPECT_EQ(data.Type(), c.type);
        EXPECT_EQ(data.Flag(), 0);
        ASSERT_NE(data.User(), nullptr);
        EXPECT_EQ(*data.User(), c.name);
        EXPECT_EQ(data.Domain() != nullptr, c.domain != nullptr);
        if (c.domain != nullptr && data.Domain() != nullptr) {
            EXPECT_EQ(*data.Domain(), c.domain);
        }
    }
    // A null password, a null interface or a null user each make the data invalid.
    EXPECT_FALSE(CUATData(uat.get(), u"bob", nullptr, nullptr).IsValid());
    EXPECT_FALSE(CUATData(nullptr, u"bob", u"pw", nullptr).IsValid());
    EXPECT_FALSE(CUATData(uat.get(), nullptr).IsValid());
    EXPECT_EQ(PackNameCredentials(uat.get(), u"ldap1", u"389", nullptr), nullptr);

    // The key directory block "ldap1" NUL "389" NUL goes with its length 11.
    TakeLog(kSampleUat);
    // The log was cleared just before this call, so the later log holds only this call's entries.
    const std::unique_ptr<char[]> token =
        PackNameCredentials(uat.get(), u"ldap1", u"389", u"guest");
    ASSERT_NE(token, nullptr);
    // The token's fields are XORed with 0x5A (the stand-in's own format).
    const std::string hex = std::string(token.get()).substr(8);
    std::string fields;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        fields.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16) ^ 0x5A));
    }
    // The directory is the last field, after the final 0x1F separator.
    EXPECT_EQ(fields.substr(fields.rfind('\x1F') + 1), "DIR:6C64617031003338390000");
    // The directory block is fetched, set and freed before the pack, and the packed token is freed
    // afterwards.
    EXPECT_EQ(TakeLog(kSampleUat), "option;set;free;pack;free;");
}

TEST(UATModule, MissingExportsAndModules) {
    const UATInterfaceLock noSet(GetUATManager(Peer("NOSETOPTION.UAT").c_str()));
    ASSERT_TRUE(noSet);
    EXPECT_FALSE(noSet->IsBound());
    // Without the export, SetOption answers -1.
    EXPECT_EQ(noSet->SetOption(kUATKeyDirectoryOption, "x"), -1);
    // Without the option no token is asked for; the block is still given back.
    const CUATData data(noSet.get(), u"guest");
    ASSERT_TRUE(data.IsValid());
    EXPECT_FALSE(data.SetKeyDirectory(u"ldap1", u"389"));
    TakeLog(Peer("NOSETOPTION.UAT"));
    // The pack is never called. The log shows only the option request and the free of its block.
    EXPECT_EQ(data.PackAndEncrypt(u"ldap1", u"389"), nullptr);
    EXPECT_EQ(TakeLog(Peer("NOSETOPTION.UAT")), "option;free;");

    EXPECT_EQ(LockUATInterface(Peer("BROKEN.UAT").c_str()), nullptr);
    EXPECT_EQ(LockUATInterface(nullptr), nullptr);
}

// Module answers as a module might give them: lengths that lie, texts
// without terminators.
struct FakeUAT {
    // These static fields are shared by every call. token has no terminator unless one is written,
    // and answer is the length Pack reports.
    static inline std::vector<char> token;
    static inline int answer = 0;
    // Counts buffers handed out minus buffers freed; the test expects 0 at the end.
    static inline int outstanding = 0;
    // Hands out a pointer into token and reports answer as its length, whether or not that is
    // true.
    static int Pack(const char*, const char*, const char*, int, int, char** result) {
        *result = token.data();
        ++outstanding;
        return answer;
    }
    static int Option(const char*, int, char** result) {
        static char block[] = "DIR";
        *result = block;
        ++outstanding;
        return 0;
    }
    // Clears the caller's pointer and counts the buffer as returned.
    static int Free(char** result) {
        *result = nullptr;
        --outstanding;
        return 0;
    }
    static int Set(const char*, const char*) { return 0; }
};

TEST(UATModule, TokensAreCopiedWithABound) {
    // The table order is Pack, Option, Free, Set, and the interface is built straight from it.
    const UATExports exports{FakeUAT::Pack, FakeUAT::Option, FakeUAT::Free, FakeUAT::Set};
    static int anyModule = 0;  // only needs to be some module
    const CUATInterface uat(reinterpret_cast<HMODULE>(&anyModule), exports);
    const CUATData data(&uat, u"guest");
    struct Case {
        std::string bytes;  // no terminator unless written
        int answer;
        const char* copied;  // null: no token
    };
    // Answer 2 copies only "AB", and the embedded NUL stops the copy at "AB" as well. A negative
    // or zero answer gives no token.
    const Case cases[] = {
        {"ABCD", 4, "ABCD"},   {"ABCD", 2, "AB"},    {std::string("AB\0CD", 5), 5, "AB"},
        {"ABCD", -1, nullptr}, {"ABCD", 0, nullptr},
    };
    for (const Case& c : cases) {
        FakeUAT::token.assign(c.bytes.begin(), c.bytes.end());
        FakeUAT::answer = c.answer;
        const std::unique_ptr<char[]> token = data.PackAndEncrypt(u"s", u"p");
        EXPECT_EQ(token != nullptr, c.copied != nullptr);
        if (token && c.copied) {
            EXPECT_STREQ(token.get(), c.copied);
        }
    }
    // Every Pack and Option, including the failing answers, was matched by a Free.
    EXPECT_EQ(FakeUAT::outstanding, 0);
}

}  // namespace
}  // namespace settings
