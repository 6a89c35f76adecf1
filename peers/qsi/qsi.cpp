// Stand-in for a printer model's print-server access library (the .QSI module
// beside the PPD). It plays a print server from a scenario file, writes one
// line per call to a call log, and checks that its caller keeps the
// library's contract: every list and discovery buffer it hands out is freed
// once with the matching call, no call comes before initialisation or after
// termination, per-connection calls come only on connected blocks, and
// everything is given back before the end. Each breach is one line starting
// "VIOLATION" on standard error and in the call log.
//
// The scenario is the file named by QZX_QSI_SCENARIO, else the library's own
// path with the extension ".scenario". Its lines:
//   log = <path>            the call log (QZX_QSI_LOG, when set, wins)
//   [features] [installables] [defaults] [vpA] [vpB]
//                           key = value lines: the pairs of each list
//   [email]    ready = 1|0
//   [discover] the discovery result, its lines joined by "\n"; an empty
//              section gives a result of 0 bytes
//   [ppd]      the PPD text that QZServerGetPPD writes to its target
//   [behaviour]
//     delay <Call> = <ms>   every <Call> (name without "QZServer") waits first
//     fail <Call> = <n>|always
//                           the first n calls of <Call> (or all) fail
// A key or value as long as its field or longer fills the field without a
// terminating NUL, as a careless library would.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bidiserver/qzobjects.h"

// Gives each entry point C linkage and default visibility, so a loader can find it in the shared
// object by its plain name.
#define QZSI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// An outside module brings its own text conversion: linking the platform
// library in would give the process a second copy of its global state.

std::u16string Widen(const std::string& text) {
    // Decodes UTF-8 into UTF-16 one sequence at a time. The lead byte's high bits give the number
    // of continuation bytes and its low bits start the code point; each continuation byte then
    // adds six more bits.
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Lead bytes from 0xF0 up take three continuation bytes, from 0xE0 two, and from 0xC0 one.
        // Any byte below 0xC0 stands alone as its own code.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // The mask keeps the lead byte's payload bits. For "é" (0xC3 0xA9), extra is 1, so code is
        // 0xC3 & 0x1F = 0x03. The loop then makes it (0x03 << 6) | (0xA9 & 0x3F) = 0xE9.
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        ++i;
        // Stops at the end of the text, so a sequence cut short yields only the bits read so far.
        for (; extra > 0 && i < text.size(); --extra, ++i) {
            code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        // Code points beyond 16 bits become a surrogate pair. For U+1F600, 0x1F600 - 0x10000 =
        // 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// Encodes UTF-16 as UTF-8, rejoining surrogate pairs into one code point before choosing how many
// bytes to write.
std::string Narrow(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // A high surrogate takes the next unit as its low half, so 0xD83D 0xDE00 gives back
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        // The byte count follows the code point's size. 0xE9, for example, falls in the two-byte
        // branch and becomes 0xC3 0xA9.
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// A caller's text, read no further than a sane bound.
std::string Narrow(const char16_t* text) {
    // A null argument shows up in the call log as "(null)", so the line still records which text
    // was missing.
    if (text == nullptr) return "(null)";
    // Scans at most 4096 units. A caller's buffer with no terminator is cut there instead of being
    // read further.
    std::size_t n = 0;
    while (n < 4096 && text[n] != u'\0') ++n;
    return Narrow(std::u16string_view(text, n));
}

// Removes spaces, tabs and carriage returns from both ends. A line made only of these gives an
// empty string.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// One call's script from [behaviour]. calls counts how often Decide has seen that call, and
// failCount is compared against it.
struct Behaviour {
    int delayMs = 0;
    int failCount = 0;  // -1: always
    int calls = 0;
};

// lists is keyed by section name. discover and ppd are optional, so a missing section can be told
// apart from an empty one.
struct Scenario {
    std::map<std::string, Pairs> lists;
    bool emailReady = false;
    std::optional<std::string> discover;
    std::optional<std::string> ppd;
    std::map<std::string, Behaviour> behaviour;
    std::string log;
};

// Reads line by line, letting the current section decide what each line means. A file that cannot
// be opened yields an empty scenario.
Scenario ReadScenario(const std::string& path) {
    Scenario s;
    std::ifstream in(path);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        // Drops the carriage return of CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = Trim(line);
        // Blank and '#' lines are skipped everywhere except inside [ppd] and [discover], whose
        // text is kept as written.
        if (section != "ppd" && section != "discover" && (trimmed.empty() || trimmed[0] == '#')) {
            continue;
        }
        // A header needs at least one character between the brackets, so "[]" is not one. Headers
        // are recognised inside [ppd] and [discover] too, which is the only way those sections
        // end.
        if (trimmed.size() > 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            section = trimmed.substr(1, trimmed.size() - 2);
            // Emplacing only when absent means a repeated section appends to what came before. It
            // also means a section with no lines still yields a present, empty text.
            if (section == "ppd" && !s.ppd) s.ppd.emplace();
            if (section == "discover" && !s.discover) s.discover.emplace();
            continue;
        }
        // PPD lines are kept untrimmed, each followed by a newline.
        if (section == "ppd") {
            *s.ppd += line + "\n";
            continue;
        }
        if (section == "discover") {
            // Lines are joined by "\n" with none after the last. While the result is still empty,
            // a blank line adds nothing, so leading blank lines vanish.
            if (!s.discover->empty()) *s.discover += "\n";
            *s.discover += line;
            continue;
        }
        // Outside [ppd] and [discover], a line without '=' is ignored.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        // Before the first header, only the log key is read.
        if (section.empty()) {
            if (key == "log") s.log = value;
        } else if (section == "email") {
            // Any value other than "0", including an empty one, counts as ready.
            if (key == "ready") s.emailReady = value != "0";
        } else if (section == "behaviour") {
            // The key holds two words. "fail Connect" gives what = "fail" and call = "Connect".
            // atoi turns a non-numeric value into 0, which scripts no delay or no failures.
            std::istringstream words(key);
            std::string what, call;
            words >> what >> call;
            if (what == "delay") s.behaviour[call].delayMs = std::atoi(value.c_str());
            if (what == "fail") {
                s.behaviour[call].failCount = value == "always" ? -1 : std::atoi(value.c_str());
            }
        } else {
            // Every other section name, known or not, becomes a list whose pairs keep their order
            // in the file.
            s.lists[section].emplace_back(Widen(key), Widen(value));
        }
    }
    return s;
}

// Fills a field the way the print server's texts arrive: terminated when
// they fit, cut without a terminator when they do not.
void FillField(char16_t* field, std::size_t length, const std::u16string& text) {
    // Zeroing first gives a terminator whenever the text is shorter than the field. A text of
    // length - 1 units leaves the last unit 0, while one of length units or more leaves none.
    std::memset(field, 0, length * sizeof(char16_t));
    std::memcpy(field, text.data(), std::min(length, text.size()) * sizeof(char16_t));
}

constexpr uint32_t kBlockMagic = 0x4953515A;  // "ZQSI"

// Copied into the caller's connection block by Connect. number is the connection's sequence number
// from connections_.
struct BlockState {
    uint32_t magic;
    uint32_t connected;
    uint64_t number;
};
// Connect copies this state into the block's bytes, so it must fit inside them.
static_assert(sizeof(BlockState) <= sizeof(QZConnectionBlock));

// One instance serves every exported call. Its state is guarded by mutex_, and each public method
// takes that lock before touching it.
class Library {
  public:
    // The scenario comes from QZX_QSI_SCENARIO when that is set, else from the file beside the
    // loaded module. A non-empty QZX_QSI_LOG then overrides the scenario's log path.
    Library() {
        const char* named = std::getenv("QZX_QSI_SCENARIO");
        std::string path = named != nullptr ? named : OwnScenarioPath();
        scenario_ = ReadScenario(path);
        const char* log = std::getenv("QZX_QSI_LOG");
        if (log != nullptr && *log != '\0') scenario_.log = log;
        if (!scenario_.log.empty()) {
            // Opened for appending, so several processes can share one log; each line carries its
            // pid. Without a log path, logFd_ stays -1 and violations reach only standard error.
            logFd_ = ::open(scenario_.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
    }
    ~Library() {
        // The end-of-contract checks run under the lock, because another thread may still be
        // inside a call.
        std::lock_guard lock(mutex_);
        if (initialized_ && !terminated_) Violation("unloaded without QZServerTerminate");
        CheckAllReturned("unload");
        if (logFd_ >= 0) ::close(logFd_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The common start of a call after initialisation: the contract checks,
    // the scenario's delay, and whether the call is to fail.
    bool Enter(const char* call, QZAccess* access) {
        int delay = 0;
        bool fail = false;
        {
            std::lock_guard lock(mutex_);
            // A breach is reported but the call carries on, so each bad call yields its own line
            // and the run continues.
            if (!initialized_) Violation(std::string(call) + " before QZServerInitialize");
            if (terminated_) Violation(std::string(call) + " after QZServerTerminate");
            // The access handle must hold the value Initialize wrote, which is this instance's
            // address. A null pointer or any other value is a breach.
            if (access == nullptr || *access != Token()) {
                Violation(std::string(call) + " with an access handle it was not given");
            }
            Decide(call, delay, fail);
        }
        // The scripted delay runs after the lock is released, so a slow call does not hold up
        // calls from other threads.
        Wait(delay);
        return !fail;
    }

    // Initialize cannot use Enter, because the caller's handle holds no token yet.
    int64_t Initialize(QZAccess* access) {
        int delay = 0;
        bool fail = false;
        {
            std::lock_guard lock(mutex_);
            if (terminated_) Violation("Initialize after QZServerTerminate");
            if (initialized_) Violation("Initialize twice");
            if (access == nullptr) Violation("Initialize without an access handle");
            Decide("Initialize", delay, fail);
        }
        Wait(delay);
        std::lock_guard lock(mutex_);
        // A failed Initialize leaves initialized_ false. With "fail Initialize = 1", the retry
        // therefore succeeds without a "twice" breach.
        if (fail || access == nullptr) return Log("Initialize", "", -1);
        initialized_ = true;
        *access = Token();
        return Log("Initialize", "", 0);
    }

    int64_t Terminate(QZAccess* access) {
        // The result of Enter is not used here. A scripted delay still applies, but Terminate
        // always ends the access and returns 0.
        Enter("Terminate", access);
        std::lock_guard lock(mutex_);
        if (!connected_.empty()) Violation("Terminate with connections still connected");
        // Everything handed out must be back by now. After this, any call through Enter reports
        // "after QZServerTerminate".
        CheckAllReturned("Terminate");
        terminated_ = true;
        return Log("Terminate", "", 0);
    }

    int64_t Connect(QZAccess* access, const char16_t* server, QZConnectionBlock* block) {
        const bool ok = Enter("Connect", access);
        std::lock_guard lock(mutex_);
        const std::string args = Narrow(server);
        if (block == nullptr) {
            Violation("Connect without a connection block");
            return Log("Connect", args, -1);
        }
        // Connecting a block that is already connected is reported, but the call goes on and
        // overwrites the block with a new number.
        if (connected_.count(block) != 0) Violation("Connect on a block already connected");
        // A scripted failure comes after the checks and leaves the block untouched and
        // unconnected.
        if (!ok) return Log("Connect", args, -1);
        // Numbers count every successful Connect, so the second one writes 2.
        BlockState state{kBlockMagic, 1, ++connections_};
        std::memcpy(block->bytes, &state, sizeof state);
        connected_.insert(block);
        return Log("Connect", args, 0);
    }

    int64_t Disconnect(QZAccess* access, QZConnectionBlock* block) {
        Enter("Disconnect", access);
        std::lock_guard lock(mutex_);
        // erase returns how many entries it removed. A null or unknown block therefore fails here,
        // before its bytes are touched.
        if (connected_.erase(block) == 0) {
            Violation("Disconnect of a block that is not connected");
            return Log("Disconnect", "", -1);
        }
        // Clears the state Connect wrote, leaving the block as it was before connecting.
        std::memset(block->bytes, 0, sizeof block->bytes);
        return Log("Disconnect", "", 0);
    }

    // Shared by the three single-list calls. section names the scenario list to hand out and tags
    // the handed list, so only the matching Free call can release it.
    int64_t GetList(const char* call, const char* section, QZAccess* access,
                    QZConnectionBlock* block, QZObList* list) {
        const bool ok = Enter(call, access);
        std::lock_guard lock(mutex_);
        // The checks short-circuit, so a call reports at most one breach. The scripted failure is
        // checked last, so a failing call still reports breaches and leaves the list untouched.
        if (!CheckBlock(call, block) || !CheckFreshList(call, list) || !ok) {
            return Log(call, "", -1);
        }
        // operator[] turns an absent section into an empty list, so such a call succeeds with 0
        // items.
        if (!Fill(list, scenario_.lists[section])) return Log(call, "", -1);
        // The list is recorded by address. A null second marks it as a single list, as opposed to
        // a VP pair.
        lists_.emplace(list, Handed{section, nullptr});
        return Log(call, std::to_string(list->count) + " items", 0);
    }

    int64_t FreeList(const char* call, const char* section, QZAccess* access,
                     QZConnectionBlock* block, QZObList* list) {
        // The Enter result is ignored, so a scripted failure never stops a free. A block breach is
        // reported, but the list is still released.
        Enter(call, access);
        std::lock_guard lock(mutex_);
        CheckBlock(call, block);
        return Log(call, "", Release(call, section, list, nullptr) ? 0 : -1);
    }

    int64_t GetEmail(QZAccess* access, QZConnectionBlock* block, QZEmailNotification* info) {
        const bool ok = Enter("GetEMailNotifyInfo", access);
        std::lock_guard lock(mutex_);
        // A null info pointer fails without a breach line.
        if (!CheckBlock("GetEMailNotifyInfo", block) || info == nullptr || !ok) {
            return Log("GetEMailNotifyInfo", "", -1);
        }
        info->ready = scenario_.emailReady ? 1 : 0;
        return Log("GetEMailNotifyInfo", info->ready != 0 ? "ready" : "not ready", 0);
    }

    int64_t GetVP(QZAccess* access, QZConnectionBlock* block, const char16_t* vpName,
                  QZObList* first, QZObList* second) {
        const bool ok = Enter("GetVPAttributes", access);
        std::lock_guard lock(mutex_);
        const std::string args = Narrow(vpName);
        // The second list is checked only when the block and the first list pass.
        if (!CheckBlock("GetVPAttributes", block) || !CheckFreshList("GetVPAttributes", first) ||
            !CheckFreshList("GetVPAttributes", second) || !ok) {
            return Log("GetVPAttributes", args, -1);
        }
        // Both lists are filled or neither is. On failure, whatever went into either one is
        // deleted again.
        if (!Fill(first, scenario_.lists["vpA"]) || !Fill(second, scenario_.lists["vpB"])) {
            DeleteItems(first);
            DeleteItems(second);
            return Log("GetVPAttributes", args, -1);
        }
        // The pair is recorded under the first list together with the second. FreeVPAttributes
        // must name the same two lists.
        lists_.emplace(first, Handed{"vp", second});
        return Log("GetVPAttributes", args, 0);
    }

    int64_t FreeVP(QZAccess* access, QZConnectionBlock* block, QZObList* first, QZObList* second) {
        Enter("FreeVPAttributes", access);
        std::lock_guard lock(mutex_);
        CheckBlock("FreeVPAttributes", block);
        return Log("FreeVPAttributes", "",
                   Release("FreeVPAttributes", "vp", first, second) ? 0 : -1);
    }

    int64_t Discover(QZAccess* access, uint32_t* size, unsigned char** bytes, const char16_t* text1,
                     const char16_t* text2, int32_t number) {
        const bool ok = Enter("Discover", access);
        std::lock_guard lock(mutex_);
        // The logged arguments are both texts and the number, for example "a b 7".
        const std::string args = Narrow(text1) + " " + Narrow(text2) + " " + std::to_string(number);
        if (size == nullptr || bytes == nullptr) {
            Violation("Discover without room for its result");
            return Log("Discover", args, -1);
        }
        // A scenario without a [discover] section fails with no breach. An empty section succeeds
        // with 0 bytes.
        if (!ok || !scenario_.discover) return Log("Discover", args, -1);
        const std::string& text = *scenario_.discover;
        // Exactly the result's bytes, no terminator: an empty result still
        // gets one byte that is not a NUL, so a reader that takes it for a
        // terminated text runs off its end.
        auto* buffer = static_cast<unsigned char*>(std::malloc(text.empty() ? 1 : text.size()));
        if (buffer == nullptr) return Log("Discover", args, -1);
        if (text.empty()) buffer[0] = 'X';
        // For an empty result this copies nothing, so the 'X' survives.
        std::memcpy(buffer, text.data(), text.size());
        *size = static_cast<uint32_t>(text.size());
        *bytes = buffer;
        // The address is recorded so that FreeDiscover can tell buffers it handed out from any
        // others.
        buffers_.insert(buffer);
        return Log("Discover", args + " " + std::to_string(text.size()) + " bytes", 0);
    }

    int64_t FreeDiscover(QZAccess* access, unsigned char** bytes) {
        Enter("FreeDiscover", access);
        std::lock_guard lock(mutex_);
        // Lookup is by pointer value. A second free through the same variable finds nullptr, and a
        // free through a copy finds an address already erased.
        if (bytes == nullptr || buffers_.erase(*bytes) == 0) {
            Violation("FreeDiscover of a buffer not handed out, or freed twice");
            return Log("FreeDiscover", "", -1);
        }
        std::free(*bytes);
        *bytes = nullptr;
        return Log("FreeDiscover", "", 0);
    }

    int64_t GetPPD(QZAccess* access, QZConnectionBlock* block, const char16_t* target) {
        const bool ok = Enter("GetPPD", access);
        std::lock_guard lock(mutex_);
        const std::string path = Narrow(target);
        // A null target is logged as "(null)" and fails without a breach line.
        if (!CheckBlock("GetPPD", block) || !ok || !scenario_.ppd || target == nullptr) {
            return Log("GetPPD", path, -1);
        }
        std::string file = path;
        // Backslash separators become slashes, so "dir\M.PPD" is written as "dir/M.PPD" on this
        // system.
        for (char& c : file) {
            if (c == '\\') c = '/';
        }
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << *scenario_.ppd;
        out.close();
        // The result comes from the stream's state after closing, so a failed open or write
        // returns -1.
        return Log("GetPPD", path, out ? 0 : -1);
    }

  private:
    // What a Get call handed out. second is null for single lists and holds the second list for a
    // VP pair.
    struct Handed {
        std::string section;
        QZObList* second;
    };

    // Builds the scenario path from the loaded module's own file name, swapping its extension for
    // ".scenario".
    static std::string OwnScenarioPath() {
        Dl_info info{};
        // Asks the loader which file holds a function of this module. If that fails, the path is
        // empty and the scenario stays empty.
        if (::dladdr(reinterpret_cast<void*>(&ReadScenario), &info) == 0 || !info.dli_fname) {
            return {};
        }
        // A library loaded through a checked descriptor is known to the
        // loader by the descriptor's /proc name: its real name is behind it.
        char real[PATH_MAX];
        // Falls back to the loader's name when realpath cannot resolve it.
        std::string path = ::realpath(info.dli_fname, real) ? real : info.dli_fname;
        const auto slash = path.rfind('/');
        const auto dot = path.rfind('.');
        // Only a dot after the last slash counts as an extension. "/x/M.QSI" gives
        // "/x/M.scenario", while "/a.b/M" gives "/a.b/M.scenario".
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            path.erase(dot);
        }
        return path + ".scenario";
    }

    // The access value is this instance's address, so each loaded copy of the module has its own
    // token.
    QZAccess Token() { return static_cast<QZAccess>(this); }

    static void Wait(int ms) {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // Only calls named in [behaviour] are counted. With "fail Connect = 1", call 0 fails because 0
    // < 1, and call 1 succeeds.
    void Decide(const std::string& call, int& delay, bool& fail) {
        auto found = scenario_.behaviour.find(call);
        if (found == scenario_.behaviour.end()) return;
        Behaviour& b = found->second;
        delay = b.delayMs;
        fail = b.failCount < 0 || b.calls < b.failCount;
        ++b.calls;
    }

    bool CheckBlock(const char* call, QZConnectionBlock* block) {
        if (block != nullptr && connected_.count(block) != 0) return true;
        Violation(std::string(call) + " on a connection block that is not connected");
        return false;
    }

    // The list must be new: not null, with no items, a count of 0, a positive block size, and not
    // currently recorded as handed out.
    bool CheckFreshList(const char* call, const QZObList* list) {
        if (list != nullptr && list->head == nullptr && list->count == 0 && list->blockSize > 0 &&
            lists_.count(const_cast<QZObList*>(list)) == 0) {
            return true;
        }
        Violation(std::string(call) + " given a list that is not new and empty");
        return false;
    }

    static bool Fill(QZObList* list, const Pairs& pairs) {
        for (const auto& [key, value] : pairs) {
            // The unique_ptr owns each item until the list takes it. A rejected item is deleted
            // along with every item already added, so a failed fill leaves nothing behind.
            auto item = std::make_unique<QZKeyVal>();
            FillField(item->key, kQZKeyLength, key);
            FillField(item->value, kQZValueLength, value);
            if (!list->AddTail(&item->object)) {
                DeleteItems(list);
                return false;
            }
            item.release();  // the list's items are deleted by the Free call
        }
        return true;
    }

    // GetNext yields the slot at position and moves position on. Each item is destroyed through
    // its own table, and the list's blocks are freed afterwards.
    static void DeleteItems(QZObList* list) {
        for (QZObNode* position = list->head; position != nullptr;) {
            QZObject* item = *list->GetNext(position);
            if (item != nullptr) item->table->deletingDestructor(item);
        }
        list->FreeBlocks();
    }

    // The list must have been handed out under the same section, with the same second list, and
    // not yet freed. Any mismatch is one breach and nothing is deleted.
    bool Release(const char* call, const std::string& section, QZObList* list, QZObList* second) {
        auto found = list != nullptr ? lists_.find(list) : lists_.end();
        if (found == lists_.end() || found->second.section != section ||
            found->second.second != second) {
            Violation(std::string(call) + " of a list not handed out by its Get call, or twice");
            return false;
        }
        // The record is erased before the items are deleted, so the same list cannot be released
        // twice.
        lists_.erase(found);
        DeleteItems(list);
        if (second != nullptr) DeleteItems(second);
        return true;
    }

    // Reports each list still outstanding on its own line. Any number of unfreed discovery buffers
    // gives a single line.
    void CheckAllReturned(const std::string& when) {
        for (const auto& [list, handed] : lists_) {
            Violation(when + " with a " + handed.section + " list never freed");
        }
        if (!buffers_.empty()) Violation(when + " with a discovery result never freed");
        // Clearing lists_ keeps the unload check from reporting again lists that Terminate already
        // reported.
        lists_.clear();
    }

    // Writes lines such as "1234 Connect ctrl1 = 0". It returns the result so that callers can end
    // with return Log(...).
    int64_t Log(const std::string& call, const std::string& args, int64_t result) {
        Write(std::to_string(::getpid()) + " " + call + (args.empty() ? "" : " " + args) + " = " +
              std::to_string(result) + "\n");
        return result;
    }

    void Violation(const std::string& what) {
        const std::string line = "VIOLATION: " + what + "\n";
        // Writes straight to descriptor 2, and the result of write is ignored.
        [[maybe_unused]] ssize_t ignored = ::write(2, line.data(), line.size());
        Write(std::to_string(::getpid()) + " " + line);
    }

    void Write(const std::string& line) {
        // Without a log file, lines are dropped.
        if (logFd_ < 0) return;
        [[maybe_unused]] ssize_t ignored = ::write(logFd_, line.data(), line.size());
    }

    std::mutex mutex_;
    Scenario scenario_;
    int logFd_ = -1;
    bool initialized_ = false;
    bool terminated_ = false;
    // Counts successful connections to number each block's state.
    uint64_t connections_ = 0;
    // Blocks currently connected, by address.
    std::set<QZConnectionBlock*> connected_;
    // Lists handed out and not yet freed, by the address of the (first) list.
    std::map<QZObList*, Handed> lists_;
    // Discovery buffers handed out and not yet freed.
    std::set<unsigned char*> buffers_;
};

// Built when the module is loaded and gone when it is unloaded (or at exit,
// after the server that loaded it), so the end-of-contract checks run last.
Library library;

}  // namespace

// Each export forwards to the single instance, which does all checking and logging.
QZSI_EXPORT int64_t QZServerInitialize(QZAccess* access) {
    return library.Initialize(access);
}
QZSI_EXPORT int64_t QZServerTerminate(QZAccess* access) {
    return library.Terminate(access);
}
QZSI_EXPORT int64_t QZServerConnect(QZAccess* access, const char16_t* server,
                                    QZConnectionBlock* block) {
    return library.Connect(access, server, block);
}
QZSI_EXPORT int64_t QZServerDisconnect(QZAccess* access, QZConnectionBlock* block) {
    return library.Disconnect(access, block);
}
QZSI_EXPORT int64_t QZServerGetInstallablesList(QZAccess* access, QZConnectionBlock* block,
                                                QZObList* list, int64_t) {
    return library.GetList("GetInstallablesList", "installables", access, block, list);
}
QZSI_EXPORT int64_t QZServerFreeInstallablesList(QZAccess* access, QZConnectionBlock* block,
                                                 QZObList* list) {
    return library.FreeList("FreeInstallablesList", "installables", access, block, list);
}
QZSI_EXPORT int64_t QZServerGetFeaturesList(QZAccess* access, QZConnectionBlock* block,
                                            QZObList* list, int64_t) {
    return library.GetList("GetFeaturesList", "features", access, block, list);
}
QZSI_EXPORT int64_t QZServerFreeFeaturesList(QZAccess* access, QZConnectionBlock* block,
                                             QZObList* list) {
    return library.FreeList("FreeFeaturesList", "features", access, block, list);
}
QZSI_EXPORT int64_t QZServerGetEMailNotifyInfo(QZAccess* access, QZConnectionBlock* block,
                                               QZEmailNotification* info, int64_t) {
    return library.GetEmail(access, block, info);
}
QZSI_EXPORT int64_t QZServerGetMultipleDefaults(QZAccess* access, QZConnectionBlock* block,
                                                QZObList* list, int64_t) {
    return library.GetList("GetMultipleDefaults", "defaults", access, block, list);
}
QZSI_EXPORT int64_t QZServerFreeMultipleDefaults(QZAccess* access, QZConnectionBlock* block,
                                                 QZObList* list) {
    return library.FreeList("FreeMultipleDefaults", "defaults", access, block, list);
}
QZSI_EXPORT int64_t QZServerGetVPAttributes(QZAccess* access, QZConnectionBlock* block,
                                            const char16_t* vpName, QZObList* first,
                                            QZObList* second) {
    return library.GetVP(access, block, vpName, first, second);
}
QZSI_EXPORT int64_t QZServerFreeVPAttributes(QZAccess* access, QZConnectionBlock* block,
                                             QZObList* first, QZObList* second) {
    return library.FreeVP(access, block, first, second);
}
QZSI_EXPORT int64_t QZServerDiscover(QZAccess* access, uint32_t* size, unsigned char** bytes,
                                     const char16_t* text1, const char16_t* text2, int32_t number) {
    return library.Discover(access, size, bytes, text1, text2, number);
}
QZSI_EXPORT int64_t QZServerFreeDiscover(QZAccess* access, unsigned char** bytes) {
    return library.FreeDiscover(access, bytes);
}
QZSI_EXPORT int64_t QZServerGetPPD(QZAccess* access, QZConnectionBlock* block,
                                   const char16_t* targetPath) {
    return library.GetPPD(access, block, targetPath);
}
