/*
 * Tests the kernel layer's module and resource support: it parses a compiled resource section,
 * finds and reads resources in a data-file module, follows the language fallback order and error
 * codes, loads code modules with reference counts, checks the paths that LoadTrustedLibrary
 * accepts, and refuses malformed files. Helpers hold a loaded module in a unique_ptr that calls
 * FreeLibrary, read a resource's bytes and walk string-table blocks. Fixtures come from the
 * QZX_TEST_MODULES folder and scratch files go under QZX_ROOT. The code fixture's static
 * constructor writes a marker file there, so each test that checks whether code ran removes the
 * marker first.
 */
#include "platform/kernel/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/resource.h"
#include "platform/kernel/tests/modules/ids.h"

namespace {

namespace fs = std::filesystem;

// QZX_TEST_MODULES is used as a C string here, so it must expand to a string literal or a char
// pointer naming the fixture folder.
std::string FixturePath(const char* file) {
    return std::string(QZX_TEST_MODULES) + "/" + file;
}

// Each char becomes one char16_t, so only ASCII converts correctly; each byte of a UTF-8 sequence
// would become a code unit of its own.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The deleter releases one module reference when a Module leaves scope; unique_ptr does not call
// it for a null pointer, so a failed load frees nothing.
struct Freer {
    void operator()(ModuleTag* module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<ModuleTag, Freer>;

// The default flag loads the file for resource access only. A failed load gives a null Module,
// with the reason left in GetLastError.
Module Load(const std::string& path, DWORD flags = LOAD_LIBRARY_AS_DATAFILE) {
    return Module(LoadLibraryExW(Wide(path).c_str(), nullptr, flags));
}

// The chain is LoadResource, then LockResource, then a copy of SizeofResource bytes. When
// LockResource yields null, the result is an empty string, which tests then compare as a mismatch
// instead of crashing.
std::string Bytes(HMODULE module, HRSRC resource) {
    auto* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    return data ? std::string(data, SizeofResource(module, resource)) : std::string();
}

// The text of an RCDATA resource written as { "text" }.
std::string Text(HMODULE module, HRSRC resource) {
    // The cut at the first NUL drops the terminator and any padding after the text. With no NUL,
    // find returns npos and substr keeps every byte.
    std::string bytes = Bytes(module, resource);
    return bytes.substr(0, bytes.find('\0'));
}

// Entry `index` of a string-table block.
std::u16string StringEntry(HMODULE module, HRSRC block, unsigned index) {
    // A string-table block is a run of entries, each a 16-bit length in UTF-16 units followed by
    // that many units with no terminator. The loop skips whole entries until it reaches the one at
    // `index`.
    std::string bytes = Bytes(module, block);
    std::size_t at = 0;
    for (unsigned i = 0;; ++i) {
        // The loop stops before reading a length word that would pass the block's end, so a
        // missing entry yields a visible marker string instead of a read beyond the block.
        if (at + 2 > bytes.size()) return u"<out of block>";
        WORD length;
        std::memcpy(&length, bytes.data() + at, 2);
        if (i == index) {
            std::u16string text(length, u'\0');
            std::memcpy(text.data(), bytes.data() + at + 2, length * 2u);
            return text;
        }
        // An entry of length 3 takes 2 + 3*2 = 8 bytes, so the next length word starts 8 bytes on;
        // an empty entry takes only its 2-byte length.
        at += 2 + length * 2u;
    }
}

// EXPECT rather than ASSERT, so a failed read is reported while the caller goes on with an empty
// image.
std::vector<BYTE> LanguageImage() {
    std::vector<BYTE> image;
    EXPECT_TRUE(platform::ReadResourceSection(FixturePath("qzx_test_language.LAN"), image));
    return image;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The file is written in binary mode so the bytes land unchanged; an empty string leaves an
    // empty file.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string, because the failed stream yields no characters.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Paths built here sit in the same folder the code fixture's constructor writes its marker to.
std::string RootFile(const char* name) {
    return std::string(std::getenv("QZX_ROOT")) + "/" + name;
}

// The parse walks the section that ReadResourceSection returned, and every entry's data pointer
// must point into `image`, since the alignment check subtracts image.data().
TEST(ResourceFormat, IndexesWhatTheCompilerWrote) {
    std::vector<BYTE> image = LanguageImage();
    std::vector<platform::ResourceEntry> entries;
    ASSERT_TRUE(platform::ParseResources(image.data(), image.size(), entries));
    // 3 string blocks, 7 RCDATA, the dialog, the PPD resource and the version.
    EXPECT_EQ(entries.size(), 13u);
    // The first entry whose type is a name rather than a numeric id; the test expects that to be
    // the PPD resource.
    auto found =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.type.isString; });
    ASSERT_NE(found, entries.end());
    const platform::ResourceEntry& ppd = *found;
    EXPECT_EQ(ppd.type.name, u"PPD");
    EXPECT_EQ(ppd.name.name, u"IDR_PPDEXTENSIONS");
    // Language 0 is LANG_NEUTRAL.
    EXPECT_EQ(ppd.language, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ppd.data), ppd.size),
              "*QZXExtension: \"one\"\n");
    // Every data block must start at a multiple of 4 bytes from the image start.
    for (const auto& entry : entries) EXPECT_EQ((entry.data - image.data()) % 4, 0);
}

// Every prefix length from 0 up to one byte short must either fail with nothing reported, or
// succeed with no more entries than the full image holds. Such a success means the parse stopped
// at an entry boundary.
TEST(ResourceFormat, EveryTruncationIsRefusedOrEndsOnAnEntry) {
    std::vector<BYTE> image = LanguageImage();
    std::vector<platform::ResourceEntry> full;
    ASSERT_TRUE(platform::ParseResources(image.data(), image.size(), full));
    for (std::size_t length = 0; length < image.size(); ++length) {
        // An exact-size copy, so a read past the end is caught by the address sanitizer.
        std::unique_ptr<BYTE[]> copy(new BYTE[length ? length : 1]);
        // For length 0, one byte is still allocated so get() is non-null, while the parser is told
        // the length is zero and must read nothing.
        std::memcpy(copy.get(), image.data(), length);
        std::vector<platform::ResourceEntry> entries;
        if (platform::ParseResources(copy.get(), length, entries)) {
            ASSERT_LE(entries.size(), full.size()) << length;
        } else {
            EXPECT_TRUE(entries.empty());
        }
    }
}

TEST(ResourceFormat, MalformedHeadersAreRefused) {
    // One RCDATA entry: data size, header size, type 0xFFFF 10, name 0xFFFF 1,
    // then the 16 fixed bytes, then 4 bytes of data.
    auto entry = [](DWORD dataSize, DWORD headerSize) {
        // The layout is 4 bytes of data size, 4 of header size, 8 of type and name ids and 16
        // fixed bytes, so a 32-byte header followed by 4 data bytes ends exactly at byte 36.
        std::vector<BYTE> bytes(36, 0);
        std::memcpy(&bytes[0], &dataSize, 4);
        std::memcpy(&bytes[4], &headerSize, 4);
        const WORD ids[] = {0xFFFF, 10, 0xFFFF, 1};
        std::memcpy(&bytes[8], ids, sizeof ids);
        return bytes;
    };
    std::vector<platform::ResourceEntry> entries;
    std::vector<BYTE> good = entry(4, 32);
    ASSERT_TRUE(platform::ParseResources(good.data(), good.size(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].size, 4u);

    std::vector<BYTE> unterminated = entry(0, 32);
    // Bytes 8 to 31 become 'A', so the type has no 0xFFFF marker and is read as a name, and no
    // zero UTF-16 unit ends it inside the header.
    for (std::size_t i = 8; i < 32; ++i) unterminated[i] = 'A';

    // The cases work out as follows. A header size of 24 is less than the 32 bytes its fields
    // need. A header size of 40 passes the 36-byte buffer. A data size of 5 needs byte 37. For the
    // huge size, 32 + 0xFFFFFFF0 exceeds 32 bits. The last case is 8 bytes where a header needs
    // 32.
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"header shorter than its fields", entry(4, 24)},
        {"header past the end", entry(0, 40)},
        {"data past the end", entry(5, 32)},
        {"huge data size", entry(0xFFFFFFF0u, 32)},
        {"unterminated name", unterminated},
        {"too short for a header", std::vector<BYTE>{1, 0, 0, 0, 32, 0, 0, 0}},
    };
    for (auto& c : cases) {
        // `entries` still holds the one entry from the good parse, so each failing parse must
        // leave the vector empty, not merely add nothing.
        EXPECT_FALSE(platform::ParseResources(c.bytes.data(), c.bytes.size(), entries)) << c.what;
        EXPECT_TRUE(entries.empty()) << c.what;
    }
}

TEST(Resources, FindsStringsDataDialogsAndNamedTypes) {
    Module module = Load(FixturePath("qzx_test_language.LAN"));
    ASSERT_TRUE(module) << GetLastError();
    HMODULE m = module.get();

    // String 17 is entry 1 of block 2.
    HRSRC english = FindResourceExW(m, RT_STRING, MAKEINTRESOURCEW(2),
                                    MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    HRSRC german =
        FindResourceExW(m, RT_STRING, MAKEINTRESOURCEW(2), MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN));
    // Both languages of block 2 must exist before their entries are compared.
    ASSERT_TRUE(english && german);
    EXPECT_EQ(StringEntry(m, english, 1), u"Seventeen üé€");
    EXPECT_EQ(StringEntry(m, english, 2), u"English only");
    EXPECT_EQ(StringEntry(m, german, 1), u"Siebzehn");
    // The German block has no translation of string 18, so its slot is present with length 0 and
    // reads back as empty.
    EXPECT_EQ(StringEntry(m, german, 2), u"");

    HRSRC data = FindResourceW(m, MAKEINTRESOURCEW(IDR_DATA), RT_RCDATA);
    // The explicit length 9 keeps the embedded NULs in the expected value, so trailing zero bytes
    // in the resource are compared too.
    EXPECT_EQ(Bytes(m, data), std::string("abc\x34\x12\0\0\0\0", 9));
    // A name "#100" refers to numeric id 100 written as a string and must return the same handle
    // as the numeric lookup.
    EXPECT_EQ(FindResourceW(m, u"#100", RT_RCDATA), data);

    HRSRC dialog = FindResourceW(m, MAKEINTRESOURCEW(IDD_TEST), RT_DIALOG);
    ASSERT_TRUE(dialog);
    DWORD style;
    // A classic DIALOG template begins with its style DWORD, so the first 4 bytes are compared
    // with the style flags.
    std::memcpy(&style, LockResource(LoadResource(m, dialog)), 4);
    EXPECT_EQ(style, DWORD(DS_MODALFRAME | WS_POPUP | WS_CAPTION));

    // Named types and names are matched without regard to case.
    HRSRC ppd = FindResourceW(m, u"IDR_PPDExtensions", u"ppd");
    // The lookup above used "IDR_PPDExtensions" and "ppd", which differ in case from the stored
    // PPD and IDR_PPDEXTENSIONS.
    EXPECT_EQ(Bytes(m, ppd), "*QZXExtension: \"one\"\n");
    EXPECT_EQ(FindResourceExW(m, u"PPD", u"IDR_PPDEXTENSIONS", 0), ppd);
    // A module loaded as a data file exposes no exports.
    EXPECT_EQ(GetProcAddress(m, "QzxTestAnswer"), nullptr);
}

TEST(Resources, DefaultLanguagePrefersNeutralThenEnglishThenFirst) {
    Module module = Load(FixturePath("qzx_test_language.LAN"));
    ASSERT_TRUE(module);
    // IDR_CHOICE has a neutral version, IDR_NOT_NEUTRAL lacks neutral but has en-US, and
    // IDR_GERMAN_ONLY has only de-DE. Each resource's text names the language picked, which shows
    // the fallback order.
    struct Case {
        int id;
        const char* expected;
    } cases[] = {{IDR_CHOICE, "neutral"}, {IDR_NOT_NEUTRAL, "en-US"}, {IDR_GERMAN_ONLY, "de-DE"}};
    for (const auto& c : cases)
        EXPECT_EQ(
            Text(module.get(), FindResourceW(module.get(), MAKEINTRESOURCEW(c.id), RT_RCDATA)),
            c.expected)
            << c.id;
}

TEST(Resources, MissingResourcesSetTheirErrors) {
    Module module = Load(FixturePath("qzx_test_language.LAN"));
    ASSERT_TRUE(module);
    HMODULE m = module.get();
    // Each case expects a null result with its own error: an unknown numeric or named type, an
    // unknown id or name, a language the resource lacks (0x0409 is en-US), and a null name.
    struct Case {
        LPCWSTR type;
        LPCWSTR name;
        WORD language;
        DWORD error;
    } cases[] = {
        {RT_BITMAP, MAKEINTRESOURCEW(1), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {u"PNG", MAKEINTRESOURCEW(1), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {RT_RCDATA, MAKEINTRESOURCEW(999), 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {u"PPD", u"IDR_OTHER", 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {RT_RCDATA, MAKEINTRESOURCEW(IDR_GERMAN_ONLY), 0x0409, ERROR_RESOURCE_LANG_NOT_FOUND},
        {RT_RCDATA, nullptr, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // Clearing the error first means a code left by an earlier call cannot make the check
        // pass.
        SetLastError(0);
        EXPECT_EQ(FindResourceExW(m, c.type, c.name, c.language), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A resource handle of another module is refused.
    HRSRC program = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_PROGRAM), RT_RCDATA);
    ASSERT_TRUE(program);
    // The handle came from the running program, so handing it to the fixture module is refused; a
    // size of 0 and a null load show the refusal.
    EXPECT_EQ(SizeofResource(m, program), 0u);
    EXPECT_EQ(LoadResource(m, program), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Resources, ProgramCarriesItsOwn) {
    HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_TRUE(program);
    EXPECT_EQ(Text(program, FindResourceW(program, MAKEINTRESOURCEW(IDR_PROGRAM), RT_RCDATA)),
              "program");
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_PROGRAM), RT_RCDATA),
              FindResourceW(program, MAKEINTRESOURCEW(IDR_PROGRAM), RT_RCDATA));
    EXPECT_EQ(GetModuleHandleW(nullptr), program);
    // Text is a function of this program, so its address must resolve to the program's own module
    // handle.
    HMODULE byAddress = nullptr;
    EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCWSTR>(&Text), &byAddress));
    EXPECT_EQ(byAddress, program);
    // FreeLibrary on the program's handle reports success, but the program stays loaded, as the
    // lookup that follows shows.
    EXPECT_TRUE(FreeLibrary(program));  // never unloaded
    EXPECT_TRUE(FindResourceW(program, MAKEINTRESOURCEW(IDR_PROGRAM), RT_RCDATA));
}

// All code loading of the fixture lives in this one test: the first load
// must be the one that proves a data-file load ran no code.
TEST(Modules, DataFileRunsNoCodeAndCodeModulesAreCounted) {
    // The marker goes first, so its presence afterwards can only come from a load in this test.
    const std::string path = FixturePath("qzx_test_code.DLL");
    const std::string marker = RootFile("code-module-constructed");
    fs::remove(marker);
    {
        // LOAD_LIBRARY_AS_IMAGE_RESOURCE together with the data-file flag still maps the file for
        // resources only, so no constructor runs.
        Module data = Load(path, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_TRUE(data) << GetLastError();
        EXPECT_EQ(
            Text(data.get(), FindResourceW(data.get(), MAKEINTRESOURCEW(IDR_CODE), RT_RCDATA)),
            "code module");
        EXPECT_EQ(GetProcAddress(data.get(), "QzxTestAnswer"), nullptr);
        // A data-file load is not registered under the file's name, so a name lookup finds
        // nothing.
        EXPECT_EQ(GetModuleHandleW(u"qzx_test_code.DLL"), nullptr);
    }
    // The data-file module is already freed here, and the missing marker shows its constructor
    // never ran.
    EXPECT_FALSE(fs::exists(marker));

    HMODULE code = LoadLibraryW(Wide(path).c_str());
    ASSERT_TRUE(code) << GetLastError();
    // The first real load ran the fixture's static constructor.
    EXPECT_TRUE(fs::exists(marker));
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(code, "QzxTestAnswer"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(code, "NoSuchExport"), nullptr);
    // A failed export lookup sets ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(Text(code, FindResourceW(code, MAKEINTRESOURCEW(IDR_CODE), RT_RCDATA)),
              "code module");

    // Found by file name (any case) and from an address inside it.
    EXPECT_EQ(GetModuleHandleW(u"QZX_TEST_CODE.dll"), code);
    HMODULE byAddress = nullptr;
    // UNCHANGED_REFCOUNT keeps the lookup from adding a reference, so the exact FreeLibrary count
    // below still holds.
    EXPECT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(answer), &byAddress));
    EXPECT_EQ(byAddress, code);
    char16_t name[512];
    DWORD length = GetModuleFileNameW(code, name, 512);
    // The reported name is the canonical absolute path of the file.
    EXPECT_EQ(std::u16string(name, length), Wide(fs::canonical(path).string()));
    // A 4-unit buffer is filled and truncated, the return value equals the buffer size, and
    // ERROR_INSUFFICIENT_BUFFER is set.
    EXPECT_EQ(GetModuleFileNameW(code, name, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // The same file again: the same handle, one more reference.
    HMODULE again = LoadLibraryW(Wide(path).c_str());
    // The count is now 2. The first FreeLibrary leaves 1, so the module is still usable; the
    // second drops it to 0 and makes the handle invalid for every later call.
    EXPECT_EQ(again, code);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FindResourceW(code, MAKEINTRESOURCEW(IDR_CODE), RT_RCDATA));
    EXPECT_TRUE(FreeLibrary(code));
    EXPECT_FALSE(FreeLibrary(code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FindResourceW(code, MAKEINTRESOURCEW(IDR_CODE), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetModuleHandleW(u"qzx_test_code.DLL"), nullptr);
}

TEST(Modules, TrustedLoadsRunOnlyFilesNoOtherUserCanChange) {
    const std::string folder = RootFile("trusted");
    fs::create_directories(folder);
    // Replacing the folder's permissions with owner_all removes every group and other bit, so the
    // folder itself is one LoadTrustedLibrary accepts.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const std::string trusted = folder + "/trusted.DLL";
    const std::string open = folder + "/open.DLL";
    const std::string link = folder + "/link.DLL";
    fs::copy_file(FixturePath("qzx_test_code.DLL"), trusted);
    fs::copy_file(FixturePath("qzx_test_code.DLL"), open);
    // open.DLL becomes writable by others, and link.DLL is a symlink to the accepted file; both
    // must be refused below.
    fs::permissions(open, fs::perms::others_write, fs::perm_options::add);
    fs::create_symlink(trusted, link);

    HMODULE code = platform::LoadTrustedLibrary(Wide(trusted).c_str());
    ASSERT_TRUE(code) << GetLastError();
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(code, "QzxTestAnswer"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer(), 42);
    EXPECT_TRUE(FindResourceW(code, MAKEINTRESOURCEW(IDR_CODE), RT_RCDATA));
    char16_t name[512];
    DWORD length = GetModuleFileNameW(code, name, 512);
    // Loaded through LoadTrustedLibrary, the module still reports the canonical path of its file.
    EXPECT_EQ(std::u16string(name, length), Wide(fs::canonical(trusted).string()));
    // Loaded through its descriptor, it is still the one module of its file.
    HMODULE byName = LoadLibraryW(Wide(trusted).c_str());
    // A plain load by name finds the module LoadTrustedLibrary loaded and returns the same handle
    // with one more reference.
    EXPECT_EQ(byName, code);
    EXPECT_TRUE(FreeLibrary(byName));
    // Another file loaded so while the first stays is a module of its own,
    // whose code runs (the loader must not take it for the first one).
    const std::string other = folder + "/other.DLL";
    fs::copy_file(trusted, other);
    const std::string marker = RootFile("code-module-constructed");
    // The marker goes first so that its presence after this load proves the second copy's
    // constructor ran.
    fs::remove(marker);
    HMODULE second = platform::LoadTrustedLibrary(Wide(other).c_str());
    ASSERT_TRUE(second) << GetLastError();
    EXPECT_NE(second, code);
    EXPECT_TRUE(fs::exists(marker));
    length = GetModuleFileNameW(second, name, 512);
    EXPECT_EQ(std::u16string(name, length), Wide(fs::canonical(other).string()));
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_TRUE(FreeLibrary(code));

    // Each refusal, including a missing file and the folder itself, reports ERROR_ACCESS_DENIED
    // rather than a not-found error.
    for (const std::string& refused : {open, link, folder + "/missing.DLL", folder}) {
        SetLastError(0);
        EXPECT_EQ(platform::LoadTrustedLibrary(Wide(refused).c_str()), nullptr) << refused;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << refused;
    }
}

// The loader keeps some modules after their last release (one with unique
// symbols): a file loaded after such a module went, under the descriptor
// name or in the place it had, is a module of its own whose code runs.
TEST(Modules, ATrustedLoadAfterAKeptModuleWentRunsItsOwnFile) {
    // Each of the three copies gets a fresh marker check, so each load must run its own
    // constructor even after an earlier copy was released.
    const std::string folder = RootFile("kept");
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const std::string marker = RootFile("code-module-constructed");
    for (const char* name : {"first.DLL", "second.DLL", "third.DLL"}) {
        const std::string path = folder + "/" + name;
        fs::copy_file(FixturePath("qzx_test_kept.DLL"), path);
        fs::remove(marker);
        HMODULE module = platform::LoadTrustedLibrary(Wide(path).c_str());
        ASSERT_TRUE(module) << name << " " << GetLastError();
        EXPECT_TRUE(fs::exists(marker)) << name;
        EXPECT_TRUE(FreeLibrary(module));
        // The file is deleted after its release, so the next load happens while the earlier module
        // may still be kept with no file behind it.
        fs::remove(path);
    }
}

TEST(Modules, BadFilesAreRefusedCleanly) {
    const std::string dir = RootFile("modules");
    fs::create_directories(dir);
    const std::string good = ReadFile(FixturePath("qzx_test_language.LAN"));
    ASSERT_GT(good.size(), 200u);

    // The same module with the first real resource header claiming more than there is.
    std::string corrupt = good;
    // The section bytes appear unchanged inside the fixture file, so searching for them gives
    // their file offset.
    std::vector<BYTE> image = LanguageImage();
    auto at = corrupt.find(std::string(image.begin(), image.end()));
    ASSERT_NE(at, std::string::npos);
    const DWORD huge = 0x7FFFFFFF;
    // Offset 32 passes the 32-byte header that comes before the first real one, and +4 lands on
    // that entry's header-size field, which now claims 0x7FFFFFFF bytes.
    std::memcpy(&corrupt[at + 32 + 4], &huge, 4);

    // The cases are an empty file, 4 KiB of one repeated byte, only the first 64 bytes of the
    // file, its first half, and the whole file with one corrupt resource header.
    struct Case {
        const char* file;
        std::string bytes;
    } cases[] = {
        {"empty.LAN", ""},
        {"garbage.LAN", std::string(4096, '\x5A')},
        {"elf-header-only.LAN", good.substr(0, 64)},
        {"truncated.LAN", good.substr(0, good.size() / 2)},
        {"corrupt-resources.LAN", corrupt},
    };
    for (const auto& c : cases) {
        std::string path = dir + "/" + c.file;
        WriteFile(path, c.bytes);
        // Each bad file must fail the same way both as a data-file load and as a full load (flags
        // 0).
        for (DWORD flags : {LOAD_LIBRARY_AS_DATAFILE, DWORD{0}}) {
            SetLastError(0);
            EXPECT_EQ(LoadLibraryExW(Wide(path).c_str(), nullptr, flags), nullptr) << c.file;
            EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT) << c.file << " flags " << flags;
        }
    }

    // A missing file, a folder and an empty path give ERROR_MOD_NOT_FOUND. A slash plus 259 units
    // is 260 characters, which leaves no room for the terminator within MAX_PATH. A lone high
    // surrogate cannot be converted, so it gives ERROR_INVALID_NAME.
    struct Refused {
        std::u16string path;
        DWORD error;
    } refused[] = {
        {Wide(dir + "/missing.LAN"), ERROR_MOD_NOT_FOUND},
        {Wide(dir), ERROR_MOD_NOT_FOUND},
        {u"", ERROR_MOD_NOT_FOUND},
        {u"/" + std::u16string(259, u'a'), ERROR_FILENAME_EXCED_RANGE},
        {u"bad\xD800surrogate", ERROR_INVALID_NAME},
    };
    for (const auto& r : refused) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(r.path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
        EXPECT_EQ(GetLastError(), r.error);
    }
    // The second argument of LoadLibraryExW must be null, so INVALID_HANDLE_VALUE there is a
    // parameter error.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(Wide(FixturePath("qzx_test_language.LAN")).c_str(),
                             INVALID_HANDLE_VALUE, LOAD_LIBRARY_AS_DATAFILE),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Modules, BareNamesAndWindowsPathsFindTheSameModule) {
    const fs::path previous = fs::current_path();
    // Both loads run while the fixture folder is current, and the previous folder is restored
    // before any ASSERT, so a failure cannot leave the process in the wrong folder.
    fs::current_path(QZX_TEST_MODULES);
    Module byName = Load("qzx_test_language.LAN");
    Module byPath = Load(FixturePath("qzx_test_language.LAN"));
    fs::current_path(previous);
    ASSERT_TRUE(byName);
    // One file, one module: the second load shares the first.
    EXPECT_EQ(byName.get(), byPath.get());
    // Paths joined the Windows way name the same file.
    std::string windows = FixturePath("qzx_test_language.LAN");
    // Backslash separators must name the same file, so the load returns the module already open.
    std::replace(windows.begin(), windows.end(), '/', '\\');
    Module byWindowsPath = Load(windows);
    EXPECT_EQ(byWindowsPath.get(), byName.get());
}

}  // namespace
