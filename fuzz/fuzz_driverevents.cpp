// Driver events for any PPD path below a driver's folder, in a box of files
// laid again after every input that changed it: PPDs, names holding backslashes, links, a PPD
// without an extension, folders and files where archive folders would go,
// others' folders beside and above. The platform reads "\" as a separator;
// read that way, a path that names no PPD changes nothing and answers
// S_FALSE, and an event for a PPD that is there changes nothing but the
// folder named after it in its own folder and its cache, never the PPD.
//
// Input: one byte choosing the event and level, then the path's tail after
// the driver's folder (printable ASCII; other bytes are dropped). A tail that
// climbs out of the box is not tried.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "integration/driverevents.h"
#include "model/regutil.h"
#include "platform/base/root.h"
#include "platform/base/text.h"
#include "platform/print/com.h"
#include "platform/print/events.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPpd[] = R"(*PPD-Adobe: "4.3"
*LanguageVersion: English
*OpenUI *PageSize/Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "a4"
*PageSize Letter/Letter: "letter"
*CloseUI: *PageSize
*%QZXUI_QZScale: "(1;999;1;100;0):/s exch def"
)";
constexpr char16_t kDriver[] = u"QZX Zarna PS";
constexpr char16_t kStorage[] = u"Software\\QZX\\PrinterProps\\QZX Zarna PS\\XID";
// The driver's folder lies this many folders below the box.
constexpr int kDriverDepth = 2;
constexpr std::size_t kLongestTail = 200;

void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Archive(const fs::path& scratch) {
    zipFile zip = zipOpen64(scratch.c_str(), APPEND_STATUS_CREATE);
    if (!zip) std::abort();
    constexpr char kText[] = "unpacked\n";
    for (const char* name : {"a.txt", "sub/b.txt"}) {
        zip_fileinfo info = {};
        if (zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
            zipWriteInFileInZip(zip, kText, sizeof kText - 1) != ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK)
            std::abort();
    }
    if (zipClose(zip, nullptr) != ZIP_OK) std::abort();
    std::ifstream in(scratch, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(scratch);
    return bytes;
}

struct Box {
    fs::path base;
    fs::path box;
    fs::path driver;
    std::string archive;
    // The box as laid.
    std::map<std::string, std::pair<char, std::uintmax_t>> laid;

    Box() {
        // In memory where there is such a folder: the box is laid again
        // after every input that changed it.
        std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/qzx-fuzz-driverevents-XXXXXX";
        char real[PATH_MAX];
        if (!::mkdtemp(pattern.data()) || !::realpath(pattern.c_str(), real)) std::abort();
        base = real;
        fs::create_directories(base / "root");
        ::setenv(platform::kRootVariable, (base / "root").c_str(), 1);
        box = base / "box";
        driver = box / "drivers" / "zarna";
        archive = Archive(base / "scratch.zip");
        Lay();
        laid = Snapshot();
    }
    ~Box() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    void Lay() const {
        fs::remove_all(box);
        const fs::path far = box / "drivers" / "far";
        for (const fs::path& folder :
             {driver / "Z" / "Old", driver / "DIR.PPD", driver / "DIR", driver / "LINK",
              far / "away" / "target" / "deep", far / "away" / "other"})
            fs::create_directories(folder);
        for (const char* ppd :
             {"Z.PPD", "..\\far\\away\\target.PPD", "..\\far.PPD", "PLAIN", "FILE.PPD", ".PPD"})
            Write(driver / ppd, kPpd);
        Write(far / "away" / "other.PPD", kPpd);
        Write(driver / "Z.KWX", archive);
        Write(far / "away" / "other.KWX", archive);
        fs::create_symlink("Z.PPD", driver / "NOEXT");
        fs::create_symlink("Z.PPD", driver / "LINK.PPD");
        for (const fs::path& file :
             {driver / "Z" / "old.txt", driver / "Z" / "Old" / "left.txt",
              driver / "DIR.PPD" / "in", driver / "DIR" / "keep", driver / "LINK" / "old.txt",
              driver / "FILE", far / "keep", far / "away" / "target" / "deep" / "keep",
              far / "away" / "other" / "old.txt", box / "keep"})
            Write(file, "keep");
    }

    // Every entry below the box by its path: its kind and size. Links are
    // not followed.
    std::map<std::string, std::pair<char, std::uintmax_t>> Snapshot() const {
        std::map<std::string, std::pair<char, std::uintmax_t>> found;
        for (auto it = fs::recursive_directory_iterator(box);
             it != fs::recursive_directory_iterator(); ++it) {
            const fs::file_status status = it->symlink_status();
            const char kind = fs::is_symlink(status) ? 'l' : fs::is_directory(status) ? 'd' : 'f';
            found[it->path().string().substr(box.string().size() + 1)] = {
                kind, kind == 'f' ? it->file_size() : 0};
        }
        return found;
    }
};

bool Within(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Box box;
    if (size < 1) return 0;
    std::string tail;
    for (std::size_t i = 1; i < size && tail.size() < kLongestTail; ++i)
        if (data[i] >= 0x20 && data[i] < 0x7F) tail += static_cast<char>(data[i]);
    // The tail may climb to the box, never out of it.
    int depth = kDriverDepth;
    for (std::size_t start = 0; start <= tail.size();) {
        std::size_t end = tail.find_first_of("\\/", start);
        if (end == std::string::npos) end = tail.size();
        const std::string part = tail.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return 0;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    // The third is an event the driver's code has nothing to do for.
    const DWORD events[] = {DRIVER_EVENT_INITIALIZE, DRIVER_EVENT_DELETE, 3};
    const DWORD event = events[data[0] % 3];
    const DWORD level = (data[0] & 4) ? 2 : 3;

    if (!model::GPRegUtil(HKEY_LOCAL_MACHINE, kStorage).Key() &&
        !model::GPRegUtil::CreateKey(HKEY_LOCAL_MACHINE, kStorage))
        std::abort();
    std::u16string ppd = platform::Utf8ToUtf16(box.driver.string() + "/" + tail);
    std::u16string driver = kDriver;
    DRIVER_INFO_2W info2 = {3, driver.data(), nullptr, nullptr, ppd.data(), nullptr};
    DRIVER_INFO_3W info3 = {3,       driver.data(), nullptr, nullptr, ppd.data(),
                            nullptr, nullptr,       nullptr, nullptr, nullptr};
    BYTE* info = level == 2 ? reinterpret_cast<BYTE*>(&info2) : reinterpret_cast<BYTE*>(&info3);

    // The PPD where the platform opens the path, "\" read as "/".
    std::string posix = box.driver.string() + "/" + tail;
    for (char& c : posix)
        if (c == '\\') c = '/';
    struct stat st {};
    const bool there =
        posix.size() < MAX_PATH && ::stat(posix.c_str(), &st) == 0 && S_ISREG(st.st_mode);

    const auto& before = box.laid;
    const HRESULT result = integration::OnDriverEvent(event, level, info, 0);
    const auto after = box.Snapshot();
    // The next input finds the box as laid.
    if (after != before) box.Lay();

    if (!there) {
        if (result != S_FALSE || after != before ||
            !model::GPRegUtil(HKEY_LOCAL_MACHINE, kStorage).Key())
            __builtin_trap();
        return 0;
    }
    if (result != S_OK && !(result == E_FAIL && event == DRIVER_EVENT_INITIALIZE)) __builtin_trap();
    // What may change: the folder named after the PPD in the PPD's own
    // folder, with all below it, and the PPD's cache.
    const std::size_t slash = posix.rfind('/');
    char real[PATH_MAX];
    if (!::realpath(posix.substr(0, slash).c_str(), real)) __builtin_trap();
    // The box is a real path, and the PPD's folder lies in it.
    const std::string inBox = box.box.string() + "/";
    std::string folder = std::string(real) + "/";
    if (!folder.starts_with(inBox)) __builtin_trap();
    folder.erase(0, inBox.size());
    const std::string name = posix.substr(slash + 1);
    const std::string own = folder + name;
    const std::string named = folder + name.substr(0, name.rfind('.'));
    const std::string cache = named + ".PBJ";
    const auto allowed = [&](const std::string& path) {
        return path != own && (path == named || Within(path, named) || path.starts_with(cache));
    };
    for (const auto& [path, entry] : before) {
        const auto now = after.find(path);
        if ((now == after.end() || now->second != entry) && !allowed(path)) __builtin_trap();
    }
    for (const auto& [path, entry] : after)
        if (!before.contains(path) && !allowed(path)) __builtin_trap();
    return 0;
}
